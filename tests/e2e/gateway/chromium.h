// Debian's Chromium, headless, driven over the DevTools protocol on a pipe (no network port).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace trelvo::gateway::e2e {

/// Where Chromium is (set by the build; /usr/bin/chromium when it was not found).
inline std::string ChromiumBinary() { return TRELVO_CHROMIUM; }

/// One headless Chromium with a fresh profile. Messages go to it on fd 3 and come back on fd 4,
/// each a JSON object ended by a NUL byte.
class TChromium {
 public:
  /// Starts Chromium with the given extra switches. Throws std::runtime_error when it cannot be
  /// started.
  TChromium(const std::string& profile_dir, const std::vector<std::string>& switches);
  ~TChromium();
  TChromium(const TChromium&) = delete;
  TChromium& operator=(const TChromium&) = delete;

  /// Sends a command (to a page when `session` is set) and returns its result; throws
  /// std::runtime_error with Chromium's error, or when no answer comes within `bound`.
  nlohmann::json Call(const std::string& method,
                      const nlohmann::json& params = nlohmann::json::object(),
                      const std::string& session = "",
                      std::chrono::milliseconds bound = std::chrono::milliseconds(15000));

  /// Opens a new page and attaches to it; returns the session id for Call.
  std::string OpenPage();

  /// Evaluates a JavaScript expression in the page and returns its value.
  nlohmann::json Evaluate(const std::string& session, const std::string& expression);

  /// What Chromium wrote on standard error, for failure messages.
  std::string Log() const;

 private:
  pid_t Pid = -1;
  int ToBrowser = -1;
  int FromBrowser = -1;
  int NextId = 1;
  std::string Pending;
  std::string LogFile;
};

}  // namespace trelvo::gateway::e2e
