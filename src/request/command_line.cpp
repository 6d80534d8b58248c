/*
 * Reads and writes Windows command lines under two different sets of rules. SplitCommandLine takes
 * a backslash as plain text, while QuoteCommandLine uses it to escape double quotes for the C
 * runtime. A line written by the second therefore need not split back into the same arguments with
 * the first.
 */
#include "request/command_line.h"

namespace trelvo {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  auto is_separator = [](char16_t c) { return c >= 1 && c <= 32; };
  std::vector<std::u16string> args;
  size_t pos = 0;
  while (true) {
    while (pos < line.size() && is_separator(line[pos])) ++pos;
    // A NUL ends the line, as it does for the Windows API that hands the line over.
    if (pos >= line.size() || line[pos] == u'\0') break;
    // A character that is no separator stands here, so an argument is pushed even when a bare pair
    // of quotes leaves it empty.
    std::u16string arg;
    while (pos < line.size() && line[pos] != u'\0' && !is_separator(line[pos])) {
      if (line[pos] == u'"') {
        ++pos;
        while (pos < line.size() && line[pos] != u'"' && line[pos] != u'\0') arg += line[pos++];
        if (pos < line.size() && line[pos] == u'"') ++pos;
      } else {
        arg += line[pos++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

std::u16string QuotedArgument(const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) return arg;
  std::u16string quoted = u"\"";
  // Backslashes are held back until the next character shows how many to write: in a\"b the one
  // before the quote becomes three.
  size_t backslashes = 0;
  for (const char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a double quote.
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');
  return quoted + u"\"";
}

}  // namespace

std::u16string QuoteCommandLine(const std::vector<std::u16string>& args) {
  std::u16string line;
  for (const std::u16string& arg : args) {
    if (!line.empty()) line += u' ';
    line += QuotedArgument(arg);
  }
  return line;
}

}  // namespace trelvo
