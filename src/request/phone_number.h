// The recipient's phone number as the caller gives it, and as the gateway takes it.
#pragma once

#include <string>
#include <string_view>

namespace trelvo {

/// A phone number after NormalizePhone: the national number (area code and subscriber number,
/// 10 or 11 digits) that goes after the country code 55, or the problem with what was given.
struct TPhoneNumber {
  bool Ok = false;
  std::string National;  ///< 10 or 11 digits, when Ok
  std::string Problem;   ///< one line naming the phone and what to give instead, when not Ok
};

/// Reads a Brazilian phone number as people write it: spaces, hyphens, dots and parentheses are
/// dropped; a leading "+55", or "55" on a number of 12 or 13 digits, is the country code (so it
/// is not given twice); a leading trunk "0" on a number of 11 or 12 digits is dropped. What
/// remains must be 10 or 11 digits. `phone` is not empty.
TPhoneNumber NormalizePhone(std::string_view phone);

}  // namespace trelvo
