#include "gateway/markup.h"

#include <array>
#include <vector>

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

/// For every byte: the style whose marker it is, or the number of styles when it is none.
constexpr auto kStyleOf = [] {
  std::array<unsigned char, 256> style_of{};
  style_of.fill(static_cast<unsigned char>(std::size(kStyles)));
  for (size_t style = 0; style < std::size(kStyles); ++style) {
    style_of[static_cast<unsigned char>(kStyles[style].Marker)] = static_cast<unsigned char>(style);
  }
  return style_of;
}();

size_t StyleOf(char c) { return kStyleOf[static_cast<unsigned char>(c)]; }

/// Bytes that are a marker or need escaping; every other byte is copied as it is.
constexpr auto kSpecial = [] {
  std::array<bool, 256> special{};
  for (unsigned char c : std::string_view("*_~&<>\"'")) special[c] = true;
  return special;
}();

/// Where each style's marker may close a span in one line: a marker after a non-space and before
/// the end of the line or a boundary. That holds or not whatever span is open, because a span
/// ends just before a marker, which is itself a boundary; and rendering asks for closers from
/// left to right. So one pass over the line finds them all, and rendering stays linear in the
/// line's length.
class TClosers {
 public:
  /// Reads one line; the memory is kept for the next.
  void Read(std::string_view line) {
    Size = line.size();
    for (size_t style = 0; style < std::size(kStyles); ++style) {
      Positions[style].clear();
      Cursor[style] = 0;
    }
    for (size_t j = 1; j < Size; ++j) {
      const size_t style = StyleOf(line[j]);
      if (style < std::size(kStyles) && !IsSpace(line[j - 1]) &&
          (j + 1 == Size || IsBoundary(line[j + 1]))) {
        Positions[style].push_back(j);
      }
    }
  }

  /// The first position at or after `from` where `style` may close, or the line's size. For one
  /// style, `from` never decreases from one call to the next.
  size_t From(size_t style, size_t from) {
    const std::vector<size_t>& positions = Positions[style];
    size_t& cursor = Cursor[style];
    while (cursor < positions.size() && positions[cursor] < from) ++cursor;
    return cursor < positions.size() ? positions[cursor] : Size;
  }

 private:
  size_t Size = 0;
  std::vector<size_t> Positions[std::size(kStyles)];
  size_t Cursor[std::size(kStyles)] = {};
};

/// The part [begin, end) of one line, inside the styles whose bits are set in `active`. A marker
/// opens at the start of the line or after a boundary, before a non-space other than itself, when
/// the same style closes before `end`.
void RenderSpan(std::string_view line, size_t begin, size_t end, unsigned active, TClosers& closers,
                std::string& out) {
  size_t plain = begin;  // start of the bytes not yet written, all copied as they are
  size_t i = begin;
  while (i < end) {
    const char c = line[i];
    if (!kSpecial[static_cast<unsigned char>(c)]) {
      ++i;
      continue;
    }
    const size_t style = StyleOf(c);
    if (style == std::size(kStyles)) {
      out.append(line.data() + plain, i - plain);
      AppendEscaped(out, c);
      plain = ++i;
      continue;
    }
    const bool can_open = !(active & (1u << style)) && (i == 0 || IsBoundary(line[i - 1])) &&
                          i + 1 < end && !IsSpace(line[i + 1]) && line[i + 1] != c;
    const size_t close = can_open ? closers.From(style, i + 2) : end;
    if (close >= end) {
      ++i;  // a marker that stays literal needs no escaping
      continue;
    }
    out.append(line.data() + plain, i - plain);
    out += kStyles[style].Open;
    RenderSpan(line, i + 1, close, active | (1u << style), closers, out);
    out += kStyles[style].Close;
    i = close + 1;
    plain = i;
  }
  out.append(line.data() + plain, end - plain);
}

/// One line without its line feed.
void RenderLine(std::string_view line, TClosers& closers, std::string& out) {
  closers.Read(line);
  RenderSpan(line, 0, line.size(), 0, closers, out);
}

/// Text outside monospace blocks, line by line.
void RenderLines(std::string_view text, TClosers& closers, std::string& out) {
  while (true) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    RenderLine(line, closers, out);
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
  TClosers closers;
  while (!text.empty()) {
    const size_t open = text.find(kFence);
    const size_t close =
        open == std::string_view::npos ? open : text.find(kFence, open + kFence.size() + 1);
    if (close == std::string_view::npos) {
      RenderLines(text, closers, out);
      break;
    }
    RenderLines(text.substr(0, open), closers, out);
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
