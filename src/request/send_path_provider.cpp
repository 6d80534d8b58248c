#include "request/send_path_provider.h"

namespace trelvo {

std::string TSendPathProvider::SendAddress(const TGatewaySettings& settings, std::string_view phone,
                                           std::string_view message) const {
  const std::string_view pieces[] = {
      settings.BaseAddress,   // 1
      "/send/",               // 2
      settings.AccountToken,  // 3
      "/?cmd=chat&id=",       // 4
      settings.InstanceId,    // 5
      "&to=55",               // 6: Brazil's country calling code
      phone,                  // 7
      "@c.us&msg=",           // 8: WhatsApp's suffix for an individual chat
      message,                // 9 to 29: the message (request_url.cpp)
  };
  std::string address;
  for (const std::string_view piece : pieces) address += piece;
  return address;
}

std::string TSendPathProvider::ProbeAddress(std::string_view base_address,
                                            std::string_view token) const {
  // The command alone: without the instance the gateway refuses it as it refuses a wrong account.
  return std::string(base_address) + "/send/" + std::string(token) + "/?cmd=chat";
}

std::string_view TSendPathProvider::MessageIn(std::string_view address) const {
  // Only the query counts: a base address may hold "&msg=" in its path, and what comes after that
  // holds the account token and instance id.
  const size_t query = address.find('?');
  if (query == std::string_view::npos) return {};
  const size_t key = address.find("&msg=", query);
  if (key == std::string_view::npos) return {};
  return address.substr(key + 5);
}

}  // namespace trelvo
