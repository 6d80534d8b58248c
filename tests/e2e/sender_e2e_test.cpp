// The real sender against a real HTTPS server on loopback.
#include <gtest/gtest.h>

#include <regex>

#include "request/request_url.h"
#include "run/exit_status.h"
#include "sender_env.h"
#include "tls_server.h"

namespace trelvo::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Base for the cases below. googletest builds a new fixture for each test, so a case starts with
// its own certificates, folder and server, and the list of recorded requests holds only what that
// case's runs sent. This is what lets a case count requests or demand that there are none.
class SenderTest : public testing::Test {
 protected:
  TTestPki pki;
  TTempDir dir;
  // Built from `pki`, so it has to stay declared after it: members are initialized in declaration
  // order and destroyed in reverse.
  TRecordingServer server{pki};

  // Runs the sender once against this fixture's server and checks the finished run for secrets
  // before handing it back, so a case that goes through here needs no such check. A case that
  // builds its own command has to call ExpectNoSecret itself.
  TFinished Send(const std::vector<std::string>& args, const std::string& locale = "pt_BR.UTF-8",
                 const std::map<std::string, std::optional<std::string>>& env = {}) {
    TCommand command = SenderCommand(dir, server.BaseAddress(), pki.CaFile, args, locale);
    // Applied after SenderCommand has filled in the environment, so a value given by the case
    // replaces the one set there.
    for (auto& [name, value] : env) command.Env[name] = value;
    TFinished finished = RunProcess(command, seconds(30));
    ExpectNoSecret("the run", finished);
    return finished;
  }
};

// One run and the address it must produce. The address is cut into pieces because its date and
// time change from run to run: the part before the date is compared as plain text, the date is
// recomputed, and the rest is matched as a regular expression.
struct TargetCase {
  const char* name;
  std::vector<std::string> args;
  const char* locale;
  const char* before_date;  // the target up to the date text, after "/send/TOKEN/?cmd=chat&id=ID"
  const char* date_separator;
  const char* time_pattern;  // regex of the encoded time text
  // Pasted into the same regular expression as `time_pattern`, so a character special to regular
  // expressions would need escaping here, unlike in `before_date`.
  const char* after_time;    // from the end of the time text to the end
};

class SenderTargetTest : public SenderTest, public testing::WithParamInterface<TargetCase> {};

// The local date as day, month and four-digit year, `offset_days` away from today. With "/" the
// fifth of March 2025 gives "05/03/2025": ten characters, which is the length the test cuts off
// the address. tm_mon counts from 0 and tm_year from 1900, hence the additions.
std::string TodayText(const char* separator, int offset_days) {
  std::time_t now = std::time(nullptr) + offset_days * 86400;
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%s%02d%s%04d", local.tm_mday, separator, local.tm_mon + 1,
                separator, local.tm_year + 1900);
  return text;
}

// Walks the one recorded address from left to right: fixed head, ten characters of date, then the
// tail with the time and the status.
TEST_P(SenderTargetTest, GatewayReceivesTheExactAddress) {
  const TargetCase& c = GetParam();
  const TFinished finished = Send(c.args, c.locale);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
  EXPECT_EQ(finished.Stderr, "");
  const std::vector<std::string> targets = server.Targets();
  // An assertion that ends the test, since targets[0] is read next and must exist.
  ASSERT_EQ(targets.size(), 1u) << "exactly one request per run";
  const std::string& target = targets[0];

  const std::string head =
      std::string("/send/") + kToken + "/?cmd=chat&id=" + kInstance + c.before_date;
  // Also guards the next step: once the head has matched, the address is at least that long and
  // substr(head.size()) cannot throw.
  ASSERT_EQ(target.substr(0, head.size()), head) << target;
  const std::string rest = target.substr(head.size());
  // The date is the day of the run (either side of midnight).
  const std::string date = rest.substr(0, 10);
  // Today is worked out after the run has ended, so a run that wrote its date just before midnight
  // shows yesterday's; the offset of -1 accepts it.
  EXPECT_TRUE(date == TodayText(c.date_separator, 0) || date == TodayText(c.date_separator, -1))
      << date;
  // Starts with the underscore that closes the date. For the first row it accepts, for example,
  // "_%0aHora:%20_14:05:09_%0aStatus:%20_OK_". regex_match has to cover the whole remainder, so
  // anything after the status fails the case.
  const std::regex tail(std::string("_%0aHora:%20_") + c.time_pattern + c.after_time);
  EXPECT_TRUE(std::regex_match(rest.substr(10), tail)) << rest;
}

// The rows pin these rules: 11987654321 gains the prefix 55, while 5511987654321 keeps the one it
// has; spaces around a value go; a seventh value changes nothing; an empty value keeps its place,
// giving "**" or "__". An asterisk typed in a value becomes %2A, while those the message puts
// around the headline stay as they are. The byte F3 arrives as %C3%B3 under either locale, and 80
// as the euro sign, %E2%82%AC. The row names become test names, so they must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SenderTargetTest,
    testing::Values(
        TargetCase{
            .name = "plain_pt_BR",
            .args = {"Backup", "Servidor 1", "ERP", "Noturno", "OK", "11987654321"},
            .locale = "pt_BR.UTF-8",
            .before_date =
                "&to=5511987654321@c.us&msg=*Backup*%0a*Servidor%201*%0aM%C3%B3dulo:%20_ERP_%0a"
                "Tarefa:%20_Noturno_%0aData:%20_",
            .date_separator = "/",
            .time_pattern = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]",
            .after_time = "_%0aStatus:%20_OK_"},
        TargetCase{.name = "accents_emoji_and_query_characters",
                   .args = {" Relatório ", "Importação", "a&b=c", "50% #1 +x", "✅ *feito* _ok_",
                            " 21999998888 "},
                   .locale = "pt_BR.UTF-8",
                   .before_date =
                       "&to=5521999998888@c.us&msg=*Relat%C3%B3rio*%0a*Importa%C3%A7%C3%A3o*%0a"
                       "M%C3%B3dulo:%20_a%26b%3Dc_%0aTarefa:%20_50%25%20%231%20%2Bx_%0aData:%20_",
                   .date_separator = "/",
                   .time_pattern = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]",
                   .after_time = "_%0aStatus:%20_%E2%9C%85%20%2Afeito%2A%20_ok__"},
        TargetCase{.name = "en_US_time_format",
                   .args = {"a", "b", "c", "d", "e", "11987654321"},
                   .locale = "en_US.UTF-8",
                   .before_date = "&to=5511987654321@c.us&msg=*a*%0a*b*%0aM%C3%B3dulo:%20_c_%"
                                  "0aTarefa:%20_d_%0aData:%20_",
                   .date_separator = "/",
                   .time_pattern = "[01][0-9]:[0-5][0-9]:[0-6][0-9]%20(AM|PM)",
                   .after_time = "_%0aStatus:%20_e_"},
        TargetCase{.name = "de_DE_date_separator",
                   .args = {"a", "b", "c", "d", "e", "11987654321"},
                   .locale = "de_DE.UTF-8",
                   .before_date = "&to=5511987654321@c.us&msg=*a*%0a*b*%0aM%C3%B3dulo:%20_c_%"
                                  "0aTarefa:%20_d_%0aData:%20_",
                   .date_separator = ".",
                   .time_pattern = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]",
                   .after_time = "_%0aStatus:%20_e_"},
        TargetCase{.name = "latin1_locale_arguments",
                   .args = {"Relat\xF3rio", "a\xE7\xE3o", "c", "d", "e", "11987654321"},
                   .locale = "pt_BR.ISO-8859-1",
                   .before_date = "&to=5511987654321@c.us&msg=*Relat%C3%B3rio*%0a*a%C3%A7%C3%A3o*%"
                                  "0aM%C3%B3dulo:%20_c_%0a"
                                  "Tarefa:%20_d_%0aData:%20_",
                   .date_separator = "/",
                   .time_pattern = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]",
                   .after_time = "_%0aStatus:%20_e_"},
        TargetCase{
            .name = "windows1252_bytes_in_utf8_locale",
            .args = {"Relat\xF3rio", "b", "c", "d", "\x80 5", "11987654321"},
            .locale = "pt_BR.UTF-8",
            .before_date = "&to=5511987654321@c.us&msg=*Relat%C3%B3rio*%0a*b*%0aM%C3%B3dulo:%20_c_%"
                           "0aTarefa:%20_d_%0a"
                           "Data:%20_",
            .date_separator = "/",
            .time_pattern = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]",
            .after_time = "_%0aStatus:%20_%E2%82%AC%205_"},
        TargetCase{
            .name = "empty_values_keep_positions",
            .args = {"", "", "", "", "", "11987654321"},
            .locale = "pt_BR.UTF-8",
            .before_date =
                "&to=5511987654321@c.us&msg=**%0a**%0aM%C3%B3dulo:%20__%0aTarefa:%20__%0aData:%20_",
            .date_separator = "/",
            .time_pattern = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]",
            .after_time = "_%0aStatus:%20__"},
        TargetCase{.name = "dashed_headline_and_extra_values",
                   .args = {"--- Relatório ---", "b", "c", "d", "e", "5511987654321", "ignored"},
                   .locale = "pt_BR.UTF-8",
                   .before_date = "&to=5511987654321@c.us&msg=*---%20Relat%C3%B3rio%20---*%0a*b*%"
                                  "0aM%C3%B3dulo:%20_c_%0a"
                                  "Tarefa:%20_d_%0aData:%20_",
                   .date_separator = "/",
                   .time_pattern = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]",
                   .after_time = "_%0aStatus:%20_e_"}),
    [](const testing::TestParamInfo<TargetCase>& p) { return p.param.name; });

// Two reasons to do nothing, both ending with success and no output: no phone (absent, empty or
// only blanks), and a --type= argument. The latter counts in any letter case, after a complete set
// of values, and even beside an option that does not exist.
TEST_F(SenderTest, NothingIsRequestedWithoutAPhoneOrAsASubprocess) {
  const std::vector<std::vector<std::string>> runs = {
      {"a", "b", "c", "d", "e"},
      {"a", "b", "c", "d", "e", ""},
      {"a", "b", "c", "d", "e", " \t "},
      {"--type=renderer"},
      {"a", "b", "c", "d", "e", "11987654321", "--type=gpu-process"},
      {"--TYPE=utility", "--no-such-option"},
  };
  for (const auto& args : runs) {
    const TFinished finished = Send(args);
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done))
        << args.back() << ": " << finished.Stderr;
    // Joined so that one comparison covers both streams.
    EXPECT_EQ(finished.Stdout + finished.Stderr, "") << args.back();
  }
  // The runs share one server, so this single check after the loop covers them all.
  EXPECT_TRUE(server.Targets().empty());
}

struct StatusCase {
  const char* name;
  int answer;  // 0: answer is not sent (see the test)
  // A plain number instead of a TExitStatus, so that renumbering the enum fails these rows.
  int exit_status;
  // Text that standard error must contain. An empty one is found in any string, so for the
  // successful rows the line count does the checking.
  const char* fragment;
};

class SenderStatusTest : public SenderTest, public testing::WithParamInterface<StatusCase> {};

// Sets the server's answer before the run, then checks the exit status, the message and the number
// of requests.
TEST_P(SenderStatusTest, ExitStatusSaysWhatHappened) {
  server.AnswerWith(GetParam().answer);
  const TFinished finished = Send({"a", "b", "c", "d", "e", "11987654321"});
  EXPECT_EQ(finished.ExitStatus, GetParam().exit_status) << finished.Stderr;
  EXPECT_NE(finished.Stderr.find(GetParam().fragment), std::string::npos) << finished.Stderr;
  // Counts line ends: a success prints no line, a failure exactly one.
  EXPECT_EQ(std::count(finished.Stderr.begin(), finished.Stderr.end(), '\n'),
            GetParam().exit_status == 0 ? 0 : 1)
      << finished.Stderr;
  // Holds for the failing answers too: a run that was answered with 500 does not ask again.
  EXPECT_EQ(server.Targets().size(), 1u);
}

// 201 is a success just as 200 is. The three refusals share exit status 4, so only the HTTP code
// in the message tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Answers, SenderStatusTest,
    testing::Values(
        StatusCase{.name = "ok_200", .answer = 200, .exit_status = 0, .fragment = ""},
        StatusCase{.name = "created_201", .answer = 201, .exit_status = 0, .fragment = ""},
        StatusCase{
            .name = "unauthorized_401", .answer = 401, .exit_status = 4, .fragment = "(HTTP 401)"},
        StatusCase{
            .name = "not_found_404", .answer = 404, .exit_status = 4, .fragment = "(HTTP 404)"},
        StatusCase{
            .name = "server_error_500", .answer = 500, .exit_status = 4, .fragment = "(HTTP 500)"}),
    [](const testing::TestParamInfo<StatusCase>& p) { return p.param.name; });

// Send would aim at the running server, so this case builds its own command for a port where
// nothing listens.
TEST_F(SenderTest, RefusedConnectionIsNotReachable) {
  const std::string closed = "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  const TFinished finished =
      RunProcess(SenderCommand(dir, closed, pki.CaFile, {"a", "b", "c", "d", "e", "11987654321"}),
                 seconds(30));
  ExpectNoSecret("the run", finished);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::NotReachable)) << finished.Stderr;
  EXPECT_NE(finished.Stderr.find("trelvo: not sent: the gateway is not reachable"),
            std::string::npos)
      << finished.Stderr;
}

TEST_F(SenderTest, SilentServerEndsAtTheDeadline) {
  // Has to come before the run: the server takes the request but leaves it unanswered, so only the
  // sender's own deadline can end the wait.
  server.Hold();
  const TFinished finished =
      Send({"a", "b", "c", "d", "e", "11987654321"}, "pt_BR.UTF-8", {{"TRELVO_TIMEOUT", "2"}});
  server.Release();
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::TimedOut)) << finished.Stderr;
  EXPECT_NE(finished.Stderr.find("no answer from the gateway within the deadline"),
            std::string::npos)
      << finished.Stderr;
  // The deadline is 2 seconds, so an earlier end would mean the sender gave up too soon. The upper
  // bound leaves room for a slow machine yet stays well under the 30 seconds RunProcess allows.
  EXPECT_GE(finished.Elapsed, milliseconds(2000));
  EXPECT_LT(finished.Elapsed, milliseconds(10000));
  // The request did arrive, and running out of time did not make the sender repeat it.
  EXPECT_EQ(server.Targets().size(), 1u);
}

TEST_F(SenderTest, MissingSettingIsAConfigurationErrorAndSendsNothing) {
  TCommand command = SenderCommand(dir, server.BaseAddress(), pki.CaFile,
                                   {"a", "b", "c", "d", "e", "11987654321"});
  // Takes the setting out of the sender's environment, where an empty string would still define
  // the variable.
  command.Env["TRELVO_INSTANCE_ID"] = std::nullopt;
  const TFinished finished = RunProcess(command, seconds(30));
  ExpectNoSecret("the run", finished);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Configuration));
  EXPECT_NE(finished.Stderr.find("trelvo: setting instance_id is missing"), std::string::npos)
      << finished.Stderr;
  // The server was up and its address was configured, so an empty list shows that the run stopped
  // before sending.
  EXPECT_TRUE(server.Targets().empty());
}

// The message is shown as readable text, with real line breaks and accents, and the address with
// placeholders for the token and the instance. The expected text stops at "Data: _" because the
// date after it changes daily.
TEST_F(SenderTest, DryRunShowsTheMessageAndMasksSecrets) {
  const TFinished finished = Send({"--dry-run", "Backup", "b", "c", "d", "✅", "11987654321"});
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
  EXPECT_NE(finished.Stdout.find("*Backup*\n*b*\nMódulo: _c_\nTarefa: _d_\nData: _"),
            std::string::npos)
      << finished.Stdout;
  EXPECT_NE(finished.Stdout.find(
                "/send/<account_token>/?cmd=chat&id=<instance_id>&to=5511987654321@c.us"),
            std::string::npos)
      << finished.Stdout;
  EXPECT_TRUE(server.Targets().empty());
}

// A call without arguments is an error and explains itself on standard error; --help is a success
// and writes to standard output.
TEST_F(SenderTest, UsageErrorsAndHelp) {
  TFinished none = Send({});
  EXPECT_EQ(none.ExitStatus, ToInt(TExitStatus::Usage));
  EXPECT_NE(none.Stderr.find("Usage: trelvo"), std::string::npos);
  TFinished help = Send({"--help"});
  EXPECT_EQ(help.ExitStatus, ToInt(TExitStatus::Done));
  EXPECT_NE(help.Stdout.find("Exit status:"), std::string::npos);
  EXPECT_TRUE(server.Targets().empty());
}

// --version names the libraries a send runs on, as the machine has them.
TEST_F(SenderTest, VersionNamesTheHttpsAndTlsLibraries) {
  const TFinished version = Send({"--version"});
  EXPECT_EQ(version.ExitStatus, ToInt(TExitStatus::Done));
  // Matches the whole output, so it must be exactly these two lines. The end of the pattern is
  // loose enough for a version with a letter suffix, but a libcurl built on another TLS library
  // fails the case.
  EXPECT_TRUE(std::regex_match(
      version.Stdout,
      std::regex(R"(trelvo \d+\.\d+\.\d+\nHTTPS: libcurl \d+\.\d+\.\d+, TLS: OpenSSL/\d\S*\n)")))
      << version.Stdout;
}

}  // namespace
}  // namespace trelvo::e2e
