/*
 * Checks and fills a STATUS text through one shared scan, so both agree on what a brace means.
 * Walk cuts the text into single literal characters and placeholder names and hands each to a
 * callback, which looks for unknown names when checking and appends text when filling. ValueOf
 * decides for both which names exist. Filling reports no error, so a template has to be checked
 * first.
 */
#include "request/status_template.h"

#include <array>
#include <utility>

namespace trelvo {

namespace {

// Used only in the error message; a new placeholder needs an entry here and a branch in ValueOf.
constexpr std::array<const char*, 3> kPlaceholders = {"code", "reason", "duration"};

// The pointer leads into `values` and lives no longer than it. Null means an unknown name, which
// an empty value does not.
const std::string* ValueOf(const std::string& name, const TStatusValues& values) {
  if (name == "code") return &values.Code;
  if (name == "reason") return &values.Reason;
  if (name == "duration") return &values.Duration;
  return nullptr;
}

// Walks `text`, handing each literal piece and each placeholder's name to `piece`; false with
// `problem` at the first brace that is not part of one.
template <typename Piece>
bool Walk(const std::string& text, std::string& problem, Piece&& piece) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested before the single braces, so "{{code}}" yields a literal "{code}" and no placeholder.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      piece(std::string(1, c), false);
      ++i;
    } else if (c == '{') {
      const size_t close = text.find('}', i);
      if (close == std::string::npos) {
        problem = "has a { with no } after it (a brace of its own is written {{)";
        return false;
      }
      piece(text.substr(i + 1, close - i - 1), true);
      i = close;
    } else if (c == '}') {
      problem = "has a } with no { before it (a brace of its own is written }})";
      return false;
    } else {
      piece(std::string(1, c), false);
    }
  }
  return true;
}

}  // namespace

std::string StatusTemplateProblem(const std::string& text) {
  std::string problem;
  const TStatusValues none;
  Walk(text, problem, [&](const std::string& name, bool placeholder) {
    // Keeps the first unknown name; a brace error further on replaces it, since Walk assigns
    // `problem` itself.
    if (placeholder && problem.empty() && ValueOf(name, none) == nullptr) {
      problem = "has an unknown placeholder {" + name + "}; it may hold {" + kPlaceholders[0] +
                "}, {" + kPlaceholders[1] + "} and {" + kPlaceholders[2] + "}";
    }
  });
  return problem;
}

std::string FillStatusTemplate(const std::string& text, const TStatusValues& values) {
  std::string filled;
  std::string problem;
  Walk(text, problem, [&](const std::string& piece, bool placeholder) {
    const std::string* value = placeholder ? ValueOf(piece, values) : nullptr;
    // An unknown name goes back in with its braces.
    filled += value != nullptr ? *value : placeholder ? "{" + piece + "}" : piece;
  });
  return filled;
}

}  // namespace trelvo
