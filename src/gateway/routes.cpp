#include "gateway/routes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "gateway/gateway_options.h"
#include "gateway/message_json.h"
#include "gateway/message_store.h"
#include "gateway/page.h"
#include "gateway/send_request.h"
#include "gateway/server.h"
#include "request/percent_encoding.h"

namespace trelvo::gateway {
namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json; charset=utf-8";
/// The page's icon: shown before a password is asked for, and it tells nothing.
constexpr std::string_view kIconPath = "/favicon.ico";
constexpr int kDefaultLimit = 100;
constexpr int kMaxLimit = 1000;
/// A listing is written in pieces of about this many bytes, each from a few rows read afresh.
constexpr size_t kPieceBytes = 32 * 1024;
constexpr int kRowsWithContent = 1;
constexpr int kRowsWithoutContent = 250;

/// The pieces of one listing. Each reads its page from the store by id (after the last one
/// written), so that no message is skipped or written twice however the store changes between
/// pieces, and the store is never held while a reader is slow.
class TListing {
 public:
  TListing(TMessageStore& store, TMessageFilter filter, TMessageFields fields)
      : Store(&store), Filter(std::move(filter)), Left(Filter.Limit), Fields(fields) {}

  /// The next piece; empty once the listing has been written whole.
  std::string operator()() {
    if (Done) return {};
    std::string piece(Started ? "" : kListOpen);
    Started = true;
    while (Left > 0 && piece.size() < kPieceBytes) {
      TMessageFilter page = Filter;
      page.Limit = std::min(Left, Filter.WithContent ? kRowsWithContent : kRowsWithoutContent);
      const std::vector<TStoredMessage> rows = Store->List(page);
      if (rows.empty()) break;
      AppendListedMessages(piece, rows, Fields, Written == 0);
      Written += rows.size();
      Left = static_cast<int>(rows.size()) < page.Limit ? 0 : Left - page.Limit;
      (Filter.OldestFirst ? Filter.SinceId : Filter.BeforeId) = rows.back().Id;
    }
    if (Left == 0 || piece.size() < kPieceBytes) {
      piece += kListClose;
      Done = true;
    }
    return piece;
  }

  bool Finished() const { return Done; }

 private:
  TMessageStore* Store;
  TMessageFilter Filter;
  int Left;
  TMessageFields Fields;
  bool Started = false;
  size_t Written = 0;
  bool Done = false;
};

TAnswer JsonAnswer(int status, const json& body) {
  TAnswer answer;
  answer.Status = status;
  answer.ContentType = kJson;
  answer.Body = JsonText(body) + "\n";
  return answer;
}

/// The decoded path of a target: what routing goes by.
std::string PathOf(const std::string& target) {
  return PercentDecode(std::string_view(target).substr(0, target.find('?')));
}

/// The API's query, each key decoded strictly and given once, or the 400 that says what is
/// wrong with `error` and `key`, as sends are answered.
struct TApiQuery {
  std::map<std::string, std::string, std::less<>> Values;
  std::optional<TAnswer> Refusal;

  const std::string* Find(std::string_view key) const {
    const auto it = Values.find(key);
    return it == Values.end() ? nullptr : &it->second;
  }
};

/// Reads the target's query, taking only `keys`; empty pieces ("&&") are skipped.
TApiQuery ReadApiQuery(const std::string& target, std::initializer_list<std::string_view> keys) {
  TApiQuery query;
  const size_t question = target.find('?');
  std::string_view rest = question == std::string::npos
                              ? std::string_view()
                              : std::string_view(target).substr(question + 1);
  while (!rest.empty() && !query.Refusal) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::optional<std::string> key = StrictPercentDecode(pair.substr(0, eq));
    const std::optional<std::string> value =
        eq == std::string_view::npos ? std::string() : StrictPercentDecode(pair.substr(eq + 1));
    if (!key) {
      query.Refusal = ErrorAnswer(400, "malformed percent escape in a query key");
    } else if (!value) {
      query.Refusal = ErrorAnswer(
          400, "malformed percent escape in " + *key + " (a % must be followed by two hex digits)",
          *key);
    } else if (std::find(keys.begin(), keys.end(), *key) == keys.end()) {
      query.Refusal = ErrorAnswer(400, "unknown query key " + *key, *key);
    } else if (!query.Values.emplace(*key, *value).second) {
      query.Refusal = ErrorAnswer(400, "query key " + *key + " is given more than once", *key);
    }
  }
  return query;
}

/// A 500 whose cause goes to the operator's log only: it may name local files.
TAnswer InternalError(const std::string& cause) {
  TAnswer answer = ErrorAnswer(500, "internal error; the gateway's log says what failed");
  answer.LogNote = cause;
  return answer;
}

bool IsSendPath(const std::string& path) { return path.rfind("/send/", 0) == 0; }

/// The message part of "/api/messages/ID", or nothing for any other path.
std::optional<std::string> MessagePart(const std::string& path) {
  constexpr std::string_view kPrefix = "/api/messages/";
  if (path.size() <= kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0) {
    return std::nullopt;
  }
  std::string rest = path.substr(kPrefix.size());
  if (rest.find('/') != std::string::npos) return std::nullopt;
  return rest;
}

/// The methods a path takes, e.g. "GET, HEAD, OPTIONS"; empty for a path the gateway does not
/// serve. "*" is the server as a whole (OPTIONS *).
std::string AllowedMethods(const std::string& path) {
  if (IsSendPath(path)) return "GET, OPTIONS";
  if (path == "/" || path == kIconPath || path == "/api/stats" || MessagePart(path)) {
    return "GET, HEAD, OPTIONS";
  }
  if (path == "/api/messages") return "GET, HEAD, DELETE, OPTIONS";
  if (path == "*") return "OPTIONS";
  return "";
}

/// The one answer for every address the gateway does not serve: it names nothing of the request,
/// so that no answer tells one guessed path from another.
TAnswer NoSuchAddress() { return ErrorAnswer(404, "no such address"); }

bool Allows(const std::string& allowed, const std::string& method) {
  size_t at = 0;
  while (at < allowed.size()) {
    size_t end = allowed.find(", ", at);
    if (end == std::string::npos) end = allowed.size();
    if (allowed.compare(at, end - at, method) == 0) return true;
    at = end + 2;
  }
  return false;
}

}  // namespace

TAnswer ErrorAnswer(int status, const std::string& error, const std::string& key) {
  json body = {{"error", error}};
  if (!key.empty()) body["key"] = key;
  return JsonAnswer(status, body);
}

std::optional<std::string> BasicPassword(const std::string& header) {
  constexpr std::string_view kScheme = "basic";
  if (header.size() <= kScheme.size() + 1 || header[kScheme.size()] != ' ') return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if ((header[i] | 0x20) != kScheme[i]) return std::nullopt;
  }
  const size_t start = header.find_first_not_of(' ', kScheme.size());
  if (start == std::string::npos) return std::nullopt;
  std::string encoded = header.substr(start);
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

TRoutes::TRoutes(TRoutesConfig config, TMessageStore& store)
    : Config(std::move(config)), Store(store) {}

bool TRoutes::TakesLong(const TRequestHead& head) const {
  const std::string path = PathOf(head.Target);
  return path == "/api/messages" || path == "/api/stats";
}

void TRoutes::Count(const TAnswer& answer) {
  if (answer.Status >= 400 && answer.Status < 500 && !answer.OnPurpose) ++Refused;
}

double TRoutes::Draw() {
  std::lock_guard lock(RandomMutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(Random);
}

std::optional<TAnswer> TRoutes::Refusal(const TRequestHead& head,
                                        TLoginThrottle::TClock::time_point now) {
  const std::string path = PathOf(head.Target);
  // Everything but the send endpoint, the server as a whole and the icon needs the UI password
  // when one is set; the throttle counts that password only.
  if (!Config.UiPassword.empty() && !IsSendPath(path) && path != "*" && path != kIconPath) {
    if (const auto wait = Throttle.WaitFor(head.Peer, now); wait.count() > 0) {
      TAnswer answer = ErrorAnswer(
          429, "too many wrong UI passwords; try again in " + std::to_string(wait.count()) + " s");
      answer.Headers.emplace_back("Retry-After", std::to_string(wait.count()));
      return answer;
    }
    bool right = false;
    if (!head.Authorization.empty()) {
      const std::optional<std::string> password = BasicPassword(head.Authorization);
      right = password && SecretsEqual(*password, Config.UiPassword);
      if (right) {
        Throttle.Succeeded(head.Peer);
      } else {
        Throttle.Failed(head.Peer, now);
      }
    }
    if (!right) {
      TAnswer answer = ErrorAnswer(401, "this gateway's page and API need its UI password");
      answer.Headers.emplace_back("WWW-Authenticate",
                                  "Basic realm=\"trelvo-gateway\", charset=\"UTF-8\"");
      return answer;
    }
  }
  const std::string allowed = AllowedMethods(path);
  if (allowed.empty()) return NoSuchAddress();
  if (!Allows(allowed, head.Method)) {
    TAnswer answer = IsSendPath(path) ? ErrorAnswer(405, "sends are GET requests")
                                      : ErrorAnswer(405, "this address takes " + allowed + " only");
    answer.Headers.emplace_back("Allow", allowed);
    return answer;
  }
  return std::nullopt;
}

TAnswer TRoutes::Answer(const TRequestHead& head) {
  const std::string path = PathOf(head.Target);
  try {
    if (head.Method == "OPTIONS") {
      TAnswer answer;
      answer.Status = 204;
      answer.Headers.emplace_back(
          "Allow", path == "*" ? "GET, HEAD, DELETE, OPTIONS" : AllowedMethods(path));
      return answer;
    }
    if (IsSendPath(path)) return Send(head);
    if (path == "/") {
      TAnswer answer;
      answer.ContentType = "text/html; charset=utf-8";
      answer.Body = PageHtml();
      answer.Headers = {{"Content-Security-Policy", PageContentSecurityPolicy()},
                        {"Cache-Control", "no-store"}};
      return answer;
    }
    if (path == kIconPath) {
      TAnswer answer;
      answer.ContentType = "image/svg+xml";
      answer.Body = PageIcon();
      return answer;
    }
    if (path == "/api/messages") {
      if (head.Method == "DELETE") return JsonAnswer(200, {{"deleted", Store.DeleteAll()}});
      return ListMessages(head);
    }
    if (path == "/api/stats") {
      return JsonAnswer(200, {{"stored", Store.Count()},
                              {"refused", Refused.load()},
                              {"failed_on_purpose", FailedOnPurpose.load()}});
    }
    if (const std::optional<std::string> which = MessagePart(path)) {
      return GetMessage(head, *which);
    }
    return NoSuchAddress();
  } catch (const std::exception& e) {
    return InternalError(e.what());
  } catch (...) {
    return InternalError("unknown failure");
  }
}

TAnswer TRoutes::Send(const TRequestHead& head) {
  TSendVerdict verdict = ParseSendRequest(head.Target, Config.Credentials);
  const int64_t send = ++Sends;
  const TChaosDecision decision = DecideChaos(Config.Chaos, Draw(), send);
  TAnswer answer;
  if (verdict.Status != 200) {
    answer = ErrorAnswer(verdict.Status, verdict.Error, verdict.Key);
  } else if (!decision.Store) {
    ++FailedOnPurpose;
    answer = ErrorAnswer(decision.Status, decision.Reason);
    answer.OnPurpose = true;
    answer.Raw = decision.Raw;
  } else {
    const TSendMessage& m = verdict.Message;
    try {
      const int64_t id = Store.Add(UtcTimestamp(), m.To, m.Text, m.MaskedQuery);
      answer = JsonAnswer(decision.Status, {{"status", "sent"}, {"id", id}});
      answer.Raw = decision.Raw;
    } catch (const std::exception& e) {
      // Nothing was stored (the insert is one transaction): "try later" keeps the message in
      // the sender's outbox, where a 500 would be taken as final.
      answer = ErrorAnswer(503, "the gateway cannot store messages now; try again later");
      answer.Headers.emplace_back("Retry-After", std::to_string(kStoreRetryAfterSeconds));
      answer.LogNote = e.what();
    }
  }
  // Every send's answer is held, a refused one's too, while the chaos applies.
  answer.HoldMs = ChaosApplies(Config.Chaos, send) ? Config.Chaos.DelayMs : 0;
  return answer;
}

TAnswer TRoutes::ListMessages(const TRequestHead& head) {
  const TApiQuery query = ReadApiQuery(head.Target, {"to", "limit", "since", "fields"});
  if (query.Refusal) return *query.Refusal;
  TMessageFilter filter;
  filter.Limit = kDefaultLimit;
  if (const std::string* to = query.Find("to"); to && !to->empty()) {
    filter.To = to->find('@') == std::string::npos ? *to + "@c.us" : *to;
    if (!IsChatId(filter.To)) {
      return ErrorAnswer(400, "to must be digits, with or without @c.us, e.g. 5511987654321", "to");
    }
  }
  if (const std::string* text = query.Find("limit")) {
    const std::optional<int64_t> limit = ParseWholeNumber(*text, 1, kMaxLimit);
    if (!limit) return ErrorAnswer(400, "limit must be a whole number from 1 to 1000", "limit");
    filter.Limit = static_cast<int>(*limit);
  }
  if (const std::string* text = query.Find("since")) {
    const std::optional<int64_t> since =
        ParseWholeNumber(*text, 0, std::numeric_limits<int64_t>::max());
    if (!since) {
      return ErrorAnswer(400, "since must be a message id (a whole number, 0 or more)", "since");
    }
    filter.SinceId = *since;
    filter.OldestFirst = true;
  }
  TMessageFields fields = kAllMessageFields;
  if (const std::string* list = query.Find("fields")) {
    const std::optional<TMessageFields> asked = ParseMessageFields(*list);
    if (!asked) {
      return ErrorAnswer(
          400, "fields must be a comma-separated list of id, received_at, to, text, html, query",
          "fields");
    }
    fields = *asked;
  }
  filter.WithContent = NeedsContent(fields);
  TAnswer answer;
  answer.ContentType = kJson;
  TListing listing(Store, std::move(filter), fields);
  answer.Body = listing();
  if (!listing.Finished()) answer.More = std::move(listing);
  return answer;
}

/// One message by id, or the newest for "latest"; as JSON, or its text alone for format=text.
TAnswer TRoutes::GetMessage(const TRequestHead& head, const std::string& which) {
  const TApiQuery query = ReadApiQuery(head.Target, {"format"});
  if (query.Refusal) return *query.Refusal;
  const std::string* format = query.Find("format");
  if (format && *format != "text" && *format != "json") {
    return ErrorAnswer(400, "format must be text or json", "format");
  }
  std::optional<TStoredMessage> message;
  if (which == "latest") {
    std::vector<TStoredMessage> newest = Store.List({"", 0, 1});
    if (!newest.empty()) message = std::move(newest.front());
  } else if (const std::optional<int64_t> id =
                 ParseWholeNumber(which, 1, std::numeric_limits<int64_t>::max())) {
    message = Store.Get(*id);
  }
  if (!message) return ErrorAnswer(404, which == "latest" ? "no messages yet" : "no such message");
  if (format && *format == "text") {
    TAnswer answer;
    answer.ContentType = "text/plain; charset=utf-8";
    answer.Body = message->Text + "\n";
    return answer;
  }
  TAnswer answer;
  answer.ContentType = kJson;
  answer.Body = MessageJson(*message);
  return answer;
}

}  // namespace trelvo::gateway
