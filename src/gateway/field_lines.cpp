/*
 * Finds the end of a request head and checks its field lines. HeadEnd is lenient about line ends
 * and only locates the empty line; HeadFieldsError then walks the lines strictly, passing each to
 * FieldLineError before it looks at the values of the two framing fields. Each check returns an
 * error text, empty when the line or head is acceptable, and the first error found ends the walk.
 */
#include "gateway/field_lines.h"

#include <algorithm>

#include "request/text.h"

namespace trelvo::gateway {
namespace {

/// The value of a field line with the spaces and tabs before it; nothing taken off its end.
std::string_view Value(std::string_view line) {
  // Needs a colon in the line, which FieldLineError has made sure of. Space at the end stays, so
  // that "5 " fails the digits check.
  std::string_view value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

std::string ContentLengthError(std::string_view value) {
  // The empty value needs its own test, since all_of is true for an empty range.
  if (value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "Content-Length must be digits alone, once, with nothing after them";
  }
  return "";
}

/// A list of tokens, each item non-empty, spaces and tabs allowed around the commas only.
std::string TransferEncodingError(std::string_view value) {
  // "chunked," gives the item "chunked" and then an empty one, which IsToken refuses.
  while (true) {
    const size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!IsToken(item)) {
      return "Transfer-Encoding must be a list of codings, with no empty item";
    }
    if (comma == std::string_view::npos) return "";
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool IsTokenChar(char c) {
  // A view over the literal leaves out its closing NUL, so a NUL byte is no token character.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

size_t HeadEnd(std::string_view data) {
  size_t start = 0;
  while (true) {
    const size_t end = data.find('\n', start);
    if (end == std::string_view::npos) return std::string_view::npos;
    // The line from start is empty when its LF comes at once or after a single CR.
    if (end == start || (end == start + 1 && data[start] == '\r')) return end + 1;
    start = end + 1;
  }
}

std::string FieldLineError(std::string_view line) {
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    return "a field line folded onto the one before (obs-fold); send each field on one line";
  }
  const size_t colon = line.find(':');
  // A space before the colon counts as part of the name, so "Host : a" is refused here.
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
    return "a field line is not NAME: VALUE";
  }
  for (const char c : line.substr(colon + 1)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return "a control byte in a field's value";
  }
  return "";
}

std::string HeadFieldsError(std::string_view fields) {
  bool length_seen = false;
  while (!fields.empty()) {
    const size_t end = fields.find('\n');
    // Testing end for 0 first keeps end - 1 from wrapping when the line is a lone LF.
    if (end == std::string_view::npos || end == 0 || fields[end - 1] != '\r') {
      return "a line of the head ends without CR LF";
    }
    const std::string_view line = fields.substr(0, end - 1);
    fields.remove_prefix(end + 1);
    // The empty line must be the last thing in the view.
    if (line.empty()) return fields.empty() ? "" : "the head goes on after its end";
    if (line.find('\r') != std::string_view::npos) return "a CR alone inside a line of the head";
    if (std::string error = FieldLineError(line); !error.empty()) return error;
    const std::string name = LowerAsciiName(line.substr(0, line.find(':')));
    std::string error;
    if (name == "content-length") {
      // A second Content-Length is refused even when it repeats the first.
      error = length_seen ? "Content-Length must be digits alone, once, with nothing after them"
                          : ContentLengthError(Value(line));
      length_seen = true;
    } else if (name == "transfer-encoding") {
      error = TransferEncodingError(Value(line));
    }
    if (!error.empty()) return error;
  }
  // Reached when the lines run out before an empty one, or when there was no input at all.
  return "the head has no end";
}

}  // namespace trelvo::gateway
