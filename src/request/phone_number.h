// The recipient's phone number as the caller gives it, and as the gateway takes it.
#pragma once

#include <string>
#include <string_view>

namespace trelvo {

/// A phone number after NormalizePhone: the national number (area code and subscriber number,
/// 10 or 11 digits) that goes after the country code 55, or the problem with what was given.
struct TPhoneNumber {
  bool Ok = false;
  /// 10 or 11 digits once the written form, the country code and a trunk 0 are off: what a
  /// caller meant as a phone number, whether or not the numbering plan has such a number.
  bool Shaped = false;
  std::string National;  ///< 10 or 11 digits, when Ok
  std::string Problem;   ///< one line naming the phone and what to give instead, when not Ok
};

/// Reads a Brazilian phone number as people write it: spaces, hyphens, dots and parentheses are
/// dropped; a leading "+55", or "55" on a number of 12 or 13 digits, is the country code (so it
/// is not given twice); a leading trunk "0" on a number of 11 or 12 digits is dropped. What
/// remains must be 10 or 11 digits and a number the numbering plan can have: an area code in
/// use, then 9 digits starting with 9 (a mobile) or 8 digits starting with 2 to 9 (a landline,
/// or an older mobile as many WhatsApp addresses still have it). `phone` is not empty.
TPhoneNumber NormalizePhone(std::string_view phone);

}  // namespace trelvo
