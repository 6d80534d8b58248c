#include "gateway/message_json.h"

#include <nlohmann/json.hpp>

#include "gateway/markup.h"

namespace trelvo::gateway {
namespace {

using nlohmann::json;

// A name's index is its bit number, and Object tests the same numbers, so the two must change
// together.
constexpr std::string_view kFieldNames[] = {"id", "received_at", "to", "text", "html", "query"};

json Object(const TStoredMessage& m, TMessageFields fields) {
  json object = json::object();
  auto wanted = [fields](size_t field) { return (fields & (1u << field)) != 0; };
  if (wanted(0)) object["id"] = m.Id;
  if (wanted(1)) object["received_at"] = m.ReceivedAt;
  if (wanted(2)) object["to"] = m.To;
  if (wanted(3)) object["text"] = m.Text;
  if (wanted(4)) object["html"] = RenderWhatsAppMarkup(m.Text);
  if (wanted(5)) object["query"] = m.Query;
  return object;
}

}  // namespace

// The replace handler matters: by default, dump throws on text that is not UTF-8.
std::string JsonText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// 0x38 is bits 3, 4 and 5; html counts because it is rendered from the text.
bool NeedsContent(TMessageFields fields) { return (fields & 0x38) != 0; }

std::optional<TMessageFields> ParseMessageFields(std::string_view list) {
  TMessageFields fields = 0;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    size_t field = 0;
    while (field < std::size(kFieldNames) && kFieldNames[field] != name) ++field;
    // An empty name matches nothing, so "id," fails on its second round.
    if (field == std::size(kFieldNames)) return std::nullopt;
    fields |= 1u << field;
    if (comma == std::string_view::npos) return fields;
    list.remove_prefix(comma + 1);
  }
}

std::string MessageJson(const TStoredMessage& message, TMessageFields fields) {
  return JsonText(Object(message, fields)) + "\n";
}

void AppendListedMessages(std::string& out, const std::vector<TStoredMessage>& messages,
                          TMessageFields fields, bool first) {
  // Each object is written on its own, so that only one message's JSON is held at a time beside
  // the answer.
  for (const TStoredMessage& message : messages) {
    // A caller that appends in batches passes false once an object has been written.
    if (!first) out += ',';
    first = false;
    out += JsonText(Object(message, fields));
  }
}

}  // namespace trelvo::gateway
