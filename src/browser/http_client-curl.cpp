#include <curl/curl.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "browser/http_client.h"

namespace trelvo::browser {

namespace {

// Collects what the request needs to be judged: the final status and Retry-After.
struct TTransfer {
  long CurrentStatus = 0;
  bool CurrentHasLocation = false;
  std::string CurrentRetryAfter;
  long FinalStatus = 0;  // set once the headers of a final (non-redirect) answer are complete
  std::string RetryAfter;
  size_t BodyBytes = 0;
  size_t MaxBodyBytes = 0;
  bool FollowRedirects = true;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  const std::string_view line(data, size * count);
  if (StartsWithNoCase(line, "http/")) {
    const size_t space = line.find(' ');
    transfer->CurrentStatus =
        space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    transfer->CurrentHasLocation = false;
    transfer->CurrentRetryAfter.clear();
  } else if (StartsWithNoCase(line, "location:")) {
    transfer->CurrentHasLocation = true;
  } else if (StartsWithNoCase(line, "retry-after:")) {
    std::string value(line.substr(12));
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.pop_back();
    }
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    transfer->CurrentRetryAfter = value;
  } else if (line == "\r\n" || line == "\n") {
    const long status = transfer->CurrentStatus;
    const bool redirect =
        status >= 300 && status < 400 && transfer->CurrentHasLocation && transfer->FollowRedirects;
    if (status >= 200 && !redirect) {
      transfer->FinalStatus = status;
      transfer->RetryAfter = transfer->CurrentRetryAfter;
    }
  }
  return size * count;
}

size_t OnBody(char* /*data*/, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  transfer->BodyBytes += size * count;
  // The body is not needed; stop reading once past the cap.
  return transfer->BodyBytes > transfer->MaxBodyBytes ? 0 : size * count;
}

bool Exists(const char* path, bool directory) {
  struct stat info {};
  return path != nullptr && stat(path, &info) == 0 &&
         (directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

// libcurl's built-in trust store locations.
struct TTrustDefaults {
  std::string Bundle;
  std::string Directory;
};

const TTrustDefaults& TrustDefaults() {
  static const TTrustDefaults defaults = [] {
    TTrustDefaults found;
    if (CURL* probe = curl_easy_init()) {
      char* bundle = nullptr;
      char* directory = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle) == CURLE_OK && Exists(bundle, false)) {
        found.Bundle = bundle;
      }
      if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &directory) == CURLE_OK &&
          Exists(directory, true)) {
        found.Directory = directory;
      }
      curl_easy_cleanup(probe);
    }
    return found;
  }();
  return defaults;
}

THttpResult::TKind Classify(CURLcode code, bool request_sent) {
  using TKind = THttpResult::TKind;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    // A handshake that broke off (a reset, a peer that speaks no TLS): no certificate was judged.
    case CURLE_SSL_CONNECT_ERROR:
      return TKind::NotConnected;
    case CURLE_OPERATION_TIMEDOUT:
      return TKind::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TKind::TlsFailed;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TKind::BadRedirect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
      return request_sent ? TKind::ConnectionLost : TKind::NotConnected;
    default:
      return TKind::Failed;
  }
}

class TCurlClient final : public THttpClient {
 public:
  ~TCurlClient() override { curl_global_cleanup(); }

  THttpResult Get(const std::string& url, const THttpOptions& options) override {
    THttpResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      result.Error = "the HTTPS client could not make a request handle";
      return result;
    }
    TTransfer transfer;
    transfer.MaxBodyBytes = options.MaxBodyBytes;
    transfer.FollowRedirects = options.MaxRedirects > 0;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    // Redirects as a browser follows them, but never away from https.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, transfer.FollowRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.MaxRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.Timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.ConnectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Trust: the system's hashed directory (looked up per certificate, not read whole) plus
    // ca_file; the whole system bundle only where there is no directory.
    const TTrustDefaults& trust = TrustDefaults();
    if (!trust.Directory.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAPATH, trust.Directory.c_str());
      curl_easy_setopt(curl, CURLOPT_CAINFO,
                       options.CaFile.empty() ? nullptr : options.CaFile.c_str());
    } else if (!options.CaFile.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, options.CaFile.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.UserAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    long request_size = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
    result.RequestSent = request_size > 0;
    curl_easy_cleanup(curl);

    if (transfer.FinalStatus > 0) {
      // The answer's status and headers arrived: what follows does not change the outcome.
      result.Kind = THttpResult::TKind::Answered;
      result.Status = transfer.FinalStatus;
      result.RetryAfter = transfer.RetryAfter;
      return result;
    }
    result.Kind = Classify(code, result.RequestSent);
    result.Error = curl_easy_strerror(code);
    if (error_text[0] != '\0' && std::strcmp(error_text, result.Error.c_str()) != 0) {
      result.Error += std::string(": ") + error_text;
    }
    while (!result.Error.empty() && (result.Error.back() == '\n' || result.Error.back() == '\r')) {
      result.Error.pop_back();
    }
    return result;
  }
};

}  // namespace

std::unique_ptr<THttpClient> StartHttpClient(std::string& error) {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    error = std::string("the HTTPS client (libcurl) did not start: ") + curl_easy_strerror(code);
    return nullptr;
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    curl_global_cleanup();
    error = "the HTTPS client (libcurl) was built without TLS; install libcurl4 with OpenSSL";
    return nullptr;
  }
  return std::make_unique<TCurlClient>();
}

std::string SystemTrustStore() {
  const TTrustDefaults& trust = TrustDefaults();
  return !trust.Directory.empty() ? trust.Directory : trust.Bundle;
}

}  // namespace trelvo::browser
