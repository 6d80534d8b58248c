#include "request/notification_fields.h"

#include "request/text.h"

namespace trelvo {

TNotificationFields ReadNotificationFields(const std::vector<std::string>& positional) {
  auto at = [&](size_t position) {
    return position <= positional.size() ? Trim(positional[position - 1]) : std::string();
  };
  return TNotificationFields{at(1), at(2), at(3), at(4), at(5), at(6)};
}

}  // namespace trelvo
