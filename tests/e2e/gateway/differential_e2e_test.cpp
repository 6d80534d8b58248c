// The gateway's framing held against Node's HTTP server (llhttp): a generated corpus of crafted
// requests goes to both, each followed by a request of its own, and what each framed is
// compared. Every request Node refuses, the gateway refuses; where both accept, both frame the
// same requests with the same targets (the request behind a body shows where each read its end);
// where the gateway refuses what Node accepts, the choice and its reason are in kStrictChoices,
// or an older llhttp's leniency and its reason in kPeerLeniencies.
// Node on plain TCP, the gateway with real TLS, both on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "raw_connection.h"

namespace trelvo::gateway::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using trelvo::e2e::TChild;
using trelvo::e2e::TCommand;
using trelvo::e2e::TTempDir;

struct TCorpusCase {
  std::string Name;
  std::string Bytes;  ///< the request, with its "behind" request after it
};

/// What the gateway refuses though Node takes it, and why: matched against the start of a
/// case's name.
const struct {
  const char* NameStart;
  const char* Reason;
} kStrictChoices[] = {
    {.NameStart = "target %00 in the path",
     .Reason = "a NUL in a path names no address, and a file name ends there"},
    {.NameStart = "transfer-encoding 'gzip, chunked'",
     .Reason = "no address takes a coded body: chunked alone"},
    {.NameStart = "transfer-encoding 'identity, chunked'",
     .Reason = "no address takes a coded body: chunked alone"},
    {.NameStart = "expect", .Reason = "the only expectation met is 100-continue (417)"},
    {.NameStart = "content-length '5 '",
     .Reason = "Content-Length is digits alone: white space after them is where "
               "readers part ways (Node takes a space, not a tab)"},
    {.NameStart = "transfer-encoding ',chunked'",
     .Reason = "an empty item in a Transfer-Encoding list is refused "
               "wherever it stands, as Node does at its end"},
    {.NameStart = "request line two spaces",
     .Reason = "one space between the request line's parts, as RFC 9112 "
               "writes it"},
    {.NameStart = "host missing",
     .Reason = "an HTTP/1.1 request has one Host (RFC 9112, section 3.2)"},
    {.NameStart = "host twice",
     .Reason = "an HTTP/1.1 request has one Host (RFC 9112, section 3.2)"},
};

/// What an older llhttp takes that the gateway and llhttp 9 (Node 20) refuse: matched against a
/// part of a case's name, and only when Node's llhttp major version is at most `UpToLlhttp`.
/// Debian 12's Node 18 carries llhttp 6.
const struct {
  int UpToLlhttp;
  const char* NamePart;
  const char* Reason;
} kPeerLeniencies[] = {
    {.UpToLlhttp = 6, .NamePart = "ext ';'", .Reason = "llhttp 6 skips a chunk extension unread"},
    {.UpToLlhttp = 6, .NamePart = "ext '; a'", .Reason = "llhttp 6 skips a chunk extension unread"},
    {.UpToLlhttp = 6,
     .NamePart = "ext ';a =b'",
     .Reason = "llhttp 6 skips a chunk extension unread"},
    {.UpToLlhttp = 6,
     .NamePart = "ext ';a= b'",
     .Reason = "llhttp 6 skips a chunk extension unread"},
    {.UpToLlhttp = 6,
     .NamePart = "ext ';a=\"b'",
     .Reason = "llhttp 6 skips a chunk extension unread"},
    {.UpToLlhttp = 6,
     .NamePart = "ext ';a=b c'",
     .Reason = "llhttp 6 skips a chunk extension unread"},
    {.UpToLlhttp = 6,
     .NamePart = "chunk bare LF at the end",
     .Reason = "llhttp 6 takes a bare LF as the end of the trailer section"},
    {.UpToLlhttp = 6,
     .NamePart = "chunk trailer Content-Length",
     .Reason = "llhttp 6 takes a framing field in a trailer"},
    {.UpToLlhttp = 6,
     .NamePart = "head empty name",
     .Reason = "llhttp 6 takes an empty field name"},
    {.UpToLlhttp = 6,
     .NamePart = "head space before colon",
     .Reason = "llhttp 6 takes white space between a field name and its colon"},
    {.UpToLlhttp = 6,
     .NamePart = "request line bare LF",
     .Reason = "llhttp 6 takes a bare LF as the end of the request line"},
    {.UpToLlhttp = 6,
     .NamePart = "request line no version",
     .Reason = "llhttp 6 takes a request line without a version as HTTP/0.9"},
    {.UpToLlhttp = 6,
     .NamePart = "target raw tab",
     .Reason = "llhttp 6 takes a raw tab in a target"},
    {.UpToLlhttp = 6,
     .NamePart = "target raw byte 0x80",
     .Reason = "llhttp 6 takes raw bytes above 0x7F in a target"},
    {.UpToLlhttp = 6,
     .NamePart = "target raw U+202E",
     .Reason = "llhttp 6 takes raw bytes above 0x7F in a target"},
};

/// The request a case stands in, with `fields` and `body`.
std::string Request(const std::string& name_fields, const std::string& body, int index) {
  return "GET /api/stats?c=" + std::to_string(index) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         name_fields + "\r\n" + body;
}

/// The corpus: each framing field's values against a body, the chunk line's parts against each
/// other, head lines, request lines.
std::vector<TCorpusCase> Corpus() {
  std::vector<TCorpusCase> corpus;
  auto add = [&corpus](std::string name, const std::string& fields, const std::string& body) {
    const int index = static_cast<int>(corpus.size());
    corpus.push_back({std::move(name), Request(fields, body, index)});
  };
  for (const char* length : {"5", "05", "+5", "-5", "5,5", "5, 5", " 5", "5 ", "5\t", "0x5", "",
                             "5a", "99999999999999999999", "4"}) {
    add("content-length '" + std::string(length) + "'",
        "Content-Length: " + std::string(length) + "\r\n", "hello");
  }
  for (const auto& [one, two] :
       std::vector<std::pair<std::string, std::string>>{{"5", "5"}, {"5", "05"}, {"5", "6"}}) {
    add("content-length twice '" + one + "' '" + two + "'",
        "Content-Length: " + one + "\r\nContent-Length: " + two + "\r\n", "hello");
  }
  const std::string chunked_hello = "5\r\nhello\r\n0\r\n\r\n";
  for (const char* coding :
       {"chunked", "Chunked", " chunked", "chunked,", "chunked , ", ",chunked", "gzip, chunked",
        "identity, chunked", "chunked, gzip", "identity", "xchunked", "chunked;q=1", "chunked\v"}) {
    add("transfer-encoding '" + std::string(coding) + "'",
        "Transfer-Encoding: " + std::string(coding) + "\r\n", chunked_hello);
  }
  add("transfer-encoding twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
      chunked_hello);
  add("transfer-encoding and content-length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
      chunked_hello);
  // The chunk line: its size, its extensions and its line end, with data of its size or not.
  const std::string te = "Transfer-Encoding: chunked\r\n";
  for (const char* size :
       {"5", "05", "00005", "+5", "-5", "0x5", "5 ", " 5", "5\t", "", "10000000000000005"}) {
    for (const char* extension : {"", ";", ";a", ";a=b", ";a=b;c", ";a=b c", " ;a", "; a", ";a =b",
                                  ";a= b", ";a=\"b c\"", ";a=\"b", ";a=\"\\\"\""}) {
      add("chunk size '" + std::string(size) + "' ext '" + extension + "'", te,
          std::string(size) + extension + "\r\nhello\r\n0\r\n\r\n");
    }
  }
  for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{
           {"chunk data shorter", "5\r\nhell\r\n0\r\n\r\n"},
           {"chunk data longer", "5\r\nhello!\r\n0\r\n\r\n"},
           {"chunk bare LF after size", "5\nhello\r\n0\r\n\r\n"},
           {"chunk bare LF after data", "5\r\nhello\n0\r\n\r\n"},
           {"chunk bare LF at the end", "5\r\nhello\r\n0\r\n\n"},
           {"chunk NUL in extension", std::string("5;a\0b\r\nhello\r\n0\r\n\r\n", 19)},
           {"chunk CR in extension", "5;a\rb\r\nhello\r\n0\r\n\r\n"},
           {"chunk trailer field", "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n"},
           {"chunk trailer Content-Length", "5\r\nhello\r\n0\r\nContent-Length: 5\r\n\r\n"},
           {"chunk trailer Transfer-Encoding", "0\r\nTransfer-Encoding: chunked\r\n\r\n"},
           {"chunk trailer folded", "0\r\nX-A: 1\r\n 2\r\n\r\n"},
           {"chunk trailer without colon", "0\r\nX-A 1\r\n\r\n"},
           {"chunk two chunks", "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"},
       }) {
    add(name, te, body);
  }
  // Head lines.
  for (const auto& [name, fields] : std::vector<std::pair<std::string, std::string>>{
           {"head obs-fold in content-length", "Content-Length:\r\n 5\r\n"},
           {"head obs-fold in a field", "X-A: 1\r\n 2\r\n"},
           {"head obs-fold with a tab", "X-A: 1\r\n\t2\r\n"},
           {"head space before colon", "X-A : 1\r\n"},
           {"head no colon", "X-A 1\r\n"},
           {"head empty name", ": 1\r\n"},
           {"head CR alone in a value", "X-A: 1\r2\r\n"},
           {"head NUL in a value", std::string("X-A: 1\0"
                                               "2\r\n",
                                               9)},
           {"head tab in a value", "X-A: 1\t2\r\n"},
           {"head bare LF", "X-A: 1\n"},
           {"expect 100-continue", "Expect: 100-continue\r\n"},
           {"expect something else", "Expect: something\r\n"},
       }) {
    add(name, fields, "");
  }
  // Request lines and targets.
  const std::string host = "Host: 127.0.0.1\r\n\r\n";
  for (const auto& [name, line] : std::vector<std::pair<std::string, std::string>>{
           {"request line lower-case method", "get /api/stats HTTP/1.1\r\n"},
           {"request line two spaces", "GET  /api/stats HTTP/1.1\r\n"},
           {"request line no version", "GET /api/stats\r\n"},
           {"request line HTTP/1.2", "GET /api/stats HTTP/1.2\r\n"},
           {"request line bare LF", "GET /api/stats HTTP/1.1\n"},
           {"target raw byte 0x01", "GET /api/stats?\x01 HTTP/1.1\r\n"},
           {"target raw tab", "GET /api/stats?\t HTTP/1.1\r\n"},
           {"target raw byte 0x7F", "GET /api/stats?\x7f HTTP/1.1\r\n"},
           {"target raw byte 0x80", "GET /api/stats?\x80 HTTP/1.1\r\n"},
           {"target raw U+202E", "GET /api/stats?\xE2\x80\xAE HTTP/1.1\r\n"},
           {"target %00 in the path", "GET /api/stats%00 HTTP/1.1\r\n"},
           {"target raw NUL", std::string("GET /api/\0stats HTTP/1.1\r\n", 26)},
           {"target absolute", "GET http://127.0.0.1/api/stats HTTP/1.1\r\n"},
       }) {
    corpus.push_back({name, line + host});
  }
  corpus.push_back({"host missing", "GET /api/stats HTTP/1.1\r\n\r\n"});
  corpus.push_back({"host twice", "GET /api/stats HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"});
  return corpus;
}

/// What one server did with a case: the requests it framed whole, in order, and whether it
/// refused one.
struct TFramed {
  std::vector<std::string> Requests;  ///< "METHOD TARGET" each
  bool Refused = false;
};

std::string Behind(size_t index) {
  return "GET /api/stats?behind=" + std::to_string(index) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

class DifferentialTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  TTempDir Dir;
};

/// Sends `bytes` on a new connection and reads until the server closes it.
void Exchange(const TTlsClients& clients, int port, bool tls, const std::string& bytes) {
  std::unique_ptr<TConnection> connection = clients.Connect(port, tls);
  ASSERT_TRUE(connection);
  connection->Write(bytes);
  connection->ReadToEnd(milliseconds(5000));
}

/// The lines `process` wrote for one case: from `from` up to the mark request's line, which it
/// waits for.
std::string CaseLines(TChild& process, size_t& from, const std::string& mark) {
  const std::optional<std::string> line = process.WaitForLine(mark, milliseconds(10000));
  EXPECT_TRUE(line) << "no line for " << mark;
  const std::string& all = process.Output();
  const size_t at = all.find(mark, from);
  if (at == std::string::npos) {
    from = all.size();
    return "";
  }
  const size_t line_start = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1;
  std::string lines = all.substr(from, line_start > from ? line_start - from : 0);
  from = all.find('\n', at) == std::string::npos ? all.size() : all.find('\n', at) + 1;
  return lines;
}

TFramed NodeFramed(const std::string& lines) {
  TFramed framed;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] != '{') continue;
    const nlohmann::json one = nlohmann::json::parse(line, nullptr, false);
    if (one.contains("refused")) framed.Refused = true;
    if (one.contains("target")) {
      framed.Requests.push_back(one["method"].get<std::string>() + " " +
                                one["target"].get<std::string>());
    }
  }
  return framed;
}

/// From the gateway's request log: its lines are "TIME PEER METHOD TARGET STATUS".
TFramed GatewayFramed(const std::string& lines) {
  TFramed framed;
  size_t at = 0;
  while ((at = lines.find(" 127.0.0.1 ", at)) != std::string::npos) {
    at += 11;
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    const size_t last = line.rfind(' ');
    if (last == std::string::npos) continue;
    const int status = std::atoi(line.c_str() + last + 1);
    if (status == 400 || status == 413 || status == 417 || status == 431) {
      framed.Refused = true;
    } else {
      framed.Requests.push_back(line.substr(0, last));
    }
  }
  return framed;
}

const char* StrictChoice(const std::string& name) {
  for (const auto& choice : kStrictChoices) {
    if (name.rfind(choice.NameStart, 0) == 0) return choice.Reason;
  }
  return nullptr;
}

/// The reason Node's llhttp, of major version `llhttp`, takes what the gateway refuses, if known.
const char* PeerLeniency(const std::string& name, int llhttp) {
  for (const auto& leniency : kPeerLeniencies) {
    if (llhttp <= leniency.UpToLlhttp && name.find(leniency.NamePart) != std::string::npos) {
      return leniency.Reason;
    }
  }
  return nullptr;
}

TEST_F(DifferentialTest, TheGatewayFramesAsNodeDoesOrRefusesWithAStatedReason) {
  TCommand node_command;
  node_command.Args = {TRELVO_NODE, TRELVO_NODE_SERVER};
  TChild node(node_command);
  const std::optional<std::string> listening = node.WaitForLine("listening on ", seconds(20));
  ASSERT_TRUE(listening) << node.Output();
  const int node_port = std::stoi(listening->substr(listening->find("on ") + 3));
  const size_t version_at = listening->find("llhttp ");
  ASSERT_NE(version_at, std::string::npos) << *listening;
  const int llhttp = std::stoi(listening->substr(version_at + 7));
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const TTlsClients clients(gateway.Client().CaFile);

  const std::vector<TCorpusCase> corpus = Corpus();
  size_t node_from = node.Output().size();
  size_t gateway_from = gateway.Process().Output().size();
  int agreed = 0;
  int chosen = 0;
  int lenient = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    const TCorpusCase& c = corpus[i];
    const std::string mark = "/api/stats?mark=" + std::to_string(i);
    const std::string bytes = c.Bytes + Behind(i);
    const std::string mark_request =
        "GET " + mark + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    Exchange(clients, node_port, false, bytes);
    Exchange(clients, node_port, false, mark_request);
    Exchange(clients, gateway.Port(), true, bytes);
    Exchange(clients, gateway.Port(), true, mark_request);
    const TFramed by_node = NodeFramed(CaseLines(node, node_from, mark));
    const TFramed by_gateway = GatewayFramed(CaseLines(gateway.Process(), gateway_from, mark));

    if (by_node.Refused) {
      EXPECT_TRUE(by_gateway.Refused) << c.Name << ": Node refuses it, the gateway took it";
      // Nothing past what Node framed before its refusal.
      EXPECT_LE(by_gateway.Requests.size(), by_node.Requests.size()) << c.Name;
      ++agreed;
    } else if (!by_gateway.Refused) {
      EXPECT_EQ(by_gateway.Requests, by_node.Requests) << c.Name << ": framed otherwise";
      ++agreed;
    } else if (const char* leniency = PeerLeniency(c.Name, llhttp); leniency != nullptr) {
      ++lenient;
      std::printf("taken by this llhttp alone: %s (%s)\n", c.Name.c_str(), leniency);
    } else {
      EXPECT_NE(StrictChoice(c.Name), nullptr)
          << c.Name << ": the gateway refuses what Node takes, with no stated reason";
      ++chosen;
      std::printf("refused by the gateway alone: %s\n", c.Name.c_str());
    }
  }
  RecordProperty("cases", static_cast<int>(corpus.size()));
  RecordProperty("stricter_by_choice", chosen);
  RecordProperty("taken_by_an_older_llhttp", lenient);
  std::printf(
      "%zu cases, llhttp %d: %d framed alike or refused by both, %d refused by the gateway "
      "alone, %d taken by this llhttp alone\n",
      corpus.size(), llhttp, agreed, chosen, lenient);
}

}  // namespace
}  // namespace trelvo::gateway::e2e
