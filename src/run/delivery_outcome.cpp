#include "run/delivery_outcome.h"

#include <vector>

#include "request/request_url.h"

namespace trelvo {

namespace {

// What the placeholders of a row's words stand for, for a request that ended with `result`.
std::vector<TFilling> FillingsFor(const browser::THttpResult& result, const TRequestSize& size) {
  return {
      {"{status}", std::to_string(result.Status)},
      {"{detail}", result.Error.empty() ? "" : " (" + result.Error + ")"},
      {"{message_bytes}", std::to_string(size.MessageBytes)},
      {"{address_bytes}", std::to_string(size.AddressBytes)},
      // What this HTTPS client advises for a certificate it refused (ca_file is no remedy on
      // Windows, whose client's own words name the fix).
      {"{certificate advice}", browser::CertificateAdvice()},
  };
}

// The row's line: its words, then "; " and its fix when it has one.
std::string LineOf(const TFailureRow& row, const browser::THttpResult& result,
                   const TRequestSize& size) {
  const std::vector<TFilling> fillings = FillingsFor(result, size);
  std::string line = FillIn(row.Words, fillings);
  const std::string fix = FillIn(row.Fix, fillings);
  if (!fix.empty()) line += "; " + fix;
  return line;
}

}  // namespace

std::string CheckFix(const browser::THttpResult& facts, const std::string& host) {
  const TFailureRow& row = FailureRowOf(facts);
  if (*row.Check == '\0') return {};
  std::vector<TFilling> fillings = FillingsFor(facts, {});
  std::string fix = FillIn(row.Fix, fillings);
  fillings.push_back({"{host}", host});
  fillings.push_back({"{fix}", std::move(fix)});
  return FillIn(row.Check, fillings);
}

std::string WithoutSecrets(std::string text, const TGatewaySettings& settings) {
  for (const std::string* secret : {&settings.AccountToken, &settings.InstanceId}) {
    if (secret->empty()) continue;
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3)) {
      text.replace(at, secret->size(), "***");
    }
  }
  return text;
}

TRequestSize RequestSizeOf(const std::string& url) {
  return {DecodedMessage(url).size(), WireForm(url).size()};
}

TDeliveryOutcome JudgeLoad(const browser::TLoadOutcome& load, const TGatewaySettings& settings,
                           const TRequestSize& size) {
  const TFailureRow& row = FailureRowOf(load);
  TDeliveryOutcome outcome{row.Status, {}, row.Scope, row.SettingsFix};
  if (row.Status == TExitStatus::Done) return outcome;
  outcome.Message = LineOf(row, load.Result, size);
  // The client library's own words may repeat the address, and with it a secret.
  if (load.Finished) outcome.Message = WithoutSecrets(outcome.Message, settings);
  return outcome;
}

}  // namespace trelvo
