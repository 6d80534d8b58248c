// SplitCommandLine over any UTF-16 line (the input's bytes taken in pairs, little-endian).
// Properties:
// - the arguments are exactly those of a model written from the documented rules: the line ends
//   at the first NUL; a double quote toggles a quoted stretch; a character with a code from 1 to
//   32 outside quotes ends an argument; the quotes themselves are dropped;
// - no argument holds a double quote or a NUL;
// - joining the arguments again, each in quotes, or quoted only where it must be (empty, or
//   holding a separator), and splitting the result gives the same arguments;
// - the six notification fields read from the arguments are the trimmed positions 1 to 6.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "request/command_line.h"
#include "request/notification_fields.h"
#include "request/text.h"

namespace {

using trelvo::SplitCommandLine;
using Args = std::vector<std::u16string>;

bool IsSeparator(char16_t c) { return c >= 1 && c <= 32; }

Args Model(std::u16string_view line) {
  line = line.substr(0, line.find(u'\0'));
  Args args;
  std::u16string current;
  bool in_argument = false;
  bool quoted = false;
  for (char16_t c : line) {
    if (c == u'"') {
      quoted = !quoted;
      in_argument = true;
    } else if (!quoted && IsSeparator(c)) {
      if (in_argument) args.push_back(current);
      current.clear();
      in_argument = false;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) args.push_back(current);
  return args;
}

// Drops bytes up to 32 at both ends, written apart from Trim so that the two can disagree.
std::string Stripped(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return std::string(text);
}

std::string Describe(const Args& args) {
  std::string out;
  for (const std::u16string& arg : args) out += "[" + trelvo::Utf16ToUtf8(arg) + "]";
  return out;
}

std::u16string Join(const Args& args, bool always_quote) {
  std::u16string line;
  for (const std::u16string& arg : args) {
    if (!line.empty()) line += u' ';
    bool has_separator = false;
    for (char16_t c : arg) has_separator = has_separator || IsSeparator(c);
    if (always_quote || arg.empty() || has_separator) {
      line += u'"' + arg + u'"';
    } else {
      line += arg;
    }
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string line;
  for (size_t i = 0; i + 1 < size; i += 2) {
    line += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }

  const Args args = SplitCommandLine(line);
  FUZZ_CHECK(args == Model(line), Describe(args) + " vs model " + Describe(Model(line)));
  for (const std::u16string& arg : args) {
    FUZZ_CHECK(arg.find(u'"') == std::u16string::npos, Describe(args));
    FUZZ_CHECK(arg.find(u'\0') == std::u16string::npos, Describe(args));
  }

  for (bool always_quote : {true, false}) {
    const std::u16string joined = Join(args, always_quote);
    FUZZ_CHECK(SplitCommandLine(joined) == args, Describe(args) + " joined " +
                                                     trelvo::Utf16ToUtf8(joined) + " splits to " +
                                                     Describe(SplitCommandLine(joined)));
  }

  std::vector<std::string> positional;
  for (size_t i = 1; i < args.size(); ++i) positional.push_back(trelvo::Utf16ToUtf8(args[i]));
  const trelvo::TNotificationFields fields = trelvo::ReadNotificationFields(positional);
  const std::string* const read[] = {&fields.Headline1, &fields.Headline2, &fields.Module,
                                     &fields.Task,      &fields.Status,    &fields.Phone};
  for (size_t position = 1; position <= 6; ++position) {
    const std::string expected =
        position <= positional.size() ? Stripped(positional[position - 1]) : std::string();
    FUZZ_CHECK(*read[position - 1] == expected,
               "position " + std::to_string(position) + ": " + *read[position - 1]);
  }
  return 0;
}
