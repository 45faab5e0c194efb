// The multi-line fields that hold prose, in a real window: the assistant's
// prompt (growing from two lines to eight, then scrolling, its thumb
// dragged), the rules dialog's editor and the row detail pane's value
// editor, each holding a 600-character line, CJK prose or a line of Hebrew
// and Latin words: wrapped within
// their width, the caret moved over the wrapped lines by Home, End, Up
// and Down, and a character typed at the end of a wrapped line
// (wrapfields_*.png in the build folder).

#include <gtest/gtest.h>

#include "base/text.h"
#include "ui/kit/controls.h"
#include "ui/kit/detail.h"
#include "ui/kit/kit_window_testing.h"
#include "ui/panes/aiprompt.h"
#include "ui/panes/airules.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {
namespace {

using platform::Align;
using platform::Event;
using platform::Key;
using platform::Mods;
using platform::Role;

std::string LongLine() {
  const char* words[] = {"Orders", "placed", "before", "noon", "ship", "the", "same", "day;", "refunds",
                         "take", "\u0442\u0440\u0438", "days", "and", "total_cents", "is", "integer."};
  std::string out;
  for (size_t i = 0; CountCodePoints(out) < 600; i++) out += std::string(words[i % std::size(words)]) + " ";
  out.pop_back();
  return out;
}

// Hebrew and Latin words in runs of one to three.
std::string MixedLine() {
  const char* words[] = {"Orders",   "\u05e9\u05dc\u05d5\u05dd", "ship", "today", "\u05e2\u05d5\u05dc\u05dd",
                         "\u05d4\u05d6\u05de\u05e0\u05d4", "\u05e0\u05e9\u05dc\u05d7\u05ea", "and",
                         "refunds", "take", "\u05e9\u05dc\u05d5\u05dd", "days."};
  std::string out;
  for (size_t i = 0; CountCodePoints(out) < 600; i++) out += std::string(words[i % std::size(words)]) + " ";
  out.pop_back();
  return out;
}

const std::string kCJK =
    "\u6771\u4eac\u90fd\u306e\u4eba\u53e3\u306f\u7d04\u5343\u56db\u767e\u4e07\u4eba\u3067\u3001\u65e5\u672c\u306e"
    "\u9996\u90fd\u3067\u3059\u3002\u6bce\u65e5\u591a\u304f\u306e\u4eba\u304c\u96fb\u8eca\u3067\u901a\u52e4\u3057"
    "\u3066\u3044\u307e\u3059\u3002\u5317\u4eac\u662f\u4e2d\u534e\u4eba\u6c11\u5171\u548c\u56fd\u7684\u9996\u90fd"
    "\uff0c\u4e5f\u662f\u5168\u56fd\u7684\u653f\u6cbb\u3001\u6587\u5316\u548c\u56fd\u9645\u4ea4\u5f80\u4e2d\u5fc3"
    "\uff0c\u6709\u4e09\u5343\u591a\u5e74\u7684\u5efa\u57ce\u53f2\u3002\ud55c\uad6d\uc5b4 \ubb38\uc7a5\ub3c4 "
    "\uc904\uc744 \ubc14\uafc9\ub2c8\ub2e4. \u6771\u4eac\u90fd\u306e\u4eba\u53e3\u306f\u7d04\u5343\u56db\u767e"
    "\u4e07\u4eba\u3067\u3059\u3002";

struct Fields {
  std::string text;
  AIPromptState prompt;
  AIPromptProps pp;
  AIRulesState rules;
  kit::DetailPaneState pane;
  kit::DetailPaneProps props;
  std::vector<kit::DetailField> fields;

  void Init(std::string t) {
    text = std::move(t);
    prompt.Text = text;
    pp.Placeholder = "Ask about shop";
    pp.Modes = {"Manual", "Auto: reads"};
    pp.Roles = {"Developer"};
    kit::DetailField fd;
    fd.Column = "note";
    fd.Type = "text";
    fd.Kind = kit::DetailText;
    fd.Value = {false, text};
    fd.Editable = true;
    fields = {fd};
    props = {.Row = 0, .Title = "Row 1", .Subtitle = "orders", .Editable = true, .Cursor = 0};
  }

  platform::Element operator()(platform::Frame& f) {
    const auto& tk = theme::Apply(f);
    auto root = f.Row().AlignItems(Align::Stretch).Background(tk.Milk);
    auto side = f.Column().Width(360).Shrink(0).Background(tk.Chrome).Border(0, tk.Line);
    side.Add(f.Spacer());
    AIPrompt(f, side, prompt, pp);
    root.Add(side);
    root.Add(f.Column().Grow().MinWidth(0));
    props.Count = int(fields.size());
    props.Field = [this](int i) { return fields[size_t(i)]; };
    for (kit::DetailStage& s : kit::DetailPane(f, root, pane, props).Stages) fields[size_t(s.Col)].Value = s.Value;
    AIRulesDialog(f, rules, "shop", false, "", true);
    return root;
  }
};

class WrapFieldsWindowTest : public kit::testing::GalleryWindowTest<Fields> {
 protected:
  const platform::AccessNode* field(std::string_view label) {
    const auto* a = win->Find(label, Role::TextField);
    EXPECT_NE(a, nullptr) << label;
    return a;
  }
  size_t caret(std::string_view label) {
    const auto* a = field(label);
    return a && a->Caret ? *a->Caret : size_t(-1);
  }

  // The field holds the text wrapped: End stops at the first line's end,
  // which fits the field; Down, Home, End and Up go by the lines shown;
  // a character typed at the end of a wrapped line joins the text there.
  void Walk(std::string_view label, const platform::FontStyle& font) {
    SCOPED_TRACE(label);
    const auto* a = field(label);
    ASSERT_NE(a, nullptr);
    const std::string text = a->Value.Text();
    platform::Rect box = a->Bounds;
    win->Inject(Event::Down(box.X + 30, box.Y + 12));
    win->Inject(Event::Up(box.X + 30, box.Y + 12));
    Settle();
    Key(Key::Home, Mods::Ctrl);
    EXPECT_EQ(caret(label), 0u);
    Key(Key::End);
    size_t end1 = caret(label);
    ASSERT_GT(end1, 0u);
    ASSERT_LT(end1, text.size()) << "End stops where the first line wraps";
    std::string_view first = std::string_view(text).substr(0, end1);
    first = first.substr(0, first.find_last_not_of(' ') + 1);
    EXPECT_LE(platform::MeasureWidth(font, first), box.W - 12) << "the first line fits the field: " << first;
    EXPECT_GT(platform::MeasureWidth(font, first), box.W / 2) << "and is filled: " << first;
    Key(Key::Down);
    size_t down = caret(label);
    EXPECT_GT(down, end1);
    Key(Key::Home);
    EXPECT_EQ(caret(label), end1) << "the second line starts where the first ends";
    Key(Key::End);
    size_t end2 = caret(label);
    EXPECT_GE(end2, down);
    EXPECT_GT(end2, end1);
    EXPECT_LT(end2, text.size());
    Key(Key::Up);
    EXPECT_LE(caret(label), end1) << "back on the first line";
    Key(Key::Down);
    Key(Key::End);
    EXPECT_EQ(caret(label), end2);
    Type("\u00a7");
    a = field(label);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Value, text.substr(0, end2) + "\u00a7" + text.substr(end2));
    EXPECT_EQ(a->Bounds.W, box.W) << "the field keeps its width";
    EXPECT_GE(a->Bounds.H, box.H);
  }

  void Run(std::string text, const std::string& shot) {
    g.Init(std::move(text));
    Open("wrapfields", 1100, 760);
    const auto* ask = field("Ask the assistant");
    ASSERT_NE(ask, nullptr);
    const auto* note = field("note value");
    ASSERT_NE(note, nullptr);
    // The prompt grows to eight lines, the detail editor to ten, and then
    // they scroll.
    platform::FontStyle ui;
    ui.Size = 13;
    float lh = 13 * platform::AscentDescentPerEm(ui.Family);
    EXPECT_NEAR(ask->Bounds.H, std::ceil(lh * 8) + 8, 2) << "eight lines";
    Walk("Ask the assistant", ui);
    Walk("note value", kit::MonoFont(theme::CellFontSize));
    // The prompt's thumb dragged to the bottom: a click at its top line
    // then lands far into the text.
    ask = field("Ask the assistant");
    ASSERT_NE(ask, nullptr);
    platform::Rect b = ask->Bounds;
    Shot(shot + "_side");
    win->Inject(Event::Down(b.Right() - 5, b.Y + 6));
    win->Inject(Event::Move(b.Right() - 5, b.Y + b.H / 2));
    win->Inject(Event::Move(b.Right() - 5, b.Bottom() + 40));
    win->Inject(Event::Up(b.Right() - 5, b.Bottom() + 40));
    Settle();
    Shot(shot + "_dragged");
    win->Inject(Event::Down(b.X + 20, b.Y + 10));
    win->Inject(Event::Up(b.X + 20, b.Y + 10));
    Settle();
    ask = field("Ask the assistant");
    ASSERT_NE(ask, nullptr);
    EXPECT_GT(caret("Ask the assistant"), ask->Value.size() / 3) << "the thumb scrolled the text";
    // The rules dialog's editor.
    g.rules.Show(g.text);
    win->Redraw();
    Settle();
    Walk("Rules text", kit::MonoFont(12.5f));
    Shot(shot + "_rules");
  }
};

TEST_F(WrapFieldsWindowTest, ALongLineWrapsInThePromptTheRulesAndTheDetailPane) { Run(LongLine(), "line"); }

TEST_F(WrapFieldsWindowTest, CJKProseWrapsAtItsOwnWidth) { Run(kCJK + kCJK + kCJK, "cjk"); }

// Hebrew words inside a left-to-right line read from the right on every
// line as shown (wrapfields_bidi_*.png).
TEST_F(WrapFieldsWindowTest, ALineOfHebrewAndLatinWrapsInBidiOrder) { Run(MixedLine(), "bidi"); }

}  // namespace
}  // namespace bexlune::ui::panes
