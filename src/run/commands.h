// The command line as one table: each command's word, the values it takes, what it may not go
// with, and the handler that runs it; the options that change a command are rows without a
// handler. ParseRunOptions, --help and the entry read it.
#pragma once

#include <span>

#include "run/command_host.h"
#include "run/run_options.h"

namespace trelvo {

/// What a command takes after its options.
enum class TCommandValues {
  None,          ///< nothing: any value is refused
  Notification,  ///< the six notification values, position 6 the phone
  /// Five values (no STATUS, position 5 the phone), then "--" and the job's program and
  /// arguments.
  NotificationAndJob,
  /// The five values before the phone, which the recipient setting gives.
  NotificationWithoutPhone,
};

/// The bit of `option` in TRunOptions::Given and in TCommandRow::Excludes.
constexpr unsigned OptionBit(TOption option) { return 1U << static_cast<unsigned>(option); }

/// One command, or one option that changes how a command runs.
struct TCommandRow {
  TOption Option{};
  const char* Word = "";           ///< as typed ("--flush"); "" for the send, which has none
  const char* Alias = nullptr;     ///< a second spelling ("-h"), or null
  const char* Argument = nullptr;  ///< the value it takes from the next argument ("FILE"), or null
  const char* ArgumentMissing = nullptr;  ///< what the error says it needs when there is none
  const char* Help = nullptr;             ///< its line under "Options:" in --help, or null
  TCommandValues Values = TCommandValues::None;
  unsigned Excludes = 0;  ///< OptionBit()s of the options it may not go with
  unsigned Requires = 0;  ///< OptionBit()s of which one must be given with it
  /// What the error says after the word when it is given values it does not take, or an option
  /// it excludes.
  const char* Refusal = "goes alone (with --config at most)";
  /// Runs whatever else is given, as --help and --version do (the first such row wins).
  bool WinsOverOthers = false;
  /// Runs the command and returns the exit status; null for an option that only changes one.
  int (*Handler)(const TRunOptions& options, TCommandHost& host) = nullptr;
};

/// Every row, the send first, then the options in the order --help lists them and their
/// refusals are checked.
std::span<const TCommandRow> CommandRows();

/// The row of `option`.
const TCommandRow& CommandRowOf(TOption option);

}  // namespace trelvo
