// The program's entry, shared by the POSIX main and the Windows one.
#pragma once

#include <string>
#include <vector>

namespace trelvo {

/// Runs one notification: `args` are the arguments after the program's path (UTF-8) and
/// `executable_dir` the program's folder, where a trelvo.ini may sit. Returns the exit status.
int TrelvoMain(const std::vector<std::string>& args, const std::string& executable_dir);

/// Writes UTF-8 text to standard output or standard error, whole.
void WriteStandardOutput(const std::string& text);
void WriteStandardError(const std::string& text);

}  // namespace trelvo
