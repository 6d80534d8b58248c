/*
 * Checks how command-line arguments and environment variables turn into gateway options or into
 * one error text. Apart from the last test, the checks go through Parse, which hands
 * ParseGatewayOptions a lookup into a map instead of the process environment, so results do not
 * depend on the machine. Tables pair inputs with either the expected field or a piece of the
 * expected error. The last test calls the address helpers directly.
 */
#include "gateway/gateway_options.h"

#include <gtest/gtest.h>

#include <map>

namespace trelvo::gateway {
namespace {

using TEnv = std::map<std::string, std::string>;

// The default environment holds only HOME, which is enough to derive a data folder. A test about
// something else can therefore leave `env` out without being refused for lack of one.
TGatewayOptionsResult Parse(const std::vector<std::string>& args,
                            const TEnv& env = {{"HOME", "/home/ana"}}) {
  // The lambda borrows `env`, which may be the temporary default argument. That lives until the
  // caller's full expression ends, long enough for this call but no longer. A name absent from the
  // map gives nullopt, while one present with an empty value gives an empty string, and the two
  // stay distinct.
  return ParseGatewayOptions(args, [&env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(GatewayOptionsTest, DefaultsServeLoopbackFromTheUsersDataFolder) {
  const TGatewayOptionsResult result = Parse({});
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Options.ListenHost, "127.0.0.1");
  EXPECT_EQ(result.Options.ListenPort, 8443);
  EXPECT_EQ(result.Options.DataDir, "/home/ana/.local/share/trelvo-gateway");
  EXPECT_EQ(result.Options.Keep, 10000);
  EXPECT_EQ(result.Options.Chaos.FailRate, 0);
  EXPECT_EQ(result.Options.Chaos.DelayMs, 0);
  // --status takes 200 to 599, so 0 cannot be given on the command line and marks the option as
  // unset.
  EXPECT_EQ(result.Options.Chaos.Status, 0);
}

TEST(GatewayOptionsTest, DataFolderComesFromOptionThenXdgThenHome) {
  // The rows go down the order of precedence. The --data rows also show the path being tidied: a
  // trailing slash goes and "/srv/a/../b" becomes "/srv/b", with no HOME needed. A relative
  // XDG_DATA_HOME is passed over in favour of HOME rather than refused.
  struct TCase {
    std::vector<std::string> Args;
    TEnv Env;
    const char* Expected;
  } cases[] = {
      {{"--data", "/srv/gw/"}, {{"HOME", "/home/ana"}}, "/srv/gw"},
      {{"--data=/srv/a/../b"}, {}, "/srv/b"},
      {{}, {{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/ana"}}, "/x/share/trelvo-gateway"},
      {{},
       {{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/ana"}},
       "/home/ana/.local/share/trelvo-gateway"},
  };
  for (const TCase& c : cases) {
    const TGatewayOptionsResult result = Parse(c.Args, c.Env);
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(result.Options.DataDir, c.Expected);
  }
  // With no option and neither variable there is nothing to derive a folder from, so the error has
  // to name the option that supplies one.
  EXPECT_NE(Parse({}, {}).Error.find("--data DIR"), std::string::npos);
}

TEST(GatewayOptionsTest, ReadsEveryOptionInBothSpellings) {
  // The two spellings, "--name value" and "--name=value", are mixed in one call, so a value taken
  // from the wrong argument would upset its neighbours too.
  const TGatewayOptionsResult result =
      Parse({"--listen", "[::1]:0", "--account-token-file=/run/t", "--instance-id-file", "/run/i",
             "--keep=5", "--fail-rate", "0.25", "--delay-ms=150", "--status", "500", "--cut",
             "headers", "--chaos-sends=3"});
  ASSERT_TRUE(result.Ok) << result.Error;
  const TGatewayOptions& o = result.Options;
  // The brackets only separate an IPv6 address from its port and are not kept in the host. Port 0
  // is accepted as given.
  EXPECT_EQ(o.ListenHost, "::1");
  EXPECT_EQ(o.ListenPort, 0);
  EXPECT_EQ(o.AccountTokenFile, "/run/t");
  EXPECT_EQ(o.InstanceIdFile, "/run/i");
  // Parsing records only the paths of the credential files. The credentials themselves stay empty
  // here, since nothing came from the environment.
  EXPECT_EQ(o.AccountToken, "");
  EXPECT_EQ(o.InstanceId, "");
  EXPECT_EQ(o.Keep, 5);
  EXPECT_DOUBLE_EQ(o.Chaos.FailRate, 0.25);
  EXPECT_EQ(o.Chaos.DelayMs, 150);
  EXPECT_EQ(o.Chaos.Status, 500);
  EXPECT_EQ(o.Chaos.Cut, TChaosCut::InsideHeaders);
  EXPECT_EQ(o.Chaos.Sends, 3);
  EXPECT_EQ(Parse({"--cut", "status-line"}).Options.Chaos.Cut, TChaosCut::AfterStatusLine);

  // An address beyond loopback needs both --allow-remote and a password file. The refusal table
  // below covers each of them missing.
  const TGatewayOptionsResult remote =
      Parse({"--listen", "0.0.0.0:8443", "--allow-remote", "--ui-password-file", "/etc/pw"});
  ASSERT_TRUE(remote.Ok) << remote.Error;
  EXPECT_TRUE(remote.Options.AllowRemote);
  EXPECT_EQ(remote.Options.UiPasswordFile, "/etc/pw");
}

TEST(GatewayOptionsTest, RefusesBadArgumentsWithAHint) {
  // Several rows sit just past a limit: port 65536 is one above the largest 16-bit port, and
  // statuses 100 and 600 lie outside 200 to 599. "nan" has its own row because comparisons with
  // NaN are false, so a test for "below 0 or above 1" would let it in. "0.5x" requires the number
  // to be read to its end. "::1:8443" is refused because without brackets the port cannot be told
  // from the address.
  struct TCase {
    std::vector<std::string> Args;
    // Only a part of the message, so wording around the hint may change while the hint itself must
    // stay.
    const char* ErrorPart;
  } cases[] = {
      {{"--listen", "8443"}, "is not HOST:PORT"},
      {{"--listen", "127.0.0.1:65536"}, "is not HOST:PORT"},
      {{"--listen", "127.0.0.1:-1"}, "is not HOST:PORT"},
      {{"--listen", ":8443"}, "is not HOST:PORT"},
      {{"--listen", "::1:8443"}, "is not HOST:PORT"},
      {{"--listen", "[::1]8443"}, "is not HOST:PORT"},
      {{"--listen", "0.0.0.0:8443"}, "--allow-remote and --ui-password-file"},
      {{"--listen", "192.168.1.5:8443", "--allow-remote"}, "--ui-password-file"},
      {{"--listen", "[::]:8443", "--ui-password-file", "/pw"}, "--allow-remote"},
      // Secrets on the command line are in the process list for every user to read.
      {{"--account-token", "abc1234"},
       "--account-token-file FILE, or set "
       "TRELVO_GATEWAY_ACCOUNT_TOKEN"},
      {{"--instance-id=ABCDEFGHIJ1"},
       "--instance-id-file FILE, or set "
       "TRELVO_GATEWAY_INSTANCE_ID"},
      {{"--account-token-file"}, "needs a value"},
      {{"--instance-id-file="}, "needs a file"},
      {{"--keep", "0"}, "at least 1"},
      {{"--keep", "ten"}, "at least 1"},
      {{"--fail-rate", "1.5"}, "from 0 to 1"},
      {{"--fail-rate", "nan"}, "from 0 to 1"},
      {{"--fail-rate", "0.5x"}, "from 0 to 1"},
      {{"--delay-ms", "-1"}, "from 0 to 600000"},
      {{"--status", "100"}, "from 200 to 599"},
      {{"--status", "600"}, "from 200 to 599"},
      {{"--cut", "body"}, "neither status-line nor headers"},
      {{"--chaos-sends", "0"}, "at least 1"},
      {{"--keep"}, "--keep needs a value"},
      {{"--allow-remote=yes"}, "takes no value"},
      {{"--bogus"}, "unknown argument \"--bogus\""},
      {{"extra"}, "unknown argument \"extra\""},
  };
  for (const TCase& c : cases) {
    const TGatewayOptionsResult result = Parse(c.Args);
    // The first argument labels a failure, so each row needs at least one; front() on an empty
    // vector is undefined.
    EXPECT_FALSE(result.Ok) << c.Args.front();
    EXPECT_NE(result.Error.find(c.ErrorPart), std::string::npos)
        << c.Args.front() << ": " << result.Error;
  }
}

TEST(GatewayOptionsTest, CredentialsComeFromTheEnvironmentAndAreNeverShown) {
  const TEnv good = {{"HOME", "/home/ana"},
                     {"TRELVO_GATEWAY_ACCOUNT_TOKEN", "abc1234"},
                     {"TRELVO_GATEWAY_INSTANCE_ID", "ABCDEFGHIJ1"}};
  const TGatewayOptionsResult result = Parse({}, good);
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Options.AccountToken, "abc1234");
  EXPECT_EQ(result.Options.InstanceId, "ABCDEFGHIJ1");

  // Each value breaks one rule: "ABC1234" has the right length but the wrong case, "realtoken99"
  // has 11 characters instead of 7, and "abcdefghij1" has the right length but the wrong case.
  // HOME is set, so a missing data folder cannot be the cause.
  struct TCase {
    TEnv Env;
    const char* ErrorPart;
    const char* Secret;
  } cases[] = {
      {{{"HOME", "/h"}, {"TRELVO_GATEWAY_ACCOUNT_TOKEN", "ABC1234"}}, "7 lower-case", "ABC1234"},
      {{{"HOME", "/h"}, {"TRELVO_GATEWAY_ACCOUNT_TOKEN", "realtoken99"}},
       "7 lower-case",
       "realtoken99"},
      {{{"HOME", "/h"}, {"TRELVO_GATEWAY_INSTANCE_ID", "abcdefghij1"}},
       "11 upper-case",
       "abcdefghij1"},
  };
  for (const TCase& c : cases) {
    const TGatewayOptionsResult refused = Parse({}, c.Env);
    EXPECT_FALSE(refused.Ok) << c.Secret;
    EXPECT_NE(refused.Error.find(c.ErrorPart), std::string::npos) << refused.Error;
    // The error may describe the expected shape but must not quote the value, since main prints it
    // to stderr.
    EXPECT_EQ(refused.Error.find(c.Secret), std::string::npos) << refused.Error;
  }
  // Empty means not given.
  const TGatewayOptionsResult empty =
      Parse({}, {{"HOME", "/h"}, {"TRELVO_GATEWAY_INSTANCE_ID", ""}});
  // Taken as given, an empty id would fail the 11-character rule, so success here shows that the
  // check was skipped.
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
      {"127.0.0.1", true, false, "https://127.0.0.1:8443"},
      {"127.1.2.3", true, false, "https://127.1.2.3:8443"},
      {"localhost", true, false, "https://localhost:8443"},
      {"::1", true, false, "https://[::1]:8443"},
      {"0.0.0.0", false, true, "https://127.0.0.1:8443"},
      {"::", false, true, "https://127.0.0.1:8443"},
      {"192.168.1.5", false, false, "https://192.168.1.5:8443"},
      {"128.0.0.1", false, false, "https://128.0.0.1:8443"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsLoopbackAddress(c.Host), c.Loopback) << c.Host;
    EXPECT_EQ(IsWildcardAddress(c.Host), c.Wildcard) << c.Host;
    EXPECT_EQ(BaseAddressFor(c.Host, 8443), c.Base) << c.Host;
  }
}

}  // namespace
}  // namespace trelvo::gateway
