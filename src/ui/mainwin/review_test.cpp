// Staged changes in the main window without a window: the texts of
// commits, discards and saves; the cards and when they are made again;
// opening the review and its refusals; the commit without review and the
// saved row refused before they start; the production question on every
// road to a commit; the detail pane's fields; saving rows through a
// stand-in file dialog.

#include "ui/mainwin/query.h"
#include "ui/mainwin/review.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "app/app_test_util.h"
#include "app/tabledata/export.h"
#include "app/structures/structures.h"
#include "app/tabledata/tabledata.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/rowdetail.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {
namespace {

using namespace std::chrono_literals;
using app::testutil::AppFixture;

// Compares the texts whole, since the user reads them as they stand; the cases sit on the borders
// where the wording changes.
TEST(StagedTexts, DurationsCommitsDiscardsAndSaves) {
  // Milliseconds are cut and not rounded, so one nanosecond short of a second is still "999 ms".
  // Seconds are rounded to one decimal: 75.250000001 s gives "75.3 s".
  for (auto [d, want] : {std::pair<std::chrono::nanoseconds, std::string_view>{999'999ns, "<1 ms"},
                         {1'000'000ns, "1 ms"},
                         {999'999'999ns, "999 ms"},
                         {1'000'000'000ns, "1.0 s"},
                         {1'500'000'000ns, "1.5 s"},
                         {75'250'000'001ns, "75.3 s"}})
    EXPECT_EQ(duration(d), want) << d.count();
  EXPECT_EQ(committedToast(3, "Shop", 1500ms), "Committed 3 changes to Shop \u00b7 1.5 s");
  EXPECT_EQ(committedToast(1, "Shop", 2ms), "Committed 1 change to Shop \u00b7 2 ms");
  EXPECT_EQ(savedRowToast("Shop", 12ms), "Saved the row to Shop \u00b7 12 ms");

  // One change and 1,234 changes cover the singular, the plural and the thousands separator.
  DiscardText one = discardText(1, "Shop"), many = discardText(1234, "Shop");
  EXPECT_EQ(one.Title, "Discard 1 staged change?");
  EXPECT_EQ(one.Button, "Discard 1 change");
  EXPECT_EQ(one.Toast, "Discarded 1 staged change");
  EXPECT_EQ(many.Title, "Discard 1,234 staged changes?");
  EXPECT_EQ(many.Button, "Discard 1,234 changes");
  EXPECT_EQ(many.Message,
            "Every change staged on Shop is dropped, in all its tabs. None of them reached the database, and this "
            "can't be undone.");

  EXPECT_EQ(savedToast(1, false, false, "/tmp/x/orders.csv"), "Saved 1 row to orders.csv");
  // Both reasons for missing rows are set here, and the cut at the row limit is the one that is
  // told.
  EXPECT_EQ(savedToast(200000, true, true, "r.json"), "Saved 200,000 rows to r.json; the result was cut at the row limit");
  EXPECT_EQ(savedToast(500, false, true, "/a/o.csv"), "Saved 500 rows to o.csv; the table has more rows than are loaded");
  // One full stop, also after a reason that ends in one.
  EXPECT_EQ(saveFailed("/tmp/o.csv", "the rows are still loading: wait for them, or stop them with Ctrl+."),
            "Could not save o.csv: the rows are still loading: wait for them, or stop them with Ctrl+.");
  // This reason has no full stop of its own, so one is added.
  EXPECT_EQ(saveFailed("/tmp/o.csv", "permission denied"), "Could not save o.csv: permission denied.");

  // Default names of saved results: a lone result has no number; the
  // third of three has "-3"; a name of blanks and dots is "result"; a
  // long one is cut to 80 characters.
  EXPECT_EQ(resultNumber(1, 1), 0);
  EXPECT_EQ(resultNumber(3, 3), 3);
  // Months count from 0 and years from 1900, so month 0 and year 126 are January 2026, written
  // 20260102 with the day.
  std::tm at{.tm_sec = 5, .tm_min = 4, .tm_hour = 3, .tm_mday = 2, .tm_mon = 0, .tm_year = 126};
  EXPECT_EQ(app::ResultFileName("Query 1", resultNumber(3, 3), at, app::FormatCSV), "Query 1-3-20260102-030405.csv");
  EXPECT_EQ(app::ResultFileName(" .. . ", resultNumber(1, 1), at, app::FormatJSON), "result-20260102-030405.json");
  EXPECT_EQ(app::ResultFileName(std::string(100, 'q'), 0, at, app::FormatCSV),
            std::string(80, 'q') + "-20260102-030405.csv");

  EXPECT_EQ(reviewTitle("Shop", "app"), "Shop \u00b7 app");
  EXPECT_EQ(reviewTitle("Shop", ""), "Shop");
  EXPECT_EQ(reviewTitle("shop.db", "shop.db"), "shop.db");  // a file named after itself once
  // Engines without the notes get empty strings for both.
  for (std::string_view e : {"postgres", "sqlite"}) {
    EXPECT_EQ(structureNote(e), "") << e;
    EXPECT_EQ(outsideNote(e), "") << e;
  }
  EXPECT_TRUE(structureNote("mariadb").starts_with("MariaDB commits a structure change by itself"));
  EXPECT_TRUE(structureNote("mysql").starts_with("MySQL commits"));
  EXPECT_TRUE(outsideNote("mysql").starts_with("They start once the row changes are committed"));
  // Without a commit error the planning error is shown, with its own opening words and a full
  // stop.
  EXPECT_EQ(reviewError(std::nullopt, Error("no key for public.t")), "These changes cannot be committed: no key for public.t.");
  EXPECT_EQ(reviewError(std::nullopt, std::nullopt), "");
}

TEST(StagedTexts, CardsOfReviewItems) {
  app::ReviewItem up{.ID = "4", .Kind = changeset::ChangeKind::Update, .Target = "t", .SQL = "UPDATE …;",
                     .Copy = "UPDATE full;"};
  up.Diff = {{"name", driver::Cell::Of("a"), driver::Cell::Of("b"), false}};
  // Copied from the update so that the insert carries a diff as well; the card has to leave it out
  // because of the kind.
  app::ReviewItem ins = up;
  ins.Kind = changeset::ChangeKind::Insert;
  ins.Diff = {{"name", driver::Cell::NullCell(), driver::Cell::Of("b"), true}};
  app::ReviewItem ddl{.ID = "5", .Kind = changeset::ChangeKind::DDL, .Destructive = true, .Outside = true};
  kit::ReviewChange c = reviewCard(up);
  EXPECT_EQ(c.Kind, kit::ChangeUpdate);
  ASSERT_EQ(c.Diff.size(), 1u);
  EXPECT_EQ(c.Diff[0].After.Text, "b");
  EXPECT_EQ(c.Copy, "UPDATE full;");
  EXPECT_EQ(reviewCard(ins).Kind, kit::ChangeInsert);
  EXPECT_TRUE(reviewCard(ins).Diff.empty()) << "value diffs for updates only";
  EXPECT_EQ(changeKind(changeset::ChangeKind::Delete), kit::ChangeDelete);
  kit::ReviewChange d = reviewCard(ddl);
  EXPECT_EQ(d.Kind, kit::ChangeDDL);
  EXPECT_TRUE(d.Destructive && d.Outside);
}

TEST(DetailFields, QuickBitsNowAndTypes) {
  using K = driver::Kind;
  // quick is a set of bits, so a row of the table can expect two offers at once, as the decimal of
  // a new row does with zero and default.
  struct Case {
    K kind;
    std::string_view type;
    bool newRow;
    uint8_t quick;
  };
  const Case cases[] = {
      {K::Text, "text", false, kit::QuickEmpty},
      {K::Other, "citext", false, kit::QuickEmpty},
      {K::Int, "integer", false, kit::QuickZero},
      {K::Decimal, "numeric(10,2)", true, kit::QuickZero | kit::QuickDefault},
      {K::Int, "tinyint(1)", false, kit::QuickBoolDigit},
      {K::Bool, "boolean", false, kit::QuickBoolTF},
      {K::JSON, "jsonb", false, kit::QuickJSON},
      {K::Other, "uuid", false, kit::QuickUUID},
      {K::Text, "UUID ", false, kit::QuickUUID},
      {K::Time, "date", false, 0},
      {K::Bytes, "bytea", true, kit::QuickDefault},
  };
  // The type's name can outweigh the kind: "tinyint(1)" is an integer but gets the boolean digit,
  // and "UUID " is matched despite its capitals and the blank at its end.
  for (const auto& c : cases) EXPECT_EQ(quickBits(c.kind, c.type, c.newRow), c.quick) << c.type;

  struct NowCase {
    std::string_view type;
    uint8_t now;
    bool zone;
  };
  const NowCase nows[] = {
      {"date", kit::NowDate, false},
      {"time without time zone", kit::NowTime, false},
      {"timestamp with time zone", kit::NowDateTime, true},
      {"timestamptz", kit::NowDateTime, true},
      {"datetime", kit::NowDateTime, false},
      {"interval", kit::NowNone, false},
  };
  // The second value tells whether a zone belongs to the time; both spellings of the zoned
  // timestamp must give the same pair.
  for (const auto& c : nows) EXPECT_EQ(nowOf(driver::Kind::Time, c.type), std::make_pair(c.now, c.zone)) << c.type;
  // Here the kind decides: a text column whose type reads "date" is offered no current time.
  EXPECT_EQ(nowOf(driver::Kind::Text, "date"), std::make_pair(uint8_t(kit::NowNone), false));
  EXPECT_EQ(detailTypes("active"), kit::TypesActive);
  EXPECT_EQ(detailTypes("hidden"), kit::TypesHidden);
  EXPECT_EQ(detailTypes(""), kit::TypesAll);
}

// A shop in SQLite with its window, drawn without a window.
struct Shop {
  // The fixture is declared first and so destroyed last, after the view and the connection that
  // use its application.
  AppFixture fx;
  View v;
  kit::testing::Driver d;
  std::shared_ptr<app::OpenConn> oc;

  // Builds a small database file, connects the application to it and hooks the view to the test
  // driver. The environment is a parameter because production changes the road to a commit.
  explicit Shop(conn::Env env = conn::EnvDev) {
    std::string path = fx.dir.Path() + "/shop.db";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The table has one column for each case the tests need: a nullable text, a NOT NULL integer
    // with a default and a blob. The view is there for the refusal to rename.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT, total INTEGER NOT NULL DEFAULT 0, "
                           "body BLOB);"
                           "INSERT INTO orders VALUES (1, 'first', 10, x'48656c6c6f'), (2, NULL, 20, NULL);"
                           "CREATE VIEW recent AS SELECT id FROM orders;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The raw handle is closed before the application opens the same file.
    sqlite3_close(db);
    auto p = app::testutil::SQLiteProfile(path);
    p.Env = env;
    auto c = app::testutil::Connect(*fx.app, p);
    oc = fx.app->Open(c);
    auto s = c->Schema(Context::Background(), false);
    EXPECT_TRUE(s);
    // The schema is put in place by hand, so the tests need not wait for it to load.
    oc->schema = std::make_shared<const driver::Schema>(*s);
    v.Use(ModelsOf(*fx.app));
    d.size = {1200, 800};
    // The lambda keeps a pointer to this Shop, so a Shop must stay where it was built.
    d.build = [this](platform::Frame& f) { return v(f); };
  }
  // Opens orders and waits for its rows.
  std::shared_ptr<app::Tab> orders() {
    fx.app->OpenTable("main", "orders");
    auto t = oc->ActiveTab();
    d.Run();
    // Loaded rows are not enough: tests that stage edits also need the editable table, so both are
    // waited for. On a timeout the streamed values show which part was missing.
    EXPECT_TRUE(fx.Until([&] { return t->rows && !t->rows->Loading() && app::TableData::Of(*t).Editable(); }))
        << (t->Err() ? t->Err()->Message() : "") << " rows " << bool(t->rows) << " state " << int(oc->State)
        << " active " << (fx.app->ActiveConn() == oc);
    // One more frame, so that the view has drawn the loaded rows before a test acts on them.
    d.Run();
    return t;
  }
  // Runs posted work (background completions) until pred holds.
  bool until(const std::function<bool()>& pred) { return fx.win.RunUntil(pred, std::chrono::seconds(30)); }
  reviewView& review() { return v.conn(oc->ID()).review; }
};

// The state is set by hand in this test; the real connection to the file stays up, which lets it
// go back to open at once.
TEST(ReviewOpen, RefusalsComeBeforeTheConnectionsState) {
  Shop s;
  auto t = s.orders();
  s.oc->State = app::ConnFailed;
  s.v.OpenReview();
  EXPECT_EQ(s.v.waitingToast(), "No changes are staged: there is nothing to review.");
  s.oc->State = app::ConnOpen;
  // Row 0, column 1 is the note of the first order. From here on one change is staged, so the next
  // refusal can only come from the state.
  ASSERT_TRUE(app::TableData::Of(*t).Editable()->Set(0, 1, driver::Cell::Of("edited")));
  s.oc->State = app::ConnConnecting;
  s.v.OpenReview();
  EXPECT_EQ(s.v.waitingToast(), s.oc->Profile.Name + " is not connected: reconnect to review and commit its changes.");
  EXPECT_FALSE(s.review().sheet.Open);
  s.oc->State = app::ConnOpen;
  // The command must lead to the same place as the direct call.
  EXPECT_TRUE(s.v.Run("review-changes"));
  EXPECT_TRUE(s.review().sheet.Open);
  s.d.Run();
  EXPECT_NE(s.d.Find("Review 1 change"), nullptr);
  // The connection leaving the open state closes the sheet.
  s.oc->State = app::ConnFailed;
  s.d.Run();
  EXPECT_FALSE(s.review().sheet.Open);
}

TEST(ReviewOpen, CardsAreMadeAgainOnlyWhenTheListOrTheFlagMoves) {
  Shop s;
  auto t = s.orders();
  auto& et = *app::TableData::Of(*t).Editable();
  ASSERT_TRUE(et.Set(0, 1, driver::Cell::Of("edited")));
  s.v.OpenReview();
  s.d.Run();
  reviewView& rv = s.review();
  // The later checks compare with this count, so they do not depend on how many builds it took to
  // get here.
  uint64_t builds = rv.builds;
  ASSERT_EQ(rv.items.size(), 1u);
  EXPECT_NE(rv.items[0].SQL.find("\"note\""), std::string::npos) << rv.items[0].SQL;
  s.d.Run();
  EXPECT_EQ(rv.builds, builds) << "nothing moved";
  // Set by hand to show that the rebuild takes the acknowledgement back.
  rv.sheet.Outside = true;
  rv.sheet.DetectConcurrent = false;  // the check box
  s.d.Run();
  EXPECT_EQ(rv.builds, builds + 1);
  EXPECT_FALSE(rv.sheet.Outside) << "a new list is acknowledged again";
  // An edit in the second row moves the change set's version, the other half of the cache key, and
  // adds a second card.
  ASSERT_TRUE(et.Set(1, 1, driver::Cell::Of("second")));
  s.d.Run();
  EXPECT_EQ(rv.builds, builds + 2);
  EXPECT_EQ(rv.items.size(), 2u);
  // Discarding one card keeps the sheet; the last closes it and forgets
  // the typed name, keeping the concurrency choice.
  rv.sheet.Confirm = "typed";
  // Discarded behind the sheet's back, straight in the change set; the sheet learns of it in the
  // next frame, through the version.
  s.oc->Changes->Discard(rv.items[0].ID);
  s.d.Run();
  EXPECT_TRUE(rv.sheet.Open);
  EXPECT_EQ(rv.items.size(), 1u);
  const auto* discard = s.d.Find("Discard change 1", platform::Role::Button);
  ASSERT_NE(discard, nullptr);
  // This time the card's own button is used, so reviewSheet itself finds the set empty and closes
  // in the same pass.
  s.d.Click("Discard change 1", platform::Role::Button);
  EXPECT_EQ(s.oc->Changes->Len(), 0u);
  EXPECT_FALSE(rv.sheet.Open);
  EXPECT_TRUE(rv.sheet.Confirm.empty());
  EXPECT_FALSE(rv.sheet.DetectConcurrent) << "the user's choice stays";
}

TEST(CommitWithoutReview, RefusalsAndTheProductionQuestion) {
  // Production, so that a commit on any of the three roads below has to be confirmed by typing.
  Shop s(conn::EnvProduction);
  auto t = s.orders();
  auto& et = *app::TableData::Of(*t).Editable();
  ASSERT_TRUE(et.Set(0, 1, driver::Cell::Of("edited")));
  s.d.Run();
  // Refused before it starts: not connected.
  s.oc->State = app::ConnFailed;
  s.d.Click("More actions on the changes", platform::Role::Button);
  s.d.Click("Commit without review", platform::Role::MenuItem);
  // The refusal comes instead of the production question, not after it.
  EXPECT_EQ(s.v.lastToast(), s.oc->Profile.Name + " is not connected: reconnect to commit its changes.");
  // Through the changes button's menu: the production question first.
  s.oc->State = app::ConnOpen;
  s.d.Run();
  s.d.Click("More actions on the changes", platform::Role::Button);
  s.d.Click("Commit without review", platform::Role::MenuItem);
  s.d.Run();
  // The dialog is looked up by its title, which carries the count and the profile's name.
  ASSERT_NE(s.d.Find("Commit 1 change to " + s.oc->Profile.Name + "?", platform::Role::Dialog), nullptr);
  const auto* go = s.d.Find("Commit 1 change", platform::Role::Button);
  ASSERT_NE(go, nullptr);
  EXPECT_TRUE(go->Disabled) << "until the database's name is typed";
  s.d.Click("Cancel", platform::Role::Button);
  EXPECT_EQ(s.oc->Changes->Len(), 1u) << "nothing committed";
  // The button belongs to the dialog, so its absence shows that cancelling closed the question.
  EXPECT_EQ(s.d.Find("Commit 1 change", platform::Role::Button), nullptr);

  // Save this row asks the same question.
  s.v.ToggleDetail();
  s.d.Run();
  s.d.Run();
  // Goes by another road than the menu: the question has the row's own title, and only that row
  // would be committed.
  s.d.Click("Save this row", platform::Role::Button);
  s.d.Run();
  ASSERT_NE(s.d.Find("Save this row to " + s.oc->Profile.Name + "?", platform::Role::Dialog), nullptr);
  s.d.Click("Cancel", platform::Role::Button);

  // The review sheet asks for it in its own field.
  s.v.OpenReview();
  s.d.Run();
  const auto* commit = s.d.Find("Commit 1 change", platform::Role::Button);
  ASSERT_NE(commit, nullptr);
  EXPECT_TRUE(commit->Disabled);
  // The name asked for is the label of the database, here the file's name. Filling the state
  // stands for typing, and the button is free in the next frame.
  s.review().sheet.Confirm = "shop.db";
  s.d.Run();
  EXPECT_FALSE(s.d.Find("Commit 1 change", platform::Role::Button)->Disabled);
  s.d.Click("Commit 1 change", platform::Role::Button);
  // The commit runs in the background, so the test waits for the emptied change set and for the
  // toast, which comes from the callback.
  ASSERT_TRUE(s.until([&] { return s.oc->Changes->Len() == 0 && !s.v.waitingToast().empty(); }));
  EXPECT_TRUE(s.v.waitingToast().starts_with("Committed 1 change to " + s.oc->Profile.Name + " \u00b7 "));
  // The callback closed the sheet and cleared the name because this commit came from the review.
  EXPECT_FALSE(s.review().sheet.Open);
  EXPECT_TRUE(s.review().sheet.Confirm.empty());
}


TEST(DetailPaneInWindow, FieldsStageAndAutoOpenOnce) {
  Shop s;
  auto t = s.orders();
  auto& et = *app::TableData::Of(*t).Editable();
  // An empty reason means that nothing blocks edits of the row; it is handed on to each field
  // below.
  std::string reason = et.RowBlock(0);
  EXPECT_EQ(reason, "");
  kit::DetailField note = detailField(et, 0, 1, reason);
  EXPECT_EQ(note.Column, "note");
  EXPECT_EQ(note.Text(), "first");
  EXPECT_TRUE(note.Editable);
  EXPECT_EQ(note.Quick, kit::QuickEmpty);
  kit::DetailField total = detailField(et, 0, 2, reason);
  // Follows from NOT NULL in the table's definition, and the refused stage further down relies on
  // it.
  EXPECT_TRUE(total.NotNull);
  kit::DetailField body = detailField(et, 0, 3, reason);
  // A blob is shown as binary, with the reason why it can't be edited as text.
  EXPECT_EQ(body.Kind, kit::DetailBinary);
  EXPECT_EQ(body.Why, BinaryWhy);
  // A staged new row: "New row" and every field offers the default.
  auto added = et.Insert();
  ASSERT_TRUE(added);
  // The default is tested as one bit, since a new row's field may offer others beside it.
  EXPECT_TRUE(detailField(et, *added, 1, et.RowBlock(*added)).Quick & kit::QuickDefault);
  s.oc->Changes->DiscardAll();

  // The pane's stages reach the overlay; the second of three refused stops
  // the rest, the first stays staged.
  tabView& tv = s.v.conn(s.oc->ID()).tab(t->ID);
  tv.showDetail(true);
  s.d.Run();
  s.d.Run();
  ASSERT_NE(s.d.Find("Fields of Row 1"), nullptr);
  // The first stage sets note, the second wants NULL in total, which is NOT NULL and refuses it,
  // and the third sets note again. Were the third still run, the value below would be "third".
  tv.pane.autoStages = {{1, {false, "typed"}, false}, {2, {}, true}, {1, {false, "third"}, false}};
  s.d.Run();
  auto [v, ok] = et.Value(0, 1);
  (void)ok;
  EXPECT_EQ(v.Text, "typed");
  EXPECT_FALSE(tv.notice.empty()) << "the refusal is the tab's notice";
  s.d.Run();
  EXPECT_NE(s.d.Find("Save this row", platform::Role::Button), nullptr);
}

// Follows the setting through its life: no pane without a selection, a pane at the first selected
// cell, and none after the user has closed it.
TEST(DetailPaneInWindow, OpensByItselfOnlyOnce) {
  Shop s;
  auto t = s.orders();
  auto settings = s.fx.app->Settings();
  settings.DetailAutoOpen = true;
  s.fx.app->SetSettings(settings);
  tabView& tv = s.v.conn(s.oc->ID()).tab(t->ID);
  s.d.Run();
  EXPECT_FALSE(tv.detail) << "nothing chosen yet";
  tv.grid.Selection.Add(0);  // a click on a cell
  s.d.Run();
  EXPECT_TRUE(tv.detail);
  s.v.ToggleDetail();
  EXPECT_FALSE(tv.detail);
  // A different row is chosen, so that the check below sees a real change of selection and not the
  // old one.
  tv.grid.Selection.Clear();
  tv.grid.Selection.Add(1);
  tv.grid.Cursor = 1;
  s.d.Run();
  EXPECT_FALSE(tv.detail) << "after the user closed it, choosing cells leaves it closed";
}

TEST(SaveRows, RefusalsDefaultNamesAndTheWrittenFile) {
  Shop s;
  std::vector<View::SaveAsk> asks;
  std::string answer;
  // Stands in for the file dialog: records what was asked and answers at once with whatever answer
  // holds at that moment.
  s.v.ChooseSave = [&](View::SaveAsk ask, std::function<void(std::string, std::optional<Error>)> done) {
    asks.push_back(ask);
    done(answer, std::nullopt);
  };
  // A fixed clock makes the suggested names predictable. The moment is late on 14 November 2023 in
  // UTC, already the 15th further east, so the check below stops before the day's last digit.
  s.v.Now = [] { return std::chrono::system_clock::from_time_t(1700000000); };
  s.v.SaveTableRows(app::FormatCSV);
  EXPECT_EQ(s.v.waitingToast(), "Open a table with rows to save from.");
  auto t = s.orders();
  // The rows may still be there, but in structure mode the tab doesn't show them, so saving is
  // refused as before.
  s.fx.app->Structures().SetMode(t, "structure");
  s.v.SaveTableRows(app::FormatCSV);
  EXPECT_EQ(s.v.waitingToast(), "Open a table with rows to save from.");
  s.fx.app->Structures().SetMode(t, "data");
  s.d.Run();
  // Going back to the data may load the rows again; saving has to wait until they are there.
  s.fx.Until([&] { return t->rows && !t->rows->Loading(); });

  s.v.SaveTableRows(app::FormatJSON);  // cancelled: nothing happens
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].Title, "Save the loaded rows of orders as JSON");
  EXPECT_TRUE(asks[0].Suggested.starts_with("orders-2023111")) << asks[0].Suggested;
  EXPECT_TRUE(asks[0].Suggested.ends_with(".json"));
  EXPECT_EQ(asks[0].Extension, "json");

  answer = s.fx.dir.Path() + "/orders.csv";
  s.v.SaveTableRows(app::FormatCSV);
  // The file is written in the background and the toast comes afterwards, so the file can be read
  // once the toast is there.
  ASSERT_TRUE(s.until([&] { return !s.v.waitingToast().empty(); }));
  // Neither reason for missing rows is added, as the table's two rows are all loaded.
  EXPECT_EQ(s.v.waitingToast(), "Saved 2 rows to orders.csv");
  std::ifstream in(answer);
  std::stringstream body;
  body << in.rdbuf();
  EXPECT_TRUE(body.str().starts_with("id,note,total,body")) << body.str();

  // A failed write names the file in the tab's notice.
  answer = s.fx.dir.Path() + "/missing/dir/orders.csv";
  s.v.SaveTableRows(app::FormatCSV);
  tabView& tv = s.v.conn(s.oc->ID()).tab(t->ID);
  ASSERT_TRUE(s.until([&] { return !tv.notice.empty(); }));
  EXPECT_TRUE(tv.notice.starts_with("Could not save orders.csv: ")) << tv.notice;
}

TEST(TableActions, DuplicateRowsAndRenameTable) {
  Shop s;
  auto t = s.orders();
  tabView& tv = s.v.conn(s.oc->ID()).tab(t->ID);
  // With no selection the cursor's row is copied, which stages one insert.
  s.v.DuplicateRows();
  EXPECT_EQ(s.oc->Changes->Len(), 1u) << "the cursor's row when none is selected";
  s.oc->Changes->DiscardAll();
  tv.grid.Selection.Add(0);
  tv.grid.Selection.Add(1);
  s.d.Run();
  s.v.DuplicateRows();
  EXPECT_EQ(s.oc->Changes->Len(), 2u);
  // The table's rows are 0 and 1, so the copies are added from 2 on.
  EXPECT_EQ(tv.grid.Cursor, 2) << "the cursor on the first copy";
  s.oc->Changes->DiscardAll();

  s.v.RenameTable();
  // Renaming belongs to the structure, so the tab changes its mode before the question is raised.
  EXPECT_EQ(t->Mode, "structure");
  EXPECT_TRUE(tv.renameAsk);
  s.fx.app->OpenTable("main", "recent");
  auto view = s.oc->ActiveTab();
  s.d.Run();
  // Whether it is a table or a view is known only from its definition, so that has to be loaded
  // before the refusal can be tested.
  ASSERT_TRUE(s.fx.Until([&] { return app::TableData::Of(*view).TableDef() != nullptr; }));
  s.v.RenameTable();
  EXPECT_EQ(s.v.waitingToast(),
            "recent is a view, so its columns and indexes can't be edited here. Change it with SQL in a Query tab.");
  // A refused rename must leave the tab in the mode it was in.
  EXPECT_EQ(view->Mode, "data");
  // The view is still the active tab, so the message below also shows that the read-only refusal
  // comes before the one for views.
  s.oc->Profile.ReadOnly = true;
  s.v.RenameTable();
  EXPECT_EQ(s.v.waitingToast(), "This connection is read-only, so its structure can't be changed.");
}

}  // namespace
}  // namespace bexlune::ui::mainwin
