/*
 * Checks the send-target parser and its masking, comparison and UTF-8 helpers by calling them
 * directly, with no server or store running. Most tests walk a table of cases and attach the input
 * to each expectation, so a failing row names itself and the rows after it still run. Targets are
 * mostly built by one helper that supplies the right token; a row that spells out its own path
 * varies the token or the path. The accepting and refusing tables together pin the order of the
 * parser's checks, while the later tests take each helper's rules alone.
 */
#include "gateway/send_request.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvo::gateway {
namespace {

// The letters matter: the token is lower case and the id upper case, so rows can show that the
// account check respects case while masking does not. The lengths matter too: "wrong12" has the
// token's 7 bytes and "INST0000002" the id's 11, so both get past the length test in SecretsEqual
// and are refused by the byte comparison, whereas "abc123" and "abc12345" are refused by length.
const TCredentials kAccount{"abc1234", "INST0000001"};

// Puts the query behind the right token, so the result depends on the query alone. Nothing is
// encoded here: a row must write its own %XX escapes, and an empty query still leaves the '?' at
// the end.
std::string Target(std::string_view query) { return "/send/abc1234/?" + std::string(query); }

// Splitting on '&' and '=' happens on the raw query, before decoding, so escaped separators
// survive inside a value: "a%26b%3Dc" stays one piece and becomes "a&b=c". The "1+1" row holds the
// rule that '+' is not turned into a space.
TEST(SendRequestTest, AcceptsAndDecodesGoodRequests) {
  struct TCase {
    std::string Target;
    const char* To;
    // A C string is enough here, since a message holding a NUL is refused and so can never be an
    // expected text.
    const char* Text;
  } cases[] = {
      // As Trelvo sends it: caller values fully encoded, labels with %20 and %C3%B3, "%0a" breaks.
      {.Target =
           Target("cmd=chat&id=INST0000001&to=5511987654321@c.us&msg=*Backup*%0a*Servidor%202*%0a"
                  "M%C3%B3dulo:%20_Financeiro_%0aStatus:%20_OK_"),
       .To = "5511987654321@c.us",
       .Text = "*Backup*\n*Servidor 2*\nMódulo: _Financeiro_\nStatus: _OK_"},
      {.Target = Target("cmd=chat&id=INST0000001&to=55119@c.us&msg=a%26b%3Dc%25d%23e%2Bf"),
       .To = "55119@c.us",
       .Text = "a&b=c%d#e+f"},
      {.Target = Target("cmd=chat&id=INST0000001&to=55119@c.us&msg=1+1"),
       .To = "55119@c.us",
       .Text = "1+1"},
      {.Target = Target("cmd=chat&id=INST0000001&to=55119@c.us&msg=%F0%9F%9A%80%20%c3%a9"),
       .To = "55119@c.us",
       .Text = "🚀 é"},
      // Key order does not matter; unknown keys are ignored; empty pieces are skipped.
      {.Target = Target("msg=hi&to=1@c.us&&extra=1&id=INST0000001&cmd=chat"),
       .To = "1@c.us",
       .Text = "hi"},
      {.Target = Target("cmd=chat&id=INST0000001&to=1%40c.us&msg=%0a"),
       .To = "1@c.us",
       .Text = "\n"},
  };
  for (const TCase& c : cases) {
    const TSendVerdict verdict = ParseSendRequest(c.Target, kAccount);
    // The error is printed as well, so a good request that gets refused shows which check stopped
    // it.
    EXPECT_EQ(verdict.Status, 200) << c.Target << ": " << verdict.Error;
    EXPECT_EQ(verdict.Message.To, c.To) << c.Target;
    EXPECT_EQ(verdict.Message.Text, c.Text) << c.Target;
  }
}

// Rows with several faults show which check comes first. A wrong token with cmd=nope and msg=%ZZ
// must give 401, not 400, because the account is settled before the rest of the query. "/send//"
// has a valid shape with an empty token, so it is 401, while "/send/abc1234" without its closing
// slash is 404. Two right ids pass the account check and are then refused as a repeated key, but
// one right and one wrong id, in either order, is 401.
TEST(SendRequestTest, RefusesBadRequestsNamingTheFault) {
  // Valid on its own, so a refusal comes from the part a row puts around it. The leading '&' lets
  // it follow any value: after "id=" it leaves the id empty instead of running into the next key.
  const std::string good_tail = "&to=5511987654321@c.us&msg=hi";
  struct TCase {
    std::string Target;
    int Status;
    // The key after decoding, so "%69d" is reported as "id" and "%0A" as a real newline. It is
    // empty when no single key can be named: a 401, a 404, a target over the limit, or a key whose
    // own escapes are malformed.
    const char* Key;
    // Only a fragment of the error is matched, so the wording around it can change without
    // touching the row.
    const char* ErrorPart;
  } cases[] = {
      {.Target = "/send/wrong12/?cmd=chat&id=INST0000001" + good_tail,
       .Status = 401,
       .Key = "",
       .ErrorPart = "wrong account token"},
      {.Target = "/send/abc123/?cmd=chat&id=INST0000001" + good_tail,
       .Status = 401,
       .Key = "",
       .ErrorPart = "wrong account token"},
      {.Target = "/send/abc12345/?cmd=chat&id=INST0000001" + good_tail,
       .Status = 401,
       .Key = "",
       .ErrorPart = "wrong account token"},
      {.Target = "/send//?cmd=chat&id=INST0000001" + good_tail,
       .Status = 401,
       .Key = "",
       .ErrorPart = "wrong account token"},
      {.Target = Target("cmd=chat&id=INST0000002" + good_tail),
       .Status = 401,
       .Key = "",
       .ErrorPart = "instance id"},
      {.Target = Target("cmd=chat&id=inst0000001" + good_tail),
       .Status = 401,
       .Key = "",
       .ErrorPart = "instance id"},
      {.Target = Target("cmd=chat&id=" + good_tail),
       .Status = 401,
       .Key = "",
       .ErrorPart = "instance id"},
      // The token and the instance id are proven together before anything in the query is
      // told: a right token without a right id gets the same 401 as a wrong one.
      {.Target = "/send/wrong12/?cmd=nope&to=x&msg=%ZZ",
       .Status = 401,
       .Key = "",
       .ErrorPart = "wrong account token"},
      {.Target = Target("cmd=nope&id=WRONG000001&to=x&msg=%ZZ"),
       .Status = 401,
       .Key = "",
       .ErrorPart = "instance id"},
      {.Target = Target("cmd=chat" + good_tail),
       .Status = 401,
       .Key = "",
       .ErrorPart = "wrong account token or instance id"},
      {.Target = Target("cmd=nope&to=x&msg=%ZZ"),
       .Status = 401,
       .Key = "",
       .ErrorPart = "wrong account token or instance id"},
      {.Target = Target("cmd=chat&id=INST00%ZZ001" + good_tail),
       .Status = 401,
       .Key = "",
       .ErrorPart = "instance id"},
      {.Target = Target("cmd=chat&id=INST0000001&id=WRONG000001" + good_tail),
       .Status = 401,
       .Key = "",
       .ErrorPart = "instance id"},
      {.Target = Target("cmd=chat&id=WRONG000001&id=INST0000001" + good_tail),
       .Status = 401,
       .Key = "",
       .ErrorPart = "instance id"},
      {.Target = Target("cmd=chat&id"), .Status = 401, .Key = "", .ErrorPart = "instance id"},
      {.Target = "/send/abc1234/",
       .Status = 401,
       .Key = "",
       .ErrorPart = "wrong account token or instance id"},
      {.Target = Target("cmd=chat&%69d=INST0000001&id=INST0000001" + good_tail),
       .Status = 400,
       .Key = "id",
       .ErrorPart = "more than once"},
      {.Target = Target("id=INST0000001" + good_tail),
       .Status = 400,
       .Key = "cmd",
       .ErrorPart = "missing query key cmd"},
      {.Target = Target("cmd=chat&id=INST0000001&msg=hi"),
       .Status = 400,
       .Key = "to",
       .ErrorPart = "missing query key to"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511987654321@c.us"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "missing query key msg"},
      {.Target = Target("cmd=group&id=INST0000001" + good_tail),
       .Status = 400,
       .Key = "cmd",
       .ErrorPart = "cmd must be"},
      {.Target = Target("cmd=CHAT&id=INST0000001" + good_tail),
       .Status = 400,
       .Key = "cmd",
       .ErrorPart = "cmd must be"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511987654321&msg=hi"),
       .Status = 400,
       .Key = "to",
       .ErrorPart = "digits followed"},
      {.Target = Target("cmd=chat&id=INST0000001&to=@c.us&msg=hi"),
       .Status = 400,
       .Key = "to",
       .ErrorPart = "digits followed"},
      {.Target = Target("cmd=chat&id=INST0000001&to=+5511987654321@c.us&msg=hi"),
       .Status = 400,
       .Key = "to",
       .ErrorPart = "digits"},
      {.Target = Target("cmd=chat&id=INST0000001&to=55%2011@c.us&msg=hi"),
       .Status = 400,
       .Key = "to",
       .ErrorPart = "digits followed"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@g.us&msg=hi"),
       .Status = 400,
       .Key = "to",
       .ErrorPart = "digits followed"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg="),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "msg is empty"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%C3"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "not valid UTF-8"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%E9t%E9"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "not valid UTF-8"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%C0%AF"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "not valid UTF-8"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%ED%A0%80"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "UTF-8"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=a%00b"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "not valid UTF-8"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=100%"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "percent escape"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%4"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "percent escape"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%G1"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "percent escape"},
      {.Target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=a&msg=b"),
       .Status = 400,
       .Key = "msg",
       .ErrorPart = "more than once"},
      {.Target = Target("cmd=chat&id=INST0000001&id=INST0000001" + good_tail),
       .Status = 400,
       .Key = "id",
       .ErrorPart = "more than once"},
      {.Target = Target("cmd=chat&id=INST0000001" + good_tail + "&m%sg=x"),
       .Status = 400,
       .Key = "",
       .ErrorPart = "query key"},
      {.Target = Target("cmd=chat&id=INST0000001" + good_tail + "&extra=%zz"),
       .Status = 400,
       .Key = "extra",
       .ErrorPart = "percent escape in a query value"},
      {.Target = Target("cmd=chat&id=INST0000001" + good_tail + "&extra=%"),
       .Status = 400,
       .Key = "extra",
       .ErrorPart = "percent escape in a query value"},
      {.Target = Target("cmd=chat&id=INST0000001" + good_tail + "&%0A=%zz"),
       .Status = 400,
       .Key = "\n",
       .ErrorPart = "percent escape in a query value"},
      {.Target = Target("cmd=chat&id=INST0000001" + good_tail + std::string(kMaxTargetLength, 'x')),
       .Status = 400,
       .Key = "",
       .ErrorPart = "request too long"},
      {.Target = "/send/abc1234?cmd=chat&id=INST0000001" + good_tail,
       .Status = 404,
       .Key = "",
       .ErrorPart = "no such address"},
      {.Target = "/send/abc1234/more/?cmd=chat&id=INST0000001" + good_tail,
       .Status = 404,
       .Key = "",
       .ErrorPart = "no such address"},
      {.Target = "/sendx/abc1234/?cmd=chat",
       .Status = 404,
       .Key = "",
       .ErrorPart = "no such address"},
  };
  for (const TCase& c : cases) {
    const TSendVerdict verdict = ParseSendRequest(c.Target, kAccount);
    EXPECT_EQ(verdict.Status, c.Status) << c.Target;
    EXPECT_EQ(verdict.Key, c.Key) << c.Target;
    EXPECT_NE(verdict.Error.find(c.ErrorPart), std::string::npos)
        << c.Target << ": " << verdict.Error;
    // Guards the row whose unknown key decodes to a newline: Key carries that newline, but the
    // error must not repeat it, or one refusal would spread over two lines.
    EXPECT_EQ(verdict.Error.find('\n'), std::string::npos) << c.Target << ": one line";
    // The message is filled in only after the last check has passed, so even a row whose msg is
    // fine but whose "to" is wrong must return no text.
    EXPECT_TRUE(verdict.Message.Text.empty()) << c.Target;
  }
}

// The limit itself is allowed, since the parser refuses only sizes above it; the refusing table
// covers a target past it.
TEST(SendRequestTest, AcceptsATargetOfExactlyTheLimit) {
  std::string target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=");
  // The padding lands in msg because that key comes last. The part before it is 56 bytes, so 7944
  // are added to reach 8000. The subtraction is unsigned, so that part must stay shorter than the
  // limit.
  target.append(kMaxTargetLength - target.size(), 'x');
  EXPECT_EQ(ParseSendRequest(target, kAccount).Status, 200);
}

// MaskTarget knows no credentials and goes by position alone, which is why invented values such as
// "anytoken" and "A" are hidden too. The key is compared after decoding but copied as written, so
// "%69d=B" becomes "%69d=***". "idx" is a different key, and a bare "id" without '=' has no value
// to hide, so both stay as they are.
TEST(SendRequestTest, MasksTokenAndInstanceIdWherePresent) {
  struct TCase {
    std::string Target;
    const char* Masked;
  } cases[] = {
      {.Target = Target("cmd=chat&id=INST0000001&to=55@c.us&msg=id%3Dx"),
       .Masked = "/send/***/?cmd=chat&id=***&to=55@c.us&msg=id%3Dx"},
      {.Target = "/send/anytoken/?id=A&%69d=B&idx=C&id",
       .Masked = "/send/***/?id=***&%69d=***&idx=C&id"},
      {.Target = "/send/tok", .Masked = "/send/***"},
      {.Target = "/v1/send/tok/?id=I", .Masked = "/v1/send/***/?id=***"},
      {.Target = "//send/tok/", .Masked = "//send/***/"},
      {.Target = "https://h:1/send/tok/?x=1", .Masked = "https://h:1/send/***/?x=1"},
      {.Target = "/send/tok?id=1", .Masked = "/send/***?id=***"},
      {.Target = "/api/messages?to=55", .Masked = "/api/messages?to=55"},
      {.Target = "/?id=secret", .Masked = "/?id=***"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MaskTarget(c.Target), c.Masked) << c.Target;

  const TSendVerdict verdict =
      ParseSendRequest(Target("cmd=chat&id=INST0000001&to=55@c.us&msg=x"), kAccount);
  // Here masking by position is enough, as the token and the id stand only in their usual places.
  EXPECT_EQ(verdict.Message.MaskedQuery, "/send/***/?cmd=chat&id=***&to=55@c.us&msg=x");
  // The stored query hides the secrets in the message too.
  const TSendVerdict echoed =
      ParseSendRequest(Target("cmd=chat&id=INST0000001&to=55@c.us&msg=abc1234"), kAccount);
  // MaskTarget leaves msg alone, so this row depends on the MaskSecrets pass that runs after it.
  // Only the stored query is masked; the message text keeps what was sent.
  EXPECT_EQ(echoed.Message.MaskedQuery, "/send/***/?cmd=chat&id=***&to=55@c.us&msg=***");
}

// If the two answers differed, a caller could confirm a token without knowing the instance id.
// "%ZZ=1" is the subtle query: its malformed key would be a 400 later on, but the account check
// skips keys it cannot decode and finds no id, so it ends in 401.
TEST(SendRequestTest, ARightTokenAloneTellsNothingAboutTheQuery) {
  // Each query, sent with the right token and with a wrong one but no right instance id, gets
  // the same answer both ways.
  for (const char* query : {"", "cmd=chat", "cmd=nope&to=x&msg=%ZZ", "id=", "id=%ZZ", "%ZZ=1",
                            "id=INST0000002&to=5511@c.us&msg=hi&cmd=chat", "id=INST000000",
                            "id=inst0000001&cmd=chat&to=5511@c.us&msg=hi"}) {
    const TSendVerdict right = ParseSendRequest(Target(query), kAccount);
    const TSendVerdict wrong = ParseSendRequest("/send/wrong12/?" + std::string(query), kAccount);
    // Comparing the two verdicts is not enough, since both could agree on a 400 that describes the
    // query; the status itself must be 401.
    EXPECT_EQ(right.Status, 401) << query;
    EXPECT_EQ(right.Status, wrong.Status) << query;
    EXPECT_EQ(right.Key, wrong.Key) << query;
    EXPECT_EQ(right.Error, wrong.Error) << query;
  }
}

// MaskSecrets ignores structure and tries both secrets at each position. In "%%61bc1234" nothing
// matches at the first '%', which is copied; at the next position "%61" reads as 'a' and the match
// covers 9 characters, giving "%***". Two tokens side by side give two masks. "abc12%3/" stays as
// it is, because "%3/" is no escape and a plain '%' is not the '3' wanted there.
TEST(SendRequestTest, MasksTheSecretsWhereverAndHoweverWritten) {
  struct TCase {
    std::string Text;
    const char* Masked;
  } cases[] = {
      {.Text = "/send//abc1234/?x=1", .Masked = "/send//***/?x=1"},
      {.Text = "/send%2Fabc1234/", .Masked = "/send%2F***/"},
      {.Text = "/%73end/abc1234/", .Masked = "/%73end/***/"},
      {.Text = "/SEND/abc1234/?ID=INST0000001", .Masked = "/SEND/***/?ID=***"},
      {.Text = "/send/ABC1234/", .Masked = "/send/***/"},
      {.Text = "/send/%61bc1234/", .Masked = "/send/***/"},
      {.Text = "/send/%61%62%63%31%32%33%34/", .Masked = "/send/***/"},
      {.Text = "/x/abc1234abc1234/", .Masked = "/x/******/"},
      {.Text = "msg=my%20id%20is%20inst0000001!", .Masked = "msg=my%20id%20is%20***!"},
      {.Text = "/send/abc123/", .Masked = "/send/abc123/"},
      {.Text = "/send/abc12%3/", .Masked = "/send/abc12%3/"},
      {.Text = "%%61bc1234", .Masked = "%***"},
      {.Text = "abc1234", .Masked = "***"},
      {.Text = "", .Masked = ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(MaskSecrets(c.Text, kAccount), c.Masked) << c.Text;
  // An empty secret matches nowhere, so the text comes back unchanged instead of gaining a mask at
  // each position.
  EXPECT_EQ(MaskSecrets("/send/abc1234/", {"", ""}), "/send/abc1234/");
}

// Length and letter case both count here, unlike in MaskSecrets.
TEST(SendRequestTest, SecretsEqualOnlyForTheSameBytes) {
  EXPECT_TRUE(SecretsEqual("abc1234", "abc1234"));
  EXPECT_FALSE(SecretsEqual("abc1235", "abc1234"));
  EXPECT_FALSE(SecretsEqual("abc123", "abc1234"));
  EXPECT_FALSE(SecretsEqual("abc12345", "abc1234"));
  // An empty expected secret equals nothing, not even another empty string, so blank credentials
  // cannot be met by a target such as "/send//".
  EXPECT_FALSE(SecretsEqual("", ""));
}

// Several rows sit right at a boundary: F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80
// 80 is the first value past it. Others are overlong forms, a surrogate, a lone continuation byte,
// and sequences cut short, such as E2 82 next to the complete E2 82 AC.
TEST(SendRequestTest, Utf8ValidationFollowsTheStandard) {
  struct TCase {
    // Converting this to a string_view stops at the first NUL, so a NUL case cannot be written in
    // this table; the "a%00b" row of the refusing test covers that rule.
    const char* Bytes;
    bool Valid;
  } cases[] = {
      {.Bytes = "plain", .Valid = true},
      {.Bytes = "\xC3\xA9", .Valid = true},
      {.Bytes = "\xE2\x82\xAC", .Valid = true},
      {.Bytes = "\xF0\x9F\x9A\x80", .Valid = true},
      {.Bytes = "\xF4\x8F\xBF\xBF", .Valid = true},
      {.Bytes = "\xF4\x90\x80\x80", .Valid = false},
      {.Bytes = "\xC3", .Valid = false},
      {.Bytes = "\xC1\xBF", .Valid = false},
      {.Bytes = "\xE0\x80\xAF", .Valid = false},
      {.Bytes = "\xED\xA0\x80", .Valid = false},
      {.Bytes = "\xFF", .Valid = false},
      {.Bytes = "\x80", .Valid = false},
      {.Bytes = "\xE2\x82", .Valid = false},
      {.Bytes = "\xF8\x88\x80\x80\x80", .Valid = false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsValidUtf8Text(c.Bytes), c.Valid) << c.Bytes;
}

}  // namespace
}  // namespace trelvo::gateway
