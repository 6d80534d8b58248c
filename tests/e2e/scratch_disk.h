// What a test needs root for: a disk of its own that can be filled or made read-only, and the
// rule that such a case never passes by skipping where CI runs it (CI is set there, as root).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace trelvo::e2e {

/// Skips the case on a developer's machine when `condition` does not hold, and fails it where
/// CI runs the tests, so that it cannot pass there by skipping.
#define TRELVO_SKIP_UNLESS(condition, why)             \
  do {                                                 \
    if (!(condition)) {                                \
      if (std::getenv("CI") != nullptr) FAIL() << why; \
      GTEST_SKIP() << why;                             \
    }                                                  \
  } while (false)

/// The case needs root (a mount, another user's files).
#define TRELVO_NEEDS_ROOT(why) TRELVO_SKIP_UNLESS(geteuid() == 0, why)

/// A tmpfs of its own for one test, unmounted when this goes.
class TScratchDisk {
 public:
  TScratchDisk() = default;
  ~TScratchDisk();
  TScratchDisk(const TScratchDisk&) = delete;
  TScratchDisk& operator=(const TScratchDisk&) = delete;

  /// Mounts a tmpfs of `size` ("256k", "4m") at `path`, made when missing, owner-only. Empty,
  /// or why it could not (mounting needs root).
  std::string Mount(const std::string& path, const std::string& size);
  /// Writes a file until the disk has no block left.
  void Fill() const;
  /// Removes what Fill wrote.
  void Free() const;
  /// Makes the mounted disk read-only; false when it cannot.
  bool MakeReadOnly() const;

  const std::string& Path() const { return Where; }

 private:
  std::string Where;
  bool Mounted = false;
};

}  // namespace trelvo::e2e
