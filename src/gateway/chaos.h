// Deliberate failures of the send endpoint, so that callers can test how they handle them.
#pragma once

#include <cstdint>
#include <string>

namespace trelvo::gateway {

/// A broken answer on purpose (--cut): its bytes go out in place of the answer, then the
/// connection closes.
enum class TChaosCut {
  None,
  AfterStatusLine,  ///< "HTTP/1.1 200 OK" and its line end, no more; the message is stored
  InsideHeaders,    ///< a 503 cut in the middle of its headers; nothing is stored
};

/// What the chaos options ask for; all off by default.
struct TChaosOptions {
  double FailRate = 0;  ///< share of sends answered 503, from 0 to 1
  int DelayMs = 0;      ///< wait before every send is answered
  int Status = 0;       ///< answer every accepted send with this status; 0: off
  TChaosCut Cut = TChaosCut::None;
  /// The options apply to the first Sends sends since the start, then the gateway answers as
  /// usual (a gateway that fails for a while); 0: to every send.
  int64_t Sends = 0;
};

/// How one valid send is answered.
struct TChaosDecision {
  int Status = 200;
  bool Store = true;   ///< false: nothing is kept
  std::string Reason;  ///< for a refusal: which option caused it
  int HoldMs = 0;      ///< how long the answer is held (DelayMs)
  std::string Raw;     ///< when set: these bytes in place of the answer, then the connection ends
};

/// True when the options apply to send number `send` (1 for the first since the start).
bool ChaosApplies(const TChaosOptions& options, int64_t send);

/// Decides the answer to send number `send` that passed every check; `draw` is uniform in
/// [0, 1). Past the first Sends sends, nothing is chaotic. A failure drawn from FailRate wins
/// over Cut, which wins over Status; Status stores the message only when it is 2xx.
TChaosDecision DecideChaos(const TChaosOptions& options, double draw, int64_t send = 1);

}  // namespace trelvo::gateway
