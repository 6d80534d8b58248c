// The real gateway against hostile clients on 127.0.0.1: idle, slow and greedy connections,
// heads and announced bodies too large to read, pipelined requests, and a stop with attackers
// still connected. The attackers are real sockets, most of them with real TLS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "gateway_process.h"
#include "raw_connection.h"

namespace trelvo::gateway::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using trelvo::e2e::TTempDir;

/// The gateway's own limits, as documented.
constexpr seconds kGatewayReadTimeout{10};
constexpr long long kRssBoundKb = 64 * 1024;

/// Under the sanitizers the gateway's memory is mostly the sanitizer's own; only its growth is
/// the gateway's.
bool SanitizedBuild() {
#ifdef TRELVO_SANITIZED_BUILD
  return true;
#else
  return false;
#endif
}

class HostileClientsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  TTempDir Dir;
};

TEST_F(HostileClientsTest, IdleAndSlowClientsHoldNoSendAndAreCutOffByTheGateway) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);

  struct TAttacker {
    std::unique_ptr<TConnection> Connection;
    bool Slow = false;
    size_t Sent = 0;
    bool Cut = false;
  };
  std::vector<TAttacker> attackers;
  // From four addresses (127.0.0.2 to .5), each under the quarter of the cap one may hold.
  auto from = [&attackers] {
    return INADDR_LOOPBACK + 1 + static_cast<uint32_t>(attackers.size() % 4);
  };
  for (int i = 0; i < 300; ++i) {
    attackers.push_back({.Connection = tls.Connect(gateway.Port(), false, from())});
  }
  for (int i = 0; i < 100; ++i) {
    attackers.push_back({.Connection = tls.Connect(gateway.Port(), true, from())});
  }
  for (int i = 0; i < 30; ++i) {
    attackers.push_back({.Connection = tls.Connect(gateway.Port(), true, from()), .Slow = true});
  }
  for (const TAttacker& a : attackers) ASSERT_TRUE(a.Connection) << "an attacker could not connect";

  // One thread drives every attacker: the slow ones send one byte of a head a second, and each
  // is watched until the gateway closes it.
  const std::string slow_head =
      "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'a');
  std::atomic<int> slow_bytes{0};
  std::atomic<int> cut{0};
  const auto give_up = steady_clock::now() + 3 * kGatewayReadTimeout;
  std::thread attack([&] {
    auto next_byte = steady_clock::now();
    while (cut < static_cast<int>(attackers.size()) && steady_clock::now() < give_up) {
      if (steady_clock::now() >= next_byte) {
        for (TAttacker& a : attackers) {
          if (!a.Slow || a.Cut || a.Sent >= slow_head.size()) continue;
          if (a.Connection->Write(slow_head.substr(a.Sent++, 1))) ++slow_bytes;
        }
        next_byte += seconds(1);
      }
      std::vector<pollfd> watched;
      std::vector<TAttacker*> owners;
      for (TAttacker& a : attackers) {
        if (a.Cut) continue;
        watched.push_back({a.Connection->Fd, POLLIN, 0});
        owners.push_back(&a);
      }
      const auto wait =
          std::chrono::duration_cast<milliseconds>(next_byte - steady_clock::now()).count();
      if (poll(watched.data(), watched.size(), static_cast<int>(std::max<long>(wait, 0))) <= 0) {
        continue;
      }
      for (size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        bool timed_out = false;
        if (!owners[i]->Connection->Read(milliseconds(0), timed_out) && !timed_out) {
          owners[i]->Cut = true;
          ++cut;
        }
      }
    }
  });

  // Every slow client is in the middle of its head; then a normal send.
  EXPECT_TRUE(trelvo::e2e::WaitUntil([&] { return slow_bytes >= 2 * 30; }, seconds(10)));
  const auto start = steady_clock::now();
  const THttpsResponse answer = gateway.Send(gateway.Query("5511987654321@c.us", "normal"));
  const auto elapsed = steady_clock::now() - start;
  EXPECT_EQ(answer.Status, 200) << answer.Error << answer.Body;
  EXPECT_LT(elapsed, seconds(1)) << "the send waited behind the attackers";
  EXPECT_EQ(gateway.StoredCount(), 1u);
  EXPECT_EQ(cut, 0) << "every attacker was still connected while the send was answered";
  const long long held_rss = ProcessMemoryKb(gateway.Process().Pid(), "VmRSS");

  attack.join();
  EXPECT_EQ(cut, static_cast<int>(attackers.size()))
      << "the gateway closes idle and slow connections itself";
  if (!SanitizedBuild()) {
    EXPECT_LT(held_rss, kRssBoundKb) << "kB with 430 attackers connected";
  }
  EXPECT_NE(gateway.Process().WaitForLine("cut off: no complete request", seconds(5)), std::nullopt)
      << "a slow head is logged";
  EXPECT_EQ(gateway.StoredCount(), 1u);
}

TEST_F(HostileClientsTest, HugeHeadsAndAnnouncedBodiesAreRefusedUnread) {
  const std::string password_file = Dir.Write("ui-password", "s3cret pass\n", 0600);
  TGatewayProcess gateway(Dir.Path() + "/data", {"--ui-password-file", password_file});
  ASSERT_TRUE(gateway.Started());
  ASSERT_EQ(gateway.Send(gateway.Query("55119@c.us", "kept")).Status, 200);
  const TTlsClients tls(gateway.Client().CaFile);
  const long long start_rss = ProcessMemoryKb(gateway.Process().Pid(), "VmRSS");
  const std::string auth = "Authorization: Basic dXNlcjpzM2NyZXQgcGFzcw==\r\n";

  // Only the head is sent: an answer proves the gateway did not wait for the body.
  struct TCase {
    const char* Name;
    std::string Head;
    int Status;
  } cases[] = {
      {.Name = "POST to the send endpoint, 1 GB",
       .Head = "POST /send/" + gateway.Client().AccountToken +
               "/ HTTP/1.1\r\nContent-Length: 1000000000\r\n",
       .Status = 405},
      {.Name = "DELETE without the password, 300 MB",
       .Head = "DELETE /api/messages HTTP/1.1\r\nContent-Length: 300000000\r\n",
       .Status = 401},
      {.Name = "POST without the password, 300 MB",
       .Head = "POST /api/messages HTTP/1.1\r\nContent-Length: 300000000\r\n",
       .Status = 401},
      {.Name = "DELETE with the password, 1 GB",
       .Head = "DELETE /api/messages HTTP/1.1\r\n" + auth + "Content-Length: 1000000000\r\n",
       .Status = 413},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TConnection> connection = tls.Connect(gateway.Port(), true);
    ASSERT_TRUE(connection) << c.Name;
    ASSERT_TRUE(connection->Write(c.Head + "Host: 127.0.0.1\r\n\r\n")) << c.Name;
    const std::string answer = connection->ReadToEnd(seconds(5));
    EXPECT_EQ(FirstStatus(answer), c.Status) << c.Name << ": " << answer;
  }
  const THttpsResponse listed = Fetch(gateway.Target(), "GET", "/api/messages", auth);
  ASSERT_EQ(listed.Status, 200) << listed.Body;
  EXPECT_EQ(nlohmann::json::parse(listed.Body)["messages"].size(), 1u)
      << "the refused DELETE deleted nothing";

  // 100 000 headers (1.9 MB): the gateway answers once its head limit is passed; what the
  // client sends after that is dropped, not kept (the memory checks below).
  std::unique_ptr<TConnection> connection = tls.Connect(gateway.Port(), true);
  ASSERT_TRUE(connection);
  std::string headers = "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth;
  for (int i = 0; i < 100000; ++i) headers += "X-Header-" + std::to_string(i) + ": v\r\n";
  headers += "\r\n";
  size_t sent = 0;
  std::string answer;
  bool timed_out = false;
  while (sent < headers.size()) {
    if (!connection->Write(headers.substr(sent, 4096))) break;
    sent += 4096;
    if (std::optional<std::string> some = connection->Read(milliseconds(0), timed_out)) {
      answer = *some + connection->ReadToEnd(seconds(5));
      break;
    }
  }
  if (answer.empty()) answer = connection->ReadToEnd(seconds(5));
  EXPECT_EQ(FirstStatus(answer), 431) << answer;

  const long long peak = ProcessMemoryKb(gateway.Process().Pid(), "VmHWM");
  const long long now = ProcessMemoryKb(gateway.Process().Pid(), "VmRSS");
  EXPECT_LT(now - start_rss, 16 * 1024) << "kB the refusals left behind";
  if (!SanitizedBuild()) {
    EXPECT_LT(peak, kRssBoundKb) << "kB at the peak";
  }
}

TEST_F(HostileClientsTest, PipelinedSendsGetOneAnswerEachInOrder) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  std::unique_ptr<TConnection> connection = tls.Connect(gateway.Port(), true);
  ASSERT_TRUE(connection);
  std::string requests;
  for (int i = 0; i < 5; ++i) {
    requests += "GET /send/" + gateway.Client().AccountToken + "/?" +
                gateway.Query("55119@c.us", "pipelined-" + std::to_string(i)) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (i == 4 ? "Connection: close\r\n" : "") +
                "\r\n";
  }
  ASSERT_TRUE(connection->Write(requests));
  const std::string answers = connection->ReadToEnd(seconds(10));
  std::vector<int64_t> ids;
  for (size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
       at = answers.find("HTTP/1.1 ", at + 1)) {
    EXPECT_EQ(answers.substr(at, 12), "HTTP/1.1 200") << answers;
    const size_t body = answers.find("{\"", at);
    ASSERT_NE(body, std::string::npos) << answers;
    ids.push_back(
        nlohmann::json::parse(answers.substr(body, answers.find('\n', body) - body))["id"]);
  }
  ASSERT_EQ(ids.size(), 5u) << answers;
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]) << "answers in order";

  const THttpsResponse listed = gateway.Get("/api/messages");
  const nlohmann::json messages = nlohmann::json::parse(listed.Body)["messages"];
  ASSERT_EQ(messages.size(), 5u) << listed.Body;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(messages[i]["text"], "pipelined-" + std::to_string(4 - i)) << "newest first";
  }
}

TEST_F(HostileClientsTest, StopAnswersTheSendInFlightAndDoesNotWaitForIdleClients) {
  TGatewayProcess gateway(Dir.Path() + "/data", {"--delay-ms", "1500"});
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  std::vector<std::unique_ptr<TConnection>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(tls.Connect(gateway.Port(), i % 2 == 0));
  std::unique_ptr<TConnection> slow = tls.Connect(gateway.Port(), true);
  ASSERT_TRUE(slow && slow->Write("GET /api/stats HTTP/1.1\r\nHo"));

  // The send is stored at once and its answer held; once it is stored, it is in flight.
  THttpsResponse answer;
  std::thread send([&] { answer = gateway.Send(gateway.Query("55119@c.us", "in-flight")); });
  const bool stored = trelvo::e2e::WaitUntil(
      [&] {
        const THttpsResponse stats = gateway.Get("/api/stats");
        return stats.Status == 200 && nlohmann::json::parse(stats.Body)["stored"] == 1;
      },
      seconds(10));
  const auto stop = steady_clock::now();
  const int status = stored ? gateway.Stop() : -1;
  const auto stopped_after = steady_clock::now() - stop;
  send.join();
  ASSERT_TRUE(stored);
  EXPECT_EQ(status, 0) << gateway.Process().Output();
  EXPECT_EQ(answer.Status, 200) << "the send in flight is answered: " << answer.Error;
  EXPECT_LT(stopped_after, kGatewayReadTimeout - seconds(2))
      << "the gateway waited for idle or slow clients";
  for (const auto& connection : idle) {
    bool timed_out = false;
    EXPECT_EQ(connection->Read(milliseconds(1000), timed_out), std::nullopt);
    EXPECT_FALSE(timed_out) << "an idle connection was closed";
  }
}

TEST_F(HostileClientsTest, TlsOffersAeadSuitesOnlyAndNothingBeforeTls12) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  struct TCase {
    const char* Name;
    int Version;
    const char* Ciphers;
    bool Accepted;
  } cases[] = {
      {.Name = "TLS 1.3", .Version = TLS1_3_VERSION, .Ciphers = nullptr, .Accepted = true},
      {.Name = "TLS 1.2 with AES-GCM",
       .Version = TLS1_2_VERSION,
       .Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256",
       .Accepted = true},
      {.Name = "TLS 1.2 with ChaCha20-Poly1305",
       .Version = TLS1_2_VERSION,
       .Ciphers = "ECDHE-ECDSA-CHACHA20-POLY1305",
       .Accepted = true},
      {.Name = "TLS 1.2 with CBC and SHA-1",
       .Version = TLS1_2_VERSION,
       .Ciphers = "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA",
       .Accepted = false},
      {.Name = "TLS 1.2 with CBC and SHA-2",
       .Version = TLS1_2_VERSION,
       .Ciphers = "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384",
       .Accepted = false},
      {.Name = "TLS 1.1",
       .Version = TLS1_1_VERSION,
       .Ciphers = "DEFAULT:@SECLEVEL=0",
       .Accepted = false},
  };
  for (const TCase& c : cases) {
    const TTlsClients tls(gateway.Client().CaFile, c.Version, c.Ciphers);
    EXPECT_EQ(tls.Connect(gateway.Port(), true) != nullptr, c.Accepted) << c.Name;
  }
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "x")).Status, 200);
}

TEST_F(HostileClientsTest, PasswordGuessesFromOnePeerAreHeldAndLogged) {
  const std::string password_file = Dir.Write("ui-password", "s3cret pass\n", 0600);
  TGatewayProcess gateway(Dir.Path() + "/data", {"--ui-password-file", password_file});
  ASSERT_TRUE(gateway.Started());
  // "user:s3cret pass" with the scheme in lower case, and "user:wrong".
  const std::string good = "Authorization: basic dXNlcjpzM2NyZXQgcGFzcw==\r\n";
  const std::string bad = "Authorization: Basic dXNlcjp3cm9uZw==\r\n";
  auto status = [&](const std::string& header) {
    return Fetch(gateway.Target(), "GET", "/api/stats", header).Status;
  };
  EXPECT_EQ(status(good), 200) << "the scheme in any letter case";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(status(bad), 401) << "guess " << i;
  // The sixth wrong guess makes this peer wait: now even the right password is not checked.
  const THttpsResponse held = Fetch(gateway.Target(), "GET", "/api/stats", good);
  EXPECT_EQ(held.Status, 429) << held.Body;
  EXPECT_EQ(held.Header("retry-after"), "1");
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "x")).Status, 200) << "sends are not held";
  EXPECT_TRUE(trelvo::e2e::WaitUntil([&] { return status(good) == 200; }, seconds(5)))
      << "the right password is taken again after the wait";

  gateway.Stop();
  const std::string& log = gateway.Process().Output();
  EXPECT_NE(log.find(" 127.0.0.1 GET /api/stats 401"), std::string::npos) << log;
  EXPECT_NE(log.find(" 127.0.0.1 GET /api/stats 429"), std::string::npos) << log;
}

// A guess at the token, the instance id or a message id gets the same answer, byte for byte,
// whether it is right or not, in any letter case and escaped or not: no answer tells them
// apart. Each refused request counts and is logged.
TEST_F(HostileClientsTest, NoAnswerTellsAGuessFromTheSecret) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const std::string token = gateway.Client().AccountToken;
  const std::string id = gateway.Client().InstanceId;
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string escaped = "%" + std::string(1, "0123456789ABCDEF"[token[0] >> 4]) +
                              "0123456789ABCDEF"[token[0] & 0xF] + token.substr(1);
  const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
      {"/x/aaaaaaa",
       {"/x/" + token, "/x/" + upper, "/x/" + escaped, "/x/" + id, "/x/" + token.substr(0, 6),
        "/" + token, "/api/" + id, "/x/?" + token + "=" + id}},
      {"/api/messages/aaaaaaa",
       {"/api/messages/" + token, "/api/messages/" + id, "/api/messages/999999",
        "/api/messages/" + escaped}},
      {"/send/aaaaaaa/?cmd=chat&id=AAAAAAAAAAA&to=55119@c.us&msg=x",
       {"/send/" + token + "/?cmd=chat&id=AAAAAAAAAAA&to=55119@c.us&msg=x",
        "/send/aaaaaaa/?cmd=chat&id=" + id + "&to=55119@c.us&msg=x",
        "/send/" + upper + "/?cmd=chat&id=" + id + "&to=55119@c.us&msg=x"}},
  };
  int64_t refused = 0;
  for (const auto& [reference, guesses] : groups) {
    const THttpsResponse expected = gateway.Get(reference);
    ++refused;
    ASSERT_GE(expected.Status, 400) << reference;
    for (const std::string& guess : guesses) {
      const THttpsResponse answer = gateway.Get(guess);
      ++refused;
      EXPECT_EQ(answer.Status, expected.Status) << guess;
      EXPECT_EQ(answer.Body, expected.Body) << guess;
      EXPECT_EQ(answer.Header("content-length"), expected.Header("content-length")) << guess;
    }
  }
  EXPECT_EQ(gateway.Get("/x/" + token).Body, "{\"error\":\"no such address\"}\n");
  ++refused;
  EXPECT_EQ(Stat(gateway, "refused"), refused) << "every refused request counts";
  EXPECT_EQ(gateway.StoredCount(), 0u);
  gateway.Stop();
  const std::string& log = gateway.Process().Output();
  EXPECT_NE(log.find(" GET /x/aaaaaaa 404"), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /api/messages/*** 404"), std::string::npos) << log;
}

// Each way a second request could hide in the "body" of a first (request smuggling, should a
// proxy that reads the framing otherwise ever stand in front): one 400, the connection closed,
// and the hidden send never runs. So for a missing or repeated Host.
TEST_F(HostileClientsTest, RequestsFramedTwoWaysAreRefusedAndTheConnectionClosed) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  const std::string hidden = "GET /send/" + gateway.Client().AccountToken + "/?" +
                             gateway.Query("55119@c.us", "smuggled") +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const struct {
    const char* Name;
    std::string Head;
  } cases[] = {
      {.Name = "xchunked",
       .Head = "POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: xchunked\r\n"},
      {.Name = "chunked, gzip",
       .Head =
           "POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, gzip\r\n"},
      {.Name = "gzip, chunked",
       .Head =
           "POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n"},
      {.Name = "identity",
       .Head = "POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: identity\r\n"},
      {.Name = "chunked on two lines",
       .Head = "POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {.Name = "chunked and a length",
       .Head = "POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n"},
      {.Name = "chunked in HTTP/1.0",
       .Head = "POST /api/stats HTTP/1.0\r\nTransfer-Encoding: chunked\r\n"},
      {.Name = "no Host", .Head = "GET /api/stats HTTP/1.1\r\n"},
      {.Name = "two Hosts",
       .Head = "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n"},
      {.Name = "a Host with a path", .Head = "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1/x\r\n"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TConnection> connection = tls.Connect(gateway.Port(), true);
    ASSERT_TRUE(connection) << c.Name;
    ASSERT_TRUE(connection->Write(c.Head + "\r\n" + hidden)) << c.Name;
    const auto answers = Answers(connection->ReadToEnd(seconds(5)));
    ASSERT_EQ(answers.size(), 1u) << c.Name << ": one answer, then the end of the connection";
    EXPECT_EQ(answers[0].first, 400) << c.Name << ": " << answers[0].second;
    if (c.Head.find("HTTP/1.0") == std::string::npos) {
      EXPECT_NE(answers[0].second.find("Connection: close"), std::string::npos) << c.Name;
    }
  }
  EXPECT_EQ(gateway.StoredCount(), 0u) << "no hidden send ran";
  EXPECT_EQ(Stat(gateway, "refused"), static_cast<int64_t>(std::size(cases)));

  // A chunked body, framed one way only, is read; the next request on the connection runs.
  std::unique_ptr<TConnection> connection = tls.Connect(gateway.Port(), true);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->Write(
      "DELETE /api/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nabcd\r\n0\r\n\r\n" +
      hidden.substr(0, hidden.size() - 2) + "Connection: close\r\n\r\n"));
  const auto answers = Answers(connection->ReadToEnd(seconds(5)));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, 200);
  EXPECT_EQ(answers[1].first, 200);
  EXPECT_EQ(gateway.StoredCount(), 1u);
}

TEST_F(HostileClientsTest, ExpectContinueAbsoluteTargetsAndOptionsAsHttp11Says) {
  const std::string password_file = Dir.Write("ui-password", "s3cret pass\n", 0600);
  TGatewayProcess gateway(Dir.Path() + "/data", {"--ui-password-file", password_file});
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  const std::string auth = "Authorization: Basic dXNlcjpzM2NyZXQgcGFzcw==\r\n";
  auto exchange = [&](const std::string& request) {
    std::unique_ptr<TConnection> connection = tls.Connect(gateway.Port(), true);
    if (!connection || !connection->Write(request)) return std::string();
    return connection->ReadToEnd(seconds(5));
  };

  // The client waits for "100 Continue" before it sends its body; refused at once when the head
  // alone refuses the request, without the 100.
  {
    std::unique_ptr<TConnection> connection = tls.Connect(gateway.Port(), true);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->Write("DELETE /api/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                                  "Content-Length: 5\r\nExpect: 100-continue\r\n"
                                  "Connection: close\r\n\r\n"));
    bool timed_out = false;
    const std::optional<std::string> interim = connection->Read(milliseconds(5000), timed_out);
    ASSERT_TRUE(interim) << "no 100 Continue within 5 s";
    EXPECT_EQ(interim->rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << *interim;
    ASSERT_TRUE(connection->Write("hello"));
    const std::string rest = connection->ReadToEnd(seconds(5));
    EXPECT_EQ(FirstStatus(rest), 200) << rest;
  }
  const std::string refused = exchange(
      "DELETE /api/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
      "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ(FirstStatus(refused), 401) << refused;
  EXPECT_EQ(refused.find("100 Continue"), std::string::npos) << refused;
  EXPECT_EQ(FirstStatus(exchange("GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                                 "Expect: something-else\r\n\r\n")),
            417);

  // The absolute form, as a client sends it through a proxy.
  const std::string absolute = "https://127.0.0.1:" + std::to_string(gateway.Port()) + "/send/" +
                               gateway.Client().AccountToken + "/?" +
                               gateway.Query("55119@c.us", "absolute");
  const std::string sent =
      exchange("GET " + absolute + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(FirstStatus(sent), 200) << sent;
  const THttpsResponse latest = Fetch(gateway.Target(), "GET", "/api/messages/latest", auth);
  ASSERT_EQ(latest.Status, 200) << latest.Body;
  EXPECT_EQ(nlohmann::json::parse(latest.Body)["text"], "absolute");
  EXPECT_EQ(nlohmann::json::parse(latest.Body)["query"].get<std::string>().rfind("/send/***/?", 0),
            0u)
      << latest.Body;

  // OPTIONS for the server as a whole needs no password and shows nothing of the page or API.
  const auto options =
      Answers(exchange("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Connection: close\r\n\r\n"));
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].first, 204) << options[0].second;
  EXPECT_NE(options[0].second.find("Allow: GET, HEAD, DELETE, OPTIONS\r\n"), std::string::npos)
      << options[0].second;
}

/// Sends `count` messages through one kept-alive connection, pipelined a few at a time; true
/// when each got its 200. Each is 2 700 control bytes, sent as they are, which JSON writes six
/// bytes each in the text, its rendering and the stored query: about 48 KB of listing apiece.
bool FillWithLargeMessages(TGatewayProcess& gateway, const TTlsClients& tls, int count) {
  // Control bytes, %-encoded in the target, take six bytes each in the listing's JSON.
  std::string text;
  for (int i = 0; i < 2600; ++i) text += "%01";
  std::unique_ptr<TConnection> connection = tls.Connect(gateway.Port(), true);
  if (!connection) return false;
  constexpr int kBatch = 25;
  for (int sent = 0; sent < count; sent += kBatch) {
    std::string requests;
    for (int i = sent; i < std::min(count, sent + kBatch); ++i) {
      requests += "GET /send/" + gateway.Client().AccountToken + "/?" +
                  gateway.Query("55119@c.us", std::to_string(i) + "-" + text) +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    if (!connection->Write(requests)) return false;
    std::string answers;
    const int expected = std::min(count, sent + kBatch) - sent;
    const auto deadline = steady_clock::now() + seconds(20);
    while (static_cast<int>(Answers(answers).size()) < expected || answers.back() != '\n') {
      bool timed_out = false;
      // Its log lines are read as they come: a full pipe would hold the gateway.
      gateway.Process().ReadWaiting();
      std::optional<std::string> some = connection->Read(TConnection::Left(deadline), timed_out);
      if (!some) return false;
      answers += *some;
    }
    for (const auto& [status, text_of] : Answers(answers)) {
      if (status != 200) return false;
    }
  }
  return true;
}

// 1 000 messages make a listing of about 39 MB. Clients that ask for it and never read
// hold the gateway's memory only for the piece each is being written, so 50 of them hold little;
// the gateway serves others meanwhile, and the listing comes whole to a reader that reads, in
// HTTP/1.1 chunks or, for HTTP/1.0, up to the end of the connection.
TEST_F(HostileClientsTest, ClientsThatNeverReadALargeListingHoldLittleMemory) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  // A quarter of it under the sanitizers, which write JSON many times slower.
  const size_t stored = SanitizedBuild() ? 250 : 1000;
  ASSERT_TRUE(FillWithLargeMessages(gateway, tls, static_cast<int>(stored)));
  const long long filled_rss = ProcessMemoryKb(gateway.Process().Pid(), "VmRSS");

  const std::string ask = "GET /api/messages?limit=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<TConnection>> greedy;
  for (int i = 0; i < 50; ++i) {
    greedy.push_back(tls.Connect(gateway.Port(), true, 0, 4096));
    ASSERT_TRUE(greedy.back() && greedy.back()->Write(ask)) << i;
  }
  // Each of them has its answer begun: the gateway made its first piece and is writing it.
  auto unread = [](const TConnection& c) {
    int bytes = 0;
    return ioctl(c.Fd, FIONREAD, &bytes) == 0 ? bytes : 0;
  };
  EXPECT_TRUE(trelvo::e2e::WaitUntil(
      [&] {
        return std::all_of(greedy.begin(), greedy.end(),
                           [&](const auto& c) { return unread(*c) > 0; });
      },
      seconds(20)))
      << "every greedy client was answered";

  // Meanwhile a send and a whole listing, read in chunks and read to the end of an HTTP/1.0
  // connection.
  const auto start = steady_clock::now();
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "meanwhile")).Status, 200);
  EXPECT_LT(steady_clock::now() - start, seconds(2)) << "the send waited behind the greedy";
  const THttpsResponse listed = gateway.Get("/api/messages?limit=1000");
  ASSERT_EQ(listed.Status, 200) << listed.Error;
  EXPECT_EQ(listed.Header("transfer-encoding"), "chunked");
  EXPECT_GT(listed.Body.size(), stored * 38 * 1000);
  const nlohmann::json messages = nlohmann::json::parse(listed.Body)["messages"];
  const size_t listed_count = std::min<size_t>(stored + 1, 1000);
  ASSERT_EQ(messages.size(), listed_count);
  EXPECT_EQ(messages[0]["text"], "meanwhile") << "newest first";
  EXPECT_EQ(messages[listed_count - 1]["text"].get<std::string>().substr(0, 2),
            std::to_string(stored + 1 - listed_count) + "-")
      << "none skipped";
  std::unique_ptr<TConnection> old = tls.Connect(gateway.Port(), true);
  ASSERT_TRUE(old && old->Write("GET /api/messages?limit=1000&fields=id HTTP/1.0\r\n\r\n"));
  const std::string whole = old->ReadToEnd(seconds(20));
  const size_t body = whole.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << whole.substr(0, 200);
  EXPECT_EQ(nlohmann::json::parse(whole.substr(body + 4))["messages"].size(), listed_count);

  const long long peak = ProcessMemoryKb(gateway.Process().Pid(), "VmHWM");
  const long long now = ProcessMemoryKb(gateway.Process().Pid(), "VmRSS");
  std::printf(
      "gateway RSS: %lld kB filled, %lld kB with 50 greedy clients, peak %lld kB; "
      "listing %zu bytes\n",
      filled_rss, now, peak, listed.Body.size());
  // Whole answers held for them would be 50 times the listing (2.4 GB). Under the sanitizers
  // most of the memory is their own (AddressSanitizer keeps what is freed for a while).
  if (!SanitizedBuild()) {
    EXPECT_LT(peak, kRssBoundKb) << "kB at the peak, with 50 clients of a 48 MB listing";
    EXPECT_LT(now - filled_rss, 32 * 1024) << "kB the 50 greedy clients hold";
  }
}

// Past the ceiling on what waits for readers (8 MiB), the connections whose answers have waited
// longest are closed, and the log says why; the gateway's memory stays bounded however many
// clients ask and never read.
TEST_F(HostileClientsTest, PastTheCeilingTheLongestWaitingReadersAreClosed) {
  if (SanitizedBuild()) {
    GTEST_SKIP() << "250 TLS handshakes take minutes under the sanitizers; the rule of which "
                    "connections give way has its unit test (AnswerBacklog)";
  }
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  // 14 MB each: more than the system's socket buffers take, so that the writes wait.
  ASSERT_TRUE(FillWithLargeMessages(gateway, tls, 300));
  std::vector<std::unique_ptr<TConnection>> greedy;
  for (int i = 0; i < 250; ++i) {
    greedy.push_back(tls.Connect(gateway.Port(), true, 0, 4096));
    ASSERT_TRUE(greedy.back() && greedy.back()->Write("GET /api/messages?limit=1000 HTTP/1.1\r\n"
                                                      "Host: 127.0.0.1\r\n\r\n"))
        << i;
  }
  const std::optional<std::string> line =
      gateway.Process().WaitForLine("MiB, and this one had waited longest", seconds(20));
  ASSERT_TRUE(line) << "no connection was closed for the ceiling";
  EXPECT_NE(line->find(" GET /api/messages?limit=1000 200 closed after "), std::string::npos)
      << *line;
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "meanwhile")).Status, 200);
  const long long peak = ProcessMemoryKb(gateway.Process().Pid(), "VmHWM");
  std::printf("gateway peak RSS with 250 greedy clients: %lld kB\n", peak);
  if (!SanitizedBuild()) {
    EXPECT_LT(peak, kRssBoundKb) << "kB at the peak";
  }
}

// Under a descriptor limit of 256 the cap is lower than 1000, and the start says so; every
// connection turned away at the cap has its log line, and the gateway still answers once some
// have gone.
TEST_F(HostileClientsTest, TheCapAndTheConnectionsItTurnsAwayAreLogged) {
  trelvo::e2e::TCommand command;
  command.Args = {"/usr/bin/prlimit", "--nofile=256:256", GatewayBinary(),     "--listen",
                  "127.0.0.1:0",      "--data",           Dir.Path() + "/data"};
  trelvo::e2e::TChild gateway(command);
  const std::optional<std::string> cap =
      gateway.WaitForLine("connections at once, not 1000", seconds(20));
  ASSERT_TRUE(cap) << gateway.Output();
  EXPECT_NE(cap->find("taking at most 192 connections at once, not 1000: this process may open "
                      "256 files (raise it with ulimit -n)"),
            std::string::npos)
      << *cap;
  const std::optional<std::string> banner = gateway.WaitForLine("serving https://", seconds(20));
  ASSERT_TRUE(banner) << gateway.Output();
  const int port = std::stoi(banner->substr(banner->find("127.0.0.1:") + 10));

  const TTlsClients tls(Dir.Path() + "/data/ca.pem");
  std::vector<std::unique_ptr<TConnection>> held;
  // From eight addresses (127.0.0.2 to .9), each under its own cap (a quarter of 192): the
  // server's cap is met, first by the 193rd, from 127.0.0.2.
  for (int i = 0; i < 200; ++i) {
    held.push_back(tls.Connect(port, false, INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i % 8)));
    ASSERT_TRUE(held.back()) << i;
  }
  const std::optional<std::string> turned =
      gateway.WaitForLine("turned away: 192 connections are open", seconds(10));
  ASSERT_TRUE(turned) << gateway.Output();
  EXPECT_NE(turned->find(" 127.0.0.2 turned away: 192 connections are open, the most this "
                         "gateway takes"),
            std::string::npos)
      << *turned;
  held.clear();
  EXPECT_TRUE(trelvo::e2e::WaitUntil(
      [&] {
        return Fetch({"127.0.0.1", port, Dir.Path() + "/data/ca.pem"}, "GET", "/api/stats")
                   .Status == 200;
      },
      seconds(10)));
  EXPECT_EQ(gateway.Stop(SIGTERM, milliseconds(10000)), 0) << gateway.Output();
}

// 1 100 idle connections from one address hold a quarter of the cap; the rest are turned away,
// logged once at first and then as a count, and a second address is served meanwhile.
TEST_F(HostileClientsTest, OneAddressCannotLockTheOthersOut) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  std::vector<std::unique_ptr<TConnection>> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.push_back(tls.Connect(gateway.Port(), false));
    ASSERT_TRUE(idle.back()) << i;
  }
  const std::optional<std::string> first = gateway.Process().WaitForLine(
      " 127.0.0.1 turned away: 250 connections are open from this address", seconds(10));
  ASSERT_TRUE(first) << gateway.Process().Output();
  EXPECT_NE(first->find("the most one address may hold (1000 / 4)"), std::string::npos) << *first;
  const std::optional<std::string> count =
      gateway.Process().WaitForLine("more connections turned away in the last second", seconds(5));
  ASSERT_TRUE(count) << gateway.Process().Output();
  // 850 were turned away: the first has its own line, the others are counted.
  EXPECT_NE(count->find(" 849 more connections"), std::string::npos) << *count;

  std::unique_ptr<TConnection> other =
      tls.Connect(gateway.Port(), true, INADDR_LOOPBACK + 1);  // 127.0.0.2
  ASSERT_TRUE(other) << "a second address still gets its TLS handshake";
  ASSERT_TRUE(other->Write("GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  bool timed_out = false;
  const std::optional<std::string> answer = other->Read(milliseconds(5000), timed_out);
  ASSERT_TRUE(answer) << (timed_out ? "no answer within 5 s" : "closed");
  EXPECT_EQ(FirstStatus(*answer), 200) << *answer;
  gateway.Stop();
  EXPECT_EQ(gateway.Process().Output().find("127.0.0.2 turned away"), std::string::npos);
}

// A reader that takes nothing for 10 s is cut off, and the log says so beside the status.
TEST_F(HostileClientsTest, AReaderThatTakesNothingIsCutOffAndTheLogSaysSo) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  ASSERT_TRUE(FillWithLargeMessages(gateway, tls, 100));
  std::unique_ptr<TConnection> stuck = tls.Connect(gateway.Port(), true, 0, 4096);
  ASSERT_TRUE(stuck &&
              stuck->Write("GET /api/messages?limit=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::optional<std::string> line = gateway.Process().WaitForLine(
      "GET /api/messages?limit=1000 200 cut off", 3 * kGatewayReadTimeout);
  ASSERT_TRUE(line) << gateway.Process().Output();
  EXPECT_NE(line->find("bytes: not read for 10 s"), std::string::npos) << *line;
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "after")).Status, 200);
}

// Guesses at the page's password spread over 50 addresses are held too; a sender with a wrong
// token is never held, nor does it hold anyone.
TEST_F(HostileClientsTest, PasswordGuessesFromManyAddressesAreHeldTooButSendsNever) {
  const std::string password_file = Dir.Write("ui-password", "s3cret pass\n", 0600);
  TGatewayProcess gateway(Dir.Path() + "/data", {"--ui-password-file", password_file});
  ASSERT_TRUE(gateway.Started());
  const TTlsClients tls(gateway.Client().CaFile);
  const std::string bad = "Authorization: Basic dXNlcjp3cm9uZw==\r\n";
  std::map<int, int> statuses;
  for (uint32_t peer = 0; peer < 50; ++peer) {
    for (int guess = 0; guess < 5; ++guess) {
      std::unique_ptr<TConnection> connection =
          tls.Connect(gateway.Port(), true, INADDR_LOOPBACK + 2 + peer);
      ASSERT_TRUE(connection) << peer;
      ASSERT_TRUE(connection->Write("GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bad +
                                    "Connection: close\r\n\r\n"));
      ++statuses[FirstStatus(connection->ReadToEnd(seconds(5)))];
    }
  }
  EXPECT_GT(statuses[429], 200) << "the guesses of all addresses together are held";
  EXPECT_LE(statuses[401], 30);
  EXPECT_EQ(statuses[0], 0);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(gateway.Send("cmd=chat&id=WRONGWRONG1&to=55119@c.us&msg=x").Status, 401) << i;
  }
  EXPECT_EQ(gateway.Send(gateway.Query("55119@c.us", "x")).Status, 200) << "sends are never held";
}

}  // namespace
}  // namespace trelvo::gateway::e2e
