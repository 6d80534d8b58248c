#include "request/gateway_provider.h"

#include <gtest/gtest.h>

#include "request/send_path_provider.h"

namespace trelvo {
namespace {

TEST(IdentifierForm, HoldsOnlyForItsLengthAndLetterCase) {
  const TIdentifierForm token{7, false};
  const TIdentifierForm instance{11, true};
  const struct {
    const char* name;
    const char* value;
    TIdentifierForm form;
    bool holds;
  } cases[] = {
      {.name = "token", .value = "ab12cd3", .form = token, .holds = true},
      {.name = "token of digits", .value = "1234567", .form = token, .holds = true},
      {.name = "token upper-case", .value = "AB12CD3", .form = token, .holds = false},
      {.name = "token too short", .value = "ab12cd", .form = token, .holds = false},
      {.name = "token too long", .value = "ab12cd34", .form = token, .holds = false},
      {.name = "instance", .value = "XYZ12345ABC", .form = instance, .holds = true},
      {.name = "instance lower-case", .value = "xyz12345abc", .form = instance, .holds = false},
      {.name = "instance with a dash", .value = "XYZ1234-ABC", .form = instance, .holds = false},
      {.name = "empty", .value = "", .form = token, .holds = false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasForm(c.value, c.form), c.holds) << c.name;
  EXPECT_EQ(DescribeForm(token), "7 lower-case letters or digits");
  EXPECT_EQ(DescribeForm(instance), "11 upper-case letters or digits");
}

TEST(SendPathProvider, PutsTheAccountInThePathAndTheRestInTheQuery) {
  const TSendPathProvider provider;
  const TGatewaySettings settings{"https://gw.example:8443", "ab12cd3", "XYZ12345ABC"};
  EXPECT_EQ(provider.SendAddress(settings, "11987654321", "*Backup*%0a_ok_"),
            "https://gw.example:8443/send/ab12cd3/?cmd=chat&id=XYZ12345ABC"
            "&to=5511987654321@c.us&msg=*Backup*%0a_ok_");
}

// The message is found in the query alone, so a base address whose path holds "&msg=" does not
// hand out what follows it: the token and the instance id.
TEST(SendPathProvider, FindsTheMessageInTheQueryOnly) {
  const TSendPathProvider provider;
  const TGatewaySettings odd_base{"https://gw.example/a&msg=b", "ab12cd3", "XYZ12345ABC"};
  const std::string address = provider.SendAddress(odd_base, "11987654321", "hello%20there");
  EXPECT_EQ(provider.MessageIn(address), "hello%20there");
  EXPECT_EQ(provider.MessageIn("https://gw.example/a&msg=b"), "");
  EXPECT_EQ(provider.MessageIn("https://gw.example/?cmd=chat&id=X"), "");
}

// The probe has the send's path and nothing a send needs besides: no instance (so no account is
// proven), no recipient, no message; a base address with a path keeps it.
TEST(SendPathProvider, ProbeAddressCarriesNoInstanceRecipientOrMessage) {
  const TSendPathProvider provider;
  EXPECT_EQ(provider.ProbeAddress("https://gw.example/api", "trelvo-check-00ff"),
            "https://gw.example/api/send/trelvo-check-00ff/?cmd=chat");
  EXPECT_EQ(provider.MessageIn(provider.ProbeAddress("https://gw.example", "t")), "");
}

TEST(GatewayProvider, IsTheSendPathProvider) {
  const TSendPathProvider expected;
  const TGatewaySettings settings{"https://h.test", "ab12cd3", "XYZ12345ABC"};
  EXPECT_EQ(GatewayProvider().SendAddress(settings, "1", "m"),
            expected.SendAddress(settings, "1", "m"));
}

}  // namespace
}  // namespace trelvo
