// ComposeRequestUrl with six arbitrary caller values. The first input byte is a separator, the
// second picks the settings and the clock text, and the rest, split at the separator, gives the
// headlines, module, task, status and phone in that order (missing ones are empty).
// Properties, whatever the values hold:
// - the address is the base address, "/send/", the token and "/?", then a query that splits at
//   "&" into exactly cmd=chat, id=<instance id>, to=55<phone>@c.us and msg=<message>, with no
//   "#", no control byte and no broken percent escape anywhere;
// - the message's line breaks are the six "%0a" between its seven lines, and decoding msg gives
//   back the message text with the six values unchanged;
// - the wire form is printable ASCII without spaces, stays so when formed again, and decodes to
//   the same bytes and the same message as the address it came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "request/request_url.h"

namespace {

using namespace trelvo;

const TGatewaySettings kSettings[] = {
    {"https://api.example.test", "ab12cd3", "XYZ12345ABC"},
    {"http://127.0.0.1:8443", "zz99zz9", "ABCDEFGHIJK"},
    {"https://gw.example.test/v1", "a-b.c_d~", "I-D.x_y~9"},
};

// Clock texts as locales write them, among them one outside ASCII with spaces.
const TClockText kClocks[] = {
    {"18/12/2026", "14:05:09"},
    {"05.03.2026", "02:05:09 PM"},
    {"05-03-2026", "14\xEC\x8B\x9C 05\xEB\xB6\x84 09\xEC\xB4\x88"},
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::vector<std::string> SplitAll(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + separator.size();
  }
}

bool EscapesAreWhole(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
  }
  return true;
}

// Checks the query of an address (as composed, or in its wire form) and returns its raw msg.
std::string CheckQuery(const std::string& url, const TGatewaySettings& settings,
                       const std::string& phone) {
  const std::string path = settings.BaseAddress + "/send/" + settings.AccountToken + "/";
  FUZZ_CHECK(url.compare(0, path.size() + 1, path + "?") == 0, url);
  FUZZ_CHECK(url.find('#') == std::string::npos, url);
  FUZZ_CHECK(url.find('?', path.size() + 1) == std::string::npos, url);
  FUZZ_CHECK(EscapesAreWhole(url), url);
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, url);
  }

  const std::vector<std::string> parts = SplitAll(url.substr(path.size() + 1), "&");
  FUZZ_CHECK(parts.size() == 4, url);
  FUZZ_CHECK(parts[0] == "cmd=chat", parts[0]);
  FUZZ_CHECK(parts[1] == "id=" + settings.InstanceId, parts[1]);
  FUZZ_CHECK(parts[2].rfind("to=", 0) == 0, parts[2]);
  FUZZ_CHECK(PercentDecode(parts[2].substr(3)) == "55" + phone + "@c.us", parts[2]);
  FUZZ_CHECK(parts[3].rfind("msg=", 0) == 0, parts[3]);
  for (const std::string& part : parts) {
    FUZZ_CHECK(part.find('=') == part.find_last_of('='), part);
  }
  return parts[3].substr(4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const char separator = input[0];
  const TGatewaySettings& settings = kSettings[data[1] % std::size(kSettings)];
  const TClockText& clock = kClocks[(data[1] / std::size(kSettings)) % std::size(kClocks)];

  std::vector<std::string> values = SplitAll(input.substr(2), std::string_view(&separator, 1));
  values.resize(6);
  const TNotificationFields fields{values[0], values[1], values[2],
                                   values[3], values[4], values[5]};

  const std::string url = ComposeRequestUrl(fields, settings, clock);
  const std::string message = "*" + fields.Headline1 + "*\n*" + fields.Headline2 + "*\nMódulo: _" +
                              fields.Module + "_\nTarefa: _" + fields.Task + "_\nData: _" +
                              clock.Date + "_\nHora: _" + clock.Time + "_\nStatus: _" +
                              fields.Status + "_";

  const std::string raw_message = CheckQuery(url, settings, fields.Phone);
  const std::vector<std::string> lines = SplitAll(raw_message, "%0a");
  FUZZ_CHECK(lines.size() == 7, raw_message);
  FUZZ_CHECK(PercentDecode(raw_message) == message, PercentDecode(raw_message));
  FUZZ_CHECK(DecodedMessage(url) == message, DecodedMessage(url));

  const std::string wire = WireForm(url);
  for (char c : wire) FUZZ_CHECK(c > 0x20 && c < 0x7F, wire);
  FUZZ_CHECK(WireForm(wire) == wire, wire);
  FUZZ_CHECK(PercentDecode(wire) == PercentDecode(url), wire);
  CheckQuery(wire, settings, fields.Phone);
  FUZZ_CHECK(DecodedMessage(wire) == message, DecodedMessage(wire));

  // Masking the secrets for display changes the address only where they stand.
  const std::string masked = ComposeRequestUrl(fields, MaskedSettings(settings), clock);
  FUZZ_CHECK(DecodedMessage(masked) == message, masked);
  FUZZ_CHECK(masked.substr(0, masked.find("&to=")).find(settings.AccountToken) == std::string::npos,
             masked);
  FUZZ_CHECK(masked.substr(0, masked.find("&to=")).find(settings.InstanceId) == std::string::npos,
             masked);
  return 0;
}
