// The row detail pane and the review sheet on large and structured values
// in a real window on a virtual display: JSON laid out on its lines, a hex
// dump that fits at a large grid font, and values of megabytes shown at once
// with only the rows in view laid out (values_*.png in the build folder).

#include <gtest/gtest.h>

#include "ui/kit/detail.h"
#include "ui/kit/kit_window_testing.h"
#include "ui/kit/review.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using platform::Align;
using platform::Role;

struct Values {
  DetailPaneState pane;
  DetailPaneProps props;
  std::vector<DetailField> fields;
  ReviewSheetState review;
  std::vector<ReviewChange> changes;
  bool showReview = false;
  std::string big;
  std::vector<DetailStage> staged;

  void Init() {
    for (int i = 0; big.size() < (8u << 20); i++)
      big += "Row " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\t\u00e9t\u00e9" +
             (i % 3 ? " " : "\n");
    auto field = [](std::string column, std::string type, uint8_t kind, std::string text) {
      DetailField fd;
      fd.Column = std::move(column);
      fd.Type = std::move(type);
      fd.Kind = kind;
      fd.Value = {false, std::move(text)};
      fd.Editable = true;
      return fd;
    };
    fields = {
        field("doc", "jsonb", DetailJSON,
              R"({"name":"Ada Lovelace","tags":["math","engines"],"born":{"year":1815,"city":"London"},"notes":null})"),
        field("payload", "bytea", DetailBinary, "\\x" + std::string("48656c6c6f2c2042") + "65786c756e6521000102ff7f"),
        field("body", "text", DetailText, big),
        // JSON kept in a text column (MariaDB's JSON is a text): one long line.
        field("meta", "longtext", DetailText,
              R"({"source":"import","checked":true,"owners":["ada","grace","edsger"],"limits":{"rows":500,"bytes":1048576}})"),
    };
    fields[1].Editable = false;
    props = {.Row = 0, .Title = "Row 1", .Subtitle = "documents", .Editable = true, .Cursor = 0};
    ReviewChange c;
    c.ID = "1";
    c.Kind = ChangeUpdate;
    c.Target = "public.documents \u00b7 id=1";
    c.SQL = "UPDATE \"public\".\"documents\" SET \"body\" = NULL WHERE \"id\" = 1 AND \"body\" = '" + big + "';";
    c.Diff = {{"body", Cell{false, big}, Cell{true, ""}}};
    changes = {c};
  }

  platform::Element operator()(platform::Frame& f) {
    const auto& tk = theme::Apply(f);
    auto root = f.Row().AlignItems(Align::Stretch).Background(tk.Milk);
    root.Add(f.Column().Grow().MinWidth(0));
    props.Count = int(fields.size());
    props.Field = [this](int i) { return fields[size_t(i)]; };
    // Staged as the main window stages them: the field shows the value.
    for (DetailStage& s : DetailPane(f, root, pane, props).Stages) {
      fields[size_t(s.Col)].Value = s.Value;
      fields[size_t(s.Col)].Staged = true;
      staged.push_back(std::move(s));
    }
    if (showReview) {
      review.Open = true;
      ReviewSheetProps rp{.Changes = &changes, .Env = "dev", .Title = "Docs \u00b7 app", .Connection = "Docs",
                          .Database = "app"};
      ReviewSheet(f, review, rp);
    }
    return root;
  }
};

class ValuesWindowTest : public testing::GalleryWindowTest<Values> {
 protected:
  void SetUp() override {
    g.Init();
    Open("values", 1100, 760);
  }
  void TearDown() override {
    theme::SetFontSizes(12, 13);
    testing::GalleryWindowTest<Values>::TearDown();
  }
};

TEST_F(ValuesWindowTest, DetailPaneAndReviewOnLargeAndStructuredValues) {
  // JSON on its lines, the dump whole, the long text from its first row.
  const auto* doc = win->Find("doc value");
  ASSERT_NE(doc, nullptr);
  EXPECT_GT(doc->Bounds.H, 100) << "the JSON takes several lines";
  ASSERT_NE(win->Find("body value", Role::Text), nullptr);
  // A line wider than the editor is wrapped in it, whole; pressing it
  // edits it, and the typed text reaches the draft.
  const auto* meta = win->Find("meta value", Role::TextField);
  ASSERT_NE(meta, nullptr) << "the editor";
  EXPECT_GT(meta->Bounds.H, 40) << "on several rows";
  Shot("detail");
  Press("meta value", Role::TextField);
  Key(platform::Key::End, platform::Mods::Ctrl);
  Type(" ");
  EXPECT_TRUE(g.pane.drafts[3].draft.ends_with("} ")) << g.pane.drafts[3].draft;
  Key(platform::Key::Tab);
  Settle();
  meta = win->Find("meta value", Role::TextField);
  ASSERT_NE(meta, nullptr);
  EXPECT_GT(meta->Bounds.H, 40) << "left: still wrapped";
  // At a 16 px grid font the dump still fits its editor.
  theme::SetFontSizes(16, 13);
  g.pane = DetailPaneState{};
  win->Redraw();
  Settle();
  Shot("detail_16");
  // The review on the 8 MiB old value opens at once.
  theme::SetFontSizes(12, 13);
  g.showReview = true;
  win->Redraw();
  Settle();
  ASSERT_NE(win->Find("Review changes", Role::Dialog), nullptr);
  ASSERT_NE(win->Find("body before", Role::Text), nullptr);
  EXPECT_NE(win->Find("Commit 1 change", Role::Button), nullptr);
  Shot("review");
}

// An 8 MiB value is typed into: caret keys, typing, deleting and undo
// act on the whole value, and each change stages all of it.
TEST_F(ValuesWindowTest, TypingIntoAValueOfMegabytes) {
  Press("body value", Role::Text);
  ASSERT_NE(win->Find("body value", Role::TextField), nullptr) << "pressed: the editor";
  Key(platform::Key::End, platform::Mods::Ctrl);
  Type("!?");
  Key(platform::Key::Backspace);
  Key(platform::Key::Home, platform::Mods::Ctrl);
  Type("> ");
  Settle();
  ASSERT_FALSE(g.staged.empty());
  EXPECT_EQ(g.staged.back().Col, 2);
  EXPECT_EQ(g.staged.back().Value.Text, "> " + g.big + "!") << "the whole value with the typed text";
  EXPECT_TRUE(g.fields[2].Staged);
  Shot("typing");
  Key(platform::KeyChar('z'), platform::Mods::Ctrl);
  Settle();
  EXPECT_EQ(g.staged.back().Value.Text, g.big + "!") << "undone";
  // Changed from outside while typed into: the editor takes the new value.
  g.fields[2].Value.Text = "outside " + g.big;
  win->Redraw();
  Settle();
  Key(platform::Key::Home, platform::Mods::Ctrl);
  Type("#");
  EXPECT_EQ(g.staged.back().Value.Text, "#outside " + g.big);
  Key(platform::KeyChar('z'), platform::Mods::Ctrl);
  // A selection cut and pasted at the end, through the editor's clipboard.
  ASSERT_TRUE(g.pane.drafts[2].big);
  std::string board;
  g.pane.drafts[2].big->Board = {[&](std::string_view t) {
                                   board = t;
                                   return Ok();
                                 },
                                 [&] { return board; }, nullptr, nullptr};
  std::string text = "outside " + g.big, first = text.substr(0, text.find('\n'));
  Key(platform::Key::Home, platform::Mods::Ctrl);
  Key(platform::Key::End, platform::Mods::Shift);
  Key(platform::KeyChar('x'), platform::Mods::Ctrl);
  EXPECT_EQ(board, first);
  Key(platform::Key::End, platform::Mods::Ctrl);
  Key(platform::KeyChar('v'), platform::Mods::Ctrl);
  EXPECT_EQ(g.staged.back().Value.Text, text.substr(first.size()) + first);
  Key(platform::KeyChar('z'), platform::Mods::Ctrl);
  Key(platform::KeyChar('z'), platform::Mods::Ctrl);
  // Left, it is shown through the view again, as staged.
  Key(platform::Key::Tab);
  Settle();
  EXPECT_NE(win->Find("body value", Role::Text), nullptr);
  EXPECT_EQ(g.fields[2].Value.Text, "outside " + g.big);
}

}  // namespace
}  // namespace bexlune::ui::kit
