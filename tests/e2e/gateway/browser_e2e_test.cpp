// The gateway's page in Debian's headless Chromium: markup rendered as elements, outside text
// kept as text, new messages shown in place without a reload, a long recipient and a U+202E
// message laid out inside their boxes, the icon served. Saves a screenshot as an artifact.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "chromium.h"
#include "gateway_process.h"

namespace trelvo::gateway::e2e {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using trelvo::e2e::TTempDir;

/// base64(SHA-256(SubjectPublicKeyInfo)) of a PEM certificate: pins exactly that server key, so
/// Chromium trusts the test gateway and nothing else.
std::string SpkiPin(const std::string& certificate_file) {
  FILE* file = std::fopen(certificate_file.c_str(), "r");
  if (!file) return "";
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!cert) return "";
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(der, static_cast<size_t>(length), digest, &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  X509_free(cert);
  unsigned char encoded[64];
  const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_length));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(size));
}

std::string Base64Decode(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  size_t length = size < 0 ? 0 : static_cast<size_t>(size);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i) --length;
  out.resize(length);
  return out;
}

/// Polls a JavaScript condition in the page until it is true or `bound` passes.
bool WaitInPage(TChromium& browser, const std::string& session, const std::string& condition,
                milliseconds bound) {
  return trelvo::e2e::WaitUntil(
      [&] { return browser.Evaluate(session, "Boolean(" + condition + ")") == true; }, bound);
}

TEST(GatewayPageTest, ChromiumRendersMarkupKeepsOutsideTextInertAndUpdatesLive) {
  ASSERT_TRUE(std::filesystem::exists(ChromiumBinary()))
      << ChromiumBinary() << " is missing; install Chromium with scripts/bootstrap";
  TTempDir dir;
  TGatewayProcess gateway(dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());

  // A notification as Trelvo sends it, and one whose values try to inject markup and script.
  ASSERT_EQ(gateway
                .Send(gateway.Query("5511987654321@c.us",
                                    "*Backup%20conclu%C3%ADdo*%0a*Servidor%201*%0aM%C3%B3dulo:%20_"
                                    "ERP_%0aStatus:%20_OK%20%E2%9C%85_"))
                .Status,
            200);
  ASSERT_EQ(gateway
                .Send(gateway.Query("5521999990000@c.us",
                                    "*%3Cscript%3Ewindow.pwned%3D1%3C%2Fscript%3E*%0a_%3Cimg%20src%"
                                    "3Dx%20onerror%3Dwindow.pwned%3D2%3E_"))
                .Status,
            200);

  const std::string pin = SpkiPin(dir.Path() + "/data/server.pem");
  ASSERT_FALSE(pin.empty());
  TChromium browser(dir.Path(),
                    {"--ignore-certificate-errors-spki-list=" + pin, "--window-size=1100,800"});
  const std::string page = browser.OpenPage();
  browser.Call("Page.enable", json::object(), page);
  browser.Call("Page.navigate",
               {{"url", "https://127.0.0.1:" + std::to_string(gateway.Port()) + "/"}}, page);
  ASSERT_TRUE(WaitInPage(browser, page, "document.querySelectorAll('article').length === 2",
                         milliseconds(20000)))
      << "the page did not show the two messages; body: "
      << browser.Evaluate(page, "document.body ? document.body.innerText : ''") << "\n"
      << browser.Log();

  // The headlines are bold elements and the values italic elements, as the browser styles them.
  const json styled = browser.Evaluate(page, R"js((() => {
    const bubble = document.querySelector('section[data-to="5511987654321@c.us"] article');
    const pick = (selector) => Array.from(bubble.querySelectorAll(selector)).map((e) => ({
      text: e.textContent, weight: getComputedStyle(e).fontWeight,
      style: getComputedStyle(e).fontStyle }));
    return { strong: pick('strong'), em: pick('em'), lines: bubble.querySelectorAll('br').length };
  })())js");
  ASSERT_EQ(styled["strong"].size(), 2u) << styled.dump();
  EXPECT_EQ(styled["strong"][0]["text"], "Backup concluído");
  EXPECT_EQ(styled["strong"][1]["text"], "Servidor 1");
  for (const json& bold : styled["strong"])
    EXPECT_GE(std::stoi(bold["weight"].get<std::string>()), 600);
  ASSERT_EQ(styled["em"].size(), 2u) << styled.dump();
  EXPECT_EQ(styled["em"][0]["text"], "ERP");
  EXPECT_EQ(styled["em"][1]["text"], "OK ✅");
  for (const json& italic : styled["em"]) EXPECT_EQ(italic["style"], "italic");
  EXPECT_EQ(styled["lines"], 3);

  // The hostile message shows its text and runs nothing.
  const json hostile = browser.Evaluate(page, R"js((() => {
    const bubble = document.querySelector('section[data-to="5521999990000@c.us"] article .text');
    return { text: bubble.textContent, scripts: bubble.querySelectorAll('script, img').length,
             pwned: window.pwned === undefined ? 0 : window.pwned };
  })())js");
  EXPECT_EQ(hostile["text"], "<script>window.pwned=1</script><img src=x onerror=window.pwned=2>")
      << hostile.dump();
  EXPECT_EQ(hostile["scripts"], 0);
  EXPECT_EQ(hostile["pwned"], 0);

  // A new message appears without a reload: a mark set on this document survives, and so does
  // the bubble already shown (updated in place, not rebuilt).
  browser.Evaluate(page, "window.sameDocument = 'yes'");
  browser.Evaluate(page,
                   "document.querySelector('section[data-to=\"5511987654321@c.us\"] article')"
                   ".kept = 'yes'");
  const auto sent_at = std::chrono::steady_clock::now();
  ASSERT_EQ(gateway.Send(gateway.Query("5511987654321@c.us", "*Nova*%20mensagem")).Status, 200);
  ASSERT_TRUE(WaitInPage(browser, page,
                         "Array.from(document.querySelectorAll('article strong'))"
                         ".some((e) => e.textContent === 'Nova')",
                         milliseconds(10000)))
      << browser.Evaluate(page, "document.body.innerText");
  const auto shown_after =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent_at);
  EXPECT_EQ(browser.Evaluate(page, "window.sameDocument"), "yes");
  EXPECT_EQ(browser.Evaluate(page, "document.querySelector('section article .text').textContent"),
            "Nova mensagem")
      << "the newest message comes first";
  RecordProperty("new_message_shown_after_ms", std::to_string(shown_after.count()));
  EXPECT_EQ(browser.Evaluate(page,
                             "document.querySelector('section[data-to=\"5511987654321@c.us\"]"
                             " article:last-child').kept"),
            "yes")
      << "the bubble shown before is the same element";

  // A 38-digit recipient stays inside the list, shortened there with the whole number in its
  // title, and wraps in its section's heading; a message with U+202E (right-to-left override)
  // reorders nothing outside its own text.
  const std::string long_to = std::string(38, '7') + "@c.us";
  ASSERT_EQ(gateway.Send(gateway.Query(long_to, "abc%E2%80%AEdef%0asegunda")).Status, 200);
  ASSERT_TRUE(WaitInPage(browser, page, "document.querySelectorAll('article').length === 4",
                         milliseconds(10000)));
  const json laid_out = browser.Evaluate(page, R"js((() => {
    const inside = (inner, outer) => {
      const a = inner.getBoundingClientRect(), b = outer.getBoundingClientRect();
      return a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
    };
    const nav = document.getElementById('conversations');
    const link = Array.from(nav.querySelectorAll('a')).find((a) => a.title.startsWith('+777'));
    const section = document.querySelector('section[data-to^="777"]');
    const article = section.querySelector('article');
    const text = article.querySelector('.text');
    const meta = article.querySelector('.meta');
    return { title: link.title, linkInside: inside(link.querySelector('.who'), nav),
             shortened: link.querySelector('.who').scrollWidth > link.querySelector('.who').clientWidth,
             headingInside: inside(section.querySelector('h2'), section),
             textBidi: getComputedStyle(text).unicodeBidi,
             metaBidi: getComputedStyle(meta).unicodeBidi,
             metaInside: inside(meta, article), textInside: inside(text, article) };
  })())js");
  EXPECT_EQ(laid_out["title"], "+" + std::string(38, '7')) << laid_out.dump();
  EXPECT_EQ(laid_out["linkInside"], true) << laid_out.dump();
  EXPECT_EQ(laid_out["shortened"], true) << laid_out.dump();
  EXPECT_EQ(laid_out["headingInside"], true) << laid_out.dump();
  EXPECT_EQ(laid_out["textBidi"], "isolate") << laid_out.dump();
  EXPECT_EQ(laid_out["metaBidi"], "isolate") << laid_out.dump();
  EXPECT_EQ(laid_out["metaInside"], true) << laid_out.dump();
  EXPECT_EQ(laid_out["textInside"], true) << laid_out.dump();

  // The page's icon is served, and asking for it is no refusal.
  EXPECT_EQ(browser.Evaluate(page, "document.querySelector('link[rel=icon]').href"),
            "https://127.0.0.1:" + std::to_string(gateway.Port()) + "/favicon.ico");
  const THttpsResponse icon = gateway.Get("/favicon.ico");
  EXPECT_EQ(icon.Status, 200);
  EXPECT_EQ(icon.Header("content-type"), "image/svg+xml");
  const THttpsResponse stats = gateway.Get("/api/stats");
  EXPECT_EQ(json::parse(stats.Body)["refused"], 0) << "nothing the page asked for was refused";

  const json shot = browser.Call("Page.captureScreenshot", {{"format", "png"}}, page);
  const std::string png = Base64Decode(shot["data"]);
  ASSERT_EQ(png.substr(1, 3), "PNG");
  std::filesystem::create_directories(TRELVO_ARTIFACT_DIR);
  const std::string artifact = std::string(TRELVO_ARTIFACT_DIR) + "/gateway-page.png";
  std::ofstream(artifact, std::ios::binary) << png;
  RecordProperty("screenshot", artifact);
  std::printf("screenshot: %s (new message shown after %lld ms)\n", artifact.c_str(),
              static_cast<long long>(shown_after.count()));
}

}  // namespace
}  // namespace trelvo::gateway::e2e
