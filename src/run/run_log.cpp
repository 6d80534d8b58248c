/*
 * Builds the text of a run's record, without touching a file or a clock: the caller passes the
 * timestamp in. RunLogLine joins the outcome word, the status number, the optional subject and the
 * reason, and the helpers flatten, quote or mask each value on the way.
 */
#include "run/run_log.h"

#include "request/text.h"

namespace trelvo {

namespace {

// Control characters become spaces: a record is one line.
std::string OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  // Each control character gives one space, so "\r\t" becomes two.
  for (const char c : text) line += IsControlCharacter(c) ? ' ' : c;
  return line;
}

// A value between quotes, cut at a character's start so that no UTF-8 sequence is split.
std::string Quoted(const std::string& value) {
  std::string kept = value;
  if (kept.size() > kMostSubjectBytes) {
    // kept[end] is the first byte dropped; while it continues a character, the cut moves back.
    // With 199 letters before a two-byte "ç", end goes from 200 to 199 and the whole "ç" is
    // dropped.
    size_t end = kMostSubjectBytes;
    while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0U) == 0x80U) --end;
    kept = kept.substr(0, end) + "...";
  }
  std::string quoted = "\"";
  // Escaping follows the cut, so a backslash is never parted from the character it escapes.
  for (const char c : OneLine(kept)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

const char* OutcomeWord(TExitStatus status, bool nothing_to_send) {
  const TExitStatusText& text = ExitStatusTextOf(status);
  return nothing_to_send && text.OtherWord != nullptr ? text.OtherWord : text.Word;
}

std::string MaskedPhone(const std::string& phone) {
  std::string digits;
  for (const char c : phone) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.empty()) return "-";
  constexpr size_t kShown = 4;
  // Without this check the unsigned subtraction would wrap for fewer than four digits. Eleven
  // digits get seven stars.
  if (digits.size() > kShown)
    digits.replace(0, digits.size() - kShown, digits.size() - kShown, '*');
  return digits;
}

std::string RunLogLine(const std::string& local_time, const TRunRecord& record) {
  std::string line = local_time + " " + OutcomeWord(record.Status, record.NothingToSend) + " " +
                     std::to_string(ToInt(record.Status));
  if (record.Subject) {
    line += " module=" + Quoted(record.Subject->Module) + " task=" + Quoted(record.Subject->Task) +
            " phone=" + MaskedPhone(record.Subject->Phone);
    if (record.Subject->JobStatus) {
      line += " job=" + std::to_string(*record.Subject->JobStatus) +
              " duration=" + std::to_string(record.Subject->JobSeconds) + "s";
    }
  }
  // An empty reason leaves only the separating space, which the trim removes, as it does a final
  // newline turned into a space.
  line += " " + OneLine(record.Reason);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

}  // namespace trelvo
