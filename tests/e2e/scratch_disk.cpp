/*
 * Backs one test with a small tmpfs: Mount must succeed first, because it records the path that
 * the other calls use and arms the destructor's lazy unmount.
 */
#include "scratch_disk.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace trelvo::e2e {

TScratchDisk::~TScratchDisk() {
  if (Mounted) umount2(Where.c_str(), MNT_DETACH);
}

std::string TScratchDisk::Mount(const std::string& path, const std::string& size) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  const std::string options = "size=" + size + ",mode=0700";
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return "cannot mount a tmpfs at " + path + ": " + std::strerror(errno);
  }
  Where = path;
  Mounted = true;
  return {};
}

void TScratchDisk::Fill() const {
  std::ofstream filler(Where + "/filler", std::ios::binary);
  const std::string block(512, 'x');
  // The flush after each 512-byte block pushes it out of the stream's buffer, so a full disk shows
  // up here as a failure and ends the loop.
  while (filler.write(block.data(), block.size()) && filler.flush()) {
  }
}

void TScratchDisk::Free() const {
  std::error_code ignored;
  std::filesystem::remove(Where + "/filler", ignored);
}

bool TScratchDisk::MakeReadOnly() const {
  return mount(nullptr, Where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace trelvo::e2e
