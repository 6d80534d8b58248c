// The settings file's reader (ParseSettingsIni, src/settings/settings_ini.cpp) against inih, the
// library whose reading it keeps (settings_ini_inih.cpp). Property: for any text both accept or
// refuse it alike, give the same keys and values in the same order, and name the same line with
// the same words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "settings/settings.h"
#include "settings_ini_inih.h"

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
  std::vector<std::pair<std::string, std::string>> values;
  std::string inih_error;
  std::string error;
  const bool inih_ok = trelvo::ParseSettingsIniWithInih(text, inih_values, inih_error);
  const bool ok = trelvo::ParseSettingsIni(text, values, error);
  const std::string shown = "inih: " + Describe(inih_ok, inih_values, inih_error) +
                            "\n  reader: " + Describe(ok, values, error);
  FUZZ_CHECK(inih_ok == ok, shown);
  if (inih_ok) {
    FUZZ_CHECK(inih_values == values, shown);
  } else {
    FUZZ_CHECK(inih_error == error, shown);
  }
  return 0;
}
