#include "gateway/send_request.h"

#include <openssl/crypto.h>

#include <optional>
#include <vector>

#include "request/percent_encoding.h"
#include "request/text.h"

namespace trelvo::gateway {
namespace {

constexpr std::string_view kSendPrefix = "/send/";
constexpr std::string_view kMask = "***";

/// One `key=value` piece of the query, both still encoded.
struct TRawPair {
  // Both views point into the caller's target, so a pair is valid only as long as that text is.
  std::string_view Key;
  std::string_view Value;
};

// Splits before decoding, so an escaped & or = inside a value does not act as a separator. Empty
// pieces are dropped and only the first = divides: "cmd=chat&&x&msg=a=b" gives (cmd, chat), (x,
// empty) and (msg, a=b).
std::vector<TRawPair> SplitQuery(std::string_view query) {
  std::vector<TRawPair> pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    pairs.push_back({piece.substr(0, eq),
                     eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1)});
  }
  return pairs;
}

TSendVerdict Refuse(int status, std::string key, std::string error) {
  TSendVerdict verdict;
  verdict.Status = status;
  verdict.Key = std::move(key);
  verdict.Error = std::move(error);
  return verdict;
}

// ASCII digits only, whatever the locale; unlike std::isdigit it may be given a negative char.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The length of `secret` written at `at` in `text` (any letter case, any character possibly as
/// a %XX escape), or 0 when it does not stand there.
size_t SecretLengthAt(std::string_view text, size_t at, std::string_view secret) {
  size_t i = at;
  for (char wanted : secret) {
    if (i >= text.size()) return 0;
    char c = text[i];
    size_t width = 1;
    // A negative result means no escape starts here; a stray % is then compared as itself.
    if (const int byte = EscapedByteAt(text, i); byte >= 0) {
      c = static_cast<char>(byte);
      width = 3;
    }
    if (LowerAscii(c) != LowerAscii(wanted)) return 0;
    i += width;
  }
  return i - at;
}

}  // namespace

/// Digits followed by WhatsApp's "@c.us" suffix for an individual chat.
bool IsChatId(std::string_view to) {
  constexpr std::string_view kSuffix = "@c.us";
  if (to.size() <= kSuffix.size() || to.substr(to.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  for (char c : to.substr(0, to.size() - kSuffix.size())) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

std::string MaskSecrets(std::string_view text, const TCredentials& secrets) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t length = 0;
    for (std::string_view secret : {secrets.AccountToken, secrets.InstanceId}) {
      if (length == 0 && !secret.empty()) length = SecretLengthAt(text, i, secret);
    }
    if (length == 0) {
      out += text[i++];
      continue;
    }
    out += kMask;
    // Skips the whole raw form, escapes included, so no part of a matched secret is scanned or
    // copied again.
    i += length;
  }
  return out;
}

// An empty expected secret matches nothing, not even an empty given one, so an unset credential
// cannot be met by leaving it out.
bool SecretsEqual(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) {
    // Spend the same time as a real comparison, then refuse.
    CRYPTO_memcmp(expected.data(), expected.data(), expected.size());
    return false;
  }
  // The lengths are known to be equal here, which CRYPTO_memcmp needs because it reads that many
  // bytes from both.
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// NUL is valid UTF-8, so it needs a check of its own.
bool IsValidUtf8Text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && IsValidUtf8(text);
}

std::string MaskTarget(std::string_view target) {
  std::string out;
  const size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  // Wherever "/send/" stands (a sender whose base address has a path puts more in front of it),
  // the segment after it is a token and never goes into a log.
  if (const size_t at = path.find(kSendPrefix); at != std::string_view::npos) {
    const std::string_view rest = path.substr(at + kSendPrefix.size());
    const size_t slash = rest.find('/');
    out += path.substr(0, at + kSendPrefix.size());
    out += kMask;
    if (slash != std::string_view::npos) out += rest.substr(slash);
  } else {
    out += path;
  }
  if (question == std::string_view::npos) return out;

  out += '?';
  std::string_view query = target.substr(question + 1);
  bool first = true;
  // Unlike SplitQuery, this keeps empty pieces and every &, so the result differs from the input
  // only where it is masked: "a&&id=X&" becomes "a&&id=***&".
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const size_t eq = piece.find('=');
    // The key is decoded for the comparison, so "%69d=X" is masked too, but it is written out as
    // it was sent.
    const std::optional<std::string> key = StrictPercentDecode(piece.substr(0, eq));
    if (eq != std::string_view::npos && key && *key == "id") {
      out += piece.substr(0, eq + 1);
      out += kMask;
    } else {
      out += piece;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

TSendVerdict ParseSendRequest(std::string_view target, const TCredentials& expected) {
  if (target.size() > kMaxTargetLength) {
    return Refuse(400, "",
                  "request too long: the limit is " + std::to_string(kMaxTargetLength) + " bytes");
  }

  // Path: exactly /send/{token}/, then the query.
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (path.substr(0, kSendPrefix.size()) != kSendPrefix || path.back() != '/' ||
      path.find('/', kSendPrefix.size()) != path.size() - 1) {
    return Refuse(404, "", "no such address: sends go to /send/{account token}/?cmd=chat&...");
  }
  const std::string_view token =
      path.substr(kSendPrefix.size(), path.size() - kSendPrefix.size() - 1);
  const std::vector<TRawPair> pairs = SplitQuery(query);

  // The token and the instance id are proven together before anything about the query is told:
  // a wrong token, a missing, malformed or wrong id all get the same 401.
  bool id_right = false;
  bool id_wrong = false;
  for (const TRawPair& pair : pairs) {
    const std::optional<std::string> key = StrictPercentDecode(pair.Key);
    if (!key || *key != "id") continue;
    const std::optional<std::string> value = StrictPercentDecode(pair.Value);
    if (value && SecretsEqual(*value, expected.InstanceId)) {
      id_right = true;
    } else {
      id_wrong = true;
    }
  }
  const bool token_right = SecretsEqual(token, expected.AccountToken);
  if (!(token_right && id_right && !id_wrong)) {
    return Refuse(401, "", "wrong account token or instance id");
  }

  // Which raw value belongs to which key; values are decoded only once the account is known.
  struct TField {
    std::string_view Name;
    std::optional<std::string_view> Raw;
    std::string Value;
  };
  TField fields[] = {{"cmd", {}, {}}, {"id", {}, {}}, {"to", {}, {}}, {"msg", {}, {}}};
  for (const TRawPair& pair : pairs) {
    const std::optional<std::string> key = StrictPercentDecode(pair.Key);
    if (!key) return Refuse(400, "", "malformed percent escape in a query key");
    bool known = false;
    for (TField& field : fields) {
      if (*key != field.Name) continue;
      if (field.Raw) return Refuse(400, *key, "query key " + *key + " is given more than once");
      field.Raw = pair.Value;
      known = true;
    }
    // Keys the gateway does not read are still held to the same escapes as the others. Such a
    // key is any text the client chose (a decoded %0A among it): the answer's key names it, the
    // one-line error does not.
    if (!known && !StrictPercentDecode(pair.Value)) {
      return Refuse(400, *key,
                    "malformed percent escape in a query value (a % must be followed by two hex "
                    "digits)");
    }
  }
  auto decode = [](TField& field) {
    std::optional<std::string> value = StrictPercentDecode(*field.Raw);
    if (value) field.Value = std::move(*value);
    return value.has_value();
  };
  auto malformed = [](const TField& field) {
    const std::string name(field.Name);
    return Refuse(
        400, name,
        "malformed percent escape in " + name + " (a % must be followed by two hex digits)");
  };
  auto& [cmd, id, to, msg] = fields;
  for (TField* field : {&cmd, &to, &msg}) {
    if (!field->Raw) {
      return Refuse(400, std::string(field->Name), "missing query key " + std::string(field->Name));
    }
    if (!decode(*field)) return malformed(*field);
  }

  if (cmd.Value != "chat") return Refuse(400, "cmd", "cmd must be \"chat\"");
  if (!IsChatId(to.Value)) {
    return Refuse(400, "to", "to must be digits followed by @c.us, e.g. 5511987654321@c.us");
  }
  if (msg.Value.empty()) return Refuse(400, "msg", "msg is empty");
  if (!IsValidUtf8Text(msg.Value)) {
    return Refuse(400, "msg", "msg is not valid UTF-8 text after percent-decoding");
  }

  TSendVerdict verdict;
  verdict.Message.To = std::move(to.Value);
  verdict.Message.Text = std::move(msg.Value);
  verdict.Message.MaskedQuery = MaskSecrets(MaskTarget(target), expected);
  return verdict;
}

}  // namespace trelvo::gateway
