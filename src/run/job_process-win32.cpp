/*
 * Starts a program with CreateProcessW, blocks until it ends and reports its exit code and running
 * time, or why it did not start. RunJob quotes the arguments into one command line, marks the
 * standard handles inheritable, creates the process and waits. Two helpers turn a Windows error
 * code into a start problem and a readable text. Signalled is not used here: a job that started is
 * reported as Exited, whatever its code.
 */
#include <windows.h>

#include "request/command_line.h"
#include "request/text.h"
#include "request/wide_text-win32.h"
#include "run/job_process.h"

namespace trelvo {

namespace {

TJobStartProblem StartProblemOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    // A name Windows cannot parse counts as not found, so JobExitStatus gives 127 for it rather
    // than 126.
    case ERROR_INVALID_NAME:
      return TJobStartProblem::NotFound;
    case ERROR_ACCESS_DENIED:
      return TJobStartProblem::NotPermitted;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return TJobStartProblem::NotExecutable;
    default:
      return TJobStartProblem::Other;
  }
}

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of &text. IGNORE_INSERTS leaves placeholders in the message alone, as
  // no arguments are given for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 ? std::wstring(text, length) : std::wstring();
  // `wide` has its own copy by now. If no message was found, `text` is still null, which LocalFree
  // accepts.
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
    wide.pop_back();
  }
  return wide.empty() ? "error " + std::to_string(error) : WideToUtf8(wide);
}

}  // namespace

TJobOutcome RunJob(const std::vector<std::string>& command,
                   const TJobInheritance& /*inheritance*/) {
  TJobOutcome outcome;
  std::vector<std::u16string> args;
  for (const std::string& arg : command) args.push_back(Utf8ToUtf16(arg));
  const std::u16string line16 = QuoteCommandLine(args);
  // CreateProcessW may write into the command line, so it needs a modifiable buffer; the units are
  // copied one by one because char16_t and wchar_t are distinct types.
  std::wstring line(line16.begin(), line16.end());
  // The standard handles go to the job as this process got them, absent ones absent: only
  // these three are inherited, whatever else this process has open.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  PROCESS_INFORMATION process{};
  const ULONGLONG start = GetTickCount64();
  // An empty command is caught before the call and reported as not found. With no application name
  // given, Windows takes the program from the start of the command line.
  if (command.empty() || !CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &startup, &process)) {
    const DWORD error = command.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
    outcome.End = TJobOutcome::TEnd::NotStarted;
    outcome.StartProblem = StartProblemOf(error);
    outcome.SystemText = SystemText(error);
    return outcome;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  // The process handle has to stay open until the exit code has been read.
  CloseHandle(process.hProcess);
  outcome.Duration = std::chrono::milliseconds(GetTickCount64() - start);
  // The code is an unsigned 32-bit value, so a large one turns negative: 0xC0000005 becomes
  // -1073741819.
  outcome.Code = static_cast<int>(code);
  return outcome;
}

}  // namespace trelvo
