/*
 * Builds the command line that points wrk and its load script at a running gateway, and turns the
 * script's printed figures back into numbers; the caller runs the command and hands its output to
 * LoadFigures.
 */
#include "wrk_load.h"

#include <regex>
#include <sstream>

namespace trelvo::gateway::e2e {

std::string WrkExecutable() { return TRELVO_WRK; }

trelvo::e2e::TCommand WrkSendCommand(const TGatewayProcess& gateway, const std::string& to,
                                     const std::string& encoded_prefix, int wrk_seconds,
                                     int send_seconds, const std::vector<std::string>& extra) {
  trelvo::e2e::TCommand wrk;
  wrk.Args = {TRELVO_WRK,
              "--threads",
              "4",
              "--connections",
              "4",
              "--duration",
              std::to_string(wrk_seconds) + "s"};
  wrk.Args.insert(wrk.Args.end(), extra.begin(), extra.end());
  // The options must come before the script and URL. What follows "--" is handed to the script,
  // not parsed by wrk: first the request path with its query, then the seconds to keep sending.
  wrk.Args.insert(
      wrk.Args.end(),
      {"--script", TRELVO_LOAD_SCRIPT, "https://127.0.0.1:" + std::to_string(gateway.Port()) + "/",
       "--", "/send/" + gateway.Client().AccountToken + "/?" + gateway.Query(to, encoded_prefix),
       std::to_string(send_seconds)});
  return wrk;
}

std::map<std::string, long long> LoadFigures(const std::string& output) {
  std::map<std::string, long long> figures;
  // Digits stop at a decimal point, so "LOAD p99=12.7" yields p99 = 12. A name printed twice keeps
  // its last value.
  static const std::regex kFigure(R"(([a-z0-9_]+)=([0-9]+))");
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("LOAD ", 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), kFigure), end; it != end; ++it) {
      figures[(*it)[1]] = std::stoll((*it)[2]);
    }
  }
  return figures;
}

}  // namespace trelvo::gateway::e2e
