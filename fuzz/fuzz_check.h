// Property checks for the fuzz targets. A broken property aborts, so that libFuzzer keeps the
// input that broke it and the replay runner fails its test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace trelvo::fuzz {

/// `text` with every byte outside printable ASCII written as \xNN, for failure reports.
inline std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", Printable(detail).c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace trelvo::fuzz

/// Aborts with `detail` (any text; shown escaped) when `condition` is false.
#define FUZZ_CHECK(condition, detail)                                               \
  do {                                                                              \
    if (!(condition)) ::trelvo::fuzz::Fail(__FILE__, __LINE__, #condition, detail); \
  } while (0)
