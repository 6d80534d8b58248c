#include "request/phone_number.h"

#include <algorithm>

namespace trelvo {

TPhoneNumber NormalizePhone(std::string_view phone) {
  std::string digits;
  for (char c : phone) {
    if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') digits += c;
  }
  if (digits.rfind("+55", 0) == 0) {
    digits.erase(0, 3);
  } else if ((digits.size() == 12 || digits.size() == 13) && digits.rfind("55", 0) == 0) {
    digits.erase(0, 2);
  }
  if ((digits.size() == 11 || digits.size() == 12) && digits.front() == '0') digits.erase(0, 1);

  const bool all_digits =
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  TPhoneNumber result;
  if (all_digits && (digits.size() == 10 || digits.size() == 11)) {
    result.Ok = true;
    result.National = digits;
    return result;
  }
  std::string shown(phone);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  result.Problem = "the phone number \"" + shown +
                   "\" (position 6) is not a Brazilian number: give the area code and the "
                   "number, 10 or 11 digits, as in 11987654321; nothing was sent";
  return result;
}

}  // namespace trelvo
