/*
 * Checks the JSON text of stored messages, from a field list to a finished listing. A
 * comma-separated list goes through ParseMessageFields into a bit set, which MessageJson and
 * AppendListedMessages then use to choose what to write. Single objects are parsed back before
 * they are compared, so key order does not matter there, while listings are compared byte for
 * byte.
 */
#include "gateway/message_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace trelvo::gateway {
namespace {

using nlohmann::json;

const TStoredMessage kMessage{7, "2026-12-18T14:05:09.123Z", "5511@c.us", "*Olá* <b>",
                              "/send/***/?msg=x"};

TEST(MessageJsonTest, WritesTheFieldsAskedFor) {
  struct TCase {
    const char* Fields;
    json Expected;
  } cases[] = {
      {.Fields = "id,received_at,to,text,html,query",
       .Expected = {{"id", 7},
                    {"received_at", "2026-12-18T14:05:09.123Z"},
                    {"to", "5511@c.us"},
                    {"text", "*Olá* <b>"},
                    {"html", "<strong>Olá</strong> &lt;b&gt;"},
                    {"query", "/send/***/?msg=x"}}},
      {.Fields = "html,id", .Expected = {{"id", 7}, {"html", "<strong>Olá</strong> &lt;b&gt;"}}},
      {.Fields = "to,to", .Expected = {{"to", "5511@c.us"}}},
  };
  // `to,to` sets the same bit twice and so gives one key; `html,id` equals its expected object
  // whatever order the keys were written in.
  for (const TCase& c : cases) {
    const std::optional<TMessageFields> fields = ParseMessageFields(c.Fields);
    ASSERT_TRUE(fields) << c.Fields;
    const std::string text = MessageJson(kMessage, *fields);
    EXPECT_EQ(text.back(), '\n') << c.Fields;
    EXPECT_EQ(json::parse(text), c.Expected) << c.Fields;
  }
  // Six fields take the bits 1 to 32, whose sum 63 is 0x3F, so leaving the argument out asks for
  // all of them.
  EXPECT_EQ(json::parse(MessageJson(kMessage)), json::parse(MessageJson(kMessage, 0x3F)));
  EXPECT_FALSE(NeedsContent(*ParseMessageFields("id,received_at,to")));
  for (const char* content : {"text", "html", "query", "id,html"}) {
    EXPECT_TRUE(NeedsContent(*ParseMessageFields(content))) << content;
  }
  for (const char* bad : {"", ",", "id,", "ID", "id,secret", " id"}) {
    EXPECT_FALSE(ParseMessageFields(bad)) << bad;
  }
}

/// A listing as the API writes it: the opening, the objects, the closing.
std::string Listing(const std::vector<TStoredMessage>& messages, TMessageFields fields) {
  std::string out(kListOpen);
  AppendListedMessages(out, messages, fields, true);
  out += kListClose;
  return out;
}

TEST(MessageJsonTest, ListsInTheOrderGivenAndReplacesBytesThatAreNotUtf8) {
  TStoredMessage broken = kMessage;
  broken.Id = 8;
  // 0xE9 opens a three-byte UTF-8 sequence but the string ends there, so it comes out as U+FFFD,
  // the bytes EF BF BD below.
  broken.Query = "/send/***/?msg=\xE9";
  const std::string text = Listing({broken, kMessage}, *ParseMessageFields("id,query"));
  EXPECT_EQ(text,
            "{\"messages\":[{\"id\":8,\"query\":\"/send/***/?msg=\xEF\xBF\xBD\"},"
            "{\"id\":7,\"query\":\"/send/***/?msg=x\"}]}\n");
  EXPECT_EQ(Listing({}, kAllMessageFields), "{\"messages\":[]}\n");
}

}  // namespace
}  // namespace trelvo::gateway
