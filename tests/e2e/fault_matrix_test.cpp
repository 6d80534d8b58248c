// The real sender against a server that misbehaves in every way a gateway or the network can:
// for each fault, what the caller learns (exit status and one line), how long it waited against
// the deadline, and how often the gateway was asked. The results also go to fault-matrix.md in
// the build tree beside this test's program, as a Markdown table.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "fault_server.h"
#include "run/exit_status.h"
#include "sender_env.h"
#include "tls_server.h"
#include "whole_file.h"

namespace trelvo::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

/// The certificate the server presents, against the CA the sender trusts.
enum class TCert {
  Trusted,    ///< signed by the CA the sender trusts, for 127.0.0.1
  Untrusted,  ///< signed by another CA
  Expired,    ///< trusted CA, validity ended an hour ago
  WrongHost,  ///< trusted CA, names another host only
};

constexpr int kDefaultDeadline = 15;  // seconds, the sender's default timeout
constexpr int kShortDeadline = 3;     // for the cases that wait for it
constexpr int kDefaultRetries = 3;
// What a run may take beyond its deadline: the sender's own margin, start and teardown.
constexpr milliseconds kMargin{4000};
// "Quick": a failure the sender can see at once ends long before the default deadline.
constexpr milliseconds kQuick{5000};
// Retries with backoff (at most 0.375 + 0.75 + 1.5 s) or Retry-After: 1 (3 s in all).
constexpr milliseconds kRetrying{9000};

struct TFaultCase {
  const char* Name;
  const char* What;  // the fault, for the table
  TFaultMode Mode = TFaultMode::Answer;
  bool ClosedPort = false;  // nothing listens: there is no server to count for
  TCert Cert = TCert::Trusted;
  int Status = 200;       // for TFaultMode::Answer
  std::string Headers{};  // for TFaultMode::Answer
  std::string Raw{};      // for TFaultMode::Raw
  int Deadline = kDefaultDeadline;
  int Retries = -1;  // TRELVO_RETRIES; -1: the default
  // A variable that names a file the run reads (TRELVO_CONFIG, TRELVO_CA_FILE), given a FIFO
  // that no one writes: what surrounds the run must not hold it either.
  const char* FifoSetting = nullptr;
  TExitStatus ExitStatus = TExitStatus::Done;
  std::vector<std::string> Fragments{};  // all in the one line on standard error
  std::string Line{};   // when given, all of standard error; "{fifo}" stands for the FIFO's path
  int Requests = 1;     // complete requests the server must have seen
  int Connections = 1;  // and connections
  bool WaitsForDeadline = false;  // nothing the sender can act on arrives before it
  milliseconds MinElapsed{0};
  milliseconds MaxElapsed{0};  // 0: the deadline plus kMargin
};

void PrintTo(const TFaultCase& c, std::ostream* out) { *out << c.Name; }

const std::vector<TFaultCase>& Cases() {
  static const std::vector<TFaultCase> cases = {
      {.Name = "refused",
       .What = "connection refused (closed port)",
       .ClosedPort = true,
       .ExitStatus = TExitStatus::NotReachable,
       // libcurl's own description of the refusal, whose words change between its releases.
       .Fragments = {"not sent: the gateway is not reachable",
                     curl_easy_strerror(CURLE_COULDNT_CONNECT)},
       .Requests = 0,
       .Connections = 0,
       .MaxElapsed = kRetrying},
      {.Name = "accepts_never_starts_tls",
       .What = "accepts, never answers the TLS handshake",
       .Mode = TFaultMode::TcpSilent,
       .Deadline = kShortDeadline,
       .ExitStatus = TExitStatus::NotReachable,
       .Fragments = {"not sent: connecting to the gateway timed out"},
       .Requests = 0,
       .WaitsForDeadline = true},
      {.Name = "reset_before_request",
       .What = "accepts, resets before the handshake",
       .Mode = TFaultMode::ResetBeforeRequest,
       .ExitStatus = TExitStatus::NotReachable,
       .Fragments = {"not sent: the gateway is not reachable"},
       .Requests = 0,
       .Connections = 1 + kDefaultRetries,
       .MaxElapsed = kRetrying},
      {.Name = "handshake_then_silence",
       .What = "handshake, reads the request, never answers",
       .Mode = TFaultMode::TlsSilent,
       .Deadline = kShortDeadline,
       .ExitStatus = TExitStatus::TimedOut,
       .Fragments = {"not confirmed: no answer from the gateway within the deadline",
                     "may or may not have gone out"},
       .WaitsForDeadline = true},
      {.Name = "headers_never_body",
       .What = "200 and headers, never the promised body",
       .Mode = TFaultMode::HeadersOnly,
       .Deadline = kShortDeadline,
       .ExitStatus = TExitStatus::Done},
      {.Name = "drips_one_byte_a_second",
       .What = "answers one byte a second",
       .Mode = TFaultMode::Drip,
       .Deadline = kShortDeadline,
       .ExitStatus = TExitStatus::TimedOut,
       .Fragments = {"not confirmed: no answer from the gateway within the deadline"},
       .WaitsForDeadline = true},
      {.Name = "reset_mid_answer",
       .What = "resets in the middle of the status line",
       .Mode = TFaultMode::ResetMidAnswer,
       .ExitStatus = TExitStatus::TimedOut,
       .Fragments = {"the connection to the gateway broke after the request was sent",
                     "may or may not have gone out"},
       .MaxElapsed = kQuick},
      {.Name = "status_line_then_close",
       .What = "`HTTP/1.1 200 OK` and its line end, then closes",
       .Mode = TFaultMode::Raw,
       .Raw = "HTTP/1.1 200 OK\r\n",
       .ExitStatus = TExitStatus::TimedOut,
       .Fragments = {"the connection to the gateway broke after the request was sent (the "
                     "answer ended before its headers were complete)",
                     "may or may not have gone out"},
       .MaxElapsed = kQuick},
      {.Name = "headers_cut_503",
       .What = "503 cut inside its headers, then closes",
       .Mode = TFaultMode::Raw,
       .Raw = "HTTP/1.1 503 Service Unavailable\r\nRetry-Af",
       .ExitStatus = TExitStatus::TimedOut,
       .Fragments = {"the connection to the gateway broke after the request was sent (the "
                     "answer ended before its headers were complete)",
                     "may or may not have gone out"},
       .MaxElapsed = kQuick},
      {.Name = "bad_status_line",
       .What = "a status line that is no HTTP one",
       .Mode = TFaultMode::Raw,
       .Raw = "HTTP/1.1 OK fine\r\n\r\n",
       .ExitStatus = TExitStatus::TimedOut,
       .Fragments = {"the connection to the gateway broke after the request was sent",
                     "may or may not have gone out"},
       .MaxElapsed = kQuick},
      {.Name = "http_0_9_answer",
       .What = "an answer without a status line (HTTP/0.9)",
       .Mode = TFaultMode::Raw,
       .Raw = "{\"status\":\"sent\"}\n",
       .ExitStatus = TExitStatus::TimedOut,
       .Fragments = {"the connection to the gateway broke after the request was sent",
                     "may or may not have gone out"},
       .MaxElapsed = kQuick},
      {.Name = "untrusted_certificate",
       .What = "certificate from an unknown CA",
       .Cert = TCert::Untrusted,
       .ExitStatus = TExitStatus::NotReachable,
       .Fragments = {"not sent: the TLS connection to the gateway failed", "ca_file"},
       .Requests = 0,
       .MaxElapsed = kQuick},
      {.Name = "expired_certificate",
       .What = "certificate expired an hour ago",
       .Cert = TCert::Expired,
       .ExitStatus = TExitStatus::NotReachable,
       .Fragments = {"not sent: the TLS connection to the gateway failed", "expired"},
       .Requests = 0,
       .MaxElapsed = kQuick},
      {.Name = "wrong_host_certificate",
       .What = "certificate for another host name",
       .Cert = TCert::WrongHost,
       .ExitStatus = TExitStatus::NotReachable,
       .Fragments = {"not sent: the TLS connection to the gateway failed", "127.0.0.1"},
       .Requests = 0,
       .MaxElapsed = kQuick},
      {.Name = "redirect_to_http",
       .What = "302 to the same address on http://",
       .Mode = TFaultMode::RedirectToHttp,
       .ExitStatus = TExitStatus::Refused,
       .Fragments = {"not sent: the gateway redirected the request to a non-https address"},
       .MaxElapsed = kQuick},
      {.Name = "redirect_loop",
       .What = "302 to itself, forever",
       .Mode = TFaultMode::RedirectLoop,
       .ExitStatus = TExitStatus::Refused,
       .Fragments = {"or too many times", "Maximum (5) redirects followed"},
       .Requests = 6,
       .Connections = 6,
       .MaxElapsed = kQuick},
      {.Name = "unauthorized_401",
       .What = "401",
       .Status = 401,
       .ExitStatus = TExitStatus::Refused,
       .Fragments = {"not sent: the gateway refused the notification (HTTP 401)",
                     "check account_token and instance_id"},
       .MaxElapsed = kQuick},
      {.Name = "not_found_404",
       .What = "404",
       .Status = 404,
       .ExitStatus = TExitStatus::Refused,
       .Fragments = {"(HTTP 404)", "check base_address"},
       .MaxElapsed = kQuick},
      {.Name = "server_error_500",
       .What = "500",
       .Status = 500,
       .ExitStatus = TExitStatus::Refused,
       .Fragments = {"(HTTP 500)", "the gateway failed"},
       .MaxElapsed = kQuick},
      {.Name = "too_many_requests_429",
       .What = "429 with Retry-After: 1",
       .Status = 429,
       .Headers = "Retry-After: 1\r\n",
       .ExitStatus = TExitStatus::Busy,
       .Fragments = {"(HTTP 429)", "the gateway is busy"},
       .Requests = 1 + kDefaultRetries,
       .Connections = 1 + kDefaultRetries,
       .MinElapsed = milliseconds(kDefaultRetries * 1000),
       .MaxElapsed = kRetrying},
      {.Name = "unavailable_503",
       .What = "503",
       .Status = 503,
       .ExitStatus = TExitStatus::Busy,
       .Fragments = {"(HTTP 503)", "the gateway is busy"},
       .Requests = 1 + kDefaultRetries,
       .Connections = 1 + kDefaultRetries,
       .MaxElapsed = kRetrying},
      {.Name = "unavailable_503_no_retries",
       .What = "503, with retries = 0",
       .Status = 503,
       .Retries = 0,
       .ExitStatus = TExitStatus::Busy,
       .Fragments = {"(HTTP 503)"},
       .MaxElapsed = kQuick},
      {.Name = "retry_after_beyond_any_deadline",
       .What = "503 with Retry-After: 9223372036854776",
       .Status = 503,
       .Headers = "Retry-After: 9223372036854776\r\n",
       .ExitStatus = TExitStatus::Busy,
       .Fragments = {"(HTTP 503)", "the gateway is busy"},
       .MaxElapsed = kQuick},
      {.Name = "body_of_100_mb",
       .What = "200 with a 100 MB body",
       .Mode = TFaultMode::HugeBody,
       .ExitStatus = TExitStatus::Done,
       .MaxElapsed = kQuick},
      {.Name = "settings_file_is_a_fifo",
       .What = "the settings file named is a FIFO that no one writes",
       .FifoSetting = "TRELVO_CONFIG",
       .ExitStatus = TExitStatus::Configuration,
       .Line = "trelvo: cannot read settings file {fifo}: it is not a regular file (a FIFO, device "
               "or folder); name a regular file\n",
       .Requests = 0,
       .Connections = 0,
       .MaxElapsed = kQuick},
      {.Name = "ca_file_is_a_fifo",
       .What = "ca_file names a FIFO that no one writes",
       .FifoSetting = "TRELVO_CA_FILE",
       .ExitStatus = TExitStatus::Configuration,
       .Line = "trelvo: setting ca_file (from TRELVO_CA_FILE) names {fifo}, which is not a "
               "regular file (a FIFO, device or folder); name a PEM file\n",
       .Requests = 0,
       .Connections = 0,
       .MaxElapsed = kQuick},
  };
  return cases;
}

// The Markdown table in the build tree (never the working directory, which may be the sources),
// rebuilt from one row file per case, so that runs of single cases (as ctest makes them, in
// parallel) add up to the whole matrix.
const char* const kTableFile = TRELVO_FAULT_MATRIX_DIR "/fault-matrix.md";
const char* const kRowDir = TRELVO_FAULT_MATRIX_DIR "/fault-matrix.d";
const char* const kLockFile = TRELVO_FAULT_MATRIX_DIR "/fault-matrix.lock";

std::string Cell(std::string text) {
  for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2)) {
    text.replace(at, 1, "\\|");
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string RenderTable() {
  std::string table =
      "| case | fault | exit status | time (s) | deadline (s) | requests seen | connections seen "
      "| message |\n|---|---|---|---|---|---|---|---|\n";
  for (const TFaultCase& c : Cases()) {
    std::ifstream row(std::string(kRowDir) + "/" + c.Name + ".row");
    std::string line;
    if (std::getline(row, line)) table += line + "\n";
  }
  return table;
}

void RecordRow(const TFaultCase& c, const TFinished& finished, int requests, int connections) {
  std::ostringstream row;
  row.setf(std::ios::fixed);
  row.precision(2);
  row << "| " << c.Name << " | " << c.What << " | " << finished.ExitStatus << " | "
      << static_cast<double>(finished.Elapsed.count()) / 1000.0 << " | " << c.Deadline << " | "
      << (c.ClosedPort ? "-" : std::to_string(requests)) << " | "
      << (c.ClosedPort ? "-" : std::to_string(connections)) << " | "
      << (finished.Stderr.empty() ? "(none)" : Cell(finished.Stderr)) << " |";

  std::filesystem::create_directories(kRowDir);
  const int lock = open(kLockFile, O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  flock(lock, LOCK_EX);
  std::ofstream(std::string(kRowDir) + "/" + c.Name + ".row", std::ios::trunc) << row.str() << "\n";
  const std::string table = RenderTable();
  const std::string temporary = std::string(kTableFile) + ".tmp";
  std::ofstream(temporary, std::ios::trunc) << table;
  std::filesystem::rename(temporary, kTableFile);
  flock(lock, LOCK_UN);
  close(lock);
}

class FaultMatrixTest : public testing::TestWithParam<TFaultCase> {
 protected:
  static void TearDownTestSuite() {
    std::cout << "\nFault matrix so far (" << kTableFile << "):\n" << RenderTable() << '\n';
  }

  TTestPki trusted;
  TTempDir dir;
};

TEST_P(FaultMatrixTest, CallerLearnsWhatHappenedWithinTheDeadline) {
  const TFaultCase& c = GetParam();

  // The server's certificate, and the CA the sender trusts.
  std::unique_ptr<TTestPki> own;
  if (c.Cert == TCert::Untrusted) {
    own = std::make_unique<TTestPki>();
  } else if (c.Cert == TCert::Expired) {
    gateway::TCertificateOptions options = TTestPki::LoopbackOptions();
    options.NotBeforeOffsetSeconds = -7200;
    options.NotAfterOffsetSeconds = -3600;
    own = std::make_unique<TTestPki>(options);
  } else if (c.Cert == TCert::WrongHost) {
    gateway::TCertificateOptions options;
    options.DnsNames = {"gateway.example.test"};
    own = std::make_unique<TTestPki>(options);
  }
  const TTestPki& presented = own ? *own : trusted;
  const std::string& ca_file = c.Cert == TCert::Untrusted ? trusted.CaFile : presented.CaFile;

  std::unique_ptr<TFaultServer> server;
  std::string base = "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  if (!c.ClosedPort) {
    server = std::make_unique<TFaultServer>(TFaultOptions{
        .Mode = c.Mode,
        .CertFile = presented.CertFile,
        .KeyFile = presented.KeyFile,
        .Status = c.Status,
        .Headers = c.Headers,
        .Raw = c.Raw,
    });
    base = server->BaseAddress();
  }

  TCommand command = SenderCommand(dir, base, ca_file,
                                   {"Backup", "Servidor 1", "ERP", "Noturno", "OK", "11987654321"});
  command.Env["TRELVO_TIMEOUT"] = std::to_string(c.Deadline);
  if (c.Retries >= 0) command.Env["TRELVO_RETRIES"] = std::to_string(c.Retries);
  const std::string fifo = dir.Path() + "/" + c.Name + ".fifo";
  if (c.FifoSetting != nullptr) {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    command.Env[c.FifoSetting] = fifo;
  }
  const TFinished finished = RunProcess(command, seconds(60));
  const int requests = server ? server->Requests() : 0;
  const int connections = server ? server->Connections() : 0;

  // What the caller learns: the status, and one line that says what failed (none on success).
  ASSERT_FALSE(finished.TimedOut) << "the sender hung";
  EXPECT_EQ(finished.ExitStatus, ToInt(c.ExitStatus)) << finished.Stderr;
  if (c.ExitStatus == TExitStatus::Done) {
    EXPECT_EQ(finished.Stderr, "");
  } else {
    EXPECT_EQ(finished.Stderr.rfind("trelvo: ", 0), 0u) << finished.Stderr;
    EXPECT_EQ(std::count(finished.Stderr.begin(), finished.Stderr.end(), '\n'), 1)
        << finished.Stderr;
    EXPECT_EQ(finished.Stderr.back(), '\n') << finished.Stderr;
    // What the HTTPS client saw, never its word for success.
    EXPECT_EQ(finished.Stderr.find("No error"), std::string::npos) << finished.Stderr;
  }
  for (const std::string& fragment : c.Fragments) {
    EXPECT_NE(finished.Stderr.find(fragment), std::string::npos)
        << "expected \"" << fragment << "\" in: " << finished.Stderr;
  }
  if (!c.Line.empty()) {
    std::string line = c.Line;
    if (const size_t at = line.find("{fifo}"); at != std::string::npos) {
      line.replace(at, 6, fifo);
    }
    EXPECT_EQ(finished.Stderr, line);
  }
  EXPECT_EQ(finished.Stdout, "");
  ExpectNoSecret(c.Name, finished);

  // How long the caller waited, against the deadline.
  const milliseconds deadline = seconds(c.Deadline);
  if (c.WaitsForDeadline) {
    EXPECT_GE(finished.Elapsed, deadline);
  }
  EXPECT_GE(finished.Elapsed, c.MinElapsed);
  EXPECT_LT(finished.Elapsed, c.MaxElapsed.count() > 0 ? c.MaxElapsed : deadline + kMargin);

  // How often the gateway was asked: once, or as often as the retry rule allows.
  if (server) {
    EXPECT_EQ(requests, c.Requests) << "complete requests seen";
    EXPECT_EQ(connections, c.Connections) << "connections seen";
  }
  if (c.Mode == TFaultMode::HugeBody && server) {
    // The sender stopped reading after its small cap and hung up: the server got no more out
    // than the sockets' buffers hold, so the body cannot have been in the sender's memory.
    EXPECT_LT(server->BodyBytesWritten(), kHugeBodyBytes / 6)
        << "body bytes the server got written";
    std::cout << "body bytes the server got written before the sender hung up: "
              << server->BodyBytesWritten() << '\n';
  }
  RecordRow(c, finished, requests, connections);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TFaultCase>& p) { return p.param.Name; });

// The secrets where the matrix does not reach: --dry-run, settings that are refused or only
// warned about, and the outbox, whose file must never hold them in any byte.
class SecretsTest : public testing::Test {
 protected:
  TTestPki pki;
  TTempDir dir;
  std::string outbox = dir.Path() + "/outbox";

  /// Every byte of the outbox: every file of its folder, failed and temporary ones included.
  std::string OutboxBytes() const {
    std::string bytes;
    if (!std::filesystem::exists(outbox)) return bytes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outbox)) {
      if (!entry.is_regular_file()) continue;
      bytes += ReadWholeFile(entry.path());
    }
    return bytes;
  }
};

TEST_F(SecretsTest, NoOutputAndNoOutboxByteHoldsTheTokenOrInstanceId) {
  TFaultServer silent(
      {.Mode = TFaultMode::TlsSilent, .CertFile = pki.CertFile, .KeyFile = pki.KeyFile});
  TFaultServer not_starting_tls(
      {.Mode = TFaultMode::TcpSilent, .CertFile = pki.CertFile, .KeyFile = pki.KeyFile});
  TFaultServer busy({.Mode = TFaultMode::Answer,
                     .CertFile = pki.CertFile,
                     .KeyFile = pki.KeyFile,
                     .Status = 503,
                     .Headers = "Retry-After: 0\r\n"});
  TFaultServer unauthorized({.Mode = TFaultMode::Answer,
                             .CertFile = pki.CertFile,
                             .KeyFile = pki.KeyFile,
                             .Status = 401});
  TRecordingServer gateway(pki);
  const std::string closed = "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  const std::string settings_file =
      dir.Write("trelvo.ini",
                std::string("[gateway]\nbase_address = ") + closed + "\naccount_token = " + kToken +
                    "\ninstance_id = " + kInstance + "\n",
                0644);
  using TEnv = std::map<std::string, std::optional<std::string>>;
  struct TRun {
    const char* Name;
    std::string Base;
    std::vector<std::string> Args;
    TEnv Env{};
    TExitStatus ExitStatus = TExitStatus::Done;
    std::string Token = kToken;  // the secrets this run is given
    std::string Instance = kInstance;
    bool RetryFailed =
        false;  // afterwards, move the refused entries back as an administrator would
  };
  const std::vector<std::string> send = {"Backup",  "Servidor 1", "ERP",
                                         "Noturno", "kept",       "11987654321"};
  std::vector<std::string> dry_run = send;
  dry_run.insert(dry_run.begin(), "--dry-run");
  const TEnv with_outbox = {
      {"TRELVO_OUTBOX", outbox}, {"TRELVO_RETRIES", "0"}, {"TRELVO_TIMEOUT", "1"}};
  const std::vector<TRun> runs = {
      {.Name = "dry run",
       .Base = gateway.BaseAddress(),
       .Args = dry_run,
       .ExitStatus = TExitStatus::Done},
      {.Name = "token with a character the address cannot hold",
       .Base = gateway.BaseAddress(),
       .Args = send,
       .Env = {{"TRELVO_ACCOUNT_TOKEN", std::string(kToken) + "/"}},
       .ExitStatus = TExitStatus::Configuration,
       .Token = std::string(kToken) + "/"},
      {.Name = "instance id with a character the address cannot hold",
       .Base = gateway.BaseAddress(),
       .Args = send,
       .Env = {{"TRELVO_INSTANCE_ID", std::string(kInstance) + "&x"}},
       .ExitStatus = TExitStatus::Configuration,
       .Instance = std::string(kInstance) + "&x"},
      {.Name = "token of an unusual length (warned about)",
       .Base = closed,
       .Args = send,
       .Env = {{"TRELVO_ACCOUNT_TOKEN", std::string(kToken) + "q"}},
       .ExitStatus = TExitStatus::NotReachable,
       .Token = std::string(kToken) + "q"},
      {.Name = "settings file readable by others (warned about)",
       .Base = "",
       .Args = send,
       .Env = {{"TRELVO_CONFIG", settings_file},
               {"TRELVO_BASE_ADDRESS", std::nullopt},
               {"TRELVO_ACCOUNT_TOKEN", std::nullopt},
               {"TRELVO_INSTANCE_ID", std::nullopt}},
       .ExitStatus = TExitStatus::NotReachable},
      {.Name = "queued: refused",
       .Base = closed,
       .Args = send,
       .Env = with_outbox,
       .ExitStatus = TExitStatus::Queued},
      {.Name = "queued: TLS never starts",
       .Base = not_starting_tls.BaseAddress(),
       .Args = send,
       .Env = with_outbox,
       .ExitStatus = TExitStatus::Queued},
      {.Name = "queued: no answer",
       .Base = silent.BaseAddress(),
       .Args = send,
       .Env = with_outbox,
       .ExitStatus = TExitStatus::Queued},
      {.Name = "queued: 503",
       .Base = busy.BaseAddress(),
       .Args = send,
       .Env = with_outbox,
       .ExitStatus = TExitStatus::Queued},
      {.Name = "flush refused by 401 (entries moved aside with the reason)",
       .Base = unauthorized.BaseAddress(),
       .Args = {"--flush"},
       .Env = with_outbox,
       .ExitStatus = TExitStatus::Refused,
       .RetryFailed = true},
      {.Name = "flush delivers",
       .Base = gateway.BaseAddress(),
       .Args = {"--flush"},
       .Env = with_outbox,
       .ExitStatus = TExitStatus::Done},
  };

  bool kept_something = false;
  for (const TRun& run : runs) {
    TCommand command = SenderCommand(dir, run.Base, pki.CaFile, run.Args);
    for (const auto& [name, value] : run.Env) command.Env[name] = value;
    const TFinished finished = RunProcess(command, seconds(60));
    EXPECT_EQ(finished.ExitStatus, ToInt(run.ExitStatus)) << run.Name << ": " << finished.Stderr;
    ExpectNoSecret(run.Name, finished, {run.Token, run.Instance});
    // The outbox, after every run: what was kept, and what is left after a flush.
    const std::string bytes = OutboxBytes();
    if (run.RetryFailed) {
      for (const auto& entry : std::filesystem::directory_iterator(outbox + "/failed")) {
        std::filesystem::rename(entry.path(),
                                std::filesystem::path(outbox) / entry.path().filename());
      }
    }
    kept_something = kept_something || bytes.find("kept") != std::string::npos;
    EXPECT_EQ(bytes.find(kToken), std::string::npos) << run.Name << ": the outbox holds the token";
    EXPECT_EQ(bytes.find(kInstance), std::string::npos)
        << run.Name << ": the outbox holds the instance id";
  }
  EXPECT_TRUE(kept_something) << "the outbox was never written: the check above saw nothing";
  EXPECT_EQ(gateway.Targets().size(), 4u) << "the flush delivered the four kept notifications";
}

}  // namespace
}  // namespace trelvo::e2e
