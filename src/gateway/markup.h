// WhatsApp's text markup turned into HTML for the gateway's page.
#pragma once

#include <string>
#include <string_view>

namespace trelvo::gateway {

/// Escapes &, <, >, " and ' so that text shows as itself inside HTML elements and attributes.
std::string EscapeHtml(std::string_view text);

/// Renders WhatsApp markup as HTML: *bold* as <strong>, _italic_ as <em>, ~strike~ as <del>,
/// ```mono``` as <code> (may span lines, no markup inside), line feeds as <br>. A marker opens
/// at the start of the text or after a space or punctuation and before a non-space; it closes on
/// the same line after a non-space and before the end, a space or punctuation. A style does not
/// nest inside itself. Every character of the text comes out HTML-escaped, so the only tags in
/// the result are those five.
std::string RenderWhatsAppMarkup(std::string_view text);

}  // namespace trelvo::gateway
