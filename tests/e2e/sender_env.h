// Running the real sender against a test server, isolated from the user's own settings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace trelvo::e2e {

constexpr const char* kToken = "tk42xy7";
constexpr const char* kInstance = "INST0042XYZ";

/// Where the sender under test is (set by the build).
inline std::string TrelvoBinary() { return TRELVO_BIN; }

/// A sender command with settings for `base_address` from the environment, no settings file of
/// the user's, no display, and the given locale. An entry sent and never confirmed goes out
/// again with the next run (resend_after = 0) unless a test sets the wait it looks at.
inline TCommand SenderCommand(const TTempDir& dir, const std::string& base_address,
                              const std::string& ca_file, const std::vector<std::string>& args,
                              const std::string& locale = "pt_BR.UTF-8") {
  TCommand command;
  command.Args = {TrelvoBinary()};
  command.Args.insert(command.Args.end(), args.begin(), args.end());
  command.Env = {{"TRELVO_BASE_ADDRESS", base_address},
                 {"TRELVO_ACCOUNT_TOKEN", std::string(kToken)},
                 {"TRELVO_INSTANCE_ID", std::string(kInstance)},
                 {"TRELVO_CA_FILE", ca_file},
                 {"TRELVO_CONFIG", dir.Write("empty.ini", "")},
                 {"TRELVO_RESEND_AFTER", "0"},
                 {"XDG_CONFIG_HOME", dir.Path()},
                 {"DISPLAY", std::nullopt},
                 {"LANG", std::nullopt},
                 {"LANGUAGE", std::nullopt},
                 {"LC_ALL", locale}};
  if (ca_file.empty()) command.Env.erase("TRELVO_CA_FILE");
  return command;
}

/// No message may show a secret: checks that `output` (what a run printed, or a log) holds neither.
inline void ExpectNoSecret(const std::string& what, const std::string& output,
                           const std::vector<std::string>& secrets = {kToken, kInstance}) {
  for (const std::string& secret : secrets) {
    EXPECT_EQ(output.find(secret), std::string::npos) << what << " shows a secret: " << output;
  }
}

/// The same for both of a run's outputs.
inline void ExpectNoSecret(const std::string& what, const TFinished& finished,
                           const std::vector<std::string>& secrets = {kToken, kInstance}) {
  ExpectNoSecret(what + ", standard output", finished.Stdout, secrets);
  ExpectNoSecret(what + ", standard error", finished.Stderr, secrets);
}

}  // namespace trelvo::e2e
