#pragma once
// Hostile replies for the Markdown view's tests and benchmark: the shapes
// a model's reply can take that push a parser and a layout hardest (deep
// lists and quotes, runs of emphasis, long tables, a megabyte of text),
// and a seeded maker of random nested replies.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bexlune::ui::kit::testing {

struct HostileReply {
  std::string Name;
  std::string Text;
  std::string Deepest;  // a text the drawn reply shows
};

inline std::string repeated(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; i++) out += unit;
  return out;
}

inline std::vector<HostileReply> HostileReplies() {
  std::vector<HostileReply> out;
  out.push_back({"5,000 nested list marks", repeated("- ", 5000) + "deep", "deep"});
  out.push_back({"8,000 quote marks", repeated(">", 8000) + " deep", "deep"});
  out.push_back({"100,000 nested list marks", repeated("- ", 100000) + "deep", "deep"});
  out.push_back({"100,000 quote marks", repeated(">", 100000) + " deep", "deep"});
  {
    std::string t;
    for (int i = 0; i < 300; i++) t += std::string(size_t(2 * i), ' ') + "- level " + std::to_string(i) + "\n";
    out.push_back({"300 lists nested by indentation", t, "level 0"});
  }
  out.push_back({"3,000 numbered items in quotes", repeated("> 1. ", 3000) + "deep", "deep"});
  out.push_back({"20,000 nested emphasis marks", repeated("*", 20000) + "deep" + repeated("*", 20000), "deep"});
  {
    std::string t = "Runs: ";
    for (int i = 0; i < 5000; i++) t += "*a* **b** `c` ~~d~~ ";
    out.push_back({"20,000 emphasis runs", t + "end", ""});
  }
  out.push_back({"50,000 open brackets", repeated("[", 50000) + "deep" + repeated("](x)", 50000), ""});
  {
    std::string t = "| id | name | total |\n|---|:--|--:|\n";
    for (int i = 0; i < 5000; i++) {
      t += "| " + std::to_string(i) + " | customer **" + std::to_string(i * 7) + "** | " + std::to_string(i * 13) +
           ".50 |\n";
    }
    out.push_back({"table of 5,000 rows", t, "id"});
  }
  {
    std::string t = "## A long answer\n\n";
    for (int i = 0; t.size() < (1 << 20); i++) {
      t += "Paragraph " + std::to_string(i) + " says that orders from the *north* grew by a quarter, that `status` "
           "marks most of them shipped, and that [the report](https://example.com/" + std::to_string(i) +
           ") explains the rest.\n\n";
    }
    out.push_back({"1 MB of paragraphs", t, "A long answer"});
  }
  {
    std::string t;
    for (int i = 0; t.size() < (1 << 20); i++) t += "word" + std::to_string(i % 97) + " ";
    out.push_back({"1 MB in one paragraph", t, ""});
  }
  return out;
}

// A reply of random pieces of Markdown, nested and unclosed at random,
// now and then a mark repeated hundreds of times; the same seed makes the
// same reply.
inline std::string RandomNestedReply(std::mt19937_64& rng) {
  static const char* pieces[] = {
      "- ",     "* ",      "+ ",    "1. ",   "- [ ] ", "- [x] ", ">",    "> ",    "  ",    "    ", "\t",
      "*",      "_",       "**",    "__",    "`",      "``",     "~~",   "[",     "](",    ")",    "](https://e.x)",
      "|",      "| a | b |\n|---|---|\n", "---\n", "```sql\n", "```\n", "~~~\n", "# ", "### ", "\n",
      "\n\n",   "word ",   "SELECT 1 ", "&amp;", "&#x41;", "&#0;", "<b>", "\xff", "\xe2\x82", "\\", "!",
      "\xc3\xa9", "0. ",   "12) ",
  };
  constexpr size_t count = sizeof(pieces) / sizeof(pieces[0]);
  std::uniform_int_distribution<size_t> pick(0, count - 1);
  std::uniform_int_distribution<int> len(1, 400), chance(0, 19), run(50, 1500);
  std::string out;
  int n = len(rng);
  for (int i = 0; i < n; i++) {
    const char* p = pieces[pick(rng)];
    int times = chance(rng) == 0 ? run(rng) : 1;
    for (int k = 0; k < times; k++) out += p;
  }
  return out;
}

}  // namespace bexlune::ui::kit::testing
