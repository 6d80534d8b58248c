/*
 * Builds a log line in an order that matters: secrets are masked, then the target is cut, then the
 * remaining bytes are escaped.
 */
#include "gateway/request_log.h"

#include "request/percent_encoding.h"

namespace trelvo::gateway {
namespace {

/// Bytes outside printable ASCII as %XX; empty as "-".
std::string Printable(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Space (0x20) is escaped too, so a field never contains the separator.
    if (byte < 0x21 || byte > 0x7E) {
      trelvo::AppendPercentEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string RequestLogLine(const TLoggedRequest& request, const TCredentials& secrets) {
  const std::string masked = MaskSecrets(MaskTarget(request.Target), secrets);
  // Cut before escaping, so 240 newlines are shown as 720 characters.
  std::string target = Printable(std::string_view(masked).substr(0, kLoggedTargetLength));
  // Compares the masked length, not the escaped one, so only a real cut adds the dots.
  if (masked.size() > kLoggedTargetLength) target += "...";
  return Printable(request.Time) + " " + Printable(request.Peer) + " " +
         Printable(MaskSecrets(request.Method, secrets)) + " " + target + " " +
         std::to_string(request.Status);
}

}  // namespace trelvo::gateway
