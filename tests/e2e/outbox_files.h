// The outbox's folder as the end-to-end tests look into it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace trelvo::e2e {

/// The entry files of an outbox folder (waiting, or its failed/), in queue order: the order their
/// names sort in. An entry being sent has the extension .sending instead of .txt, and .sent once
/// its request was written.
inline std::vector<std::filesystem::path> Entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    const std::string ext = item.path().extension().string();
    if (item.is_regular_file() && (ext == ".txt" || ext == ".sending" || ext == ".sent")) {
      entries.push_back(item.path());
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const std::filesystem::path& a, const std::filesystem::path& b) {
              return a.stem() < b.stem();
            });
  return entries;
}

}  // namespace trelvo::e2e
