/*
 * Keeps the text of each exit status in one table and serves it whole, by status, in full or as
 * help lines. The table is indexed by the status number, so the order of its rows is what makes
 * the lookup right; a compile-time check ties the two together and also limits the length of the
 * meanings. The table is constant and lives as long as the program, so the span and references
 * handed out stay valid.
 */
#include "run/exit_status.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace trelvo {

namespace {

// A new status is one value in TExitStatus and one row here, in its place; the README's table
// and the Windows zip's README are compared with these rows by packaging/man_page_test.cpp,
// and the man page's EXIT STATUS section is written from them at build time.
constexpr std::array<TExitStatusText, 11> kTexts = {{
    {TExitStatus::Done, "delivered", "delivered, or nothing to send",
     " (the gateway answered 2xx; no phone, or a runtime subprocess)", "nothing-to-send"},
    {TExitStatus::OutputFailed, "output-failed",
     "all else went well, but standard output could not be written",
     " (`--help`, `--version`, `--dry-run`, `--check`, a flush's summary): a full device, a "
     "closed pipe or handle"},
    {TExitStatus::Usage, "usage-error",
     "usage error, or a phone number that is not a Brazilian one",
     " (no arguments at all, a mistyped option, `--config` without a file, `--flush` or `--check` "
     "with values)"},
    {TExitStatus::Configuration, "configuration-error",
     "configuration error: a setting is missing or malformed",
     " (the line names it and where it was looked for); nothing is sent"},
    {TExitStatus::Refused, "refused", "the gateway refused the notification",
     " (an HTTP status other than 2xx, 429 and 503, a redirect to a non-https address or more "
     "than 5 redirects); with an outbox only a refusal of the notification's own content ends "
     "so, the others keep the notification (status 8); a flush ends so when its entries wait for "
     "such a fault, or when it set one aside as refused or expired"},
    {TExitStatus::NotReachable, "not-reachable",
     "the gateway was not reachable (DNS, connection or TLS failure)",
     ", or a proxy refused the tunnel to it; with an outbox the notification is kept instead, "
     "status 8"},
    {TExitStatus::TimedOut, "not-confirmed", "not confirmed: the gateway may or may not have acted",
     " (no complete answer within the deadline, or the connection or the answer broke off after "
     "the request went out); with an outbox the notification is kept instead, status 8"},
    {TExitStatus::RuntimeFailed, "runtime-failed", "the HTTPS runtime could not start",
     " (no HTTPS client, no TLS trust store)"},
    {TExitStatus::Queued, "queued", "not delivered now; kept in the outbox for a later run",
     ": a fault every notification would meet (the line names it and its fix, and says when it "
     "waits until the settings are fixed), or sent and never confirmed (sent again after a wait, "
     "up to its last send)"},
    {TExitStatus::OutboxFailed, "outbox-failed",
     "the outbox could not be read or written (the line says why)",
     ": what it holds waits, and this run's notification was not delivered or could not be kept; "
     "a flush ends so when an entry could not be read or claimed"},
    {TExitStatus::Busy, "busy",
     "the gateway is busy (429 or 503 after the retries): try again later",
     " (with an outbox the notification is kept instead, status 8)"},
}};

constexpr bool InOrder() {
  for (size_t i = 0; i < kTexts.size(); ++i) {
    // Row i must hold status i: Queued, the ninth row, has index 8 and must be number 8, which is
    // also the number the texts of other rows quote.
    if (ToInt(kTexts[i].Status) != static_cast<int>(i)) return false;
    // The help prints a meaning after 2 spaces and a number padded to 3, so 75 bytes of plain text
    // end at column 80.
    if (std::string_view(kTexts[i].Meaning).size() > 75) return false;
  }
  return true;
}
static_assert(InOrder(), "one row per status, in the order of their numbers, meanings of one line");

}  // namespace

std::span<const TExitStatusText> ExitStatusTexts() { return kTexts; }

const TExitStatusText& ExitStatusTextOf(TExitStatus status) {
  // The status is the index, with no search; a value outside the table makes at() throw
  // std::out_of_range instead of reading past the end.
  return kTexts.at(static_cast<size_t>(ToInt(status)));
}

std::string FullExitStatusText(const TExitStatusText& text) {
  // No separator is added, because each Detail brings its own: a space and a parenthesis, a colon
  // or a comma.
  return std::string(text.Meaning) + text.Detail;
}

std::string ExitStatusHelpText() {
  std::string lines;
  for (const TExitStatusText& text : kTexts) {
    std::string number = std::to_string(ToInt(text.Status));
    // Pads to a fixed width so that the meanings line up: "8" gets two spaces and "10" gets one. A
    // number of more than 3 digits would be cut.
    number.resize(3, ' ');
    lines += "  " + number + text.Meaning + "\n";
  }
  return lines;
}

}  // namespace trelvo
