// Writes trelvo(1) from packaging/trelvo.1: each line ".\" @EXIT_STATUS@" becomes the exit
// statuses of the table in run/exit_status.cpp, one .TP entry each, so the man page lists what
// --help lists. Usage: trelvo_man_page SOURCE OUTPUT
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "run/exit_status.h"

namespace {

// Plain text to roff: backslashes and hyphens escaped, `literal` in bold, and a line that
// would start with a control character kept as text.
std::string Roff(const std::string& text) {
  std::string out;
  bool bold = false;
  for (const char c : text) {
    if (c == '`') {
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string ExitStatusEntries() {
  std::string entries;
  for (const trelvo::TExitStatusText& text : trelvo::ExitStatusTexts()) {
    entries += ".TP\n.B " + std::to_string(trelvo::ToInt(text.Status)) + "\n" +
               Roff(trelvo::FullExitStatusText(text)) + "\n";
  }
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: trelvo_man_page SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::cerr << "trelvo_man_page: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream page;
  bool placed = false;
  for (std::string line; std::getline(source, line);) {
    if (line == ".\\\" @EXIT_STATUS@") {
      page << ExitStatusEntries();
      placed = true;
    } else {
      page << line << "\n";
    }
  }
  if (!placed) {
    std::cerr << "trelvo_man_page: " << argv[1] << " has no line .\\\" @EXIT_STATUS@\n";
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << page.str();
  output.close();
  if (!output) {
    std::cerr << "trelvo_man_page: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
