#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace trelvo {
namespace {

// A small world of environment variables and files for the loader.
struct FakeWorld {
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;
  std::vector<std::string> shared_files;  // readable by others
  std::set<std::string> special_files;    // exist, but are not regular files (a FIFO, a folder)
  std::optional<std::string> config_option;
  std::vector<std::string> search = {"/opt/trelvo/trelvo.ini", "/home/u/.config/trelvo/trelvo.ini",
                                     "/etc/trelvo/trelvo.ini"};

  TSettingsSources Sources() const {
    TSettingsSources s;
    s.GetEnv = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.ConfigOption = config_option;
    s.SearchList = search;
    s.ReadFile = [this](const std::string& path, std::string&) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    s.ReadableByOthers = [this](const std::string& path) {
      return std::find(shared_files.begin(), shared_files.end(), path) != shared_files.end();
    };
    s.FileExists = [this](const std::string& path) { return files.count(path) != 0; };
    s.IsRegularFile = [this](const std::string& path) {
      return files.count(path) != 0 && special_files.count(path) == 0;
    };
    return s;
  }
};

const char* kGoodIni =
    "; written by the installer\n"
    "[gateway]\n"
    "base_address = https://api.example.test/\n"
    "account_token = ab12cd3\n"
    "instance_id = XYZ12345ABC\n";

TEST(LoadSettings, ReadsTheFirstFileOfTheSearchList) {
  FakeWorld world;
  world.files["/home/u/.config/trelvo/trelvo.ini"] = kGoodIni;
  world.files["/etc/trelvo/trelvo.ini"] = "garbage";
  const TSettingsResult result = LoadSettings(world.Sources());
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Settings.Gateway.BaseAddress, "https://api.example.test");
  EXPECT_EQ(result.Settings.Gateway.AccountToken, "ab12cd3");
  EXPECT_EQ(result.Settings.Gateway.InstanceId, "XYZ12345ABC");
  EXPECT_EQ(result.Settings.TimeoutSeconds, 15);
  EXPECT_EQ(result.Settings.Retries, 3);
  EXPECT_EQ(result.Settings.File, "/home/u/.config/trelvo/trelvo.ini");
  EXPECT_TRUE(result.Warnings.empty());
}

TEST(LoadSettings, EnvironmentWinsOverTheFile) {
  FakeWorld world;
  world.files["/etc/trelvo/trelvo.ini"] = kGoodIni;
  world.env = {{"TRELVO_BASE_ADDRESS", "https://other.test:8443"},
               {"TRELVO_ACCOUNT_TOKEN", "zz99zz9"},
               {"TRELVO_INSTANCE_ID", ""},  // empty counts as unset
               {"TRELVO_TIMEOUT", "30"},
               {"TRELVO_RETRIES", "0"},
               {"TRELVO_OUTBOX", "/var/lib/trelvo/outbox.db"}};
  const TSettingsResult result = LoadSettings(world.Sources());
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Settings.Gateway.BaseAddress, "https://other.test:8443");
  EXPECT_EQ(result.Settings.Gateway.AccountToken, "zz99zz9");
  EXPECT_EQ(result.Settings.Gateway.InstanceId, "XYZ12345ABC");
  EXPECT_EQ(result.Settings.TimeoutSeconds, 30);
  EXPECT_EQ(result.Settings.Retries, 0);
  EXPECT_EQ(result.Settings.Outbox, "/var/lib/trelvo/outbox.db");
}

TEST(LoadSettings, EnvironmentAloneIsEnough) {
  FakeWorld world;
  world.env = {{"TRELVO_BASE_ADDRESS", "http://127.0.0.1:8080"},
               {"TRELVO_ACCOUNT_TOKEN", "ab12cd3"},
               {"TRELVO_INSTANCE_ID", "XYZ12345ABC"}};
  const TSettingsResult result = LoadSettings(world.Sources());
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Settings.File, "");
}

TEST(LoadSettings, ConfigOptionWinsOverVariableAndSearchList) {
  FakeWorld world;
  world.files["/a.ini"] = std::string(kGoodIni) + "timeout = 7\n";
  world.files["/b.ini"] = std::string(kGoodIni) + "timeout = 8\n";
  world.files["/etc/trelvo/trelvo.ini"] = std::string(kGoodIni) + "timeout = 9\n";
  world.env["TRELVO_CONFIG"] = "/b.ini";
  EXPECT_EQ(LoadSettings(world.Sources()).Settings.TimeoutSeconds, 8);
  world.config_option = "/a.ini";
  EXPECT_EQ(LoadSettings(world.Sources()).Settings.TimeoutSeconds, 7);
}

TEST(LoadSettings, CaFileIsRelativeToItsSettingsFile) {
  FakeWorld world;
  world.files["/srv/gw/trelvo.ini"] = std::string(kGoodIni) + "ca_file = ca.pem\n";
  world.files["/srv/gw/ca.pem"] = "pem";
  world.config_option = "/srv/gw/trelvo.ini";
  const TSettingsResult result = LoadSettings(world.Sources());
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Settings.CaFile, "/srv/gw/ca.pem");
}

TEST(LoadSettings, OutboxIsRelativeToItsSettingsFileNotTheWorkingDirectory) {
  FakeWorld world;
  world.files["/srv/gw/trelvo.ini"] = std::string(kGoodIni) + "outbox = spool/outbox\n";
  world.config_option = "/srv/gw/trelvo.ini";
  EXPECT_EQ(LoadSettings(world.Sources()).Settings.Outbox, "/srv/gw/spool/outbox");
  world.files["/srv/gw/trelvo.ini"] = std::string(kGoodIni) + "outbox = /var/spool/trelvo\n";
  EXPECT_EQ(LoadSettings(world.Sources()).Settings.Outbox, "/var/spool/trelvo");
}

TEST(LoadSettings, WarnsButGoesOn) {
  FakeWorld world;
  world.files["/etc/trelvo/trelvo.ini"] =
      "[gateway]\nbase_address=https://h.test\naccount_token=ABC\ninstance_id=abc\ncolour=blue\n";
  world.shared_files = {"/etc/trelvo/trelvo.ini"};
  const TSettingsResult result = LoadSettings(world.Sources());
  ASSERT_TRUE(result.Ok) << result.Error;
  std::string all;
  for (const TSettingsWarning& w : result.Warnings) all += w.Text + "\n";
  EXPECT_NE(all.find("chmod 600 /etc/trelvo/trelvo.ini"), std::string::npos) << all;
  EXPECT_NE(all.find("account_token is usually 7 lower-case"), std::string::npos) << all;
  EXPECT_NE(all.find("instance_id is usually 11 upper-case"), std::string::npos) << all;
  EXPECT_NE(all.find("unknown key \"colour\""), std::string::npos) << all;
  // Warnings never show the secret values.
  EXPECT_EQ(all.find("ABC\n"), std::string::npos);
}

// --check shows the values as given, with their origins, and reports the file's permissions in a
// step of its own: the result hands on both, so that nothing reads the file again or matches text.
TEST(LoadSettings, HandsOnTheGivenValuesAndMarksTheWarningOfAFileOthersCanRead) {
  FakeWorld world;
  world.files["/etc/trelvo/trelvo.ini"] = std::string(kGoodIni) + "colour = blue\ntimeout = 9\n";
  world.shared_files = {"/etc/trelvo/trelvo.ini"};
  world.env["TRELVO_TIMEOUT"] = "30";
  const TSettingsResult result = LoadSettings(world.Sources());
  ASSERT_TRUE(result.Ok) << result.Error;
  std::map<std::string, std::pair<std::string, std::string>> given;
  for (const auto& [key, raw] : result.Given) given[key] = {raw.Value, raw.Origin};
  EXPECT_EQ(given, (std::map<std::string, std::pair<std::string, std::string>>{
                       {"base_address", {"https://api.example.test/", "/etc/trelvo/trelvo.ini"}},
                       {"account_token", {"ab12cd3", "/etc/trelvo/trelvo.ini"}},
                       {"instance_id", {"XYZ12345ABC", "/etc/trelvo/trelvo.ini"}},
                       {"timeout", {"30", "TRELVO_TIMEOUT"}}}));
  std::vector<std::string> marked;
  std::vector<std::string> others;
  for (const TSettingsWarning& w : result.Warnings) {
    (w.ReadableByOthers ? marked : others).push_back(w.Text);
  }
  EXPECT_EQ(marked, std::vector<std::string>{
                        "settings file /etc/trelvo/trelvo.ini is readable by other users and "
                        "holds the account token; restrict it with: chmod 600 "
                        "/etc/trelvo/trelvo.ini"});
  EXPECT_EQ(others, std::vector<std::string>{
                        "settings file /etc/trelvo/trelvo.ini: unknown key \"colour\" ignored"});
}

const std::map<std::string, std::string> kGoodEnv = {{"TRELVO_BASE_ADDRESS", "https://h.test"},
                                                     {"TRELVO_ACCOUNT_TOKEN", "ab12cd3"},
                                                     {"TRELVO_INSTANCE_ID", "XYZ12345ABC"}};

// One row per setting: given by its environment variable, it reaches its field, and the run
// says where it came from. Adding a setting adds a row here.
struct SettingCase {
  const char* key;
  const char* variable;
  const char* value;
  std::function<std::string(const TSettings&)> field;
  const char* expected;
};

TEST(LoadSettings, EachSettingReachesItsField) {
  const SettingCase cases[] = {
      {.key = "base_address",
       .variable = "TRELVO_BASE_ADDRESS",
       .value = "https://gw.test:8443/",
       .field = [](const TSettings& s) { return s.Gateway.BaseAddress; },
       .expected = "https://gw.test:8443"},
      {.key = "account_token",
       .variable = "TRELVO_ACCOUNT_TOKEN",
       .value = "zz99zz9",
       .field = [](const TSettings& s) { return s.Gateway.AccountToken; },
       .expected = "zz99zz9"},
      {.key = "instance_id",
       .variable = "TRELVO_INSTANCE_ID",
       .value = "ABCDEFGHIJK",
       .field = [](const TSettings& s) { return s.Gateway.InstanceId; },
       .expected = "ABCDEFGHIJK"},
      {.key = "ca_file",
       .variable = "TRELVO_CA_FILE",
       .value = "/etc/ssl/private-ca.pem",
       .field = [](const TSettings& s) { return s.CaFile; },
       .expected = "/etc/ssl/private-ca.pem"},
      {.key = "timeout",
       .variable = "TRELVO_TIMEOUT",
       .value = "42",
       .field = [](const TSettings& s) { return std::to_string(s.TimeoutSeconds); },
       .expected = "42"},
      {.key = "retries",
       .variable = "TRELVO_RETRIES",
       .value = "7",
       .field = [](const TSettings& s) { return std::to_string(s.Retries); },
       .expected = "7"},
      {.key = "outbox",
       .variable = "TRELVO_OUTBOX",
       .value = "/var/spool/trelvo",
       .field = [](const TSettings& s) { return s.Outbox; },
       .expected = "/var/spool/trelvo"},
      {.key = "log",
       .variable = "TRELVO_LOG",
       .value = "/var/log/trelvo.log",
       .field = [](const TSettings& s) { return s.Log; },
       .expected = "/var/log/trelvo.log"},
      {.key = "max_age",
       .variable = "TRELVO_MAX_AGE",
       .value = "12h",
       .field = [](const TSettings& s) { return std::to_string(s.MaxAgeSeconds); },
       .expected = "43200"},
      {.key = "resend_after",
       .variable = "TRELVO_RESEND_AFTER",
       .value = "30s",
       .field = [](const TSettings& s) { return std::to_string(s.ResendAfterSeconds); },
       .expected = "30"},
      {.key = "proxy",
       .variable = "TRELVO_PROXY",
       .value = "http://proxy.test:3128/",
       .field = [](const TSettings& s) { return s.Proxy; },
       .expected = "proxy.test:3128"},
      {.key = "recipient",
       .variable = "TRELVO_RECIPIENT",
       .value = "+55 (11) 98765-4321",
       .field = [](const TSettings& s) { return s.Recipient; },
       .expected = "11987654321"},
      {.key = "status_ok",
       .variable = "TRELVO_STATUS_OK",
       .value = "feito em {duration}",
       .field = [](const TSettings& s) { return s.JobOkStatus; },
       .expected = "feito em {duration}"},
      {.key = "status_failed",
       .variable = "TRELVO_STATUS_FAILED",
       .value = "erro {code}",
       .field = [](const TSettings& s) { return s.JobFailedStatus; },
       .expected = "erro {code}"},
  };
  ASSERT_EQ(std::size(cases), SettingRows().size()) << "a setting without a row here";
  for (const SettingCase& c : cases) {
    FakeWorld world;
    world.env = kGoodEnv;
    world.env[c.variable] = c.value;
    world.files["/etc/ssl/private-ca.pem"] = "pem";
    const TSettingsResult result = LoadSettings(world.Sources());
    ASSERT_TRUE(result.Ok) << c.key << ": " << result.Error;
    EXPECT_EQ(c.field(result.Settings), c.expected) << c.key;
    EXPECT_EQ(result.Origins.at(c.key), c.variable) << c.key;
    ASSERT_EQ(result.Given.count(c.key), 1u) << c.key;
    EXPECT_EQ(result.Given.at(c.key).Value, c.value) << c.key << ": as given, before its check";
    EXPECT_EQ(result.Given.at(c.key).Origin, c.variable) << c.key;
    const TSettingRow* row = FindSettingRow(c.key);
    ASSERT_NE(row, nullptr) << c.key;
    EXPECT_STREQ(row->Variable, c.variable);
    EXPECT_NE(SettingsHelpText().find(std::string(c.key) + " "), std::string::npos) << c.key;
  }
}

// A relative path means one thing wherever it was given: relative to the settings file's folder,
// from the file or from the environment, never to the caller's working folder (Task Scheduler
// starts in System32). Without a settings file it means nothing, and is refused.
TEST(LoadSettings, RelativePathsFromTheEnvironmentAreRelativeToTheSettingsFile) {
  for (const char* variable : {"TRELVO_OUTBOX", "TRELVO_LOG", "TRELVO_CA_FILE"}) {
    FakeWorld world;
    world.files["/srv/gw/trelvo.ini"] = kGoodIni;
    world.files["/srv/gw/queue/ca.pem"] = "pem";
    world.config_option = "/srv/gw/trelvo.ini";
    world.env[variable] = "queue/ca.pem";
    const TSettingsResult result = LoadSettings(world.Sources());
    ASSERT_TRUE(result.Ok) << variable << ": " << result.Error;
    const TSettings& s = result.Settings;
    const std::string& path = std::string(variable) == "TRELVO_OUTBOX" ? s.Outbox
                              : std::string(variable) == "TRELVO_LOG"  ? s.Log
                                                                       : s.CaFile;
    EXPECT_EQ(path, "/srv/gw/queue/ca.pem") << variable;

    FakeWorld bare;
    bare.env = kGoodEnv;
    bare.env[variable] = "queue/ca.pem";
    const TSettingsResult refused = LoadSettings(bare.Sources());
    EXPECT_FALSE(refused.Ok) << variable;
    EXPECT_NE(refused.Error.find("(from " + std::string(variable) +
                                 ") is a relative path (queue/ca.pem) and no settings file was "
                                 "read for it to be relative to; give an absolute path"),
              std::string::npos)
        << refused.Error;
  }
}

TEST(LoadSettings, DefaultsComeFromTheRowsAndSaySo) {
  FakeWorld world;
  world.env = kGoodEnv;
  const TSettingsResult result = LoadSettings(world.Sources());
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Settings.TimeoutSeconds, kDefaultTimeoutSeconds);
  EXPECT_EQ(result.Settings.Retries, kDefaultRetries);
  EXPECT_EQ(result.Origins.at("timeout"), "default");
  EXPECT_EQ(result.Origins.count("outbox"), 0u);
  EXPECT_NE(SettingsHelpText().find("(default " + std::to_string(kDefaultTimeoutSeconds) + ")"),
            std::string::npos);
}

// A length the program writes (a default, the wait in a run's line) reads back as that length.
TEST(LengthOfTimeText, ReadsBackAsTheSameLength) {
  struct TCase {
    const char* Variable;
    decltype(&TSettings::MaxAgeSeconds) Field;
    long long Seconds;
    const char* Text;
  };
  constexpr auto kMaxAge = &TSettings::MaxAgeSeconds;
  constexpr auto kResendAfter = &TSettings::ResendAfterSeconds;
  const TCase cases[] = {
      {.Variable = "TRELVO_MAX_AGE",
       .Field = kMaxAge,
       .Seconds = kDefaultMaxAgeSeconds,
       .Text = "5d"},
      {.Variable = "TRELVO_MAX_AGE", .Field = kMaxAge, .Seconds = 12 * 3600, .Text = "12h"},
      {.Variable = "TRELVO_MAX_AGE", .Field = kMaxAge, .Seconds = 36 * 3600, .Text = "36h"},
      {.Variable = "TRELVO_MAX_AGE", .Field = kMaxAge, .Seconds = 1, .Text = "1s"},
      {.Variable = "TRELVO_RESEND_AFTER",
       .Field = kResendAfter,
       .Seconds = kDefaultResendAfterSeconds,
       .Text = "1m"},
      {.Variable = "TRELVO_RESEND_AFTER", .Field = kResendAfter, .Seconds = 90, .Text = "90s"},
      {.Variable = "TRELVO_RESEND_AFTER", .Field = kResendAfter, .Seconds = 86400, .Text = "1d"},
      {.Variable = "TRELVO_RESEND_AFTER", .Field = kResendAfter, .Seconds = 0, .Text = "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Variable) + "=" + c.Text);
    EXPECT_EQ(LengthOfTimeText(c.Seconds), c.Text);
    FakeWorld world;
    world.env = kGoodEnv;
    world.env[c.Variable] = LengthOfTimeText(c.Seconds);
    const TSettingsResult result = LoadSettings(world.Sources());
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(result.Settings.*c.Field, c.Seconds);
  }
  // The rows' defaults are the numbers TSettings starts from.
  EXPECT_EQ(FindSettingRow("max_age")->Default, LengthOfTimeText(TSettings{}.MaxAgeSeconds));
  EXPECT_EQ(FindSettingRow("resend_after")->Default,
            LengthOfTimeText(TSettings{}.ResendAfterSeconds));
}

struct ErrorCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string ini;  // empty: no file at all
  const char* fragment;
};

class LoadSettingsError : public testing::TestWithParam<ErrorCase> {};

TEST_P(LoadSettingsError, StopsWithOneClearLine) {
  FakeWorld world;
  world.env = GetParam().env;
  if (!GetParam().ini.empty()) world.files["/etc/trelvo/trelvo.ini"] = GetParam().ini;
  const TSettingsResult result = LoadSettings(world.Sources());
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Error.find(GetParam().fragment), std::string::npos) << result.Error;
  EXPECT_EQ(result.Error.find('\n'), std::string::npos);
  for (const char* secret : {"ab12cd3", "XYZ12345ABC", "bad/tok", "bad&id"}) {
    EXPECT_EQ(result.Error.find(secret), std::string::npos) << result.Error;
  }
}

std::map<std::string, std::string> GoodEnvWith(const char* name, const char* value) {
  auto env = kGoodEnv;
  env[name] = value;
  return env;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettingsError,
    testing::Values(
        ErrorCase{.name = "nothing_anywhere",
                  .env = {},
                  .ini = "",
                  .fragment =
                      "setting base_address is missing; set TRELVO_BASE_ADDRESS or base_address in "
                      "section [gateway] of a settings file (looked in: environment variables "
                      "TRELVO_*, settings file /opt/trelvo/trelvo.ini, /home/u/.config/trelvo/"
                      "trelvo.ini, /etc/trelvo/trelvo.ini)"},
        ErrorCase{.name = "recipient_out_of_the_plan",
                  .env = GoodEnvWith("TRELVO_RECIPIENT", "0800 123 4567"),
                  .ini = "",
                  .fragment =
                      "setting recipient (from TRELVO_RECIPIENT) is not a Brazilian phone number"},
        ErrorCase{
            .name = "status_text_with_an_unknown_placeholder",
            .env = GoodEnvWith("TRELVO_STATUS_FAILED", "FALHOU {status}"),
            .ini = "",
            .fragment =
                "setting status_failed (from TRELVO_STATUS_FAILED) has an unknown placeholder "
                "{status}; it may hold {code}, {reason} and {duration}"},
        ErrorCase{.name = "status_text_with_an_open_brace",
                  .env = GoodEnvWith("TRELVO_STATUS_OK", "OK {duration"),
                  .ini = "",
                  .fragment = "has a { with no } after it"},
        ErrorCase{.name = "missing_token",
                  .env = {{"TRELVO_BASE_ADDRESS", "https://h.test"}},
                  .ini = "",
                  .fragment = "setting account_token is missing; set TRELVO_ACCOUNT_TOKEN"},
        ErrorCase{.name = "missing_instance",
                  .env = {},
                  .ini = "[gateway]\nbase_address=https://h\naccount_token=ab12cd3\n",
                  .fragment = "setting instance_id is missing; set TRELVO_INSTANCE_ID"},
        ErrorCase{.name = "empty_in_file",
                  .env = {},
                  .ini = "[gateway]\nbase_address=\n",
                  .fragment = "setting base_address is missing"},
        ErrorCase{.name = "malformed_ini",
                  .env = {},
                  .ini = "[gateway]\nbase_address https://h\n",
                  .fragment = "settings file /etc/trelvo/trelvo.ini is malformed: line 2"},
        ErrorCase{.name = "key_outside_section",
                  .env = {},
                  .ini = "base_address=https://h\n",
                  .fragment = "line 1: key \"base_address\" is outside section [gateway]"},
        ErrorCase{
            .name = "plain_http_remote",
            .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "http://h.test"),
            .ini = "",
            .fragment = "setting base_address (from TRELVO_BASE_ADDRESS) must start with https:// "
                        "(plain http:// is allowed only for a loopback host"},
        ErrorCase{.name = "no_scheme",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "h.test"),
                  .ini = "",
                  .fragment = "base_address (from TRELVO_BASE_ADDRESS) must start with https://"},
        ErrorCase{.name = "ftp",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "ftp://h.test"),
                  .ini = "",
                  .fragment = "must start with https://"},
        ErrorCase{.name = "no_host",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://"),
                  .ini = "",
                  .fragment = "has no host name"},
        ErrorCase{.name = "empty_ipv6_host",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://[]:8443"),
                  .ini = "",
                  .fragment = "has no host name"},
        ErrorCase{.name = "unterminated_ipv6_host",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://[::1:8443"),
                  .ini = "",
                  .fragment = "has an unterminated [IPv6] host"},
        ErrorCase{.name = "text_after_ipv6_host",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://[::1]8443"),
                  .ini = "",
                  .fragment = "has a port that is not a number from 1 to 65535"},
        ErrorCase{.name = "query_in_base",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://h.test/?x=1"),
                  .ini = "",
                  .fragment = "'?'"},
        ErrorCase{.name = "space_in_base",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://h .test"),
                  .ini = "",
                  .fragment = "spaces"},
        ErrorCase{.name = "userinfo",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://u:p@h.test"),
                  .ini = "",
                  .fragment = "'@'"},
        ErrorCase{.name = "bad_port",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://h.test:99999"),
                  .ini = "",
                  .fragment = "port"},
        ErrorCase{.name = "empty_port",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://h.test:"),
                  .ini = "",
                  .fragment = "port"},
        ErrorCase{.name = "double_slash",
                  .env = GoodEnvWith("TRELVO_BASE_ADDRESS", "https://h.test//"),
                  .ini = "",
                  .fragment = "more than one slash"},
        ErrorCase{
            .name = "token_with_slash",
            .env = GoodEnvWith("TRELVO_ACCOUNT_TOKEN", "bad/tok"),
            .ini = "",
            .fragment = "setting account_token (from TRELVO_ACCOUNT_TOKEN) may hold only letters"},
        ErrorCase{
            .name = "instance_with_amp",
            .env = GoodEnvWith("TRELVO_INSTANCE_ID", "bad&id"),
            .ini = "",
            .fragment = "setting instance_id (from TRELVO_INSTANCE_ID) may hold only letters"},
        // "." and ".." as a path segment are resolved away: the request would go elsewhere.
        ErrorCase{.name = "token_dot_dot",
                  .env = GoodEnvWith("TRELVO_ACCOUNT_TOKEN", ".."),
                  .ini = "",
                  .fragment =
                      "setting account_token (from TRELVO_ACCOUNT_TOKEN) may hold only letters and "
                      "digits"},
        ErrorCase{.name = "token_dot",
                  .env = GoodEnvWith("TRELVO_ACCOUNT_TOKEN", "."),
                  .ini = "",
                  .fragment = "may hold only letters and digits"},
        ErrorCase{.name = "token_with_unreserved_punctuation",
                  .env = GoodEnvWith("TRELVO_ACCOUNT_TOKEN", "ab-c_d~"),
                  .ini = "",
                  .fragment = "may hold only letters and digits"},
        ErrorCase{
            .name = "instance_with_dot",
            .env = GoodEnvWith("TRELVO_INSTANCE_ID", "XYZ12345.BC"),
            .ini = "",
            .fragment =
                "setting instance_id (from TRELVO_INSTANCE_ID) may hold only letters and digits"},
        ErrorCase{.name = "timeout_zero",
                  .env = GoodEnvWith("TRELVO_TIMEOUT", "0"),
                  .ini = "",
                  .fragment = "timeout (from TRELVO_TIMEOUT) must be"},
        ErrorCase{.name = "timeout_text",
                  .env = GoodEnvWith("TRELVO_TIMEOUT", "10s"),
                  .ini = "",
                  .fragment = "timeout"},
        ErrorCase{.name = "retries_negative",
                  .env = GoodEnvWith("TRELVO_RETRIES", "-1"),
                  .ini = "",
                  .fragment = "retries"},
        ErrorCase{
            .name = "missing_ca_file",
            .env = GoodEnvWith("TRELVO_CA_FILE", "/no/ca.pem"),
            .ini = "",
            .fragment = "ca_file (from TRELVO_CA_FILE) names /no/ca.pem, which does not exist"},
        ErrorCase{.name = "line_break_in_a_path_stays_one_line",
                  .env = GoodEnvWith("TRELVO_CA_FILE", "/a\nb"),
                  .ini = "",
                  .fragment = "names /a?b, which does not exist"},
        ErrorCase{.name = "max_age_zero",
                  .env = GoodEnvWith("TRELVO_MAX_AGE", "0"),
                  .ini = "",
                  .fragment = "max_age (from TRELVO_MAX_AGE) must be a length of time"},
        ErrorCase{.name = "max_age_unknown_unit",
                  .env = GoodEnvWith("TRELVO_MAX_AGE", "5w"),
                  .ini = "",
                  .fragment = "max_age"},
        ErrorCase{.name = "max_age_beyond_a_year",
                  .env = GoodEnvWith("TRELVO_MAX_AGE", "400d"),
                  .ini = "",
                  .fragment = "max_age"},
        ErrorCase{
            .name = "resend_after_beyond_a_day",
            .env = GoodEnvWith("TRELVO_RESEND_AFTER", "2d"),
            .ini = "",
            .fragment =
                "resend_after (from TRELVO_RESEND_AFTER) must be a length of time up to a day"},
        ErrorCase{.name = "resend_after_negative",
                  .env = GoodEnvWith("TRELVO_RESEND_AFTER", "-1m"),
                  .ini = "",
                  .fragment = "resend_after"},
        ErrorCase{.name = "proxy_without_port",
                  .env = GoodEnvWith("TRELVO_PROXY", "proxy.test"),
                  .ini = "",
                  .fragment = "proxy (from TRELVO_PROXY) must be host:port or http://host:port"},
        ErrorCase{.name = "proxy_credentials_without_user",
                  .env = GoodEnvWith("TRELVO_PROXY", "http://:s3cret@proxy.test:8080"),
                  .ini = "",
                  .fragment = "proxy (from TRELVO_PROXY) has credentials without a user name"},
        ErrorCase{.name = "proxy_credentials_without_port",
                  .env = GoodEnvWith("TRELVO_PROXY", "http://ops:s3cret@proxy.test"),
                  .ini = "",
                  .fragment = "must be host:port"},
        ErrorCase{.name = "proxy_socks4",
                  .env = GoodEnvWith("TRELVO_PROXY", "socks4://proxy.test:1080"),
                  .ini = "",
                  .fragment = "must be host:port"},
        ErrorCase{.name = "proxy_socks_without_port",
                  .env = GoodEnvWith("TRELVO_PROXY", "socks5h://proxy.test"),
                  .ini = "",
                  .fragment = "must be host:port"},
        // Without brackets an IPv6 address cannot be told from its port.
        ErrorCase{.name = "proxy_ipv6_without_brackets",
                  .env = GoodEnvWith("TRELVO_PROXY", "::1:3128"),
                  .ini = "",
                  .fragment = "must be host:port"},
        ErrorCase{.name = "proxy_port_not_a_number",
                  .env = GoodEnvWith("TRELVO_PROXY", "proxy.test:-3128"),
                  .ini = "",
                  .fragment = "must be host:port"},
        ErrorCase{.name = "proxy_over_https",
                  .env = GoodEnvWith("TRELVO_PROXY", "https://proxy.test:8080"),
                  .ini = "",
                  .fragment = "must be host:port"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return p.param.name; });

// Every form of the proxy setting: where the request goes, with which credentials, and how
// --check shows it.
TEST(LoadSettings, ProxyForms) {
  struct Case {
    const char* value;
    const char* proxy;
    const char* user;
    const char* password;
    const char* shown;
  } cases[] = {
      {.value = "proxy.test:3128",
       .proxy = "proxy.test:3128",
       .user = "",
       .password = "",
       .shown = "proxy.test:3128"},
      {.value = "HTTP://proxy.test:3128",
       .proxy = "proxy.test:3128",
       .user = "",
       .password = "",
       .shown = "HTTP://proxy.test:3128"},
      {.value = "http://ops:s3cret@proxy.test:3128/",
       .proxy = "proxy.test:3128",
       .user = "ops",
       .password = "s3cret",
       .shown = "http://ops:***@proxy.test:3128/"},
      {.value = "ops:s3cret@proxy.test:3128",
       .proxy = "proxy.test:3128",
       .user = "ops",
       .password = "s3cret",
       .shown = "ops:***@proxy.test:3128"},
      // The last "@" ends the credentials and the first ":" the user name, so a password may
      // hold both as they are; percent escapes are read as URLs write them.
      {.value = "http://ops:p@ss:w0rd@proxy.test:3128",
       .proxy = "proxy.test:3128",
       .user = "ops",
       .password = "p@ss:w0rd",
       .shown = "http://ops:***@proxy.test:3128"},
      {.value = "http://ops%40corp:p%25%3Ax%zz@proxy.test:3128",
       .proxy = "proxy.test:3128",
       .user = "ops@corp",
       .password = "p%:x%zz",
       .shown = "http://ops%40corp:***@proxy.test:3128"},
      {.value = "http://ops@proxy.test:3128",
       .proxy = "proxy.test:3128",
       .user = "ops",
       .password = "",
       .shown = "http://***@proxy.test:3128"},
      {.value = "http://ops:@proxy.test:3128",
       .proxy = "proxy.test:3128",
       .user = "ops",
       .password = "",
       .shown = "http://ops:***@proxy.test:3128"},
      {.value = "socks5://proxy.test:1080",
       .proxy = "socks5://proxy.test:1080",
       .user = "",
       .password = "",
       .shown = "socks5://proxy.test:1080"},
      {.value = "SOCKS5H://[::1]:1080",
       .proxy = "socks5h://[::1]:1080",
       .user = "",
       .password = "",
       .shown = "SOCKS5H://[::1]:1080"},
      {.value = "socks5h://ops:s3cret@127.0.0.1:1080",
       .proxy = "socks5h://127.0.0.1:1080",
       .user = "ops",
       .password = "s3cret",
       .shown = "socks5h://ops:***@127.0.0.1:1080"},
  };
  const TSettingRow* row = FindSettingRow("proxy");
  ASSERT_NE(row, nullptr);
  for (const Case& c : cases) {
    FakeWorld world;
    world.env = GoodEnvWith("TRELVO_PROXY", c.value);
    const TSettingsResult result = LoadSettings(world.Sources());
    ASSERT_TRUE(result.Ok) << c.value << ": " << result.Error;
    EXPECT_EQ(result.Settings.Proxy, c.proxy) << c.value;
    EXPECT_EQ(result.Settings.ProxyUser, c.user) << c.value;
    EXPECT_EQ(result.Settings.ProxyPassword, c.password) << c.value;
    EXPECT_EQ(ShownSettingValue(*row, c.value), c.shown) << c.value;
  }
  EXPECT_EQ(ShownSettingValue(*FindSettingRow("account_token"), "ab12cd3"), "***");
}

// Where the HTTPS client speaks no SOCKS (WinHTTP), a SOCKS proxy stops the run with one line;
// an HTTP proxy with credentials does not.
TEST(LoadSettings, SocksProxyWhereNoneCanBeUsed) {
  for (const char* value : {"socks5://proxy.test:1080", "socks5h://ops:s3cret@proxy.test:1080"}) {
    FakeWorld world;
    world.env = GoodEnvWith("TRELVO_PROXY", value);
    TSettingsSources sources = world.Sources();
    sources.SocksProxyUsed = false;
    const TSettingsResult result = LoadSettings(sources);
    EXPECT_FALSE(result.Ok) << value;
    EXPECT_EQ(result.Error,
              "setting proxy (from TRELVO_PROXY) is a SOCKS proxy, which the Windows HTTPS client "
              "(WinHTTP) cannot use; give an HTTP proxy (http://host:port) or remove the setting");
  }
  FakeWorld world;
  world.env = GoodEnvWith("TRELVO_PROXY", "http://ops:s3cret@proxy.test:3128");
  TSettingsSources sources = world.Sources();
  sources.SocksProxyUsed = false;
  EXPECT_TRUE(LoadSettings(sources).Ok);
}

TEST(LoadSettings, CaFileThatIsNotARegularFileIsRefused) {
  FakeWorld world;
  world.env = kGoodEnv;
  world.env["TRELVO_CA_FILE"] = "/run/ca.fifo";
  world.files["/run/ca.fifo"] = "";
  world.special_files.insert("/run/ca.fifo");
  const TSettingsResult result = LoadSettings(world.Sources());
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Error,
            "setting ca_file (from TRELVO_CA_FILE) names /run/ca.fifo, which is not a regular file "
            "(a FIFO, device or folder); name a PEM file");
}

// Where the HTTPS client cannot use ca_file (Windows), a ca_file never stops a send, even one
// that does not exist: it warns, naming the fix.
TEST(LoadSettings, UnusedCaFileOnlyWarns) {
  FakeWorld world;
  world.env = GoodEnvWith("TRELVO_CA_FILE", "/no/ca.pem");
  TSettingsSources sources = world.Sources();
  sources.CaFileUsed = false;
  const TSettingsResult result = LoadSettings(sources);
  ASSERT_TRUE(result.Ok) << result.Error;
  ASSERT_EQ(result.Warnings.size(), 1u);
  EXPECT_EQ(result.Warnings[0].Text,
            "setting ca_file is not used on Windows, where only the Windows certificate store is "
            "trusted: import the authority into it (certutil -addstore Root /no/ca.pem, as "
            "administrator) and remove ca_file");
}

TEST(LoadSettings, NamedFileThatDoesNotExistIsAnError) {
  FakeWorld world;
  world.env = kGoodEnv;
  world.config_option = "/nowhere.ini";
  const TSettingsResult result = LoadSettings(world.Sources());
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Error,
            "settings file /nowhere.ini (named by --config) does not exist; create it or name "
            "another one");
}

TEST(IsLoopbackHost, TakesLocalhostAndLoopbackAddressesButNoLookalike) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host :
       {"127.0.0.1.evil.test", "127.0.0", "128.0.0.1", "localhost.test", "10.0.0.1", "127.0.0.256",
        "", "[::2]", "127.-0.0.1", "127.0.0.-1", "127.08.0.1", "127.0.0.01", "127.0.+1.1"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace trelvo
