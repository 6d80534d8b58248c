/*
 * Finds where a chunked body ends and whether it is well formed, counting the data bytes without
 * keeping them. Feed runs a state machine over what has arrived: a size line, the data, the line
 * end after it, then the next size line, until a size of 0 leads to the trailer. TakeLine gathers
 * a line in Line across calls, and a whole one goes to OnSizeLine or OnTrailerLine. Refuse is the
 * one way into the refused state; after it, or after the trailer's empty line, Feed takes nothing
 * more.
 */
#include "gateway/chunked_body.h"

#include <algorithm>
#include <limits>

#include "gateway/field_lines.h"
#include "request/text.h"

namespace trelvo::gateway {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// True for a byte a quoted string may hold as it is, or after a backslash: no control byte
/// but the tab.
bool IsQuotable(char c) {
  // Unsigned, so that bytes from 0x80 up pass; as negative chars they would fail the comparison
  // with 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return c == '\t' || (byte >= 0x20 && byte != 0x7F);
}

/// Takes a quoted string (RFC 9110's quoted-string) off the front of `text`; false when it is
/// not one.
bool SkipQuoted(std::string_view& text) {
  // Starts at 1 because the caller has already seen the opening quote.
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (text[i] == '\\') {
      ++i;  // the escaped character
      if (i == text.size()) return false;
    }
    // The character after a backslash is checked here too: an escaped quote does not close the
    // string, but an escaped control byte is still refused.
    if (!IsQuotable(text[i])) return false;
  }
  return false;
}

/// The chunk extensions: *( ";" token [ "=" ( token / quoted-string ) ] ), nothing else.
bool IsExtensionList(std::string_view text) {
  // For ";a=b;c" the first pass takes ";a=b" and the second ";c". Empty text is valid: a size
  // without extensions.
  while (!text.empty()) {
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    const size_t name = std::find_if_not(text.begin(), text.end(), IsTokenChar) - text.begin();
    if (name == 0) return false;
    text.remove_prefix(name);
    if (text.empty() || text.front() != '=') continue;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '"') {
      if (!SkipQuoted(text)) return false;
      continue;
    }
    const size_t value = std::find_if_not(text.begin(), text.end(), IsTokenChar) - text.begin();
    if (value == 0) return false;
    text.remove_prefix(value);
  }
  return true;
}

}  // namespace

bool TChunkedBody::Refuse(int status, std::string error) {
  Current = EState::Refused;
  RefusedStatus = status;
  RefusedError = std::move(error);
  Line = std::string();
  return false;
}

bool TChunkedBody::TakeLine(std::string_view& input, size_t& used, size_t limit) {
  const size_t end = input.find('\n');
  const size_t take = end == std::string_view::npos ? input.size() : end + 1;
  // Checked before the append, so Line never outgrows its limit, even when no LF ever comes.
  if (Line.size() + take > limit) {
    LineTooLong = true;
    return false;
  }
  Line.append(input.substr(0, take));
  input.remove_prefix(take);
  used += take;
  return end != std::string_view::npos;
}

size_t TChunkedBody::Feed(std::string_view input) {
  size_t used = 0;
  while (Current == EState::More && !input.empty()) {
    if (Part == EPart::Data) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(Left, input.size()));
      Left -= take;
      input.remove_prefix(take);
      used += take;
      if (Left == 0) Part = EPart::DataEnd;
      continue;
    }
    const bool trailer = Part == EPart::Trailer;
    // Each trailer line is held to what the earlier ones left, so FieldsSeen never passes
    // FieldLimit and the subtraction cannot wrap.
    const size_t limit = trailer                  ? FieldLimit - FieldsSeen
                         : Part == EPart::DataEnd ? 2
                                                  : kChunkLineLimit;
    if (!TakeLine(input, used, limit)) {
      // Without LineTooLong, false only means that the input ran out: Line keeps the piece and the
      // next Feed goes on from it.
      if (!LineTooLong) break;
      if (trailer) {
        Refuse(431, "the trailer's fields are too large: the limit, with the head, is " +
                        std::to_string(FieldLimit) + " bytes more");
      } else if (Part == EPart::DataEnd) {
        Refuse(400, "a chunk's data is longer than its size");
      } else {
        Refuse(400, "a chunk line is longer than " + std::to_string(kChunkLineLimit) + " bytes");
      }
      break;
    }
    if (Line.size() < 2 || Line[Line.size() - 2] != '\r') {
      Refuse(400, Part == EPart::DataEnd ? "a chunk's data is longer than its size"
                                         : "a line of the chunked body ends without CR LF");
      break;
    }
    Line.resize(Line.size() - 2);
    if (Part == EPart::DataEnd) {
      if (!Line.empty()) {
        Refuse(400, "a chunk's data is longer than its size");
        break;
      }
      Part = EPart::SizeLine;
    } else if (trailer) {
      // The 2 counts the line end just cut off, so the closing empty line uses up the limit as
      // well.
      FieldsSeen += Line.size() + 2;
      OnTrailerLine();
    } else {
      OnSizeLine();
    }
    Line.clear();
  }
  return used;
}

void TChunkedBody::OnSizeLine() {
  // A view into Line, which Refuse empties, so each refusal below returns at once.
  const std::string_view line = Line;
  const size_t digits =
      std::find_if(line.begin(), line.end(), [](char c) { return HexValue(c) < 0; }) - line.begin();
  if (digits == 0) {
    Refuse(400, "a chunk size is not hexadecimal digits");
    return;
  }
  if (!IsExtensionList(line.substr(digits))) {
    Refuse(400, "a chunk size is followed by something other than well-formed extensions");
    return;
  }
  uint64_t size = 0;
  for (const char c : line.substr(0, digits)) {
    // Tested before each shift, which would otherwise drop the top bits: 10000000000000005 would
    // wrap to 5 and pass for a short chunk.
    if (size > (std::numeric_limits<uint64_t>::max() >> 4)) {
      Refuse(400, "a chunk size is too large for any body");
      return;
    }
    size = (size << 4) | static_cast<uint64_t>(HexValue(c));
  }
  // DataSeen adds up announced sizes, so a chunk that is too large is refused before its data
  // arrives. It never exceeds DataLimit, so this subtraction cannot wrap, while DataSeen + size
  // could.
  if (size > DataLimit - DataSeen) {
    Refuse(413, "request body too large: the limit is " + std::to_string(DataLimit) +
                    " bytes, and no address uses one");
    return;
  }
  DataSeen += static_cast<size_t>(size);
  Left = size;
  Part = size == 0 ? EPart::Trailer : EPart::Data;
}

void TChunkedBody::OnTrailerLine() {
  if (Line.empty()) {
    Current = EState::Done;
    return;
  }
  if (Line.find('\r') != std::string::npos) {
    Refuse(400, "a CR alone inside a trailer field");
    return;
  }
  if (std::string error = FieldLineError(Line); !error.empty()) {
    Refuse(400, "in the trailer, " + error);
    return;
  }
  // The colon is there, since FieldLineError has passed the line.
  const std::string name = LowerAsciiName(std::string_view(Line).substr(0, Line.find(':')));
  if (name == "content-length" || name == "transfer-encoding") {
    Refuse(400, "the trailer may not hold Content-Length or Transfer-Encoding");
  }
}

}  // namespace trelvo::gateway
