#include "run/run_log.h"

namespace trelvo {

const char* OutcomeWord(TExitStatus status) { return ExitStatusTextOf(status).Word; }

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
