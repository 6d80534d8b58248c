// What a messaging gateway's provider fixes: the layout of its send address and the form of the
// identifiers (account token, instance id) the settings give for it. The request address and the
// settings' checks ask the provider in use; a second provider is a file pair of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "request/gateway_settings.h"

namespace trelvo {

/// The documented form of an identifier: so many letters or digits, the letters of one case.
/// Any identifier is written into the address as it stands, so only letters and digits may
/// appear in it at all; another length or case only warns.
struct TIdentifierForm {
  size_t Length = 0;
  bool UpperCase = false;
};

/// True when `value` has `form`.
bool HasForm(std::string_view value, const TIdentifierForm& form);

/// "7 lower-case letters or digits", as the settings' meaning and warnings say it.
std::string DescribeForm(const TIdentifierForm& form);

/// A gateway provider's address form and identifier rules.
class TGatewayProvider {
 public:
  virtual ~TGatewayProvider() = default;
  /// The send address of one notification to `phone` (the national number, percent-encoded),
  /// carrying `message` (percent-encoded where a caller's value could change the query).
  virtual std::string SendAddress(const TGatewaySettings& settings, std::string_view phone,
                                  std::string_view message) const = 0;
  /// The message as it stands in a send address (still encoded); empty when there is none.
  virtual std::string_view MessageIn(std::string_view address) const = 0;
  /// An address of the send's form under `base_address` that can send nothing: `token` (one no
  /// account can have) in the account's place, and no instance, recipient or message. Only a
  /// server that takes anything answers it with 2xx, which a send reads as delivered.
  virtual std::string ProbeAddress(std::string_view base_address, std::string_view token) const = 0;
  virtual TIdentifierForm AccountTokenForm() const = 0;
  virtual TIdentifierForm InstanceIdForm() const = 0;
};

/// The provider of the gateway this program sends through.
const TGatewayProvider& GatewayProvider();

}  // namespace trelvo
