#include "request/locale_text.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "request/text.h"

namespace trelvo {

namespace {

std::string Folded(std::string_view codeset) {
  std::string folded;
  for (char c : codeset) {
    if (c != '-' && c != '_')
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

// Plain ASCII: the character set of the C/POSIX locale, which is what a job gets with no locale
// set at all (cron, env -i, an unknown locale name). Its callers' bytes are UTF-8 far more often
// than anything else, as Python also assumes for the C locale.
bool IsAsciiCodeset(const std::string& folded) {
  return folded == "ansix3.41968" || folded == "ansix3.41986" || folded == "ascii" ||
         folded == "usascii" || folded == "646" || folded == "iso646us";
}

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string LocaleTextToUtf8(std::string_view bytes, std::string_view codeset) {
  if (IsAscii(bytes)) return std::string(bytes);
  const std::string folded = Folded(codeset);
  if (folded.empty() || folded == "utf8" || IsAsciiCodeset(folded)) {
    return Utf8OrWindows1252ToUtf8(bytes);
  }
  const std::string from(codeset);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Windows1252ToUtf8(bytes);

  std::string in(bytes);
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || in_left != 0) return Windows1252ToUtf8(bytes);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace trelvo
