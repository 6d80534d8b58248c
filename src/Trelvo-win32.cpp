// The Windows process entry: a GUI-subsystem program, so no console window flashes up when a
// caller starts it. Text for the caller goes to the standard handles it gave us, never to a
// message box, so an unattended caller never waits on a dialog.
#include <windows.h>

#include <cstring>
#include <string>

#include "Trelvo.h"
#include "platform/process_arguments.h"
#include "platform/system_library-win32.h"
#include "request/text.h"
#include "request/wide_text-win32.h"

namespace trelvo {

namespace {

// The parent's console, for a caller that runs us from one without redirecting our output.
HANDLE ParentConsole() {
  static const HANDLE console = [] {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return INVALID_HANDLE_VALUE;
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  }();
  return console;
}

// False when the text did not all arrive at a handle the caller gave (a pipe whose reader has
// gone, a full disk). Text with nowhere to go (no handle and no console, as Task Scheduler starts
// a program) is not lost: a GUI program's output is meant to go nowhere there.
bool WriteAll(DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) handle = ParentConsole();
  if (handle == INVALID_HANDLE_VALUE) return true;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring wide = Utf8ToWide(text);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) !=
               FALSE &&
           written == wide.size();
  }
  // A file or pipe gets UTF-8 with Windows line ends, as Notepad and type read it.
  const std::string lines = WindowsLineEnds(text);
  size_t done = 0;
  while (done < lines.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, lines.data() + done, static_cast<DWORD>(lines.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

std::string ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return WideToUtf8(path.substr(0, path.find_last_of(L'\\')));
}

// The delay-loaded user32 and gdi32 (src/windows.cmake) are bound at their first call, which
// writes the function's address into the import table. GNU ld 2.44 (MinGW on Debian 13) makes
// that table's section read-only and MinGW's delay-load helper writes it as it is, so the first
// call would fault; the section is made writable before any such call, as older linkers left it.
void LetDelayLoadsBind() {
  auto* const image = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  // The section table follows the optional header.
  const auto* section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
      reinterpret_cast<const unsigned char*>(&nt->OptionalHeader) +
      nt->FileHeader.SizeOfOptionalHeader);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    // The name with its terminating zero: ".idata" itself, not ".idata$..." or longer.
    if (std::memcmp(section->Name, ".idata", sizeof ".idata") != 0) continue;
    DWORD previous = 0;
    VirtualProtect(image + section->VirtualAddress, section->Misc.VirtualSize, PAGE_READWRITE,
                   &previous);
  }
}

}  // namespace

bool WriteStandardOutput(const std::string& text) {
  if (text.empty()) return true;
  return WriteAll(STD_OUTPUT_HANDLE, text);
}
void WriteStandardError(const std::string& text) { WriteAll(STD_ERROR_HANDLE, text); }

std::string StandardErrorPriority(bool /*warning*/) { return {}; }

bool StandardErrorIsConnected() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    DWORD mode = 0;
    switch (GetFileType(handle)) {
      case FILE_TYPE_DISK:
      case FILE_TYPE_PIPE:
        return true;
      case FILE_TYPE_CHAR:
        // A console, or the NUL device (2>nul), which keeps nothing.
        return GetConsoleMode(handle, &mode) != FALSE;
      default:
        break;  // a handle that is not open
    }
  }
  return ParentConsole() != INVALID_HANDLE_VALUE;
}

// The job inherits the standard handles as they are, absent ones absent.
TJobInheritance CallersInheritance() { return {}; }

void EndProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace trelvo

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything loads a DLL: only System32 is searched, never the program's folder.
  trelvo::LoadLibrariesFromSystemFolderOnly();
  trelvo::LetDelayLoadsBind();
  // A failing system call shows no "critical error" dialog; the caller learns from the exit
  // status and standard error.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return trelvo::TrelvoMain(trelvo::ProcessArguments(), trelvo::ExecutableDirectory());
}
