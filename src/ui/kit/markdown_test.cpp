#include "ui/kit/markdown.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <random>

#include "ui/kit/kit_testing.h"
#include "ui/kit/markdown_testing.h"
#include "ui/platform/headless.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using testing::Driver;

MdInline in(std::string t, uint8_t s = 0, int link = -1) { return {std::move(t), s, link}; }

TEST(MarkdownParse, InlineStyles) {
  struct Case {
    std::string text;
    std::vector<MdInline> want;
  } cases[] = {
      {"plain *em* **strong** `code`",
       {in("plain "), in("em", MdEm), in(" "), in("strong", MdStrong), in(" "), in("code", MdCode)}},
      {"***both***", {in("both", MdEm | MdStrong)}},
      {"~~gone~~ [site](https://example.com)", {in("gone", MdStrike), in(" "), in("site", MdLink, 0)}},
      {"a &amp; b &#x41; &lt;i&gt;", {in("a & b A <i>")}},
      {"<b>raw</b> html stays text", {in("<b>raw</b> html stays text")}},
      {"line one\nline two", {in("line one line two")}},
      {"hard  \nbreak", {in("hard\nbreak")}},
  };
  for (const auto& c : cases) {
    auto doc = ParseMarkdown(c.text);
    ASSERT_EQ(doc.Blocks.size(), 1u) << c.text;
    EXPECT_EQ(doc.Blocks[0].Kind, MdKind::Paragraph) << c.text;
    EXPECT_EQ(doc.Blocks[0].Inlines, c.want) << c.text;
  }
  EXPECT_EQ(ParseMarkdown("[a](https://x.org) and <https://y.org>").Links,
            (std::vector<std::string>{"https://x.org", "https://y.org"}));
}

TEST(MarkdownParse, CharacterReferences) {
  struct Case {
    std::string_view text, plain;
  };
  const Case cases[] = {
      {"caf&eacute; 5 &euro; &laquo;oui&raquo;", "café 5 € «oui»"},
      {"&amp; &lt; &gt; &quot; &nbsp;.", "& < > \" \u00a0."},
      {"&AElig;&Aring;&zwj;&hearts;", "ÆÅ\u200d♥"},
      {"&ThickSpace;|&NotEqualTilde;|&fjlig;", "\u205f\u200a|\u2242\u0338|fj"},  // two code points each
      {"&acE; &bne;", "\u223e\u0333 =\u20e5"},
      {"&#233; &#xE9; &#X1F600;", "é é 😀"},
      {"&#0; &#xD800; &#x110000;", "\ufffd \ufffd \ufffd"},
      {"&copy 2026 &eacute", "&copy 2026 &eacute"},  // no semicolon: left as written
      {"&nosuchname; &Eacute; &EACUTE;", "&nosuchname; É &EACUTE;"},  // names are case-sensitive
      {"`&eacute;`", "&eacute;"},                                      // code spans keep it
  };
  for (const auto& c : cases) {
    auto doc = ParseMarkdown(c.text);
    ASSERT_EQ(doc.Blocks.size(), 1u) << c.text;
    EXPECT_EQ(PlainText(doc.Blocks[0].Inlines), c.plain) << c.text;
  }
}

TEST(MarkdownParse, Blocks) {
  auto doc = ParseMarkdown(
      "# Title\n\n### Third\n\nText.\n\n> quoted\n> more\n\n---\n\n"
      "1. one\n2. two\n   - nested\n   - deeper\n3. three\n\n- [ ] open\n- [x] done\n");
  ASSERT_EQ(doc.Blocks.size(), 7u);
  EXPECT_EQ(doc.Blocks[0].Kind, MdKind::Heading);
  EXPECT_EQ(doc.Blocks[0].Level, 1);
  EXPECT_EQ(PlainText(doc.Blocks[0].Inlines), "Title");
  EXPECT_EQ(doc.Blocks[1].Level, 3);
  EXPECT_EQ(doc.Blocks[2].Kind, MdKind::Paragraph);
  ASSERT_EQ(doc.Blocks[3].Kind, MdKind::Quote);
  EXPECT_EQ(PlainText(doc.Blocks[3].Children.at(0).Inlines), "quoted more");
  EXPECT_EQ(doc.Blocks[4].Kind, MdKind::Rule);

  const MdBlock& ol = doc.Blocks[5];
  ASSERT_EQ(ol.Kind, MdKind::List);
  EXPECT_TRUE(ol.Ordered);
  EXPECT_EQ(ol.Start, 1);
  ASSERT_EQ(ol.Children.size(), 3u);
  const MdBlock& two = ol.Children[1];
  ASSERT_EQ(two.Children.size(), 2u);  // its text, then the nested list
  EXPECT_EQ(PlainText(two.Children[0].Inlines), "two");
  ASSERT_EQ(two.Children[1].Kind, MdKind::List);
  EXPECT_FALSE(two.Children[1].Ordered);
  EXPECT_EQ(two.Children[1].Children.size(), 2u);

  const MdBlock& tasks = doc.Blocks[6];
  ASSERT_EQ(tasks.Children.size(), 2u);
  EXPECT_EQ(tasks.Children[0].Task, 1);
  EXPECT_EQ(tasks.Children[1].Task, 2);

  EXPECT_EQ(ParseMarkdown("3. three\n4. four").Blocks.at(0).Start, 3);
}

TEST(MarkdownParse, Table) {
  auto doc = ParseMarkdown("| name | total |\n|:--|--:|\n| a | 1 |\n| **b** | 22 |\n");
  ASSERT_EQ(doc.Blocks.size(), 1u);
  const MdBlock& t = doc.Blocks[0];
  ASSERT_EQ(t.Kind, MdKind::Table);
  ASSERT_EQ(t.Children.size(), 3u);
  EXPECT_TRUE(t.Children[0].Head);
  EXPECT_FALSE(t.Children[1].Head);
  EXPECT_EQ(PlainText(t.Children[0].Children.at(1).Inlines), "total");
  EXPECT_EQ(t.Children[0].Children.at(0).Align, 1);  // left
  EXPECT_EQ(t.Children[2].Children.at(1).Align, 3);  // right
  EXPECT_EQ(t.Children[2].Children.at(0).Inlines, (std::vector<MdInline>{in("b", MdStrong)}));
}

TEST(MarkdownParse, FencedBlocksAndTheOpenFence) {
  struct Case {
    std::string text;
    std::string lang, info, code;
    bool fenced, open;
  } cases[] = {
      {"```sql\nSELECT 1;\n```\n", "sql", "sql", "SELECT 1;", true, false},
      {"```SQL\nSELECT 1;\n```", "sql", "SQL", "SELECT 1;", true, false},
      {"```js run\nreturn 1\n```", "js", "js run", "return 1", true, false},
      {"```html artifact title=\"Sales\"\n<p>x</p>\n```", "html", "html artifact title=\"Sales\"", "<p>x</p>", true,
       false},
      {"```sql\nSELECT 1\nFROM t", "sql", "sql", "SELECT 1\nFROM t", true, true},
      {"```sql\n", "sql", "sql", "", true, true},
      {"~~~rules\n- a\n~~~", "rules", "rules", "- a", true, false},
      {"````\n```\nstill code\n````", "", "", "```\nstill code", true, false},
      {"    indented\n    code", "", "", "indented\ncode", false, false},
  };
  for (const auto& c : cases) {
    auto doc = ParseMarkdown(c.text);
    ASSERT_EQ(doc.Blocks.size(), 1u) << c.text;
    const MdBlock& b = doc.Blocks[0];
    ASSERT_EQ(b.Kind, MdKind::Code) << c.text;
    EXPECT_EQ(b.Lang, c.lang) << c.text;
    EXPECT_EQ(b.Info, c.info) << c.text;
    EXPECT_EQ(b.Code, c.code) << c.text;
    EXPECT_EQ(b.Fenced, c.fenced) << c.text;
    EXPECT_EQ(b.Open, c.open) << c.text;
    EXPECT_EQ(EndsInFence(c.text), c.open) << c.text;
  }
  // Only the last fence can be open; a fence inside a list item counts too.
  auto doc = ParseMarkdown("```sql\nA\n```\n\n- item\n\n  ```sql\n  B");
  ASSERT_EQ(doc.Blocks.size(), 2u);
  EXPECT_FALSE(doc.Blocks[0].Open);
  EXPECT_TRUE(doc.Blocks[1].Children.at(0).Children.at(1).Open);
}

TEST(MarkdownParse, RevealHoldsBackALineThatChangesTheBlocksAbove) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Some text", "Some text"},
      {"Line\nand more", "Line\nand more"},
      {"Here:\n```sq", "Here:\n"},
      {"Here:\n| a | b", "Here:\n"},
      {"| a | b |\n", "| a | b |\n"},
      {"```", ""},
      {"> ~~~", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RevealedText(c.text), c.want) << c.text;
}

TEST(MarkdownParse, WebLinksOnly) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://example.com/a?b=1", true}, {"HTTP://example.com", true},  {"http://", false},
      {"https:///etc/passwd", false},      {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},             {"/relative", false},          {"https://a.b/\nx", false},
      {"ftp://a.b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WebLink(c.url), c.ok) << c.url;
}

// A growing text parses only its last chunk again, and the cache's
// document is the whole text's.
TEST(MarkdownCacheTest, StreamingReparsesOnlyTheTail) {
  std::string full =
      "Intro paragraph with [a link](https://a.example).\n\n"
      "## Step one\n\n"
      "- a\n- b\n\n"
      "```sql\nSELECT 1;\n```\n\n"
      "Then [another](https://b.example) link.\n\n"
      "| x | y |\n|---|---|\n| 1 | 2 |\n\n"
      "Done.\n";
  MarkdownCache cache;
  size_t updates = 0;
  for (size_t n = 1; n <= full.size(); n += 7) {
    std::string part = full.substr(0, n);
    if (cache.Update(part)) updates++;
    EXPECT_EQ(cache.Doc(), ParseMarkdown(part)) << part;
  }
  cache.Update(full);
  EXPECT_EQ(cache.Doc(), ParseMarkdown(full));
  EXPECT_FALSE(cache.Update(full)) << "the same text parses nothing";
  // Every update parsed the chunk that grew and at most one more (the one
  // a new boundary cut off), never the whole text again.
  EXPECT_LE(cache.Parsed(), 2 * (updates + 1));
  EXPECT_EQ(MarkdownChunks(full).size(), 4u);
}

// With a budget a long text is parsed over several updates: until then
// the document ends in one Pending block for the rest of the text, and in
// the end it is the whole text's parse (links numbered across chunks). A
// text that changes while parsing is pending starts over from its change.
TEST(MarkdownCacheTest, ABudgetParsesALongTextOverSeveralUpdates) {
  std::string text;
  for (int i = 0; i < 40; i++) text += "Part " + std::to_string(i) + " with [a link](https://e.x/" + std::to_string(i) + ").\n\n";
  text += "| x |\n|---|\n| 1 |\n\n```sql\nSELECT 1;\n```\n";
  struct Case {
    size_t budget;
    int updates;  // to the whole parse
  } cases[] = {{1, int(MarkdownChunks(text).size()) + 1}, {100, 14}, {400, 4}, {SIZE_MAX, 1}};  // 1: a chunk each
  for (const auto& c : cases) {
    MarkdownCache cache;
    int updates = 1;
    cache.Update(text, c.budget);
    while (cache.Pending() && updates < 100) {
      const MdBlock& last = cache.Doc().Blocks.back();
      ASSERT_EQ(last.Kind, MdKind::Pending) << c.budget;
      EXPECT_GT(last.Unparsed, 0u);
      EXPECT_LT(last.Unparsed, text.size());
      EXPECT_TRUE(cache.Update(text, c.budget));
      updates++;
    }
    EXPECT_EQ(updates, c.updates) << c.budget;
    EXPECT_EQ(cache.Doc(), ParseMarkdown(text)) << c.budget;
    EXPECT_FALSE(cache.Update(text, c.budget)) << c.budget;
  }
  MarkdownCache cache;
  cache.Update(text, 100);
  std::string changed = "Changed.\n\n" + text;
  while (cache.Update(changed, 100) && cache.Pending()) {
  }
  EXPECT_EQ(cache.Doc(), ParseMarkdown(changed));
}

// A long table streamed in is parsed in parts of rows: each piece parses
// the last part again, not the whole table, and the document is the whole
// text's parse (links numbered across parts, what follows the table kept).
TEST(MarkdownCacheTest, AStreamedLongTableParsesItsLastRows) {
  std::string table = "| n | [where](https://e.x/h) |\n|---|:--|\n";
  for (int i = 0; i < 600; i++) {
    table += "| " + std::to_string(i) + " | **" + std::to_string(i * 7) + "** [r](https://e.x/" + std::to_string(i) + ") |\n";
  }
  struct Case {
    std::string name, text;
  } cases[] = {
      {"a header with a link", table},
      {"a plain header, then a heading", "| n | where |\n" + table.substr(table.find('\n') + 1) + "# after\nmore"},
      {"a row breaks into a quote", table.substr(0, table.size() / 2) + "> quoted\n" + table.substr(table.size() / 2)},
  };
  for (const auto& c : cases) {
    MarkdownCache cache;
    for (size_t n = 1; n <= c.text.size(); n += 613) {
      std::string part = c.text.substr(0, n);
      cache.Update(part);
      ASSERT_EQ(cache.Doc(), ParseMarkdown(part)) << c.name << " at " << n;
    }
    cache.Update(c.text);
    EXPECT_EQ(cache.Doc(), ParseMarkdown(c.text)) << c.name;
    if (c.name == "a plain header, then a heading") {
      EXPECT_LT(cache.ParsedBytes(), 10 * c.text.size()) << "pieces parse their last part";
    }
  }
}

TEST(MarkdownCacheTest, ChunksNeverCutAListOrAFence) {
  std::string text = "1. one\n\n2. two\n\n   more of two\n\n```\n\nnot a boundary\n```\n\nafter";
  auto cuts = MarkdownChunks(text);
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(text.substr(cuts[0], 3), "```");
  EXPECT_EQ(text.substr(cuts[1]), "after");
}

struct seenBlock {
  std::string lang, info, code;
  bool open;
  int index;
};

MarkdownOptions hooked(std::vector<seenBlock>& seen) {
  MarkdownOptions o;
  o.CodeViews["sql"] = [&seen](Frame& f, Element& into, const MdCodeBlock& b) {
    seen.push_back({std::string(b.Lang), std::string(b.Info), std::string(b.Code), b.Open, b.Index});
    into.Add(f.Text("SQL card " + std::to_string(b.Index)));
    return MdCodeShown::Card;
  };
  o.CodeViews["rules"] = [](Frame& f, Element& into, const MdCodeBlock&) {
    into.Add(f.Text("never shown"));
    return MdCodeShown::Nothing;
  };
  o.CodeViews["js"] = [&seen](Frame&, Element&, const MdCodeBlock& b) {
    seen.push_back({std::string(b.Lang), std::string(b.Info), std::string(b.Code), b.Open, b.Index});
    return MdCodeShown::Default;
  };
  return o;
}

TEST(MarkdownView, CodeBlocksGoToTheirLanguagesView) {
  std::vector<seenBlock> seen;
  auto o = hooked(seen);
  std::string text =
      "Run:\n\n```sql\nSELECT 1\n```\n\n```js\nlet a\n```\n\n```rules\n- a\n```\n\n```python\nx = 1\n```\n\n```sql "
      "top\nSELECT 2";
  Driver d;
  d.build = [&](Frame& f) { return Markdown(f, "md", text, o, true); };
  d.Run();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].code, "SELECT 1");
  EXPECT_FALSE(seen[0].open);
  EXPECT_EQ(seen[0].index, 0);
  EXPECT_EQ(seen[1].lang, "js");
  EXPECT_EQ(seen[1].index, 1);
  EXPECT_EQ(seen[2].info, "sql top");
  EXPECT_TRUE(seen[2].open);
  EXPECT_EQ(seen[2].index, 4);
  EXPECT_NE(d.Find("SQL card 0"), nullptr);
  EXPECT_NE(d.Find("SQL card 4"), nullptr);
  EXPECT_EQ(d.Find("never shown"), nullptr) << "a block shown as nothing takes no room";
  // The declined block and the one without a view are default cards.
  int cards = 0;
  for (const auto& a : d.access) cards += a.Label == "Code" ? 1 : 0;
  EXPECT_EQ(cards, 2);
  EXPECT_NE(d.Find("let a"), nullptr);
  EXPECT_NE(d.Find("x = 1"), nullptr);
}

TEST(MarkdownView, DrawsEveryConstruct) {
  MarkdownOptions o;
  std::string text =
      "# Heading\n\nSome **bold** and `code`.\n\n- one\n  - nested\n\n> quoted\n\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  Driver d;
  d.build = [&](Frame& f) { return Markdown(f, "md", text, o); };
  d.Run();
  d.Run();  // the table fits the width it measured
  for (std::string_view label : {"Heading", "Some bold and code.", "one", "nested", "quoted", "Table", "a", "2"})
    EXPECT_NE(d.Find(label), nullptr) << label;
  const auto* nested = d.Find("nested");
  const auto* one = d.Find("one");
  ASSERT_TRUE(nested && one);
  EXPECT_GT(nested->Bounds.X, one->Bounds.X) << "a nested list is indented";
  EXPECT_GT(nested->Bounds.Y, one->Bounds.Y);
}

TEST(MarkdownView, LinksOpenOnlyWebAddresses) {
  ASSERT_TRUE(theme::RegisterFonts());  // the link is found by its glyphs
  std::vector<std::string> opened;
  MarkdownOptions o;
  o.Open = [&](const std::string& u) { opened.push_back(u); };
  std::string text = "[web](https://example.com)\n\n[file](file:///etc/passwd)";
  Driver d;
  d.build = [&](Frame& f) { return Markdown(f, "md", text, o); };
  d.Run();
  d.Run();
  // A click on the words of the link (the text runs across the whole width).
  for (std::string_view label : {"web", "file"}) {
    const auto* a = d.Find(label);
    ASSERT_NE(a, nullptr) << label;
    d.ClickAt({a->Bounds.X + 6, a->Bounds.Center().Y});
  }
  const auto* web = d.Find("web");
  d.ClickAt({web->Bounds.X + 200, web->Bounds.Center().Y});  // beside the link: nothing
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com"}));
}

// How deep lists and quotes nest in a document, and the plain text of
// its paragraphs and headings in the order of the text.
struct walked {
  int depth = 0;
  std::vector<std::string> texts;
};

walked walk(const MdDocument& doc) {
  walked out;
  std::vector<std::pair<const MdBlock*, int>> todo;
  for (auto it = doc.Blocks.rbegin(); it != doc.Blocks.rend(); ++it) todo.push_back({&*it, 0});
  while (!todo.empty()) {
    auto [b, depth] = todo.back();
    todo.pop_back();
    if (b->Kind == MdKind::List || b->Kind == MdKind::Quote) depth++;
    out.depth = std::max(out.depth, depth);
    if (b->Kind == MdKind::Paragraph || b->Kind == MdKind::Heading) out.texts.push_back(PlainText(b->Inlines));
    for (auto it = b->Children.rbegin(); it != b->Children.rend(); ++it) todo.push_back({&*it, depth});
  }
  return out;
}

TEST(MarkdownParse, NestingIsBoundedAndDeeperLevelsReadAsText) {
  std::string deepList, deepQuote = std::string(12, '>') + " x", numbered;
  for (int i = 0; i < 12; i++) deepList += "- ";
  for (int i = 0; i < 10; i++) numbered += std::to_string(i + 1) + ". ";
  std::string indented;
  for (int i = 0; i < 10; i++) indented += std::string(size_t(2 * std::min(i, 8)), ' ') + "- " + std::to_string(i) + "\n";
  struct Case {
    std::string text;
    std::vector<std::string> texts;
  } cases[] = {
      {deepList + "x", {"• x"}},
      {deepQuote, {"> x"}},
      {numbered + "x", {"10. x"}},
      {"- " + deepList + "x\n\n  more", {"• x", "more"}},
      // Each item of a list too deep keeps its mark.
      {indented, {"0", "1", "2", "3", "4", "5", "6", "7", "• 8", "• 9"}},
      // A paragraph and a code block in a quote too deep: the code keeps its kind.
      {std::string(9, '>') + " a\n" + std::string(9, '>') + " ```sql\n" + std::string(9, '>') + " SELECT 1\n",
       {"> a"}},
      // Just at the bound: nothing is flattened.
      {std::string(8, '>') + " x", {"x"}},
  };
  for (const auto& c : cases) {
    MdDocument doc = ParseMarkdown(c.text);
    walked w = walk(doc);
    EXPECT_EQ(w.depth, MdMaxNesting) << c.text;
    EXPECT_EQ(w.texts, c.texts) << c.text;
  }
  // The code block inside the flattened quote is still a fence, and open.
  MdDocument doc = ParseMarkdown(std::string(9, '>') + " ```sql\n" + std::string(9, '>') + " SELECT 1\n");
  const MdBlock* b = &doc.Blocks.at(0);
  for (int i = 1; i < MdMaxNesting; i++) b = &b->Children.at(0);
  ASSERT_EQ(b->Children.size(), 2u);
  EXPECT_EQ(b->Children[1].Kind, MdKind::Code);
  EXPECT_EQ(b->Children[1].Code, "SELECT 1");
  EXPECT_TRUE(b->Children[1].Open);
}

// Runs fn on a thread with a stack of 1 MiB, and waits for it: a walk that
// recursed once a level through 100,000 levels would overflow it.
void onSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t t;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(MarkdownParse, DeepTreesTearDownWithoutRecursion) {
  // Far deeper than the parser makes: a tree's teardown walks, not recurses.
  MdDocument doc;
  doc.Blocks.emplace_back();
  MdBlock* at = &doc.Blocks.back();
  for (int i = 0; i < 100000; i++) {
    at->Kind = MdKind::Quote;
    at->Children.emplace_back();
    at = &at->Children.back();
  }
  at->Inlines.push_back({"deep", 0, -1});
  MarkdownOptions o;
  Driver d;
  d.build = [&](Frame& f) { return MarkdownDoc(f, doc, o); };
  d.Run();  // drawn to the bound, not below it
  size_t left = 1;
  onSmallStack([&] {
    doc = {};
    left = walk(ParseMarkdown(testing::repeated("- ", 100000) + "deep")).texts.size();
  });
  EXPECT_TRUE(doc.Blocks.empty());
  EXPECT_EQ(left, 1u);
}

// Frames of a view built, laid out and painted off screen, in a scrolling
// column as the side panel shows a reply.
struct painted {
  platform::WindowState st;
  platform::HeadlessImGui imgui{340, 900};
  platform::NoTextures textures;
  std::vector<platform::AccessNode> access;

  float width = 340;
  float scroll = 0;     // down the scrolling column
  bool redraw = false;  // the last frame asked for another

  void Run(const std::function<Element(Frame&)>& build) {
    imgui.Begin();
    // As the program's renderer: a draw list may pass 65,536 vertices (a
    // first frame paints a long reply's boxes before it knows where they lie).
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    {
      Frame f(st, {}, {340, 900}, {});
      theme::Apply(f);
      f.ScrollOffset("thread") = scroll;
      Element root = f.Column().AlignItems(platform::Align::Start);
      Element thread = f.ScrollY("thread").Width(width).Height(900);
      thread.Add(build(f));
      root.Add(thread);
      f.Finish(root);
      access = f.Accessibility();
      platform::Painter p(ImGui::GetWindowDrawList(), &textures, f.LayerCount());
      platform::PaintFrame(f, p);
      redraw = f.WantsRedraw();
    }
    imgui.End();
  }
  bool Shows(std::string_view text) const {
    for (const auto& a : access) {
      if (a.Label.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// The texts a frame drew.
int textsIn(const painted& p) {
  int n = 0;
  for (const auto& a : p.access) n += a.Role == platform::Role::Text ? 1 : 0;
  return n;
}

TEST(MarkdownView, HostileRepliesDrawHeadless) {
  ASSERT_TRUE(theme::RegisterFonts());
  MarkdownOptions o;
  o.Theme.BodySize = 13;
  for (const auto& r : testing::HostileReplies()) {
    EXPECT_LE(walk(ParseMarkdown(r.Text)).depth, MdMaxNesting);
    painted p;
    // Streamed in three pieces.
    for (size_t part = 1; part <= 3; part++) {
      std::string_view shown(r.Text.data(), r.Text.size() * part / 3);
      p.Run([&](Frame& f) { return Markdown(f, "streamed", shown, o, part < 3); });
    }
    // Whole: the first frame draws all of it, the next ones what is near.
    p.Run([&](Frame& f) { return Markdown(f, "md", r.Text, o); });
    if (!r.Deepest.empty()) {
      EXPECT_TRUE(p.Shows(r.Deepest));
    }
    p.Run([&](Frame& f) { return Markdown(f, "md", r.Text, o); });
    p.Run([&](Frame& f) { return Markdown(f, "md", r.Text, o); });
  }
}

// A long reply builds what lies near the window; scrolled, the rest.
TEST(MarkdownView, LongRepliesBuildWhatIsNearTheWindow) {
  ASSERT_TRUE(theme::RegisterFonts());
  std::string text;
  for (int i = 0; i < 400; i++) text += "Paragraph " + std::to_string(i) + " of the reply.\n\n";
  text += "| n |\n|---|\n";
  for (int i = 0; i < 400; i++) text += "| row " + std::to_string(i) + " |\n";
  text += "\n";
  for (int i = 0; i < 400; i++) text += "- item " + std::to_string(i) + "\n";
  MarkdownOptions o;
  painted p;
  auto build = [&](Frame& f) { return Markdown(f, "md", text, o); };
  for (int i = 0; i < 3; i++) p.Run(build);  // laid out, then at the width it found
  auto count = [&](std::string_view prefix) {
    int n = 0;
    for (const auto& a : p.access) n += a.Label.starts_with(prefix) ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(p.Shows("Paragraph 0 "));
  EXPECT_LT(count("Paragraph "), 150);
  EXPECT_EQ(count("row "), 0);
  // To the end and back: a block the move brings into sight empty is drawn
  // in the next frame, which the moving one asks for.
  struct Case {
    float scroll;
    std::string_view shown, gone;
  } cases[] = {{1e7f, "item 399", "Paragraph 0 "}, {0, "Paragraph 0 ", "item 399"}};
  for (const auto& c : cases) {
    p.scroll = c.scroll;
    int frames = 0;
    do {
      p.Run(build);
    } while (p.redraw && ++frames < 10);
    EXPECT_LE(frames, 3) << c.shown;
    EXPECT_TRUE(p.Shows(c.shown)) << c.shown;
    EXPECT_FALSE(p.Shows(c.gone)) << c.shown;
    EXPECT_LT(count("row ") + count("item ") + count("Paragraph "), 300) << c.shown;
  }
  // Narrower: drawn near the window at the new width at once.
  p.width = 200;
  p.Run(build);
  EXPECT_LT(count("row ") + count("item ") + count("Paragraph "), 300);
  const auto* first = [&]() -> const platform::AccessNode* {
    for (const auto& a : p.access) {
      if (a.Label.starts_with("Paragraph 0 ")) return &a;
    }
    return nullptr;
  }();
  ASSERT_NE(first, nullptr);
  EXPECT_LE(first->Bounds.W, 200);
}

// A long table measures the rows near the window (and its header): a
// column widens when a wider row comes into sight, and stays as wide.
TEST(MarkdownView, ALongTablesColumnWidensWhenAWiderRowComesNear) {
  ASSERT_TRUE(theme::RegisterFonts());
  std::string text = "| n |\n|---|\n";
  for (int i = 0; i < 3000; i++) {  // over 64 KB: its first frame draws its top
    text += i == 2990 ? "| row 2990 holds a much, much wider text |\n" : "| row " + std::to_string(i) + " of the long table |\n";
  }
  MarkdownOptions o;
  painted p;
  auto build = [&](Frame& f) { return Markdown(f, "md", text, o); };
  auto settle = [&] {
    int frames = 0;
    do {
      p.Run(build);
    } while (p.redraw && ++frames < 10);
    return frames;
  };
  auto cellWidth = [&](std::string_view label) {
    for (const auto& a : p.access) {
      if (a.Role == platform::Role::GridCell && a.Label.starts_with(label)) return a.Bounds.W;
    }
    return -1.0f;
  };
  settle();
  settle();
  float narrow = cellWidth("row 0");
  ASSERT_GT(narrow, 0);
  p.scroll = 1e7f;
  EXPECT_LE(settle(), 3);
  float wide = cellWidth("row 2990 ");
  EXPECT_GT(wide, narrow + 20);
  EXPECT_EQ(cellWidth("row 2999 "), wide);
  p.scroll = 0;
  settle();
  EXPECT_EQ(cellWidth("row 0"), wide);
}

// The first frame of a long reply builds what would lie near its top, the
// rest at heights guessed from its text; scrolled to its end, the end is
// drawn in the frames the move asks for.
TEST(MarkdownView, ALongReplysFirstFrameBuildsItsTop) {
  ASSERT_TRUE(theme::RegisterFonts());
  std::string text;
  for (int i = 0; text.size() < 300000; i++) {
    text += "Paragraph " + std::to_string(i) + " of a long reply, long enough to wrap onto a second line.\n\n";
  }
  std::string last = text.substr(text.rfind("Paragraph "));
  last = last.substr(0, last.find(" of"));
  MarkdownOptions o;
  painted p;
  auto build = [&](Frame& f) { return Markdown(f, "md", text, o); };
  auto texts = [&] { return textsIn(p); };
  p.Run(build);
  EXPECT_TRUE(p.Shows("Paragraph 0 "));
  EXPECT_LT(texts(), 200);
  for (float scroll : {0.0f, 1e9f}) {
    p.scroll = scroll;
    int frames = 0;
    do {
      p.Run(build);
    } while (p.redraw && ++frames < 10);
    EXPECT_LE(frames, 4) << scroll;
    EXPECT_LT(texts(), 200) << scroll;
  }
  EXPECT_TRUE(p.Shows(last + " ")) << last;
  EXPECT_FALSE(p.Shows("Paragraph 0 "));
}

// Thousands of short styled runs cost what much longer plain text does:
// such a reply's first frame also draws only the pieces at its top.
TEST(MarkdownView, ManyStyledRunsDrawOnlyTheirTopFirst) {
  ASSERT_TRUE(theme::RegisterFonts());
  std::string text = "Runs: ";
  for (int i = 0; i < 5000; i++) text += "*a* **b** `c` ~~d~~ ";
  MarkdownOptions o;
  painted p;
  auto build = [&](Frame& f) { return Markdown(f, "md", text, o); };
  p.Run(build);
  EXPECT_TRUE(p.Shows("Runs: "));
  EXPECT_LE(textsIn(p), 2);  // of 10 pieces
  for (int frames = 0; p.redraw && frames < 10; frames++) p.Run(build);
  EXPECT_FALSE(p.redraw);
  EXPECT_LE(textsIn(p), 6);
}

// A long paragraph is drawn in pieces that join into its text, cut after
// a blank, where a line may break, or between two grapheme clusters; those
// far from the window are left empty.
TEST(MarkdownView, LongParagraphsAreDrawnInPieces) {
  ASSERT_TRUE(theme::RegisterFonts());
  std::string words, plain = "**bold start** ";
  for (int i = 0; i < 6000; i++) words += "word" + std::to_string(i) + " ";
  std::string accents, marks, prose;
  for (int i = 0; i < 6000; i++) accents += "é";
  for (int i = 0; i < 4000; i++) marks += "e\u0301";  // a letter and its accent: one cluster
  for (int i = 0; i < 600; i++) prose += "日本語の文章です。";
  struct Case {
    std::string text, plain;
    bool tall;  // runs far below the window (text without a blank stays on one line a piece)
  } cases[] = {{plain + words + "`code` end", "bold start " + words + "code end", true},
               {accents, accents, false},
               {marks, marks, false},
               {prose, prose, false}};
  MarkdownOptions o;
  for (const auto& c : cases) {
    painted p;
    auto build = [&](Frame& f) { return Markdown(f, "md", c.text, o); };
    p.Run(build);  // the first frame draws every piece
    std::string joined;
    int texts = 0;
    for (const auto& a : p.access) {
      if (a.Role != platform::Role::Text) continue;
      EXPECT_FALSE(!a.Label.empty() && (static_cast<unsigned char>(a.Label[0]) & 0xC0) == 0x80);
      EXPECT_FALSE(a.Label.starts_with("\u0301")) << "never inside a cluster";
      EXPECT_FALSE(a.Label.starts_with("\u3002")) << "never before a closing mark";
      joined += a.Label;
      texts++;
    }
    EXPECT_EQ(joined, c.plain);
    EXPECT_GT(texts, 1);
    p.Run(build);
    p.Run(build);
    int near = 0;
    for (const auto& a : p.access) near += a.Role == platform::Role::Text ? 1 : 0;
    if (c.tall) {
      EXPECT_LT(near, texts);
    }
    EXPECT_TRUE(p.Shows(c.plain.substr(0, 10)));
  }
}

TEST(MarkdownView, RandomNestedRepliesDrawHeadless) {
  ASSERT_TRUE(theme::RegisterFonts());
  std::mt19937_64 rng(47);
  MarkdownOptions o;
  painted p;
  for (int i = 0; i < 120; i++) {
    std::string text = testing::RandomNestedReply(rng);
    SCOPED_TRACE(i);
    EXPECT_LE(walk(ParseMarkdown(text)).depth, MdMaxNesting);
    std::string key = "md" + std::to_string(i);
    p.Run([&](Frame& f) { return Markdown(f, key, std::string_view(text).substr(0, text.size() / 2), o, true); });
    p.Run([&](Frame& f) { return Markdown(f, key, text, o); });
  }
}

}  // namespace
}  // namespace bexlune::ui::kit
