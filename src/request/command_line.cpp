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

}  // namespace trelvo
