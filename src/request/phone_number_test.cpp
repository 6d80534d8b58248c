#include "request/phone_number.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(NormalizePhone, TakesTheFormsPeopleWriteAndRefusesUnreachableNumbers) {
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

// Numbers of the right length that the numbering plan has, and ones it cannot have.
TEST(NormalizePhone, NumberingPlan) {
  struct Case {
    const char* given;
    const char* national;  // empty: refused for `reason`
    const char* reason;
  } cases[] = {
      // Every region's codes, first and last of each state's run.
      {"(19) 99876-5432", "19998765432", ""},
      {"21 2222-3333", "2122223333", ""},
      {"24 99999 0000", "24999990000", ""},
      {"(28) 3522-1000", "2835221000", ""},
      {"37 3221-0000", "3732210000", ""},
      {"38 99123 4567", "38991234567", ""},
      {"46 3220-1234", "4632201234", ""},
      {"55 3222-1234", "5532221234", ""},  // Santa Maria: area code 55 is the country code too
      {"+55 55 99123 4567", "55991234567", ""},
      {"61 3333-4444", "6133334444", ""},
      {"69 99999-1111", "69999991111", ""},
      {"77 3421-0000", "7734210000", ""},
      {"79 99988 7766", "79999887766", ""},
      {"89 3422-0000", "8934220000", ""},
      {"91 3212-0000", "9132120000", ""},
      {"99 98111 2222", "99981112222", ""},
      // Eight digits: a landline (2 to 5), or an older mobile that WhatsApp still knows by its
      // eight-digit form (6 to 9).
      {"11 2345-6789", "1123456789", ""},
      {"11 5555-0000", "1155550000", ""},
      {"11 6123-4567", "1161234567", ""},
      {"11 8765-4321", "1187654321", ""},
      {"11 9876-5432", "1198765432", ""},
      // Area codes that are not in use, whatever follows.
      {"0800 123 4567", "", "80 is not an area code in use"},
      {"0300 123 4567", "", "30 is not an area code in use"},
      {"0900 123 4567", "", "90 is not an area code in use"},
      {"00000000000", "", "00 is not an area code in use"},
      {"10 98765-4321", "", "10 is not an area code in use"},
      {"20 3333-4444", "", "20 is not an area code in use"},
      {"23 3333-4444", "", "23 is not an area code in use"},
      {"25 99876-5432", "", "25 is not an area code in use"},
      {"26 3333-4444", "", "26 is not an area code in use"},
      {"29 3333-4444", "", "29 is not an area code in use"},
      {"36 3333-4444", "", "36 is not an area code in use"},
      {"39 3333-4444", "", "39 is not an area code in use"},
      {"40 3333-4444", "", "40 is not an area code in use"},
      {"50 3333-4444", "", "50 is not an area code in use"},
      {"52 3333-4444", "", "52 is not an area code in use"},
      {"56 3333-4444", "", "56 is not an area code in use"},
      {"60 3333-4444", "", "60 is not an area code in use"},
      {"70 3333-4444", "", "70 is not an area code in use"},
      {"72 3333-4444", "", "72 is not an area code in use"},
      {"76 3333-4444", "", "76 is not an area code in use"},
      {"78 3333-4444", "", "78 is not an area code in use"},
      {"80 3333-4444", "", "80 is not an area code in use"},
      {"+55 90 99876 5432", "", "90 is not an area code in use"},
      // Nine digits are a mobile, and a mobile starts with 9: a landline with an extension
      // digit, or a mistyped mobile, reaches no one.
      {"11 3333-4444 1", "",
       "a number of 9 digits after the area code is a mobile and starts with 9"},
      {"11 88765-4321", "",
       "a number of 9 digits after the area code is a mobile and starts with 9"},
      {"11 09876-5432", "",
       "a number of 9 digits after the area code is a mobile and starts with 9"},
      // Eight digits never start with 0 or 1 (service codes).
      {"11 0123-4567", "", "a number of 8 digits after the area code starts with 2 to 9"},
      {"11 1234-5678", "", "a number of 8 digits after the area code starts with 2 to 9"},
      {"5511 1234 5678", "", "a number of 8 digits after the area code starts with 2 to 9"},
  };
  for (const Case& c : cases) {
    const TPhoneNumber phone = NormalizePhone(c.given);
    EXPECT_EQ(phone.Ok, c.national[0] != '\0') << c.given;
    EXPECT_EQ(phone.National, phone.Ok ? c.national : "") << c.given;
    // The option rule still takes it for what the caller meant as a phone number.
    EXPECT_TRUE(phone.Shaped) << c.given;
    if (!phone.Ok) {
      EXPECT_EQ(phone.Problem, std::string("the phone number \"") + c.given +
                                   "\" (position 6) is not a Brazilian number: " + c.reason +
                                   "; give the area code and the number, 10 or 11 digits, as in "
                                   "11987654321; nothing was sent");
    }
  }
}

TEST(NormalizePhone, WrongLengthIsNotShaped) {
  for (const char* given : {"1", "987654321", "119876543210", "11 98765 432l", "+"}) {
    EXPECT_FALSE(NormalizePhone(given).Shaped) << given;
  }
}

TEST(NormalizePhone, ProblemStaysOneLine) {
  EXPECT_EQ(NormalizePhone("11\n98").Problem.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace trelvo
