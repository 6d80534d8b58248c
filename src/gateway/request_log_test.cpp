/*
 * Pins the exact text of request log lines, above all what is masked and how. Line fixes time,
 * peer and credentials, so a check varies just method, target and status. The first test covers
 * the ways a secret can be written in a target, the second the escaping and cutting that come
 * after masking.
 */
#include "gateway/request_log.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvo::gateway {
namespace {

const TCredentials kAccount{"abc1234", "INST0000001"};

std::string Line(std::string_view method, std::string_view target, int status = 404) {
  return RequestLogLine({"2026-12-18T14:05:09.123Z", "127.0.0.1", method, target, status},
                        kAccount);
}

TEST(RequestLogTest, NoShapeOfTargetShowsTheSecrets) {
  // `guess12` and `GUESS000001` are not the account's values and are hidden by their position
  // alone. `to=abc1234` stands in no such position and is hidden by its value, which is matched
  // even when partly percent-encoded, as in `q=%49NST0000001`.
  struct TCase {
    const char* Target;
    const char* Shown;
  } cases[] = {
      {.Target = "/send/abc1234/?cmd=chat&id=INST0000001&to=55@c.us&msg=x",
       .Shown = "/send/***/?cmd=chat&id=***&to=55@c.us&msg=x"},
      {.Target = "/send//abc1234/?id=INST0000001", .Shown = "/send/***/***/?id=***"},
      {.Target = "/send%2Fabc1234/?%69d=INST0000001", .Shown = "/send%2F***/?%69d=***"},
      {.Target = "/%73end/abc1234/?cmd=chat", .Shown = "/%73end/***/?cmd=chat"},
      {.Target = "/SEND/abc1234/?ID=INST0000001", .Shown = "/SEND/***/?ID=***"},
      {.Target = "/Send/%41BC1234/", .Shown = "/Send/***/"},
      {.Target = "/v1/send/abc1234/?id=INST0000001", .Shown = "/v1/send/***/?id=***"},
      {.Target = "/api/messages?to=abc1234&q=%49NST0000001", .Shown = "/api/messages?to=***&q=***"},
      {.Target = "/send/guess12/?id=GUESS000001", .Shown = "/send/***/?id=***"},
      {.Target = "", .Shown = "-"},
  };
  for (const TCase& c : cases) {
    const std::string line = Line("GET", c.Target);
    EXPECT_EQ(line, std::string("2026-12-18T14:05:09.123Z 127.0.0.1 GET ") + c.Shown + " 404")
        << c.Target;
  }
}

TEST(RequestLogTest, TheLineIsOnePrintableLineOfBoundedLength) {
  // The space becomes %20 as well, so the target stays one field of the line.
  EXPECT_EQ(Line("GET", "/a\nb\x1b[2J\xC3\xA9 c"),
            "2026-12-18T14:05:09.123Z 127.0.0.1 GET /a%0Ab%1B[2J%C3%A9%20c 404");
  EXPECT_EQ(Line("abc1234", "/"), "2026-12-18T14:05:09.123Z 127.0.0.1 *** / 404");
  EXPECT_EQ(Line("", "/", 400), "2026-12-18T14:05:09.123Z 127.0.0.1 - / 400");

  // These 308 bytes are cut to 240: the slash and 239 times `x`.
  const std::string long_target = "/" + std::string(300, 'x') + "abc1234";
  const std::string line = Line("GET", long_target);
  EXPECT_EQ(line, "2026-12-18T14:05:09.123Z 127.0.0.1 GET /" +
                      std::string(kLoggedTargetLength - 1, 'x') + "... 404");
  // Masked before it is cut: a secret that straddles the cut shows no part of itself.
  const std::string straddling = "/" + std::string(kLoggedTargetLength - 3, 'x') + "abc1234";
  // The slash and 237 times `x` make 238 bytes, so the mask reaches 241 and the cut leaves two of
  // its three asterisks.
  EXPECT_EQ(Line("GET", straddling), "2026-12-18T14:05:09.123Z 127.0.0.1 GET /" +
                                         std::string(kLoggedTargetLength - 3, 'x') + "**... 404");
}

}  // namespace
}  // namespace trelvo::gateway
