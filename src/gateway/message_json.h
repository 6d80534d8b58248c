// Stored messages as the API answers them: JSON objects with the rendered bubble beside the text.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/message_store.h"

namespace trelvo::gateway {

/// `value` as compact JSON on one line, without a line feed; bytes that are not UTF-8 come out as
/// U+FFFD. Every JSON answer is written by it.
std::string JsonText(const nlohmann::json& value);

/// Which of a message's fields to write, one bit each: id, received_at, to, text, html, query.
using TMessageFields = unsigned;
inline constexpr TMessageFields kAllMessageFields = 0x3F;

/// True when the fields need a message's text or query (text, html, query).
bool NeedsContent(TMessageFields fields);

/// "id,to,html" as a field set; nothing when the list is empty or names an unknown field.
std::optional<TMessageFields> ParseMessageFields(std::string_view list);

/// One message as a JSON object with the fields asked for, followed by a line feed; `html` is the
/// text rendered by RenderWhatsAppMarkup.
/// Bytes that are not UTF-8 come out as U+FFFD.
std::string MessageJson(const TStoredMessage& message, TMessageFields fields = kAllMessageFields);

/// A listing is kListOpen, the objects separated by commas, then kListClose.
inline constexpr std::string_view kListOpen = "{\"messages\":[";
inline constexpr std::string_view kListClose = "]}\n";

/// Appends one object per message to `out`, each after a comma but the listing's first.
void AppendListedMessages(std::string& out, const std::vector<TStoredMessage>& messages,
                          TMessageFields fields, bool first);

}  // namespace trelvo::gateway
