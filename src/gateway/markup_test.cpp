#include "gateway/markup.h"

#include <gtest/gtest.h>

namespace trelvo::gateway {
namespace {

struct TCase {
  const char* Text;
  const char* Html;
};

TEST(MarkupTest, RendersEachStyle) {
  const TCase cases[] = {
      {.Text = "*Build OK*", .Html = "<strong>Build OK</strong>"},
      {.Text = "Status: _falhou_", .Html = "Status: <em>falhou</em>"},
      {.Text = "~old~ new", .Html = "<del>old</del> new"},
      {.Text = "```x = *y*```", .Html = "<code>x = *y*</code>"},
      {.Text = "plain text", .Html = "plain text"},
      {.Text = "", .Html = ""},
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

TEST(MarkupTest, EscapesTextBeforeAnyMarkup) {
  const TCase cases[] = {
      {.Text = "<script>alert(1)</script>", .Html = "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {.Text = "*<img src=x onerror=alert(1)>*",
       .Html = "<strong>&lt;img src=x onerror=alert(1)&gt;</strong>"},
      {.Text = "```<b>&amp;</b>```", .Html = "<code>&lt;b&gt;&amp;amp;&lt;/b&gt;</code>"},
      {.Text = "a \"quoted\" 'word' & more",
       .Html = "a &quot;quoted&quot; &#39;word&#39; &amp; more"},
      {.Text = "_</em><script>_", .Html = "<em>&lt;/em&gt;&lt;script&gt;</em>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

TEST(MarkupTest, NestsDifferentStylesButNotTheSameOne) {
  const TCase cases[] = {
      {.Text = "*_bold italic_*", .Html = "<strong><em>bold italic</em></strong>"},
      {.Text = "_*~all three~*_", .Html = "<em><strong><del>all three</del></strong></em>"},
      {.Text = "*bold with _italic_ inside*",
       .Html = "<strong>bold with <em>italic</em> inside</strong>"},
      {.Text = "*a *b* c*", .Html = "<strong>a *b</strong> c*"},
      {.Text = "*_crossed*_", .Html = "<strong>_crossed</strong>_"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

TEST(MarkupTest, AMarkerClosesOnlyInsideTheSpanAroundIt) {
  const TCase cases[] = {
      {.Text = "-*a-*a-*a*", .Html = "-<strong>a-*a-*a</strong>"},
      {.Text = "-*a-*a-*a", .Html = "-*a-*a-*a"},
      {.Text = "_a *b_ c*", .Html = "<em>a *b</em> c*"},
      {.Text = "*a _b* c_ d_", .Html = "<strong>a _b</strong> c_ d_"},
      {.Text = "~a _b_ *c*~ *d", .Html = "<del>a <em>b</em> <strong>c</strong></del> *d"},
      {.Text = "*x* *y*", .Html = "<strong>x</strong> <strong>y</strong>"},
      {.Text = "*a\n*b*", .Html = "*a<br><strong>b</strong>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

TEST(MarkupTest, MarkersInsideWordsOrBesideSpacesStayLiteral) {
  const TCase cases[] = {
      {.Text = "**", .Html = "**"},
      {.Text = "Módulo: __", .Html = "Módulo: __"},
      {.Text = "_my_module_", .Html = "<em>my_module</em>"},
      {.Text = "snake_case_name", .Html = "snake_case_name"},
      {.Text = "2*3*4", .Html = "2*3*4"},
      {.Text = "* not bold*", .Html = "* not bold*"},
      {.Text = "*not bold *", .Html = "*not bold *"},
      {.Text = "*unclosed", .Html = "*unclosed"},
      {.Text = "a*b* c", .Html = "a*b* c"},
      {.Text = "*ação*", .Html = "<strong>ação</strong>"},
      {.Text = "é*x*", .Html = "é*x*"},
      {.Text = "(*x*).", .Html = "(<strong>x</strong>)."},
      {.Text = "``````", .Html = "``````"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

TEST(MarkupTest, LineBreaksEndStylesButNotMonospace) {
  const TCase cases[] = {
      {.Text = "a\nb", .Html = "a<br>b"},
      {.Text = "a\r\nb", .Html = "a<br>b"},
      {.Text = "\n\n", .Html = "<br><br>"},
      {.Text = "*open\nclose*", .Html = "*open<br>close*"},
      {.Text = "```line 1\nline 2```", .Html = "<code>line 1<br>line 2</code>"},
      {.Text = "before\n```code```\nafter *x*",
       .Html = "before<br><code>code</code><br>after <strong>x</strong>"},
      {.Text = "```unclosed\n*x*", .Html = "```unclosed<br><strong>x</strong>"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RenderWhatsAppMarkup(c.Text), c.Html) << c.Text;
}

}  // namespace
}  // namespace trelvo::gateway
