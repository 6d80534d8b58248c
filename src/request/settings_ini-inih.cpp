#include <ini.h>

#include <algorithm>
#include <string>

#include "request/gateway_settings.h"

namespace trelvo {

namespace {

struct TParseState {
  std::vector<std::pair<std::string, std::string>>* Values = nullptr;
  std::string_view Rest;  // text not yet handed to the library
  int Line = 0;           // number of the line the library is reading
  std::string Error;      // the first error the handler found
  int ErrorLine = 0;
};

// Hands the library one line at a time, as ini_parse_string does, counting the lines, so that
// an error message belongs to the line the library reports: it goes on after an error.
char* ReadLine(char* buffer, int size, void* stream) {
  auto* state = static_cast<TParseState*>(stream);
  if (state->Rest.empty() || size < 2) return nullptr;
  size_t length = std::min(state->Rest.size(), static_cast<size_t>(size - 1));
  const size_t newline = state->Rest.find('\n');
  if (newline < length) length = newline + 1;
  state->Rest.copy(buffer, length);
  buffer[length] = '\0';
  state->Rest.remove_prefix(length);
  ++state->Line;
  return buffer;
}

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* state = static_cast<TParseState*>(user);
  std::string problem;
  if (std::string_view(section) != "gateway") {
    problem = std::string("key \"") + name + "\" is outside section [gateway]";
  } else if (value == nullptr ||
             std::string_view(name).find_first_of(" \t") != std::string_view::npos) {
    // A line without "=" reaches here with no value when the library allows such lines.
    problem = "expected \"key = value\"";
  } else {
    state->Values->emplace_back(name, value);
    return 1;
  }
  if (state->ErrorLine == 0) {
    state->Error = problem;
    state->ErrorLine = state->Line;
  }
  return 0;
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
  TParseState state;
  state.Values = &values;
  state.Rest = text;
  const int line = ini_parse_stream(ReadLine, &state, OnValue, &state);
  if (line == 0) return true;
  error = "line " + std::to_string(line) + ": " +
          (state.ErrorLine == line ? state.Error
                                   : std::string("expected \"[section]\" or \"key = value\""));
  return false;
}

}  // namespace trelvo
