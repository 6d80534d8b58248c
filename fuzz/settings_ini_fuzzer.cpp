// The settings file's INI dialect read by both of its readers: inih on Linux and the Windows
// build's own reader (settings_ini-win32.cpp, compiled here under the name
// ParseSettingsIniPortable). Property: one file means the same on both systems; for any text
// both readers accept or refuse it alike, give the same keys and values in the same order, and
// name the same line with the same words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "settings/settings.h"

namespace trelvo {
bool ParseSettingsIniPortable(std::string_view text,
                              std::vector<std::pair<std::string, std::string>>& values,
                              std::string& error);
}  // namespace trelvo

namespace {

std::string Describe(bool ok, const std::vector<std::pair<std::string, std::string>>& values,
                     const std::string& error) {
  std::string out = ok ? "ok" : "error \"" + error + "\"";
  for (const auto& [key, value] : values) out += " [" + key + "]=[" + value + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> inih_values;
  std::vector<std::pair<std::string, std::string>> portable_values;
  std::string inih_error;
  std::string portable_error;
  const bool inih_ok = trelvo::ParseSettingsIni(text, inih_values, inih_error);
  const bool portable_ok = trelvo::ParseSettingsIniPortable(text, portable_values, portable_error);
  const std::string shown =
      "inih: " + Describe(inih_ok, inih_values, inih_error) +
      "\n  portable: " + Describe(portable_ok, portable_values, portable_error);
  FUZZ_CHECK(inih_ok == portable_ok, shown);
  if (inih_ok) {
    FUZZ_CHECK(inih_values == portable_values, shown);
  } else {
    FUZZ_CHECK(inih_error == portable_error, shown);
  }
  return 0;
}
