#include "browser/retry_rules.h"

#include <gtest/gtest.h>

namespace trelvo::browser {
namespace {

TEST(RetryAfterSeconds, ReadsPlainSecondsCappedAndRefusesDatesAndSigns) {
  EXPECT_EQ(RetryAfterSeconds("0"), 0);
  EXPECT_EQ(RetryAfterSeconds("120"), 120);
  EXPECT_EQ(RetryAfterSeconds(""), -1);
  EXPECT_EQ(RetryAfterSeconds("-1"), -1);
  EXPECT_EQ(RetryAfterSeconds("Wed, 21 Oct 2015 07:28:00 GMT"), -1);
  EXPECT_EQ(RetryAfterSeconds("5s"), -1);
  // Far beyond any deadline, and beyond what milliseconds of it can hold.
  EXPECT_EQ(RetryAfterSeconds("9223372036854776"), kMaxRetryAfterSeconds);
  EXPECT_EQ(RetryAfterSeconds("99999999999999999999999"), kMaxRetryAfterSeconds);
  EXPECT_EQ(RetryAfterSeconds("-99999999999999999999999"), -1);
}

}  // namespace
}  // namespace trelvo::browser
