/*
 * Checks the path from a notification's fields, settings and clock text to one send address, then
 * to its wire form, and back to the message as a reader would see it. Most cases compose an
 * address and either search it or run DecodedMessage over it, so a failure there can come from
 * composing or from decoding. Field values are percent-encoded while composing, but the fixed
 * labels keep their raw spaces and accents until WireForm encodes them. The secrets cases check
 * what may be shown of an address.
 */
#include "request/request_url.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trelvo {
namespace {

const TGatewaySettings kSettings{"https://api.example.test", "ab12cd3", "XYZ12345ABC"};
// Fixed text instead of the real time, so the expected strings hold whenever the tests run.
const TClockText kClock{"18/12/2026", "14:05:09"};

TEST(ComposeRequestUrl, JoinsTheTwentyNinePiecesInOrder) {
  // The values are positional: "OK" stands fifth yet ends the message, after the clock's two
  // lines, and the sixth is the phone, which goes into the query and not into the message.
  const TNotificationFields fields{"Backup concluído", "Servidor 1", "ERP",
                                   "Importação",       "OK",         "11987654321"};
  EXPECT_EQ(ComposeRequestUrl(fields, kSettings, kClock),
            "https://api.example.test/send/ab12cd3/?cmd=chat&id=XYZ12345ABC"
            "&to=5511987654321@c.us&msg="
            "*Backup%20conclu%C3%ADdo*%0a"
            "*Servidor%201*%0a"
            "Módulo: _ERP_%0a"
            "Tarefa: _Importa%C3%A7%C3%A3o_%0a"
            "Data: _18/12/2026_%0a"
            "Hora: _14:05:09_%0a"
            "Status: _OK_");
}

TEST(ComposeRequestUrl, EmptyFieldsKeepTheirLinesAndMarkup) {
  const TNotificationFields fields{"", "", "", "", "", "1"};
  EXPECT_EQ(DecodedMessage(ComposeRequestUrl(fields, kSettings, kClock)),
            "**\n**\nMódulo: __\nTarefa: __\nData: _18/12/2026_\nHora: _14:05:09_\nStatus: __");
}

TEST(ComposeRequestUrl, CallerValuesCannotChangeTheQuery) {
  // Each value holds a character with a meaning in an address. "d%26" proves that the percent sign
  // is encoded too: left alone, it would decode to "d&".
  const TNotificationFields fields{"a&id=EVIL", "b#frag", "c?x=1", "d%26", "e+f=g", "11&cmd=x"};
  const std::string url = ComposeRequestUrl(fields, kSettings, kClock);
  const std::string query = url.substr(url.find('?') + 1);
  // Exactly four keys, in order, with msg last.
  EXPECT_EQ(std::count(query.begin(), query.end(), '&'), 3);
  EXPECT_EQ(query.find('#'), std::string::npos);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(query.rfind("cmd=chat&id=XYZ12345ABC&to=5511%26cmd%3Dx@c.us&msg=", 0), 0u);
  EXPECT_EQ(DecodedMessage(url),
            "*a&id=EVIL*\n*b#frag*\nMódulo: _c?x=1_\nTarefa: _d%26_\nData: _18/12/2026_\n"
            "Hora: _14:05:09_\nStatus: _e+f=g_");
}

TEST(ComposeRequestUrl, MarkupCharactersAndCountryCodeAreSentAsGiven) {
  const TNotificationFields fields{"*x*", "_y_", "~z~", "```m```", "ok", "5511999"};
  const std::string url = ComposeRequestUrl(fields, kSettings, kClock);
  // The 55 goes in front even when the phone already starts with it: "5511999" becomes 555511999.
  EXPECT_NE(url.find("&to=555511999@c.us"), std::string::npos);
  EXPECT_EQ(DecodedMessage(url).rfind("**x**\n*_y_*\nMódulo: _~z~_\nTarefa: _```m```_\n", 0), 0u);
}

TEST(WireForm, EncodesSpacesAndNonAsciiOnly) {
  EXPECT_EQ(WireForm("Módulo: _"), "M%C3%B3dulo:%20_");
  EXPECT_EQ(WireForm("Hora: _02:05:09 PM_"), "Hora:%20_02:05:09%20PM_");
  // Escapes and delimiters pass through, so a composed address is not encoded twice; a second pass
  // over "%20" would otherwise give "%2520".
  EXPECT_EQ(WireForm("a%20b*%0a?&=/"), "a%20b*%0a?&=/");
  // Control bytes are encoded as well, DEL included.
  EXPECT_EQ(WireForm("\x7F\x01"), "%7F%01");
}

TEST(WireForm, OfAComposedAddressIsPrintableAscii) {
  const TNotificationFields fields{"Relatório", "ção", "Módulo", "x y", "✅", "11987654321"};
  const std::string wire =
      WireForm(ComposeRequestUrl(fields, kSettings, {"18.12.2026", "02:05:09 PM"}));
  for (char c : wire) {
    // A byte of 0x80 or more fails whichever way the platform treats char: negative when signed,
    // above 0x7F when unsigned. The double cast prints it as 128 to 255.
    EXPECT_TRUE(c > 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
  EXPECT_NE(wire.find("M%C3%B3dulo:%20_M%C3%B3dulo_%0aTarefa:%20_x%20y_%0aData:%20_18.12.2026_"
                      "%0aHora:%20_02:05:09%20PM_%0aStatus:%20_%E2%9C%85_"),
            std::string::npos);
  // Decoding must give the same message from both forms, with the labels raw or encoded.
  EXPECT_EQ(DecodedMessage(wire),
            DecodedMessage(ComposeRequestUrl(fields, kSettings, {"18.12.2026", "02:05:09 PM"})));
}

// A date or time edited by hand in an outbox entry can never add a field to the address or cut
// the message short; the clock's own characters still go out as written.
TEST(ComposeRequestUrl, ClockTextCannotChangeTheQuery) {
  const TNotificationFields fields{"H", "", "", "", "ok", "11987654321"};
  const std::string url = ComposeRequestUrl(fields, kSettings, {"18/12/2026&to=1", "14:05#x"});
  const std::string wire = WireForm(url);
  EXPECT_EQ(wire.find('#'), std::string::npos) << wire;
  // The address's own key reads "&to=5511987654321", so a match for "&to=1" could come only from
  // the date.
  EXPECT_EQ(wire.find("&to=1"), std::string::npos) << wire;
  EXPECT_NE(wire.find("Data:%20_18/12/2026%26to%3D1_"), std::string::npos) << wire;
  const std::string message = DecodedMessage(wire);
  EXPECT_NE(message.find("Data: _18/12/2026&to=1_\nHora: _14:05#x_\nStatus: _ok_"),
            std::string::npos)
      << message;
}

TEST(DecodedMessage, ReadsTheQueryOnly) {
  // "&msg=" in the base address's path is not the message, which would then show the secrets.
  const TGatewaySettings settings{"https://h.test/a&msg=b", "ab12cd3", "XYZ12345ABC"};
  const TNotificationFields fields{"H", "", "", "", "", "1"};
  EXPECT_EQ(DecodedMessage(ComposeRequestUrl(fields, settings, kClock)),
            "*H*\n**\nMódulo: __\nTarefa: __\nData: _18/12/2026_\nHora: _14:05:09_\nStatus: __");
  // With no "?" there is no query, so the result is empty although "&msg=" is present.
  EXPECT_EQ(DecodedMessage("https://h.test/a&msg=b"), "");
}

TEST(MaskedSettings, HidesBothSecrets) {
  const TNotificationFields fields{"a", "b", "c", "d", "e", "1"};
  const std::string shown = ComposeRequestUrl(fields, MaskedSettings(kSettings), kClock);
  EXPECT_EQ(shown.find(kSettings.AccountToken), std::string::npos);
  EXPECT_EQ(shown.find(kSettings.InstanceId), std::string::npos);
  // The base address is not a secret and must stay readable.
  EXPECT_EQ(shown.rfind(kSettings.BaseAddress, 0), 0u);
}

}  // namespace
}  // namespace trelvo
