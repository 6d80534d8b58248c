#include "gateway/server.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "gateway/message_json.h"
#include "gateway/message_store.h"
#include "gateway/page.h"
#include "gateway/request_log.h"

namespace trelvo::gateway {
namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr int kDefaultLimit = 100;
constexpr int kMaxLimit = 1000;

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body), kJson);
}

void SendError(httplib::Response& res, int status, const std::string& error,
               const std::string& key = "") {
  json body = {{"error", error}};
  if (!key.empty()) body["key"] = key;
  SendJson(res, status, body);
}

/// A whole number from `min` to `max`, or nothing.
std::optional<int64_t> ParseNumber(const std::string& text, int64_t min, int64_t max) {
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < min ||
      number > max) {
    return std::nullopt;
  }
  return number;
}

/// The password of an "Authorization: Basic ..." header, or nothing.
std::optional<std::string> BasicPassword(const std::string& header) {
  constexpr std::string_view kScheme = "Basic ";
  if (header.size() <= kScheme.size() || header.compare(0, kScheme.size(), kScheme) != 0) {
    return std::nullopt;
  }
  const std::string encoded = header.substr(kScheme.size());
  if (encoded.size() % 4 != 0 || encoded.size() > 1024) return std::nullopt;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                   reinterpret_cast<const unsigned char*>(encoded.data()),
                                   static_cast<int>(encoded.size()));
  if (size < 0) return std::nullopt;
  size_t length = static_cast<size_t>(size);
  for (size_t i = encoded.size(); i > 0 && encoded[i - 1] == '=' && length > 0; --i) --length;
  decoded.resize(length);
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return decoded.substr(colon + 1);
}

}  // namespace

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

struct TGatewayServer::TImpl {
  TServerConfig Config;
  TMessageStore& Store;
  std::unique_ptr<httplib::SSLServer> Server;
  std::mutex RandomMutex;
  std::mt19937_64 Random{std::random_device{}()};
  std::mutex LogMutex;
  std::atomic<int64_t> Refused{0};
  std::atomic<int64_t> FailedOnPurpose{0};

  TImpl(TServerConfig config, TMessageStore& store) : Config(std::move(config)), Store(store) {}

  double Draw() {
    std::lock_guard lock(RandomMutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(Random);
  }

  void Log(const httplib::Request& req, const httplib::Response& res) {
    const std::string line = RequestLogLine(
        {UtcTimestamp(), req.remote_addr, req.method, req.target, res.status}, Config.Credentials);
    std::lock_guard lock(LogMutex);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  /// Basic authentication for everything but the send endpoint, when a UI password is set.
  httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) {
    if (Config.UiPassword.empty() || req.path.rfind("/send/", 0) == 0) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    const std::optional<std::string> password =
        BasicPassword(req.get_header_value("Authorization"));
    if (password && SecretsEqual(*password, Config.UiPassword)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.set_header("WWW-Authenticate", "Basic realm=\"trelvo-gateway\", charset=\"UTF-8\"");
    SendError(res, 401, "this gateway's page and API need its UI password");
    return httplib::Server::HandlerResponse::Handled;
  }

  void Send(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET") {
      res.set_header("Allow", "GET");
      SendError(res, 405, "sends are GET requests");
      return;
    }
    if (Config.Chaos.DelayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(Config.Chaos.DelayMs));
    }
    TSendVerdict verdict = ParseSendRequest(req.target, Config.Credentials);
    if (verdict.Status != 200) {
      ++Refused;
      SendError(res, verdict.Status, verdict.Error, verdict.Key);
      return;
    }
    const TChaosDecision decision = DecideChaos(Config.Chaos, Draw());
    if (!decision.Store) {
      ++FailedOnPurpose;
      SendError(res, decision.Status, decision.Reason);
      return;
    }
    const TSendMessage& m = verdict.Message;
    const int64_t id = Store.Add(UtcTimestamp(), m.To, m.Text, m.MaskedQuery);
    SendJson(res, decision.Status, {{"status", "sent"}, {"id", id}});
  }

  void ListMessages(const httplib::Request& req, httplib::Response& res) {
    TMessageFilter filter;
    filter.Limit = kDefaultLimit;
    if (req.has_param("to")) {
      filter.To = req.get_param_value("to");
      if (!filter.To.empty() && filter.To.find('@') == std::string::npos) filter.To += "@c.us";
    }
    if (req.has_param("limit")) {
      const std::optional<int64_t> limit = ParseNumber(req.get_param_value("limit"), 1, kMaxLimit);
      if (!limit) {
        SendError(res, 400, "limit must be a whole number from 1 to 1000", "limit");
        return;
      }
      filter.Limit = static_cast<int>(*limit);
    }
    if (req.has_param("since")) {
      const std::optional<int64_t> since =
          ParseNumber(req.get_param_value("since"), 0, std::numeric_limits<int64_t>::max());
      if (!since) {
        SendError(res, 400, "since must be a message id (a whole number, 0 or more)", "since");
        return;
      }
      filter.SinceId = *since;
      filter.OldestFirst = true;
    }
    TMessageFields fields = kAllMessageFields;
    if (req.has_param("fields")) {
      const std::optional<TMessageFields> asked = ParseMessageFields(req.get_param_value("fields"));
      if (!asked) {
        SendError(res, 400,
                  "fields must be a comma-separated list of id, received_at, to, text, html, query",
                  "fields");
        return;
      }
      fields = *asked;
    }
    filter.WithContent = NeedsContent(fields);
    res.status = 200;
    res.set_content(MessageListJson(Store.List(filter), fields), kJson);
  }

  /// One message by id, or the newest for "latest"; as JSON, or its text alone for format=text.
  void GetMessage(const httplib::Request& req, httplib::Response& res) {
    const std::string which = req.matches[1].str();
    std::optional<TStoredMessage> message;
    if (which == "latest") {
      std::vector<TStoredMessage> newest = Store.List({"", 0, 1});
      if (!newest.empty()) message = std::move(newest.front());
    } else if (const std::optional<int64_t> id =
                   ParseNumber(which, 1, std::numeric_limits<int64_t>::max())) {
      message = Store.Get(*id);
    }
    if (!message) {
      SendError(res, 404, which == "latest" ? "no messages yet" : "no message with id " + which);
      return;
    }
    if (req.get_param_value("format") == "text") {
      res.set_content(message->Text + "\n", "text/plain; charset=utf-8");
      return;
    }
    res.status = 200;
    res.set_content(MessageJson(*message), kJson);
  }

  void Routes() {
    httplib::SSLServer& s = *Server;
    s.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return Guard(req, res); });
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", PageContentSecurityPolicy());
      res.set_header("Cache-Control", "no-store");
      res.set_content(PageHtml(), "text/html; charset=utf-8");
    });
    s.Get("/send/.*",
          [this](const httplib::Request& req, httplib::Response& res) { Send(req, res); });
    s.Post("/send/.*",
           [this](const httplib::Request& req, httplib::Response& res) { Send(req, res); });
    s.Get("/api/messages",
          [this](const httplib::Request& req, httplib::Response& res) { ListMessages(req, res); });
    s.Get(R"(/api/messages/([^/]+))",
          [this](const httplib::Request& req, httplib::Response& res) { GetMessage(req, res); });
    s.Delete("/api/messages", [this](const httplib::Request&, httplib::Response& res) {
      SendJson(res, 200, {{"deleted", Store.DeleteAll()}});
    });
    s.Get("/api/stats", [this](const httplib::Request&, httplib::Response& res) {
      SendJson(res, 200,
               {{"stored", Store.Count()},
                {"refused", Refused.load()},
                {"failed_on_purpose", FailedOnPurpose.load()}});
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                    httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      if (res.status == 414) {
        // The server refused the request line before any handler saw it.
        SendError(res, 400,
                  "request too long: the limit is " + std::to_string(kMaxTargetLength) + " bytes");
      } else if (res.status == 404) {
        SendError(res, 404,
                  "no such address: " + MaskSecrets(MaskTarget(req.path), Config.Credentials));
      } else {
        SendError(res, res.status, "request refused (" + std::to_string(res.status) + ")");
      }
      return httplib::Server::HandlerResponse::Handled;
    }));
    s.set_exception_handler(
        [this](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
          // The cause goes to the operator's log only: it may name local files.
          std::string what = "unknown failure";
          try {
            std::rethrow_exception(std::move(failure));
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          {
            std::lock_guard lock(LogMutex);
            std::fprintf(stderr, "trelvo-gateway: %s\n", what.c_str());
          }
          SendError(res, 500, "internal error; the gateway's log says what failed");
        });
    s.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
  }
};

TGatewayServer::TGatewayServer(TServerConfig config, TMessageStore& store)
    : Impl(std::make_unique<TImpl>(std::move(config), store)) {}

TGatewayServer::~TGatewayServer() = default;

int TGatewayServer::Bind() {
  TImpl& impl = *Impl;
  impl.Server = std::make_unique<httplib::SSLServer>(impl.Config.CertificateFile.c_str(),
                                                     impl.Config.KeyFile.c_str());
  if (!impl.Server->is_valid()) {
    throw std::runtime_error("cannot load the server certificate " + impl.Config.CertificateFile +
                             " or its key " + impl.Config.KeyFile +
                             "; delete both to have them made again");
  }
  const size_t threads = std::max<size_t>(1, impl.Config.Threads);
  impl.Server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second gateway bind the
  // same port and take half of the connections.
  impl.Server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers go out in more than one write; without this, Nagle's algorithm and the client's
  // delayed acknowledgement hold each one for 40 ms.
  impl.Server->set_tcp_nodelay(true);
  impl.Server->set_keep_alive_max_count(1000);
  impl.Server->set_keep_alive_timeout(2);
  impl.Server->set_read_timeout(10);
  impl.Server->set_write_timeout(10);
  impl.Routes();

  const std::string& host = impl.Config.Host;
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  int port = impl.Config.Port;
  if (port == 0) {
    port = impl.Server->bind_to_any_port(host);
    if (port <= 0) port = -1;
  } else if (!impl.Server->bind_to_port(host, port)) {
    port = -1;
  }
  if (port < 0) {
    throw std::runtime_error("cannot listen on " + shown + ":" + std::to_string(impl.Config.Port) +
                             " (in use, or not an address of this machine); pick another with "
                             "--listen HOST:PORT, or port 0 for any free one");
  }
  return port;
}

bool TGatewayServer::Serve() { return Impl->Server && Impl->Server->listen_after_bind(); }

void TGatewayServer::Stop() {
  if (Impl->Server) Impl->Server->stop();
}

}  // namespace trelvo::gateway
