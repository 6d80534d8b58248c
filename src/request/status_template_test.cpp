/*
 * Runs tables of templates through the check and the fill, comparing filled texts and error
 * messages whole, so rewording a message in the code means changing it here too.
 */
#include "request/status_template.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(StatusTemplate, FillsEachPlaceholder) {
  // 143 is 128 + 15, the status a shell reports for a job ended by signal 15.
  const TStatusValues values{.Code = "143", .Reason = "sinal 15, SIGTERM", .Duration = "12 s"};
  struct Case {
    const char* Name;
    const char* Text;
    const char* Filled;
  } cases[] = {
      {.Name = "every_placeholder",
       .Text = "FALHOU ({reason}) em {duration}",
       .Filled = "FALHOU (sinal 15, SIGTERM) em 12 s"},
      {.Name = "code_twice", .Text = "{code}/{code}", .Filled = "143/143"},
      {.Name = "no_placeholder", .Text = "falhou", .Filled = "falhou"},
      {.Name = "braces_of_their_own", .Text = "{{code}} {code}", .Filled = "{code} 143"},
      {.Name = "utf8_around", .Text = "código {code} ✓", .Filled = "código 143 ✓"},
  };
  for (const Case& c : cases) {
    // The check comes first because filling is defined by it: each template filled here must also
    // be one the check accepts.
    EXPECT_EQ(StatusTemplateProblem(c.Text), "") << c.Name;
    EXPECT_EQ(FillStatusTemplate(c.Text, values), c.Filled) << c.Name;
  }
}

// Covers each way to be refused: a name ValueOf does not know, and the two brace errors from Walk.
// "{}" is well-formed for Walk and fails only because its empty name matches no placeholder.
TEST(StatusTemplate, RefusesWhatItCannotFill) {
  struct Case {
    const char* Name;
    const char* Text;
    const char* Problem;
  } cases[] = {
      {.Name = "unknown_placeholder",
       .Text = "FALHOU {status}",
       .Problem = "has an unknown placeholder {status}; it may hold {code}, {reason} and "
                  "{duration}"},
      {.Name = "open_brace",
       .Text = "FALHOU {code",
       .Problem = "has a { with no } after it (a brace of its own is written {{)"},
      {.Name = "lone_close_brace",
       .Text = "FALHOU code}",
       .Problem = "has a } with no { before it (a brace of its own is written }})"},
      {.Name = "empty_placeholder",
       .Text = "FALHOU {}",
       .Problem = "has an unknown placeholder {}; it may hold {code}, {reason} and {duration}"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusTemplateProblem(c.Text), c.Problem) << c.Name;
}

}  // namespace
}  // namespace trelvo
