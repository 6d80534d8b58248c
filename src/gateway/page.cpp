/*
 * Holds the gateway's web page as string literals and hands out three finished strings: the HTML,
 * its icon and the Content-Security-Policy that goes with it. PageHtml joins head, style, body,
 * script and tail in that order, while the policy carries hashes of the same style and script
 * literals, so an edit to either changes page and policy together. In the browser the script polls
 * the API and redraws when the list of ids changes. Each string is built on the first call and
 * then shared by reference.
 */
#include "gateway/page.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <string_view>

namespace trelvo::gateway {
namespace {

// The class names `who`, `current`, `text` and `meta` are set by the script, and the ids come from
// kBody or the script, so a rename here has to be made there too. The line feed after the opening
// parenthesis belongs to the literal and so to its hash.
constexpr std::string_view kStyle = R"css(
:root { color-scheme: light; --bg: #efeae2; --bubble: #d9fdd3; --ink: #111b21; --soft: #667781; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.4 system-ui, sans-serif; background: var(--bg); color: var(--ink); }
header { display: flex; gap: 1em; align-items: center; padding: .6em 1em; background: #008069;
         color: #fff; }
header h1 { font-size: 1.1em; margin: 0; flex: 1; }
header button { font: inherit; border: 1px solid #fff8; background: transparent; color: #fff;
                border-radius: 4px; padding: .2em .8em; cursor: pointer; }
#state { font-size: .85em; opacity: .85; }
#layout { display: flex; min-height: calc(100vh - 3em); }
nav { flex: none; width: 16em; background: #fff; border-right: 1px solid #ddd; }
nav a { display: block; padding: .6em 1em; color: inherit; text-decoration: none;
        border-bottom: 1px solid #eee; }
nav a .who { display: block; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
nav a.current { background: #f0f2f5; font-weight: 600; }
nav small { display: block; color: var(--soft); }
main { flex: 1; min-width: 0; padding: 1em; }
section { margin-bottom: 1.5em; }
section h2 { font-size: .95em; color: var(--soft); margin: 0 0 .5em; overflow-wrap: anywhere; }
article { background: var(--bubble); border-radius: 8px; padding: .5em .7em; margin: 0 0 .5em;
          max-width: 40em; box-shadow: 0 1px .5px #0002; overflow-wrap: anywhere; }
article .text, article .meta { unicode-bidi: isolate; }
article .meta { font-size: .75em; color: var(--soft); text-align: right; margin-top: .2em; }
code { font-family: ui-monospace, monospace; background: #0000000d; padding: 0 .2em; }
#empty { color: var(--soft); }
)css";

// `shown` holds the joined ids of the last drawing and starts as null, not as an empty string, so
// that an empty store still differs once and draws its note. render removes stale nodes first,
// because place works by child index: recipients' links start at 1, after the link for all, and
// bubbles at 1, after the section's heading. refresh sets its timer when a poll has ended, so its
// polls do not overlap. Clearing does not redraw; the next poll sees the ids change. A closing
// script tag anywhere in this text would end the element early.
constexpr std::string_view kScript = R"js(
"use strict";
let shown = null;
let only = "";
let latest = [];
// What is on the page, by key, so that a refresh changes only what changed.
const links = new Map();     // recipient ("" for all) -> its link in the list
const sections = new Map();  // recipient -> its section
const bubbles = new Map();   // message id -> its bubble

function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function phone(to) {
  return "+" + to.replace(/@c\.us$/, "");
}

// Puts `child` at `index` among `parent`'s children, moving it only when it stands elsewhere.
function place(parent, child, index) {
  const here = parent.children[index];
  if (here !== child) parent.insertBefore(child, here || null);
}

// A recipient's link; a long number is shortened on screen and whole in its title.
function link(to, label, count) {
  let a = links.get(to);
  if (!a) {
    a = make("a");
    a.href = "#";
    a.append(make("span", "who"), make("small"));
    a.addEventListener("click", (e) => { e.preventDefault(); only = to; render(latest); });
    links.set(to, a);
  }
  a.className = only === to ? "current" : "";
  a.title = label;
  a.firstChild.textContent = label;
  a.lastChild.textContent = count;
  return a;
}

function section(to) {
  let node = sections.get(to);
  if (!node) {
    node = make("section");
    node.dataset.to = to;
    const title = make("h2", "", phone(to));
    title.title = phone(to);
    node.append(title);
    sections.set(to, node);
  }
  node.hidden = only !== "" && only !== to;
  return node;
}

// A message's bubble. Its text is isolated for bidirectional layout, so that a direction
// control in it (U+202E) reorders nothing outside it.
function bubble(m) {
  let article = bubbles.get(m.id);
  if (!article) {
    article = make("article");
    article.dataset.id = String(m.id);
    const text = make("div", "text");
    text.dir = "auto";
    // m.html is rendered by the gateway from escaped text; it holds no tag the sender wrote.
    text.innerHTML = m.html;
    const when = new Date(m.received_at);
    article.append(text, make("div", "meta", "#" + m.id + " \u00b7 " + when.toLocaleString()));
    bubbles.set(m.id, article);
  }
  return article;
}

function render(messages) {
  latest = messages;
  const groups = new Map();
  for (const m of messages) {
    if (!groups.has(m.to)) groups.set(m.to, []);
    groups.get(m.to).push(m);
  }
  const ids = new Set(messages.map((m) => m.id));
  for (const [id, node] of bubbles) if (!ids.has(id)) { node.remove(); bubbles.delete(id); }
  for (const [to, node] of sections) if (!groups.has(to)) { node.remove(); sections.delete(to); }
  for (const [to, node] of links) if (to !== "" && !groups.has(to)) { node.remove(); links.delete(to); }

  const nav = document.getElementById("conversations");
  const main = document.getElementById("messages");
  const empty = document.getElementById("empty");
  if (messages.length > 0 && empty) empty.remove();
  place(nav, link("", "All conversations", ""), 0);
  let index = 0;
  for (const [to, list] of groups) {
    const count = list.length + (list.length === 1 ? " message" : " messages");
    place(nav, link(to, phone(to), count), index + 1);
    const node = section(to);
    place(main, node, index);
    list.forEach((m, at) => place(node, bubble(m), at + 1));
    ++index;
  }
  if (messages.length === 0 && !empty) {
    const note = make("p", "", "No messages yet. Send one with: trelvo --config trelvo.ini ...");
    note.id = "empty";
    main.append(note);
  }
}

async function newest(fields) {
  const answer = await fetch("/api/messages?limit=500&fields=" + fields, { cache: "no-store" });
  if (!answer.ok) throw new Error("HTTP " + answer.status);
  return (await answer.json()).messages;
}

// Each poll asks for the ids alone; the bubbles are fetched again only when they changed.
async function refresh() {
  const state = document.getElementById("state");
  try {
    let messages = await newest("id");
    if (messages.map((m) => m.id).join(",") !== shown) {
      messages = await newest("id,received_at,to,html");
      shown = messages.map((m) => m.id).join(",");
      render(messages);
    }
    state.textContent = messages.length + " shown \u00b7 live";
  } catch (error) {
    state.textContent = "gateway not reachable (" + error.message + "), retrying";
  } finally {
    setTimeout(refresh, 500);
  }
}

document.getElementById("clear").addEventListener("click", async () => {
  if (!confirm("Delete every stored message?")) return;
  await fetch("/api/messages", { method: "DELETE" });
});
refresh();
)js";

constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>trelvo-gateway</title>
<link rel="icon" href="/favicon.ico" type="image/svg+xml">
<style>)html";

// Style and script must touch the tags around them: the browser hashes everything in between, so a
// line feed added before the closing style tag or after the opening script tag would no longer
// match the policy, and the block would be ignored.
constexpr std::string_view kBody = R"html(</style>
</head>
<body>
<header><h1>trelvo-gateway</h1><span id="state">loading</span>
<button id="clear" type="button">Clear all</button></header>
<div id="layout">
<nav id="conversations" aria-label="Conversations"></nav>
<main id="messages" aria-live="polite"></main>
</div>
<script>)html";

constexpr std::string_view kTail = R"html(</script>
</body>
</html>
)html";

/// "'sha256-...'" for a CSP source list.
std::string HashSource(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot hash the page's script");
  }
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a NUL.
  // That makes 4 * 22 + 1 = 89 bytes for the largest digest of 64; the 32 bytes of SHA-256 need 4
  // * 11 = 44 characters, which is the size returned, without the NUL.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), size) + "'";
}

// A standalone SVG needs its xmlns to be shown as an image. Adjacent literals join without a
// separator, so the space that ends the path's first half keeps `1` and `2-2z` apart.
constexpr std::string_view kIcon =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">)svg"
    R"svg(<circle cx="16" cy="16" r="15" fill="#008069"/>)svg"
    R"svg(<path d="M9 9h14a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-8l-5 4v-4H9a2 2 0 0 1-2-2v-8a2 2 0 0 1 )svg"
    R"svg(2-2z" fill="#fff"/></svg>)svg"
    "\n";

}  // namespace

const std::string& PageIcon() {
  static const std::string icon(kIcon);
  return icon;
}

const std::string& PageHtml() {
  static const std::string page = std::string(kHead) + std::string(kStyle) + std::string(kBody) +
                                  std::string(kScript) + std::string(kTail);
  return page;
}

const std::string& PageContentSecurityPolicy() {
  // A static whose initializer throws stays uninitialized, so if hashing fails the exception
  // reaches the caller and the next call tries again. With everything denied by default, what the
  // page needs is named piece by piece: connect-src for its fetch calls, img-src for the icon.
  // base-uri, form-action and frame-ancestors do not fall back to default-src and so have to be
  // written out. The hashes admit the inline blocks but not onclick attributes, so handlers have
  // to be attached with addEventListener.
  static const std::string policy = "default-src 'none'; style-src " + HashSource(kStyle) +
                                    "; script-src " + HashSource(kScript) +
                                    "; connect-src 'self'; img-src 'self'; base-uri 'none'; "
                                    "form-action 'none'; frame-ancestors 'none'";
  return policy;
}

}  // namespace trelvo::gateway
