// The thread's window-free parts: block kinds, the block lookup, the code
// views that send each fence of a reply to its card, the kept-lines count
// and the thread's rows.

#include "ui/mainwin/aithread.h"

#include <gtest/gtest.h>

#include "ui/kit/kit_testing.h"

namespace bexlune::ui::mainwin {
namespace {

using kit::testing::Driver;
using platform::Element;
using platform::Frame;

// Each fence is parsed alone and its block's kind compared. The info string is matched by whole
// words: "js run" gives "script", while "js running" stays "js" because "running" is not the word
// "run".
TEST(AIThreadBlocks, KindsAndWords) {
  struct Case {
    std::string fence, kind;
  } cases[] = {
      {"```sql\nSELECT 1\n```", "sql"},
      {"```js run\nreturn 1\n```", "script"},
      {"```js\nlet a\n```", "js"},
      {"```js running\nx\n```", "js"},
      {"```html artifact\n<p>\n```", "artifact"},
      {"```html\n<p>\n```", "html"},
      {"```chart\n{}\n```", "chart"},
      {"```rules replace\n- a\n```", "rules"},
  };
  for (const auto& c : cases) {
    auto bs = ai::Blocks(c.fence);
    // Must be an ASSERT: with no block parsed, bs[0] below would read past the end of an empty
    // vector.
    ASSERT_EQ(bs.size(), 1u) << c.fence;
    EXPECT_EQ(blockKind(bs[0]), c.kind) << c.fence;
  }
  EXPECT_TRUE(infoHas("js run", "run"));
  EXPECT_TRUE(infoHas("html title=x artifact", "artifact"));
  EXPECT_FALSE(infoHas("js rerun", "run"));
  EXPECT_FALSE(infoHas("html artifacts", "artifact"));
}

// Each kind keeps its own count, so the second "sql" step finds B although a script stands between
// the two sql blocks. A kind that has run out, or was never in the reply, gives null, which the
// loop compares as empty code.
TEST(AIThreadBlocks, LookupMatchesTheNthOfAKind) {
  auto bs = ai::Blocks("```sql\nA\n```\n```js run\nS\n```\n```sql\nB\n```\n```chart\n{}\n```");
  std::map<std::string, int, std::less<>> seen;
  struct Step {
    std::string kind, code;  // empty code: nothing found
  } steps[] = {{"sql", "A"}, {"script", "S"}, {"sql", "B"}, {"sql", ""}, {"chart", "{}"}, {"rules", ""}, {"script", ""}};
  for (const auto& s : steps) {
    const ai::Block* b = nextBlock(seen, bs, s.kind);
    EXPECT_EQ(b ? b->Code : "", s.code) << s.kind;
  }
  // The third sql lookup found nothing and is still counted: the count is of fences asked about,
  // not of blocks found.
  EXPECT_EQ(seen["sql"], 3);
}

// Blank lines at the two ends are not counted but those inside are: "\n- one\n- two\n\n" gives 2
// and "a\n\nb" gives 3.
TEST(AIThreadBlocks, KeptLines) {
  struct Case {
    std::string rules;
    int want;
  } cases[] = {{"", 0}, {" \n\t\n", 0}, {"- one", 1}, {"\n- one\n- two\n\n", 2}, {"a\n\nb", 3}};
  for (const auto& c : cases) EXPECT_EQ(keptLines(c.rules), c.want) << c.rules;
}

// The extra row for the thinking indicator needs `sending` and a last message that is not
// streaming. A user message and a finished reply give 3 rows while sending, but 2 once the reply
// streams, as its own row then shows the progress.
TEST(AIThreadBlocks, Rows) {
  auto msg = [](std::string role, bool streaming) {
    auto m = std::make_shared<app::ChatMessage>();
    m->Role = std::move(role);
    m->Streaming = streaming;
    return m;
  };
  struct Case {
    std::vector<std::shared_ptr<app::ChatMessage>> msgs;
    bool sending;
    size_t want;
  } cases[] = {
      {{}, true, 1},
      {{}, false, 0},
      {{msg("user", false)}, true, 2},
      {{msg("user", false), msg("assistant", true)}, true, 2},
      {{msg("user", false), msg("assistant", false)}, true, 3},
      {{msg("user", false), msg("assistant", false)}, false, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(threadRows(c.msgs, c.sending), c.want);
}

// Draws a reply's text with the cards installed and records which card
// each fence reached.
struct dispatch {
  std::string text;
  bool charts = true, carriedOn = false;
  // One entry per card drawn, in drawing order: the card's name, then its numbers or title, its
  // code, and " open" for an unclosed fence.
  std::vector<std::string> calls;

  // Parses the text, installs cards that only record their call, and draws one frame. `calls` is
  // not cleared here, so a value is meant for a single run; a second would append to the first
  // one's entries.
  void run() {
    auto bs = ai::Blocks(text);
    std::map<std::string, int, std::less<>> seen;
    replyCards c;
    c.SQL = [&](Frame&, Element&, const ai::Block& b, bool open) {
      calls.push_back("sql " + std::to_string(b.Query) + " " + b.Code + (open ? " open" : ""));
    };
    c.Script = [&](Frame&, Element&, const ai::Block& b, bool open) {
      calls.push_back("script " + std::to_string(b.Query) + " " + b.Code + (open ? " open" : ""));
    };
    c.Chart = [&](Frame&, Element&, const ai::Block& b) { calls.push_back("chart " + b.Code); };
    c.Artifact = [&](Frame&, Element&, const ai::Block& b) { calls.push_back("artifact " + b.Title()); };
    c.Rules = [&](Frame&, Element&, int index, int number, const ai::Block& b) {
      calls.push_back("rules " + std::to_string(index) + " " + std::to_string(number) + " " + b.Code);
    };
    c.Charts = charts;
    c.CarriedOn = carriedOn;
    kit::MarkdownOptions o;
    // The installed views go on using `bs` and `seen` while the frame is drawn, so both are locals
    // that live until the end of this method, past d.Run().
    installCards(o, bs, seen, c);
    Driver d;
    d.build = [&](Frame& f) {
      seen.clear();
      // The last argument says whether the text stops inside a fence. That is how a card learns
      // its fence is open, and why an open chart, page or rules fence stays plain code.
      return kit::Markdown(f, "md", text, o, EndsInFenceText());
    };
    d.Run();
    codeCards = 0;
    // A fence left to the default code card calls none of the recorders, so it is found by its
    // accessibility label instead.
    for (const auto& a : d.access) codeCards += a.Label == "Code" ? 1 : 0;
  }
  bool EndsInFenceText() const { return kit::EndsInFence(text); }
  int codeCards = 0;
};

// The number after "sql" and "script" is the block's Query, which runs over both kinds together:
// sql 1, script 2, sql 3. A js fence without "run" takes no number, so the script after it is
// still 1. Rules count all rules blocks, so a replacing block in second place reports index 1 and
// number 2.
TEST(AIThreadDispatch, FencesReachTheirCardsInOrder) {
  struct Case {
    std::string name, text;
    bool charts, carriedOn;
    std::vector<std::string> calls;
    int codeCards;  // fences left to the default code card
  } cases[] = {
      {"two sql around a script",
       "First:\n\n```sql\nSELECT 1\n```\n\nThen:\n\n```js run\nreturn 2\n```\n\n```sql\nSELECT 3\n```\n",
       true, false, {"sql 1 SELECT 1", "script 2 return 2", "sql 3 SELECT 3"}, 0},
      {"js without run is plain code and uses no script",
       "```js\nlet a\n```\n\n```js run\nreturn 1\n```\n", true, false, {"script 1 return 1"}, 1},
      {"an open sql fence goes to its card, told it is open", "```sql\nSELECT 1\n```\n\n```sql\nSELECT 2\nFROM",
       true, false, {"sql 1 SELECT 1", "sql 2 SELECT 2\nFROM open"}, 0},
      {"charts on", "```chart\n{\"from\":1}\n```\n", true, false, {"chart {\"from\":1}"}, 0},
      {"charts off", "```chart\n{\"from\":1}\n```\n", false, false, {}, 1},
      {"an open chart is code", "```chart\n{\"from\":1", true, false, {}, 1},
      {"a page once closed", "```html artifact title=\"Sales\"\n<p>x</p>\n```\n", true, false, {"artifact Sales"}, 0},
      {"an open page is code", "```html artifact\n<p>x", true, false, {}, 1},
      {"html without artifact is code", "```html\n<p>x</p>\n```\n", true, false, {}, 1},
      {"rules that replace, numbered among rules blocks",
       "```rules\n- add\n```\n\n```rules replace\n- all\n```\n", true, false, {"rules 1 2 - all"}, 0},
      {"rules carried on by a continuation", "```rules replace\n- all\n```\n", true, true, {}, 0},
      {"an open rules fence is code", "```rules replace\n- all", true, false, {}, 1},
      {"more fences than blocks", "```python\nx\n```\n", true, false, {}, 1},
  };
  for (const auto& c : cases) {
    dispatch d;
    d.text = c.text;
    d.charts = c.charts;
    d.carriedOn = c.carriedOn;
    d.run();
    EXPECT_EQ(d.calls, c.calls) << c.name;
    // Checked next to the calls because a fence can reach neither: rules carried on by a
    // continuation record no card and leave no code card.
    EXPECT_EQ(d.codeCards, c.codeCards) << c.name;
  }
}

// Drawing the same reply frame after frame matches the same blocks: the
// counts start again every frame.
TEST(AIThreadDispatch, EveryFrameStartsCountingAgain) {
  std::string text = "```sql\nA\n```\n\n```sql\nB\n```\n";
  auto bs = ai::Blocks(text);
  std::map<std::string, int, std::less<>> seen;
  std::vector<std::string> got;
  replyCards c;
  c.SQL = [&](Frame&, Element&, const ai::Block& b, bool) { got.push_back(b.Code); };
  kit::MarkdownOptions o;
  installCards(o, bs, seen, c);
  Driver d;
  d.build = [&](Frame& f) {
    // Without this the second frame would ask for the third and fourth sql blocks of a reply that
    // has two, and find none.
    seen.clear();
    return kit::Markdown(f, "md", text, o);
  };
  // Three frames of two fences must record six entries, A then B each time.
  for (int i = 0; i < 3; i++) d.Run();
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "A", "B", "A", "B"}));
}

}  // namespace
}  // namespace bexlune::ui::mainwin
