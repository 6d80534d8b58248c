#include "request/request_url.h"

#include "request/gateway_provider.h"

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
  // Pieces 9 to 29: the message in WhatsApp markup. The provider puts pieces 1 to 8 around it:
  // the base address, the account, the instance and the phone (send_path_provider.cpp).
  const std::string pieces[] = {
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
  std::string message;
  for (const std::string& piece : pieces) message += piece;
  return GatewayProvider().SendAddress(settings, PercentEncode(fields.Phone), message);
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
  return PercentDecode(GatewayProvider().MessageIn(url));
}

TGatewaySettings MaskedSettings(const TGatewaySettings& settings) {
  TGatewaySettings masked = settings;
  masked.AccountToken = "<account_token>";
  masked.InstanceId = "<instance_id>";
  return masked;
}

}  // namespace trelvo
