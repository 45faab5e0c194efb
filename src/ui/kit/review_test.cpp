/*
 * Exercises the review sheet on three levels: the plain functions that gate a commit and turn
 * values or statements into text, the caches kept in ReviewSheetState, and the whole sheet drawn
 * through a test driver. The drawn tests mostly go through SheetFixture, which owns the changes,
 * props and state and passes them to ReviewSheet on every build. A test changes those fields, runs
 * frames, then finds controls by label and role in the driver's access record. What the sheet
 * reports lasts one frame, so a result has to be read before the next frame runs.
 */
#include "ui/kit/review.h"
#include "ui/kit/names.h"

#include <gtest/gtest.h>

#include "base/override.h"
#include "ui/kit/kit_testing.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

// Copy and Diff stay empty, so "Copy SQL" falls back to SQL and the card has no value rows. The
// statement is the same for every id; tests that must tell statements apart overwrite SQL.
ReviewChange change(std::string id, bool outside = false, bool destructive = false) {
  ReviewChange c;
  c.ID = std::move(id);
  c.Kind = ChangeUpdate;
  c.Target = "public.users \u00b7 id=1";
  c.SQL = "UPDATE \"public\".\"users\" SET \"name\" = 'b' WHERE \"id\" = 1;";
  c.Outside = outside;
  c.Destructive = destructive;
  return c;
}

// Each row closes the gate for one reason, or meets a condition and expects it open. In
// "production and outside" the name is typed correctly, so the unticked box alone must hold the
// commit back.
TEST(ReviewGate, EachReason) {
  std::vector<ReviewChange> one = {change("1")}, after = {change("1"), change("2", true)}, none;
  struct Case {
    std::string name;
    const std::vector<ReviewChange>* changes;
    std::string env, database, confirm;
    bool committing = false, unplanned = false, outsideTicked = false;
    std::string blocked;
    ReviewGate want;
  };
  // The rows are positional: after the typed name come committing, unplanned and outsideTicked,
  // then the blocked text and the expected gate. A flag put in the wrong column still compiles.
  const Case cases[] = {
      {"allowed", &one, "dev", "app", "", false, false, false, "", ReviewGate::Allowed},
      {"empty", &none, "dev", "app", "", false, false, false, "", ReviewGate::Empty},
      {"committing", &one, "dev", "app", "", true, false, false, "", ReviewGate::Committing},
      {"blocked", &one, "dev", "app", "", false, false, false, "A statement is running", ReviewGate::Blocked},
      {"unplanned", &one, "dev", "app", "", false, true, false, "", ReviewGate::Unplanned},
      {"production untyped", &one, "production", "app", "", false, false, false, "", ReviewGate::Confirm},
      {"production case", &one, "production", "app", "App", false, false, false, "", ReviewGate::Confirm},
      {"production blank", &one, "production", "app", "app ", false, false, false, "", ReviewGate::Confirm},
      {"production typed", &one, "production", "app", "app", false, false, false, "", ReviewGate::Allowed},
      {"confirm off production", &one, "staging", "app", "x", false, false, false, "", ReviewGate::Allowed},
      {"outside unticked", &after, "dev", "app", "", false, false, false, "", ReviewGate::Outside},
      {"outside ticked", &after, "dev", "app", "", false, false, true, "", ReviewGate::Allowed},
      {"production and outside", &after, "production", "app", "app", false, false, false, "", ReviewGate::Outside},
  };
  for (const auto& c : cases) {
    // Members not named here keep their defaults, so a row cannot be influenced by a field it does
    // not mention.
    ReviewSheetProps p{.Changes = c.changes, .Env = c.env, .Database = c.database, .Committing = c.committing,
                       .Unplanned = c.unplanned, .Blocked = c.blocked};
    ReviewSheetState st;
    st.Confirm = c.confirm;
    st.Outside = c.outsideTicked;
    EXPECT_EQ(reviewGate(p, st), c.want) << c.name;
  }
  // A commit's error alone leaves the gate open, so the commit can be retried.
  ReviewSheetProps failed{.Changes = &one, .Env = "dev", .Error = "Could not commit: boom."};
  EXPECT_EQ(reviewGate(failed, ReviewSheetState{}), ReviewGate::Allowed);
}

// The three functions are checked on the same cells because they measure different things:
// diffText may re-indent, lines counts in the raw text, and longValue goes by bytes and line
// breaks.
TEST(ReviewValues, DiffTextLinesAndLength) {
  struct Case {
    Cell v;
    std::string diff, lines;
    bool isLong;
  };
  // The two sides of the 80-byte limit: 80 bytes still count as short, 81 as long.
  std::string s80(80, 'a'), s81(81, 'a');
  // A cell is its NULL flag, then its text. The JSON row keeps 1.0 and the order b, a, since it is
  // re-indented by tokens and not parsed into numbers; its comparison has seven lines, yet lines
  // says 2 because the raw text holds one newline. A lone carriage return makes a value long but
  // does not add a line. The accented row has 5 bytes in UTF-8 and counts as 3 characters.
  const Case cases[] = {
      {{true, ""}, "NULL\n", "NULL", false},
      {{false, ""}, "", "0 characters", false},
      {{false, "plain"}, "plain\n", "5 characters", false},
      {{false, "  {\"b\":1, \"a\":[1.0,2]}\n"}, "{\n  \"b\": 1,\n  \"a\": [\n    1.0,\n    2\n  ]\n}\n", "2 lines", true},
      {{false, "[not json"}, "[not json\n", "9 characters", false},
      {{false, "a\nb\nc"}, "a\nb\nc\n", "3 lines", true},
      {{false, "ab\rcd"}, "ab\rcd\n", "5 characters", true},
      {{false, s80}, s80 + "\n", "80 characters", false},
      {{false, s81}, s81 + "\n", "81 characters", true},
      {{false, "\u00e9t\u00e9"}, "\u00e9t\u00e9\n", "3 characters", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diffText(c.v), c.diff) << c.v.Text;
    EXPECT_EQ(lines(c.v), c.lines) << c.v.Text;
    EXPECT_EQ(longValue(c.v), c.isLong) << c.v.Text;
  }
}

// The first change shows a shortened statement, so its Copy text must win; the second has no Copy
// and gives its SQL. Statements are parted by a blank line and the text ends in a single newline.
TEST(ReviewValues, CopyTextJoinsFullStatements) {
  std::vector<ReviewChange> cs = {change("1"), change("2")};
  cs[0].SQL = "UPDATE t SET v = 'ab…';";
  cs[0].Copy = "UPDATE t SET v = 'abcdef';";
  cs[1].SQL = "DELETE FROM t WHERE id = 2;";
  EXPECT_EQ(copyText(cs), "UPDATE t SET v = 'abcdef';\n\nDELETE FROM t WHERE id = 2;\n");
}

// A marker span is appended to the cached entry behind the cache's back. If the next call still
// returns it last, the entry was reused; if it is gone, the spans were made again.
TEST(ReviewCaches, CardSQLKeptUntilVersionOrThemeMoves) {
  ReviewSheetState st;
  const auto& tk = theme::Light();
  ReviewChange c = change("7");
  // Fills the entry first; otherwise the marker would go into an empty one that indexing the map
  // creates, with no statement stored beside it.
  st.spansOf(tk, false, 1, c);
  st.sqls["7"].spans.push_back({.Text = "kept"});
  EXPECT_EQ(st.spansOf(tk, false, 1, c).back().Text, "kept");
  EXPECT_NE(st.spansOf(tk, true, 1, c).back().Text, "kept") << "the theme moved";
  // The rebuild just checked dropped the marker, so it is planted again before the next condition
  // is tried.
  st.sqls["7"].spans.push_back({.Text = "kept"});
  EXPECT_NE(st.spansOf(tk, true, 2, c).back().Text, "kept") << "the version moved";
  st.sqls["7"].spans.push_back({.Text = "kept"});
  // Version and theme stay as they were, so only comparing the statement text can reveal that the
  // entry is stale.
  c.SQL = "DELETE FROM t;";
  EXPECT_NE(st.spansOf(tk, true, 2, c).back().Text, "kept") << "another statement under the same ID";
}

// Walks through the frame protocol: beginDiffs clears the marks, diffOf marks what is drawn, and
// endDiffs drops every comparison left unmarked. Skipping diffOf for a visible value would
// therefore lose its kept state.
TEST(ReviewCaches, LongValueComparisonsLiveWhileDrawn) {
  ReviewSheetState st;
  Cell a{false, std::string(100, 'a')}, b{false, "{\"k\":1}"};
  st.beginDiffs();
  // The map owns comparisons through unique_ptr, so adding the one for change 2 does not move this
  // object and its address can identify it in the next frame.
  valueDiff* first = &st.diffOf("1", "body", a, b);
  EXPECT_EQ(first->afterText, "{\n  \"k\": 1\n}\n");
  st.diffOf("2", "body", a, b);
  st.endDiffs();
  EXPECT_EQ(st.diffs.size(), 2u);
  // Next frame: change 2 was discarded, change 1 is drawn again.
  st.beginDiffs();
  EXPECT_EQ(&st.diffOf("1", "body", a, b), first) << "kept across frames";
  st.endDiffs();
  EXPECT_EQ(st.diffs.size(), 1u);
  st.beginDiffs();
  EXPECT_NE(&st.diffOf("1", "body", a, Cell{true, ""}).afterText, &first->afterText);
  EXPECT_EQ(st.diffs.begin()->second->afterText, "NULL\n") << "rebuilt when a value changes";
  st.endDiffs();
}

// Drives one sheet over several frames. The build callback and the clipboard override both capture
// this, so a fixture must stay where it was constructed.
struct SheetFixture {
  testing::Driver drv;
  ReviewSheetState st;
  ReviewSheetProps props;
  std::vector<ReviewChange> changes;
  ReviewSheetResult last;
  std::string board;
  Status answer = Ok();  // what the clipboard answers a copy
  // Text reaches board only when answer is a success, so a refused copy leaves board untouched.
  // The member is declared after board and answer and so is destroyed before them.
  Override<platform::ClipboardWriter> copies{platform::WriteClipboard, [this](std::string_view t) -> Status {
                                               if (answer) board = std::string(t);
                                               return answer;
                                             }};

  SheetFixture() {
    drv.size = {900, 700};
    st.Open = true;
    // Changes is set again on every build because tests replace props as a whole, which resets the
    // pointer to null.
    drv.build = [this](platform::Frame& f) {
      props.Changes = &changes;
      last = ReviewSheet(f, st, props);
      return f.Column().Grow();
    };
  }
  // The result is copied before the extra frame, which overwrites last. That frame also lets the
  // next lookup see the sheet as it stands after the press.
  ReviewSheetResult press(std::string_view label) {
    drv.Tap(label, platform::Role::Button);
    ReviewSheetResult r = last;
    drv.Run();
    return r;
  }
  // A missing button records a failure even where the caller expects false; the check does not end
  // the function, hence the null test in the return.
  bool disabled(std::string_view label) {
    const auto* a = drv.Find(label, platform::Role::Button);
    EXPECT_NE(a, nullptr) << label;
    return a && a->Disabled;
  }
};

// What a frame shows, in bytes: every text and field value in the record.
size_t shownBytes(const std::vector<platform::AccessNode>& access) {
  // Labels and values are both counted, so a long text cannot slip past the limit by being
  // recorded in the other field.
  size_t n = 0;
  for (const auto& a : access) n += a.Label.size() + a.Value.size();
  return n;
}

// A change whose old value is megabytes long (in its comparison and in
// its statement) shows at once, and each frame lays out only what is in
// view: the record holds a few kilobytes, not the value.
TEST(ReviewSheet, LongValuesAreLaidOutOnlyInView) {
  SheetFixture s;
  std::string big;
  while (big.size() < (4u << 20)) big += "line " + std::to_string(big.size()) + (big.size() % 7 ? " " : "\n");
  ReviewChange c = change("1");
  // The value goes into the statement as well as the comparison, so both the card's SQL view and
  // its value view have to limit what they lay out.
  c.SQL = "UPDATE \"t\" SET \"body\" = NULL WHERE \"id\" = 1 AND \"body\" = '" + big + "';";
  c.Diff = {{"body", Cell{false, big}, Cell{true, ""}}, {"id", Cell{false, "1"}, Cell{false, "1"}}};
  s.changes = {c};
  s.props.Env = "dev";
  for (int i = 0; i < 3; i++) s.drv.Run();
  EXPECT_NE(s.drv.Find("Commit 1 change", platform::Role::Button), nullptr);
  const auto* before = s.drv.Find("body before", platform::Role::Text);
  ASSERT_NE(before, nullptr);
  EXPECT_GT(before->Bounds.H, 0);
  EXPECT_NE(s.drv.Find("Statement 1", platform::Role::Text), nullptr);
  EXPECT_LT(shownBytes(s.drv.access), 64u * 1024) << "the frame holds only the rows in view";
  // The rows shown are the value's own: its first line is there.
  bool first = false;
  for (const auto& a : s.drv.access) first = first || a.Label == "line 0";
  EXPECT_TRUE(first);
}

TEST(ReviewSheet, EmptyListAndProductionConfirmation) {
  SheetFixture s;
  s.props.Env = "dev";
  s.drv.Run();
  s.drv.Run();
  EXPECT_NE(s.drv.Find("Review changes", platform::Role::Dialog), nullptr);
  EXPECT_TRUE(s.disabled("Commit 0 changes"));
  EXPECT_TRUE(s.disabled("Copy SQL"));

  s.changes = {change("1")};
  // Replacing the props drops everything set before, so only the untyped database name keeps this
  // commit off.
  s.props = {.Env = "production", .Title = "Shop \u00b7 app", .Connection = "Shop", .Database = "app"};
  s.drv.Run();
  EXPECT_TRUE(s.disabled("Commit 1 change"));
  s.drv.Key(platform::Key::Enter, platform::Mods::Ctrl);
  EXPECT_FALSE(s.last.Commit) << "the shortcut is gated too";
  EXPECT_EQ(s.drv.Find(ConfirmMismatch("app"), platform::Role::Status), nullptr) << "nothing typed yet";
  // A name typed wrong says why the commit stays off, until it is right.
  for (std::string typed : {"ap", "App", "app "}) {
    // A prefix, another case and a trailing space: the name is compared exactly, without trimming
    // or folding.
    s.st.Confirm = typed;
    s.drv.Run();
    EXPECT_TRUE(s.disabled("Commit 1 change")) << typed;
    EXPECT_NE(s.drv.Find(ConfirmMismatch("app"), platform::Role::Status), nullptr) << typed;
  }
  s.st.Confirm = "app";
  s.drv.Run();
  EXPECT_EQ(s.drv.Find(ConfirmMismatch("app"), platform::Role::Status), nullptr);
  EXPECT_FALSE(s.disabled("Commit 1 change"));
  EXPECT_TRUE(s.press("Commit 1 change").Commit);
  // The sheet does not mark itself as committing after the press. Committing is the caller's to
  // set, and until then a commit can be asked for again.
  s.drv.Key(platform::Key::Enter, platform::Mods::Ctrl);
  EXPECT_TRUE(s.last.Commit);
  // Typed in the confirmation field, the shortcut acts on the next frame.
  s.st.commit = true;
  s.drv.Run();
  EXPECT_TRUE(s.last.Commit);
  // The frame that reports the commit also clears the flag; left set, it would ask for another
  // commit on the following frame.
  EXPECT_FALSE(s.st.commit);

  // Unplanned changes keep the button off; a commit error does not.
  s.props.Unplanned = true;
  s.props.Error = "These changes cannot be committed: no key.";
  s.drv.Run();
  EXPECT_TRUE(s.disabled("Commit 1 change"));
  s.props.Unplanned = false;
  s.props.Error = "Could not commit: boom.";
  s.drv.Run();
  EXPECT_FALSE(s.disabled("Commit 1 change"));

  // While a commit runs, actions that would alter or repeat it are off, but copying still works
  // and Cancel asks for a stop. Cancel is only a request, so Open must stay true.
  s.props.Committing = true;
  s.drv.Run();
  EXPECT_TRUE(s.disabled("Committing\u2026"));
  EXPECT_TRUE(s.disabled("Discard change 1"));
  EXPECT_FALSE(s.disabled("Copy SQL"));
  // The wait can be stopped; the sheet stays open for the outcome.
  EXPECT_FALSE(s.disabled("Cancel"));
  EXPECT_TRUE(s.press("Cancel").Cancel);
  EXPECT_TRUE(s.st.Open);
}

TEST(ReviewSheet, CardsDiscardCopyAndOnlyThoseInView) {
  SheetFixture s;
  s.props.Env = "dev";
  for (int i = 0; i < 5000; i++) s.changes.push_back(change(std::to_string(i + 1)));
  // Only "bio" is long enough for a kept comparison, at 200 bytes; "name" is short and must not
  // add an entry, which is why one is expected below.
  s.changes[1].Diff = {{"name", {false, "a"}, {false, "b"}}, {"bio", {true, ""}, {false, std::string(200, 'x')}}};
  s.drv.Run();
  s.drv.Run();
  int built = 0;
  for (const auto& a : s.drv.access) built += a.Label.starts_with("Discard change ");
  EXPECT_GT(built, 2);
  EXPECT_LT(built, 60) << "cards out of view are not built";
  EXPECT_EQ(s.st.diffs.size(), 1u) << "the long value of card 2 is compared";
  // Discard is the zero-based index into Changes, so the second card reports 1; -1 means nothing
  // was discarded.
  EXPECT_EQ(s.press("Discard change 2").Discard, 1);
  EXPECT_TRUE(s.press("Copy SQL").Copied);
  EXPECT_TRUE(s.board.starts_with(s.changes[0].SQL + "\n\n" + s.changes[1].SQL));
  // Closing goes through the state: the sheet clears Open itself, and the result carries no
  // commit.
  EXPECT_TRUE(s.press("Keep editing").Commit == false);
  EXPECT_FALSE(s.st.Open);
}

// "Copy SQL" refused by the clipboard: no copy is reported, the toast
// says why.
TEST(ReviewSheet, ARefusedCopySaysWhy) {
  SheetFixture s;
  s.props.Env = "dev";
  s.changes.push_back(change("1"));
  s.answer = Fail(Errorf("clipboard: no owner answered"));
  s.drv.Run();
  ReviewSheetResult r = s.press("Copy SQL");
  EXPECT_FALSE(r.Copied);
  // The error is worked into a sentence: its first letter is raised and a full stop added.
  EXPECT_EQ(r.CopyFailed, "Could not copy the SQL: Clipboard: no owner answered.");
  EXPECT_EQ(s.board, "");
  s.answer = Ok();
  // A later success must not repeat the earlier failure text, since the result describes one
  // frame.
  r = s.press("Copy SQL");
  EXPECT_TRUE(r.Copied);
  EXPECT_EQ(r.CopyFailed, "");
}

// A statement drawn with its hidden characters marked, selected whole
// and copied with Ctrl+C: the clipboard gets the statement that runs.
TEST(ReviewSheet, ASelectedStatementCopiesAsItRuns) {
  SheetFixture s;
  s.props.Env = "dev";
  s.changes.push_back(change("1"));
  // Holds a right-to-left override (U+202E) and a zero-width space (U+200B), characters that the
  // card draws as marks.
  s.changes[0].SQL = "UPDATE \"public\".\"orders\u202Etxt\u200B\" SET \"v\" = 42 WHERE \"id\" = 1;";
  s.drv.Run();
  s.drv.Run();
  const platform::AccessNode* sql = nullptr;
  for (const auto& a : s.drv.access)
    if (a.Label.starts_with("UPDATE")) sql = &a;
  ASSERT_NE(sql, nullptr);
  // Without this check the test could pass on a label that equals the statement, proving nothing
  // about the marks.
  ASSERT_NE(sql->Label, s.changes[0].SQL) << "drawn with marks";
  platform::Vec2 c = sql->Bounds.Center();
  // The click comes first so that select-all and copy act on the statement.
  s.drv.Run({platform::Event::Move(c.X, c.Y), platform::Event::Down(c.X, c.Y), platform::Event::Up(c.X, c.Y)});
  s.drv.Key(platform::KeyChar('a'), platform::Primary);
  s.drv.Key(platform::KeyChar('c'), platform::Primary);
  EXPECT_EQ(s.board, s.changes[0].SQL);
}

// The production question's heading names the connection as its sentence
// does: isolated, its override marked; the typed name stays exact.
TEST(ReviewSheet, TheProductionQuestionHeadingDrawsTheNameByTheRule) {
  const std::string conn = "atk5_shop\u202Eprod", shown = ShownName(conn);
  // Guards the test: if both forms were equal, the two heading lookups below would contradict each
  // other.
  ASSERT_NE(shown, conn);
  testing::Driver drv;
  bool open = true, ok = false;
  std::string typed;
  drv.build = [&](platform::Frame& f) {
    // The title carries the raw connection name, so the marking has to happen inside
    // ProductionConfirm.
    ok = ProductionConfirm(f, "prod", &open, &typed, "Commit 1 change to " + conn + "?", conn, "app", "Commit 1 change");
    return f.Column().Grow();
  };
  drv.Run();
  drv.Run();
  EXPECT_NE(drv.Find("Commit 1 change to " + shown + "?", platform::Role::Heading), nullptr);
  EXPECT_EQ(drv.Find("Commit 1 change to " + conn + "?", platform::Role::Heading), nullptr);
  // The name to type is the database's, not the connection's, and it is matched without marks.
  typed = "app";
  drv.Run();
  EXPECT_FALSE(drv.Find("Commit 1 change", platform::Role::Button)->Disabled);
}

// One change is both destructive and outside the transaction, so both tags and both notices appear
// at a count of one, where the wording must say "1 statement".
TEST(ReviewSheet, DestructiveAndOutsideInTheSingular) {
  SheetFixture s;
  ReviewChange c = change("9", true, true);
  c.Kind = ChangeDDL;
  c.SQL = "ALTER TABLE t DROP COLUMN c;";
  s.changes = {c};
  s.props = {.Env = "dev", .StructureNote = "MariaDB commits a structure change by itself."};
  s.drv.Run();
  s.drv.Run();
  EXPECT_NE(s.drv.Find("Destructive"), nullptr);
  EXPECT_NE(s.drv.Find("Runs after the transaction"), nullptr);
  EXPECT_NE(s.drv.Find("1 statement destroys data or structure. Once committed, it cannot be undone.",
                       platform::Role::Status),
            nullptr);
  EXPECT_NE(s.drv.Find("MariaDB commits a structure change by itself.", platform::Role::Status), nullptr);
  const auto* box = s.drv.Find("1 statement runs after the transaction, on its own", platform::Role::CheckBox);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(s.disabled("Commit 1 change")) << "until the box is ticked";
  // The tick is written to the caller's state, from which reviewGate reads it; on a dev connection
  // nothing else holds the commit back.
  s.drv.Click("1 statement runs after the transaction, on its own", platform::Role::CheckBox);
  EXPECT_TRUE(s.st.Outside);
  EXPECT_FALSE(s.disabled("Commit 1 change"));
}

}  // namespace
}  // namespace bexlune::ui::kit
