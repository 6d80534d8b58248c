// The process's own command line, as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace trelvo {

/// Keeps argv for ProcessArguments. POSIX only; the Windows build reads the command line itself.
void RecordProcessArguments(int argc, char** argv);

/// The arguments after the program's own path, converted to UTF-8: on POSIX from the locale's
/// character set (call setlocale first); on Windows from the UTF-16 command line, split by
/// SplitCommandLine.
std::vector<std::string> ProcessArguments();

}  // namespace trelvo
