#include "gateway/markup.h"

namespace trelvo::gateway {
namespace {

struct TStyle {
  char Marker;
  const char* Open;
  const char* Close;
};

constexpr TStyle kStyles[] = {
    {'*', "<strong>", "</strong>"},
    {'_', "<em>", "</em>"},
    {'~', "<del>", "</del>"},
};

constexpr std::string_view kFence = "```";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

/// Where a marker may touch: a space or ASCII punctuation. Letters and digits, and every byte of
/// a non-ASCII character, belong to a word.
bool IsBoundary(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return false;
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return !alnum;
}

void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
  }
}

/// One line without its line feed. `active` has a bit per style already open around it.
void RenderLine(std::string_view line, unsigned active, std::string& out) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    size_t style = 0;
    while (style < std::size(kStyles) && kStyles[style].Marker != c) ++style;
    const bool can_open = style < std::size(kStyles) && !(active & (1u << style)) &&
                          (i == 0 || IsBoundary(line[i - 1])) && i + 1 < line.size() &&
                          !IsSpace(line[i + 1]) && line[i + 1] != c;
    size_t close = std::string_view::npos;
    if (can_open) {
      for (size_t j = i + 2; j < line.size(); ++j) {
        if (line[j] == c && !IsSpace(line[j - 1]) &&
            (j + 1 == line.size() || IsBoundary(line[j + 1]))) {
          close = j;
          break;
        }
      }
    }
    if (close == std::string_view::npos) {
      AppendEscaped(out, c);
      ++i;
      continue;
    }
    out += kStyles[style].Open;
    RenderLine(line.substr(i + 1, close - i - 1), active | (1u << style), out);
    out += kStyles[style].Close;
    i = close + 1;
  }
}

/// Text outside monospace blocks, line by line.
void RenderLines(std::string_view text, std::string& out) {
  while (true) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    RenderLine(line, 0, out);
    if (feed == std::string_view::npos) return;
    out += "<br>";
    text = text.substr(feed + 1);
  }
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) AppendEscaped(out, c);
  return out;
}

std::string RenderWhatsAppMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 16);
  while (!text.empty()) {
    const size_t open = text.find(kFence);
    const size_t close =
        open == std::string_view::npos ? open : text.find(kFence, open + kFence.size() + 1);
    if (close == std::string_view::npos) {
      RenderLines(text, out);
      break;
    }
    RenderLines(text.substr(0, open), out);
    out += "<code>";
    const std::string_view code = text.substr(open + kFence.size(), close - open - kFence.size());
    for (char c : code) {
      if (c == '\n') {
        out += "<br>";
      } else if (c != '\r') {
        AppendEscaped(out, c);
      }
    }
    out += "</code>";
    text = text.substr(close + kFence.size());
  }
  return out;
}

}  // namespace trelvo::gateway
