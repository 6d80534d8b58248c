#include "run/run_log.h"

namespace trelvo {

const char* OutcomeWord(TExitStatus status) {
  switch (status) {
    case TExitStatus::Done:
      return "delivered";
    case TExitStatus::Usage:
      return "usage-error";
    case TExitStatus::Configuration:
      return "configuration-error";
    case TExitStatus::Refused:
      return "refused";
    case TExitStatus::NotReachable:
      return "not-reachable";
    case TExitStatus::TimedOut:
      return "not-confirmed";
    case TExitStatus::RuntimeFailed:
      return "runtime-failed";
    case TExitStatus::Queued:
      return "queued";
    case TExitStatus::OutboxFailed:
      return "outbox-failed";
    case TExitStatus::OutputFailed:
      return "output-failed";
    case TExitStatus::Busy:
      return "busy";
  }
  return "unknown";
}

std::string RunLogLine(const std::string& local_time, TExitStatus status,
                       const std::string& reason) {
  std::string line =
      local_time + " " + OutcomeWord(status) + " " + std::to_string(ToInt(status)) + " ";
  for (const char c : reason) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

}  // namespace trelvo
