// The query tab without a window: the find over a result's rows, the
// snippet menus and names, the editor's marks and the rows of a copy.

#include "app/connecting/complete.h"
#include "app/hub/connection.h"
#include "app/hub/do.h"
#include "app/picker/picker.h"
#include "app/runs/records.h"
#include "app/hub/openconn.h"
#include "ui/mainwin/query.h"

#include <gtest/gtest.h>

#include "app/workspace/workspace.h"
#include "app/number_rows_test.h"
#include "core/driver/driver.h"
#include "ui/kit/status.h"
#include "ui/theme/tokens.h"

#include <cstdlib>
#include <ctime>
#include <set>

namespace bexlune::ui::mainwin {
namespace {

using namespace std::chrono_literals;
using app::ResultState;

std::shared_ptr<app::Rows> people() {
  auto cell = [](const char* s) { return s ? driver::Cell{false, s} : driver::Cell{true, ""}; };
  return app::Rows::NewRows({driver::Column{.Name = "name"}, driver::Column{.Name = "city"}},
                            {{cell("Ada Lovelace"), cell("London")},
                             {cell("Grace Hopper"), cell(nullptr)},
                             {cell("ada"), cell("Zürich")},
                             {cell("Linus"), cell("HELSINKI")}});
}

TEST(QueryFind, CaseFoldedAcrossColumns) {
  auto rows = people();
  struct {
    const char* text;
    std::vector<int> want;
  } cases[] = {
      {"ada", {0, 2}},  {"ADA", {0, 2}},   {"lon", {0}},      {"helsinki", {3}}, {"Zürich", {2}},
      {"zü", {2}},      {"nope", {}},      {"a l", {0}},      {"", {}},         {"NULL", {}},  // a null is no text
  };
  for (const auto& c : cases) {
    rowFind find;
    find.Set(c.text);
    find.Finish(*rows);
    EXPECT_EQ(find.Found(), c.want) << c.text;
    EXPECT_EQ(find.Active(), std::string_view(c.text) != "");
  }
}

TEST(QueryFind, ABudgetSpreadsTheScanOverFramesWithTheSameResult) {
  std::vector<driver::Row> data;
  for (int i = 0; i < 20000; i++) data.push_back({driver::Cell{false, "row " + std::to_string(i)}, driver::Cell{false, i % 7 == 0 ? "Seven" : "x"}});
  auto rows = app::Rows::NewRows({driver::Column{.Name = "a"}, driver::Column{.Name = "b"}}, data);
  // A clock that moves one millisecond each time it is read.
  auto t = std::chrono::steady_clock::time_point{};
  rowFind::Now now = [&] { return t += 1ms; };
  rowFind find;
  find.Set("SEVEN");
  int frames = 0;
  while (!find.Step(*rows, 4ms, now)) {
    frames++;
    ASSERT_LT(frames, 1000);
    EXPECT_FALSE(find.Done(*rows));
  }
  EXPECT_GT(frames, 2);  // it took several frames
  EXPECT_TRUE(find.Done(*rows));
  rowFind whole;
  whole.Set("seven");
  whole.Finish(*rows);
  EXPECT_EQ(find.Found(), whole.Found());
  EXPECT_EQ(find.Found().size(), size_t((20000 + 6) / 7));

  // A keystroke that changes the text starts again; the same text keeps going.
  find.Set("SEVEN");
  EXPECT_TRUE(find.Done(*rows));
  find.Set("row 1999");
  EXPECT_FALSE(find.Done(*rows));
  find.Finish(*rows);
  EXPECT_EQ(find.Found(), (std::vector<int>{1999, 19990, 19991, 19992, 19993, 19994, 19995, 19996, 19997, 19998, 19999}));
  // Another result starts over.
  auto other = people();
  find.Set("ada");
  find.Step(*rows, 4ms, now);
  EXPECT_FALSE(find.Done(*other));
  find.Finish(*other);
  EXPECT_EQ(find.Found(), (std::vector<int>{0, 2}));
}

TEST(QueryFind, FoldsEveryScript) {
  struct {
    const char* text;
    const char* needle;
    bool want;
  } cases[] = {
      {"xAbCx", "abc", true},       {"ZÜRICH", "zürich", true},  {"zürich", "ZÜRICH", true},
      {"ΣΟΦΊΑ", "σοφία", true},     {"Москва", "МОСКВА", true},  {"straße", "STRASSE", false},  // one to one only
      {"\u212A", "k", true},        {"Kelvin", "\u212Aelvin", true},  // the Kelvin sign folds to k
      {"İstanbul", "istanbul", false}, {"abc", "", true},        {"ab", "abc", false},
      {"\xff\xfe" "abc", "ABC", true},  {"naïve", "NAÏVE", true},  {"x", "é", false},
  };
  for (const auto& c : cases) EXPECT_EQ(containsFold(c.text, c.needle), c.want) << c.text << " / " << c.needle;
  // Blank around the text is no part of it; a blank text is no find.
  rowFind find;
  find.Set("  zü\t");
  EXPECT_EQ(find.Text(), "zü");
  find.Set(" \u00a0 ");
  EXPECT_FALSE(find.Active());
}

// ---- snippets ----

store::Snippet snip(std::string id, std::string name) { return {.ID = std::move(id), .Name = std::move(name)}; }

std::vector<std::string> menuLines(const std::vector<platform::MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) {
    using K = platform::MenuItem::Kind;
    std::string line = it.Type == K::Separator ? "---" : it.Key() + (it.Disabled ? " (off)" : "");
    if (it.Type == K::Submenu) line = it.Label + " > " + menuLines(it.Items).front() + " …" + std::to_string(it.Items.size());
    out.push_back(line);
  }
  return out;
}

TEST(QuerySnippets, Menus) {
  using V = std::vector<std::string>;
  EXPECT_EQ(menuLines(snippetMenu({}, "orders", false)), (V{"save", "---", "No snippets saved for orders (off)"}));
  EXPECT_EQ(menuLines(snippetMenu({}, "orders", true)), (V{"save (off)", "---", "No snippets saved for orders (off)"}));
  auto two = snippetMenu({snip("a1", "daily"), snip("b2", "weekly")}, "orders", false);
  EXPECT_EQ(menuLines(two), (V{"save", "---", "open:a1", "open:b2", "---", "Delete snippet > delete:a1 …2"}));
  EXPECT_EQ(two[0].Label, "Save as snippet…");
  EXPECT_EQ(two[2].Label, "daily");
  EXPECT_EQ(two[5].Items[1].Label, "weekly…");
  EXPECT_EQ(menuLines(openSnippetMenu({snip("a1", "daily")}, "orders")), (V{"open:a1"}));
  EXPECT_EQ(menuLines(openSnippetMenu({}, "orders")), (V{"No snippets saved for orders (off)"}));
}

TEST(QuerySnippets, ProposedNameAndReplace) {
  struct {
    const char* title;
    const char* bound;
    const char* proposed;
  } cases[] = {{"Query 3", "", ""}, {"Query 3", "s1", "Query 3"}, {"daily", "s1", "daily"}, {"Orders", "", "Orders"}};
  for (const auto& c : cases) {
    app::Tab t;
    t.Title = c.title;
    app::Workspace::Of(t).snippet = c.bound;
    queryView qv;
    qv.snippetErr = "old";
    qv.replace = "old";
    askSnippetName(t, qv);
    EXPECT_TRUE(qv.snippet.Open);
    EXPECT_EQ(qv.snippet.Value, c.proposed) << c.title;
    EXPECT_EQ(qv.snippetErr, "");
    EXPECT_EQ(qv.replace, "");
  }
  // The button reads "Replace" while the typed name is the one told to exist.
  queryView qv;
  qv.replace = "DAILY";
  for (auto [typed, want] : {std::pair{"DAILY", true}, {" daily ", true}, {"Daily2", false}, {"", false}}) {
    qv.snippet.Value = typed;
    EXPECT_EQ(replacing(qv), want) << typed;
  }
  qv.replace = "Ölkosten";
  qv.snippet.Value = "ÖLKOSTEN";
  EXPECT_TRUE(replacing(qv));
}

// ---- editor marks ----

TEST(QueryMarks, ScaledAlpha) {
  for (auto [a, share, want] : {std::tuple{255, 0.06, 15}, {128, 0.06, 8}, {0, 0.06, 0}, {255, 1.5, 255}, {255, -1.0, 0}})
    EXPECT_EQ(int(scaledAlpha({1, 2, 3, uint8_t(a)}, share).A), want) << a << " " << share;
}

std::shared_ptr<app::Run> markedRun(uint64_t version) {
  auto run = std::make_shared<app::Run>();
  run->plan.text = "SELECT 1;\nUPDATE t SET a = 1;\n\nSELECT pg_sleep(9);\nSELECT 4;";
  run->plan.version = version;
  int64_t starts[] = {0, 10, 31, 51};
  ResultState states[] = {app::ResultDone, app::ResultDone, app::ResultFailed, app::ResultNotRun};
  for (int i = 0; i < 4; i++) {
    auto r = std::make_shared<app::RunResult>();
    r->N = i + 1;
    r->State = states[i];
    r->Verb = "SELECT";
    r->SQL = "SELECT " + std::to_string(i + 1);
    r->Start = starts[i];
    run->Results.push_back(r);
  }
  run->Results[1]->Writes = run->Results[1]->InTx = true;
  run->Results[2]->Err = Wrap(ErrCanceled, "run");
  return run;
}

TEST(QueryMarks, BandGutterAndSignature) {
  const theme::Tokens& light = theme::Light();
  auto run = markedRun(7);
  editorMarks m;
  app::RunTarget second{.N = 2, .Count = 1, .Of = 4, .FirstLine = 1, .LastLine = 1};
  ASSERT_TRUE(markEditor(light, run.get(), true, 7, second, m));
  ASSERT_EQ(m.band.size(), 1u);
  EXPECT_EQ(m.band[0].First, 1u);
  EXPECT_EQ(m.band[0].Colour, scaledAlpha(light.Select, 0.06));
  using G = editorMarks::Gutter;
  // Done, a write in the open transaction, cancelled; the statement not run has no mark.
  EXPECT_EQ(m.gutter, (std::vector<G>{{0, light.Ok}, {1, light.Butter}, {3, light.Muted}}));
  // Nothing moved: nothing changes.
  EXPECT_FALSE(markEditor(light, run.get(), true, 7, second, m));
  // The transaction ended: the write is marked done.
  ASSERT_TRUE(markEditor(light, run.get(), false, 7, second, m));
  EXPECT_EQ(m.gutter[1].Colour, light.Ok);
  // Another theme recolours.
  ASSERT_TRUE(markEditor(theme::Dark(), run.get(), false, 7, second, m));
  EXPECT_EQ(m.gutter[0].Colour, theme::Dark().Ok);
  // A failure that is no cancellation is marked in Danger.
  run->Results[2]->Err = Error("division by zero");
  ASSERT_TRUE(markEditor(light, run.get(), false, 7, second, m));
  EXPECT_EQ(m.gutter[2].Colour, light.Danger);
  // One statement in the text, or a selection of several: no band.
  ASSERT_TRUE(markEditor(light, run.get(), false, 7, app::RunTarget{.N = 1, .Count = 1, .Of = 1}, m));
  EXPECT_TRUE(m.band.empty());
  EXPECT_FALSE(markEditor(light, run.get(), false, 7, app::RunTarget{.N = 0, .Count = 2, .Of = 4}, m));
  // Editing the text after the run takes every gutter mark away.
  ASSERT_TRUE(markEditor(light, run.get(), false, 8, std::nullopt, m));
  EXPECT_TRUE(m.gutter.empty());
  // A restored run shows none either.
  auto restored = markedRun(8);
  restored->Restored = app::Restored{};
  markEditor(light, restored.get(), false, 8, std::nullopt, m);
  EXPECT_TRUE(m.gutter.empty());
  markEditor(light, nullptr, false, 8, std::nullopt, m);
  EXPECT_TRUE(m.gutter.empty());
}

TEST(QueryMarks, SignatureFollowsEveryState) {
  auto run = markedRun(1);
  EXPECT_EQ(marksSig(nullptr, true), 0u);
  uint64_t want = 31 * 4 + 8;
  for (const auto& r : run->Results) want = want * 131 + 3 * uint64_t(r->State) + (r->InTx ? 1 : 0);
  EXPECT_EQ(marksSig(run.get(), true), want);
  EXPECT_NE(marksSig(run.get(), false), want);
  std::set<uint64_t> seen{want};
  for (auto s : {app::ResultWaiting, app::ResultRunning, app::ResultFailed, app::ResultNotRun}) {
    run->Results[1]->State = s;
    EXPECT_TRUE(seen.insert(marksSig(run.get(), true)).second) << int(s);
  }
}

TEST(QueryResults, CopiedRowsOfAFind) {
  std::vector<int> found = {3, 8, 20};
  EXPECT_EQ(resultRowsOf({0, 2}, &found), (std::vector<int>{3, 20}));
  EXPECT_EQ(resultRowsOf({1, 5, -1}, &found), (std::vector<int>{8}));  // past the list: dropped
  EXPECT_EQ(resultRowsOf({0, 2}, nullptr), (std::vector<int>{0, 2}));
}

// SQLite's numbers kept as their values are found by their text.
TEST(QueryFind, SQLiteNumbersAreFoundByTheirText) {
  app::testutil::NumberRows n;
  ASSERT_TRUE(n.kept && n.asText);
  for (const char* text : {"e+", "-0.0", "inf", "3333", "42", "\\x00", "-9223372036854775808", "row 12"}) {
    rowFind kept, asText;
    kept.Set(text);
    asText.Set(text);
    kept.Finish(*n.kept);
    asText.Finish(*n.asText);
    EXPECT_EQ(kept.Found(), asText.Found()) << text;
    EXPECT_FALSE(kept.Found().empty()) << text;
  }
}

}  // namespace
// The grid's row source reads every number of a result (as a copy or a
// column's width does in one frame) as the driver's text, one at a time:
// it keeps no text of the numbers read before.
TEST(QueryResults, SQLiteNumbersReadByTheGridOneAtATime) {
  app::testutil::NumberRows n;
  ASSERT_TRUE(n.kept && n.asText);
  resultRows kept, asText;
  kept.rows = n.kept.get();
  asText.rows = n.asText.get();
  for (int pass = 0; pass < 3; pass++)
    for (int r = 0; r < n.kept->Len(); r++)
      for (int c = 0; c < 3; c++) {
        const grid::CellView got = kept.Cell(r, c), want = asText.Cell(r, c);
        ASSERT_EQ(got.Null, want.Null) << r << " " << c;
        ASSERT_EQ(got.Text, want.Text) << r << " " << c;
      }
  EXPECT_LE(n.kept->numText.size(), 1u);
}

}  // namespace bexlune::ui::mainwin
