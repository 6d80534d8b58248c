#include "request/notification_fields.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(ReadNotificationFields, TakesPositionsOneToSixTrimmed) {
  const TNotificationFields fields = ReadNotificationFields(
      {" Backup ", "\tServidor 1\n", " ERP ", "Noturno", "  OK  ", " 11987654321 ", "extra"});
  EXPECT_EQ(fields.Headline1, "Backup");
  EXPECT_EQ(fields.Headline2, "Servidor 1");
  EXPECT_EQ(fields.Module, "ERP");
  EXPECT_EQ(fields.Task, "Noturno");
  EXPECT_EQ(fields.Status, "OK");
  EXPECT_EQ(fields.Phone, "11987654321");
}

// Both an empty list and one that ends midway must read as empty text instead of running past the
// end.
TEST(ReadNotificationFields, MissingPositionsReadEmpty) {
  const TNotificationFields none = ReadNotificationFields({});
  EXPECT_EQ(none.Headline1, "");
  EXPECT_EQ(none.Phone, "");
  const TNotificationFields three = ReadNotificationFields({"a", "b", "c"});
  EXPECT_EQ(three.Module, "c");
  EXPECT_EQ(three.Task, "");
  EXPECT_EQ(three.Phone, "");
}

// An empty argument still fills position 5; if it were skipped, the phone would move into Status.
TEST(ReadNotificationFields, EmptyStatusKeepsPhoneInPlace) {
  const TNotificationFields fields = ReadNotificationFields({"a", "b", "c", "d", "", "11999"});
  EXPECT_EQ(fields.Status, "");
  EXPECT_EQ(fields.Phone, "11999");
}

// Trimming turns blanks into an empty phone, so callers need to test for just one form of "no
// phone".
TEST(ReadNotificationFields, BlankPhoneIsEmpty) {
  EXPECT_EQ(ReadNotificationFields({"a", "b", "c", "d", "e", " \t "}).Phone, "");
}

// The command line and the entries kept for later pass the same checks.
TEST(CheckNotification, TrimsTheFieldsAndNormalizesThePhoneOrSaysWhyNot) {
  struct TCase {
    const char* Phone;
    bool Ok;
    const char* Result;  // the phone afterwards, or a piece of the problem
  } cases[] = {
      {.Phone = "11987654321", .Ok = true, .Result = "11987654321"},
      {.Phone = " +55 (11) 98765-4321 ", .Ok = true, .Result = "11987654321"},
      {.Phone = "", .Ok = false, .Result = "no phone number"},
      {.Phone = "   ", .Ok = false, .Result = "no phone number"},
      {.Phone = "551", .Ok = false, .Result = "is not a Brazilian number"},
      {.Phone = "55+1 212 555 0100", .Ok = false, .Result = "is not a Brazilian number"},
      {.Phone = "55abc", .Ok = false, .Result = "is not a Brazilian number"},
  };
  for (const TCase& c : cases) {
    TNotificationFields fields{" H1 ", "H2", "M", "T", "S ", c.Phone};
    std::string problem;
    EXPECT_EQ(CheckNotification(fields, problem), c.Ok) << c.Phone;
    if (c.Ok) {
      EXPECT_EQ(fields.Phone, c.Result);
      EXPECT_EQ(fields.Headline1, "H1");
      EXPECT_EQ(fields.Status, "S");
    } else {
      EXPECT_NE(problem.find(c.Result), std::string::npos) << c.Phone << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace trelvo
