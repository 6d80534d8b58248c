// A STATUS text with placeholders, as the settings give one for a wrapped job's outcome:
// {code} (the job's exit status), {reason} (what ended it) and {duration} (how long it ran).
#pragma once

#include <string>

namespace trelvo {

/// What a template fills in.
struct TStatusValues {
  std::string Code;
  std::string Reason;
  std::string Duration;
};

/// Empty when `text` is a sound template; else what is wrong with it (an unknown placeholder,
/// a brace left open), one line.
std::string StatusTemplateProblem(const std::string& text);

/// `text` with each placeholder replaced by its value; "{{" and "}}" stand for a brace.
std::string FillStatusTemplate(const std::string& text, const TStatusValues& values);

}  // namespace trelvo
