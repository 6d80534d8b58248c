// The platform's tools of trelvo --check on POSIX (setup_check_platform.h): lstat, getaddrinfo, a
// bounded connect, libcurl's handshake.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "check/setup_check_platform.h"
#include "platform/accounts.h"
#include "request/proxy_choice.h"

namespace trelvo::check_platform {

TPathFacts InspectPath(const std::string& path) {
  TPathFacts facts;
  struct stat info = {};
  if (lstat(path.c_str(), &info) != 0) return facts;
  facts.Exists = true;
  facts.IsSymlink = S_ISLNK(info.st_mode);
  facts.IsDirectory = S_ISDIR(info.st_mode);
  facts.ModeKnown = true;
  facts.Mode = info.st_mode & 07777U;
  facts.OwnedByOther = info.st_uid != geteuid();
  facts.Owner = UserName(info.st_uid);
  facts.OwnedByRoot = info.st_uid == 0;
  facts.Group = GroupName(info.st_gid);
  facts.GroupIsRoots = info.st_gid == 0;
  return facts;
}

bool CanRead(const std::string& path, std::string& error) {
  // Without blocking: a FIFO named as a file must not hold the check.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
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

browser::TTlsProbe ProbeTls(const std::string& base_address, const browser::THttpOptions& options) {
  return browser::ProbeTls(base_address, options);
}

std::string UnreadableSettingsFix(const std::string& file) {
  return "let the user that runs trelvo read " + file +
         ": on a host, root owns it with the group "
         "trelvo (chown root:trelvo " +
         file + "; chmod 640 " + file +
         ") and that user is in the group (adduser USER trelvo); a user's own file is theirs "
         "alone (chmod 600)";
}

bool RequestsReadCaFile() { return true; }

std::optional<std::string> ProxyBeforeHandshake(
    const TEndpoint& gateway, const std::string& proxy_setting,
    const std::function<std::optional<std::string>(const char* name)>& get_env) {
  // The rule every request follows (proxy_choice.h), no_proxy included.
  return ProxyFor(gateway.Scheme, gateway.Host, proxy_setting, get_env);
}

std::string UntrustedIssuerFix() {
  return "set ca_file to the certificate (PEM) of the authority that issued it, or add that "
         "authority to the system's trust store (update-ca-certificates)";
}

}  // namespace trelvo::check_platform
