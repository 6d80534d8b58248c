#include "request/gateway_provider.h"

#include <algorithm>

#include "request/send_path_provider.h"

namespace trelvo {

bool HasForm(std::string_view value, const TIdentifierForm& form) {
  return value.size() == form.Length && std::all_of(value.begin(), value.end(), [&](char c) {
           return (c >= '0' && c <= '9') ||
                  (form.UpperCase ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z'));
         });
}

std::string DescribeForm(const TIdentifierForm& form) {
  return std::to_string(form.Length) + " " + (form.UpperCase ? "upper-case" : "lower-case") +
         " letters or digits";
}

const TGatewayProvider& GatewayProvider() {
  static const TSendPathProvider provider;
  return provider;
}

}  // namespace trelvo
