#include "gateway_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

namespace trelvo::gateway::e2e {

using std::chrono::milliseconds;

TClientSettings ReadClientSettings(const std::string& path) {
  TClientSettings settings;
  std::ifstream in(path);
  std::string line;
  bool in_gateway = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') in_gateway = line == "[gateway]";
    const size_t eq = line.find(" = ");
    if (!in_gateway || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 3);
    if (key == "base_address") settings.BaseAddress = value;
    if (key == "account_token") settings.AccountToken = value;
    if (key == "instance_id") settings.InstanceId = value;
    if (key == "ca_file") settings.CaFile = value;
  }
  return settings;
}

TGatewayProcess::TGatewayProcess(const std::string& data_dir,
                                 const std::vector<std::string>& extra_args) {
  trelvo::e2e::TCommand command;
  command.Args = {GatewayBinary(), "--listen", "127.0.0.1:0", "--data", data_dir};
  command.Args.insert(command.Args.end(), extra_args.begin(), extra_args.end());
  Child = std::make_unique<trelvo::e2e::TChild>(command);
  const std::optional<std::string> banner =
      Child->WaitForLine("trelvo-gateway: serving ", milliseconds(20000));
  if (!banner) {
    ADD_FAILURE() << "trelvo-gateway did not start:\n" << Child->Output();
    return;
  }
  static const std::regex kBanner(
      R"(trelvo-gateway: serving https://127\.0\.0\.1:(\d+)/ with client settings in (.+))");
  std::smatch match;
  if (!std::regex_match(*banner, match, kBanner)) {
    ADD_FAILURE() << "unexpected start line: " << *banner;
    return;
  }
  BoundPort = std::stoi(match[1]);
  Settings = match[2];
  ClientSettings = ReadClientSettings(Settings);
}

TGatewayProcess::~TGatewayProcess() {
  if (!Started() || Killed) return;
  const int status = Stop();
  const std::string& output = Child->Output();
  EXPECT_EQ(status, 0) << "trelvo-gateway did not end cleanly:\n"
                       << output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
}

THttpsResponse TGatewayProcess::Send(const std::string& query) const {
  return Get("/send/" + ClientSettings.AccountToken + "/?" + query);
}

std::string TGatewayProcess::Query(const std::string& to, const std::string& encoded_msg) const {
  return "cmd=chat&id=" + ClientSettings.InstanceId + "&to=" + to + "&msg=" + encoded_msg;
}

size_t TGatewayProcess::StoredCount() const {
  const THttpsResponse answer = Get("/api/messages?limit=1000");
  EXPECT_EQ(answer.Status, 200) << answer.Error << answer.Body;
  if (answer.Status != 200) return 0;
  return nlohmann::json::parse(answer.Body)["messages"].size();
}

int TGatewayProcess::Stop() { return Child->Stop(SIGTERM, milliseconds(10000)); }

void TGatewayProcess::Kill() {
  Killed = true;
  Child->Stop(SIGKILL, milliseconds(10000));
}

}  // namespace trelvo::gateway::e2e
