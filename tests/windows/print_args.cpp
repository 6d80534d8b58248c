// print_args.exe [--exit N] [--window TITLE] ARG...: writes each argument it received, as the C
// runtime split its command line, on a line of its own (UTF-8) to standard output, then copies
// standard input to standard error, and ends with N (0 unless given). With --window it first
// writes "[window TITLE: yes]" or "[window TITLE: no]": whether a top-level window of that title
// exists, shown or not. What a job started by Trelvo.exe --run sees.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void WriteAll(HANDLE handle, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
  bytes.resize(bytes.size() - 1);
  return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int status = 0;
  int first = 1;
  if (argc >= 3 && std::wcscmp(argv[1], L"--exit") == 0) {
    status = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    first = 3;
  }
  std::string lines;
  if (argc >= first + 2 && std::wcscmp(argv[first], L"--window") == 0) {
    const bool found = FindWindowW(nullptr, argv[first + 1]) != nullptr;
    lines += "[window " + Utf8(argv[first + 1]) + (found ? ": yes]\n" : ": no]\n");
    first += 2;
  }
  for (int i = first; i < argc; ++i) lines += "[" + Utf8(argv[i]) + "]\n";
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), lines);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[4096];
  DWORD got = 0;
  while (input != nullptr && input != INVALID_HANDLE_VALUE &&
         ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), std::string(buffer, got));
  }
  return status;
}
