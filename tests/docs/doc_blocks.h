// The fenced blocks of a Markdown page, as the documentation test reads them: every fence
// names its kind; a `console` block is a shell session, `$ COMMAND` lines each followed by
// the output it shows; one that needs a host names it and the test that runs it there
// (```console host=package test=scripts/test-package).
#pragma once

#include <string>
#include <vector>

namespace trelvo::docs {

/// One command of a console block and the output the page shows for it.
struct TConsoleStep {
  std::string Command;                ///< continued lines (ending in `\`) joined with newlines
  std::vector<std::string> Expected;  ///< the lines shown below it, up to the next `$ `
  int Line = 0;                       ///< where the command starts in the page
};

/// One fenced block.
struct TDocBlock {
  int Line = 0;          ///< the opening fence's line (from 1)
  std::string Language;  ///< the info string's first word: console, text, ini, ...
  std::string Host;      ///< host=NAME: what the block needs beyond a scratch folder
  std::string Test;      ///< test=FILE: the script that runs a host block, from the tree's top
  std::string Body;
  std::vector<TConsoleStep> Steps;  ///< console blocks only
};

/// The blocks of `page`, or false with `error` naming the line of a fence without a kind, an
/// unclosed fence, a console block whose first line is no command, or a host block that names
/// no test (or a test without a host).
bool ReadDocBlocks(const std::string& page, std::vector<TDocBlock>& blocks, std::string& error);

/// The hosts a block may name; each is where that block runs instead of the scratch folder.
const std::vector<std::string>& KnownHosts();

/// Whether `actual` reads as `expected` shows it: a line `...` stands for any lines (none
/// included), and `…` inside a line for any text. False with `why` naming the first line that
/// differs.
bool OutputMatches(const std::vector<std::string>& expected, const std::string& actual,
                   std::string& why);

}  // namespace trelvo::docs
