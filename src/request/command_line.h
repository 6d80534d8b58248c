// Splitting of one Windows command line into arguments, as the program's callers write them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trelvo {

/// Splits a command line into arguments; element 0 is the program's own path.
/// - Characters with codes 1 to 32 separate arguments.
/// - A double quote opens a stretch that runs to the next double quote (or the end); separators
///   inside it belong to the argument and the quotes are dropped. Quoted and unquoted stretches
///   that touch form one argument.
/// - An argument written as an empty pair of quotes is an empty argument in its own position, so
///   an empty status never moves the phone number up.
/// Backslashes have no special meaning.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

/// The command line that gives a program exactly `args` (element 0 its path) as the C runtime
/// and CommandLineToArgvW split it, which most Windows programs use: an argument that is empty or
/// holds a space, tab, line feed, vertical tab or double quote goes between double quotes, a
/// double quote in it is written \", and backslashes before a double quote (its own, or the
/// closing one) are doubled.
std::u16string QuoteCommandLine(const std::vector<std::u16string>& args);

}  // namespace trelvo
