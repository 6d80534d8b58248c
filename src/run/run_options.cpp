#include "run/run_options.h"

#include <algorithm>

#include "request/phone_number.h"
#include "request/text.h"
#include "run/commands.h"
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

const TCommandRow* RowOfWord(const std::string& arg) {
  for (const TCommandRow& row : CommandRows()) {
    if (*row.Word != '\0' && (arg == row.Word || (row.Alias != nullptr && arg == row.Alias))) {
      return &row;
    }
  }
  return nullptr;
}

// Takes the options before the first value; returns the index of the first value, or
// args.size() + 1 with `error` when an option lacks its argument.
size_t ReadOptionWords(const std::vector<std::string>& args, TRunOptions& options,
                       bool& ended_by_double_dash, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      ended_by_double_dash = true;
      return i + 1;
    }
    const TCommandRow* row = RowOfWord(args[i]);
    if (row == nullptr) return i;
    options.Given |= OptionBit(row->Option);
    if (row->Argument != nullptr) {
      if (i + 1 >= args.size()) {
        error = std::string(row->Word) + " needs " + row->ArgumentMissing;
        return args.size() + 1;
      }
      options.ConfigFile = args[++i];
    }
  }
  return args.size();
}

// The unknown option's error, its value left out: it could be anything, a secret too.
std::string UnknownOptionError(const std::string& word) {
  const size_t equals = word.find('=');
  return "unknown option " +
         (equals == std::string::npos ? word : word.substr(0, equals + 1) + "...");
}

// Five values, "--", and a program: what --run takes.
constexpr size_t kJobValues = 5;

bool HoldsJob(const std::vector<std::string>& values) {
  return values.size() > kJobValues + 1 && values[kJobValues] == "--";
}

// --run's values: the five of the notification, an empty STATUS where the job's outcome goes,
// and the job after "--".
void SplitJob(TRunOptions& options) {
  auto& values = options.Positional;
  options.Job.assign(values.begin() + kJobValues + 1, values.end());
  values.resize(kJobValues);
  values.insert(values.begin() + kJobValues - 1, std::string());
}

bool Refuses(const TCommandRow& row, const TRunOptions& options) {
  if ((options.Given & row.Excludes) != 0) return true;
  if (row.Requires != 0 && (options.Given & row.Requires) == 0) return true;
  if (row.Handler == nullptr) return false;
  return row.Values == TCommandValues::None && !options.Positional.empty();
}

// The command the options name, or false with `error` when one is given what it does not take.
bool ChooseCommand(TRunOptions& options, std::string& error) {
  const TCommandRow* chosen = nullptr;
  for (const TCommandRow& row : CommandRows()) {
    if (!options.Has(row.Option)) continue;
    if (Refuses(row, options)) {
      error = std::string(row.Word) + " " + row.Refusal;
      return false;
    }
    if (row.Handler == nullptr) continue;
    if (chosen == nullptr || (row.WinsOverOthers && !chosen->WinsOverOthers)) chosen = &row;
  }
  if (chosen == nullptr) return true;
  options.Command = chosen->Option;
  if (chosen->Values == TCommandValues::NotificationWithoutPhone &&
      options.Positional.size() != kJobValues) {
    error = std::string(chosen->Word) + " needs HEADLINE1 HEADLINE2 MODULE TASK STATUS, no PHONE";
    return false;
  }
  if (chosen->Values != TCommandValues::NotificationAndJob) return true;
  if (!HoldsJob(options.Positional)) {
    error = std::string(chosen->Word) +
            " needs HEADLINE1 HEADLINE2 MODULE TASK PHONE, then -- and COMMAND [ARG...]";
    return false;
  }
  SplitJob(options);
  return true;
}

// Where an option's text starts in --help, after two spaces and its word.
constexpr size_t kOptionColumn = 17;

// The lines under "Options:", one per row that has one, as the table orders them.
std::string OptionsHelpText() {
  std::string text;
  for (const TCommandRow& row : CommandRows()) {
    if (row.Help == nullptr) continue;
    std::string word = row.Word;
    if (row.Argument != nullptr) word += std::string(" ") + row.Argument;
    word.resize(std::max<size_t>(word.size() + 2, kOptionColumn), ' ');
    text += "  " + word + row.Help + "\n";
  }
  return text;
}

}  // namespace

bool ParseRunOptions(const std::vector<std::string>& args, TRunOptions& options,
                     std::string& error) {
  options = TRunOptions{};
  if (args.empty()) {
    options.NoArguments = true;
    error = "no arguments given";
    return false;
  }
  bool ended_by_double_dash = false;
  const size_t i = ReadOptionWords(args, options, ended_by_double_dash, error);
  if (i > args.size()) return false;
  options.Positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // The six-value call of the old program has no options, and a caller may pass a value that
  // looks like one ("--", "--config") as its first headline. Leading arguments count as options
  // only if the values that remain still hold a phone number at position 6; otherwise, when
  // the arguments taken all as values do, they are all values.
  // A job's run (--run) names its own values, and is never taken for a headline.
  if (i > 0 && !options.Has(TOption::Run) && !HoldsPhone(options.Positional) && HoldsPhone(args)) {
    options = TRunOptions{};
    options.Positional = args;
    return true;
  }
  // An unknown option, not a headline: too few values follow it for a notification's call
  // (`trelvo --flsuh`, `trelvo --chek`), which would otherwise send nothing and end with 0.
  if (!ended_by_double_dash && !options.Positional.empty() &&
      IsOptionShaped(options.Positional.front()) &&
      options.Positional.size() - 1 < kValuesAfterFirstHeadline) {
    error = UnknownOptionError(options.Positional.front());
    options.UnknownOption = true;
    return false;
  }
  return ChooseCommand(options, error);
}

std::string UsageText() {
  return std::string(
             "Usage: trelvo [--config FILE] [--dry-run] [--] HEADLINE1 HEADLINE2 MODULE TASK "
             "STATUS "
             "PHONE\n"
             "       trelvo [--config FILE] [--dry-run] --run [--failures-only] HEADLINE1 "
             "HEADLINE2 "
             "MODULE TASK PHONE -- COMMAND [ARG...]\n"
             "       trelvo [--config FILE] [--dry-run] --notify HEADLINE1 HEADLINE2 MODULE TASK "
             "STATUS\n"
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
             "Six values that end in a phone number are never read as options:\n"
             "  trelvo --config H2 M T S 11987654321           sends, headline \"--config\"\n"
             "  trelvo --config f.ini H1 H2 M T S 11987654321  reads f.ini, headline \"H1\"\n"
             "\n"
             "Options:\n") +
         OptionsHelpText() +
         "\n"
         "Settings (environment variables win over the file's [gateway] section):\n" +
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
