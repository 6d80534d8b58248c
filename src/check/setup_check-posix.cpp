// The real tools of trelvo --check on POSIX: lstat, getaddrinfo, a bounded connect, libcurl's
// handshake, and the outbox as the file system shows it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "check/setup_check.h"
#include "outbox/outbox.h"
#include "run/run_log.h"

namespace trelvo {

namespace {

TPathFacts InspectPath(const std::string& path) {
  TPathFacts facts;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return facts;
  facts.Exists = true;
  facts.IsSymlink = S_ISLNK(info.st_mode);
  facts.IsDirectory = S_ISDIR(info.st_mode);
  facts.ModeKnown = true;
  facts.Mode = info.st_mode & 07777U;
  facts.OwnedByOther = info.st_uid != geteuid();
  if (const passwd* owner = getpwuid(info.st_uid); owner != nullptr) facts.Owner = owner->pw_name;
  return facts;
}

bool Resolve(const std::string& host, std::vector<std::string>& addresses, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    error = gai_strerror(code);
    return false;
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address =
        entry->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    if (inet_ntop(entry->ai_family, address, text, sizeof text) != nullptr) {
      bool seen = false;
      for (const std::string& known : addresses) seen = seen || known == text;
      if (!seen) addresses.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  return true;
}

bool Connect(const std::string& address, int port, std::chrono::milliseconds bound,
             std::string& error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    error = "not an address: " + address;
    return false;
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    const int ready = poll(&wait, 1, static_cast<int>(bound.count()));
    int socket_error = 0;
    socklen_t size = sizeof socket_error;
    if (ready == 0) {
      error = "no answer within " + std::to_string(bound.count() / 1000) + " s";
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &size) == 0 &&
               socket_error == 0) {
      connected = true;
    } else {
      error = std::strerror(socket_error != 0 ? socket_error : errno);
    }
  } else if (!connected) {
    error = std::strerror(errno);
  }
  close(fd);
  return connected;
}

// Entries of the outbox folder's layout (src/outbox/spool.h) by name, without opening it (which
// would make its subfolders as the user running the check): waiting "*.txt" and claimed
// "*.sending" files, or -1 when the folder cannot be read.
int CountEntries(const std::string& folder, bool claimed_too, std::string& error) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return 0;
    error = folder + ": " + std::strerror(errno);
    return -1;
  }
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    const auto ends_with = [&](std::string_view suffix) {
      return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    };
    if (!ends_with(".txt") && !(claimed_too && ends_with(".sending"))) continue;
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

TOutboxFacts InspectOutbox(const std::string& path) {
  TOutboxFacts facts;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // Not made yet: its folder must let this user make it.
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    facts.Writable = access(parent.c_str(), W_OK | X_OK) == 0;
    if (!facts.Writable) facts.Error = parent + ": " + std::strerror(errno);
    return facts;
  }
  facts.Exists = true;
  facts.Writable = access(path.c_str(), S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK) == 0;
  if (!facts.Writable) {
    facts.Error = std::strerror(errno);
    return facts;
  }
  if (S_ISDIR(info.st_mode)) {
    // The spool folder: one file per waiting notification, refused ones in failed/.
    facts.Waiting = CountEntries(path, true, facts.Error);
    facts.Failed = CountEntries(path + "/failed", false, facts.Error);
    if (facts.Waiting < 0 || facts.Failed < 0) facts.Writable = false;
    return facts;
  }
  // Not a folder: opening says what it is (an earlier version's outbox file) and what to do.
  std::string error;
  if (!TOutbox::Open(path, error)) facts.Error = error;
  facts.Writable = false;
  return facts;
}

}  // namespace

TSetupCheckTools ProcessSetupCheckTools(const TSettingsSources& sources) {
  TSetupCheckTools tools;
  tools.Settings = sources;
  tools.InspectPath = InspectPath;
  tools.StartHttps = [](std::string& error) {
    // Kept for the rest of the process: the handshake below uses the started library.
    static std::unique_ptr<browser::THttpClient> client;
    if (!client) client = browser::StartHttpClient(error);
    return client != nullptr;
  };
  tools.TrustStore = [] { return browser::SystemTrustStore(); };
  tools.Resolve = Resolve;
  tools.Connect = Connect;
  tools.ProbeTls = browser::ProbeTls;
  tools.InspectOutbox = InspectOutbox;
  tools.InspectLog = InspectRunLog;
  return tools;
}

}  // namespace trelvo
