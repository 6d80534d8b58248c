#include <ini.h>

#include <string>

#include "request/gateway_settings.h"

namespace trelvo {

namespace {

struct TParseState {
  std::vector<std::pair<std::string, std::string>>* Values;
  std::string Error;
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* state = static_cast<TParseState*>(user);
  if (std::string_view(section) != "gateway") {
    state->Error = std::string("key \"") + name + "\" is outside section [gateway]";
    return 0;
  }
  // A line without "=" reaches here with no value when the library allows such lines.
  if (value == nullptr || std::string_view(name).find_first_of(" \t") != std::string_view::npos) {
    state->Error = "expected \"key = value\"";
    return 0;
  }
  state->Values->emplace_back(name, value);
  return 1;
}

}  // namespace

bool ParseSettingsIni(std::string_view text,
                      std::vector<std::pair<std::string, std::string>>& values,
                      std::string& error) {
  // inih reads a NUL-terminated string; a NUL inside the text is malformed, not a silent end.
  if (text.find('\0') != std::string_view::npos) {
    error = "it holds a NUL byte";
    return false;
  }
  const std::string owned(text);
  TParseState state{&values, {}};
  const int line = ini_parse_string(owned.c_str(), OnValue, &state);
  if (line == 0) return true;
  error = "line " + std::to_string(line) + ": " +
          (state.Error.empty() ? std::string("expected \"[section]\" or \"key = value\"")
                               : state.Error);
  return false;
}

}  // namespace trelvo
