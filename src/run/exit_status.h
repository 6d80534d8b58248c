// The process's exit statuses: what a caller's job learns about its notification.
#pragma once

namespace trelvo {

/// Decided once per run and returned by the entry. Documented in the README and --help.
enum class TExitStatus : int {
  Done = 0,           ///< delivered (2xx), or nothing to send (no phone, runtime subprocess)
  OutputFailed = 1,   ///< all went well but standard output could not be written (full, closed)
  Usage = 2,          ///< the command line is wrong
  Configuration = 3,  ///< a setting is missing or malformed
  Refused = 4,        ///< the gateway answered with a status other than 2xx
  NotReachable = 5,   ///< DNS, connection or TLS failure: the gateway was not reached
  TimedOut = 6,       ///< no complete answer within the request deadline
  RuntimeFailed = 7,  ///< the HTTPS runtime could not start
  Queued = 8,         ///< not delivered now, kept in the outbox for a later run
  OutboxFailed = 9,   ///< the outbox could not be read or written: what it holds waits
  Busy = 10,          ///< the gateway was busy (429/503) through every retry: try again later
};

constexpr int ToInt(TExitStatus status) { return static_cast<int>(status); }

}  // namespace trelvo
