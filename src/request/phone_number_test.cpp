#include "request/phone_number.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(NormalizePhone, Table) {
  struct Case {
    const char* given;
    const char* national;  // empty: refused
  } cases[] = {
      {"11987654321", "11987654321"},
      {"1134567890", "1134567890"},
      // Written as people write it.
      {"(11) 98765-4321", "11987654321"},
      {"11 9.8765.4321", "11987654321"},
      {"+55 (11) 98765-4321", "11987654321"},
      // The country code is never doubled.
      {"5511987654321", "11987654321"},
      {"551134567890", "1134567890"},
      {"+551134567890", "1134567890"},
      // A trunk 0 before the area code.
      {"011987654321", "11987654321"},
      {"01134567890", "1134567890"},
      {"+55 011 98765 4321", "11987654321"},
      // Not a number the gateway can reach.
      {"1", ""},
      {"987654321", ""},
      {"119876543210", ""},
      {"+1 212 555 0100", ""},
      {"11 98765 432l", ""},
      {"11987654321@c.us", ""},
      {"0011987654321", ""},
      {"+", ""},
  };
  for (const Case& c : cases) {
    const TPhoneNumber phone = NormalizePhone(c.given);
    EXPECT_EQ(phone.Ok, c.national[0] != '\0') << c.given;
    EXPECT_EQ(phone.National, phone.Ok ? c.national : "") << c.given;
    if (!phone.Ok) {
      EXPECT_EQ(phone.Problem, std::string("the phone number \"") + c.given +
                                   "\" (position 6) is not a Brazilian number: give the area "
                                   "code and the number, 10 or 11 digits, as in 11987654321; "
                                   "nothing was sent");
    }
  }
}

TEST(NormalizePhone, ProblemStaysOneLine) {
  EXPECT_EQ(NormalizePhone("11\n98").Problem.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace trelvo
