// Builds without SQLite (the Windows build) have no outbox: opening one says so.
#include "outbox/outbox.h"

namespace trelvo {

std::unique_ptr<TOutbox> TOutbox::Open(const std::string&, int, std::string& error) {
  error = "the outbox is not available in this build";
  return nullptr;
}

}  // namespace trelvo
