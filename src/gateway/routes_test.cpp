/*
 * Drives TRoutes with hand-built request heads and looks at the answers it returns, so no socket
 * or server is needed. The fixture gives every routing test its own store in a temporary directory
 * and builds routes over it with fixed send credentials. A request normally goes through Refusal
 * first, which checks the password, address and method, and then through Answer, which runs it; a
 * test that calls Answer alone skips those checks on purpose. The time is an argument of Refusal,
 * so the throttle tests move the clock by passing a later time instead of sleeping.
 */
#include "gateway/routes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "gateway/message_store.h"

namespace trelvo::gateway {
namespace {

using TClock = TLoginThrottle::TClock;

// Authorization values a client may send: the password, or nothing, never an exception.
TEST(BasicPassword, ReadsBasicSchemeInAnyCaseAndRefusesMalformedValues) {
  // The 12 base64 characters decode to 9 bytes, the last a zero that stands for the "=" padding.
  // BasicPassword drops it, leaving the 8 bytes of "u:secret", and returns what follows the first
  // colon.
  EXPECT_EQ(BasicPassword("Basic dTpzZWNyZXQ="), "secret");  // u:secret
  // Each scheme letter is compared after OR with 0x20, which turns "I" (0x49) into "i" (0x69).
  EXPECT_EQ(BasicPassword("bAsIc dTpzZWNyZXQ="), "secret");
  // The values stop at different checks: the first three are too short, "Basic" with four spaces
  // has nothing after them, "Bearer" and "Basicx" have no space at index 5, and the value without
  // "=" has 11 encoded characters, not a multiple of 4.
  for (const char* refused : {"", "Basic", "Basic ", "Basic    ",
                              "Bearer dTpzZWNyZXQ=", "Basic dTpzZWNyZXQ", "Basicx dTpzZWNyZXQ="}) {
    EXPECT_EQ(BasicPassword(refused), std::nullopt) << '"' << refused << '"';
  }
}

// The routes keep a reference to the store, so it must outlive them: each test holds its routes as
// a local, which is gone before TearDown runs.
class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the directory's real name over the X's, so the pattern must be a writable
    // string, and Dir is taken from it only after the call.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelvo-routes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Store = std::make_unique<TMessageStore>((Dir / "messages.db").string(), 100);
  }
  void TearDown() override {
    // The store goes first, so that its database is closed before the directory under it is
    // removed.
    Store.reset();
    std::filesystem::remove_all(Dir);
  }

  // An empty password turns the UI check off. TRoutes holds a mutex and atomics and can be neither
  // copied nor moved, so it has to be built right in the return statement; a named local would not
  // compile.
  TRoutes MakeRoutes(const std::string& password, int delay_ms = 0) {
    TRoutesConfig config;
    // Sends carry the first value in their path and the second as id. The tests spell both out in
    // their targets, so a change here must be made there too.
    config.Credentials = {"abc1234", "ABCDEFGHIJK"};
    config.Chaos.DelayMs = delay_ms;
    config.UiPassword = password;
    return TRoutes(config, *Store);
  }

  // 0 means that the request may go on; no refusal has that status.
  static int StatusOf(const std::optional<TAnswer>& answer) { return answer ? answer->Status : 0; }

  // Names are compared case by case, and a missing header reads the same as an empty one.
  static std::string Header(const TAnswer& answer, const std::string& name) {
    for (const auto& [key, value] : answer.Headers) {
      if (key == name) return value;
    }
    return "";
  }

  std::filesystem::path Dir;
  std::unique_ptr<TMessageStore> Store;
};

// With no password set, only the decoded path and the method decide. "/%73end/" decodes to
// "/send/" and is routed as a send, while "/api/messages/3/x" has a second slash after the id and
// so is no message address.
TEST_F(RoutesTest, AddressesAndMethodsAreRefusedFromTheHeadAlone) {
  TRoutes routes = MakeRoutes("");
  struct TCase {
    const char* Method;
    const char* Target;
    int Status;  // 0: may go on
    const char* Allow;
  } cases[] = {
      {.Method = "GET", .Target = "/", .Status = 0, .Allow = ""},
      {.Method = "HEAD", .Target = "/", .Status = 0, .Allow = ""},
      {.Method = "GET", .Target = "/send/abc1234/?cmd=chat", .Status = 0, .Allow = ""},
      {.Method = "GET", .Target = "/%73end/abc1234/", .Status = 0, .Allow = ""},
      {.Method = "POST", .Target = "/send/abc1234/", .Status = 405, .Allow = "GET, OPTIONS"},
      {.Method = "HEAD", .Target = "/send/abc1234/", .Status = 405, .Allow = "GET, OPTIONS"},
      {.Method = "DELETE", .Target = "/send/abc1234/", .Status = 405, .Allow = "GET, OPTIONS"},
      {.Method = "OPTIONS", .Target = "/send/abc1234/", .Status = 0, .Allow = ""},
      {.Method = "GET", .Target = "/api/messages?limit=5", .Status = 0, .Allow = ""},
      {.Method = "DELETE", .Target = "/api/messages", .Status = 0, .Allow = ""},
      {.Method = "PUT",
       .Target = "/api/messages",
       .Status = 405,
       .Allow = "GET, HEAD, DELETE, OPTIONS"},
      {.Method = "GET", .Target = "/api/messages/latest", .Status = 0, .Allow = ""},
      {.Method = "DELETE",
       .Target = "/api/messages/3",
       .Status = 405,
       .Allow = "GET, HEAD, OPTIONS"},
      {.Method = "GET", .Target = "/api/messages/3/x", .Status = 404, .Allow = ""},
      {.Method = "GET", .Target = "/api/stats", .Status = 0, .Allow = ""},
      {.Method = "GET", .Target = "/no/such/page", .Status = 404, .Allow = ""},
      {.Method = "BREW", .Target = "/", .Status = 405, .Allow = "GET, HEAD, OPTIONS"},
      {.Method = "OPTIONS", .Target = "*", .Status = 0, .Allow = ""},
      {.Method = "GET", .Target = "*", .Status = 405, .Allow = "OPTIONS"},
  };
  for (const TCase& c : cases) {
    const std::optional<TAnswer> answer =
        routes.Refusal({c.Method, c.Target, "127.0.0.1", ""}, TClock::now());
    EXPECT_EQ(StatusOf(answer), c.Status) << c.Method << " " << c.Target;
    // Rows with an empty Allow leave the header unchecked.
    if (answer && *c.Allow) {
      EXPECT_EQ(Header(*answer, "Allow"), c.Allow) << c.Target;
    }
  }
}

// Answer handles OPTIONS before it looks at any route, so a send path with a wrong token still
// gets 204. For "*" it lists the methods of the whole server, although Refusal lets "*" itself
// take OPTIONS only.
TEST_F(RoutesTest, OptionsNamesTheMethodsOfAnAddressOrOfTheServer) {
  TRoutes routes = MakeRoutes("");
  const struct {
    const char* Target;
    const char* Allow;
  } cases[] = {
      {.Target = "*", .Allow = "GET, HEAD, DELETE, OPTIONS"},
      {.Target = "/api/messages", .Allow = "GET, HEAD, DELETE, OPTIONS"},
      {.Target = "/api/messages/7", .Allow = "GET, HEAD, OPTIONS"},
      {.Target = "/send/zzzzzzz/", .Allow = "GET, OPTIONS"},
  };
  for (const auto& c : cases) {
    const TAnswer answer = routes.Answer({"OPTIONS", c.Target, "127.0.0.1", ""});
    EXPECT_EQ(answer.Status, 204) << c.Target;
    EXPECT_EQ(Header(answer, "Allow"), c.Allow) << c.Target;
    EXPECT_EQ(answer.Body, "") << c.Target;
  }
  // OPTIONS on a send path must not run the send.
  EXPECT_EQ(Store->Count(), 0);
}

// Whatever an address or a message id holds, its refusal is the same bytes: no answer can tell
// a guess that is the token (or the instance id, in any case or escaped) from any other.
TEST_F(RoutesTest, RefusalsNameNothingOfTheRequest) {
  TRoutes routes = MakeRoutes("");
  // Joins status and body, so that a difference in either one shows.
  auto body = [&](const std::string& target) {
    const TRequestHead head{"GET", target, "127.0.0.1", ""};
    if (std::optional<TAnswer> refusal = routes.Refusal(head, TClock::now())) {
      return std::to_string(refusal->Status) + " " + refusal->Body;
    }
    const TAnswer answer = routes.Answer(head);
    return std::to_string(answer.Status) + " " + answer.Body;
  };
  // The first group is turned away by Refusal; "/send" belongs there because a send path needs the
  // slash after it. The second group passes Refusal, since any single part after "/api/messages/"
  // is taken, and gets its 404 from the lookup in Answer.
  const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
      {"/x/aaaaaaa",
       {"/x/abc1234", "/x/ABC1234", "/x/%61bc1234", "/x/ABCDEFGHIJK", "/x/abcdefghijk", "/abc1234",
        "/x/abc1234/ABCDEFGHIJK?id=ABCDEFGHIJK", "/api/abc1234", "/send"}},
      {"/api/messages/aaaaaaa",
       {"/api/messages/abc1234", "/api/messages/ABCDEFGHIJK", "/api/messages/99999",
        "/api/messages/%41BCDEFGHIJK", "/api/messages/-1"}},
  };
  for (const auto& [reference, guesses] : groups) {
    const std::string expected = body(reference);
    // Without this check, a group whose answers were all alike but not 404 would pass.
    EXPECT_EQ(expected.substr(0, 3), "404") << expected;
    for (const std::string& guess : guesses) EXPECT_EQ(body(guess), expected) << guess;
  }
}

TEST_F(RoutesTest, UiPasswordGuardsAllButSendsAndAcceptsTheSchemeInAnyCase) {
  TRoutes routes = MakeRoutes("s3cret pass");
  // "user:s3cret pass" and "user:wrong", base64.
  const std::string good = "dXNlcjpzM2NyZXQgcGFzcw==";
  const std::string bad = "dXNlcjp3cm9uZw==";
  struct TCase {
    const char* Name;
    std::string Authorization;
    int Status;
  } cases[] = {
      {.Name = "none", .Authorization = "", .Status = 401},
      {.Name = "wrong", .Authorization = "Basic " + bad, .Status = 401},
      {.Name = "right", .Authorization = "Basic " + good, .Status = 0},
      {.Name = "lower case", .Authorization = "basic " + good, .Status = 0},
      {.Name = "upper case", .Authorization = "BASIC " + good, .Status = 0},
      {.Name = "two spaces", .Authorization = "Basic  " + good, .Status = 0},
      {.Name = "other scheme", .Authorization = "Bearer " + good, .Status = 401},
      {.Name = "no space", .Authorization = "Basic" + good, .Status = 401},
  };
  // A missing Authorization value is not counted as a failure, but a wrong password, another
  // scheme and a missing space are.
  for (const TCase& c : cases) {
    // A fresh peer for each case, so that the failures of one do not hold the next.
    const std::optional<TAnswer> answer =
        routes.Refusal({"GET", "/api/messages", c.Name, c.Authorization}, TClock::now());
    EXPECT_EQ(StatusOf(answer), c.Status) << c.Name;
    if (answer) {
      // A 401 must carry this challenge, since it is what makes a browser ask for the password.
      EXPECT_NE(Header(*answer, "WWW-Authenticate").find("Basic"), std::string::npos) << c.Name;
    }
  }
  // The send path needs no UI password here; its own credentials are checked later, in Answer.
  EXPECT_EQ(StatusOf(routes.Refusal({"GET", "/send/abc1234/?x", "p", ""}, TClock::now())), 0);
  EXPECT_EQ(StatusOf(routes.Refusal({"OPTIONS", "*", "p", ""}, TClock::now())), 0)
      << "the server as a whole shows nothing of the page or the API";
}

// A sender with a wrong token or instance id is refused (401) as often as it tries, and never
// holds the page's password or another sender: the throttle counts the UI password only.
TEST_F(RoutesTest, WrongSendCredentialsAreNeverThrottled) {
  TRoutes routes = MakeRoutes("s3cret pass");
  const TClock::time_point now = TClock::now();
  // Goes well past kGlobalFreeFailures with the time standing still, so no failure could expire.
  // If sends were counted, the page request after the loop would get 429.
  for (int i = 0; i < 3 * TLoginThrottle::kGlobalFreeFailures; ++i) {
    const TRequestHead wrong{"GET", "/send/zzzzzzz/?cmd=chat&id=ZZZZZZZZZZZ", "10.2.2.2", ""};
    ASSERT_EQ(StatusOf(routes.Refusal(wrong, now)), 0);
    ASSERT_EQ(routes.Answer(wrong).Status, 401) << i;
  }
  const TRequestHead right{"GET", "/", "10.2.2.2", "Basic dXNlcjpzM2NyZXQgcGFzcw=="};
  EXPECT_EQ(StatusOf(routes.Refusal(right, now)), 0);
}

TEST_F(RoutesTest, GuessingThePasswordIsHeldAndTheRightOneTellsNothingMeanwhile) {
  TRoutes routes = MakeRoutes("s3cret pass");
  const TClock::time_point now = TClock::now();
  const TRequestHead wrong{"GET", "/", "10.1.1.1", "Basic dXNlcjp3cm9uZw=="};
  // The loop makes one try more than kFreeFailures. Each still gets 401, because a failure is
  // recorded after the wait has been checked; the last one starts the hold.
  for (int i = 0; i <= TLoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(StatusOf(routes.Refusal(wrong, now)), 401) << i;
  }
  const TRequestHead right{"GET", "/", "10.1.1.1", "Basic dXNlcjpzM2NyZXQgcGFzcw=="};
  // The wait is checked before the password, so even the right one gets 429 and a guesser can't
  // tell that it was right.
  const std::optional<TAnswer> held = routes.Refusal(right, now);
  ASSERT_EQ(StatusOf(held), 429);
  EXPECT_EQ(Header(*held, "Retry-After"), "1");
  EXPECT_EQ(StatusOf(routes.Refusal({"GET", "/", "10.1.1.2", right.Authorization}, now)), 0)
      << "another peer is not held";
  // At exactly one second the wait is down to zero, so the password is checked again, and the
  // right one clears this peer's failures.
  EXPECT_EQ(StatusOf(routes.Refusal(right, now + std::chrono::seconds(1))), 0);
  EXPECT_EQ(StatusOf(routes.Refusal(wrong, now + std::chrono::seconds(1))), 401)
      << "the right password forgot the failures";
}

TEST_F(RoutesTest, SendsAreStoredAndHeldForTheChaosDelay) {
  TRoutes routes = MakeRoutes("", 250);
  const TAnswer sent = routes.Answer(
      {"GET", "/send/abc1234/?cmd=chat&id=ABCDEFGHIJK&to=55119@c.us&msg=oi", "127.0.0.1", ""});
  EXPECT_EQ(sent.Status, 200) << sent.Body;
  // Answer only reports the delay and returns at once; the waiting is left to whoever sends the
  // answer.
  EXPECT_EQ(sent.HoldMs, 250);
  EXPECT_EQ(Store->Count(), 1);
  const TAnswer refused = routes.Answer({"GET", "/send/zzzzzzz/?cmd=chat", "127.0.0.1", ""});
  EXPECT_EQ(refused.Status, 401);
  EXPECT_EQ(refused.HoldMs, 250) << "every send's answer is held";

  // "%40" decodes to "@", so the filter is taken as a full chat id and gets no "@c.us" added. The
  // single message found also shows that the refused send stored nothing.
  const TAnswer listed = routes.Answer({"GET", "/api/messages?to=55119%40c.us", "127.0.0.1", ""});
  ASSERT_EQ(listed.Status, 200);
  const nlohmann::json body = nlohmann::json::parse(listed.Body);
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["text"], "oi");
}

// The API's query is held to the rules of a send's: a key given twice, a malformed escape, an
// unknown key or a malformed value gets 400 naming the key.
TEST_F(RoutesTest, TheApiQueryIsAsStrictAsASends) {
  // The store stays empty, which shows the order of the checks: format=xml and other=1 get 400
  // before any message is looked up, while a valid format=text gets as far as 404. An empty "to"
  // means no filter, and "55%2011" fails because it decodes to a space between digits.
  TRoutes routes = MakeRoutes("");
  struct TCase {
    const char* Target;
    int Status;
    const char* Key = "";
  } cases[] = {
      {.Target = "/api/messages?limit=1", .Status = 200},
      {.Target = "/api/messages?to=55119&limit=1&&fields=id", .Status = 200},
      {.Target = "/api/messages?to=55119%40c.us", .Status = 200},
      {.Target = "/api/messages?to=", .Status = 200},
      {.Target = "/api/messages?limit=1&limit=2", .Status = 400, .Key = "limit"},
      {.Target = "/api/messages?to=1&to=2", .Status = 400, .Key = "to"},
      {.Target = "/api/messages?to=abc", .Status = 400, .Key = "to"},
      {.Target = "/api/messages?to=5511@g.us", .Status = 400, .Key = "to"},
      {.Target = "/api/messages?to=55%2011", .Status = 400, .Key = "to"},
      {.Target = "/api/messages?x=1", .Status = 400, .Key = "x"},
      {.Target = "/api/messages?limit=%zz", .Status = 400, .Key = "limit"},
      {.Target = "/api/messages?lim%zzit=1", .Status = 400},
      {.Target = "/api/messages/latest?format=text", .Status = 404},
      {.Target = "/api/messages/latest?format=xml", .Status = 400, .Key = "format"},
      {.Target = "/api/messages/latest?format=text&format=text", .Status = 400, .Key = "format"},
      {.Target = "/api/messages/1?other=1", .Status = 400, .Key = "other"},
  };
  for (const TCase& c : cases) {
    const TAnswer answer = routes.Answer({"GET", c.Target, "127.0.0.1", ""});
    EXPECT_EQ(answer.Status, c.Status) << c.Target << ": " << answer.Body;
    if (c.Status != 400) continue;
    const nlohmann::json body = nlohmann::json::parse(answer.Body);
    EXPECT_TRUE(body.contains("error")) << c.Target;
    // A missing key reads as "", which is what "lim%zzit" expects: a key that can't be decoded
    // can't be named.
    EXPECT_EQ(body.value("key", ""), c.Key) << c.Target;
  }
}

}  // namespace
}  // namespace trelvo::gateway
