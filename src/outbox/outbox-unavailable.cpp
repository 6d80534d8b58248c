// Builds without SQLite (the Windows build) have no outbox: opening one says so.
#include "outbox/outbox.h"

namespace trelvo {

std::unique_ptr<TOutbox> TOutbox::Open(const std::string&, int, std::string& error) {
  error = "the outbox is not available in this build";
  return nullptr;
}

TOutbox::~TOutbox() = default;
bool TOutbox::Add(const TNotificationFields&, const TClockText&, std::string&) { return false; }
TFlushReport TOutbox::Flush(const std::function<bool(const TQueuedNotification&)>&, std::string&) {
  return {};
}
int TOutbox::Count() { return -1; }
bool TOutbox::Exec(const char*, std::string&) { return false; }

}  // namespace trelvo
