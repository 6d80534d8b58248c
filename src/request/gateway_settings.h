// The three deployment settings of the messaging gateway, as the request address needs them.
// Where they come from is the settings layer's business (settings/settings.h).
#pragma once

#include <string>

namespace trelvo {

/// The three deployment settings of the messaging gateway.
struct TGatewaySettings {
  std::string BaseAddress;   ///< scheme and host (and port), no trailing slash
  std::string AccountToken;  ///< path segment that names the account; a secret
  std::string InstanceId;    ///< value of the `id` query key; a secret
};

}  // namespace trelvo
