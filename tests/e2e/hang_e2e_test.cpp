// The real sender never hangs its caller on what surrounds the run: a display that accepts the
// connection and never answers, a settings file far larger than any settings file is. A FIFO
// named as the settings file or as ca_file is a row of the fault matrix
// (fault_matrix_test.cpp).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "run/exit_status.h"
#include "sender_env.h"
#include "tls_server.h"

namespace trelvo::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A bound that only a hang exceeds.
constexpr milliseconds kHung{20000};

class HangTest : public testing::Test {
 protected:
  // Declared before the server, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  TTestPki pki;
  TTempDir dir;
  TRecordingServer server{pki};

  TCommand Command(const std::vector<std::string>& args) const {
    return SenderCommand(dir, server.BaseAddress(), pki.CaFile, args);
  }
};

const std::vector<std::string> kSend = {"Backup",  "Servidor 1", "ERP",
                                        "Noturno", "OK",         "11987654321"};

// An X display on 127.0.0.1:N (TCP port 6000 + N) that accepts connections and never answers.
class TSilentDisplay {
 public:
  // Tries displays 90 to 189, that is TCP ports 6090 to 6189, and stops at the first that can be
  // bound and listened on. If none can, both fields stay -1 and Ok() is false.
  TSilentDisplay() {
    for (int number = 90; number < 190 && Number < 0; ++number) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + number));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(fd, 8) == 0) {
        // The descriptor stays open for the object's lifetime, and with it the listening port;
        // closing it would turn the silent display into a refused connection.
        Fd = fd;
        Number = number;
      } else {
        // A port already in use makes bind fail; its socket is closed before the next number is
        // tried.
        close(fd);
      }
    }
  }
  ~TSilentDisplay() {
    if (Fd >= 0) close(Fd);
  }
  // A copy would close the same descriptor a second time.
  TSilentDisplay(const TSilentDisplay&) = delete;
  TSilentDisplay& operator=(const TSilentDisplay&) = delete;
  /// The DISPLAY value; connections wait in the listen queue, accepted by the kernel, unanswered.
  std::string Display() const { return "127.0.0.1:" + std::to_string(Number); }
  bool Ok() const { return Number >= 0; }

 private:
  int Fd = -1;
  int Number = -1;
};

TEST_F(HangTest, DisplayThatNeverAnswersMeansHeadless) {
  TSilentDisplay display;
  ASSERT_TRUE(display.Ok()) << "no free display port on 127.0.0.1";
  TCommand command = Command(kSend);
  command.Env["DISPLAY"] = display.Display();
  command.Env["XAUTHORITY"] = dir.Path() + "/no-xauthority";
  const TFinished finished = RunProcess(command, kHung);
  ASSERT_FALSE(finished.TimedOut) << "the sender hung on the display";
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
  EXPECT_EQ(server.Targets().size(), 1u) << "delivered once, without a window";
  EXPECT_LT(finished.Elapsed, milliseconds(5000));
  std::cout << "| display that never answers | " << finished.ExitStatus << " | "
            << finished.Elapsed.count() << " ms | " << server.Targets().size() << " |\n";
}

TEST_F(HangTest, SettingsFileOver64KiBIsRefusedAtOnce) {
  // One line of 50 MB, as a runaway script might leave it.
  const std::string path = dir.Path() + "/huge.ini";
  {
    std::ofstream out(path, std::ios::binary);
    out << "[gateway]\n; ";
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 50; ++i) out << chunk;
  }
  chmod(path.c_str(), 0600);
  TCommand command = Command(kSend);
  command.Env["TRELVO_CONFIG"] = path;
  const TFinished finished = RunProcess(command, kHung);
  ASSERT_FALSE(finished.TimedOut) << "the sender took minutes over the file";
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Configuration)) << finished.Stderr;
  EXPECT_EQ(finished.Stderr, "trelvo: cannot read settings file " + path +
                                 ": it is larger than 64 KiB, and a settings file holds a few "
                                 "short lines\n");
  EXPECT_LT(finished.Elapsed, milliseconds(2000));
  EXPECT_TRUE(server.Targets().empty());
}

TEST_F(HangTest, LongCommentIsAnErrorNotASetting) {
  // A comment of 198 characters or more used to end early, and its rest was read as a setting.
  const std::string path = dir.Write("long.ini", "[gateway]\n; " + std::string(200, 'x') +
                                                     " base_address = https://127.0.0.1:1\n");
  TCommand command = Command(kSend);
  command.Env["TRELVO_CONFIG"] = path;
  command.Env["TRELVO_BASE_ADDRESS"] = std::nullopt;
  const TFinished finished = RunProcess(command, kHung);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Configuration)) << finished.Stderr;
  EXPECT_EQ(finished.Stderr, "trelvo: settings file " + path +
                                 " is malformed: line 2: longer than 198 bytes; shorten it (a "
                                 "path may be given relative to the settings file)\n");
  EXPECT_TRUE(server.Targets().empty());
}

}  // namespace
}  // namespace trelvo::e2e
