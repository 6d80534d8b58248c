/*
 * Connects the outbox's disk interface to the real file system by handing each call, arguments
 * unchanged, to spool_files. The class keeps no state, so one instance serves the whole process,
 * and results and error texts reach the caller as the platform code gave them.
 */
#include "outbox/outbox_disk.h"

namespace trelvo {

namespace sf = spool_files;

namespace {

// Each operation is the platform's own (spool_files-posix.cpp, spool_files-win32.cpp).
class TSystemDisk final : public TOutboxDisk {
 public:
  // The sf:: prefix matters in these forwarders: without it the name would find the member itself,
  // which would call itself without end.
  TPathKind KindOf(const std::string& path) override { return sf::KindOf(path); }
  bool ListFiles(const std::string& dir, std::vector<std::string>& names,
                 std::string& error) override {
    return sf::ListFiles(dir, names, error);
  }
  TRead ReadWhole(const std::string& path, size_t most, std::string& bytes,
                  std::string& error) override {
    return sf::ReadWhole(path, most, bytes, error);
  }
  bool WriteDurably(const std::string& temp_path, const std::string& final_path,
                    std::string_view bytes, std::string& error) override {
    // Both paths are plain strings, so swapping them would still compile; the temporary one comes
    // first.
    return sf::WriteDurably(temp_path, final_path, bytes, error);
  }
  bool RenameDurably(const std::string& from, const std::string& to, std::string& error) override {
    return sf::RenameDurably(from, to, error);
  }
  bool RemoveDurably(const std::string& path, std::string& error) override {
    return sf::RemoveDurably(path, error);
  }
  bool Remove(const std::string& path, std::string& error) override {
    return sf::Remove(path, error);
  }
  bool FlushFolder(const std::string& dir, std::string& error) override {
    return sf::FlushFolder(dir, error);
  }
  long long AgeSeconds(const std::string& path) override { return sf::AgeSeconds(path); }
  std::unique_ptr<TLock> Lock(const std::string& path, std::chrono::steady_clock::time_point until,
                              bool& timed_out, std::string& error) override {
    // A null result means the lock is not held; spool.cpp then reads `timed_out` to report a wait
    // that ran out. The caller owns the lock returned.
    return TLock::Acquire(path, until, timed_out, error);
  }
  bool MakeFolder(const std::string& path, bool shared, std::string& error) override {
    return sf::MakeFolder(path, shared, error);
  }
  sf::TFolderFacts ExamineFolder(const std::string& path) override {
    return sf::ExamineFolder(path);
  }
  bool SharedByGroup(const std::string& path) override { return sf::SharedByGroup(path); }
  bool MayWriteIn(const std::string& dir, std::string& error) override {
    return sf::MayWriteIn(dir, error);
  }
  bool IsSqliteFile(const std::string& path) override { return sf::IsSqliteFile(path); }
  sf::TLockHolder LockHolderOf(const std::string& path) override { return sf::LockHolderOf(path); }
};

}  // namespace

TOutboxDisk& SystemDisk() {
  // Built on the first call and kept until the program exits, so references to it, such as the one
  // a send mark holds, stay valid during a flush.
  static TSystemDisk disk;
  return disk;
}

}  // namespace trelvo
