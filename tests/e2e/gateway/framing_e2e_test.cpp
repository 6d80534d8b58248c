// The real gateway against requests framed in every way a careful peer refuses: chunk lines,
// extensions and trailers without end, malformed chunked bodies, heads a front proxy could read
// otherwise, and targets with bytes that must be %-encoded. Each gets its answer, its log line
// and its count, and nothing behind it runs. Real TLS on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "raw_connection.h"

namespace trelvo::gateway::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using trelvo::e2e::TTempDir;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
/// ThreadSanitizer's shadow of every byte the gateway touches and its per-thread event history
/// count in the gateway's peak too: about 24 MB of growth here where the gateway's own is 1.5 MB.
/// AddressSanitizer's quarantine of freed memory does alike (about 25 MB with GCC 14's).
/// Four times the bound still fails a gateway that keeps what it is sent (64 MiB, and several
/// times that under the sanitizer).
constexpr long long kSanitizerFactor = 4;
#else
constexpr long long kSanitizerFactor = 1;
#endif

/// How much a gateway may grow while it is fed endless framing: its buffers for a request, not
/// what the client sends (64 MiB here for each kind).
constexpr long long kGrowthBoundKb = 16 * 1024 * kSanitizerFactor;
constexpr size_t kEndlessBytes = 64u << 20;

const std::string kChunkedHead =
    "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";

class FramingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    Gateway = std::make_unique<TGatewayProcess>(Dir.Path() + "/data");
    ASSERT_TRUE(Gateway->Started());
    Tls = std::make_unique<TTlsClients>(Gateway->Client().CaFile);
    Hidden = "GET /send/" + Gateway->Client().AccountToken + "/?" +
             Gateway->Query("55119@c.us", "smuggled") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  /// Sends `bytes` (then, when `end`, the end of the input) and reads every answer until the
  /// gateway closes the connection.
  std::vector<std::pair<int, std::string>> Exchange(const std::string& bytes, bool end = false) {
    std::unique_ptr<TConnection> connection = Tls->Connect(Gateway->Port(), true);
    EXPECT_TRUE(connection);
    if (!connection) return {};
    EXPECT_TRUE(connection->Write(bytes));
    if (end) connection->EndSending();
    return Answers(connection->ReadToEnd(milliseconds(15000)));
  }

  TTempDir Dir;
  std::unique_ptr<TGatewayProcess> Gateway;
  std::unique_ptr<TTlsClients> Tls;
  std::string Hidden;  ///< a send that must never run when it follows a refused request
};

struct TCase {
  const char* Name;
  std::string Bytes;
  int Status = 400;
  bool End = false;  ///< the client ends its input after the bytes
};

/// Each case gets exactly one answer, with its status and its reason, and the connection
/// closes; its log line comes (the request `logged_as`, "METHOD TARGET"); the send behind it never
/// runs; each is counted as refused.
void ExpectRefusedAlone(
    TGatewayProcess& gateway, const std::vector<TCase>& cases,
    const std::function<std::vector<std::pair<int, std::string>>(const std::string&, bool)>&
        exchange,
    const std::string& hidden, const std::string& logged_as) {
  const int64_t refused_before = Stat(gateway, "refused");
  for (const TCase& c : cases) {
    const auto answers = exchange(c.Bytes + (c.End ? "" : hidden), c.End);
    ASSERT_EQ(answers.size(), 1u) << c.Name << ": one answer, then the end of the connection";
    EXPECT_EQ(answers[0].first, c.Status) << c.Name << ": " << answers[0].second;
    EXPECT_NE(answers[0].second.find("Connection: close"), std::string::npos) << c.Name;
    EXPECT_NE(answers[0].second.find("{\"error\":"), std::string::npos) << c.Name;
    EXPECT_NE(gateway.Process().WaitForLine(
                  " 127.0.0.1 " + logged_as + " " + std::to_string(c.Status), milliseconds(5000)),
              std::nullopt)
        << c.Name << ": its log line";
  }
  EXPECT_EQ(gateway.StoredCount(), 0u) << "no request behind a refused one ran";
  EXPECT_EQ(Stat(gateway, "refused") - refused_before, static_cast<int64_t>(cases.size()));
}

/// The chunked bodies the grammar does not allow, each with the request it could hide.
std::vector<TCase> MalformedChunkedBodies() {
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"size +5", "+5\r\nhello\r\n0\r\n\r\n"},
      {"size -5", "-5\r\nhello\r\n0\r\n\r\n"},
      {"size 0x5", "0x5\r\nhello\r\n0\r\n\r\n"},
      {"size '5 '", "5 \r\nhello\r\n0\r\n\r\n"},
      {"size ' 5'", " 5\r\nhello\r\n0\r\n\r\n"},
      {"64-bit overflow", "10000000000000005\r\nhello\r\n0\r\n\r\n"},
      {"no size", "\r\nhello\r\n0\r\n\r\n"},
      {"data shorter than its size", "5\r\nhel\r\n0\r\n\r\n"},
      {"data longer than its size", "5\r\nhello!\r\n0\r\n\r\n"},
      {"bare LF after the size", "5\nhello\r\n0\r\n\r\n"},
      {"bare LF after the data", "5\r\nhello\n0\r\n\r\n"},
      {"bare LF at the end", "5\r\nhello\r\n0\r\n\n"},
      {"extension '5;'", "5;\r\nhello\r\n0\r\n\r\n"},
      {"extension '5;a=b c'", "5;a=b c\r\nhello\r\n0\r\n\r\n"},
      {"NUL in an extension", std::string("5;a\0b\r\nhello\r\n0\r\n\r\n", 19)},
      {"CR in an extension", "5;a\rb\r\nhello\r\n0\r\n\r\n"},
      {"space before ';'", "5 ;a=b\r\nhello\r\n0\r\n\r\n"},
      {"Content-Length in the trailer", "5\r\nhello\r\n0\r\nContent-Length: 5\r\n\r\n"},
      {"Transfer-Encoding in the trailer", "0\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"a folded trailer", "0\r\nX-A: 1\r\n 2\r\n\r\n"},
      {"a trailer that is no field", "0\r\nX-A 1\r\n\r\n"},
  };
  std::vector<TCase> cases;
  for (const auto& [name, body] : bodies) cases.push_back({name, kChunkedHead + body});
  cases.push_back({.Name = "'0\\r\\n' with no end", .Bytes = kChunkedHead + "0\r\n", .End = true});
  cases.push_back({.Name = "data with no end", .Bytes = kChunkedHead + "5\r\nhe", .End = true});
  cases.push_back({.Name = "a body larger than the limit, in chunks",
                   .Bytes = kChunkedHead + "4000\r\n" + std::string(0x4000, 'x') + "\r\n1\r\n",
                   .Status = 413});
  return cases;
}

TEST_F(FramingTest, EveryMalformedChunkedBodyIsAnsweredCountedAndLogged) {
  const std::vector<TCase> cases = MalformedChunkedBodies();
  ExpectRefusedAlone(
      *Gateway, cases, [this](const std::string& bytes, bool end) { return Exchange(bytes, end); },
      Hidden, "GET /api/stats");
}

TEST_F(FramingTest, HeadsAPeerCouldFrameOtherwiseAreRefused) {
  const std::string start = "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::vector<TCase> cases = {
      {.Name = "obs-fold in Content-Length", .Bytes = start + "Content-Length:\r\n 5\r\n\r\nhello"},
      {.Name = "obs-fold in another field", .Bytes = start + "X-A: 1\r\n 2\r\n\r\n"},
      {.Name = "obs-fold with a tab", .Bytes = start + "X-A: 1\r\n\t2\r\n\r\n"},
      {.Name = "Content-Length 5,5", .Bytes = start + "Content-Length: 5,5\r\n\r\nhello"},
      {.Name = "Content-Length 5, 5", .Bytes = start + "Content-Length: 5, 5\r\n\r\nhello"},
      {.Name = "Content-Length 5 and 05",
       .Bytes = start + "Content-Length: 5\r\nContent-Length: 05\r\n\r\nhello"},
      {.Name = "Content-Length 5 then a tab", .Bytes = start + "Content-Length: 5\t\r\n\r\nhello"},
      {.Name = "Transfer-Encoding 'chunked,'",
       .Bytes = start + "Transfer-Encoding: chunked,\r\n\r\n0\r\n\r\n"},
      {.Name = "Transfer-Encoding 'chunked , '",
       .Bytes = start + "Transfer-Encoding: chunked , \r\n\r\n0\r\n\r\n"},
      {.Name = "a bare LF in the head", .Bytes = "GET /api/stats HTTP/1.1\nHost: 127.0.0.1\n\n"},
      {.Name = "a CR alone in a field", .Bytes = start + "X-A: 1\r2\r\n\r\n"},
      {.Name = "space before a field's colon", .Bytes = start + "X-A : 1\r\n\r\n"},
  };
  ExpectRefusedAlone(
      *Gateway, cases, [this](const std::string& bytes, bool end) { return Exchange(bytes, end); },
      // A head that fails these rules is not trusted for its method or target either.
      Hidden, "- -");
}

TEST_F(FramingTest, EndlessFramingIsCutAtItsLimitWithBoundedMemory) {
  struct TEndless {
    const char* Name;
    std::string Start;
    std::string Filler;  ///< repeated without end
    int Status;
  } kinds[] = {
      {.Name = "an endless chunk extension",
       .Start = kChunkedHead + "5;",
       .Filler = "a",
       .Status = 400},
      {.Name = "an endless trailer value",
       .Start = kChunkedHead + "0\r\nX-A: ",
       .Filler = "a",
       .Status = 431},
      {.Name = "10 000 trailer lines and more",
       .Start = kChunkedHead + "0\r\n",
       .Filler = "X-A: 1\r\n",
       .Status = 431},
      {.Name = "endless leading zeros", .Start = kChunkedHead, .Filler = "0", .Status = 400},
  };
  const pid_t pid = Gateway->Process().Pid();
  const long long start_kb = ProcessMemoryKb(pid, "VmHWM");
  for (const TEndless& kind : kinds) {
    std::unique_ptr<TConnection> connection = Tls->Connect(Gateway->Port(), true);
    ASSERT_TRUE(connection) << kind.Name;
    ASSERT_TRUE(connection->Write(kind.Start)) << kind.Name;
    std::string piece;
    while (piece.size() < 16384) piece += kind.Filler;
    // Writes until the gateway stops reading, taking its answer as soon as it comes.
    std::string answer;
    size_t sent = 0;
    bool timed_out = false;
    while (sent < kEndlessBytes && connection->Write(piece, milliseconds(3000))) {
      sent += piece.size();
      if (std::optional<std::string> some = connection->Read(milliseconds(0), timed_out)) {
        answer += *some;
      }
    }
    answer += connection->ReadToEnd(milliseconds(5000));
    EXPECT_LT(sent, kEndlessBytes) << kind.Name << ": the gateway stopped reading";
    EXPECT_EQ(FirstStatus(answer), kind.Status) << kind.Name << ": " << answer.substr(0, 300);
  }
  const long long growth_kb = ProcessMemoryKb(pid, "VmHWM") - start_kb;
  EXPECT_LT(growth_kb, kGrowthBoundKb) << "kB of growth in the gateway's peak memory";
  RecordProperty("peak_growth_kb", std::to_string(growth_kb));
}

TEST_F(FramingTest, TargetsWithRawBytesOrANulAreRefused) {
  const std::string send =
      "GET /send/" + Gateway->Client().AccountToken + "/?" + Gateway->Query("55119@c.us", "ok");
  const std::vector<TCase> cases = {
      {.Name = "raw 0x01", .Bytes = send + "\x01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {.Name = "raw tab", .Bytes = send + "\tx HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {.Name = "raw 0x7F", .Bytes = send + "\x7f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {.Name = "raw UTF-8 (U+202E)",
       .Bytes = send + "\xE2\x80\xAE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {.Name = "%zz in an unknown key",
       .Bytes = send + "&x=%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {.Name = "a lone % in an unknown key",
       .Bytes = send + "&x=% HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {.Name = "raw NUL in a path",
       .Bytes = std::string("GET /\0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 36)},
      {.Name = "%00 in a path", .Bytes = "GET /api/stats%00 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
  };
  for (const TCase& c : cases) {
    const auto answers = Exchange(c.Bytes +
                                  "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Connection: close\r\n\r\n");
    ASSERT_FALSE(answers.empty()) << c.Name;
    EXPECT_EQ(answers[0].first, 400) << c.Name << ": " << answers[0].second;
  }
  EXPECT_EQ(Gateway->StoredCount(), 0u);
}

}  // namespace
}  // namespace trelvo::gateway::e2e
