/*
 * Draws the user's side of the conversation, the thinking dots and the style that reply Markdown
 * is rendered with. AIUserMessage picks one of two shapes: a ruled line worded by sharedLine, or a
 * bubble whose width limit comes from the row's last layout. AIProse fills a theme from the colour
 * tokens, and AIMarkdown is the same at fixed sizes.
 */
#include "ui/panes/aimessages.h"

#include <cmath>

#include "ui/kit/sql.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Color;
using platform::Justify;

namespace {
// Scales the colour's own alpha by a percentage: 255 at 7 gives 17.85, rounded to 18. Keep pct
// within 0 to 100, as the result has to fit in a byte.
Color faded(Color c, float pct) {
  c.A = uint8_t(std::lround(float(c.A) * pct / 100));
  return c;
}
}  // namespace

std::string sharedLine(std::string_view text) {
  // Drops the seven characters of "Shared ", so "Shared 3 rows" becomes "You shared 3 rows". The
  // match is case-sensitive, and other text is kept whole.
  if (text.starts_with("Shared ")) text.remove_prefix(7);
  return "You shared " + std::string(text);
}

Element AIUserMessage(Frame& f, std::string_view text, bool shared, float size) {
  const auto& tk = theme::Of(f);
  if (shared) {
    auto row = f.Row().Gap(6).AlignItems(Align::Center).FontSize(12).TextColor(tk.Muted);
    row.Add(f.Column().Height(1).Grow(1).Background(tk.Line));
    row.Add(f.Text(sharedLine(text)).Ellipsis().Shrink(1).MinWidth(0));
    row.Add(f.Column().Height(1).Grow(1).Background(tk.Line));
    return row;
  }
  auto row = f.Row().JustifyContent(Justify::End).AlignItems(Align::Start).WatchSize();
  // The width comes from an earlier layout. While it is 0 the bubble gets no limit; a row 400 wide
  // then caps it at 340.
  float w = row.LastRect().W;
  auto box = f.Column().Padding(6, 10).Radius(8).Background(tk.Milk).Border(1, tk.Line).Shrink(1).MinWidth(0);
  if (w > 0) box.MaxWidth(std::floor(w * 0.85f));
  // Four thirds of the size, rounded to whole units: 17 for size 13 and 19 for 14.5.
  box.Add(f.Text(text).Wrap().Selectable().LineHeight(std::round(size * 4 / 3)).TextColor(tk.Hide));
  row.Add(box);
  return row;
}

kit::MarkdownTheme AIProse(const theme::Tokens& tk, float size, float lineHeight) {
  kit::MarkdownTheme t;
  t.BodyFamily = "Instrument Sans";
  t.BodySize = size;
  t.BodyLineHeight = lineHeight / 1.2f;
  t.CodeFamily = "JetBrains Mono";
  t.CodeLineHeight = 4.0f / 3;
  t.Text = tk.Hide;
  t.Muted = tk.Muted;
  t.Link = tk.Select;
  t.LinkWeight = 500;
  t.Strong = tk.Hide;
  t.StrongWeight = 600;
  t.InlineCode = tk.Hide;
  t.InlineCodeBackground = faded(tk.Hide, 7);
  t.InlineCodeSize = 0.86f;
  t.BlockSpacing = 1.0f;
  t.ListItemSpacing = 0.35f;
  t.ListIndent = 1.6f;
  t.QuoteBar = tk.LineStrong;
  t.QuoteBarWidth = 3;
  t.QuoteText = tk.Muted;
  t.Rule = tk.Line;
  t.CodeBackground = tk.Milk;
  t.CodeBorder = tk.Line;
  t.CodeRadius = 8;
  t.CodePadding = 0.9f;
  t.CodeText = tk.Hide;
  // Captures the tokens by pointer, so they must outlive the theme. A language other than "sql"
  // gets an empty span list.
  t.Highlight = [tk = &tk](std::string_view lang, std::string_view code) {
    std::vector<platform::Span> out;
    if (lang == "sql") kit::sqlSpans(*tk, code, out);
    return out;
  };
  t.TableBorder = tk.Line;
  t.TableHeader = tk.Chrome;
  t.TableStripe = tk.Stripe();
  t.CellPaddingX = 0.7f;
  t.CellPaddingY = 0.45f;
  t.Headings = {{
      {1.7f, 700, {}, 1.4f, 0.7f},
      {1.36f, 700, {}, 1.4f, 0.6f},
      {1.18f, 600, {}, 1.25f, 0.5f},
      {1.0f, 600, {}, 1.2f, 0.4f},
      {1.0f, 600, {}, 1.2f, 0.4f},
      {1.0f, 600, tk.Muted, 1.2f, 0.4f},
  }};
  return t;
}

kit::MarkdownTheme AIMarkdown(const theme::Tokens& tk) { return AIProse(tk, 13, 1.62f); }

Element AIThinkingDots(Frame& f, std::string_view label) {
  const auto& tk = theme::Of(f);
  float phase = f.Loop(std::chrono::milliseconds(1200));
  auto row = f.Row().Gap(8).AlignItems(Align::Center).TextColor(tk.Muted).SetRole(platform::Role::Status)
                 .Label(label);
  auto dots = f.Row().Gap(4).AlignItems(Align::Center);
  for (int i = 0; i < 3; i++) {
    // Each dot runs a sixth of the loop, 200 ms, behind the one before. Adding 1 keeps the value
    // positive: phase 0 gives the third dot 0.67 and not -0.33.
    float t = std::fmod(phase + 1.0f - float(i) / 6, 1.0f);
    // A triangle that peaks at t = 0.25 with 1.0, passes 0.675 at 0.125 and rests at 0.35 from 0.5
    // to the end of the loop.
    float a = 0.35f + 0.65f * std::max(0.0f, 1.0f - std::abs(t - 0.25f) * 4);
    dots.Add(f.Column().Size(6, 6).Radius(3).Background(faded(tk.Muted, 100 * a)));
  }
  row.Add(dots);
  row.Add(f.Text(label).FontSize(12.5f));
  return row;
}

}  // namespace bexlune::ui::panes
