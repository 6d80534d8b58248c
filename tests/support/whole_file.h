// The whole of a file, for tests that compare what a program wrote: one reader for every suite.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace trelvo {

/// The bytes of the file at `path` as they are (no line-end conversion); empty when it is missing
/// or cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace trelvo
