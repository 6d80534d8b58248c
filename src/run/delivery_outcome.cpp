#include "run/delivery_outcome.h"

#include <iterator>
#include <vector>

#include "request/request_url.h"

namespace trelvo {

namespace {

using TProblem = browser::TCertificateProblem;

// What the Windows certificate store's refusal of the gateway's certificate means and what fixes
// it, said after the client's own words; the last row stands for any problem not named before it
// (Wine, for one, names none: "secure channel error").
constexpr struct {
  TProblem Problem;
  const char* Words;
} kWindowsStoreWords[] = {
    {TProblem::Untrusted,
     "the gateway's certificate comes from an authority that the Windows certificate store does "
     "not trust; for a private authority, import its certificate into the store (certutil "
     "-addstore Root ca.pem, as administrator)"},
    {TProblem::WrongHost,
     "the gateway's certificate does not name the host in base_address; use the host name the "
     "certificate names"},
    {TProblem::OutOfDate,
     "the gateway's certificate has expired or is not valid yet; check this computer's date and "
     "time, or renew the gateway's certificate"},
    {TProblem::Revoked,
     "the gateway's certificate was revoked; the gateway needs a new certificate"},
    {TProblem::RevocationUnchecked,
     "Windows could not check whether the gateway's certificate was revoked; let this computer "
     "reach the authority's revocation server (directly or through the proxy)"},
    {TProblem::NotForServer,
     "the gateway's certificate is not valid for a server; the gateway needs a new certificate"},
    {TProblem::NoCommonProtocol,
     "Windows and the gateway found no TLS version or cipher in common (TLS 1.2 or later is "
     "needed; Windows 7 needs update KB3140245 for it)"},
    {TProblem::Other,
     "check that the Windows certificate store trusts the gateway's certificate (for a private "
     "authority: certutil -addstore Root ca.pem, as administrator) and that the certificate names "
     "the host in base_address"},
};

const char* WindowsStoreWords(TProblem problem) {
  for (const auto& row : kWindowsStoreWords) {
    if (row.Problem == problem) return row.Words;
  }
  return kWindowsStoreWords[std::size(kWindowsStoreWords) - 1].Words;
}

// The client's own words, and for a certificate the Windows store refused, what that means.
std::string ClientWords(const browser::THttpResult& result) {
  std::string words = result.Error;
  if (result.Kind == browser::THttpResult::TKind::TlsFailed &&
      result.Judge == browser::TCertificateJudge::WindowsStore) {
    words += (words.empty() ? "" : ": ") + std::string(WindowsStoreWords(result.Certificate));
  }
  return words;
}

// What the placeholders of a row's words stand for, for a request that ended with `result`.
std::vector<TFilling> FillingsFor(const browser::THttpResult& result, const TRequestSize& size) {
  const std::string client = ClientWords(result);
  // Where the system's trust store and ca_file judged a certificate, either may be the remedy;
  // the Windows store's words above already name its own.
  const bool ca_file_counts = result.Judge == browser::TCertificateJudge::TrustStoreAndCaFile;
  return {
      {"{status}", std::to_string(result.Status)},
      {"{detail}", client.empty() ? "" : " (" + client + ")"},
      {"{message_bytes}", std::to_string(size.MessageBytes)},
      {"{address_bytes}", std::to_string(size.AddressBytes)},
      {"{certificate advice}",
       ca_file_counts ? "check the gateway's certificate, or ca_file for a private CA" : ""},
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

// Works on its own copy of the text and replaces each occurrence, not just the first.
std::string WithoutSecrets(std::string text, const TGatewaySettings& settings) {
  for (const std::string* secret : {&settings.AccountToken, &settings.InstanceId}) {
    // An empty string is found at every position, so without this check the loop would insert
    // asterisks without end.
    if (secret->empty()) continue;
    // The search resumes after the three asterisks just written. With the secret "abc" in "x abc
    // y", the match is at 2 and the search goes on from 5. A secret that is itself made of
    // asterisks therefore can't match its own replacement forever.
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3)) {
      text.replace(at, secret->size(), "***");
    }
  }
  return text;
}

// The first number is the size of the decoded message text, the second that of the address in its
// wire form. Both are in bytes, and StatusHint shows them side by side.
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
