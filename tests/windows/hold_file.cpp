// hold_file.exe FILE RELEASE BOUND_MS: opens FILE sharing nothing with anyone, as an editor or a
// backup program may hold an outbox entry, prints "held", and keeps it open until the file
// RELEASE exists or BOUND_MS have passed; then closes it and ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hold_file.exe FILE RELEASE BOUND_MS\n");
    return 2;
  }
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %ls: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const ULONGLONG until = GetTickCount64() + std::wcstoul(argv[3], nullptr, 10);
  while (GetTickCount64() < until && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
    Sleep(20);
  }
  CloseHandle(file);
  return 0;
}
