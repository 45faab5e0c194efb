// The structure view in a real window, driven through the accessibility
// record: the section links and the chosen section, the narrow class
// that drops the Comment column, the staged bar's and the index rows'
// buttons, the inspector's actions and nullability switch, the DDL's
// failure with "Try again", the highlighted DDL recoloured on a theme
// change, and an idle view that draws nothing. Screenshots
// (structure_view_*.png) in both themes.

#include <gtest/gtest.h>

#include "ui/kit/kit_window_testing.h"
#include "ui/structure/view.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::structure {
namespace {

using platform::Align;
using platform::Element;
using platform::Frame;
using platform::Role;

int table = 0;

StructureProps orders() {
  StructureProps p;
  p.Key = &table;
  p.Table = "public.orders";
  p.Columns = {{"id", "bigint", false, "", "always", "row number", true},
               {"customer_id", "bigint", false, "", "", "who ordered", false, true, "customers.id"},
               {"status", "text", true, "'new'::text", "", "where the order is"},
               {"total", "numeric(10,2)", true, "price * qty", "generated", "computed"},
               {"note", "text", true, "", "", "free text from the customer"}};
  p.Indexes = {{"orders_pkey", "id", {"id"}, true, "btree", "", "primary key", true},
               {"orders_status_idx", "status", {"status"}, false, "btree", "status <> 'done'"},
               {"orders_cust_key", "customer_id", {"customer_id"}, true, "btree", "", "unique constraint", true}};
  p.ForeignKeys = {{"orders_customer_fk", {"customer_id"}, "customers", "customer_id \u2192 id", "CASCADE", "NO ACTION"}};
  p.ReferencedBy = {{"lines", "order_id \u2192 id", "CASCADE", "NO ACTION", ""},
                    {"refunds", "order_id \u2192 id", "RESTRICT", "NO ACTION", "deferrable"}};
  p.Referrers = true;
  p.Checks = {{"status_ok", "status <> ''", "", {"status"}}};
  p.Triggers = {{"orders_audit", "AFTER INSERT or UPDATE \u00b7 each row", "audit()", "disabled"}};
  p.DDL = "CREATE TABLE public.orders (\n  id bigint GENERATED ALWAYS AS IDENTITY,\n  status text DEFAULT 'new'\n);";
  p.DDLSource = "rebuilt from pg_catalog";
  p.Counter = {"id", "121"};
  p.Edit.On = true;
  StructureStaged drop;
  drop.ID = "s1";
  drop.Kind = StagedDropColumn;
  drop.Column = "note";
  drop.SQL = "ALTER TABLE public.orders DROP COLUMN note;";
  drop.Destructive = true;
  StructureStaged add;
  add.ID = "s2";
  add.Kind = StagedAddIndex;
  add.Index = "orders_note_idx";
  add.IndexCols = "note DESC";
  add.SQL = "CREATE INDEX orders_note_idx ON public.orders (note DESC);";
  StructureStaged type;
  type.ID = "s3";
  type.Kind = StagedType;
  type.Column = "status";
  type.To = "varchar(20)";
  type.SQL = "ALTER TABLE public.orders ALTER COLUMN status TYPE varchar(20);";
  p.Staged = {drop, add, type};
  return p;
}

struct Gallery {
  StructureState st;
  StructureProps p = orders();
  float width = 1300;
  StructureResult last;  // the last frame's result that asked for something
  int asked = 0;

  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    auto root = f.Row().AlignItems(Align::Stretch).Background(tk.Chrome);
    auto box = f.Column().Width(width).Shrink(0).AlignItems(Align::Stretch);
    StructureResult r = StructureView(f, box, st, p);
    if (r.Copied || r.Reload || r.Edit.Kind || r.Referrer || r.Reference) {
      last = r;
      asked++;
    }
    root.Add(box);
    return root;
  }
};

class StructureViewWindowTest : public kit::testing::GalleryWindowTest<Gallery> {
 protected:
  StructureResult take() { return std::exchange(g.last, {}); }
};

TEST_F(StructureViewWindowTest, SectionsStagedRowsAndTheNarrowClass) {
  Open("structure_view", 1300, 820);
  Idle();
  auto* w = win;
  EXPECT_TRUE(w->Find("Structure of public.orders", Role::List));
  EXPECT_TRUE(w->Find("3 structure changes staged for public.orders", Role::Status));
  EXPECT_TRUE(w->Find("Staged changes", Role::Image));  // the dot on the Columns link
  EXPECT_FALSE(g.st.narrow);
  EXPECT_TRUE(w->Find("free text from the customer")) << "the Comment column is shown";
  Shot("wide");

  // The links: a listed section is chosen and stays highlighted.
  Press("Triggers 1", Role::Tab);
  EXPECT_EQ(g.st.jump, 4);
  EXPECT_EQ(g.st.active, 4);
  EXPECT_TRUE(w->Find("Triggers 1", Role::Tab)->Selected);
  Press("Columns 5", Role::Tab);
  EXPECT_EQ(g.st.active, 0);

  // The staged bar and the index rows.
  Press("Review", Role::Button);
  EXPECT_EQ(take().Edit.Kind, kit::EditReview);
  Press("Discard", Role::Button);
  EXPECT_EQ(take().Edit.Kind, kit::EditDiscard);
  Press("Unstage orders_note_idx", Role::Button);
  auto u = take();
  EXPECT_EQ(u.Edit.Kind, kit::EditUnstage);
  EXPECT_EQ(u.Edit.Name, "s2");
  Hover("orders_status_idx", Role::ListItem);
  Press("Drop index orders_status_idx", Role::Button);
  auto d = take();
  EXPECT_EQ(d.Edit.Kind, kit::EditDropIndex);
  EXPECT_EQ(d.Edit.Name, "orders_status_idx");
  EXPECT_FALSE(d.Edit.Constraint);
  Hover("orders_cust_key", Role::ListItem);
  Press("Drop constraint orders_cust_key", Role::Button);
  EXPECT_TRUE(take().Edit.Constraint);
  Press("Open lines", Role::Link);
  EXPECT_EQ(take().Referrer, 1);
  Press("Open customers", Role::Link);
  EXPECT_EQ(take().Reference, 1);

  // Narrower than 760: no Comment column, on the very next frames.
  g.width = 700;
  win->Redraw();
  Settle();
  EXPECT_TRUE(g.st.narrow);
  EXPECT_FALSE(w->Find("free text from the customer"));
  Shot("narrow");
  g.width = 1300;
  win->Redraw();
  Settle();
  EXPECT_FALSE(g.st.narrow);
}

TEST_F(StructureViewWindowTest, ChosenSectionReleasedAfterScrollingAway) {
  Open("structure_view", 1300, 420);
  // Once a chosen heading has been seen and scrolled away, the highlight
  // follows the scroll position again.
  Press("Indexes 3", Role::Tab);
  EXPECT_EQ(g.st.active, 1);
  const auto* list = win->Find("Structure of public.orders", Role::List);
  ASSERT_NE(list, nullptr);
  auto c = list->Bounds.Center();
  win->Inject(platform::Event::Move(c.X, c.Y));
  for (int i = 0; i < 12 && g.st.jump >= 0; i++) {
    win->Inject(platform::Event::WheelBy(0, -1));
    Settle();
  }
  EXPECT_EQ(g.st.jump, -1);
  EXPECT_GE(g.st.active, 1);
  EXPECT_EQ(g.st.active, g.st.List.first >= g.st.starts()[2] ? 2 : 1);
}

TEST_F(StructureViewWindowTest, InspectorActions) {
  Open("structure_view", 1300, 820);
  auto* w = win;
  // The first column is selected until one is chosen.
  EXPECT_TRUE(w->Find("Column inspector", Role::Group));
  EXPECT_TRUE(w->Find("Rename column id", Role::Button));
  EXPECT_FALSE(w->Find("Set the default of id", Role::Button)) << "an identity column has no default actions";
  Press("Set the next value of id", Role::Button);
  EXPECT_EQ(take().Edit.Kind, kit::EditNextValue);
  Press("status", Role::ListItem);
  EXPECT_EQ(g.st.Selected, "status");
  // The keys go on from the clicked column, skipping other rows.
  Key(platform::Key::Down);
  EXPECT_EQ(g.st.Selected, "total");
  Key(platform::Key::Up);
  Key(platform::Key::Up);
  EXPECT_EQ(g.st.Selected, "customer_id");
  Press("status", Role::ListItem);
  Press("Drop the default of status", Role::Button);
  EXPECT_EQ(take().Edit.Kind, kit::EditDropDefault);
  Press("NOT NULL", Role::None);
  auto nn = take();
  EXPECT_EQ(nn.Edit.Kind, kit::EditSetNotNull);
  EXPECT_EQ(nn.Edit.Name, "status");
  Press("Unstage ALTER TABLE public.orders ALTER COLUMN status TYPE varchar(20);", Role::Button);
  EXPECT_EQ(take().Edit.Name, "s3");
  Shot("inspector");
  // A dropped column offers nothing.
  Press("note", Role::ListItem);
  EXPECT_FALSE(w->Find("Rename column note", Role::Button));
  EXPECT_FALSE(w->Find("Drop column note", Role::Button));
  // A generated column: no default actions, plain nullability.
  Press("total", Role::ListItem);
  EXPECT_FALSE(w->Find("Set the default of total", Role::Button));
  EXPECT_FALSE(w->Find("Nullability of total"));
  Press("Close the inspector", Role::Button);
  EXPECT_TRUE(g.st.HideInspector);
  EXPECT_FALSE(w->Find("Column inspector", Role::Group));
}

TEST_F(StructureViewWindowTest, DDLStatesAndEditsOff) {
  g.p.DDLError = "permission denied for table orders";
  g.p.DDLLoading = true;
  g.p.Edit = {false, "This connection is read-only, so its structure can't be changed."};
  Open("structure_view", 1300, 820);
  auto* w = win;
  EXPECT_FALSE(w->Find("Add column", Role::Button));
  EXPECT_FALSE(w->Find("Unstage orders_note_idx", Role::Button));
  EXPECT_FALSE(w->Find("Rename column id", Role::Button));
  EXPECT_TRUE(w->Find("This connection is read-only, so its structure can't be changed."));
  Press("DDL", Role::Tab);
  EXPECT_EQ(g.st.active, 5);
  const auto* copy = w->Find("Copy DDL", Role::Button);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Disabled);
  Press("Try again", Role::Button);
  EXPECT_TRUE(take().Reload);
  Shot("ddl_error");

  // The DDL shows highlighted, coloured once per theme.
  g.p.DDLError.clear();
  g.p.DDLLoading = false;
  win->Redraw();
  Settle();
  EXPECT_TRUE(w->Find("DDL of public.orders"));
  const theme::Tokens* light = g.st.ddlTk;
  host->SetThemeSource(platform::ThemeSource::Dark);
  Settle();
  EXPECT_NE(g.st.ddlTk, light);
  EXPECT_FALSE(w->Find("Copy DDL", Role::Button)->Disabled);
  host->SetThemeSource(platform::ThemeSource::Light);
  Settle();
  EXPECT_EQ(g.st.ddlTk, light);
  Idle();
}

// Names holding line breaks, tabs or control characters are drawn on one
// line with them visible, in the rows and the inspector; labels keep them.
TEST_F(StructureViewWindowTest, NamesDrawnOnOneLine) {
  g.p.Columns[3].Name = "total\r\nsum\x01";
  g.p.Indexes[1].Name = "orders\nstatus_idx";
  g.p.Checks[0].Name = "status\tok";
  g.p.Triggers[0].Name = "orders\naudit";
  Open("structure_names", 1300, 1400);
  Idle();
  for (const char* shown : {"total\u21b5sum\ufffd", "orders\u21b5status_idx", "status ok", "orders\u21b5audit"}) {
    const auto* t = win->Find(shown, Role::Text);
    ASSERT_NE(t, nullptr) << shown;
    EXPECT_LT(t->Bounds.H, 24) << shown << ": one line";
  }
  Press("total\r\nsum\x01", Role::ListItem);
  size_t both = 0;
  for (const auto& a : win->Accessibility()) both += a.Role == Role::Text && a.Label == "total\u21b5sum\ufffd";
  EXPECT_EQ(both, 3u) << "the row, the inspector's head and its name";
  Shot("names");
}

// A column commented with 50 MB: the view opens in a window and draws,
// the column's row shows the head of the comment cut to its cell, a
// pointer moving over it draws again, and the inspector shows the
// comment's head with the size of the rest.
TEST_F(StructureViewWindowTest, AFiftyMegabyteCommentOpensAndDraws) {
  std::string comment;
  for (int i = 0; comment.size() < (50u << 20); i++)
    comment += "Note " + std::to_string(i) + ": the quick brown fox שלום jumps. ";
  g.p.Columns[3].Comment = std::move(comment);
  Open("structure_huge_comment", 1300, 820);
  Idle();
  const platform::AccessNode* cell = nullptr;
  for (const auto& a : win->Accessibility())
    if (a.Role == Role::Text && a.Label.starts_with("Note 0: the quick brown fox")) cell = &a;
  ASSERT_NE(cell, nullptr) << "the comment's cell";
  EXPECT_LE(cell->Label.size(), kCommentHeadBytes);
  EXPECT_LT(cell->Bounds.H, 24) << "one line";
  auto c = cell->Bounds.Center();
  uint64_t frames = win->FramesDrawn();
  win->Inject(platform::Event::Move(c.X, c.Y));
  Settle();
  EXPECT_GT(win->FramesDrawn(), frames) << "the pointer's move over the row is drawn";
  Shot("huge_comment");
  Press(g.p.Columns[3].Name, Role::ListItem);
  Settle();
  bool sized = false;
  for (const auto& a : win->Accessibility())
    sized = sized || (a.Label.starts_with("Note 0:") && a.Label.ends_with("more bytes)"));
  EXPECT_TRUE(sized) << "the inspector shows the comment's head and the size of the rest";
  Shot("huge_comment_inspector");
}

}  // namespace
}  // namespace bexlune::ui::structure
