// The gateway's send address for one notification, and its forms for the wire and for display.
#pragma once

#include <string>
#include <string_view>

#include "request/clock_text.h"
#include "request/gateway_settings.h"
#include "request/notification_fields.h"
#include "request/percent_encoding.h"

namespace trelvo {

/// The request address: the message in WhatsApp markup with the six caller values encoded, in the
/// send address of the gateway's provider (gateway_provider.h) for the phone and the settings.
/// Fixed labels and the clock text stand as written (UTF-8), except that a byte of the clock text
/// that would end or change a field of the query ("&", "#", "%", "?", "=", "+", ";", a control
/// character) is percent-encoded, as every caller value is; see WireForm for what is sent.
std::string ComposeRequestUrl(const TNotificationFields& fields, const TGatewaySettings& settings,
                              const TClockText& clock);

/// The same, with the clock read once at the moment of the call.
std::string ComposeRequestUrl(const TNotificationFields& fields, const TGatewaySettings& settings);

/// The address as a browser sends it: every space as %20 and every byte outside printable ASCII
/// as its percent-encoded value; everything else unchanged.
std::string WireForm(std::string_view url);

/// The message text as the recipient reads it: the decoded value of `msg` in an address.
std::string DecodedMessage(std::string_view url);

/// A copy of the settings with the account token and instance id masked, for showing addresses.
TGatewaySettings MaskedSettings(const TGatewaySettings& settings);

}  // namespace trelvo
