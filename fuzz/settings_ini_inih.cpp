// The reference the settings file's reader (src/settings/settings_ini.cpp) is fuzzed against:
// the same dialect read with the inih library, its default options, through a handler that
// names faults in the reader's words. Only the fuzz target links it (and inih).
#include <ini.h>

#include <algorithm>
#include <map>
#include <string>

#include "request/text.h"
#include "settings/settings_text.h"
#include "settings_ini_inih.h"

namespace trelvo {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct TParseState {
  std::vector<std::pair<std::string, std::string>>* Values = nullptr;
  std::string_view Rest;  // text not yet handed to the library
  int Line = 0;           // number of the line the library is reading
  int LongLine = 0;       // a line too long to hand over: reading ended before it
  // What the library makes of the line in hand, as it decides it: an indented line after a key
  // continues that key's value; a section line forgets the key.
  bool Continues = false;
  std::string PreviousKey;  // the last key set since the last section line, as written
  int PreviousKeyLine = 0;
  std::map<std::string, int> KeyLines;  // each key (in lower case) and the line that set it
  std::string Error;                    // the first error the handler found
  int ErrorLine = 0;
};

// Hands the library one whole line at a time, counting the lines, so that an error message
// belongs to the line the library reports (it goes on after an error). A line the library's
// buffer cannot hold ends the reading: it is an error of its own, never two lines.
char* ReadLine(char* buffer, int size, void* stream) {
  auto* state = static_cast<TParseState*>(stream);
  if (state->Rest.empty() || state->LongLine != 0) return nullptr;
  const size_t newline = state->Rest.find('\n');
  std::string_view line = state->Rest.substr(0, newline);
  state->Rest.remove_prefix(newline == std::string_view::npos ? state->Rest.size() : newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++state->Line;
  if (line.size() > kMaxSettingsLineBytes || line.size() + 2 > static_cast<size_t>(size)) {
    state->LongLine = state->Line;
    return nullptr;
  }
  line.copy(buffer, line.size());
  buffer[line.size()] = '\n';
  buffer[line.size() + 1] = '\0';

  const size_t start = std::find_if_not(line.begin(), line.end(), IsSpace) - line.begin();
  const bool blank_or_comment = start == line.size() || line[start] == ';' || line[start] == '#';
  state->Continues = !blank_or_comment && start > 0 && !state->PreviousKey.empty();
  if (!blank_or_comment && !state->Continues && line[start] == '[') {
    state->PreviousKey.clear();
  }
  return buffer;
}

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* state = static_cast<TParseState*>(user);
  std::string problem;
  const std::string key = LowerAsciiName(name);
  if (state->Continues) {
    problem = "it is indented, so it would continue key \"" + state->PreviousKey + "\" of line " +
              std::to_string(state->PreviousKeyLine) + "; remove the indentation";
  } else if (LowerAsciiName(section) != "gateway") {
    problem = std::string("key \"") + name + "\" is outside section [gateway]";
  } else if (value == nullptr ||
             std::string_view(name).find_first_of(" \t") != std::string_view::npos) {
    // A line without "=" reaches here with no value when the library allows such lines.
    problem = "expected \"key = value\"";
  } else if (const auto first = state->KeyLines.find(key); first != state->KeyLines.end()) {
    problem = std::string("key \"") + name + "\" is given twice (lines " +
              std::to_string(first->second) + " and " + std::to_string(state->Line) + "); keep one";
  } else {
    state->KeyLines.emplace(key, state->Line);
    state->Values->emplace_back(key, value);
  }
  if (!state->Continues) {
    state->PreviousKey = name;
    state->PreviousKeyLine = state->Line;
  }
  if (problem.empty()) return 1;
  if (state->ErrorLine == 0) {
    state->Error = problem;
    state->ErrorLine = state->Line;
  }
  return 0;
}

}  // namespace

bool ParseSettingsIniWithInih(std::string_view bytes,
                              std::vector<std::pair<std::string, std::string>>& values,
                              std::string& error) {
  std::string text;
  if (!SettingsTextToUtf8(bytes, text, error)) return false;
  TParseState state;
  state.Values = &values;
  state.Rest = text;
  int line = ini_parse_stream(ReadLine, &state, OnValue, &state);
  if (line == 0 && state.LongLine == 0) return true;
  if (line == 0) {
    error = "line " + std::to_string(state.LongLine) + ": longer than " +
            std::to_string(kMaxSettingsLineBytes) +
            " bytes; shorten it (a path may be given relative to the settings file)";
    return false;
  }
  error = "line " + std::to_string(line) + ": " +
          (state.ErrorLine == line ? state.Error
                                   : std::string("expected \"[section]\" or \"key = value\""));
  return false;
}

}  // namespace trelvo
