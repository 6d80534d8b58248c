/*
 * Pins down the exact HTML that RenderWhatsAppMarkup returns for given texts. Apart from one whole
 * notification, the inputs sit in tables that pair a text with its HTML. A row that fails prints
 * its text, and the rows after it still run.
 */
#include "gateway/markup.h"

#include <gtest/gtest.h>

namespace trelvo::gateway {
namespace {

struct TCase {
  const char* Text;
  const char* Html;
};

// The row with backticks keeps *y* as typed, because text between fences is escaped but not
// searched for styles.
TEST(MarkupTest, RendersEachStyle) {
  const TCase cases[] = {
      {"*Build OK*", "<strong>Build OK</strong>"},
      {"Status: _falhou_", "Status: <em>falhou</em>"},
      {"~old~ new", "<del>old</del> new"},
      {"```x = *y*```", "<code>x = *y*</code>"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

TEST(MarkupTest, RendersTheNotificationLineByLine) {
  EXPECT_EQ(RenderWhatsAppMarkup("*Backup*\n*Servidor 2*\nMódulo: _Financeiro_\n"
                                 "Tarefa: _Fechamento_\nData: _05/03/2025_\nHora: _10:59:01_\n"
                                 "Status: _Concluído com êxito_"),
            "<strong>Backup</strong><br><strong>Servidor 2</strong><br>Módulo: "
            "<em>Financeiro</em><br>Tarefa: <em>Fechamento</em><br>Data: <em>05/03/2025</em><br>"
            "Hora: <em>10:59:01</em><br>Status: <em>Concluído com êxito</em>");
}

// The third row holds an entity that is already escaped and expects its ampersand to be escaped
// again, so the page shows what was typed. In the last row the typed closing tag turns into text
// and cannot end the real span.
TEST(MarkupTest, EscapesTextBeforeAnyMarkup) {
  const TCase cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"*<img src=x onerror=alert(1)>*", "<strong>&lt;img src=x onerror=alert(1)&gt;</strong>"},
      {"```<b>&amp;</b>```", "<code>&lt;b&gt;&amp;amp;&lt;/b&gt;</code>"},
      {"a \"quoted\" 'word' & more", "a &quot;quoted&quot; &#39;word&#39; &amp; more"},
      {"_</em><script>_", "<em>&lt;/em&gt;&lt;script&gt;</em>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

// In *a *b* c* the star at index 0 closes at index 5, the first star that may close; the one at 3
// stays text because its style is already active. In *_crossed*_ the underscore could close only
// at 10, past the bold span's end at 9, so it stays literal.
TEST(MarkupTest, NestsDifferentStylesButNotTheSameOne) {
  const TCase cases[] = {
      {"*_bold italic_*", "<strong><em>bold italic</em></strong>"},
      {"_*~all three~*_", "<em><strong><del>all three</del></strong></em>"},
      {"*bold with _italic_ inside*", "<strong>bold with <em>italic</em> inside</strong>"},
      {"*a *b* c*", "<strong>a *b</strong> c*"},
      {"*_crossed*_", "<strong>_crossed</strong>_"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

// In the first row the stars at 4 and 7 stand before a letter and cannot close, so the span runs
// to 9. The second row lacks that last star, and nothing opens.
TEST(MarkupTest, AMarkerClosesOnlyInsideTheSpanAroundIt) {
  const TCase cases[] = {
      {"-*a-*a-*a*", "-<strong>a-*a-*a</strong>"},
      {"-*a-*a-*a", "-*a-*a-*a"},
      {"_a *b_ c*", "<em>a *b</em> c*"},
      {"*a _b* c_ d_", "<strong>a _b</strong> c_ d_"},
      {"~a _b_ *c*~ *d", "<del>a <em>b</em> <strong>c</strong></del> *d"},
      {"*x* *y*", "<strong>x</strong> <strong>y</strong>"},
      {"*a\n*b*", "*a<br><strong>b</strong>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

// Six backticks stay text because the closing fence is searched from offset 4, one byte past the
// opening one.
TEST(MarkupTest, MarkersInsideWordsOrBesideSpacesStayLiteral) {
  const TCase cases[] = {
      {"**", "**"},
      {"Módulo: __", "Módulo: __"},
      {"_my_module_", "<em>my_module</em>"},
      {"snake_case_name", "snake_case_name"},
      {"2*3*4", "2*3*4"},
      {"* not bold*", "* not bold*"},
      {"*not bold *", "*not bold *"},
      {"*unclosed", "*unclosed"},
      {"a*b* c", "a*b* c"},
      {"*ação*", "<strong>ação</strong>"},
      {"é*x*", "é*x*"},
      {"(*x*).", "(<strong>x</strong>)."},
      {"``````", "``````"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

// Fences are matched before the text is split into lines, which is why a block may span lines and
// a style may not.
TEST(MarkupTest, LineBreaksEndStylesButNotMonospace) {
  const TCase cases[] = {
      {"a\nb", "a<br>b"},
      {"a\r\nb", "a<br>b"},
      {"\n\n", "<br><br>"},
      {"*open\nclose*", "*open<br>close*"},
      {"```line 1\nline 2```", "<code>line 1<br>line 2</code>"},
      {"before\n```code```\nafter *x*", "before<br><code>code</code><br>after <strong>x</strong>"},
      {"```unclosed\n*x*", "```unclosed<br><strong>x</strong>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

}  // namespace
}  // namespace trelvo::gateway
