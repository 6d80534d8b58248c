// The gateway whose send address names the account in its path and the instance, the chat and
// the message in its query: BASE/send/TOKEN/?cmd=chat&id=INSTANCE&to=55PHONE@c.us&msg=MESSAGE.
#pragma once

#include "request/gateway_provider.h"

namespace trelvo {

class TSendPathProvider final : public TGatewayProvider {
 public:
  std::string SendAddress(const TGatewaySettings& settings, std::string_view phone,
                          std::string_view message) const override;
  std::string_view MessageIn(std::string_view address) const override;
  std::string ProbeAddress(std::string_view base_address, std::string_view token) const override;
  TIdentifierForm AccountTokenForm() const override { return {7, false}; }
  TIdentifierForm InstanceIdForm() const override { return {11, true}; }
};

}  // namespace trelvo
