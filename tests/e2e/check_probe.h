// What trelvo --check may send a gateway: its probe, a send address that can send nothing.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace trelvo::e2e {

/// Whether every target is --check's probe, BASE_PATH/send/trelvo-check-HEX/?cmd=chat with 16
/// hex digits, and nothing else: no account token or instance id, no recipient, no message.
/// What a check sends nothing means, where the server records what it receives.
inline testing::AssertionResult OnlyCheckProbes(const std::vector<std::string>& targets,
                                                const std::string& base_path = "") {
  const std::regex probe(
      std::regex_replace(base_path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      R"(/send/trelvo-check-[0-9a-f]{16}/\?cmd=chat)");
  for (const std::string& target : targets) {
    if (!std::regex_match(target, probe)) {
      return testing::AssertionFailure() << "a request that is not --check's probe: " << target;
    }
  }
  return testing::AssertionSuccess();
}

/// The target of the probe a check's output names on its "send address" line, or empty.
inline std::string CheckProbeTargetIn(const std::string& check_output) {
  std::smatch found;
  if (!std::regex_search(check_output, found,
                         std::regex(R"(\n(ok    |fail  )send address: https?://[^/]+(/\S*),)"))) {
    return {};
  }
  return found[2].str();
}

}  // namespace trelvo::e2e
