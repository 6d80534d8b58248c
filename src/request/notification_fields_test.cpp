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

TEST(ReadNotificationFields, MissingPositionsReadEmpty) {
  const TNotificationFields none = ReadNotificationFields({});
  EXPECT_EQ(none.Headline1, "");
  EXPECT_EQ(none.Phone, "");
  const TNotificationFields three = ReadNotificationFields({"a", "b", "c"});
  EXPECT_EQ(three.Module, "c");
  EXPECT_EQ(three.Task, "");
  EXPECT_EQ(three.Phone, "");
}

TEST(ReadNotificationFields, EmptyStatusKeepsPhoneInPlace) {
  const TNotificationFields fields = ReadNotificationFields({"a", "b", "c", "d", "", "11999"});
  EXPECT_EQ(fields.Status, "");
  EXPECT_EQ(fields.Phone, "11999");
}

TEST(ReadNotificationFields, BlankPhoneIsEmpty) {
  EXPECT_EQ(ReadNotificationFields({"a", "b", "c", "d", "e", " \t "}).Phone, "");
}

}  // namespace
}  // namespace trelvo
