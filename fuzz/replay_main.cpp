// Runs a fuzz target over files instead of generated inputs: the empty input, every file of the
// target's seed corpus, then every file or directory named on the command line. It stands in for
// libFuzzer where the compiler has none, so that every ordinary test run checks the targets'
// properties on their seeds.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The input being run, for the report when a property aborts.
char current_input[4096] = "(empty input)";

void OnAbort(int) {
  const char prefix[] = "replay: failed on ";
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
  ignored = write(STDERR_FILENO, current_input, std::strlen(current_input));
  ignored = write(STDERR_FILENO, "\n", 1);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

bool RunFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // A buffer of exactly the input's size, so that the sanitizers see any read past its end.
  const auto data = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(data.get(), bytes.data(), bytes.size());
  std::snprintf(current_input, sizeof current_input, "%s", path.c_str());
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
  return true;
}

// Runs a file, or every regular file of a directory in name order; returns how many ran, or -1.
long RunPath(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) return RunFile(path) ? 1 : -1;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (error) {
    std::fprintf(stderr, "replay: cannot list %s: %s\n", path.c_str(), error.message().c_str());
    return -1;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    if (!RunFile(file)) return -1;
  }
  return static_cast<long>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, OnAbort);
  const auto none = std::make_unique<uint8_t[]>(1);
  LLVMFuzzerTestOneInput(none.get(), 0);

  long total = 1;
  std::vector<fs::path> paths;
#ifdef TRELVO_SEED_CORPUS
  paths.emplace_back(TRELVO_SEED_CORPUS);
#endif
  for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);
  for (size_t i = 0; i < paths.size(); ++i) {
    const long ran = RunPath(paths[i]);
    if (ran < 0) return 1;
    if (ran == 0) {
      std::fprintf(stderr, "replay: no inputs in %s\n", paths[i].c_str());
      return 1;
    }
    total += ran;
  }
  std::printf("replay: %ld inputs, every property held\n", total);
  return 0;
}
