// Deliberate failures of the send endpoint, so that callers can test how they handle them.
#pragma once

#include <string>

namespace trelvo::gateway {

/// What the chaos options ask for; all off by default.
struct TChaosOptions {
  double FailRate = 0;  ///< share of sends answered 503, from 0 to 1
  int DelayMs = 0;      ///< wait before every send is answered
  int Status = 0;       ///< answer every accepted send with this status; 0: off
};

/// How one valid send is answered.
struct TChaosDecision {
  int Status = 200;
  bool Store = true;   ///< false: nothing is kept
  std::string Reason;  ///< for a refusal: which option caused it
};

/// Decides the answer to a send that passed every check; `draw` is uniform in [0, 1). A failure
/// drawn from FailRate wins over Status; Status stores the message only when it is 2xx.
TChaosDecision DecideChaos(const TChaosOptions& options, double draw);

}  // namespace trelvo::gateway
