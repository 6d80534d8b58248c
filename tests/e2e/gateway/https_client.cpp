/*
 * Fetch opens a TLS connection that must verify against the target's CA file and host, writes one
 * request, reads until the connection ends and hands the collected bytes to ParseResponse.
 * Failures before parsing return early with Error set and Status still 0. Connection state is
 * local to each call, but OpenSSL's error queue belongs to the thread, so it is emptied after use.
 */
#include "https_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

namespace trelvo::gateway::e2e {
namespace {

// Takes the oldest queued error for the text, then drops the rest so that a later failure does not
// report a stale one.
std::string OpenSslError(const char* what) {
  std::string text = what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += std::string(": ") + buffer;
  }
  ERR_clear_error();
  return text;
}

/// Splits "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody" into the response; undoes chunked encoding.
void ParseResponse(const std::string& raw, THttpsResponse& response) {
  const size_t end = raw.find("\r\n\r\n");
  // An empty answer ends here too, leaving Status at 0.
  if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) {
    response.Error = "malformed answer: " + raw.substr(0, 200);
    return;
  }
  const size_t space = raw.find(' ');
  response.Status = std::stoi(raw.substr(space + 1, 3));
  // Starts after the status line. The last header's line break is the one at `end`, so `line` then
  // becomes end + 2 and the loop stops; with no headers it starts there.
  size_t line = raw.find("\r\n") + 2;
  while (line < end) {
    const size_t next = raw.find("\r\n", line);
    const std::string header = raw.substr(line, next - line);
    const size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      size_t value = colon + 1;
      while (value < header.size() && header[value] == ' ') ++value;
      // A repeated header keeps its last value.
      response.Headers[name] = header.substr(value);
    }
    line = next + 2;
  }
  std::string body = raw.substr(end + 4);
  if (response.Headers["transfer-encoding"] == "chunked") {
    std::string joined;
    size_t at = 0;
    while (at < body.size()) {
      const size_t size_end = body.find("\r\n", at);
      const size_t size = std::stoul(body.substr(at, size_end - at), nullptr, 16);
      if (size == 0) break;
      joined += body.substr(size_end + 2, size);
      // Skips the size line, the data and the data's own line break: in "4\r\nwiki\r\n0\r\n\r\n"
      // size_end is 1, the data starts at 3 and the next size is at 1 + 2 + 4 + 2 = 9.
      at = size_end + 2 + size + 2;
    }
    body = joined;
  }
  response.Body = body;
}

}  // namespace

THttpsResponse Fetch(const THttpsTarget& to, const std::string& method, const std::string& target,
                     const std::string& extra_headers) {
  THttpsResponse response;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), to.CaFile.c_str(), nullptr) != 1) {
    response.Error = OpenSslError(("cannot load CA file " + to.CaFile).c_str());
    return response;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

  const std::string address =
      (to.Host.find(':') != std::string::npos ? "[" + to.Host + "]" : to.Host) + ":" +
      std::to_string(to.Port);
  std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_ssl_connect(ctx.get()), BIO_free_all);
  // Borrowed from the BIO chain, which frees it.
  SSL* ssl = nullptr;
  BIO_get_ssl(bio.get(), &ssl);
  BIO_set_conn_hostname(bio.get(), address.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  const bool is_ip = to.Host.find_first_not_of("0123456789.") == std::string::npos ||
                     to.Host.find(':') != std::string::npos;
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, to.Host.c_str());
  } else {
    // SSL_set_tlsext_host_name without its C cast.
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(to.Host.c_str()));
    X509_VERIFY_PARAM_set1_host(param, to.Host.c_str(), 0);
  }
  if (BIO_do_connect(bio.get()) <= 0) {
    // Stays X509_V_OK when the failure came before certificate checking, such as a refused TCP
    // connection; the OpenSSL queue then supplies the reason.
    const long verify = SSL_get_verify_result(ssl);
    response.Error = verify != X509_V_OK ? std::string("certificate refused: ") +
                                               X509_verify_cert_error_string(verify)
                                         : OpenSslError(("cannot connect to " + address).c_str());
    return response;
  }

  // The final line break makes the empty line that ends the headers.
  const std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + address +
                              "\r\nConnection: close\r\n" + extra_headers + "\r\n";
  if (BIO_write(bio.get(), request.data(), static_cast<int>(request.size())) !=
      static_cast<int>(request.size())) {
    response.Error = OpenSslError("cannot send the request");
    return response;
  }
  std::string raw;
  char buffer[16384];
  while (true) {
    const int n = BIO_read(bio.get(), buffer, sizeof buffer);
    // Connection: close makes the server's closing mark the end of the answer.
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  ERR_clear_error();
  ParseResponse(raw, response);
  return response;
}

}  // namespace trelvo::gateway::e2e
