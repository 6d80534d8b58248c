/*
 * Two tables drive NormalizePhone from written text to a national number or a refusal, and two
 * short tests pin the Shaped flag and the one-line form of Problem. The first table exercises the
 * stripping of separators, country code and trunk 0, and its refusals come from the shape alone.
 * The second uses inputs that still have 10 or 11 digits after stripping, so its refusals come
 * from the area code or the first digit after it. Both compare the whole text of Problem, so a
 * change of its wording has to be made here as well.
 */
#include "request/phone_number.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// The order of the stripping steps matters: "+55 011 98765 4321" first loses its spaces, then
// "+55", and only then is the 0 at the front, where 12 digits allow it to be dropped, leaving
// 11987654321. "0011987654321" has 13 digits, outside the 11 or 12 of the trunk rule, so it keeps
// both zeros and is refused. A letter or "@" is not a separator and stays in the text, which is
// why "11 98765 432l" fails although 11 characters remain.
TEST(NormalizePhone, TakesTheFormsPeopleWriteAndRefusesUnreachableNumbers) {
  struct Case {
    const char* given;
    const char* national;  // empty: refused
  } cases[] = {
      {.given = "11987654321", .national = "11987654321"},
      {.given = "1134567890", .national = "1134567890"},
      // Written as people write it.
      {.given = "(11) 98765-4321", .national = "11987654321"},
      {.given = "11 9.8765.4321", .national = "11987654321"},
      {.given = "+55 (11) 98765-4321", .national = "11987654321"},
      // The country code is never doubled.
      {.given = "5511987654321", .national = "11987654321"},
      {.given = "551134567890", .national = "1134567890"},
      {.given = "+551134567890", .national = "1134567890"},
      // A trunk 0 before the area code.
      {.given = "011987654321", .national = "11987654321"},
      {.given = "01134567890", .national = "1134567890"},
      {.given = "+55 011 98765 4321", .national = "11987654321"},
      // Not a number the gateway can reach.
      {.given = "1", .national = ""},
      {.given = "987654321", .national = ""},
      {.given = "119876543210", .national = ""},
      {.given = "+1 212 555 0100", .national = ""},
      {.given = "11 98765 432l", .national = ""},
      {.given = "11987654321@c.us", .national = ""},
      {.given = "0011987654321", .national = ""},
      {.given = "+", .national = ""},
  };
  // The checks are EXPECT rather than ASSERT, so a failing row does not stop the ones after it,
  // and the streamed input tells which row failed.
  for (const Case& c : cases) {
    const TPhoneNumber phone = NormalizePhone(c.given);
    // The expected outcome is read from the row itself: a first character other than the
    // terminator means the number must be accepted.
    EXPECT_EQ(phone.Ok, c.national[0] != '\0') << c.given;
    // National must stay empty on a refusal, so that a half-stripped number cannot pass for a
    // result.
    EXPECT_EQ(phone.National, phone.Ok ? c.national : "") << c.given;
    // The branch follows the actual result, not the expected one, so a number refused by mistake
    // also prints its Problem in the failure output.
    if (!phone.Ok) {
      // No reason stands between the colon and the advice, because an input that is not Shaped
      // never reaches PlanProblem. A row with 10 or 11 digits that the plan refuses would carry a
      // reason and fail here; it belongs in the NumberingPlan table.
      EXPECT_EQ(phone.Problem, std::string("the phone number \"") + c.given +
                                   "\" (position 6) is not a Brazilian number: give the area "
                                   "code and the number, 10 or 11 digits, as in 11987654321; "
                                   "nothing was sent");
    }
  }
}

// Numbers of the right length that the numbering plan has, and ones it cannot have.
TEST(NormalizePhone, NumberingPlan) {
  // Length decides how a leading 55 is read: "55 3222-1234" has 10 digits, short of the 12 or 13
  // that make it a country code, so 55 stays as the area code, and "+55 55 99123 4567" loses only
  // its first 55. "0800 123 4567" has 11 digits, drops its 0 and is judged as 8001234567, hence
  // the reason naming 80. The area code is checked first, so a row with both faults reports only
  // that one.
  struct Case {
    const char* given;
    const char* national;  // empty: refused for `reason`
    const char* reason;
  } cases[] = {
      // Every region's codes, first and last of each state's run.
      {.given = "(19) 99876-5432", .national = "19998765432", .reason = ""},
      {.given = "21 2222-3333", .national = "2122223333", .reason = ""},
      {.given = "24 99999 0000", .national = "24999990000", .reason = ""},
      {.given = "(28) 3522-1000", .national = "2835221000", .reason = ""},
      {.given = "37 3221-0000", .national = "3732210000", .reason = ""},
      {.given = "38 99123 4567", .national = "38991234567", .reason = ""},
      {.given = "46 3220-1234", .national = "4632201234", .reason = ""},
      {.given = "55 3222-1234",
       .national = "5532221234",
       .reason = ""},  // Santa Maria: area code 55 is the country code too
      {.given = "+55 55 99123 4567", .national = "55991234567", .reason = ""},
      {.given = "61 3333-4444", .national = "6133334444", .reason = ""},
      {.given = "69 99999-1111", .national = "69999991111", .reason = ""},
      {.given = "77 3421-0000", .national = "7734210000", .reason = ""},
      {.given = "79 99988 7766", .national = "79999887766", .reason = ""},
      {.given = "89 3422-0000", .national = "8934220000", .reason = ""},
      {.given = "91 3212-0000", .national = "9132120000", .reason = ""},
      {.given = "99 98111 2222", .national = "99981112222", .reason = ""},
      // Eight digits: a landline (2 to 5), or an older mobile that WhatsApp still knows by its
      // eight-digit form (6 to 9).
      {.given = "11 2345-6789", .national = "1123456789", .reason = ""},
      {.given = "11 5555-0000", .national = "1155550000", .reason = ""},
      {.given = "11 6123-4567", .national = "1161234567", .reason = ""},
      {.given = "11 8765-4321", .national = "1187654321", .reason = ""},
      {.given = "11 9876-5432", .national = "1198765432", .reason = ""},
      // Area codes that are not in use, whatever follows.
      {.given = "0800 123 4567", .national = "", .reason = "80 is not an area code in use"},
      {.given = "0300 123 4567", .national = "", .reason = "30 is not an area code in use"},
      {.given = "0900 123 4567", .national = "", .reason = "90 is not an area code in use"},
      {.given = "00000000000", .national = "", .reason = "00 is not an area code in use"},
      {.given = "10 98765-4321", .national = "", .reason = "10 is not an area code in use"},
      {.given = "20 3333-4444", .national = "", .reason = "20 is not an area code in use"},
      {.given = "23 3333-4444", .national = "", .reason = "23 is not an area code in use"},
      {.given = "25 99876-5432", .national = "", .reason = "25 is not an area code in use"},
      {.given = "26 3333-4444", .national = "", .reason = "26 is not an area code in use"},
      {.given = "29 3333-4444", .national = "", .reason = "29 is not an area code in use"},
      {.given = "36 3333-4444", .national = "", .reason = "36 is not an area code in use"},
      {.given = "39 3333-4444", .national = "", .reason = "39 is not an area code in use"},
      {.given = "40 3333-4444", .national = "", .reason = "40 is not an area code in use"},
      {.given = "50 3333-4444", .national = "", .reason = "50 is not an area code in use"},
      {.given = "52 3333-4444", .national = "", .reason = "52 is not an area code in use"},
      {.given = "56 3333-4444", .national = "", .reason = "56 is not an area code in use"},
      {.given = "60 3333-4444", .national = "", .reason = "60 is not an area code in use"},
      {.given = "70 3333-4444", .national = "", .reason = "70 is not an area code in use"},
      {.given = "72 3333-4444", .national = "", .reason = "72 is not an area code in use"},
      {.given = "76 3333-4444", .national = "", .reason = "76 is not an area code in use"},
      {.given = "78 3333-4444", .national = "", .reason = "78 is not an area code in use"},
      {.given = "80 3333-4444", .national = "", .reason = "80 is not an area code in use"},
      {.given = "+55 90 99876 5432", .national = "", .reason = "90 is not an area code in use"},
      // Nine digits are a mobile, and a mobile starts with 9: a landline with an extension
      // digit, or a mistyped mobile, reaches no one.
      {.given = "11 3333-4444 1",
       .national = "",
       .reason = "a number of 9 digits after the area code is a mobile and starts with 9"},
      {.given = "11 88765-4321",
       .national = "",
       .reason = "a number of 9 digits after the area code is a mobile and starts with 9"},
      {.given = "11 09876-5432",
       .national = "",
       .reason = "a number of 9 digits after the area code is a mobile and starts with 9"},
      // Eight digits never start with 0 or 1 (service codes).
      {.given = "11 0123-4567",
       .national = "",
       .reason = "a number of 8 digits after the area code starts with 2 to 9"},
      {.given = "11 1234-5678",
       .national = "",
       .reason = "a number of 8 digits after the area code starts with 2 to 9"},
      {.given = "5511 1234 5678",
       .national = "",
       .reason = "a number of 8 digits after the area code starts with 2 to 9"},
  };
  for (const Case& c : cases) {
    const TPhoneNumber phone = NormalizePhone(c.given);
    EXPECT_EQ(phone.Ok, c.national[0] != '\0') << c.given;
    EXPECT_EQ(phone.National, phone.Ok ? c.national : "") << c.given;
    // The option rule still takes it for what the caller meant as a phone number.
    EXPECT_TRUE(phone.Shaped) << c.given;
    // For accepted rows `reason` is an empty filler that is not compared.
    if (!phone.Ok) {
      // Here the plan's reason sits between the colon and the advice, followed by "; ". The given
      // text is expected exactly as written, separators included, not in its stripped form.
      EXPECT_EQ(phone.Problem, std::string("the phone number \"") + c.given +
                                   "\" (position 6) is not a Brazilian number: " + c.reason +
                                   "; give the area code and the number, 10 or 11 digits, as in "
                                   "11987654321; nothing was sent");
    }
  }
}

// Shaped needs both the length and digits only: "11 98765 432l" has 11 characters left but ends in
// a letter, and "119876543210" has 12 digits that start with neither 55 nor 0, so nothing is taken
// off.
TEST(NormalizePhone, WrongLengthIsNotShaped) {
  for (const char* given : {"1", "987654321", "119876543210", "11 98765 432l", "+"}) {
    EXPECT_FALSE(NormalizePhone(given).Shaped) << given;
  }
}

// The line feed is not among the dropped separators, so this input is refused and quoted in
// Problem. Without the masking of control characters the quoted text would break the message in
// two.
TEST(NormalizePhone, ProblemStaysOneLine) {
  EXPECT_EQ(NormalizePhone("11\n98").Problem.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace trelvo
