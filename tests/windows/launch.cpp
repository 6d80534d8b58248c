// launch.exe [--detached | --closed-output] TIMEOUT_MS FILE: starts the program named at the head
// of the command line that FILE holds (UTF-8, taken byte for byte, quotes and all), with this
// process's standard handles, and ends with its exit status. Windows programs see exactly the
// line a Windows caller would write. --detached starts it as Task Scheduler does: no standard
// handles and no console to attach to. --closed-output gives it, as standard output, a pipe
// whose reader has already gone (a caller that stopped reading).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring ReadUtf8File(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  std::wstring text(bytes.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                         static_cast<int>(bytes.size()), text.data(),
                                         static_cast<int>(text.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool detached = argc == 4 && std::wcscmp(argv[1], L"--detached") == 0;
  const bool closed_output = argc == 4 && std::wcscmp(argv[1], L"--closed-output") == 0;
  if (detached || closed_output) {
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: launch.exe [--detached | --closed-output] TIMEOUT_MS COMMAND_LINE_FILE\n");
    return 125;
  }
  const DWORD timeout = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  std::wstring line = ReadUtf8File(argv[2]);
  if (line.empty()) {
    std::fprintf(stderr, "launch: cannot read a UTF-8 command line from %ls\n", argv[2]);
    return 125;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (detached) {
    // No handles at all, and no console of ours for the program to attach to.
    FreeConsole();
  } else {
    for (auto [which, slot] : {std::pair{STD_INPUT_HANDLE, &startup.hStdInput},
                               std::pair{STD_OUTPUT_HANDLE, &startup.hStdOutput},
                               std::pair{STD_ERROR_HANDLE, &startup.hStdError}}) {
      *slot = GetStdHandle(which);
      SetHandleInformation(*slot, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    if (closed_output) {
      SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
      HANDLE reader = nullptr;
      HANDLE writer = nullptr;
      if (!CreatePipe(&reader, &writer, &inherited, 0)) {
        std::fprintf(stderr, "launch: CreatePipe failed with error %lu\n", GetLastError());
        return 125;
      }
      CloseHandle(reader);
      startup.hStdOutput = writer;
    }
  }
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, detached ? FALSE : TRUE,
                      detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup, &child)) {
    std::fprintf(stderr, "launch: CreateProcessW failed with error %lu\n", GetLastError());
    return 125;
  }
  CloseHandle(child.hThread);
  if (WaitForSingleObject(child.hProcess, timeout) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 124);
    WaitForSingleObject(child.hProcess, 5000);
    std::fprintf(stderr, "launch: the program did not end within %lu ms\n", timeout);
    return 124;
  }
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
