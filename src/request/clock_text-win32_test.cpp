// Clock text from the Windows locale data (Wine's, in the test suite).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "request/clock_text.h"
#include "request/clock_text_testing.h"

namespace trelvo {
namespace {

using testing_support::At;

// One locale name and the texts expected of it, all for the single moment that the test below
// formats.
struct LocaleCase {
  const char* locale;
  const char* date;
  const char* time;
  const char* other_time = nullptr;  ///< the same locale's time in another release's data
};

class WindowsClockText : public testing::TestWithParam<LocaleCase> {};

TEST_P(WindowsClockText, DateIsDayMonthYearWithTheLocaleSeparator) {
  // The moment is chosen to tell formats apart: 18 cannot be a month, so a swapped day and month
  // would show; 14 hours separates 24-hour from 12-hour clocks; the 5 and the 9 show whether
  // minutes and seconds are padded.
  const TClockText text = FormatClockText(At(2026, 12, 18, 14, 5, 9), GetParam().locale);
  EXPECT_EQ(text.Date, GetParam().date);
  // Only the time may differ between releases, and only by this exact text; anything else falls
  // through to the check below, which reports the main expected value.
  if (GetParam().other_time != nullptr && text.Time == GetParam().other_time) return;
  EXPECT_EQ(text.Time, GetParam().time);
}

// The dates keep day, month, year order even for en-US and hu-HU, whose own patterns order them
// otherwise; only the separator comes from the locale. The last name is not a valid locale and so
// takes the invariant locale's formats.
INSTANTIATE_TEST_SUITE_P(
    Locales, WindowsClockText,
    testing::Values(LocaleCase{.locale = "pt-BR", .date = "18/12/2026", .time = "14:05:09"},
                    LocaleCase{.locale = "en-US", .date = "18/12/2026", .time = "2:05:09 PM"},
                    LocaleCase{.locale = "de-DE", .date = "18.12.2026", .time = "14:05:09"},
                    LocaleCase{.locale = "hu-HU", .date = "18. 12. 2026", .time = "14:05:09"},
                    LocaleCase{.locale = "fi-FI", .date = "18.12.2026", .time = "14.05.09"},
                    LocaleCase{.locale = "nl-NL", .date = "18-12-2026", .time = "14:05:09"},
                    // Wine 8's data (Debian 12) ends the time with " ч.", Wine 10's (Debian
                    // 13) does not.
                    LocaleCase{.locale = "bg-BG",
                               .date = "18.12.2026",
                               .time = "14:05:09 \xD1\x87.",
                               .other_time = "14:05:09"},
                    LocaleCase{.locale = "ar-SA",
                               .date = "18\xE2\x80\x8F/12\xE2\x80\x8F/2026",
                               .time = "2:05:09 \xD9\x85"},
                    LocaleCase{.locale = "xx-NOPE", .date = "18/12/2026", .time = "14:05:09"}),
    [](const testing::TestParamInfo<LocaleCase>& p) {
      // Test names may hold only letters, digits and underscores, so "pt-BR" becomes "pt_BR".
      std::string name = p.param.locale;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

TEST(WindowsClockText, PadsEveryField) {
  const TClockText text = FormatClockText(At(2026, 3, 5, 7, 8, 9), "pt-BR");
  EXPECT_EQ(text.Date, "05/03/2026");
  EXPECT_EQ(text.Time, "07:08:09");
  // The year is padded to four digits as well: 987 gives "0987".
  EXPECT_EQ(FormatClockText(At(987, 1, 2, 0, 0, 0), "pt-BR").Date, "02/01/0987");
}

TEST(WindowsClockText, ReadsTheLocalClockInTheUsersLocale) {
  // scripts/test-windows runs the unit tests with the user's locale set to de-DE.
  SYSTEMTIME before{};
  // The clock is read on both sides of the call, since midnight may pass between the readings; the
  // date must match one of them.
  GetLocalTime(&before);
  const TClockText text = ReadClockText();
  SYSTEMTIME after{};
  GetLocalTime(&after);
  char expected_before[16];
  char expected_after[16];
  std::snprintf(expected_before, sizeof expected_before, "%02u.%02u.%04u", before.wDay,
                before.wMonth, before.wYear);
  std::snprintf(expected_after, sizeof expected_after, "%02u.%02u.%04u", after.wDay, after.wMonth,
                after.wYear);
  wchar_t user_locale[LOCALE_NAME_MAX_LENGTH];
  GetUserDefaultLocaleName(user_locale, LOCALE_NAME_MAX_LENGTH);
  // The expected dates are written with dots, so under another user locale the checks below would
  // fail for a reason that has nothing to do with the code.
  ASSERT_STREQ(user_locale, L"de-DE") << "run under Wine with LC_ALL=de_DE.UTF-8";
  EXPECT_TRUE(text.Date == expected_before || text.Date == expected_after) << text.Date;
  // The time moves on between readings, so its shape is checked and not its value: eight
  // characters, as in "14:05:09".
  EXPECT_EQ(text.Time.size(), 8u) << text.Time;
  EXPECT_EQ(text.Time[2], ':');
}

}  // namespace
}  // namespace trelvo
