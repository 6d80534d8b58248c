// The real trelvo sending to the real trelvo-gateway with the settings file the gateway wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "gateway_process.h"
#include "run/exit_status.h"

namespace trelvo::gateway::e2e {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using trelvo::e2e::TTempDir;

/// The sender under test, isolated from the user's settings and display.
trelvo::e2e::TFinished RunTrelvo(
    const TTempDir& home, const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& env = {}) {
  trelvo::e2e::TCommand command;
  command.Args = {TRELVO_BIN};
  command.Args.insert(command.Args.end(), args.begin(), args.end());
  command.Env = {{"XDG_CONFIG_HOME", home.Path()},
                 {"DISPLAY", std::nullopt},
                 {"LANG", std::nullopt},
                 {"LANGUAGE", std::nullopt},
                 {"LC_ALL", "pt_BR.UTF-8"}};
  for (const auto& [name, value] : env) command.Env[name] = value;
  return trelvo::e2e::RunProcess(command, milliseconds(60000));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  if (!text.empty() && text.back() == '\n') lines.push_back("");
  return lines;
}

json Messages(const TGatewayProcess& gateway) {
  const THttpsResponse answer = gateway.Get("/api/messages");
  EXPECT_EQ(answer.Status, 200) << answer.Error;
  return json::parse(answer.Body)["messages"];
}

struct TNotification {
  const char* Name;
  std::vector<std::string> Args;      // headline, headline, module, task, status, phone
  std::vector<std::string> Expected;  // the seven lines; Data and Hora as patterns
  const char* To;
};

class SenderToGatewayTest : public ::testing::TestWithParam<TNotification> {
 protected:
  TTempDir Dir;
};

TEST_P(SenderToGatewayTest, DecodedMessageEqualsTheNotificationLineByLine) {
  const TNotification& n = GetParam();
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  std::vector<std::string> args = {"--config", gateway.SettingsFile()};
  args.insert(args.end(), n.Args.begin(), n.Args.end());
  const trelvo::e2e::TFinished sent = RunTrelvo(Dir, args);
  ASSERT_EQ(sent.ExitStatus, ToInt(TExitStatus::Done)) << sent.Stderr;

  const json messages = Messages(gateway);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["to"], n.To);
  const std::vector<std::string> lines = Lines(messages[0]["text"]);
  ASSERT_EQ(lines.size(), 7u) << messages[0]["text"];
  const std::regex date(R"(Data: _\d\d/\d\d/\d{4}_)");
  const std::regex time(R"(Hora: _\d\d:\d\d:\d\d_)");
  for (size_t i = 0; i < 7; ++i) {
    if (i == 4) {
      EXPECT_TRUE(std::regex_match(lines[i], date)) << lines[i];
    } else if (i == 5) {
      EXPECT_TRUE(std::regex_match(lines[i], time)) << lines[i];
    } else {
      EXPECT_EQ(lines[i], n.Expected[i]) << "line " << i + 1;
    }
  }
  for (const std::string& secret : {gateway.Client().AccountToken, gateway.Client().InstanceId}) {
    EXPECT_EQ(sent.Stderr.find(secret), std::string::npos) << sent.Stderr;
    EXPECT_EQ(sent.Stdout.find(secret), std::string::npos) << sent.Stdout;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Notifications, SenderToGatewayTest,
    ::testing::Values(
        TNotification{.Name = "plain",
                      .Args = {"Backup concluído", "Servidor 1", "ERP", "Importação noturna", "OK",
                               "11987654321"},
                      .Expected = {"*Backup concluído*", "*Servidor 1*", "Módulo: _ERP_",
                                   "Tarefa: _Importação noturna_", "", "", "Status: _OK_"},
                      .To = "5511987654321@c.us"},
        TNotification{
            .Name = "query characters",
            .Args = {"R&D 100% a+b=c", "#1 ?x=y&z", "50% off", "a&b", "c=d+e", "21999990000"},
            .Expected = {"*R&D 100% a+b=c*", "*#1 ?x=y&z*", "Módulo: _50% off_", "Tarefa: _a&b_",
                         "", "", "Status: _c=d+e_"},
            .To = "5521999990000@c.us"},
        TNotification{
            .Name = "markup characters",
            .Args = {"*bold* _it_", "~strike~ ```mono```", "my_module", "<b>task</b>",
                     "<script>alert(1)</script>", "11987654321"},
            .Expected = {"**bold* _it_*", "*~strike~ ```mono```*", "Módulo: _my_module_",
                         "Tarefa: _<b>task</b>_", "", "", "Status: _<script>alert(1)</script>_"},
            .To = "5511987654321@c.us"},
        TNotification{.Name = "accents and emoji",
                      .Args = {"🚀 Lançamento", "ação é ó ü ñ ç", "日本語", "\"quoted\" 'single'",
                               "Concluído com êxito ✅", "11987654321"},
                      .Expected = {"*🚀 Lançamento*", "*ação é ó ü ñ ç*", "Módulo: _日本語_",
                                   "Tarefa: _\"quoted\" 'single'_", "", "",
                                   "Status: _Concluído com êxito ✅_"},
                      .To = "5511987654321@c.us"},
        TNotification{
            .Name = "trimmed values and a country code given already",
            .Args = {"  spaced  ", "\tTab", "m", "t", "s  ", "5511987654321"},
            .Expected = {"*spaced*", "*Tab*", "Módulo: _m_", "Tarefa: _t_", "", "", "Status: _s_"},
            .To = "5511987654321@c.us"}),
    [](const ::testing::TestParamInfo<TNotification>& param) {
      std::string name = param.param.Name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(SenderToGatewayRefusalTest, WrongTokenOrInstanceIdIsRefusedAndNothingStored) {
  TTempDir dir;
  TGatewayProcess gateway(dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const std::vector<std::string> args = {"--config", gateway.SettingsFile(), "h", "h", "m", "t",
                                         "s",        "11987654321"};
  std::string token = gateway.Client().AccountToken;
  token[0] = token[0] == 'a' ? 'b' : 'a';
  std::string instance = gateway.Client().InstanceId;
  instance[0] = instance[0] == 'A' ? 'B' : 'A';
  const std::map<std::string, std::optional<std::string>> cases[] = {
      {{"TRELVO_ACCOUNT_TOKEN", token}},
      {{"TRELVO_INSTANCE_ID", instance}},
  };
  for (const auto& env : cases) {
    const trelvo::e2e::TFinished sent = RunTrelvo(dir, args, env);
    EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Refused))
        << env.begin()->first << ": " << sent.Stderr;
    EXPECT_NE(sent.Stderr.find("401"), std::string::npos) << sent.Stderr;
  }
  EXPECT_TRUE(Messages(gateway).empty());
}

TEST(SenderToGatewayRefusalTest, StatusChaosReachesTheSenderAndStoresNothing) {
  TTempDir dir;
  TGatewayProcess gateway(dir.Path() + "/data", {"--status", "500"});
  ASSERT_TRUE(gateway.Started());
  const trelvo::e2e::TFinished sent =
      RunTrelvo(dir, {"--config", gateway.SettingsFile(), "h", "h", "m", "t", "s", "11987654321"});
  EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Refused)) << sent.Stderr;
  EXPECT_NE(sent.Stderr.find("500"), std::string::npos) << sent.Stderr;
  EXPECT_TRUE(Messages(gateway).empty());
}

// About 3 000 accented characters make a request head past the gateway's limit (431), and a
// gateway may answer 414 instead: either way the line says that the message is too long, with
// its length, and nothing is stored.
TEST(SenderToGatewayRefusalTest, MessageTooLongForTheGatewaySaysSo) {
  TTempDir dir;
  const std::regex too_long(
      R"(trelvo: not sent: the gateway refused the notification \(HTTP (\d+)\); the message is )"
      R"(too long for the gateway \((\d+) bytes of text, (\d+) bytes in the request address\): )"
      R"(shorten the headlines, module, task or status\n)");
  std::string status;
  for (int i = 0; i < 3000; ++i) status += "ã";

  TGatewayProcess gateway(dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const trelvo::e2e::TFinished sent = RunTrelvo(
      dir, {"--config", gateway.SettingsFile(), "Backup", "b", "m", "t", status, "11987654321"});
  EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Refused)) << sent.Stderr;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(sent.Stderr, match, too_long)) << sent.Stderr;
  EXPECT_EQ(match[1], "431");
  EXPECT_GT(std::stoul(match[2]), 6000u) << "3 000 characters of 2 bytes, and the labels";
  EXPECT_GT(std::stoul(match[3]), 16u * 1024) << "past the gateway's head limit";
  EXPECT_TRUE(Messages(gateway).empty());

  TGatewayProcess answers_414(dir.Path() + "/data-414", {"--status", "414"});
  ASSERT_TRUE(answers_414.Started());
  const trelvo::e2e::TFinished refused = RunTrelvo(
      dir, {"--config", answers_414.SettingsFile(), "Backup", "b", "m", "t", "ok", "11987654321"});
  EXPECT_EQ(refused.ExitStatus, ToInt(TExitStatus::Refused)) << refused.Stderr;
  ASSERT_TRUE(std::regex_match(refused.Stderr, match, too_long)) << refused.Stderr;
  EXPECT_EQ(match[1], "414");
  EXPECT_TRUE(Messages(answers_414).empty());
}

}  // namespace
}  // namespace trelvo::gateway::e2e
