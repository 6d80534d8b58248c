/*
 * Turns positional arguments into the six notification fields and checks them before sending.
 * Reading never fails; refusing is left to CheckNotification.
 */
#include "request/notification_fields.h"

#include "request/phone_number.h"
#include "request/text.h"

namespace trelvo {

TNotificationFields ReadNotificationFields(const std::vector<std::string>& positional) {
  auto at = [&](size_t position) {
    // Positions count from 1, so 0 must not be passed.
    return position <= positional.size() ? Trim(positional[position - 1]) : std::string();
  };
  return TNotificationFields{at(1), at(2), at(3), at(4), at(5), at(6)};
}

bool CheckNotification(TNotificationFields& fields, std::string& problem) {
  // Trimmed again because the fields need not come from ReadNotificationFields.
  for (std::string* value : {&fields.Headline1, &fields.Headline2, &fields.Module, &fields.Task,
                             &fields.Status, &fields.Phone}) {
    *value = Trim(*value);
  }
  if (fields.Phone.empty()) {
    problem = "it has no phone number (position 6)";
    return false;
  }
  const TPhoneNumber phone = NormalizePhone(fields.Phone);
  if (!phone.Ok) {
    problem = phone.Problem;
    return false;
  }
  // Replaced on success only; after a failure the trimmed input remains.
  fields.Phone = phone.National;
  return true;
}

}  // namespace trelvo
