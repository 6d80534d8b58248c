/*
 * Exercises ParseGatewayOptions from the outside, comparing the options it fills or searching its
 * error text for a telling part. The Parse helper puts a map in place of the process environment,
 * so results do not depend on the machine running the tests. Most tests loop over a local table of
 * cases, and a failing check in those loops usually prints the input or the error. The address
 * helpers are tested directly, without any parsing.
 */
#include "gateway/gateway_options.h"

#include <gtest/gtest.h>

#include <map>

namespace trelvo::gateway {
namespace {

using TEnv = std::map<std::string, std::string>;

// The default environment has a HOME because the data folder stage fails without one; a test for
// that failure passes an empty map.
TGatewayOptionsResult Parse(const std::vector<std::string>& args,
                            const TEnv& env = {{"HOME", "/home/ana"}}) {
  // Capturing `env` by reference is enough, since ParseGatewayOptions uses the callback only
  // before it returns.
  return ParseGatewayOptions(args, [&env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    // A missing key is nullopt, which stays distinct from a variable that is present but empty.
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// With no arguments only HOME is consulted, so these are the built-in defaults plus the folder
// derived from it.
TEST(GatewayOptionsTest, DefaultsServeLoopbackFromTheUsersDataFolder) {
  const TGatewayOptionsResult result = Parse({});
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Options.ListenHost, "127.0.0.1");
  EXPECT_EQ(result.Options.ListenPort, 8443);
  EXPECT_EQ(result.Options.DataDir, "/home/ana/.local/share/trelvo-gateway");
  EXPECT_EQ(result.Options.Keep, 10000);
  EXPECT_EQ(result.Options.Chaos.FailRate, 0);
  EXPECT_EQ(result.Options.Chaos.DelayMs, 0);
  EXPECT_EQ(result.Options.Chaos.Status, 0);
}

TEST(GatewayOptionsTest, DataFolderComesFromOptionThenXdgThenHome) {
  // The rows cover a trailing '/', a ".." inside the path, XDG_DATA_HOME winning over HOME, and a
  // relative XDG_DATA_HOME being passed over. The second row has an empty environment, which shows
  // that --data needs neither variable.
  struct TCase {
    std::vector<std::string> Args;
    TEnv Env;
    const char* Expected;
  } cases[] = {
      {.Args = {"--data", "/srv/gw/"}, .Env = {{"HOME", "/home/ana"}}, .Expected = "/srv/gw"},
      {.Args = {"--data=/srv/a/../b"}, .Env = {}, .Expected = "/srv/b"},
      {.Args = {},
       .Env = {{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/ana"}},
       .Expected = "/x/share/trelvo-gateway"},
      {.Args = {},
       .Env = {{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/ana"}},
       .Expected = "/home/ana/.local/share/trelvo-gateway"},
  };
  for (const TCase& c : cases) {
    const TGatewayOptionsResult result = Parse(c.Args, c.Env);
    // ASSERT ends the test here, because DataDir has no settled value after an error.
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(result.Options.DataDir, c.Expected);
  }
  // With neither variable nor option there is no folder to fall back on, and the error must name
  // the option that helps.
  EXPECT_NE(Parse({}, {}).Error.find("--data DIR"), std::string::npos);
}

// Mixes "--name value" and "--name=value" in one call, so a value wrongly taken from the next
// argument would upset the options after it.
TEST(GatewayOptionsTest, ReadsEveryOptionInBothSpellings) {
  const TGatewayOptionsResult result =
      Parse({"--listen", "[::1]:0", "--account-token-file=/run/t", "--instance-id-file", "/run/i",
             "--keep=5", "--fail-rate", "0.25", "--delay-ms=150", "--status", "500", "--cut",
             "headers", "--chaos-sends=3"});
  ASSERT_TRUE(result.Ok) << result.Error;
  const TGatewayOptions& o = result.Options;
  // The brackets belong to the command line spelling only; the stored host has none.
  EXPECT_EQ(o.ListenHost, "::1");
  EXPECT_EQ(o.ListenPort, 0);
  EXPECT_EQ(o.AccountTokenFile, "/run/t");
  EXPECT_EQ(o.InstanceIdFile, "/run/i");
  // Naming a credential file stores its path and does not read it, so the credentials themselves
  // stay empty.
  EXPECT_EQ(o.AccountToken, "");
  EXPECT_EQ(o.InstanceId, "");
  EXPECT_EQ(o.Keep, 5);
  EXPECT_DOUBLE_EQ(o.Chaos.FailRate, 0.25);
  EXPECT_EQ(o.Chaos.DelayMs, 150);
  EXPECT_EQ(o.Chaos.Status, 500);
  EXPECT_EQ(o.Chaos.Cut, TChaosCut::InsideHeaders);
  EXPECT_EQ(o.Chaos.Sends, 3);
  // A single parse keeps only one --cut value, so the other spelling needs a call of its own.
  EXPECT_EQ(Parse({"--cut", "status-line"}).Options.Chaos.Cut, TChaosCut::AfterStatusLine);

  const TGatewayOptionsResult remote =
      Parse({"--listen", "0.0.0.0:8443", "--allow-remote", "--ui-password-file", "/etc/pw"});
  ASSERT_TRUE(remote.Ok) << remote.Error;
  EXPECT_TRUE(remote.Options.AllowRemote);
  EXPECT_EQ(remote.Options.UiPasswordFile, "/etc/pw");
}

// Each row breaks one rule. 65536 is one above the highest port, "::1:8443" lacks the brackets,
// and "nan" is text that from_chars does read as a number.
TEST(GatewayOptionsTest, RefusesBadArgumentsWithAHint) {
  struct TCase {
    std::vector<std::string> Args;
    // A piece of the expected message, not all of it, so the wording around it can change without
    // breaking the test.
    const char* ErrorPart;
  } cases[] = {
      {.Args = {"--listen", "8443"}, .ErrorPart = "is not HOST:PORT"},
      {.Args = {"--listen", "127.0.0.1:65536"}, .ErrorPart = "is not HOST:PORT"},
      {.Args = {"--listen", "127.0.0.1:-1"}, .ErrorPart = "is not HOST:PORT"},
      {.Args = {"--listen", ":8443"}, .ErrorPart = "is not HOST:PORT"},
      {.Args = {"--listen", "::1:8443"}, .ErrorPart = "is not HOST:PORT"},
      {.Args = {"--listen", "[::1]8443"}, .ErrorPart = "is not HOST:PORT"},
      {.Args = {"--listen", "0.0.0.0:8443"}, .ErrorPart = "--allow-remote and --ui-password-file"},
      {.Args = {"--listen", "192.168.1.5:8443", "--allow-remote"},
       .ErrorPart = "--ui-password-file"},
      {.Args = {"--listen", "[::]:8443", "--ui-password-file", "/pw"},
       .ErrorPart = "--allow-remote"},
      // Secrets on the command line are in the process list for every user to read.
      {.Args = {"--account-token", "abc1234"},
       .ErrorPart = "--account-token-file FILE, or set "
                    "TRELVO_GATEWAY_ACCOUNT_TOKEN"},
      {.Args = {"--instance-id=ABCDEFGHIJ1"},
       .ErrorPart = "--instance-id-file FILE, or set "
                    "TRELVO_GATEWAY_INSTANCE_ID"},
      {.Args = {"--account-token-file"}, .ErrorPart = "needs a value"},
      {.Args = {"--instance-id-file="}, .ErrorPart = "needs a file"},
      {.Args = {"--keep", "0"}, .ErrorPart = "at least 1"},
      {.Args = {"--keep", "ten"}, .ErrorPart = "at least 1"},
      {.Args = {"--fail-rate", "1.5"}, .ErrorPart = "from 0 to 1"},
      {.Args = {"--fail-rate", "nan"}, .ErrorPart = "from 0 to 1"},
      {.Args = {"--fail-rate", "0.5x"}, .ErrorPart = "from 0 to 1"},
      {.Args = {"--delay-ms", "-1"}, .ErrorPart = "from 0 to 600000"},
      {.Args = {"--status", "100"}, .ErrorPart = "from 200 to 599"},
      {.Args = {"--status", "600"}, .ErrorPart = "from 200 to 599"},
      {.Args = {"--cut", "body"}, .ErrorPart = "neither status-line nor headers"},
      {.Args = {"--chaos-sends", "0"}, .ErrorPart = "at least 1"},
      {.Args = {"--keep"}, .ErrorPart = "--keep needs a value"},
      {.Args = {"--allow-remote=yes"}, .ErrorPart = "takes no value"},
      {.Args = {"--bogus"}, .ErrorPart = "unknown argument \"--bogus\""},
      {.Args = {"extra"}, .ErrorPart = "unknown argument \"extra\""},
  };
  for (const TCase& c : cases) {
    // Parse supplies HOME, so a missing data folder cannot be the cause of these errors.
    const TGatewayOptionsResult result = Parse(c.Args);
    EXPECT_FALSE(result.Ok) << c.Args.front();
    // find returns npos when the part is absent; EXPECT lets the remaining rows run after a
    // mismatch.
    EXPECT_NE(result.Error.find(c.ErrorPart), std::string::npos)
        << c.Args.front() << ": " << result.Error;
  }
}

TEST(GatewayOptionsTest, CredentialsComeFromTheEnvironmentAndAreNeverShown) {
  // Both values have exactly the required form: 7 lower-case letters or digits, and 11 upper-case
  // ones.
  const TEnv good = {{"HOME", "/home/ana"},
                     {"TRELVO_GATEWAY_ACCOUNT_TOKEN", "abc1234"},
                     {"TRELVO_GATEWAY_INSTANCE_ID", "ABCDEFGHIJ1"}};
  const TGatewayOptionsResult result = Parse({}, good);
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Options.AccountToken, "abc1234");
  EXPECT_EQ(result.Options.InstanceId, "ABCDEFGHIJ1");

  // "ABC1234" has the right length but the wrong case, "realtoken99" has 11 characters where 7 are
  // needed, and "abcdefghij1" is an instance id in the wrong case.
  struct TCase {
    TEnv Env;
    const char* ErrorPart;
    // The malformed value itself, which must not turn up anywhere in the error.
    const char* Secret;
  } cases[] = {
      {.Env = {{"HOME", "/h"}, {"TRELVO_GATEWAY_ACCOUNT_TOKEN", "ABC1234"}},
       .ErrorPart = "7 lower-case",
       .Secret = "ABC1234"},
      {.Env = {{"HOME", "/h"}, {"TRELVO_GATEWAY_ACCOUNT_TOKEN", "realtoken99"}},
       .ErrorPart = "7 lower-case",
       .Secret = "realtoken99"},
      {.Env = {{"HOME", "/h"}, {"TRELVO_GATEWAY_INSTANCE_ID", "abcdefghij1"}},
       .ErrorPart = "11 upper-case",
       .Secret = "abcdefghij1"},
  };
  for (const TCase& c : cases) {
    const TGatewayOptionsResult refused = Parse({}, c.Env);
    EXPECT_FALSE(refused.Ok) << c.Secret;
    EXPECT_NE(refused.Error.find(c.ErrorPart), std::string::npos) << refused.Error;
    // Here npos is the wanted result: the message may name the variable but not repeat what it
    // holds.
    EXPECT_EQ(refused.Error.find(c.Secret), std::string::npos) << refused.Error;
  }
  // Empty means not given.
  const TGatewayOptionsResult empty =
      Parse({}, {{"HOME", "/h"}, {"TRELVO_GATEWAY_INSTANCE_ID", ""}});
  // An empty value would fail the 11-character check, so success shows that the check was skipped.
  ASSERT_TRUE(empty.Ok) << empty.Error;
  EXPECT_EQ(empty.Options.InstanceId, "");
}

TEST(GatewayOptionsTest, ClassifiesAddresses) {
  struct TCase {
    const char* Host;
    bool Loopback;
    bool Wildcard;
    const char* Base;
  } cases[] = {
      {.Host = "127.0.0.1", .Loopback = true, .Wildcard = false, .Base = "https://127.0.0.1:8443"},
      {.Host = "127.1.2.3", .Loopback = true, .Wildcard = false, .Base = "https://127.1.2.3:8443"},
      {.Host = "localhost", .Loopback = true, .Wildcard = false, .Base = "https://localhost:8443"},
      {.Host = "::1", .Loopback = true, .Wildcard = false, .Base = "https://[::1]:8443"},
      {.Host = "0.0.0.0", .Loopback = false, .Wildcard = true, .Base = "https://127.0.0.1:8443"},
      {.Host = "::", .Loopback = false, .Wildcard = true, .Base = "https://127.0.0.1:8443"},
      {.Host = "192.168.1.5",
       .Loopback = false,
       .Wildcard = false,
       .Base = "https://192.168.1.5:8443"},
      {.Host = "128.0.0.1", .Loopback = false, .Wildcard = false, .Base = "https://128.0.0.1:8443"},
  };
  // The three helpers are checked on the same host, so a row also shows that no address in the
  // table is both loopback and wildcard.
  for (const TCase& c : cases) {
    EXPECT_EQ(IsLoopbackAddress(c.Host), c.Loopback) << c.Host;
    EXPECT_EQ(IsWildcardAddress(c.Host), c.Wildcard) << c.Host;
    EXPECT_EQ(BaseAddressFor(c.Host, 8443), c.Base) << c.Host;
  }
}

}  // namespace
}  // namespace trelvo::gateway
