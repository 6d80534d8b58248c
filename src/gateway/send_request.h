// The send address as the gateway receives it: checking the account, decoding and validating the
// query, and masking the secrets for logs and storage. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trelvo::gateway {

/// The two identifiers a caller must present with every send.
struct TCredentials {
  std::string AccountToken;  ///< the path segment after /send/
  std::string InstanceId;    ///< the value of the `id` query key
};

/// A send that passed every check: what is stored.
struct TSendMessage {
  std::string To;           ///< the `to` value as decoded, e.g. "5511987654321@c.us"
  std::string Text;         ///< the decoded `msg`, valid UTF-8
  std::string MaskedQuery;  ///< the raw target with the token and the `id` value masked
};

/// The verdict on one request target: Status 200 with a message, or an error status with the
/// query key at fault (empty when none) and one line saying what is wrong.
struct TSendVerdict {
  int Status = 200;
  std::string Key;
  std::string Error;
  TSendMessage Message;
};

/// Longest request target accepted, in bytes. The HTTP server refuses longer request lines
/// itself; both answers are the same 400.
inline constexpr size_t kMaxTargetLength = 8000;

/// Checks a raw request target ("/send/{token}/?cmd=chat&id=...&to=...&msg=...") against the
/// expected credentials. Order: length (400), path shape (404), then the token and the instance
/// id together (401 unless the token is right and every `id` given, at least one, is right), and
/// only then the rest of the query (400), so that no answer tells a right token from a wrong one
/// apart from the instance id. Both identifiers are compared in constant time. Percent escapes
/// are decoded strictly ('+' stays '+'); keys other than cmd, id, to and msg are ignored; a key
/// given twice is refused. The stored query is masked by MaskTarget and MaskSecrets.
TSendVerdict ParseSendRequest(std::string_view target, const TCredentials& expected);

/// The target with the path segment after "/send/" and every `id` value replaced by "***", so
/// that it can be logged or stored without its secrets. Works on any target, valid or not.
std::string MaskTarget(std::string_view target);

/// `text` with every appearance of the token and of the instance id in `secrets` replaced by
/// "***": in any letter case, each character as itself or as a %XX escape, wherever it stands. For
/// anything that shows what a client sent (a log line, an error answer), whatever its shape.
std::string MaskSecrets(std::string_view text, const TCredentials& secrets);

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
/// U+10FFFF) and holds no NUL.
bool IsValidUtf8Text(std::string_view text);

/// True for digits followed by WhatsApp's "@c.us" suffix, an individual chat: what `to` holds.
bool IsChatId(std::string_view to);

/// Equality of two secrets in time that depends only on their lengths.
bool SecretsEqual(std::string_view given, std::string_view expected);

}  // namespace trelvo::gateway
