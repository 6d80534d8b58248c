#include "run/run_options.h"

#include <algorithm>

#include "request/phone_number.h"
#include "request/text.h"
#include "run/exit_status.h"
#include "settings/setting_rows.h"

#ifndef TRELVO_VERSION
#define TRELVO_VERSION "0.0.0"
#endif

namespace trelvo {

namespace {

// True when `values` hold what a caller meant as a phone number at position 6, as a
// notification needs (whether or not the numbering plan has it: that is the run's to refuse).
bool HoldsPhone(const std::vector<std::string>& values) {
  if (values.size() < 6) return false;
  const std::string phone = Trim(values[5]);
  return !phone.empty() && NormalizePhone(phone).Shaped;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsAsciiLetterOrDigit(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }

// "-x", "--word" or "--word=value": what a mistyped option looks like, its word a letter, then
// letters, digits, '-' or '_', ending in a letter or digit. A headline such as
// "--- Relatório ---", "--Backup--", "-" or "-5" is not.
bool IsOptionShaped(const std::string& arg) {
  if (arg.size() == 2 && arg[0] == '-' && IsAsciiLetter(arg[1])) return true;
  if (arg.size() < 3 || arg.rfind("--", 0) != 0 || !IsAsciiLetter(arg[2])) return false;
  const std::string name = arg.substr(0, arg.find('='));
  return IsAsciiLetterOrDigit(name.back()) && std::all_of(name.begin() + 2, name.end(), [](char c) {
           return IsAsciiLetterOrDigit(c) || c == '-' || c == '_';
         });
}

// The fewest values after a first headline that make a notification's call: four more values
// and the phone; five in all when a batch file's unset phone variable leaves it out.
constexpr size_t kValuesAfterFirstHeadline = 5;

}  // namespace

bool ParseRunOptions(const std::vector<std::string>& args, TRunOptions& options,
                     std::string& error) {
  options = TRunOptions{};
  if (args.empty()) {
    error = "no arguments given";
    return false;
  }
  size_t i = 0;
  bool ended_by_double_dash = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      ended_by_double_dash = true;
      break;
    } else if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else if (arg == "--version") {
      options.Version = true;
    } else if (arg == "--dry-run") {
      options.DryRun = true;
    } else if (arg == "--flush") {
      options.Flush = true;
    } else if (arg == "--check") {
      options.Check = true;
    } else if (arg == "--outbox") {
      options.ListOutbox = true;
    } else if (arg == "--requeue") {
      options.Requeue = true;
    } else if (arg == "--config") {
      if (i + 1 >= args.size()) {
        error = "--config needs a file name";
        return false;
      }
      options.ConfigFile = args[++i];
    } else {
      break;
    }
  }
  options.Positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // The six-value call of the old program has no options, and a caller may pass a value that
  // looks like one ("--", "--config") as its first headline. Leading arguments count as options
  // only if the values that remain still hold a phone number at position 6; otherwise, when
  // the arguments taken all as values do, they are all values.
  if (i > 0 && !HoldsPhone(options.Positional) && HoldsPhone(args)) {
    options = TRunOptions{};
    options.Positional = args;
    return true;
  }
  // An unknown option, not a headline: too few values follow it for a notification's call
  // (`trelvo --flsuh`, `trelvo --chek`), which would otherwise send nothing and end with 0.
  if (!ended_by_double_dash && !options.Positional.empty() &&
      IsOptionShaped(options.Positional.front()) &&
      options.Positional.size() - 1 < kValuesAfterFirstHeadline) {
    const std::string& word = options.Positional.front();
    const size_t equals = word.find('=');
    error = "unknown option " +
            (equals == std::string::npos ? word : word.substr(0, equals + 1) + "...");
    options.UnknownOption = true;
    return false;
  }
  if (options.Flush && !options.Positional.empty()) {
    error = "--flush takes no notification values";
    return false;
  }
  for (const auto& [given, name] :
       {std::pair{options.ListOutbox, "--outbox"}, std::pair{options.Requeue, "--requeue"}}) {
    if (given && (!options.Positional.empty() || options.Flush || options.DryRun || options.Check ||
                  (options.ListOutbox && options.Requeue))) {
      error = std::string(name) + " goes alone (with --config at most)";
      return false;
    }
  }
  if (options.Check && (!options.Positional.empty() || options.Flush || options.DryRun)) {
    error = "--check goes alone (with --config at most)";
    return false;
  }
  return true;
}

std::string UsageText() {
  return std::string(
             "Usage: trelvo [--config FILE] [--dry-run] [--] HEADLINE1 HEADLINE2 MODULE TASK "
             "STATUS "
             "PHONE\n"
             "       trelvo [--config FILE] --flush\n"
             "       trelvo [--config FILE] --check\n"
             "       trelvo [--config FILE] --outbox | --requeue\n"
             "       trelvo --help | --version\n"
             "\n"
             "Sends one WhatsApp notification through the messaging gateway: two bold headlines, "
             "then\n"
             "the module, the task, the local date and time and the status. PHONE is the "
             "Brazilian\n"
             "national number, 10 or 11 digits (area code and number; spaces, -, ., (), +55 or 55\n"
             "and a trunk 0 are taken off): an area code in use, then 9 digits starting with 9 or\n"
             "8 starting with 2 to 9; any other PHONE stops the run (status 2). An empty\n"
             "PHONE sends nothing. Options count only before the first value; \"--\" ends them.\n"
             "An unknown -x, --word or --word=value there, with fewer than five values after it,\n"
             "is a mistyped option (status 2).\n"
             "Arguments that, taken all as values, hold a phone number at position 6 are all\n"
             "values unless the values left after the options still hold one.\n"
             "\n"
             "Options:\n"
             "  --config FILE  read settings from FILE\n"
             "  --dry-run      show the message and the address (secrets masked); send nothing\n"
             "  --flush        deliver what the outbox holds, in the order it was queued\n"
             "  --outbox       list what waits in the outbox and what was set aside, with why\n"
             "  --requeue      move what was set aside back to waiting, attempts and age reset\n"
             "  --check        check the settings and the way to the gateway; send nothing\n"
             "  --help         show this text\n"
             "  --version      show the version\n"
             "\n"
             "Settings (environment variables win over the file's [gateway] section):\n") +
         SettingsHelpText() +
         "The file is FILE, else TRELVO_CONFIG, else the first of trelvo.ini beside the program,\n"
#ifdef _WIN32
         "%APPDATA%\\Trelvo\\trelvo.ini.\n"
#else
         "$XDG_CONFIG_HOME/trelvo/trelvo.ini (~/.config/trelvo/trelvo.ini), "
         "/etc/trelvo/trelvo.ini.\n"
#endif
         "\n"
         "Exit status:\n" +
         ExitStatusHelpText();
}

std::string VersionText(const std::string& libraries) {
  return "trelvo " TRELVO_VERSION "\n" + libraries + "\n";
}

}  // namespace trelvo
