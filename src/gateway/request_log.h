// The gateway's request log: one line per request on standard error, with nothing secret in it.
#pragma once

#include <string>
#include <string_view>

#include "gateway/send_request.h"

namespace trelvo::gateway {

/// What one line of the request log shows of a request and its answer.
struct TLoggedRequest {
  std::string_view Time;    ///< as UtcTimestamp gives it
  std::string_view Peer;    ///< the client's address
  std::string_view Method;  ///< as the client sent it
  std::string_view Target;  ///< the raw request target, as the client sent it
  int Status = 0;
};

/// Longest target shown, in bytes after masking; a longer one is cut and ends in "...".
inline constexpr size_t kLoggedTargetLength = 240;

/// "TIME PEER METHOD TARGET STATUS", an empty field shown as "-". The client's method and target
/// are masked by shape (MaskTarget: the segment after "/send/", every `id` value) and by value
/// (MaskSecrets: the token and the instance id in `secrets`, wherever and however written), then
/// every byte outside printable ASCII is shown as %XX, so the line is one line that cannot drive
/// a terminal.
std::string RequestLogLine(const TLoggedRequest& request, const TCredentials& secrets);

}  // namespace trelvo::gateway
