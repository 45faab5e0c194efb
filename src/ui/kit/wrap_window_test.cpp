// Text of every script broken into lines in a real window: an assistant's
// reply in a side-panel column and the row detail pane, holding Chinese and
// Japanese prose, a long URL and path, a hyphenated word, a no-break space,
// emoji sequences and Hebrew inside Latin; and a toolbar button's tooltip,
// which never shows under the button's open menu (wrap_*.png in the build
// folder).

#include <gtest/gtest.h>

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/detail.h"
#include "ui/kit/kit_window_testing.h"
#include "ui/kit/markdown.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using namespace std::chrono_literals;
using platform::Align;
using platform::Role;

constexpr std::string_view kChinese = "北京是中华人民共和国的首都，也是全国的政治、文化和国际交往中心，有三千多年的建城史。";
constexpr std::string_view kJapanese = "東京は日本の首都であり、世界でも有数の大都市です。多くの人々が毎日電車で通勤しています。";
constexpr std::string_view kURL = "https://example.org/docs/reference/line-breaking/opportunities?lang=en&section=14";
constexpr std::string_view kPath = "/var/lib/bexlune/profiles/production-eu-west/exports/2026-12-19/customers.csv";
constexpr std::string_view kHebrew = "The customer שלום עולם from Tel Aviv ordered 3 items.";
constexpr std::string_view kFox = "The quick brown fox jumps over the lazy dog while a well-known state-of-the-art "
                                  "engine keeps 100\u00a0km/h; 👩‍👩‍👧 and 🇩🇪 travel along.";

struct Wraps {
  DetailPaneState pane;
  DetailPaneProps props;
  std::vector<DetailField> fields;
  std::string reply;
  MarkdownOptions o;

  void Init() {
    auto field = [](std::string column, std::string_view text) {
      DetailField fd;
      fd.Column = std::move(column);
      fd.Type = "text";
      fd.Kind = DetailText;
      fd.Value = {false, std::string(text)};
      fd.Editable = true;
      return fd;
    };
    fields = {field("fox", kFox),   field("zh", kChinese), field("ja", kJapanese),
              field("url", kURL),   field("path", kPath),  field("he", kHebrew)};
    props = {.Row = 0, .Title = "Row 1", .Subtitle = "customers", .Editable = true, .Cursor = 0};
    reply = "Here is what the rows say &mdash; caf&eacute;, 5&nbsp;&euro;, &laquo;oui&raquo;:\n\n";
    for (std::string_view t : {kChinese, kJapanese, kURL, kPath, kHebrew, kFox}) reply += std::string(t) + "\n\n";
  }

  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    o.Theme.Text = o.Theme.Strong = o.Theme.InlineCode = tk.Hide;
    o.Theme.Muted = o.Theme.QuoteText = tk.Muted;
    o.Theme.Link = tk.Select;
    auto root = f.Row().AlignItems(Align::Stretch).Background(tk.Milk);
    auto side = f.Column().Width(360).Shrink(0).AlignItems(Align::Stretch).Padding(12, 16).Gap(8);
    side.SetRole(Role::Group).Label("reply");
    // A toolbar button with a tooltip and a menu, as the result toolbar's.
    auto copy = Button(f, "Copy as", {.Style = ButtonBorderless, .Small = true, .Icon = "copy"});
    copy.Key("copy");
    Tip(f, copy, "Copy the cells chosen, or every row shown when none are");
    std::vector<platform::MenuItem> kinds = {platform::MenuItem::Action("Copy as CSV"),
                                             platform::MenuItem::Action("Copy as JSON")};
    DropMenu(f, copy, "copy-menu", kinds, platform::Placement::BelowEnd);
    side.Add(f.Row().Add({f.Spacer(), copy}));
    side.Add(Markdown(f, "md", reply, o));
    root.Add(side);
    root.Add(f.Column().Grow().MinWidth(0));
    props.Count = int(fields.size());
    props.Field = [this](int i) { return fields[size_t(i)]; };
    DetailPane(f, root, pane, props);
    return root;
  }
};

class WrapWindowTest : public testing::GalleryWindowTest<Wraps> {
 protected:
  void SetUp() override {
    g.Init();
    Open("wrap", 1100, 900);
  }
};

TEST_F(WrapWindowTest, ReplyAndDetailPaneBreakLinesAsTheirScriptsAllow) {
  const auto* reply = win->Find("reply");
  ASSERT_NE(reply, nullptr);
  // Each paragraph wraps inside the column: Chinese, Japanese, the URL and
  // the path too, which have no blanks to break at.
  for (std::string_view t : {kChinese, kJapanese, kURL, kPath}) {
    const auto* p = win->Find(t, Role::Text);
    ASSERT_NE(p, nullptr) << t;
    EXPECT_LE(p->Bounds.Right(), reply->Bounds.Right() - 15) << t;
    EXPECT_GT(p->Bounds.H, 30) << "on several lines: " << t;
  }
  EXPECT_NE(win->Find("Here is what the rows say \u2014 caf\u00e9, 5\u00a0\u20ac, \u00aboui\u00bb:", Role::Text), nullptr)
      << "named entities read";
  // The detail pane shows the long values wrapped, whole.
  for (std::string_view col : {"fox", "zh", "ja", "url", "path"}) {
    const auto* v = win->Find(std::string(col) + " value", Role::TextField);
    ASSERT_NE(v, nullptr) << col;
    EXPECT_GT(v->Bounds.H, 30) << col;
  }
  Shot("lines");
}

TEST_F(WrapWindowTest, ATooltipNeverShowsUnderItsOpenMenu) {
  const std::string tip = "Copy the cells chosen, or every row shown when none are";
  Hover("Copy as", Role::Button);
  Wait(500ms);
  const auto* shown = win->Find(tip, Role::Text);
  ASSERT_NE(shown, nullptr) << "the tooltip after the delay";
  const auto* button = win->Find("Copy as", Role::Button);
  ASSERT_NE(button, nullptr);
  EXPECT_GE(shown->Bounds.Y, button->Bounds.Bottom()) << "below its button";
  Shot("tip");
  Press("Copy as", Role::Button);
  Wait(500ms);
  ASSERT_NE(win->Find("Copy as CSV"), nullptr) << "the menu is open";
  EXPECT_EQ(win->Find(tip, Role::Text), nullptr) << "no tooltip while its menu is open";
  Shot("menu");
}

}  // namespace
}  // namespace bexlune::ui::kit
