/*
 * Carries out the outbox's file operations with the Windows API, converting each UTF-8 path to
 * wide characters before a call. Privacy rests on access lists: MakeFolder gives a new folder a
 * list for the current user alone, files made inside inherit it, and ExamineFolder checks it.
 * Entries are written to a temporary file, flushed and moved into place with write-through, so
 * folders need no flush of their own. Processes exclude one another with a byte-range lock that
 * lasts as long as the TFolderLock. Group sharing and looking up a lock's holder have no
 * counterpart here and give fixed answers.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "outbox/spool_files.h"
#include "platform/access_list-win32.h"
#include "platform/system_error-win32.h"
#include "request/wide_text-win32.h"

namespace trelvo::spool_files {

namespace {

// Reads the thread's last error, so it has to run before CloseHandle, LocalFree or another call
// that may replace the code.
std::string Why() { return SystemErrorText(GetLastError()); }

// A missing folder on the way counts like a missing file: either way there is nothing at the path.
bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The folder's access list lets in nobody but the user, the system and the administrators.
bool OnlyOwnerMayEnter(const std::wstring& path, const std::wstring& user, std::string& why) {
  return AccessOf(path, user, why) == TAccess::OnlyOwner;
}

}  // namespace

// Looks up the current user's SID and converts the path for callers that have neither;
// ExamineFolder has both already and calls the wide form directly.
bool OnlyOwnerMayEnter(const std::string& path, std::string& why) {
  return OnlyOwnerMayEnter(Utf8ToWide(path), CurrentUserSid(), why);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  // The separator the folder's path already uses, so that a path shown has one kind.
  const bool slashes = dir.find('\\') == std::string::npos && dir.find('/') != std::string::npos;
  return dir + (slashes ? "/" : "\\") + name;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The link test comes before the folder test because a junction carries both attributes. Any
// failure to read the attributes counts as Missing.
TPathKind KindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TPathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return TPathKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TPathKind::Folder : TPathKind::Other;
}

// Returns the default holder, which callers get on POSIX too when no matching lock is found.
TLockHolder LockHolderOf(const std::string& /*path*/) { return {}; }

bool MayWriteIn(const std::string& dir, std::string& error) {
  // Access lists are not modes: only making a file tells. The probe goes when it is closed.
  const std::wstring probe = Utf8ToWide(Join(dir, ".trelvo-check-probe"));
  // CREATE_NEW matters together with delete-on-close: opening a file that already had this name
  // would delete it when the handle closes.
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = dir + ": " + Why();
    return false;
  }
  CloseHandle(file);
  return true;
}

bool SharedByGroup(const std::string& /*path*/) { return false; }

// An existing folder counts as success and keeps the access list it has; ExamineFolder is what
// judges that list. `shared` is ignored, in line with SharedByGroup, which answers false for every
// path.
bool MakeFolder(const std::string& path, bool /*shared*/, std::string& error) {
  const std::wstring wide = Utf8ToWide(path);
  const std::wstring user = CurrentUserSid();
  if (user.empty()) {
    error = "cannot tell which user this is, so " + path + " cannot be made owner-only: " + Why();
    return false;
  }
  // Full control for the user alone, passed on to everything made inside, nothing inherited.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")";
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  // The call allocates the descriptor, and LocalFree below must release it whether or not the
  // folder is made.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr)) {
    error = "cannot make an owner-only access list for " + path + ": " + Why();
    return false;
  }
  const bool made =
      CreateDirectoryW(wide.c_str(), &security) != FALSE || GetLastError() == ERROR_ALREADY_EXISTS;
  // Saved before LocalFree, which may change the last error.
  const std::string why = made ? std::string() : Why();
  LocalFree(security.lpSecurityDescriptor);
  if (!made) error = "cannot create the folder " + path + ": " + why;
  return made;
}

// Stops at the first fact that settles the matter: an unknown user, unreadable attributes, a link
// or something that is no folder. The access list is read for a real folder alone, and
// HasAccessList marks that OnlyOwner and OthersWhy were filled in.
TFolderFacts ExamineFolder(const std::string& path) {
  TFolderFacts facts;
  facts.LinkKind = "a symbolic link or junction";
  const std::wstring wide = Utf8ToWide(path);
  const std::wstring user = CurrentUserSid();
  if (user.empty()) {
    facts.Unexamined =
        "cannot tell which user this is, so " + path + " cannot be made owner-only: " + Why();
    return facts;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    facts.Unexamined = "cannot examine " + path + ": " + Why();
    return facts;
  }
  // The attributes are those of the link itself and not of its target, so a junction is reported
  // as a link.
  facts.Link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.Folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (facts.Link || !facts.Folder) return facts;
  facts.HasAccessList = true;
  facts.OnlyOwner = OnlyOwnerMayEnter(wide, user, facts.OthersWhy);
  return facts;
}

// Sharing read, write and delete lets the open succeed while another program has the database in
// use, provided that program shares reading.
bool IsSqliteFile(const std::string& path) {
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char header[16] = {};
  DWORD read = 0;
  // The disk test keeps the read away from pipes and consoles, which could block. `read` is
  // compared as well because ReadFile succeeds with fewer bytes on a short file. The 16 bytes are
  // 15 characters and the closing zero byte.
  const bool sqlite = GetFileType(file) == FILE_TYPE_DISK &&
                      ReadFile(file, header, sizeof header, &read, nullptr) &&
                      read == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0;
  CloseHandle(file);
  return sqlite;
}

// The order is create, write, flush, close, move. A temporary name already in use fails at
// CREATE_NEW and returns before the clean-up, so a file this call did not make is not deleted.
bool WriteDurably(const std::string& temp_path, const std::string& final_path,
                  std::string_view bytes, std::string& error) {
  const std::wstring temp = Utf8ToWide(temp_path);
  // The folder's access list passes on to the file.
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create " + temp_path + ": " + Why();
    return false;
  }
  DWORD written = 0;
  // The length is passed as 32 bits. Comparing `written` with the full size turns a cut length
  // into a failure: 4 GiB and 5 bytes would write 5 and not match.
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  if (!ok) error = "cannot write " + temp_path + ": " + Why();
  if (ok && !FlushFileBuffers(file)) {
    error = "cannot flush " + temp_path + " to disk: " + Why();
    ok = false;
  }
  // The handle shares nothing, so the move would be refused while it is open.
  CloseHandle(file);
  if (ok && !MoveFileExW(temp.c_str(), Utf8ToWide(final_path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot rename " + temp_path + " to " + final_path + ": " + Why();
    ok = false;
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

// Opens a link itself instead of its target, and shares delete so that another process can still
// rename or remove the file meanwhile. A missing file returns Missing without a message.
TRead ReadWhole(const std::string& path, size_t most, std::string& bytes, std::string& error) {
  bytes.clear();
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (IsMissing(GetLastError())) return TRead::Missing;
    error = "cannot open " + path + ": " + Why();
    return TRead::Failed;
  }
  LARGE_INTEGER size{};
  // When the size cannot be had, 0 lets the reading start, and the count of bytes read keeps the
  // limit.
  const unsigned long long announced =
      GetFileSizeEx(file, &size) ? static_cast<unsigned long long>(size.QuadPart) : 0;
  char buffer[4096];
  DWORD read = 0;
  bool ok = true;
  // `ok` is set inside the condition: a failed read makes it false, while a successful read of 0
  // bytes is the end of the file. When the announced size is already over `most`, ReadFile is not
  // called and `ok` stays true, so the size message below applies.
  while (announced <= most && bytes.size() <= most &&
         (ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != FALSE) && read > 0) {
    bytes.append(buffer, read);
  }
  if (!ok) error = "cannot read " + path + ": " + Why();
  if (ok && (announced > most || bytes.size() > most)) {
    error = TooLargeToRead(path, std::max<unsigned long long>(announced, bytes.size()), most);
    bytes.clear();
    ok = false;
  }
  CloseHandle(file);
  return ok ? TRead::Ok : TRead::Failed;
}

// Replaces a file already at `to`. Write-through makes the call wait until the move is on disk.
// Copying is not allowed for, so a move to another volume fails instead of becoming a copy.
bool RenameDurably(const std::string& from, const std::string& to, std::string& error) {
  if (!MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot rename " + from + " to " + to + ": " + Why();
    return false;
  }
  return true;
}

// A file already gone counts as removed, so repeating a removal does no harm.
bool RemoveDurably(const std::string& path, std::string& error) {
  if (!DeleteFileW(Utf8ToWide(path).c_str()) && !IsMissing(GetLastError())) {
    error = "cannot remove " + path + ": " + Why();
    return false;
  }
  return true;
}

bool Remove(const std::string& path, std::string& error) { return RemoveDurably(path, error); }

// Reports success without doing anything, so that code written for both platforms can call it
// after a batch of removals.
bool FlushFolder(const std::string& /*dir*/, std::string& /*error*/) { return true; }

bool ListFiles(const std::string& dir, std::vector<std::string>& names, std::string& error) {
  names.clear();
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Utf8ToWide(Join(dir, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = "cannot read the folder " + dir + ": " + Why();
    return false;
  }
  // The search already holds its first result when it opens, hence the test at the end. "." and
  // ".." carry the folder attribute and drop out with the other folders and the links.
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      names.push_back(WideToUtf8(found.cFileName));
    }
  } while (FindNextFileW(search, &found));
  // The loop ends on any failure of FindNextFileW, and this code alone means the list is complete.
  // It is read before FindClose can change it; on another code `names` may hold part of the
  // folder.
  const bool ok = GetLastError() == ERROR_NO_MORE_FILES;
  if (!ok) error = "cannot read the folder " + dir + ": " + Why();
  FindClose(search);
  return ok;
}

long long AgeSeconds(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // File times count in steps of 100 nanoseconds, ten million to the second: a difference of
  // 25000000 is 2 seconds, the rest dropped. A time in the future becomes 0, and -1 is kept for a
  // file that cannot be examined.
  const long long age = (ticks(now) - ticks(data.ftLastWriteTime)) / 10000000;
  return age < 0 ? 0 : age;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::unique_ptr<TFolderLock> TFolderLock::Acquire(const std::string& path,
                                                  std::chrono::steady_clock::time_point until,
                                                  bool& timed_out, std::string& error) {
  timed_out = false;
  // Sharing read and write lets every process open the file, since the lock below is what excludes
  // them. Delete is not shared, so the file cannot be removed while a holder or waiter has it
  // open.
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open the lock file " + path + ": " + Why();
    return nullptr;
  }
  while (true) {
    // The zeroed structure gives offset 0, and one byte is locked there. The range may lie past
    // the end of the file, so an empty lock file works. All processes must use the same range to
    // exclude each other.
    OVERLAPPED at{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
      error = "cannot lock " + path + ": " + Why();
      CloseHandle(file);
      return nullptr;
    }
    // Checked after a failed try, so a deadline already past still allows one attempt. A timeout
    // sets `timed_out` and leaves `error` as it was.
    if (std::chrono::steady_clock::now() >= until) {
      timed_out = true;
      CloseHandle(file);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::unique_ptr<TFolderLock>(new TFolderLock(file));
}

TFolderLock::~TFolderLock() {
  // Closing the handle releases the lock.
  CloseHandle(static_cast<HANDLE>(Handle));
}

}  // namespace trelvo::spool_files
