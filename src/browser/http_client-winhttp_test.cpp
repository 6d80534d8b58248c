// The WinHTTP client against small plain-HTTP servers on 127.0.0.1 (TLS is covered end to end
// by scripts/test-windows, with a test authority imported into the certificate store).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "browser/http_client.h"

namespace trelvo::browser {
namespace {

using namespace std::chrono_literals;
using TKind = THttpResult::TKind;

// What a test server does with one request, given its head (request line and headers).
using TRespond = std::function<void(SOCKET client, const std::string& head)>;

// One send call may take only part of the text, so the loop goes on from `done` until everything
// is out. An error ends it quietly: the client may have hung up first, and the tests judge the
// client's result, not the server's.
void SendText(SOCKET client, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const int sent = send(client, text.data() + done, static_cast<int>(text.size() - done), 0);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

// The lambda keeps its own copy of the response, so it stays valid on the server thread after the
// caller's string is gone.
TRespond Answer(const std::string& response) {
  return [response](SOCKET client, const std::string&) { SendText(client, response); };
}

// Waits until the client closes its side (or the server stops).
void DrainUntilClosed(SOCKET client) {
  // Whatever arrives is dropped. An orderly close gives 0 and a broken or shut down connection
  // gives 0 or less, so either side can end the wait.
  char buffer[1024];
  while (recv(client, buffer, sizeof buffer, 0) > 0) {
  }
}

// A one-thread HTTP/1.1 server on 127.0.0.1 that records every request head it reads.
class TestServer {
 public:
  // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
  // back. Listening starts before the constructor returns, so a client may connect at once: its
  // connection queues until Serve accepts it. The thread starts last, when the members it uses are
  // ready.
  explicit TestServer(TRespond respond) : Respond(std::move(respond)) {
    Listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(Listener, 8);
    int length = sizeof address;
    getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
    Thread = std::thread([this] { Serve(); });
  }
  // The order matters: the flag is set first so that Serve does not loop again, closing the
  // listener ends a waiting accept, and the shutdown wakes a handler blocked on its client. Only
  // then can the join return.
  ~TestServer() {
    Stopping = true;
    closesocket(Listener);
    {
      std::lock_guard<std::mutex> guard(Lock);
      // Only a shutdown, not a close: Serve still owns the handle and closes it itself.
      if (Active != INVALID_SOCKET) shutdown(Active, SD_BOTH);
    }
    Thread.join();
  }
  // The server thread holds `this`, so the object must stay where it was built.
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string Address(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(Port) + target;
  }
  // A copy taken under the lock, since the server thread may be appending. A head is stored before
  // its answer is sent, so a test that has received the answer finds the head here.
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> guard(Lock);
    return RequestHeads;
  }

  // Set before the thread starts and only read afterwards, so it needs no lock.
  int Port = 0;

 private:
  // Handles one connection at a time and one request on each, then closes it. A further connection
  // waits in the listen queue until the current handler returns.
  void Serve() {
    while (!Stopping) {
      const SOCKET client = accept(Listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      {
        std::lock_guard<std::mutex> guard(Lock);
        Active = client;
      }
      std::string head;
      char buffer[4096];
      // The head may come in several pieces and its blank line may be split between two of them,
      // so the search runs over all the text gathered so far.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      // A client that left before finishing its head is neither recorded nor answered.
      if (head.find("\r\n\r\n") != std::string::npos) {
        {
          // The lock is released before Respond runs. A handler can block for long, and the
          // destructor needs the lock to reach Active and wake it.
          std::lock_guard<std::mutex> guard(Lock);
          RequestHeads.push_back(head.substr(0, head.find("\r\n\r\n")));
        }
        Respond(client, head);
      }
      {
        // Cleared before the socket is closed, so that the destructor cannot shut down a handle
        // that is already closed and perhaps reused.
        std::lock_guard<std::mutex> guard(Lock);
        Active = INVALID_SOCKET;
      }
      // Marks the end of the answer, which is how a client finds the end of a body sent without a
      // Content-Length.
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  TRespond Respond;
  SOCKET Listener = INVALID_SOCKET;
  std::thread Thread;
  std::atomic<bool> Stopping{false};
  std::mutex Lock;
  SOCKET Active = INVALID_SOCKET;
  std::vector<std::string> RequestHeads;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  // The probe is bound to learn a free port number but never listens. It is closed before the
  // number is returned, so a connection to that port finds no listener.
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(probe);
  return ntohs(address.sin_port);
}

class WinHttpClientTest : public testing::Test {
 protected:
  // TestServer and ClosedPort call Winsock directly, so it must be started before any test body
  // runs. Suites derived from this fixture run the same pair again, which is fine because Winsock
  // counts its startups and cleanups.
  static void SetUpTestSuite() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  static void TearDownTestSuite() { WSACleanup(); }
  void SetUp() override {
    std::string error;
    Client = StartHttpClient(error);
    // A fatal failure in SetUp skips the test body, so the tests may use Client without checking
    // it.
    ASSERT_NE(Client, nullptr) << error;
    Options.UserAgent = "Trelvo/test";
    Options.Timeout = 10s;
  }
  std::unique_ptr<THttpClient> Client;
  THttpOptions Options;
};

TEST_F(WinHttpClientTest, SendsTheAddressAsItStands) {
  TestServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  // The target mixes escapes, a lower-case %0a and bare punctuation, all of which a URL library
  // might rewrite. Comparing the whole request line below shows any escape added, undone or
  // changed in case.
  const std::string target =
      "/send/ab12cd3/?cmd=chat&id=XYZ&to=55119%40c.us&msg=*A%20b*%0aM%C3%B3dulo:%20_~'!()*,;:$@_";
  const THttpResult result = Client->Get(server.Address(target), Options);
  EXPECT_EQ(result.Kind, TKind::Answered) << result.Error;
  EXPECT_EQ(result.Status, 200);
  EXPECT_TRUE(result.RequestSent);
  EXPECT_EQ(result.RetryAfter, "");
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(server.Heads().size(), 1u);
  const std::string head = server.Heads()[0];
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET " + target + " HTTP/1.1");
  // The leading line break makes the match start at a header line, not somewhere inside the
  // target.
  EXPECT_NE(head.find("\r\nUser-Agent: Trelvo/test"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port)), std::string::npos);
}

// One canned response and the result expected from it. `name` becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct AnswerCase {
  const char* name;
  std::string response;
  long max_redirects;
  TKind kind;
  long status;
  const char* retry_after;
};

class WinHttpAnswers : public WinHttpClientTest, public testing::WithParamInterface<AnswerCase> {};

// RequestSent holds in every row, even where the redirect ends in NotConnected, because the first
// request did reach this server. The count of heads matters most for the relative redirect, which
// would come back to this same server if it were followed.
TEST_P(WinHttpAnswers, StatusAndRetryAfterAsSent) {
  TestServer server(Answer(GetParam().response));
  Options.MaxRedirects = GetParam().max_redirects;
  const THttpResult result = Client->Get(server.Address("/send/x"), Options);
  EXPECT_EQ(result.Kind, GetParam().kind) << result.Error;
  EXPECT_EQ(result.Status, GetParam().status);
  EXPECT_EQ(result.RetryAfter, GetParam().retry_after);
  EXPECT_TRUE(result.RequestSent);
  EXPECT_EQ(server.Heads().size(), 1u) << "nothing is retried or followed";
}

// The rows separate answers from redirects. A 302 with no redirects allowed and a 304 with a
// Location are plain answers that keep their status, while a redirect that stays on http or goes
// to ftp is BadRedirect with status 0. The Retry-After row has spaces around its 120 and expects
// them trimmed.
INSTANTIATE_TEST_SUITE_P(
    Answers, WinHttpAnswers,
    testing::Values(
        AnswerCase{.name = "created",
                   .response = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
                   .max_redirects = 5,
                   .kind = TKind::Answered,
                   .status = 201,
                   .retry_after = ""},
        AnswerCase{
            .name = "busy_with_retry_after",
            .response = "HTTP/1.1 503 Busy\r\nRetry-After:  120 \r\nContent-Length: 0\r\n\r\n",
            .max_redirects = 5,
            .kind = TKind::Answered,
            .status = 503,
            .retry_after = "120"},
        AnswerCase{.name = "refused_without_a_body",
                   .response = "HTTP/1.1 401 No\r\nConnection: close\r\n\r\n",
                   .max_redirects = 5,
                   .kind = TKind::Answered,
                   .status = 401,
                   .retry_after = ""},
        AnswerCase{
            .name = "redirect_not_followed_when_none_allowed",
            .response = "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/x\r\nContent-Length: "
                        "0\r\n\r\n",
            .max_redirects = 0,
            .kind = TKind::Answered,
            .status = 302,
            .retry_after = ""},
        AnswerCase{
            .name = "not_modified_is_no_redirect",
            .response = "HTTP/1.1 304 Not Modified\r\nLocation: https://127.0.0.1:1/x\r\n\r\n",
            .max_redirects = 5,
            .kind = TKind::Answered,
            .status = 304,
            .retry_after = ""},
        AnswerCase{
            .name = "redirect_to_plain_http",
            .response = "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: "
                        "0\r\n\r\n",
            .max_redirects = 5,
            .kind = TKind::BadRedirect,
            .status = 0,
            .retry_after = ""},
        AnswerCase{
            .name = "relative_redirect_stays_on_plain_http",
            .response = "HTTP/1.1 307 Moved\r\nLocation: /other?x=1\r\nContent-Length: 0\r\n\r\n",
            .max_redirects = 5,
            .kind = TKind::BadRedirect,
            .status = 0,
            .retry_after = ""},
        // Followed: the https address is tried, and nothing listens on port 1.
        AnswerCase{
            .name = "redirect_to_https_is_followed",
            .response =
                "HTTP/1.1 308 Moved\r\nLocation: https://127.0.0.1:1/next\r\nContent-Length: "
                "0\r\n\r\n",
            .max_redirects = 5,
            .kind = TKind::NotConnected,
            .status = 0,
            .retry_after = ""},
        AnswerCase{
            .name = "scheme_relative_redirect_keeps_plain_http",
            .response =
                "HTTP/1.1 302 Found\r\nLocation: //127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n",
            .max_redirects = 5,
            .kind = TKind::BadRedirect,
            .status = 0,
            .retry_after = ""},
        AnswerCase{
            .name = "redirect_to_another_scheme",
            .response = "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: "
                        "0\r\n\r\n",
            .max_redirects = 5,
            .kind = TKind::BadRedirect,
            .status = 0,
            .retry_after = ""}),
    [](const testing::TestParamInfo<AnswerCase>& p) { return p.param.name; });

TEST_F(WinHttpClientTest, ClosedPortIsNotConnected) {
  const THttpResult result =
      Client->Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send/x", Options);
  EXPECT_EQ(result.Kind, TKind::NotConnected) << result.Error;
  // Nothing was written, which sets this case apart from a connection lost after the request.
  EXPECT_FALSE(result.RequestSent);
  EXPECT_NE(result.Error.find("WinHTTP error"), std::string::npos) << result.Error;
  EXPECT_EQ(result.Error.find("/send/x"), std::string::npos) << "never the address";
}

TEST_F(WinHttpClientTest, ConnectionClosedWithoutAnAnswerIsLost) {
  // The handler returns at once, so Serve closes the connection after reading the full head and
  // sending no byte.
  TestServer server([](SOCKET, const std::string&) {});
  const THttpResult result = Client->Get(server.Address("/send/x"), Options);
  EXPECT_EQ(result.Kind, TKind::ConnectionLost) << result.Error;
  EXPECT_TRUE(result.RequestSent);
}

TEST_F(WinHttpClientTest, NoAnswerWithinTheDeadlineTimesOut) {
  // Keeps the connection open and silent, so only the client's own deadline can end the request.
  TestServer server([](SOCKET client, const std::string&) { DrainUntilClosed(client); });
  Options.Timeout = 1500ms;
  const auto start = std::chrono::steady_clock::now();
  const THttpResult result = Client->Get(server.Address("/send/x"), Options);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.Kind, TKind::TimedOut) << result.Error;
  EXPECT_TRUE(result.RequestSent);
  // The lower bound leaves 100 ms for timer rounding, and the upper one leaves room for a slow
  // machine while staying under the fixture's 10 s.
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 6s) << "the deadline bounds the whole request";
}

TEST_F(WinHttpClientTest, EndlessBodyIsReadOnlyUpToTheCap) {
  TestServer server([](SOCKET client, const std::string&) {
    SendText(client, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
    const std::string chunk(65536, 'x');
    // Goes on until the client stops reading and closes the connection.
    for (int i = 0; i < 16000; ++i) {
      // Calls send directly because SendText hides a failure, and here the failure is what ends
      // the loop. A partial send does no harm, as every byte is the same. In full, 16000 chunks of
      // 65536 bytes would be 1,048,576,000 bytes, more than the announced length.
      if (send(client, chunk.data(), static_cast<int>(chunk.size()), 0) <= 0) return;
    }
  });
  Options.Timeout = 60s;
  const auto start = std::chrono::steady_clock::now();
  const THttpResult result = Client->Get(server.Address("/send/x"), Options);
  EXPECT_EQ(result.Kind, TKind::Answered) << result.Error;
  EXPECT_EQ(result.Status, 200);
  // Half the timeout, so a client that read on until its deadline would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(WinHttpClientTest, StalledBodyEndsAtTheHeaders) {
  // The headers and a little of the body, then nothing until the client gives up.
  TestServer server([](SOCKET client, const std::string&) {
    // Sends 9 of the 1000 announced bytes. The length is known and below the default MaxBodyBytes
    // of 65536, so this is the case where the client may wait for the body, but only for
    // BodyGrace.
    SendText(client, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"status\"");
    DrainUntilClosed(client);
  });
  Options.Timeout = 60s;
  const auto start = std::chrono::steady_clock::now();
  const THttpResult result = Client->Get(server.Address("/send/x"), Options);
  EXPECT_EQ(result.Kind, TKind::Answered) << result.Error;
  EXPECT_EQ(result.Status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the body is never waited for";
}

TEST_F(WinHttpClientTest, AddressThatIsNotHttpFails) {
  // No server is needed: the scheme alone must make the request fail.
  const THttpResult result = Client->Get("ftp://127.0.0.1/x", Options);
  EXPECT_EQ(result.Kind, TKind::Failed);
  EXPECT_FALSE(result.RequestSent);
}

TEST(WinHttpTrustStore, IsTheSystemStore) { EXPECT_NE(SystemTrustStore(), ""); }

}  // namespace
}  // namespace trelvo::browser
