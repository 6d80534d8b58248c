// The gateway's one web page, embedded in the executable: conversations by recipient, each
// message a chat bubble, refreshed from the API without a reload.
#pragma once

#include <string>

namespace trelvo::gateway {

/// The whole page: HTML with its style and script inline; it loads nothing else but the API and
/// its icon.
const std::string& PageHtml();

/// The Content-Security-Policy to serve with the page: nothing but its own inline style and
/// script (pinned by their SHA-256) and requests to its own origin.
const std::string& PageContentSecurityPolicy();

/// The page's icon, an SVG served as /favicon.ico (where browsers look for one anyway).
const std::string& PageIcon();

}  // namespace trelvo::gateway
