// HTTP/1.1's field lines as a careful peer reads them: in a request head and in a chunked
// body's trailer. Stricter than the grammar's leniencies where two readers could disagree
// (obs-fold, a Content-Length list, a lone CR or LF). Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trelvo::gateway {

/// True for a token character (RFC 9110's tchar).
bool IsTokenChar(char c);

/// True when `text` is one token or more: 1*tchar.
bool IsToken(std::string_view text);

/// Where the head in `data` ends (the position after its empty line), or npos when it has not
/// ended yet. A line may end in LF alone here; HeadFieldsError refuses it afterwards.
size_t HeadEnd(std::string_view data);

/// What is wrong with one field line (without its line end), or "": a line that begins with
/// a space or a tab (obs-fold, refused as RFC 9112 allows a server to), a name that is not a
/// token or is followed by anything but ':', a control byte other than a tab in the value.
std::string FieldLineError(std::string_view line);

/// What is wrong with the field lines of a head (each line ending in CRLF, the last one empty),
/// or "": a line end without its CR or a CR alone, a malformed line, a Content-Length that is
/// not digits alone or comes more than once, a Transfer-Encoding list with an empty item.
std::string HeadFieldsError(std::string_view fields);

}  // namespace trelvo::gateway
