/*
 * Formats clock readings from the POSIX locale data. A locale handle is opened for one call, asked
 * for its patterns and character set, and freed when the call ends; both texts leave as UTF-8.
 * ReadClockText passes the current time to FormatClockText with an empty name.
 */
#include <langinfo.h>
#include <locale.h>

#include <string>

#include "request/clock_text.h"
#include "request/locale_text.h"

namespace trelvo {

namespace {

// Owns a locale_t for the life of one formatting call.
class LocaleHandle {
 public:
  explicit LocaleHandle(std::string_view name) {
    if (name.empty()) {
      // A copy, because the destructor frees the handle and LC_GLOBAL_LOCALE itself must not be
      // freed.
      handle_ = duplocale(LC_GLOBAL_LOCALE);
    } else {
      const std::string owned(name);
      // CODESET is answered from LC_CTYPE, so that category must follow the name along with
      // LC_TIME, or the text would be converted from the wrong character set.
      handle_ = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, owned.c_str(), nullptr);
    }
    if (handle_ == nullptr) handle_ = newlocale(LC_ALL_MASK, "C", nullptr);
  }
  ~LocaleHandle() {
    if (handle_ != nullptr) freelocale(handle_);
  }
  // A copied handle would be freed twice.
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
  locale_t get() const { return handle_; }

 private:
  locale_t handle_ = nullptr;
};

}  // namespace

TClockText FormatClockText(const std::tm& local, std::string_view locale_name) {
  LocaleHandle locale(locale_name);
  const char* codeset = nl_langinfo_l(CODESET, locale.get());
  const std::string separator =
      LocaleTextToUtf8(DateSeparatorFromPattern(nl_langinfo_l(D_FMT, locale.get())), codeset);

  std::string time_format = nl_langinfo_l(T_FMT, locale.get());
  if (time_format.empty()) time_format = "%H:%M:%S";
  char time_text[128];
  const size_t length =
      strftime_l(time_text, sizeof time_text, time_format.c_str(), &local, locale.get());
  return TClockText{FormatDate(local, separator),
                    LocaleTextToUtf8(std::string_view(time_text, length), codeset)};
}

TClockText ReadClockText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatClockText(local, {});
}

bool LocalTimeAt(std::time_t when, std::tm& local, long& offset_minutes) {
  if (localtime_r(&when, &local) == nullptr) return false;
  // tm_gmtoff counts seconds east of UTC: -10800 gives -180.
  offset_minutes = local.tm_gmtoff / 60;
  return true;
}

}  // namespace trelvo
