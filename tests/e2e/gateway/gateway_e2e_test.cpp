// The real trelvo-gateway on 127.0.0.1: the send endpoint, the store, the API, chaos, lifecycle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "gateway/certificates.h"
#include "gateway_process.h"

namespace trelvo::gateway::e2e {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using trelvo::e2e::TTempDir;

json Body(const THttpsResponse& answer) {
  return json::parse(answer.Body, nullptr, /*allow_exceptions=*/false);
}

/// The messages the API lists.
json Messages(const TGatewayProcess& gateway, const std::string& query = "") {
  const THttpsResponse answer = gateway.Get("/api/messages" + query);
  EXPECT_EQ(answer.Status, 200) << answer.Error << answer.Body;
  return Body(answer)["messages"];
}

void ExpectNoSecrets(const std::string& output, const TClientSettings& client) {
  EXPECT_EQ(output.find(client.AccountToken), std::string::npos) << output;
  EXPECT_EQ(output.find(client.InstanceId), std::string::npos) << output;
}

class GatewayTest : public ::testing::Test {
 protected:
  TTempDir Dir;
};

TEST_F(GatewayTest, AcceptedSendIsStoredDecodedAndListed) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const THttpsResponse answer =
      gateway.Send(gateway.Query("5511987654321@c.us",
                                 "*Backup%20%26%20100%25*%0a*Servidor%202*%0aM%C3%B3dulo:%20_a+b%"
                                 "2Bc_%0aStatus:%20_%F0%9F%9A%80_"));
  ASSERT_EQ(answer.Status, 200) << answer.Error << answer.Body;
  const json sent = Body(answer);
  EXPECT_EQ(sent["status"], "sent");
  ASSERT_TRUE(sent["id"].is_number_integer()) << answer.Body;
  EXPECT_NE(answer.Header("content-type").find("application/json"), std::string::npos);

  const json messages = Messages(gateway);
  ASSERT_EQ(messages.size(), 1u);
  const json& m = messages[0];
  EXPECT_EQ(m["id"], sent["id"]);
  EXPECT_EQ(m["to"], "5511987654321@c.us");
  EXPECT_EQ(m["text"], "*Backup & 100%*\n*Servidor 2*\nMódulo: _a+b+c_\nStatus: _🚀_");
  EXPECT_EQ(m["html"],
            "<strong>Backup &amp; 100%</strong><br><strong>Servidor 2</strong><br>Módulo: "
            "<em>a+b+c</em><br>Status: <em>🚀</em>");
  EXPECT_TRUE(std::regex_match(m["received_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << m["received_at"];
  const std::string query = m["query"];
  EXPECT_EQ(query.rfind("/send/***/?cmd=chat&id=***&to=5511987654321@c.us&msg=", 0), 0u) << query;

  const THttpsResponse one = gateway.Get("/api/messages/" + std::to_string(sent["id"].get<int>()));
  ASSERT_EQ(one.Status, 200) << one.Body;
  EXPECT_EQ(Body(one)["text"], m["text"]);

  // Raw control bytes in a target are refused, and logged escaped.
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "\x1b]0;title\x07")).Status, 400);

  // The request log names the send with both secrets masked, and no raw control byte.
  gateway.Stop();
  EXPECT_NE(gateway.Process().Output().find("msg=%1B]0;title%07 400"), std::string::npos)
      << gateway.Process().Output();
  EXPECT_EQ(gateway.Process().Output().find('\x1b'), std::string::npos);
  EXPECT_NE(gateway.Process().Output().find("GET /send/***/?cmd=chat&id=***&to=5511987654321"),
            std::string::npos)
      << gateway.Process().Output();
  ExpectNoSecrets(gateway.Process().Output(), gateway.Client());
}

TEST_F(GatewayTest, RefusedSendsStoreNothingAndSayWhy) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TClientSettings& c = gateway.Client();
  const std::string id = "cmd=chat&id=" + c.InstanceId;
  const std::string token = "/send/" + c.AccountToken + "/?";
  std::string wrong_token = c.AccountToken;
  wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';
  std::string wrong_instance = c.InstanceId;
  wrong_instance[0] = wrong_instance[0] == 'A' ? 'B' : 'A';
  struct TCase {
    const char* Name;
    std::string Target;
    int Status;
    const char* Key;  // empty: no "key" in the answer
  } cases[] = {
      {.Name = "wrong token",
       .Target = "/send/" + wrong_token + "/?" + id + "&to=55119@c.us&msg=x",
       .Status = 401,
       .Key = ""},
      {.Name = "wrong instance id",
       .Target = token + "cmd=chat&id=" + wrong_instance + "&to=55119@c.us&msg=x",
       .Status = 401,
       .Key = ""},
      {.Name = "cmd not chat",
       .Target = token + "cmd=image&id=" + c.InstanceId + "&to=55119@c.us&msg=x",
       .Status = 400,
       .Key = "cmd"},
      {.Name = "no cmd",
       .Target = token + "id=" + c.InstanceId + "&to=55119@c.us&msg=x",
       .Status = 400,
       .Key = "cmd"},
      // Without a right instance id the token alone is not proven: the same 401 either way.
      {.Name = "no id", .Target = token + "cmd=chat&to=55119@c.us&msg=x", .Status = 401, .Key = ""},
      {.Name = "no id, wrong token",
       .Target = "/send/" + wrong_token + "/?cmd=chat&to=55119@c.us&msg=x",
       .Status = 401,
       .Key = ""},
      {.Name = "no id, bad query", .Target = token + "cmd=nope&msg=%ZZ", .Status = 401, .Key = ""},
      {.Name = "no to", .Target = token + id + "&msg=x", .Status = 400, .Key = "to"},
      {.Name = "no msg", .Target = token + id + "&to=55119@c.us", .Status = 400, .Key = "msg"},
      {.Name = "to without suffix",
       .Target = token + id + "&to=5511987654321&msg=x",
       .Status = 400,
       .Key = "to"},
      {.Name = "to with letters",
       .Target = token + id + "&to=55abc@c.us&msg=x",
       .Status = 400,
       .Key = "to"},
      {.Name = "msg not UTF-8",
       .Target = token + id + "&to=55119@c.us&msg=%E9",
       .Status = 400,
       .Key = "msg"},
      {.Name = "msg bad escape",
       .Target = token + id + "&to=55119@c.us&msg=100%",
       .Status = 400,
       .Key = "msg"},
      {.Name = "too long for the gateway",
       .Target = token + id + "&to=55119@c.us&msg=" + std::string(8000, 'x'),
       .Status = 400,
       .Key = ""},
      {.Name = "too long for the server",
       .Target = token + id + "&to=55119@c.us&msg=" + std::string(9000, 'x'),
       .Status = 400,
       .Key = ""},
  };
  for (const TCase& t : cases) {
    const THttpsResponse answer = gateway.Get(t.Target);
    EXPECT_EQ(answer.Status, t.Status) << t.Name << ": " << answer.Error << answer.Body;
    const json body = Body(answer);
    ASSERT_TRUE(body.is_object()) << t.Name << ": " << answer.Body;
    EXPECT_TRUE(body["error"].is_string()) << t.Name << ": " << answer.Body;
    if (*t.Key) {
      EXPECT_EQ(body.value("key", ""), t.Key) << t.Name << ": " << answer.Body;
    }
  }
  EXPECT_EQ(gateway.StoredCount(), 0u);
  gateway.Stop();
  ExpectNoSecrets(gateway.Process().Output(), gateway.Client());
}

TEST_F(GatewayTest, OnlyGetSends) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const std::string target =
      "/send/" + gateway.Client().AccountToken + "/?" + gateway.Query("55119@c.us", "x");
  for (const char* method : {"HEAD", "POST"}) {
    const THttpsResponse answer = Fetch(gateway.Target(), method, target, "Content-Length: 0\r\n");
    EXPECT_EQ(answer.Status, 405) << method << ": " << answer.Error;
  }
  EXPECT_EQ(gateway.StoredCount(), 0u);
}

TEST_F(GatewayTest, ApiFiltersByRecipientCursorAndLimitAndDeletes) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  std::vector<int> ids;
  for (const char* to : {"551@c.us", "552@c.us", "551@c.us"}) {
    const THttpsResponse answer = gateway.Send(gateway.Query(to, "m"));
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    ids.push_back(Body(answer)["id"]);
  }
  auto listed = [&](const std::string& query) {
    std::vector<int> out;
    for (const json& m : Messages(gateway, query)) out.push_back(m["id"]);
    return out;
  };
  EXPECT_EQ(listed(""), (std::vector<int>{ids[2], ids[1], ids[0]}));
  EXPECT_EQ(listed("?to=551"), (std::vector<int>{ids[2], ids[0]}));
  EXPECT_EQ(listed("?to=552%40c.us"), (std::vector<int>{ids[1]}));
  // With since, pages go oldest first from the cursor, so a poller that asks from the last id
  // it saw misses nothing however many arrived meanwhile.
  EXPECT_EQ(listed("?since=" + std::to_string(ids[0])), (std::vector<int>{ids[1], ids[2]}));
  EXPECT_EQ(listed("?since=0&limit=2"), (std::vector<int>{ids[0], ids[1]}));
  EXPECT_EQ(listed("?since=" + std::to_string(ids[1]) + "&limit=2"), (std::vector<int>{ids[2]}));
  EXPECT_EQ(listed("?limit=1"), (std::vector<int>{ids[2]}));
  const json slim = Messages(gateway, "?limit=1&fields=id,html");
  ASSERT_EQ(slim.size(), 1u);
  EXPECT_EQ(slim[0], json({{"id", ids[2]}, {"html", "m"}}));

  for (const char* bad : {"?limit=0", "?limit=1001", "?limit=x", "?since=-1",
                          "?fields=", "?fields=id,secret", "?fields=id,"}) {
    EXPECT_EQ(gateway.Get(std::string("/api/messages") + bad).Status, 400) << bad;
  }
  const THttpsResponse latest = gateway.Get("/api/messages/latest");
  ASSERT_EQ(latest.Status, 200) << latest.Body;
  EXPECT_EQ(Body(latest)["id"], ids[2]);
  const THttpsResponse text =
      gateway.Get("/api/messages/" + std::to_string(ids[1]) + "?format=text");
  ASSERT_EQ(text.Status, 200) << text.Body;
  EXPECT_EQ(text.Body, "m\n");
  EXPECT_NE(text.Header("content-type").find("text/plain"), std::string::npos);

  EXPECT_EQ(gateway.Get("/api/messages/999999").Status, 404);
  EXPECT_EQ(gateway.Get("/api/messages/abc").Status, 404);
  EXPECT_EQ(gateway.Get("/no/such/page").Status, 404);

  const THttpsResponse deleted = Fetch(gateway.Target(), "DELETE", "/api/messages");
  ASSERT_EQ(deleted.Status, 200) << deleted.Body;
  EXPECT_EQ(Body(deleted)["deleted"], 3);
  EXPECT_TRUE(Messages(gateway).empty());
  EXPECT_EQ(gateway.Get("/api/messages/latest").Status, 404);
}

TEST_F(GatewayTest, MessagesAndCredentialsSurviveARestart) {
  const std::string data = Dir.Path() + "/data";
  TClientSettings first_client;
  {
    TGatewayProcess gateway(data);
    ASSERT_TRUE(gateway.Started());
    ASSERT_EQ(gateway.Send(gateway.Query("5511@c.us", "antes%20do%20rein%C3%ADcio")).Status, 200);
    first_client = gateway.Client();
    EXPECT_EQ(gateway.Stop(), 0) << gateway.Process().Output();
    EXPECT_NE(gateway.Process().Output().find("trelvo-gateway: stopped"), std::string::npos);
  }
  TGatewayProcess again(data);
  ASSERT_TRUE(again.Started());
  EXPECT_EQ(again.Client().AccountToken, first_client.AccountToken);
  EXPECT_EQ(again.Client().InstanceId, first_client.InstanceId);
  EXPECT_EQ(again.Client().CaFile, first_client.CaFile);
  EXPECT_EQ(again.Client().BaseAddress, "https://127.0.0.1:" + std::to_string(again.Port()));
  const json messages = Messages(again);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["text"], "antes do reinício");
  EXPECT_EQ(again.Process().Output().find("made"), std::string::npos)
      << "a second start makes nothing new:\n"
      << again.Process().Output();
}

TEST_F(GatewayTest, FirstRunWritesOwnerOnlySecretsAndClientSettings) {
  const std::string data = Dir.Path() + "/data";
  TGatewayProcess gateway(data);
  ASSERT_TRUE(gateway.Started());
  const TClientSettings& c = gateway.Client();
  EXPECT_EQ(gateway.SettingsFile(), data + "/trelvo.ini");
  EXPECT_EQ(c.BaseAddress, "https://127.0.0.1:" + std::to_string(gateway.Port()));
  EXPECT_TRUE(std::regex_match(c.AccountToken, std::regex("[a-z0-9]{7}"))) << c.AccountToken;
  EXPECT_TRUE(std::regex_match(c.InstanceId, std::regex("[A-Z0-9]{11}"))) << c.InstanceId;
  EXPECT_EQ(c.CaFile, data + "/ca.pem");
  for (const char* name : {"trelvo.ini", "ca-key.pem", "server-key.pem", "account_token",
                           "instance_id", "messages.db"}) {
    struct stat info = {};
    ASSERT_EQ(stat((data + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  // The page is served over TLS that verifies for localhost too.
  const THttpsResponse page = Fetch({"localhost", gateway.Port(), c.CaFile}, "GET", "/");
  ASSERT_EQ(page.Status, 200) << page.Error;
  EXPECT_NE(page.Header("content-type").find("text/html"), std::string::npos);
  EXPECT_NE(page.Header("content-security-policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page.Body.find("http://"), std::string::npos) << "the page loads nothing from outside";
  EXPECT_EQ(page.Body.find("https://"), std::string::npos) << "the page loads nothing from outside";

  // A client trusting another authority refuses the gateway.
  TTempDir other;
  const std::string foreign =
      other.Write("ca.pem", gateway::MakeCertificateAuthority("other").CertificatePem);
  const THttpsResponse refused = Fetch({"127.0.0.1", gateway.Port(), foreign}, "GET", "/");
  EXPECT_EQ(refused.Status, 0);
  EXPECT_NE(refused.Error.find("certificate"), std::string::npos) << refused.Error;
}

TEST_F(GatewayTest, NoShapeOfTargetPutsASecretInTheLogOrAnAnswer) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TClientSettings& c = gateway.Client();
  std::string upper_token = c.AccountToken;
  for (char& ch : upper_token) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string lower_id = c.InstanceId;
  for (char& ch : lower_id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string query = "?cmd=chat&id=" + c.InstanceId + "&to=55119@c.us&msg=x";
  const std::string escaped_id = "%" + std::string(1, "0123456789ABCDEF"[c.InstanceId[0] >> 4]) +
                                 "0123456789ABCDEF"[c.InstanceId[0] & 0x0F] +
                                 c.InstanceId.substr(1);
  for (const std::string& target : {
           "/send//" + c.AccountToken + "/" + query,
           "/send%2F" + c.AccountToken + "/" + query,
           "/%73end/" + c.AccountToken + "/" + query,
           "/SEND/" + c.AccountToken + "/" + query,
           "/send/" + upper_token + "/?cmd=chat&ID=" + lower_id,
           "/x?token=" + c.AccountToken + "&i=" + escaped_id,
       }) {
    const THttpsResponse answer = gateway.Get(target);
    EXPECT_NE(answer.Status, 200) << target;
    EXPECT_NE(answer.Status, 0) << target << ": " << answer.Error;
    ExpectNoSecrets(answer.Body, c);
    EXPECT_EQ(answer.Body.find(upper_token), std::string::npos) << answer.Body;
  }
  gateway.Stop();
  const std::string output = gateway.Process().Output();
  ExpectNoSecrets(output, c);
  EXPECT_EQ(output.find(upper_token), std::string::npos) << output;
  EXPECT_EQ(output.find(lower_id), std::string::npos) << output;
  EXPECT_NE(output.find("GET /SEND/***/?cmd=chat&id=***&to=55119@c.us&msg=x 404"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("GET /%73end/***/?cmd=chat&id=***"), std::string::npos) << output;
  EXPECT_NE(output.find("GET /send/***/?cmd=chat&ID=*** 401"), std::string::npos) << output;
}

TEST_F(GatewayTest, AnOlderAuthorityIsReplacedOnTheNextStartWithOneLine) {
  const std::string data = Dir.Path() + "/data";
  {
    TGatewayProcess first(data);
    ASSERT_TRUE(first.Started());
  }
  // An authority as made before it was constrained: no name constraints.
  const gateway::TPemPair old = gateway::MakeCertificateAuthority("old");
  Dir.Write("data/ca.pem", old.CertificatePem, 0644);
  Dir.Write("data/ca-key.pem", old.PrivateKeyPem);
  TGatewayProcess gateway(data);
  ASSERT_TRUE(gateway.Started());
  const std::string output = gateway.Process().Output();
  EXPECT_NE(output.find("trelvo-gateway: replaced the certificate authority in " + data +
                        "/ca.pem (it has no name constraints); clients must trust the new one: "
                        "copy it over the file each client's ca_file names"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("trelvo-gateway: made a server certificate"), std::string::npos) << output;
  // Clients of the new authority reach it; those of the old one do not.
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "x")).Status, 200);
  const THttpsResponse refused =
      Fetch({"127.0.0.1", gateway.Port(), Dir.Write("old-ca.pem", old.CertificatePem)}, "GET", "/");
  EXPECT_EQ(refused.Status, 0);
}

TEST_F(GatewayTest, AStoreThatFailsWhileServingAnswers500NamingNoLocalFile) {
  const std::string data = Dir.Path() + "/data";
  TGatewayProcess gateway(data);
  ASSERT_TRUE(gateway.Started());
  // More than SQLite's page cache holds, so that the first messages are read from the file.
  const std::string text(7800, 'x');
  for (int i = 0; i < 320; ++i) {
    ASSERT_EQ(gateway.Send(gateway.Query("55119@c.us", text)).Status, 200) << i;
    gateway.Process().WaitForLine("\x01", milliseconds(3));  // reads the log as it comes
  }
  {
    std::fstream file(data + "/messages.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(16384);
    file << std::string(256 * 1024, 'Z');
  }
  const THttpsResponse answer = gateway.Get("/api/messages/1");
  EXPECT_EQ(answer.Status, 500) << answer.Body.substr(0, 300);
  EXPECT_EQ(answer.Body.find(data), std::string::npos) << answer.Body;
  EXPECT_EQ(answer.Body.find("messages.db"), std::string::npos) << answer.Body;
  EXPECT_NE(answer.Body.find("the gateway's log says what failed"), std::string::npos)
      << answer.Body;
  gateway.Stop();
  EXPECT_NE(gateway.Process().Output().find("trelvo-gateway: message store " + data +
                                            "/messages.db: cannot read a message"),
            std::string::npos)
      << gateway.Process().Output();
}

TEST_F(GatewayTest, GivenCredentialsAreTheOnlyOnesAccepted) {
  TGatewayProcess gateway(Dir.Path() + "/data",
                          {"--account-token-file", Dir.Write("token", "abc1234\n"),
                           "--instance-id-file", Dir.Write("instance", "ABCDEFGHIJK\n")});
  ASSERT_TRUE(gateway.Started());
  EXPECT_EQ(gateway.Client().AccountToken, "abc1234");
  EXPECT_EQ(gateway.Client().InstanceId, "ABCDEFGHIJK");
  EXPECT_EQ(gateway.Get("/send/abc1234/?cmd=chat&id=ABCDEFGHIJK&to=55119@c.us&msg=x").Status, 200);
  EXPECT_EQ(gateway.Get("/send/abc1235/?cmd=chat&id=ABCDEFGHIJK&to=55119@c.us&msg=x").Status, 401);
}

TEST_F(GatewayTest, CredentialsFromTheEnvironmentAreAcceptedAndNeverShown) {
  trelvo::e2e::TCommand command;
  command.Args = {GatewayBinary(), "--listen", "127.0.0.1:0", "--data", Dir.Path() + "/data"};
  command.Env = {{"TRELVO_GATEWAY_ACCOUNT_TOKEN", "env1234"},
                 {"TRELVO_GATEWAY_INSTANCE_ID", "ENVIRONMENT"}};
  {
    trelvo::e2e::TChild child(command);
    ASSERT_TRUE(child.WaitForLine("trelvo-gateway: serving ", milliseconds(20000)))
        << child.Output();
    const TClientSettings client = ReadClientSettings(Dir.Path() + "/data/trelvo.ini");
    EXPECT_EQ(client.AccountToken, "env1234");
    EXPECT_EQ(client.InstanceId, "ENVIRONMENT");
    EXPECT_EQ(child.Stop(SIGTERM, milliseconds(10000)), 0) << child.Output();
  }
  // A malformed value stops the start without being shown: it may be a real secret.
  command.Env = {{"TRELVO_GATEWAY_ACCOUNT_TOKEN", "Real-Secret-99"}};
  const trelvo::e2e::TFinished refused = trelvo::e2e::RunProcess(command, milliseconds(20000));
  EXPECT_EQ(refused.ExitStatus, 2) << refused.Stderr;
  EXPECT_NE(refused.Stderr.find("TRELVO_GATEWAY_ACCOUNT_TOKEN must be 7 lower-case"),
            std::string::npos)
      << refused.Stderr;
  EXPECT_EQ(refused.Stderr.find("Real-Secret-99"), std::string::npos) << refused.Stderr;
}

TEST_F(GatewayTest, ChaosOptionsDoWhatTheySay) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    bool Stored;
  } cases[] = {
      {.Name = "fail-rate 1", .Args = {"--fail-rate", "1"}, .Status = 503, .Stored = false},
      {.Name = "status 500", .Args = {"--status", "500"}, .Status = 500, .Stored = false},
      {.Name = "status 429", .Args = {"--status=429"}, .Status = 429, .Stored = false},
      {.Name = "status 202", .Args = {"--status", "202"}, .Status = 202, .Stored = true},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    TGatewayProcess gateway(dir.Path() + "/data", c.Args);
    ASSERT_TRUE(gateway.Started()) << c.Name;
    const THttpsResponse answer = gateway.Send(gateway.Query("55119@c.us", "x"));
    EXPECT_EQ(answer.Status, c.Status) << c.Name << ": " << answer.Body;
    EXPECT_EQ(gateway.StoredCount(), c.Stored ? 1u : 0u) << c.Name;
    // Checks come first: a wrong token is refused as usual.
    EXPECT_EQ(gateway.Get("/send/zzzzzzz/?" + gateway.Query("55119@c.us", "x")).Status, 401)
        << c.Name;
  }
}

TEST_F(GatewayTest, FailRateFailsAShareAndStoresExactlyTheRest) {
  TGatewayProcess gateway(Dir.Path() + "/data", {"--fail-rate", "0.5"});
  ASSERT_TRUE(gateway.Started());
  size_t sent = 0;
  size_t failed = 0;
  for (int i = 0; i < 60; ++i) {
    const int status = gateway.Send(gateway.Query("55119@c.us", std::to_string(i))).Status;
    ASSERT_TRUE(status == 200 || status == 503) << status;
    (status == 200 ? sent : failed)++;
  }
  // Either outcome missing from 60 draws at one half would happen once in 2^59 runs.
  EXPECT_GT(sent, 0u);
  EXPECT_GT(failed, 0u);
  EXPECT_EQ(gateway.StoredCount(), sent);
}

TEST_F(GatewayTest, DelayHoldsEveryAnswer) {
  TGatewayProcess gateway(Dir.Path() + "/data", {"--delay-ms", "400"});
  ASSERT_TRUE(gateway.Started());
  const auto start = std::chrono::steady_clock::now();
  const THttpsResponse answer = gateway.Send(gateway.Query("55119@c.us", "x"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.Status, 200);
  EXPECT_GE(elapsed, milliseconds(400));
  EXPECT_EQ(gateway.StoredCount(), 1u);
}

TEST_F(GatewayTest, UiPasswordGuardsPageAndApiButNotSends) {
  const std::string password_file = Dir.Write("ui-password", "s3cret pass\n", 0600);
  TGatewayProcess gateway(Dir.Path() + "/data", {"--ui-password-file", password_file});
  ASSERT_TRUE(gateway.Started());
  // "user:s3cret pass" and "user:wrong", base64.
  const std::string good = "Authorization: Basic dXNlcjpzM2NyZXQgcGFzcw==\r\n";
  const std::string bad = "Authorization: Basic dXNlcjp3cm9uZw==\r\n";
  for (const char* target : {"/", "/api/messages"}) {
    const THttpsResponse none = gateway.Get(target);
    EXPECT_EQ(none.Status, 401) << target;
    EXPECT_NE(none.Header("www-authenticate").find("Basic"), std::string::npos) << target;
    EXPECT_EQ(Fetch(gateway.Target(), "GET", target, bad).Status, 401) << target;
    EXPECT_EQ(Fetch(gateway.Target(), "GET", target, good).Status, 200) << target;
  }
  EXPECT_EQ(Fetch(gateway.Target(), "DELETE", "/api/messages").Status, 401);
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "x")).Status, 200);
}

TEST_F(GatewayTest, StartUpProblemsAreOneClearLine) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int ExitStatus;
    const char* Message;
  } cases[] = {
      {.Name = "remote without permission",
       .Args = {"--listen", "0.0.0.0:0"},
       .ExitStatus = 2,
       .Message = "--allow-remote"},
      {.Name = "bad option",
       .Args = {"--fail-rate", "2"},
       .ExitStatus = 2,
       .Message = "--fail-rate 2 is not a share"},
      {.Name = "unknown option",
       .Args = {"--colour"},
       .ExitStatus = 2,
       .Message = "unknown argument \"--colour\""},
      {.Name = "password file readable by others",
       .Args = {"--ui-password-file", Dir.Write("open-password", "pw\n", 0644)},
       .ExitStatus = 1,
       .Message = "chmod 600"},
      {.Name = "token on the command line",
       .Args = {"--account-token", "abc1234"},
       .ExitStatus = 2,
       .Message = "--account-token-file"},
      {.Name = "instance id on the command line",
       .Args = {"--instance-id=ABCDEFGHIJK"},
       .ExitStatus = 2,
       .Message = "TRELVO_GATEWAY_INSTANCE_ID"},
      {.Name = "token file readable by others",
       .Args = {"--account-token-file", Dir.Write("open-token", "abc1234\n", 0644)},
       .ExitStatus = 1,
       .Message = "chmod 600"},
  };
  for (const TCase& c : cases) {
    trelvo::e2e::TCommand command;
    command.Args = {GatewayBinary(), "--data", Dir.Path() + "/data"};
    command.Args.insert(command.Args.end(), c.Args.begin(), c.Args.end());
    const trelvo::e2e::TFinished finished = trelvo::e2e::RunProcess(command, milliseconds(20000));
    EXPECT_EQ(finished.ExitStatus, c.ExitStatus) << c.Name << ": " << finished.Stderr;
    EXPECT_NE(finished.Stderr.find(c.Message), std::string::npos)
        << c.Name << ": " << finished.Stderr;
    EXPECT_EQ(std::count(finished.Stderr.begin(), finished.Stderr.end(), '\n'), 1)
        << c.Name << ": " << finished.Stderr;
    EXPECT_EQ(finished.Stderr.find("abc1234"), std::string::npos) << c.Name;
  }

  // A data folder open to others, and a message store damaged in the middle, stop the start.
  {
    TGatewayProcess made(Dir.Path() + "/data3");
    ASSERT_TRUE(made.Started());
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(made.Send(made.Query("55119@c.us", std::string(4000, 'a' + i % 26))).Status, 200);
    }
  }
  ASSERT_EQ(chmod((Dir.Path() + "/data3").c_str(), 0777), 0);
  const std::string database = Dir.Path() + "/data3/messages.db";
  struct TStart {
    const char* Name;
    std::function<void()> Prepare;
    const char* Message;
  } starts[] = {
      {.Name = "open folder",
       .Prepare = [] {},
       .Message = "is open to other users (mode 0777); restrict it with: chmod 700"},
      {.Name = "damaged store",
       .Prepare =
           [&] {
             ASSERT_EQ(chmod((Dir.Path() + "/data3").c_str(), 0700), 0);
             std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(database) / 2));
             file << std::string(8192, 'Z');
           },
       .Message = "is damaged (SQLite's quick check: "},
  };
  for (const TStart& c : starts) {
    c.Prepare();
    trelvo::e2e::TCommand command;
    command.Args = {GatewayBinary(), "--listen", "127.0.0.1:0", "--data", Dir.Path() + "/data3"};
    const trelvo::e2e::TFinished finished = trelvo::e2e::RunProcess(command, milliseconds(20000));
    EXPECT_EQ(finished.ExitStatus, 1) << c.Name << ": " << finished.Stderr;
    EXPECT_NE(finished.Stderr.find(c.Message), std::string::npos)
        << c.Name << ": " << finished.Stderr;
    EXPECT_EQ(std::count(finished.Stderr.begin(), finished.Stderr.end(), '\n'), 1)
        << c.Name << ": " << finished.Stderr;
    EXPECT_EQ(finished.Stdout.find("serving"), std::string::npos) << c.Name;
  }

  // A port already taken.
  TGatewayProcess first(Dir.Path() + "/data");
  ASSERT_TRUE(first.Started());
  trelvo::e2e::TCommand command;
  command.Args = {GatewayBinary(), "--data", Dir.Path() + "/data2", "--listen",
                  "127.0.0.1:" + std::to_string(first.Port())};
  const trelvo::e2e::TFinished taken = trelvo::e2e::RunProcess(command, milliseconds(20000));
  EXPECT_EQ(taken.ExitStatus, 1) << taken.Stderr;
  EXPECT_NE(taken.Stderr.find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())),
            std::string::npos)
      << taken.Stderr;
}

TEST_F(GatewayTest, HelpAndVersionExitAtOnce) {
  for (const char* option : {"--help", "--version"}) {
    trelvo::e2e::TCommand command;
    command.Args = {GatewayBinary(), option};
    const trelvo::e2e::TFinished finished = trelvo::e2e::RunProcess(command, milliseconds(10000));
    EXPECT_EQ(finished.ExitStatus, 0) << option;
    EXPECT_NE(finished.Stdout.find("trelvo-gateway"), std::string::npos) << option;
  }
}

TEST_F(GatewayTest, StopsCleanlyOnSigintAndSigterm) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    TGatewayProcess gateway(Dir.Path() + "/data");
    ASSERT_TRUE(gateway.Started());
    ASSERT_EQ(gateway.Send(gateway.Query("55119@c.us", "x")).Status, 200);
    EXPECT_EQ(gateway.Process().Stop(signal_number, milliseconds(10000)), 0)
        << gateway.Process().Output();
    EXPECT_NE(gateway.Process().Output().find("trelvo-gateway: stopped"), std::string::npos);
  }
}

}  // namespace
}  // namespace trelvo::gateway::e2e
