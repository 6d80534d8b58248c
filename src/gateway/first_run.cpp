#include "gateway/first_run.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "gateway/certificates.h"
#include "gateway/gateway_options.h"

namespace trelvo::gateway {
namespace {

constexpr std::string_view kLowerAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kUpperAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
/// A server certificate is made again when it has less than this left, at a start or while the
/// gateway runs, so that it never ends in use.
constexpr long kMinRemainingSeconds = 30L * 86400;

/// The hosts a server certificate names for a gateway on `listen_host`: localhost, 127.0.0.1,
/// ::1 and the listen address when it is another specific one.
std::vector<std::string> ServedHosts(const std::string& listen_host) {
  std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1"};
  if (!IsWildcardAddress(listen_host) &&
      std::find(hosts.begin(), hosts.end(), listen_host) == hosts.end()) {
    hosts.push_back(listen_host);
  }
  return hosts;
}

bool IsIpAddress(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WritePrivate(const std::string& path, const std::string& text) {
  std::string error;
  if (!WritePrivateFile(path, text, error)) throw std::runtime_error(error);
}

/// A public file: written whole, readable by everyone (certificates).
void WritePublic(const std::string& path, const std::string& text) {
  WritePrivate(path, text);
  if (chmod(path.c_str(), 0644) != 0) {
    throw std::runtime_error("cannot set the mode of " + path + ": " + std::strerror(errno));
  }
}

std::string TrimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

/// The stored credential in `path`, made when missing; `valid` checks its form.
std::string StoredCredential(const std::string& path, const char* what, std::string_view alphabet,
                             size_t length, bool (*valid)(const std::string&),
                             std::vector<std::string>& notes) {
  if (!Exists(path)) {
    std::string made = RandomText(alphabet, length);
    WritePrivate(path, made + "\n");
    notes.push_back(std::string("made a new ") + what + " in " + path);
    return made;
  }
  std::string stored = TrimmedLine(ReadFile(path));
  if (!valid(stored)) {
    throw std::runtime_error(path + " does not hold a valid " + what + " (" +
                             std::to_string(length) + " " +
                             (alphabet == kLowerAlphabet ? "lower" : "upper") +
                             "-case letters or digits); fix it, or delete it to get a new one");
  }
  return stored;
}

/// The first line of an owner-only file given with `option`, checked by `valid`.
std::string ReadCredentialFile(const std::string& path, const char* option, const char* what,
                               bool (*valid)(const std::string&)) {
  std::string line = ReadOwnerOnlyLine(path, option);
  if (!valid(line)) {
    throw std::runtime_error(std::string(option) + " " + path + " does not hold a valid " + what +
                             " on its first line");
  }
  return line;
}

TCertificateOptions ServerNames(const std::vector<std::string>& hosts) {
  TCertificateOptions names;
  for (const std::string& host : hosts) {
    (IsIpAddress(host) ? names.IpAddresses : names.DnsNames).push_back(host);
  }
  return names;
}

/// Makes a new server certificate for `hosts`, signed by `ca`, when the one in `files` would not
/// serve them for another kMinRemainingSeconds or lives longer than kServerCertificateSeconds;
/// the line that says so, or empty when it was kept.
std::string RenewIfDue(const TDataFiles& files, const TPemPair& ca,
                       const std::vector<std::string>& hosts) {
  std::string problem = "there was none";
  if (Exists(files.ServerCertificate) && Exists(files.ServerKey)) {
    const TPemPair server = {ReadFile(files.ServerCertificate), ReadFile(files.ServerKey)};
    problem.clear();
    for (const std::string& host : hosts) {
      if (problem.empty()) {
        problem = ServerCertificateProblem(ca, server, host, kMinRemainingSeconds);
      }
    }
    // One day of slack for the hour it starts early.
    if (problem.empty() &&
        CertificateLifetimeSeconds(server.CertificatePem) > kServerCertificateSeconds + 86400) {
      problem =
          "it lived longer than " + std::to_string(kServerCertificateSeconds / 86400) + " days";
    }
  }
  if (problem.empty()) return {};
  const TPemPair server = MakeServerCertificate(ca, ServerNames(hosts));
  WritePrivate(files.ServerKey, server.PrivateKeyPem);
  WritePublic(files.ServerCertificate, server.CertificatePem);
  return "made a server certificate in " + files.ServerCertificate + " (" + problem + ")";
}

}  // namespace

bool RenewServerCertificate(const TDataFiles& files, const std::string& listen_host,
                            std::string& note) {
  const TPemPair ca = {ReadFile(files.CaCertificate), ReadFile(files.CaKey)};
  note = RenewIfDue(files, ca, ServedHosts(listen_host));
  return !note.empty();
}

std::string ReadOwnerOnlyLine(const std::string& path, const char* option) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) {
    throw std::runtime_error(std::string("cannot read ") + option + " " + path + ": " +
                             std::strerror(errno));
  }
  if (info.st_mode & 0077) {
    throw std::runtime_error(std::string(option) + " " + path +
                             " is open to other users; restrict it with: chmod 600 " + path);
  }
  const std::string text = ReadFile(path);
  return TrimmedLine(text.substr(0, text.find('\n')));
}

TCredentials GivenCredentials(const TGatewayOptions& options) {
  TCredentials given{options.AccountToken, options.InstanceId};
  if (!options.AccountTokenFile.empty()) {
    given.AccountToken =
        ReadCredentialFile(options.AccountTokenFile, "--account-token-file",
                           "account token (7 lower-case letters or digits)", IsAccountToken);
  }
  if (!options.InstanceIdFile.empty()) {
    given.InstanceId =
        ReadCredentialFile(options.InstanceIdFile, "--instance-id-file",
                           "instance id (11 upper-case letters or digits)", IsInstanceId);
  }
  return given;
}

TDataFiles DataFilesIn(const std::string& dir) {
  const std::filesystem::path base = std::filesystem::absolute(dir).lexically_normal();
  auto at = [&base](const char* name) { return (base / name).string(); };
  std::string shown = base.string();
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return {shown,
          at("ca.pem"),
          at("ca-key.pem"),
          at("server.pem"),
          at("server-key.pem"),
          at("account_token"),
          at("instance_id"),
          at("trelvo.ini"),
          at("messages.db")};
}

std::string RandomText(std::string_view alphabet, size_t length) {
  // Rejection sampling: bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so every character is equally likely.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string text;
  while (text.size() < length) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      throw std::runtime_error("the system's random source failed; cannot make secrets");
    }
    for (unsigned char byte : bytes) {
      if (byte < limit && text.size() < length) text += alphabet[byte % alphabet.size()];
    }
  }
  return text;
}

std::string ClientSettingsText(const std::string& base_address, const TCredentials& credentials,
                               const std::string& ca_file) {
  return "# Written by trelvo-gateway at every start: send with trelvo --config <this file>.\n"
         "[gateway]\n"
         "base_address = " +
         base_address +
         "\n"
         "account_token = " +
         credentials.AccountToken +
         "\n"
         "instance_id = " +
         credentials.InstanceId +
         "\n"
         "ca_file = " +
         ca_file + "\n";
}

TDataFolder PrepareDataFolder(const std::string& dir, const TCredentials& given,
                              const std::string& listen_host) {
  TDataFolder folder;
  folder.Files = DataFilesIn(dir);
  const TDataFiles& files = folder.Files;

  std::error_code ec;
  if (!std::filesystem::is_directory(files.Dir, ec)) {
    std::filesystem::create_directories(files.Dir, ec);
    if (ec) {
      throw std::runtime_error("cannot create data folder " + files.Dir + ": " + ec.message() +
                               "; name another one with --data DIR");
    }
    if (chmod(files.Dir.c_str(), 0700) != 0) {
      throw std::runtime_error("cannot restrict data folder " + files.Dir + ": " +
                               std::strerror(errno));
    }
    folder.Notes.push_back("made data folder " + files.Dir);
  } else {
    // The keys and secrets go into it, and whoever may write there could replace them: an
    // existing folder must be this user's and closed to everyone else. It is refused rather
    // than changed, since it may be a folder that others rely on.
    struct stat info = {};
    if (stat(files.Dir.c_str(), &info) != 0) {
      throw std::runtime_error("cannot read data folder " + files.Dir + ": " +
                               std::strerror(errno));
    }
    if (info.st_uid != geteuid()) {
      throw std::runtime_error("data folder " + files.Dir +
                               " belongs to another user; name one of your own with --data DIR");
    }
    if (info.st_mode & 0077) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      throw std::runtime_error("data folder " + files.Dir + " is open to other users (mode " +
                               mode + "); restrict it with: chmod 700 " + files.Dir +
                               ", or name another with --data DIR");
    }
  }

  // The names the server certificate needs, and the scope of the authority that signs it:
  // localhost, all of 127.0.0.0/8 and ::1 (so that another loopback address keeps the same
  // authority), and the listen address when it is another specific one.
  const std::vector<std::string> hosts = ServedHosts(listen_host);
  TAuthorityScope scope = {{"localhost"}, {"127.0.0.0/8", "::1/128"}};
  if (hosts.size() > 3 && !IsLoopbackAddress(listen_host)) {
    (IsIpAddress(listen_host) ? scope.IpRanges : scope.DnsNames).push_back(listen_host);
  }
  const TCertificateOptions names = ServerNames(hosts);

  // The authority: made once, since every client has to trust it; replaced only when trusting
  // it would trust more than this gateway's own names (an authority made before it was
  // constrained), or when it does not cover a new listen address.
  TPemPair ca;
  const char* made_why = nullptr;
  std::string unfit;
  if (!Exists(files.CaCertificate) && !Exists(files.CaKey)) {
    made_why = "made a certificate authority in ";
  } else if (!Exists(files.CaCertificate) || !Exists(files.CaKey)) {
    throw std::runtime_error("only one of " + files.CaCertificate + " and " + files.CaKey +
                             " exists; restore the other, or delete both to make a new authority");
  } else {
    ca = {ReadFile(files.CaCertificate), ReadFile(files.CaKey)};
    unfit = AuthorityProblem(ca.CertificatePem, names);
    if (!unfit.empty()) made_why = "replaced the certificate authority in ";
  }
  if (made_why) {
    ca = MakeCertificateAuthority("trelvo-gateway local authority", scope);
    WritePrivate(files.CaKey, ca.PrivateKeyPem);
    WritePublic(files.CaCertificate, ca.CertificatePem);
    folder.Notes.push_back(
        made_why + files.CaCertificate +
        (unfit.empty() ? std::string()
                       : " (" + unfit +
                             "); clients must trust the new one: copy it over the file each "
                             "client's ca_file names (on Windows: certutil -addstore Root "
                             "ca.pem); until then their sends fail verification"));
  }

  // The server certificate: replaced whenever it would not serve this run.
  if (std::string note = RenewIfDue(files, ca, hosts); !note.empty()) folder.Notes.push_back(note);

  folder.Credentials.AccountToken =
      given.AccountToken.empty() ? StoredCredential(files.AccountToken, "account token",
                                                    kLowerAlphabet, 7, IsAccountToken, folder.Notes)
                                 : given.AccountToken;
  folder.Credentials.InstanceId =
      given.InstanceId.empty() ? StoredCredential(files.InstanceId, "instance id", kUpperAlphabet,
                                                  11, IsInstanceId, folder.Notes)
                               : given.InstanceId;
  return folder;
}

}  // namespace trelvo::gateway

namespace trelvo::gateway {

void WriteClientSettings(const TDataFolder& folder, const std::string& base_address) {
  WritePrivate(folder.Files.ClientSettings,
               ClientSettingsText(base_address, folder.Credentials, folder.Files.CaCertificate));
}

}  // namespace trelvo::gateway
