/*
 * Fills one settings object with distinct values and checks them after conversion, so two fields
 * swapped on the way would show.
 */
#include "run/http_settings.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(HttpOptionsFor, EachSettingReachesItsOption) {
  TSettings settings;
  settings.CaFile = "/etc/trelvo/ca.pem";
  settings.Proxy = "socks5h://proxy.example:1080";
  settings.ProxyUser = "ops";
  settings.ProxyPassword = "s3cret";
  settings.TimeoutSeconds = 42;
  settings.Retries = 7;
  const browser::THttpOptions options = HttpOptionsFor(settings);
  EXPECT_EQ(options.CaFile, "/etc/trelvo/ca.pem");
  EXPECT_EQ(options.Proxy, "socks5h://proxy.example:1080");
  EXPECT_EQ(options.ProxyUser, "ops");
  EXPECT_EQ(options.ProxyPassword, "s3cret");
  EXPECT_EQ(options.Timeout, std::chrono::seconds(42));
  // rfind starting at 0 can match only at the very beginning, so this checks the prefix and leaves
  // the version free.
  EXPECT_EQ(options.UserAgent.rfind("Trelvo/", 0), 0u) << options.UserAgent;
  EXPECT_EQ(RetryPolicyFor(settings).Retries, 7);
}

}  // namespace
}  // namespace trelvo
