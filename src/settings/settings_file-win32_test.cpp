// Where the Windows build finds its settings, on a real (Wine) file system and environment.
#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>

#include "platform/access_list-win32.h"
#include "request/wide_text-win32.h"
#include "settings/settings.h"

namespace trelvo {
namespace {

// A fresh folder under the user's temporary folder, with a name outside ASCII; removed with
// everything written through it.
class TempFolder {
 public:
  // The process id keeps parallel test processes apart, and the counter keeps folders within one
  // process apart.
  TempFolder() {
    wchar_t base[MAX_PATH];
    // GetTempPathW ends its result with a backslash, so the folder name is appended directly.
    GetTempPathW(MAX_PATH, base);
    Path = WideToUtf8(base) + "trelvo a\xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80 " +
           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++Count);
    CreateDirectoryW(Utf8ToWide(Path).c_str(), nullptr);
  }
  ~TempFolder() {
    // Newest first, so that files go before the folder that holds them: RemoveDirectoryW removes
    // only an empty folder. DeleteFileW fails on a folder, which then falls to RemoveDirectoryW.
    for (auto it = Written.rbegin(); it != Written.rend(); ++it) {
      const std::wstring wide = Utf8ToWide(*it);
      if (!DeleteFileW(wide.c_str())) RemoveDirectoryW(wide.c_str());
    }
    RemoveDirectoryW(Utf8ToWide(Path).c_str());
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Folder(const std::string& name) {
    const std::string path = Path + "\\" + name;
    CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr);
    Written.push_back(path);
    return path;
  }
  /// Writes a file for this user alone, as a settings file should be.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = Path + "\\" + name;
    // "D:P" blocks entries inherited from the temporary folder, and the single entry gives this
    // user full access. Inherited entries could otherwise make the file count as open to others
    // and add a warning to a load.
    const std::wstring sddl = L"D:P(A;;FA;;;" + CurrentUserSid() + L")";
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr));
    // The access list takes effect only on a file that is created here; CREATE_ALWAYS over an
    // existing file keeps the list it had. Use a new name for each file.
    const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, &security,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The conversion above allocated the descriptor with LocalAlloc, and it must stay alive until
    // CreateFileW has used it.
    LocalFree(security.lpSecurityDescriptor);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    Written.push_back(path);
    return path;
  }

  /// Removes `path` with the folder.
  void Track(const std::string& path) { Written.push_back(path); }

  std::string Path;

 private:
  static inline int Count = 0;
  std::vector<std::string> Written;
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : Name(name) {
    wchar_t old[4096];
    const DWORD length = GetEnvironmentVariableW(name, old, 4096);
    // A value that fits gives its length without the NUL; one that does not fit gives the size
    // needed, which is at least 4096 here, and the buffer then holds nothing to keep.
    if (length > 0 && length < 4096) Old = std::wstring(old, length);
    SetEnvironmentVariableW(name, value);
  }
  // A null value deletes the variable, which restores one that was unset before.
  ~ScopedVariable() { SetEnvironmentVariableW(Name, Old ? Old->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const wchar_t* Name;
  std::optional<std::wstring> Old;
};

TEST(WindowsSettingsSources, LooksBesideTheExecutableThenInAppData) {
  TempFolder temp;
  ScopedVariable appdata(L"APPDATA", Utf8ToWide(temp.Path).c_str());
  EXPECT_EQ(ProcessSettingsSources("C:\\Apps\\Trelvo").SearchList,
            (std::vector<std::string>{"C:\\Apps\\Trelvo\\trelvo.ini",
                                      temp.Path + "\\Trelvo\\trelvo.ini"}));
  // An empty executable folder adds no entry, rather than "\trelvo.ini" at the root of the drive.
  EXPECT_EQ(ProcessSettingsSources("").SearchList,
            (std::vector<std::string>{temp.Path + "\\Trelvo\\trelvo.ini"}));
  // This is destroyed before `appdata`, so it puts the temporary path back first and `appdata`
  // then restores the user's own value.
  ScopedVariable no_appdata(L"APPDATA", nullptr);
  EXPECT_EQ(ProcessSettingsSources("C:\\Apps").SearchList,
            (std::vector<std::string>{"C:\\Apps\\trelvo.ini"}));
}

TEST(WindowsSettingsSources, ReadsTheEnvironmentAsUtf8) {
  ScopedVariable set(L"TRELVO_TEST_VALUE", L"a\u00e7\u00e3o \U0001F600");
  // Windows reports length 0 for an empty and for an unset variable alike; the last error code
  // tells them apart, and GetEnv must keep the difference.
  ScopedVariable empty(L"TRELVO_TEST_EMPTY", L"");
  ScopedVariable unset(L"TRELVO_TEST_UNSET", nullptr);
  // Longer than the 256 characters that EnvironmentValue tries first: that call returns 1001, NUL
  // included, and the second call with a buffer of 1001 returns 1000. The temporary wide string
  // may die after this line, as the system copies the value.
  ScopedVariable long_value(L"TRELVO_TEST_LONG", std::wstring(1000, L'x').c_str());
  const TSettingsSources sources = ProcessSettingsSources("");
  EXPECT_EQ(sources.GetEnv("TRELVO_TEST_VALUE"), "a\xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80");
  EXPECT_EQ(sources.GetEnv("TRELVO_TEST_EMPTY"), "");
  EXPECT_EQ(sources.GetEnv("TRELVO_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(sources.GetEnv("TRELVO_TEST_LONG"), std::string(1000, 'x'));
}

TEST(WindowsSettingsSources, ReadsFilesByTheirWidePath) {
  TempFolder temp;
  // "\0x" is a NUL followed by the letter x. Taking the length from sizeof, less the closing NUL,
  // keeps both; building the string from the pointer alone would stop at the first NUL.
  constexpr char kText[] = "[gateway]\r\nbase_address = https://h.test\r\n\xC3\xA7\0x";
  const std::string text(kText, sizeof kText - 1);  // bytes as they are, a NUL among them
  const std::string file = temp.Write("trelvo \xC3\xA7.ini", text);
  const std::string folder = temp.Folder("a folder.ini");
  const TSettingsSources sources = ProcessSettingsSources("");

  std::string error;
  EXPECT_TRUE(sources.FileExists(file));
  EXPECT_EQ(sources.ReadFile(file, error), text);
  EXPECT_EQ(error, "");

  EXPECT_FALSE(sources.FileExists(temp.Path + "\\missing.ini"));
  EXPECT_EQ(sources.ReadFile(temp.Path + "\\missing.ini", error), std::nullopt);
  // A missing file and a missing folder give two different system error codes, and both must count
  // as "does not exist". `error` is not cleared between the calls, so the check below covers both.
  EXPECT_EQ(sources.ReadFile(temp.Path + "\\no folder\\missing.ini", error), std::nullopt);
  EXPECT_EQ(error, "") << "a file that does not exist is not an error";

  // CreateFileW refuses a folder unless a special flag is passed, so the reader gets an error code
  // other than "not found" and reports its text.
  EXPECT_EQ(sources.ReadFile(folder, error), std::nullopt);
  EXPECT_NE(error, "") << "a folder exists but cannot be read as a file";
}

// A file created with the access list `sddl` ("%USER%" stands for this user's SID).
std::string WriteWithAccessList(TempFolder& temp, const std::string& name, std::wstring sddl) {
  const std::wstring user = CurrentUserSid();
  // Each pass replaces the six characters of one placeholder. A SID holds no "%USER%", so the
  // search comes to an end.
  for (size_t at = sddl.find(L"%USER%"); at != std::wstring::npos; at = sddl.find(L"%USER%")) {
    sddl.replace(at, 6, user);
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      sddl.c_str(), SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr));
  const std::string path = temp.Path + "\\" + name;
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, &security,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  // The file stays empty, since only its access list matters to these tests.
  CloseHandle(file);
  LocalFree(security.lpSecurityDescriptor);
  temp.Track(path);
  return path;
}

// Ordinary runs see what --check sees: the file's access list, by the outbox's rule.
TEST(WindowsSettingsSources, ReadableByOthersFollowsTheAccessList) {
  TempFolder temp;
  const TSettingsSources sources = ProcessSettingsSources("");
  // SY is the local system and BA the administrators group: neither counts as another user here.
  EXPECT_FALSE(sources.ReadableByOthers(
      WriteWithAccessList(temp, "owner only.ini", L"D:P(A;;FA;;;%USER%)(A;;FA;;;SY)(A;;FA;;;BA)")));
  // WD is Everyone and FR is read access, which is enough to count as open.
  EXPECT_TRUE(sources.ReadableByOthers(
      WriteWithAccessList(temp, "everyone reads.ini", L"D:P(A;;FA;;;%USER%)(A;;FR;;;WD)")));
  EXPECT_FALSE(sources.ReadableByOthers(temp.Path + "\\missing.ini"))
      << "an access list that cannot be read says nothing";
  // This account by name, which cmd and PowerShell both take as it is; the others removed.
  const std::string me = AccountName(CurrentUserSid());
  // cmd expands %NAME% even inside quotes, so a percent sign could change the command when it is
  // pasted.
  EXPECT_EQ(me.find('%'), std::string::npos);
  // This path is not created by the test, so no other accounts are found and the command has no
  // /remove part.
  EXPECT_EQ(sources.OwnerOnlyFix("C:\\a b\\trelvo.ini"),
            "icacls \"C:\\a b\\trelvo.ini\" /inheritance:r /grant:r \"" + me + ":F\"");
  const std::string shared =
      WriteWithAccessList(temp, "shared.ini", L"D:P(A;;FA;;;%USER%)(A;;FR;;;WD)");
  // S-1-1-0 is the SID of Everyone, the WD entry above. The asterisk tells icacls that a SID
  // follows, which works whatever the group is called in the system's language.
  EXPECT_EQ(sources.OwnerOnlyFix(shared), "icacls \"" + shared + "\" /inheritance:r /grant:r \"" +
                                              me + ":F\" /remove \"*S-1-1-0\"");
  // The second argument asks for the folder form: (OI)(CI) lets files and subfolders inherit the
  // entry.
  EXPECT_EQ(OwnerOnlyCommand("C:\\outbox", true, {}),
            "icacls \"C:\\outbox\" /inheritance:r /grant:r \"" + me + ":(OI)(CI)F\"");
}

TEST(WindowsSettingsSources, LoadsTheFileBesideTheExecutable) {
  TempFolder temp;
  temp.Write("trelvo.ini",
             "[gateway]\r\nbase_address = https://gw.test\r\naccount_token = ab12cd3\r\n"
             "instance_id = XYZ12345ABC\r\n");
  // The temporary folder has no Trelvo\trelvo.ini, so the settings of the user who runs the test
  // cannot be found through the search list.
  ScopedVariable appdata(L"APPDATA", Utf8ToWide(temp.Path).c_str());
  // The file gives ab12cd3 for the same setting, so reading zz99zz9 below shows that the variable
  // wins.
  ScopedVariable token(L"TRELVO_ACCOUNT_TOKEN", L"zz99zz9");
  const TSettingsResult result = LoadSettings(ProcessSettingsSources(temp.Path));
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.Settings.File, temp.Path + "\\trelvo.ini");
  EXPECT_EQ(result.Settings.Gateway.BaseAddress, "https://gw.test");
  EXPECT_EQ(result.Settings.Gateway.AccountToken, "zz99zz9");
  EXPECT_EQ(result.Settings.Gateway.InstanceId, "XYZ12345ABC");
  // This also relies on Write having made the file private to this user.
  EXPECT_TRUE(result.Warnings.empty());
}

}  // namespace
}  // namespace trelvo
