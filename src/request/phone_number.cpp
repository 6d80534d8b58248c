#include "request/phone_number.h"

#include <algorithm>
#include <array>

#include "request/text.h"

namespace trelvo {

namespace {

// The two-digit area codes (DDD) in service, from Anatel's national code plan (Plano Geral de
// Códigos Nacionais): 67 codes, by state. A code outside this list reaches no one; 0800, 0300
// and 0900 numbers, written with their trunk 0, land on the unused 80, 30 and 90.
constexpr std::array<int, 67> kAreaCodesInUse = {
    11, 12, 13, 14, 15, 16, 17, 18, 19,  // SP
    21, 22, 24,                          // RJ
    27, 28,                              // ES
    31, 32, 33, 34, 35, 37, 38,          // MG
    41, 42, 43, 44, 45, 46,              // PR
    47, 48, 49,                          // SC
    51, 53, 54, 55,                      // RS
    61,                                  // DF
    62, 64,                              // GO
    63,                                  // TO
    65, 66,                              // MT
    67,                                  // MS
    68,                                  // AC
    69,                                  // RO
    71, 73, 74, 75, 77,                  // BA
    79,                                  // SE
    81, 87,                              // PE
    82,                                  // AL
    83,                                  // PB
    84,                                  // RN
    85, 88,                              // CE
    86, 89,                              // PI
    91, 93, 94,                          // PA
    92, 97,                              // AM
    95,                                  // RR
    96,                                  // AP
    98, 99,                              // MA
};

// Why the numbering plan has no such number, or empty when it can exist. `national` is 10 or
// 11 digits.
std::string PlanProblem(const std::string& national) {
  const int area = (national[0] - '0') * 10 + (national[1] - '0');
  if (std::find(kAreaCodesInUse.begin(), kAreaCodesInUse.end(), area) == kAreaCodesInUse.end()) {
    return national.substr(0, 2) + " is not an area code in use";
  }
  const char first = national[2];
  if (national.size() == 11 && first != '9') {
    return "a number of 9 digits after the area code is a mobile and starts with 9";
  }
  if (national.size() == 10 && (first < '2' || first > '9')) {
    return "a number of 8 digits after the area code starts with 2 to 9";
  }
  return {};
}

}  // namespace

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
  result.Shaped = all_digits && (digits.size() == 10 || digits.size() == 11);
  const std::string plan_problem = result.Shaped ? PlanProblem(digits) : std::string();
  if (result.Shaped && plan_problem.empty()) {
    result.Ok = true;
    result.National = digits;
    return result;
  }
  const std::string shown = MaskControlCharacters(std::string(phone));
  result.Problem = "the phone number \"" + shown + "\" (position 6) is not a Brazilian number: " +
                   (plan_problem.empty() ? "" : plan_problem + "; ") +
                   "give the area code and the number, 10 or 11 digits, as in 11987654321; "
                   "nothing was sent";
  return result;
}

}  // namespace trelvo
