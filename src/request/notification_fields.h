// The six values a caller passes: what the notification is about and whom it goes to.
#pragma once

#include <string>
#include <vector>

namespace trelvo {

/// The six trimmed argument texts, UTF-8. An empty `Phone` means: nothing to send.
struct TNotificationFields {
  std::string Headline1;  ///< position 1, first line, bold
  std::string Headline2;  ///< position 2, second line, bold
  std::string Module;     ///< position 3, "Módulo: " line
  std::string Task;       ///< position 4, "Tarefa: " line
  std::string Status;     ///< position 5, last line
  std::string Phone;      ///< position 6, national number without the country code
};

/// Fields from the positional arguments (UTF-8, position 1 first). A position that was not given
/// reads as empty; positions beyond 6 are ignored; every value is trimmed.
TNotificationFields ReadNotificationFields(const std::vector<std::string>& positional);

/// The checks every notification passes before it is sent, whether it comes from the command line
/// or from an entry kept for later: each value trimmed, and a phone number that NormalizePhone
/// takes, which then stands as its national digits. False with `problem` (one line) otherwise;
/// an empty phone is a problem here (the command line treats it as nothing to send first).
bool CheckNotification(TNotificationFields& fields, std::string& problem);

}  // namespace trelvo
