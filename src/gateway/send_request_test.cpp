#include "gateway/send_request.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvo::gateway {
namespace {

const TCredentials kAccount{"abc1234", "INST0000001"};

std::string Target(std::string_view query) { return "/send/abc1234/?" + std::string(query); }

TEST(SendRequestTest, AcceptsAndDecodesGoodRequests) {
  struct TCase {
    std::string Target;
    const char* To;
    const char* Text;
  } cases[] = {
      // As Trelvo sends it: caller values fully encoded, labels with %20 and %C3%B3, "%0a" breaks.
      {Target("cmd=chat&id=INST0000001&to=5511987654321@c.us&msg=*Backup*%0a*Servidor%202*%0a"
              "M%C3%B3dulo:%20_Financeiro_%0aStatus:%20_OK_"),
       "5511987654321@c.us", "*Backup*\n*Servidor 2*\nMódulo: _Financeiro_\nStatus: _OK_"},
      {Target("cmd=chat&id=INST0000001&to=55119@c.us&msg=a%26b%3Dc%25d%23e%2Bf"), "55119@c.us",
       "a&b=c%d#e+f"},
      {Target("cmd=chat&id=INST0000001&to=55119@c.us&msg=1+1"), "55119@c.us", "1+1"},
      {Target("cmd=chat&id=INST0000001&to=55119@c.us&msg=%F0%9F%9A%80%20%c3%a9"), "55119@c.us",
       "🚀 é"},
      // Key order does not matter; unknown keys are ignored; empty pieces are skipped.
      {Target("msg=hi&to=1@c.us&&extra=1&id=INST0000001&cmd=chat"), "1@c.us", "hi"},
      {Target("cmd=chat&id=INST0000001&to=1%40c.us&msg=%0a"), "1@c.us", "\n"},
  };
  for (const TCase& c : cases) {
    const TSendVerdict verdict = ParseSendRequest(c.Target, kAccount);
    EXPECT_EQ(verdict.Status, 200) << c.Target << ": " << verdict.Error;
    EXPECT_EQ(verdict.Message.To, c.To) << c.Target;
    EXPECT_EQ(verdict.Message.Text, c.Text) << c.Target;
  }
}

TEST(SendRequestTest, RefusesBadRequestsNamingTheFault) {
  const std::string good_tail = "&to=5511987654321@c.us&msg=hi";
  struct TCase {
    std::string Target;
    int Status;
    const char* Key;
    const char* ErrorPart;
  } cases[] = {
      {"/send/wrong12/?cmd=chat&id=INST0000001" + good_tail, 401, "", "wrong account token"},
      {"/send/abc123/?cmd=chat&id=INST0000001" + good_tail, 401, "", "wrong account token"},
      {"/send/abc12345/?cmd=chat&id=INST0000001" + good_tail, 401, "", "wrong account token"},
      {"/send//?cmd=chat&id=INST0000001" + good_tail, 401, "", "wrong account token"},
      {Target("cmd=chat&id=INST0000002" + good_tail), 401, "", "instance id"},
      {Target("cmd=chat&id=inst0000001" + good_tail), 401, "", "instance id"},
      {Target("cmd=chat&id=" + good_tail), 401, "", "instance id"},
      // The token and the instance id are proven together before anything in the query is
      // told: a right token without a right id gets the same 401 as a wrong one.
      {"/send/wrong12/?cmd=nope&to=x&msg=%ZZ", 401, "", "wrong account token"},
      {Target("cmd=nope&id=WRONG000001&to=x&msg=%ZZ"), 401, "", "instance id"},
      {Target("cmd=chat" + good_tail), 401, "", "wrong account token or instance id"},
      {Target("cmd=nope&to=x&msg=%ZZ"), 401, "", "wrong account token or instance id"},
      {Target("cmd=chat&id=INST00%ZZ001" + good_tail), 401, "", "instance id"},
      {Target("cmd=chat&id=INST0000001&id=WRONG000001" + good_tail), 401, "", "instance id"},
      {Target("cmd=chat&id=WRONG000001&id=INST0000001" + good_tail), 401, "", "instance id"},
      {Target("cmd=chat&id"), 401, "", "instance id"},
      {"/send/abc1234/", 401, "", "wrong account token or instance id"},
      {Target("cmd=chat&%69d=INST0000001&id=INST0000001" + good_tail), 400, "id", "more than once"},
      {Target("id=INST0000001" + good_tail), 400, "cmd", "missing query key cmd"},
      {Target("cmd=chat&id=INST0000001&msg=hi"), 400, "to", "missing query key to"},
      {Target("cmd=chat&id=INST0000001&to=5511987654321@c.us"), 400, "msg",
       "missing query key msg"},
      {Target("cmd=group&id=INST0000001" + good_tail), 400, "cmd", "cmd must be"},
      {Target("cmd=CHAT&id=INST0000001" + good_tail), 400, "cmd", "cmd must be"},
      {Target("cmd=chat&id=INST0000001&to=5511987654321&msg=hi"), 400, "to", "digits followed"},
      {Target("cmd=chat&id=INST0000001&to=@c.us&msg=hi"), 400, "to", "digits followed"},
      {Target("cmd=chat&id=INST0000001&to=+5511987654321@c.us&msg=hi"), 400, "to", "digits"},
      {Target("cmd=chat&id=INST0000001&to=55%2011@c.us&msg=hi"), 400, "to", "digits followed"},
      {Target("cmd=chat&id=INST0000001&to=5511@g.us&msg=hi"), 400, "to", "digits followed"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg="), 400, "msg", "msg is empty"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%C3"), 400, "msg", "not valid UTF-8"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%E9t%E9"), 400, "msg", "not valid UTF-8"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%C0%AF"), 400, "msg", "not valid UTF-8"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%ED%A0%80"), 400, "msg", "UTF-8"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=a%00b"), 400, "msg", "not valid UTF-8"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=100%"), 400, "msg", "percent escape"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%4"), 400, "msg", "percent escape"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=%G1"), 400, "msg", "percent escape"},
      {Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=a&msg=b"), 400, "msg", "more than once"},
      {Target("cmd=chat&id=INST0000001&id=INST0000001" + good_tail), 400, "id", "more than once"},
      {Target("cmd=chat&id=INST0000001" + good_tail + "&m%sg=x"), 400, "", "query key"},
      {Target("cmd=chat&id=INST0000001" + good_tail + "&extra=%zz"), 400, "extra",
       "percent escape in a query value"},
      {Target("cmd=chat&id=INST0000001" + good_tail + "&extra=%"), 400, "extra",
       "percent escape in a query value"},
      {Target("cmd=chat&id=INST0000001" + good_tail + "&%0A=%zz"), 400, "\n",
       "percent escape in a query value"},
      {Target("cmd=chat&id=INST0000001" + good_tail + std::string(kMaxTargetLength, 'x')), 400, "",
       "request too long"},
      {"/send/abc1234?cmd=chat&id=INST0000001" + good_tail, 404, "", "no such address"},
      {"/send/abc1234/more/?cmd=chat&id=INST0000001" + good_tail, 404, "", "no such address"},
      {"/sendx/abc1234/?cmd=chat", 404, "", "no such address"},
  };
  for (const TCase& c : cases) {
    const TSendVerdict verdict = ParseSendRequest(c.Target, kAccount);
    EXPECT_EQ(verdict.Status, c.Status) << c.Target;
    EXPECT_EQ(verdict.Key, c.Key) << c.Target;
    EXPECT_NE(verdict.Error.find(c.ErrorPart), std::string::npos)
        << c.Target << ": " << verdict.Error;
    EXPECT_EQ(verdict.Error.find('\n'), std::string::npos) << c.Target << ": one line";
    EXPECT_TRUE(verdict.Message.Text.empty()) << c.Target;
  }
}

TEST(SendRequestTest, AcceptsATargetOfExactlyTheLimit) {
  std::string target = Target("cmd=chat&id=INST0000001&to=5511@c.us&msg=");
  target.append(kMaxTargetLength - target.size(), 'x');
  EXPECT_EQ(ParseSendRequest(target, kAccount).Status, 200);
}

TEST(SendRequestTest, MasksTokenAndInstanceIdWherePresent) {
  struct TCase {
    std::string Target;
    const char* Masked;
  } cases[] = {
      {Target("cmd=chat&id=INST0000001&to=55@c.us&msg=id%3Dx"),
       "/send/***/?cmd=chat&id=***&to=55@c.us&msg=id%3Dx"},
      {"/send/anytoken/?id=A&%69d=B&idx=C&id", "/send/***/?id=***&%69d=***&idx=C&id"},
      {"/send/tok", "/send/***"},
      {"/v1/send/tok/?id=I", "/v1/send/***/?id=***"},
      {"//send/tok/", "//send/***/"},
      {"https://h:1/send/tok/?x=1", "https://h:1/send/***/?x=1"},
      {"/send/tok?id=1", "/send/***?id=***"},
      {"/api/messages?to=55", "/api/messages?to=55"},
      {"/?id=secret", "/?id=***"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MaskTarget(c.Target), c.Masked) << c.Target;

  const TSendVerdict verdict =
      ParseSendRequest(Target("cmd=chat&id=INST0000001&to=55@c.us&msg=x"), kAccount);
  EXPECT_EQ(verdict.Message.MaskedQuery, "/send/***/?cmd=chat&id=***&to=55@c.us&msg=x");
  // The stored query hides the secrets in the message too.
  const TSendVerdict echoed =
      ParseSendRequest(Target("cmd=chat&id=INST0000001&to=55@c.us&msg=abc1234"), kAccount);
  EXPECT_EQ(echoed.Message.MaskedQuery, "/send/***/?cmd=chat&id=***&to=55@c.us&msg=***");
}

TEST(SendRequestTest, ARightTokenAloneTellsNothingAboutTheQuery) {
  // Each query, sent with the right token and with a wrong one but no right instance id, gets
  // the same answer both ways.
  for (const char* query : {"", "cmd=chat", "cmd=nope&to=x&msg=%ZZ", "id=", "id=%ZZ", "%ZZ=1",
                            "id=INST0000002&to=5511@c.us&msg=hi&cmd=chat", "id=INST000000",
                            "id=inst0000001&cmd=chat&to=5511@c.us&msg=hi"}) {
    const TSendVerdict right = ParseSendRequest(Target(query), kAccount);
    const TSendVerdict wrong = ParseSendRequest("/send/wrong12/?" + std::string(query), kAccount);
    EXPECT_EQ(right.Status, 401) << query;
    EXPECT_EQ(right.Status, wrong.Status) << query;
    EXPECT_EQ(right.Key, wrong.Key) << query;
    EXPECT_EQ(right.Error, wrong.Error) << query;
  }
}

TEST(SendRequestTest, MasksTheSecretsWhereverAndHoweverWritten) {
  struct TCase {
    std::string Text;
    const char* Masked;
  } cases[] = {
      {"/send//abc1234/?x=1", "/send//***/?x=1"},
      {"/send%2Fabc1234/", "/send%2F***/"},
      {"/%73end/abc1234/", "/%73end/***/"},
      {"/SEND/abc1234/?ID=INST0000001", "/SEND/***/?ID=***"},
      {"/send/ABC1234/", "/send/***/"},
      {"/send/%61bc1234/", "/send/***/"},
      {"/send/%61%62%63%31%32%33%34/", "/send/***/"},
      {"/x/abc1234abc1234/", "/x/******/"},
      {"msg=my%20id%20is%20inst0000001!", "msg=my%20id%20is%20***!"},
      {"/send/abc123/", "/send/abc123/"},
      {"/send/abc12%3/", "/send/abc12%3/"},
      {"%%61bc1234", "%***"},
      {"abc1234", "***"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(MaskSecrets(c.Text, kAccount), c.Masked) << c.Text;
  EXPECT_EQ(MaskSecrets("/send/abc1234/", {"", ""}), "/send/abc1234/");
}

TEST(SendRequestTest, SecretsEqualOnlyForTheSameBytes) {
  EXPECT_TRUE(SecretsEqual("abc1234", "abc1234"));
  EXPECT_FALSE(SecretsEqual("abc1235", "abc1234"));
  EXPECT_FALSE(SecretsEqual("abc123", "abc1234"));
  EXPECT_FALSE(SecretsEqual("abc12345", "abc1234"));
  EXPECT_FALSE(SecretsEqual("", ""));
}

TEST(SendRequestTest, Utf8ValidationFollowsTheStandard) {
  struct TCase {
    const char* Bytes;
    bool Valid;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x9A\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},
      {"\xC3", false},
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xFF", false},
      {"\x80", false},
      {"\xE2\x82", false},
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsValidUtf8Text(c.Bytes), c.Valid) << c.Bytes;
}

}  // namespace
}  // namespace trelvo::gateway
