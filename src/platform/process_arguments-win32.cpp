#include <windows.h>

#include "platform/process_arguments.h"
#include "request/command_line.h"
#include "request/wide_text-win32.h"

namespace trelvo {

// Windows hands every process its whole command line; argv plays no part.
void RecordProcessArguments(int, char**) {}

std::vector<std::string> ProcessArguments() {
  // UTF-16 all the way from the caller: no character is lost to the ANSI code page.
  const std::wstring_view line = GetCommandLineW();
  const std::vector<std::u16string> split =
      SplitCommandLine(std::u16string(line.begin(), line.end()));
  std::vector<std::string> args;
  for (size_t i = 1; i < split.size(); ++i) args.push_back(Utf16ToUtf8(split[i]));
  return args;
}

}  // namespace trelvo
