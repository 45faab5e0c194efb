/*
 * Checks block reading, fence mending, info attributes and chart requests, mostly as tables of
 * input and expected result. Each test builds its own input, so none depends on another having
 * run. Whole Block and ChartSpec values are compared with their defaulted ==, so a field added to
 * either struct takes part in those comparisons at once.
 */
#include "core/ai/blocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bexlune::ai {
namespace {

using ::testing::StartsWith;

// Keeps the zeros of unnumbered blocks, so the position in the list tells which block got which
// number.
std::vector<int> queries(const std::vector<Block>& bs) {
  std::vector<int> out;
  for (const auto& b : bs) out.push_back(b.Query);
  return out;
}

TEST(Blocks, WhatOpensNothing) {
  // Two backticks are too few, four spaces indent too far, a tab isn't skipped as indentation, and
  // a backtick in the info string marks inline code. The rejected ``` openers have no closing line
  // after them: a lone ``` would open a block itself and the list would no longer be empty.
  for (const char* text : {"", "plain prose\nno fences\n", "``sql\nx\n``\n", "    ```sql\nx\n",
                           "\t```sql\nx\n", "```sql `x`\nSELECT 1\n"})
    EXPECT_TRUE(Blocks(text).empty()) << text;
}

TEST(Blocks, FencesCodeAndNumbers) {
  // The braces of want fill Block in declaration order: Lang, Info, Code, Open, Query. In the
  // four-backtick row the bare ``` is a run of 3 against an opener of 4, so it stays in the code.
  struct Case {
    const char* label;
    const char* text;
    std::vector<Block> want;
  } cases[] = {
      {"closed sql block", "Here:\n```sql\nSELECT 1;\n```\nDone.\n", {{"sql", "sql", "SELECT 1;", false, 1}}},
      {"last line opens a block", "Text\n```sql", {{"sql", "sql", "", true, 1}}},
      {"open block takes the rest", "```sql\nSELECT 1\nFROM t\n", {{"sql", "sql", "SELECT 1\nFROM t", true, 1}}},
      {"info trimmed, case kept, Lang lower-cased", "```  SQL  Run \nx\n```\n", {{"sql", "SQL  Run", "x", false, 1}}},
      {"four backticks outlast three", "````md\na\n```\nb\n````\n", {{"md", "md", "a\n```\nb", false, 0}}},
      {"a longer run closes", "```\na\n`````\n", {{"", "", "a", false, 0}}},
      {"tildes close only tildes", "~~~ text\nx\n```\n~~~\n", {{"text", "text", "x\n```", false, 0}}},
      {"a tilde fence may hold a backtick", "~~~js `run`\nx\n~~~\n", {{"js", "js `run`", "x", false, 0}}},
      {"indented closing fence, trailing blanks", "  ```sql\nx\n   ```  \n", {{"sql", "sql", "x", false, 1}}},
      {"text after a run is code", "```sql\nx\n``` and more\n```\n", {{"sql", "sql", "x\n``` and more", false, 1}}},
      {"carriage returns stay", "```sql\r\nSELECT 1\r\nFROM t\r\n```\r\n",
       {{"sql", "sql", "SELECT 1\r\nFROM t\r", false, 1}}},
      {"blocks do not nest", "```sql\n~~~\n```\n", {{"sql", "sql", "~~~", false, 1}}},
      {"an empty block", "```sql\n```\n", {{"sql", "sql", "", false, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Blocks(c.text), c.want) << c.label;
}

TEST(Blocks, QueryNumbersCountSQLAndScripts) {
  auto bs = Blocks("```sql\na\n```\n```js run\nb\n```\n```js\nc\n```\n```SQL\nd\n```\n```javascript run\ne\n```\n"
                   "```chart\n{}\n```\n```sql\nopen");
  // In order: sql 1, js run 2, plain js 0, SQL 3 since Lang is lower-cased, javascript run 0 since
  // only js can be a script, chart 0, and the unclosed sql 4.
  EXPECT_EQ(queries(bs), (std::vector<int>{1, 2, 0, 3, 0, 0, 4}));
  EXPECT_TRUE(bs[1].IsScript());
  EXPECT_FALSE(bs[2].IsScript());
  EXPECT_FALSE(bs[4].IsScript());
  EXPECT_TRUE(bs[6].Open);
}

TEST(InfoAttr, Values) {
  // An unquoted value stops at the first blank, so Sales by gives Sales, while a quote that is
  // never closed runs to the end.
  struct Case {
    const char* info;
    const char* key;
    const char* want;
  } cases[] = {
      {"html artifact from=2 title=\"Sales by month\"", "title", "Sales by month"},
      {"html artifact from=2 title=\"Sales by month\"", "from", "2"},
      {"html artifact title=Sales by", "title", "Sales"},
      {"html artifact title=\"open to the end", "title", "open to the end"},
      {"html artifact title=\"\"", "title", ""},
      {"html\tfrom=7\tx", "from", "7"},
      {"from=3", "from", "3"},
      {"html xfrom=2", "from", ""},
      {"html artifact", "from", ""},
      {"html xfrom=2 from=5", "from", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(InfoAttr(c.info, c.key), c.want) << c.info << " / " << c.key;
}

TEST(Block, ArtifactAttributes) {
  // From and Title don't depend on IsArtifact: "html Artifact" fails the exact word test and still
  // gives from 1. The long row of nines overflows int and gives 0, not a clipped number.
  struct Case {
    const char* info;
    bool artifact;
    int from;
    const char* title;
  } cases[] = {
      {"html artifact from=2 title=\"Sales by month\"", true, 2, "Sales by month"},
      {"HTML artifact title=Sales by", true, 0, "Sales"},
      {"html artifact title=\"  \"", true, 0, "Artifact"},
      {"html artifact from=0", true, 0, "Artifact"},
      {"html artifact from=x", true, 0, "Artifact"},
      {"html artifact from=-3", true, 0, "Artifact"},
      {"html artifact from=2abc", true, 0, "Artifact"},
      {"html artifact from=99999999999999999999", true, 0, "Artifact"},
      {"html artifact xfrom=4", true, 0, "Artifact"},
      {"html Artifact from=1", false, 1, "Artifact"},
      {"htmlartifact", false, 0, "Artifact"},
  };
  for (const auto& c : cases) {
    // The info string goes through Blocks because the lower-casing that makes HTML count as html
    // happens there.
    auto bs = Blocks(std::string("```") + c.info + "\n<p>\n```\n");
    ASSERT_EQ(bs.size(), 1u) << c.info;
    EXPECT_EQ(bs[0].IsArtifact(), c.artifact) << c.info;
    EXPECT_EQ(bs[0].From(), c.from) << c.info;
    EXPECT_EQ(bs[0].Title(), c.title) << c.info;
  }
}

TEST(RepairFences, Mends) {
  // A mend writes the bare run, a blank line, then the text, or the whole line once more when it
  // names a known language. Spaces before the run are lost with the blanks after it, so "  ``` \t
  // Then" leaves ``` and Then.
  struct Case {
    const char* label;
    const char* text;
    const char* want;
  } cases[] = {
      {"a sentence glued to the closing run", "```sql\nSELECT 1\n```Here it is.\nmore\n",
       "```sql\nSELECT 1\n```\n\nHere it is.\nmore\n"},
      {"leading blanks of the sentence go", "```sql\nSELECT 1\n  ``` \t Then\n", "```sql\nSELECT 1\n```\n\nThen\n"},
      {"a new block opened without closing", "```sql\nSELECT 1\n```sql\nSELECT 2\n```\n",
       "```sql\nSELECT 1\n```\n\n```sql\nSELECT 2\n```\n"},
      {"a known language in any case", "```sql\na\n```Chart\n{}\n```\n", "```sql\na\n```\n\n```Chart\n{}\n```\n"},
      {"the last line glued, no line end", "```sql\nSELECT 1\n```Done", "```sql\nSELECT 1\n```\n\nDone"},
      {"tildes mend tildes", "~~~\nx\n~~~ok\n", "~~~\nx\n~~~\n\nok\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RepairFences(c.text), c.want) << c.label;
    // Once mended, the closing run stands alone on its line, so a second pass finds nothing glued
    // and returns its input.
    EXPECT_EQ(RepairFences(RepairFences(c.text)), c.want) << c.label << ": mending twice changes nothing more";
  }
  // Unmended, this text is a single block whose code holds the second ```sql line. Mended, it
  // gives two blocks, numbered 1 and 2.
  auto bs = Blocks(RepairFences("```sql\nSELECT 1\n```sql\nSELECT 2\n```\nafter\n"));
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(bs[1].Code, "SELECT 2");
  EXPECT_EQ(bs[1].Query, 2);
}

TEST(RepairFences, LeavesSoundRepliesAlone) {
  // Some runs here only look glued: ```inline``` sits in the middle of a line, ```text is shorter
  // than its ```` opener, ```sql is inside a tilde block, and ```Here follows a closed block, so
  // it opens a new one.
  for (const char* text : {"", "no fences at all", "```sql\nSELECT 1\n```\nText ```inline``` here\n",
                           "````\n```text inside\n````\n", "```sql\nstill open\n", "~~~\n```sql\n~~~\n",
                           "```sql\nx\n```\n```Here\n"})
    EXPECT_EQ(RepairFences(text), text) << text;
}

TEST(ParseChart, DecodesAndChecks) {
  // Wrong types and unknown keys get this prefix too, even in well-formed JSON, because ParseChart
  // puts it before each error its reader reports.
  const std::string notJSON = "the chart spec is not valid JSON: ";
  // spec is compared even where an error is expected. Decoding stops at the first refused key or
  // value, so the color row keeps from 3 and mark bar; the pie row fails only after the parse and
  // keeps its lower-cased mark.
  struct Case {
    const char* label;
    const char* code;
    ChartSpec spec;
    std::string err;  // a prefix of the error's message, or empty
  } cases[] = {
      {"all six keys", R"({"from": 2, "mark": "bar", "x": "m", "y": "v", "series": "s", "title": "T"})",
       {2, "bar", "m", "v", "s", "T"}, ""},
      {"mark trimmed and lower-cased", R"({"from": 1, "mark": " LiNe ", "x": "m", "y": "v"})",
       {1, "line", "m", "v", "", ""}, ""},
      {"keys in any case", R"({"FROM": 1, "Mark": "area", "X": "m", "Y": "v"})", {1, "area", "m", "v", "", ""}, ""},
      {"a key given twice keeps the last", R"({"from": 1, "from": 3, "mark": "point", "x": "m", "y": "v"})",
       {3, "point", "m", "v", "", ""}, ""},
      {"only the first value is read", "{\"from\": 1, \"mark\": \"bar\", \"x\": \"m\", \"y\": \"v\"}\nnot json {",
       {1, "bar", "m", "v", "", ""}, ""},
      {"null leaves a field as it is", R"({"from": 1, "mark": "bar", "x": "m", "y": "v", "title": null})",
       {1, "bar", "m", "v", "", ""}, ""},
      {"an unknown key", R"({"from": 3, "mark": "bar", "color": "red"})", {3, "bar", "", "", "", ""},
       notJSON + "unknown key \"color\""},
      {"a text for a number", R"({"from": "1"})", {}, notJSON},
      {"a fraction for a number", R"({"from": 1.5})", {}, notJSON},
      {"a number for a text", R"({"from": 1, "x": 3})", {1, "", "", "", "", ""}, notJSON},
      {"an array", R"([1, 2])", {}, notJSON},
      {"broken JSON", R"({"from": 1,)", {1, "", "", "", "", ""}, notJSON},
      {"nothing", "", {}, notJSON},
      {"no from", R"({"mark": "bar", "x": "m", "y": "v"})", {0, "bar", "m", "v", "", ""},
       "the chart spec needs \"from\": the number of the query it draws"},
      {"from 0", R"({"from": 0, "mark": "bar", "x": "m", "y": "v"})", {0, "bar", "m", "v", "", ""},
       "the chart spec needs \"from\""},
      {"from negative", R"({"from": -2, "mark": "bar", "x": "m", "y": "v"})", {-2, "bar", "m", "v", "", ""},
       "the chart spec needs \"from\""},
      {"a pie", R"({"from": 1, "mark": "Pie", "x": "m", "y": "v"})", {1, "pie", "m", "v", "", ""},
       "can't draw a \"pie\" chart: the marks are bar, line, area and point"},
      {"no mark", R"({"from": 1, "x": "m", "y": "v"})", {1, "", "m", "v", "", ""},
       "can't draw a \"\" chart: the marks are bar, line, area and point"},
      {"a mark with a quote", R"({"from": 1, "mark": "a\"b", "x": "m", "y": "v"})", {1, "a\"b", "m", "v", "", ""},
       "can't draw a \"a\\\"b\" chart"},
      {"no y", R"({"from": 1, "mark": "bar", "x": "m"})", {1, "bar", "m", "", "", ""},
       "the chart spec needs \"x\" and \"y\" columns"},
  };
  for (const auto& c : cases) {
    auto got = ParseChart(c.code);
    EXPECT_EQ(got.Spec, c.spec) << c.label;
    if (c.err.empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error() isn't
      // called on a success.
      EXPECT_TRUE(got.Parsed.has_value()) << c.label << ": " << got.Parsed.error().Message();
    } else {
      // An ASSERT, not an EXPECT, because the next line reads the error and a success has none.
      ASSERT_FALSE(got.Parsed.has_value()) << c.label;
      EXPECT_THAT(got.Parsed.error().Message(), StartsWith(c.err)) << c.label;
    }
  }
  // The byte 0xff can't occur in UTF-8. It becomes U+FFFD before the parser, which would refuse
  // it, sees the text.
  auto bad = ParseChart("{\"from\": 1, \"mark\": \"bar\", \"x\": \"a\xff\", \"y\": \"v\"}");
  EXPECT_TRUE(bad.Parsed.has_value()) << "invalid UTF-8 is replaced, not refused";
  EXPECT_EQ(bad.Spec.X, "a\uFFFD");
}

TEST(ChartSpec, CheckAndJSON) {
  ChartSpec s{2, "bar", "month", "total", "", ""};
  EXPECT_TRUE(s.Check({"month", "total"}).has_value());
  auto err = s.Check({"month", "revenue"});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "result 2 has no column total. It has month, revenue");
  s.Series = "Region";
  // Names are matched with their case, so neither month nor Region is found. The missing names
  // come in the order x, y, series.
  err = s.Check({"Month", "total", "region"});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "result 2 has no columns month, Region. It has Month, total, region");
  EXPECT_EQ(s.JSON(), R"({"from":2,"mark":"bar","x":"month","y":"total","series":"Region"})");
  s.Series.clear();
  s.Title = "Sales";
  EXPECT_EQ(s.JSON(), R"({"from":2,"mark":"bar","x":"month","y":"total","title":"Sales"})");
  // The round trip is exact because mark is already trimmed and lower-case, and the series key
  // left out decodes to an empty Series again.
  EXPECT_EQ(ParseChart(s.JSON()).Spec, s);
}

}  // namespace
}  // namespace bexlune::ai
