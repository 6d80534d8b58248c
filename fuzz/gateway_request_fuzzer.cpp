// The local gateway's send request parser and its masking of secrets. The first input byte picks
// the form of the rest:
// - even: the rest is a raw request target;
// - odd: as in request_url_fuzzer, a separator byte and six caller values, which the sender's own
//   ComposeRequestUrl and WireForm turn into the target the gateway receives (with a path before
//   "/send/" when the second byte is odd, as a base address with a path gives).
// Properties:
// - any target gets 200, or 400, 401 or 404 with one line that names no secret and a key that is
//   one of cmd, id, to and msg, or none, or (for a 400) a key the target gives;
// - an accepted target is "/send/<token>/?..." with the right instance id, goes to digits and
//   "@c.us", and carries a non-empty valid UTF-8 text without NUL: the decoded msg value;
// - what the sender composes is accepted, to "55" and the phone, with the message text exactly,
//   whenever the phone is digits and the text is valid UTF-8 without NUL, and is refused naming
//   "to" or "msg" otherwise;
// - no answer but 401 tells anything about a query unless the token and the instance id are
//   both right: a 400 within the length limit has the right token in its path and the right
//   instance id as every id value given;
// - masking is stable (masking again changes nothing), and the request's log line holds neither
//   the token nor the instance id in any letter case, whether read as it is or percent-decoded,
//   wherever they stand in the target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gateway/request_log.h"
#include "gateway/send_request.h"
#include "request/request_url.h"
#include "utf8_reference.h"

namespace {

using namespace trelvo;
using gateway::MaskTarget;
using gateway::ParseSendRequest;
using gateway::TSendVerdict;

const gateway::TCredentials kAccount{"k9tq2zx", "Q7ZR2XW9KLM"};
const TClockText kClock{"18/12/2026", "14:05:09"};

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (true) {
    const size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

size_t Occurrences(std::string_view text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

bool IsDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Neither secret in `text`, in any letter case, as it is or percent-decoded once.
void CheckNoSecret(std::string_view text, const std::string& shown) {
  for (const std::string& form : {Lower(text), Lower(PercentDecode(text))}) {
    FUZZ_CHECK(form.find(Lower(kAccount.AccountToken)) == std::string::npos, shown);
    FUZZ_CHECK(form.find(Lower(kAccount.InstanceId)) == std::string::npos, shown);
  }
}

// True when some key of the target's query, percent-decoded, is `key`.
bool KeyGiven(std::string_view target, const std::string& key) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return false;
  for (const std::string& piece : Split(target.substr(question + 1), '&')) {
    if (PercentDecode(piece.substr(0, piece.find('='))) == key) return true;
  }
  return false;
}

// True when the target's path is the right /send/<token>/ and every id value, at least one, is
// the right instance id, read apart from the parser.
bool PairIsRight(std::string_view target) {
  const std::string path = "/send/" + kAccount.AccountToken + "/";
  if (target.substr(0, path.size() + 1) != path + "?") return false;
  bool right = false;
  for (const std::string& piece : Split(target.substr(path.size() + 1), '&')) {
    const size_t eq = piece.find('=');
    if (PercentDecode(piece.substr(0, eq)) != "id") continue;
    if (eq == std::string::npos || PercentDecode(piece.substr(eq + 1)) != kAccount.InstanceId) {
      return false;
    }
    right = true;
  }
  return right;
}

// Checks what holds for the verdict on any target.
void CheckVerdict(std::string_view target, const TSendVerdict& verdict) {
  const std::string shown = std::string(target) + " -> " + std::to_string(verdict.Status) + " " +
                            verdict.Key + ": " + verdict.Error;
  FUZZ_CHECK(verdict.Status == 200 || verdict.Status == 400 || verdict.Status == 401 ||
                 verdict.Status == 404,
             shown);
  FUZZ_CHECK((verdict.Status == 200) == verdict.Error.empty(), shown);
  FUZZ_CHECK(verdict.Error.find('\n') == std::string::npos, shown);
  FUZZ_CHECK(verdict.Error.find(kAccount.AccountToken) == std::string::npos, shown);
  FUZZ_CHECK(verdict.Error.find(kAccount.InstanceId) == std::string::npos, shown);
  FUZZ_CHECK(verdict.Key.empty() || verdict.Key == "cmd" || verdict.Key == "id" ||
                 verdict.Key == "to" || verdict.Key == "msg" ||
                 (verdict.Status == 400 && KeyGiven(target, verdict.Key)),
             shown);

  const std::string masked = MaskTarget(target);
  FUZZ_CHECK(MaskTarget(masked) == masked, masked);
  const std::string line = gateway::RequestLogLine(
      {"2026-12-18T14:05:09.123Z", "127.0.0.1", "GET", target, 400}, kAccount);
  CheckNoSecret(line, line);

  if (verdict.Status == 400 && target.size() <= gateway::kMaxTargetLength) {
    FUZZ_CHECK(PairIsRight(target), shown);
  }
  if (verdict.Status != 200) return;
  FUZZ_CHECK(PairIsRight(target), shown);
  const std::string path = "/send/" + kAccount.AccountToken + "/";
  FUZZ_CHECK(target.size() <= gateway::kMaxTargetLength, shown);
  FUZZ_CHECK(target.substr(0, path.size() + 1) == path + "?", shown);
  const std::string& to = verdict.Message.To;
  FUZZ_CHECK(
      to.size() > 5 && to.substr(to.size() - 5) == "@c.us" && IsDigits(to.substr(0, to.size() - 5)),
      shown);
  const std::string& text = verdict.Message.Text;
  FUZZ_CHECK(!text.empty() && text.find('\0') == std::string::npos, shown);
  FUZZ_CHECK(fuzz::ReferenceValidUtf8(text), shown);
  FUZZ_CHECK(verdict.Message.MaskedQuery == gateway::MaskSecrets(masked, kAccount),
             verdict.Message.MaskedQuery);
  CheckNoSecret(verdict.Message.MaskedQuery, verdict.Message.MaskedQuery);

  // The same keys read apart from the parser: each given once, the instance id right, and the
  // text the decoded msg value.
  std::string id;
  std::string message;
  for (const std::string& piece : Split(target.substr(path.size() + 1), '&')) {
    const size_t eq = piece.find('=');
    const std::string key = PercentDecode(piece.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : PercentDecode(piece.substr(eq + 1));
    if (key == "id") id = value;
    if (key == "msg") message = value;
  }
  FUZZ_CHECK(id == kAccount.InstanceId, shown);
  FUZZ_CHECK(message == text, shown);

  // Where the secrets stand only in their own places, the masked target holds neither.
  const size_t plain_id = target.find("id=" + kAccount.InstanceId);
  if (Occurrences(target, kAccount.AccountToken) == 1 &&
      Occurrences(target, kAccount.InstanceId) == 1 && plain_id != std::string_view::npos &&
      (target[plain_id - 1] == '?' || target[plain_id - 1] == '&')) {
    FUZZ_CHECK(masked.find(kAccount.AccountToken) == std::string::npos, masked);
    FUZZ_CHECK(masked.find(kAccount.InstanceId) == std::string::npos, masked);
  }
}

// A target composed by the sender from six values.
void CheckComposed(std::string_view input) {
  if (input.size() < 2) return;
  const bool with_path = (input[1] & 1) != 0;
  const std::string base = with_path ? "https://127.0.0.1:8443/v1" : "https://127.0.0.1:8443";
  std::vector<std::string> values = Split(input.substr(2), input[0]);
  values.resize(6);
  const TNotificationFields fields{values[0], values[1], values[2],
                                   values[3], values[4], values[5]};
  const TGatewaySettings settings{base, kAccount.AccountToken, kAccount.InstanceId};
  const std::string url = ComposeRequestUrl(fields, settings, kClock);
  const std::string target =
      WireForm(url).substr(std::string_view("https://127.0.0.1:8443").size());
  const TSendVerdict verdict = ParseSendRequest(target, kAccount);
  CheckVerdict(target, verdict);

  const std::string shown =
      target + " -> " + std::to_string(verdict.Status) + " " + verdict.Key + ": " + verdict.Error;
  const bool secrets_once = Occurrences(target, kAccount.AccountToken) == 1 &&
                            Occurrences(target, kAccount.InstanceId) == 1;
  if (secrets_once) {
    // The masked form is what the gateway logs.
    const std::string masked = MaskTarget(target);
    FUZZ_CHECK(masked.find(kAccount.InstanceId) == std::string::npos, masked);
    FUZZ_CHECK(masked.find(kAccount.AccountToken) == std::string::npos, masked);
  }
  if (with_path) {
    FUZZ_CHECK(verdict.Status == 404, shown);
    return;
  }
  if (target.size() > gateway::kMaxTargetLength) {
    FUZZ_CHECK(verdict.Status == 400 && verdict.Key.empty(), shown);
    return;
  }
  const std::string message = DecodedMessage(url);
  if (!IsDigits(fields.Phone)) {
    FUZZ_CHECK(verdict.Status == 400 && verdict.Key == "to", shown);
  } else if (!fuzz::ReferenceValidUtf8(message) || message.find('\0') != std::string::npos) {
    FUZZ_CHECK(verdict.Status == 400 && verdict.Key == "msg", shown);
  } else {
    FUZZ_CHECK(verdict.Status == 200, shown);
    FUZZ_CHECK(verdict.Message.To == "55" + fields.Phone + "@c.us", shown);
    FUZZ_CHECK(verdict.Message.Text == message, shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    CheckVerdict(rest, ParseSendRequest(rest, kAccount));
  } else {
    CheckComposed(rest);
  }
  return 0;
}
