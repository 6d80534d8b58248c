/*
 * Keeps main's argv pointer, without copying the strings, and converts them on each request;
 * before RecordProcessArguments has run, the result is empty.
 */
#include <langinfo.h>

#include "platform/process_arguments.h"
#include "request/locale_text.h"

namespace trelvo {

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

void RecordProcessArguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

std::vector<std::string> ProcessArguments() {
  const char* codeset = nl_langinfo(CODESET);
  std::vector<std::string> args;
  for (int i = 1; i < g_argc; ++i) args.push_back(LocaleTextToUtf8(g_argv[i], codeset));
  return args;
}

}  // namespace trelvo
