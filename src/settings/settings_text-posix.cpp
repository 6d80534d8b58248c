#include "request/text.h"
#include "settings/settings_text.h"

namespace trelvo {

// No system code page to ask: the one the Windows callers this program replaces wrote in.
std::string AnsiCodePageName() { return "Windows-1252"; }

std::string AnsiToUtf8(std::string_view bytes) { return Windows1252ToUtf8(bytes); }

}  // namespace trelvo
