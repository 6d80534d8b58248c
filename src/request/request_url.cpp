#include "request/request_url.h"

namespace trelvo {

namespace {

// The clock text as the address carries it: as written (a date's "/", a time's ":" and ".",
// spaces, letters and the locale's own characters), except any byte that would end or change a
// field of the query, which is percent-encoded as a caller value is.
std::string EncodeClockText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (byte > 0x20 && byte < 0x7F &&
                         std::string_view("&#%?=+;").find(c) == std::string_view::npos)) {
      out += c;
    } else if (byte == ' ') {
      out += c;  // WireForm writes it as %20, as the labels' spaces
    } else {
      AppendPercentEscape(out, byte);
    }
  }
  return out;
}

}  // namespace

std::string ComposeRequestUrl(const TNotificationFields& fields, const TGatewaySettings& settings,
                              const TClockText& clock) {
  const std::string pieces[] = {
      settings.BaseAddress,             // 1
      "/send/",                         // 2
      settings.AccountToken,            // 3
      "/?cmd=chat&id=",                 // 4
      settings.InstanceId,              // 5
      "&to=55",                         // 6: Brazil's country calling code
      PercentEncode(fields.Phone),      // 7
      "@c.us&msg=",                     // 8: WhatsApp's suffix for an individual chat
      "*",                              // 9: opens bold
      PercentEncode(fields.Headline1),  // 10
      "*%0a",                           // 11: closes bold, encoded line feed
      "*",                              // 12
      PercentEncode(fields.Headline2),  // 13
      "*%0a",                           // 14
      "Módulo: _",                      // 15: label, opens italics
      PercentEncode(fields.Module),     // 16
      "_%0a",                           // 17
      "Tarefa: _",                      // 18
      PercentEncode(fields.Task),       // 19
      "_%0a",                           // 20
      "Data: _",                        // 21
      EncodeClockText(clock.Date),      // 22
      "_%0a",                           // 23
      "Hora: _",                        // 24
      EncodeClockText(clock.Time),      // 25
      "_%0a",                           // 26
      "Status: _",                      // 27
      PercentEncode(fields.Status),     // 28
      "_",                              // 29: closes italics, no line feed after the last line
  };
  std::string url;
  for (const std::string& piece : pieces) url += piece;
  return url;
}

std::string ComposeRequestUrl(const TNotificationFields& fields, const TGatewaySettings& settings) {
  return ComposeRequestUrl(fields, settings, ReadClockText());
}

std::string WireForm(std::string_view url) {
  std::string out;
  out.reserve(url.size() + url.size() / 4);
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      AppendPercentEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodedMessage(std::string_view url) {
  // Only the query counts: a base address may hold "&msg=" in its path, and what comes after that
  // holds the account token and instance id.
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return {};
  const size_t key = url.find("&msg=", query);
  if (key == std::string_view::npos) return {};
  return PercentDecode(url.substr(key + 5));
}

TGatewaySettings MaskedSettings(const TGatewaySettings& settings) {
  TGatewaySettings masked = settings;
  masked.AccountToken = "<account_token>";
  masked.InstanceId = "<instance_id>";
  return masked;
}

}  // namespace trelvo
