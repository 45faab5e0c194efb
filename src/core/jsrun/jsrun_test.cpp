/*
 * Checks the script sandbox from outside: most tests hand a JavaScript body to jsrun::Run, which
 * evaluates it in a runner process, and compare the returned table or the error's text. Some
 * repeat the work with RunInProcess, so that the engine is seen without the process boundary, and
 * others call ReadAnswerTable, StackLine and ScriptError::Text directly. Queries are answered by
 * lambdas in the test's own process, which also serve as the moment to cancel a run, move a fake
 * clock or signal the runner. Tests that follow a particular runner depend on order: its pid has
 * to be read after one run has finished and before the next one takes it.
 */
#include "core/jsrun/jsrun.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsrun/engine.h"
#include "testing/runners.h"

namespace bexlune::jsrun {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Cells = std::vector<std::optional<std::string>>;

// The unit is a string because the callers repeat an emoji that is four bytes of UTF-8; the fill
// constructor of std::string repeats a single byte only.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The kind is what matters here, since it decides how a cell's text crosses into JavaScript. The
// type name "t" is filler that no check reads.
driver::Column Col(std::string name, driver::Kind k) {
  return driver::Column{.Name = std::move(name), .DBType = "t", .Kind = k, .Nullable = true};
}

// A bridge over fixed rows: "fail" anywhere in the statement fails it.
QueryFunc FakeQuery(std::vector<std::string>* seen = nullptr) {
  // The pointer is captured by value, so the vector behind it has to outlive the run; null means
  // nothing is recorded. Statements are recorded before the "fail" test, so failing ones appear in
  // the list as well.
  return [seen](const Context&, const std::string& sql) -> Result<QueryRows> {
    if (seen) seen->push_back(sql);
    if (sql.find("fail") != std::string::npos) return Fail("relation \"nope\" does not exist");
    QueryRows r;
    // The kinds and texts are picked to show conversion: "1" as Int lets a script compute id + 1
    // as 2 where text would give "11", "t" and "f" become booleans, and the second row carries a
    // NULL.
    r.Columns = {Col("id", driver::Kind::Int), Col("name", driver::Kind::Text), Col("ok", driver::Kind::Bool)};
    r.Rows = {{"1", "ann", "t"}, {"2", std::nullopt, "f"}};
    return r;
  };
}

// Uses EXPECT and not ASSERT because a fatal assertion needs a function returning void. After an
// unexpected success it returns an empty ScriptError, so the caller's comparisons fail without a
// crash. The error is returned as a copy, since se points into r, which is often a temporary of
// the calling expression.
ScriptError ErrorOf(const Result<Output>& r) {
  EXPECT_FALSE(r.has_value());
  if (r) return {};
  const ScriptError* se = As<ScriptError>(r.error());
  EXPECT_NE(se, nullptr) << r.error().Message();
  return se ? *se : ScriptError{};
}

std::vector<std::string> Names(const Output& o) {
  std::vector<std::string> n;
  for (const auto& c : o.Columns) n.push_back(c.Name);
  return n;
}

std::vector<driver::Kind> Kinds(const Output& o) {
  std::vector<driver::Kind> k;
  for (const auto& c : o.Columns) k.push_back(c.Kind);
  return k;
}

TEST(Run, ValuesBecomeTables) {
  using K = driver::Kind;
  // names and kinds run in parallel, and each expected row has one cell per name, with nullopt
  // where the script's row had no such item.
  struct Case {
    std::string code;
    std::vector<std::string> names;
    std::vector<K> kinds;
    std::vector<Cells> rows;
  };
  std::string longText(1200, 'x');
  // A lone value becomes one row under "value", arrays fill column1, column2 and so on, and
  // objects give one column per key in the order first met. [1, 'a'] beside the three items of [2,
  // 'b', true] therefore gets a null third cell. A BigInt cell counts as Float, but inside a
  // nested object it is written as a JSON string, as "2" in {"x":[1,"2"]}. Texts keep 1000
  // characters: 1200 x's come out as 999 and an ellipsis.
  const Case cases[] = {
      {"return 42;", {"value"}, {K::Float}, {{"42"}}},
      {"return [[1, 'a'], [2, 'b', true]];", {"column1", "column2", "column3"}, {K::Float, K::Text, K::Bool},
       {{"1", "a", std::nullopt}, {"2", "b", "true"}}},
      {"return [{a: 1, b: null}, {b: 'x', c: 2n}];", {"a", "b", "c"}, {K::Float, K::Text, K::Float},
       {{"1", std::nullopt, std::nullopt}, {std::nullopt, "x", "2"}}},
      // Numbers in some rows and texts in others read as text; a column
      // that is null throughout is text too.
      {"return [{v: 1, n: null}, {v: 'one', n: undefined}];", {"v", "n"}, {K::Text, K::Text},
       {{"1", std::nullopt}, {"one", std::nullopt}}},
      {"return {d: new Date(Date.UTC(2024, 0, 2, 3, 4, 5)), bad: new Date(NaN), o: {x: [1, 2n]}, f: function () {}};",
       {"d", "bad", "o", "f"}, {K::Text, K::Text, K::Text, K::Text},
       {{"2024-01-02T03:04:05.000Z", "Invalid Date", "{\"x\":[1,\"2\"]}", "function () {}"}}},
      {"return 'x'.repeat(1200);", {"value"}, {K::Text}, {{std::string(999, 'x') + "\u2026"}}},
      // Characters are counted, not code units; a lone surrogate cannot
      // be kept as UTF-8.
      {"return ['\\u{1F600}'.repeat(1000), '\\u{1F600}'.repeat(1001), 'a\\ud800b\\udfff'];", {"value"}, {K::Text},
       {{Repeat("\U0001F600", 1000)}, {Repeat("\U0001F600", 999) + "\u2026"}, {"a\uFFFDb\uFFFD"}}},
      // Getters run; arrays behind a proxy are arrays.
      {"return new Proxy([{get a() { return 'got'; }}, [true]], {});", {"a", "column1"}, {K::Text, K::Bool},
       {{"got", std::nullopt}, {std::nullopt, "true"}}},
  };
  // The same expectations hold on both paths. Only the runner's table is turned into bytes and
  // read back, so a case that fails in a runner and passes in process points to the transfer and
  // not to the conversion of values.
  for (const auto& c : cases) for (bool inProcess : {false, true}) {
    SCOPED_TRACE(c.code + (inProcess ? " (in process)" : ""));
    auto r = inProcess ? RunInProcess(Context::Background(), c.code, {}) : jsrun::Run(Context::Background(), c.code, {});
    // Fatal, because the lines below dereference r. It ends the whole test, so the cases after a
    // failing one are not tried.
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_FALSE(r->None);
    EXPECT_EQ(Names(*r), c.names);
    EXPECT_EQ(Kinds(*r), c.kinds);
    EXPECT_EQ(r->Rows, c.rows);
    for (const auto& col : r->Columns) {
      EXPECT_EQ(col.DBType, "script");
      EXPECT_TRUE(col.Nullable);
    }
  }
}

TEST(Run, NothingReturnedAndTheRowLimit) {
  // The code is a function body, so falling off its end returns undefined. That is reported as
  // None with no columns.
  auto none = jsrun::Run(Context::Background(), "let x = 1;", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->None);
  EXPECT_TRUE(none->Columns.empty());

  // One item more than the default of 300 rows. The items are i = 0 to 300 and the first 300 are
  // kept, so the last row reads "299" and the single dropped item sets Truncated.
  auto many = jsrun::Run(Context::Background(), "return Array.from({length: 301}, (_, i) => ({i}));", {});
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->Rows.size(), 300u);
  EXPECT_TRUE(many->Truncated);
  EXPECT_EQ(many->Rows.back(), Cells{"299"});

  // Exactly as many items as MaxRows is a complete result. A comparison off by one would mark it
  // as cut.
  auto exact = jsrun::Run(Context::Background(), "return [1, 2, 3];", {.MaxRows = 3});
  ASSERT_TRUE(exact.has_value());
  EXPECT_FALSE(exact->Truncated);
}

// A runner's answer: its columns (name, kind), then its rows, each cell
// that is not null as its column and text; count, when given, is the row
// count written instead of the true one.
std::string Answer(const std::vector<std::pair<std::string, driver::Kind>>& cols,
                   const std::vector<std::vector<std::pair<std::uint32_t, std::string>>>& rows,
                   std::optional<std::uint32_t> count = {}) {
  // The layout has to match what ReadAnswerTable expects byte for byte: the tag, the columns, two
  // flag bytes, the row count, then the rows. A change to the frame's format has to be made here
  // too, or the well-formed table below is refused.
  std::string b = "O";
  // Appends a number as four bytes in the machine's own byte order. Sizes are narrowed to 32 bits,
  // which the small tables here stay far below.
  auto u32 = [&](size_t v) {
    std::uint32_t n = static_cast<std::uint32_t>(v);
    b.append(reinterpret_cast<const char*>(&n), 4);
  };
  u32(cols.size());
  for (const auto& [name, kind] : cols) {
    u32(name.size());
    b += name;
    // The kind takes a single byte with no length before it, unlike the name, which is preceded by
    // its size.
    b += static_cast<char>(kind);
  }
  // The length is passed explicitly because a string built from the bare literal would end at its
  // first zero byte and add nothing.
  b += std::string("\0\0", 2);  // not truncated, not none
  // A given count replaces the true one without changing the rows that follow, which is how a
  // frame can announce 1,000,000 rows and hold none.
  u32(count.value_or(rows.size()));
  for (const auto& row : rows) {
    // Each row starts with its number of cells, and a null cell is left out entirely. The row {{1,
    // "y"}} is written as count 1, column 1, size 1 and "y", and with two columns it reads back as
    // null and "y".
    u32(row.size());
    for (const auto& [col, text] : row) {
      u32(col);
      u32(text.size());
      b += text;
    }
  }
  return b;
}

TEST(ReadAnswerTable, ReadsTheTableAndRefusesWhatDoesNotHoldTogether) {
  using K = driver::Kind;
  std::string good = Answer({{"a", K::Float}, {"b", K::Text}}, {{{0, "1"}, {1, "x"}}, {{1, "y"}}});
  auto r = ReadAnswerTable(good, {});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Kinds(*r), (std::vector<K>{K::Float, K::Text}));
  EXPECT_EQ(r->Rows, (std::vector<Cells>{{"1", "x"}, {std::nullopt, "y"}}));
  // Cut short anywhere.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ReadAnswerTable(good.substr(0, n), {}).has_value()) << n;

  // empty301 is one row past the default limit of 300. Its rows hold no cells, so the number of
  // rows is the only thing wrong with that frame.
  std::vector<std::vector<std::pair<std::uint32_t, std::string>>> empty301(301), empty100(100);
  // With 100 empty rows these 300 unnamed columns make a frame of only 1,911 bytes, yet the table
  // it describes has 300 × 100 = 30,000 cells. The 1 MiB limit can only refuse it by counting the
  // table that would be built, not the bytes received.
  std::vector<std::pair<std::string, driver::Kind>> wide(300, {"", K::Text});
  struct Case {
    const char* what;
    std::string frame;
    Options opt;
  };
  const Case cases[] = {
      {"a column past the last", Answer({{"a", K::Text}}, {{{1, "x"}}}), {}},
      {"more cells than columns", Answer({{"a", K::Text}}, {{{0, "x"}, {0, "y"}}}), {}},
      {"more rows than a script may return", Answer({{"a", K::Text}}, empty301), {}},
      {"more rows than the frame holds", Answer({{"a", K::Text}}, {}, 1'000'000), {}},
      {"a table past the memory limit", Answer(wide, empty100), {.Memory = 1 << 20}},
      {"a kind no script column has", Answer({{"a", K::Int}}, {{{0, "1"}}}), {}},
  };
  // Each refusal gives the same message, so the test cannot tell which check refused a frame. A
  // new case should be wrong in one way only, and its label in what is the only thing that names
  // it on failure.
  for (const auto& c : cases) {
    auto bad = ReadAnswerTable(c.frame, c.opt);
    ASSERT_FALSE(bad.has_value()) << c.what;
    EXPECT_EQ(bad.error().Message(), "the script engine failed: its answer could not be read") << c.what;
  }
}

TEST(Run, FailuresNameTheirLine) {
  struct Case {
    std::string code;
    std::string text;
  };
  // Lines count from the script's own first line, so whatever is wrapped around the body must not
  // shift them. The runs have no Query, yet query_select(5) is told about its argument and only a
  // proper statement hears that queries are unavailable: the argument is checked first. A thrown
  // plain string has neither a name nor a stack, so its text stands alone.
  const Case cases[] = {
      {"let a = 1;\nlet b = ;\nreturn a;", "SyntaxError: unexpected token in expression: ';' (line 2)"},
      {"let a = 1;\n\nthrow new TypeError('bad value');", "TypeError: bad value (line 3)"},
      {"return undefinedName + 1;", "ReferenceError: 'undefinedName' is not defined (line 1)"},
      {"\nreturn query_select(5);", "TypeError: query_select takes one SQL statement, as a string (line 2)"},
      {"return query_select('select 1');", "Error: query_select is not available here (line 1)"},
      {"return (async function () { return 1; })();",
       "the script returned a Promise: query_select is synchronous, so write the script without async and await"},
      {"throw 'plain text';", "plain text"},
      // Reading the value runs the script's getters: their errors are the
      // script's, without a line.
      {"return [{get a() { throw new RangeError('no a'); }}];", "RangeError: no a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorOf(jsrun::Run(Context::Background(), c.code, {})).Text(), c.text);
  }
}

TEST(Run, NumbersReadAsJavaScriptWritesThem) {
  // Each number travels twice, once as a number that the host writes out and once as the engine's
  // String(v), so no expected texts are needed. The values sit where the notation changes: 1e20 is
  // written in full digits but 1e21 as "1e+21", 1e-6 is "0.000001" but -2.5e-7 keeps its exponent,
  // and -0 loses its sign.
  auto r = jsrun::Run(Context::Background(),
                      "return [0, -0, 7, -1, 0.1, 1 / 3, -2.5e-7, 1e-6, 1.5e-6, 1e21, 1e20, 123456789012345680000, 2 ** 53,\n"
                      "        2 ** 31, -(2 ** 31) - 1, 5e-324, -1.7976931348623157e308, 4.35, 1234.5678, NaN, Infinity,\n"
                      "        -Infinity, 12345678901234567890n].map(v => [v, String(v)]);",
                      {});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // Guards the comparison below: if the first column had crossed as text, both cells would be the
  // engine's own string and would agree without testing anything.
  EXPECT_EQ(Kinds(*r), (std::vector<driver::Kind>{driver::Kind::Float, driver::Kind::Text}));
  // The list holds 23 values, so adding one means changing this number. Without the check an empty
  // table would pass the loop unnoticed.
  ASSERT_EQ(r->Rows.size(), 23u);
  for (const auto& row : r->Rows) EXPECT_EQ(row[0], row[1]);
}

TEST(Run, QueriesReachTheScript) {
  // Plain vectors captured by reference are enough: Run blocks until the script has ended, and it
  // serves the queries on the calling task.
  std::vector<std::string> seen;
  std::vector<std::pair<int, std::string>> progress;
  Options opt{.Query = FakeQuery(&seen), .OnProgress = [&](const Progress& p) { progress.emplace_back(p.Queries, p.SQL); }};
  auto r = jsrun::Run(Context::Background(),
               "const rows = query_select('select * from t');\n"
               "return rows.map(r => ({id: r.id + 1, name: r.name, ok: r.ok, cols: rows.columns.length, more: rows.truncated}));",
               opt);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"id", "name", "ok", "cols", "more"}));
  // The cell "1" arrived as a number, so id + 1 is 2. cols and more read the columns and truncated
  // properties that the row array carries, and the NULL name comes back as a null cell.
  EXPECT_THAT(r->Rows, ElementsAre(Cells{"2", "ann", "true", "3", "false"}, Cells{"3", std::nullopt, "false", "3", "false"}));
  EXPECT_EQ(r->Queries, 1);
  EXPECT_THAT(seen, ElementsAre("select * from t"));
  // One query gives two reports with the same number. The empty statement in the second is what
  // marks the query as finished.
  EXPECT_THAT(progress, ElementsAre(std::pair{1, std::string("select * from t")}, std::pair{1, std::string()}));
}

TEST(Run, FailedQueriesAreNamedUnlessTheScriptThrowsItsOwn) {
  Options opt{.Query = FakeQuery()};
  auto se = ErrorOf(jsrun::Run(Context::Background(), "query_select('select 1');\nquery_select('select fail');\nreturn 1;", opt));
  // The first statement succeeds, so the failing one is number 2. It is counted in Queries as
  // well.
  EXPECT_EQ(se.Query, 2);
  EXPECT_EQ(se.SQL, "select fail");
  EXPECT_EQ(se.Queries, 2);
  EXPECT_EQ(se.Line, 2);
  // For a failed query the text opens with the query's number in place of the JavaScript error's
  // name, so no "Error:" appears.
  EXPECT_EQ(se.Text(), "query 2 failed: relation \"nope\" does not exist (line 2)");

  se = ErrorOf(jsrun::Run(Context::Background(),
                   "try { query_select('select fail'); } catch (e) {\n  throw new Error('my own: ' + e.message);\n}", opt));
  // The script caught the failure and threw an error of its own, which is not tied to a query even
  // though it quotes the message. The line is that of the throw. The caught message is the
  // bridge's bare text, without "query 1 failed".
  EXPECT_EQ(se.Query, 0);
  EXPECT_EQ(se.Text(), "Error: my own: relation \"nope\" does not exist (line 2)");

  // The call past the limit throws, and the script may catch it.
  auto r = jsrun::Run(Context::Background(),
               "let n = 0;\ntry { for (;;) { query_select('select 1'); n++; } } catch (e) { return {n, msg: e.message}; }",
               {.Query = FakeQuery(), .MaxQueries = 5});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The sixth call is refused before it counts. n is raised only after a call returns, so it stops
  // at 5, and Queries agrees.
  EXPECT_EQ(r->Rows, (std::vector<Cells>{{"5", "query_select can run at most 5 queries in one script"}}));
  EXPECT_EQ(r->Queries, 5);
}

// What the script sees of one query's rows, as JSON.
std::string SeenByScript(const QueryRows& rows, const std::string& expr) {
  Options opt{.Query = [&](const Context&, const std::string&) -> Result<QueryRows> { return rows; }};
  // The value is turned into JSON inside the script, so the check sees what the script saw and not
  // what the output conversion made of it. The JSON comes back as one text cell, so an expression
  // has to stay within the 1000 characters a cell keeps.
  auto r = jsrun::Run(Context::Background(), "const r = query_select('select c from t');\nreturn JSON.stringify(" + expr + ");", opt);
  // Failures are returned as text, so that they show up in the caller's comparison beside the
  // expected JSON.
  if (!r) return "failed: " + r.error().Message();
  return r->Rows.size() == 1 && r->Rows[0].size() == 1 ? r->Rows[0][0].value_or("NULL") : "no single cell";
}

TEST(Run, CellsCrossAsNumbersOnlyWhenExact) {
  using K = driver::Kind;
  struct Case {
    K kind;
    std::string text;
    std::string json;
  };
  // 9007199254740992 is 2^53 and crosses as a number; the next integer has no exact double, so it
  // stays text. Decimals pass with 15 significant digits and stay text with 16, a trailing zero
  // included: 123456789012345.0 has 16. The quotes around NaN matter, because JSON would write a
  // numeric NaN as null. Booleans are read in either case, but "1" is not taken for one.
  const Case cases[] = {
      {K::Int, "42", "42"},
      {K::Int, " -7 ", "-7"},
      {K::Int, "9007199254740992", "9007199254740992"},
      {K::Int, "9007199254740993", "\"9007199254740993\""},
      {K::Int, "1.5", "\"1.5\""},
      {K::Decimal, "12.34", "12.34"},
      {K::Decimal, "0.000123456789012345", "0.000123456789012345"},
      {K::Decimal, "1234567890.123456", "\"1234567890.123456\""},
      {K::Decimal, "123456789012345.0", "\"123456789012345.0\""},
      {K::Float, "2.5e3", "2500"},
      {K::Float, "NaN", "\"NaN\""},
      {K::Float, "Infinity", "\"Infinity\""},
      {K::Bool, "T", "true"},
      {K::Bool, "False", "false"},
      {K::Bool, "1", "\"1\""},
      {K::Text, "12", "\"12\""},
      {K::Text, "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {K::Text, "bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SeenByScript(QueryRows{.Columns = {Col("c", c.kind)}, .Rows = {{c.text}}}, "r[0].c"), c.json);
  }
  // NULL is null, a missing cell too; a cell beyond the columns is left
  // out; the columns and the cut travel on the array, out of enumeration.
  QueryRows extra{.Columns = {Col("n", K::Int), Col("m", K::Text)}, .Rows = {{std::nullopt, "5"}, {"1"}, {"2", "x", "y"}},
                  .Truncated = true};
  // JSON.stringify writes only an array's items, so columns and truncated have to be asked for by
  // name. Object.keys is what shows that they do not turn up when a script enumerates the rows.
  EXPECT_EQ(SeenByScript(extra, "{rows: r, keys: Object.keys(r), columns: r.columns, truncated: r.truncated}"),
            "{\"rows\":[{\"n\":null,\"m\":\"5\"},{\"n\":1,\"m\":null},{\"n\":2,\"m\":\"x\"}],\"keys\":[\"0\",\"1\",\"2\"],"
            "\"columns\":[{\"name\":\"n\",\"kind\":\"int\"},{\"name\":\"m\",\"kind\":\"text\"}],\"truncated\":true}");
  // A column named like a built-in property is plain data.
  QueryRows proto{.Columns = {Col("__proto__", K::Text), Col("constructor", K::Int)}, .Rows = {{std::nullopt, "3"}}};
  // The cell under __proto__ is null on purpose: setting it by plain assignment would replace the
  // object's prototype and leave no key behind. The key has to be listed, and the prototype has to
  // be the ordinary one still.
  EXPECT_EQ(SeenByScript(proto, "[Object.keys(r[0]), r[0].constructor, Object.getPrototypeOf(r[0]) === Object.prototype]"),
            "[[\"__proto__\",\"constructor\"],3,true]");
}

// The runner that was running a script, found before the run: a run takes
// the runner started ahead of it.
pid_t NextRunner() {
  // The run uses up a runner and leaves a fresh one waiting, which is the process the caller's
  // next run will take. No other run may come between this call and that one, or the pid belongs
  // to a runner already spent.
  EXPECT_TRUE(jsrun::Run(Context::Background(), "return 1;", {}).has_value());
  auto pids = testing::RunnerProcesses();
  EXPECT_EQ(pids.size(), 1u);
  return pids.empty() ? -1 : pids[0];
}

TEST(Run, LimitsStopTheScript) {
  // JavaScript time: an endless loop, and a runaway regular expression,
  // which the engine would otherwise never interrupt.
  for (std::string code : {"for (;;) {}", "return /(a+)+b/.test('a'.repeat(40));", "return {get a() { for (;;) {} }};"}) {
    SCOPED_TRACE(code);
    // Wall keeps its default of 300 s, so only the JavaScript limit can end these. The getter
    // loops after the function has returned, which shows that reading the result is timed too.
    auto se = ErrorOf(jsrun::Run(Context::Background(), code, {.CPU = 100ms}));
    EXPECT_EQ(se.Text(), "the script ran JavaScript for more than 100ms (its queries not counted) and was stopped");
  }

  // Time inside queries is not JavaScript time: only the wall limit stops a
  // script that waits on its queries. JavaScript time runs on a clock that
  // moves only while the query runs (an hour of it), so the machine's load
  // cannot count against the script.
  std::atomic<Clock::rep> fake{0};
  auto now = [&] { return Clock::time_point(Clock::duration(fake.load())); };
  QueryFunc slow = [&](const Context& ctx, const std::string&) -> Result<QueryRows> {
    // One hour is 180,000 times the 20 ms limit. Were query time counted as JavaScript time, the
    // run would end with the other limit's sentence.
    fake += std::chrono::duration_cast<Clock::duration>(1h).count();
    // Blocks until the context given to the query ends, so the wall limit has to reach that
    // context, or the test would hang here.
    ctx.Wait();
    return Fail(*ctx.Err());
  };
  auto se = ErrorOf(jsrun::Run(Context::Background(), "query_select('select pg_sleep(1000)');",
                               {.Query = slow, .CPU = 20ms, .Wall = 1s, .Now = now}));
  // The query itself returns an error once its context ends, but the run reports the limit behind
  // it and not a failed query.
  EXPECT_EQ(se.Text(), "the script ran longer than 1s and was stopped");
  EXPECT_EQ(se.Queries, 1);

  // Memory: inside the machine, the result's texts, which may repeat one
  // string of the machine many times, and a table whose rows each bring
  // columns of their own.
  struct MemoryCase {
    std::string code;
    int mb;
  };
  // The second script holds one string of 1000 characters, but its table repeats it 100 × 300
  // times, 30 MB of text against a 16 MiB limit. The third has 300 rows of 1000 columns each found
  // nowhere else: 300,000 columns, or 90 million cells if the table were filled out.
  const MemoryCase memory[] = {
      {"const a = []; for (;;) a.push('x'.repeat(1000) + a.length);", 16},
      {"const s = 'x'.repeat(1000), row = {};\nfor (let i = 0; i < 100; i++) row['c' + i] = s;\nreturn Array(300).fill(row);", 16},
      {"const rows = [];\nfor (let r = 0; r < 300; r++) { const o = {}; for (let k = 0; k < 1000; k++) o['c' + r + '_' + k] = 1; "
       "rows.push(o); }\nreturn rows;",
       64},
  };
  // Only the memory may stop them: their time limits are far off, so that
  // a busy machine (or a sanitizer's slower build) does not stop them first.
  for (const auto& m : memory) {
    SCOPED_TRACE(m.code);
    se = ErrorOf(jsrun::Run(Context::Background(), m.code, {.CPU = 10min, .Wall = 10min, .Memory = std::int64_t{m.mb} << 20}));
    EXPECT_EQ(se.Text(), fmt::format("the script ran out of memory ({} MB)", m.mb));
  }
}

TEST(Run, ACancelEndsTheRunWithTheCallersError) {
  for (bool inQuery : {false, true}) {
    SCOPED_TRACE(inQuery);
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Holds the cancel back until the script has reached its query, so that a running script is
    // cancelled and not a run still starting. The script makes exactly one query, as a latch must
    // not be counted below zero.
    std::latch started(1);
    QueryFunc q = [&](const Context& c, const std::string&) -> Result<QueryRows> {
      started.count_down();
      // In one round the cancel finds the query waiting on its context. In the other the query
      // returns at once, and the cancel has to stop the endless loop after it.
      if (inQuery) {
        c.Wait();
        return Fail(*c.Err());
      }
      return QueryRows{};
    };
    // Taken before the thread starts, while the runner is still idle and can be found as the only
    // one.
    pid_t runner = NextRunner();
    Result<Output> r;
    std::jthread t([&] { r = jsrun::Run(ctx, "query_select('select 1');\nfor (;;) {}", {.Query = q}); });
    started.wait();
    cancel();
    // r is written by the thread, so it may be read only after the join.
    t.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Message();
    EXPECT_EQ(As<ScriptError>(r.error()), nullptr);
    // The run's runner is gone; only the one started for the next run is left.
    EXPECT_TRUE(testing::Reaped(runner));
    auto left = testing::RunnerProcesses();
    EXPECT_EQ(left.size(), 1u);
    EXPECT_THAT(left, ::testing::Not(::testing::Contains(runner)));
  }
}

TEST(Run, NewerBuiltInsAreThere) {
  struct Case {
    std::string code;
    std::string value;
  };
  // Results are joined or turned into JSON because a returned array would become a table of
  // several rows, while the check reads a single cell.
  const Case cases[] = {
      {"return JSON.stringify(Object.groupBy([1, 2, 3, 4], x => x % 2 ? 'odd' : 'even'));", "{\"odd\":[1,3],\"even\":[2,4]}"},
      {"return JSON.stringify([...Map.groupBy([1, 2, 3], x => x > 1)]);", "[[false,[1]],[true,[2,3]]]"},
      {"return [[1, 2, 3].at(-1), 'abc'.at(-2)].join();", "3,b"},
      {"return [[1, 2, 3, 4].findLast(x => x % 2), [1, 2, 3, 4].findLastIndex(x => x > 9)].join();", "3,-1"},
      {"const a = [3, 1, 2]; return [a.toSorted().join(''), a.toReversed().join(''), a.toSpliced(0, 1).join(''), a.with(-1, 9).join(''), a.join('')].join();",
       "123,213,12,319,312"},
      {"return [Object.hasOwn({a: 1}, 'a'), Object.hasOwn({}, 'toString')].join();", "true,false"},
      {"const a = new Set([1, 2, 3]), b = new Set([3, 4]); return [[...a.union(b)], [...a.intersection(b)], [...a.difference(b)], "
       "[...a.symmetricDifference(b)], a.isSubsetOf(new Set([1, 2, 3, 4])), a.isSupersetOf(new Set([1])), a.isDisjointFrom(b)].join(' ');",
       "1,2,3,4 3 1,2 1,2,4 true true false"},
      {"return [1, 2, 3, 4, 5].values().filter(x => x % 2).map(x => x * 10).drop(1).take(5).toArray().join();", "30,50"},
      {"return [[1, 2].values().flatMap(x => [x, x]).reduce((a, b) => a + b, 0), new Set([4]).values().some(x => x > 3)].join();", "6,true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = jsrun::Run(Context::Background(), c.code, {});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    ASSERT_EQ(r->Rows.size(), 1u);
    EXPECT_EQ(r->Rows[0][0], c.value);
  }
  // This engine has no top-level await: it ends as an async script does.
  auto se = ErrorOf(jsrun::Run(Context::Background(), "const r = await query_select('select 1');\nreturn r;", {}));
  EXPECT_EQ(se.Text(), "the script returned a Promise: query_select is synchronous, so write the script without async and await");
  // Other syntax errors keep their own message and line.
  se = ErrorOf(jsrun::Run(Context::Background(), "const awaited = 1;\nreturn awaited +;", {}));
  // The variable is called awaited so that a mere search for "await" in the source would give the
  // Promise message here by mistake.
  EXPECT_EQ(se.Name, "SyntaxError");
  EXPECT_EQ(se.Line, 2);
}

TEST(Run, ScriptsShareNothingAndReachNothing) {
  ASSERT_TRUE(jsrun::Run(Context::Background(), "globalThis.leak = 1;", {}).has_value());
  // typeof gives "undefined" for a name that was never declared, where using the name would throw,
  // so one script can ask after each of them. leak was set as a global by the run before.
  auto r = jsrun::Run(Context::Background(),
               "return {leak: typeof leak, require: typeof require, std: typeof std, os: typeof os, console: typeof console,\n"
               "        setTimeout: typeof setTimeout, fetch: typeof fetch};",
               {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Rows, (std::vector<Cells>{{"undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined"}}));
}

// The 200ms in the sentence is the default of cpu in the cases below; the two have to change
// together.
constexpr const char* kStopped = "the script ran JavaScript for more than 200ms (its queries not counted) and was stopped";

// Scripts that try to take the engine down or to outrun its limits, in a
// runner and in this process (where the engine's own handling shows): each
// ends as a script error.
TEST(Run, HostileScriptsEndAsScriptErrors) {
  struct Case {
    std::string code;
    std::string text;
    std::chrono::milliseconds cpu = 200ms;
  };
  // The 0ms of the first case selects the default limit, leaving time for the recursion through
  // 30,000 nested arrays to reach the stack's end. The huge arrays have a length of 4,294,967,295
  // but no items, so they cost time and hardly any memory.
  const Case cases[] = {
      {"let v = [];\nfor (let i = 0; i < 30000; i++) v = [v];\nreturn JSON.stringify(v);",
       "InternalError: stack overflow (line 3)", 0ms},
      // Built-ins walking a huge array poll the limits too.
      {"const a = [];\na.length = 2 ** 32 - 1;\nreturn a.indexOf(5);", kStopped},
      {"const a = [];\na.length = 2 ** 32 - 1;\nreturn a.includes(5);", kStopped},
      {"const a = [];\na.length = 2 ** 32 - 1;\nreturn a.lastIndexOf(5);", kStopped},
      {"const a = [];\na.length = 2 ** 32 - 1;\na.sort();\nreturn 1;", kStopped},
      // An error that cannot be read: the limit that stopped reading it is
      // the run's error.
      {"const e = new Error('x');\nObject.defineProperty(e, 'message', {get() { for (;;) {} }});\nthrow e;", kStopped},
      {"throw {toString() { for (;;) {} }};", kStopped},
      {"throw {get name() { for (;;) {} }, message: 'm', __proto__: Error.prototype};", kStopped},
  };
  for (bool inProcess : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.code);
      SCOPED_TRACE(inProcess ? "in process" : "in a runner");
      Options opt{.CPU = c.cpu};
      auto r = inProcess ? RunInProcess(Context::Background(), c.code, opt) : jsrun::Run(Context::Background(), c.code, opt);
      // Comparing the whole text also catches a crash: a runner that died would give a ScriptError
      // too, but one that opens with "the script engine failed".
      EXPECT_EQ(ErrorOf(r).Text(), c.text);
    }
  }
}

// Out of memory gives its sentence at any limit, whatever the machine (or
// the process before it) did first.
TEST(Run, OutOfMemoryAtAnyLimit) {
  auto outOfMemory = [](const std::string& code, int mb) {
    auto se = ErrorOf(RunInProcess(Context::Background(), code, {.Memory = std::int64_t{mb} << 20}));
    EXPECT_EQ(se.Text(), fmt::format("the script ran out of memory ({} MB)", mb));
  };
  // What ran earlier in this process: nothing, a runtime error, a syntax error or a normal return.
  // RunInProcess is used so that anything such a run leaves behind in the process is there for the
  // next.
  const std::string before[] = {"", "null.x;", "let b = ;", "return 1;"};
  // The limit decides which allocation is the one that fails, so neighbouring sizes make the same
  // script run out at different points.
  for (int mb : {8, 9, 10, 11, 12, 13, 16, 23}) {
    for (const auto& first : before) {
      SCOPED_TRACE(fmt::format("{} MiB after {}", mb, first));
      // only warms the runner; its result is not what is checked
      if (!first.empty()) (void)RunInProcess(Context::Background(), first, {});
      outOfMemory("const a = [];\nfor (;;) a.push('x'.repeat(1000) + a.length);", mb);
    }
  }
  // These grow in other ways: many small objects, one string that doubles, and a map with its keys
  // and arrays. The time limit stays at its default of 10 s, so memory has to run out before that.
  for (std::string code : {"const a = [];\nfor (;;) a.push({n: a.length});", "let s = 'x';\nfor (;;) s += s;",
                           "const m = new Map();\nfor (let i = 0; ; i++) m.set('k' + i, [i]);"}) {
    for (int mb : {8, 13}) {
      SCOPED_TRACE(fmt::format("{} MiB: {}", mb, code));
      outOfMemory(code, mb);
    }
  }
}

TEST(Run, ARunnerKilledIsTheScriptsError) {
  struct Case {
    int sig;
    std::string text;
  };
  const Case cases[] = {
      {SIGKILL, "the script engine failed: its process was killed by signal 9 (Killed)"},
      {SIGTERM, "the script engine failed: its process was killed by signal 15 (Terminated)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    pid_t pid = NextRunner();
    // Fatal, because NextRunner gives -1 when it finds nothing, and kill with -1 signals every
    // process the user may signal.
    ASSERT_GT(pid, 0);
    std::vector<std::string> fds;
    std::string limits;
    // The runner is waiting for this query's answer, so it is sure to be alive while its /proc
    // entries are read. The signal has to come after the reading.
    QueryFunc q = [&](const Context&, const std::string&) -> Result<QueryRows> {
      // While it runs the script: no descriptor but its socket and
      // /dev/null, and the system's limits on it.
      std::error_code ec;
      for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec))
        fds.push_back(fd.path().filename().string() + " " + std::filesystem::read_symlink(fd.path(), ec).string());
      std::ifstream in(fmt::format("/proc/{}/limits", pid));
      limits.assign(std::istreambuf_iterator<char>(in), {});
      ::kill(pid, c.sig);
      // The answer goes to a process that has already been signalled. The run has to name the
      // signal and not a failed exchange, and the endless loop keeps the script from finishing
      // first.
      return QueryRows{};
    };
    auto se = ErrorOf(jsrun::Run(Context::Background(), "query_select('select 1');\nfor (;;) {}", {.Query = q}));
    EXPECT_EQ(se.Text(), c.text);
    EXPECT_EQ(se.Queries, 1);
    EXPECT_TRUE(testing::Reaped(pid));
    // Directory entries come in no fixed order. Sorting as text is enough for the single-digit
    // descriptors expected here.
    std::sort(fds.begin(), fds.end());
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_THAT(fds[0], ::testing::StartsWith("0 socket:"));
    EXPECT_EQ(fds[1], "1 /dev/null");
    EXPECT_EQ(fds[2], "2 /dev/null");
    // The system's limit lies above the default 10 s of JavaScript time, so the run's own limit is
    // reached first and can give its sentence.
    EXPECT_THAT(limits, ::testing::ContainsRegex("Max cpu time +12 +13 +seconds"));
    EXPECT_THAT(limits, ::testing::ContainsRegex("Max file size +0 +0 +bytes"));
    EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +0 +bytes"));
#ifndef __SANITIZE_ADDRESS__
    // The machine's 256 MiB and room for the runner's own code and stacks.
    EXPECT_THAT(limits, ::testing::ContainsRegex("Max address space +536870912 +536870912 +bytes"));
#endif
  }
}

TEST(StackLine, FindsTheFirstScriptFrame) {
  struct Case {
    std::string stack;
    int line;
  };
  // Frames of the prelude and of __bexlune_out are passed over even when they carry a line, and so
  // is the global code, written as <eval> with its place in parentheses. The bare form "<eval>:5"
  // does count. In "<eval>:9:2" the 2 is a column and is dropped, and a line that is not a number
  // sends the search on to the next frame.
  const Case cases[] = {
      {"    at <anonymous> (<eval>:4)\n", 4},
      {"    at query_select (<prelude>:12)\n    at <anonymous> (<eval>:7)\n", 7},
      {"    at __bexlune_out (<eval>:3)\n    at f (<eval>:9:2)\n", 9},
      {"    at <anonymous> (<eval>)\n    at <eval> (<eval>:3)\n", 0},
      {"    at <eval>:5\n", 5},
      {"    at f (native)\n", 0},
      {"    at f (<eval>:x)\n    at g (<eval>:2)\n", 2},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StackLine(c.stack), c.line) << c.stack;
}

TEST(ScriptError, Text) {
  EXPECT_EQ((ScriptError{.Name = "TypeError", .Message = "m", .Line = 3}).Text(), "TypeError: m (line 3)");
  EXPECT_EQ((ScriptError{.Name = "Error", .Message = "m", .Query = 2}).Text(), "query 2 failed: m");
  EXPECT_EQ((ScriptError{.Message = "m"}).Text(), "m");
}

}  // namespace
}  // namespace bexlune::jsrun
