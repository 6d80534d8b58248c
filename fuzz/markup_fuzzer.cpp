// The gateway's WhatsApp markup renderer over any message text.
// Properties:
// - every "<" of the HTML begins one of the renderer's own tags (strong, em, del, code, br), so
//   a tag written in the message, <script> or any other, never reaches the page; the tags nest
//   properly, a style never inside itself, and a monospace block holds only line breaks;
// - outside the tags there is no raw ">", quote or apostrophe, and every "&" begins an entity;
// - the text the page shows is the message's own: with the tags read as line breaks or dropped
//   and the entities read back, it equals the message, but for the markers *, _, ~, ` and
//   carriage returns that the rendering may consume;
// - a message without any marker gets no tag but line breaks;
// - EscapeHtml's output holds none of & < > " ' unescaped, and reads back as its input;
// - the rendering equals that of a plain reference renderer, which looks for each marker's
//   closing one by scanning the rest of its span (quadratic, but obviously the rule).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gateway/markup.h"

namespace {

using trelvo::gateway::EscapeHtml;
using trelvo::gateway::RenderWhatsAppMarkup;

constexpr std::string_view kStyles[] = {"strong", "em", "del", "code"};

constexpr struct {
  std::string_view Entity;
  char Character;
} kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};

bool StartsWith(std::string_view text, size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// Checks the tags and the escaping of `html`; returns the text it shows, line breaks as "\n".
std::string ShownText(std::string_view html, bool& only_line_breaks) {
  std::string shown;
  std::vector<std::string_view> open;
  only_line_breaks = true;
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (StartsWith(html, i, "<br>")) {
        shown += '\n';
        i += 4;
        continue;
      }
      only_line_breaks = false;
      const bool closing = StartsWith(html, i, "</");
      const size_t name_at = i + (closing ? 2 : 1);
      std::string_view style;
      for (std::string_view name : kStyles) {
        if (StartsWith(html, name_at, name) && StartsWith(html, name_at + name.size(), ">")) {
          style = name;
        }
      }
      FUZZ_CHECK(!style.empty(), std::string(html.substr(i, 40)));
      if (closing) {
        FUZZ_CHECK(!open.empty() && open.back() == style, std::string(html.substr(i, 40)));
        open.pop_back();
      } else {
        for (std::string_view outer : open) {
          FUZZ_CHECK(outer != style, "a style inside itself: " + std::string(html));
          FUZZ_CHECK(outer != "code", "a tag inside monospace: " + std::string(html));
        }
        open.push_back(style);
      }
      i = name_at + style.size() + 1;
    } else if (c == '&') {
      bool known = false;
      for (const auto& entity : kEntities) {
        if (StartsWith(html, i, entity.Entity)) {
          shown += entity.Character;
          i += entity.Entity.size();
          known = true;
          break;
        }
      }
      FUZZ_CHECK(known, std::string(html.substr(i, 20)));
    } else {
      FUZZ_CHECK(c != '>' && c != '"' && c != '\'', std::string(html));
      shown += c;
      ++i;
    }
  }
  FUZZ_CHECK(open.empty(), "unclosed tag in " + std::string(html));
  return shown;
}

std::string WithoutMarkers(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '*' && c != '_' && c != '~' && c != '`' && c != '\r') out += c;
  }
  return out;
}

// The rule read straight: for each marker that may open, scan the rest of the span for one that
// may close it; render the inside on its own, where the span's ends count as the line's ends.
void ReferenceEscaped(std::string& out, char c) { out += EscapeHtml(std::string_view(&c, 1)); }

bool ReferenceSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool ReferenceBoundary(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 &&
         !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

void ReferenceLine(std::string_view line, unsigned active, std::string& out) {
  constexpr struct {
    char Marker;
    std::string_view Tag;
  } kMarkers[] = {{'*', "strong"}, {'_', "em"}, {'~', "del"}};
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    size_t style = 0;
    while (style < std::size(kMarkers) && kMarkers[style].Marker != c) ++style;
    const bool can_open = style < std::size(kMarkers) && !(active & (1u << style)) &&
                          (i == 0 || ReferenceBoundary(line[i - 1])) && i + 1 < line.size() &&
                          !ReferenceSpace(line[i + 1]) && line[i + 1] != c;
    size_t close = std::string_view::npos;
    for (size_t j = i + 2; can_open && j < line.size() && close == std::string_view::npos; ++j) {
      if (line[j] == c && !ReferenceSpace(line[j - 1]) &&
          (j + 1 == line.size() || ReferenceBoundary(line[j + 1]))) {
        close = j;
      }
    }
    if (close == std::string_view::npos) {
      ReferenceEscaped(out, c);
      ++i;
      continue;
    }
    out += "<" + std::string(kMarkers[style].Tag) + ">";
    ReferenceLine(line.substr(i + 1, close - i - 1), active | (1u << style), out);
    out += "</" + std::string(kMarkers[style].Tag) + ">";
    i = close + 1;
  }
}

void ReferenceLines(std::string_view text, std::string& out) {
  while (true) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ReferenceLine(line, 0, out);
    if (feed == std::string_view::npos) return;
    out += "<br>";
    text = text.substr(feed + 1);
  }
}

std::string ReferenceRender(std::string_view text) {
  constexpr std::string_view kFence = "```";
  std::string out;
  while (!text.empty()) {
    const size_t open = text.find(kFence);
    const size_t close =
        open == std::string_view::npos ? open : text.find(kFence, open + kFence.size() + 1);
    if (close == std::string_view::npos) {
      ReferenceLines(text, out);
      break;
    }
    ReferenceLines(text.substr(0, open), out);
    out += "<code>";
    for (char c : text.substr(open + kFence.size(), close - open - kFence.size())) {
      if (c == '\n') {
        out += "<br>";
      } else if (c != '\r') {
        ReferenceEscaped(out, c);
      }
    }
    out += "</code>";
    text = text.substr(close + kFence.size());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string html = RenderWhatsAppMarkup(text);
  bool only_line_breaks = true;
  const std::string shown = ShownText(html, only_line_breaks);
  FUZZ_CHECK(html.find("<script") == std::string::npos, html);
  FUZZ_CHECK(html == ReferenceRender(text), html + " instead of " + ReferenceRender(text));
  FUZZ_CHECK(WithoutMarkers(shown) == WithoutMarkers(text), shown);
  if (text.find_first_of("*_~`") == std::string_view::npos) {
    FUZZ_CHECK(only_line_breaks, html);
  }

  const std::string escaped = EscapeHtml(text);
  bool no_tags = true;
  FUZZ_CHECK(escaped.find('<') == std::string::npos, escaped);
  FUZZ_CHECK(ShownText(escaped, no_tags) == text, escaped);
  return 0;
}
