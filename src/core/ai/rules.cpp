/*
 * Works on a database's rules as plain text: it classifies a proposed block, merges it into the
 * kept rules, and compares single lines. RuleLines strips list marks and RuleKey evens out case,
 * spacing and a final dot; HasRule combines the two, and AddRules uses HasRule to filter its lines
 * before handing them to MergeRules. The compiled patterns are the only shared state and do not
 * change once built.
 */
#include "core/ai/rules.h"

#include <re2/re2.h>

#include <array>
#include <memory>

#include "base/text.h"
#include "core/ai/fold.h"

namespace bexlune::ai {

namespace {

// Patterns of a specific fact, compiled once.
const std::array<std::unique_ptr<const RE2>, 8>& specificFacts() {
  static const auto patterns = [] {
    static constexpr const char* kPatterns[] = {
        R"(\d+(\.\d+)?\s?%)",
        R"(\b\d{1,3}(,\d{3})+\b)",
        R"((^|[^\w.])\d{4,}([^\w]|$))",
        R"(\b\d{4}-\d{2}(-\d{2})?\b)",
        R"((?i)\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\s+\d{4}\b)",
        R"((?i)\bid\s*(=|is|:)?\s*\d+\b)",
        R"((?i)\b(top \d|top two|top three|most (sold|popular|orders)|best[- ]selling|ranked)\b)",
        R"((?i)\b(not yet (checked|confirmed)|probably|maybe|may be)\b)",
    };
    std::array<std::unique_ptr<const RE2>, 8> out;
    // The loop runs over the array, not over kPatterns, so its size of 8 must change together with
    // the list of patterns.
    for (size_t i = 0; i < out.size(); i++) out[i] = std::make_unique<const RE2>(kPatterns[i]);
    return out;
  }();
  return patterns;
}

}  // namespace

RulesKind RulesBlock(const Block& b) {
  if (b.Lang != "rules" || b.Open) return {};
  auto ws = Fields(b.Info);
  bool replace = false;
  // Word 0 is the language itself. The comparison is exact, so "Replace" does not count.
  for (size_t i = 1; i < ws.size(); i++)
    if (ws[i] == "replace") replace = true;
  return {true, replace};
}

std::string MergeRules(std::string_view kept, std::string_view proposed, bool replace) {
  kept = Trim(kept);
  proposed = Trim(proposed);
  // A blank proposal that replaces clears the rules; without replace it leaves them alone.
  if (replace) return std::string(proposed);
  if (proposed.empty() || kept.find(proposed) != std::string_view::npos) return std::string(kept);
  if (kept.empty()) return std::string(proposed);
  return std::string(kept) + "\n\n" + std::string(proposed);
}

std::vector<std::string> RuleLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = Trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    // Each mark is tried once, in this order: "- * x" loses both marks, but "* - x" keeps "- x".
    for (std::string_view mark : {"- ", "* ", "+ ", "• "})
      if (line.starts_with(mark)) line.remove_prefix(mark.size());
    // Takes numbers of one to three digits: "12. Orders" has its dot at 2 and loses four
    // characters, while "1234. Orders" stays whole.
    if (size_t dot = line.find(". "); dot >= 1 && dot <= 3 && dot != std::string_view::npos) {
      bool digits = true;
      for (size_t i = 0; i < dot; i++) digits = digits && line[i] >= '0' && line[i] <= '9';
      if (digits) line.remove_prefix(dot + 2);
    }
    line = Trim(line);
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string RuleKey(std::string_view line) {
  std::string key = Lower(oneLine(line));
  if (key.ends_with('.')) key.pop_back();
  return key;
}

bool HasRule(std::string_view rules, std::string_view line) {
  std::string key = RuleKey(line);
  if (key.empty()) return true;
  for (const auto& l : RuleLines(rules))
    if (RuleKey(l) == key) return true;
  return false;
}

std::string AddRules(std::string_view rules, const std::vector<std::string>& lines) {
  std::vector<std::string> added;
  std::string addedText;
  for (const auto& line : lines) {
    // Checking addedText as well keeps a line repeated within the same call from being added
    // twice.
    if (HasRule(rules, line) || HasRule(addedText, line)) continue;
    added.push_back("- " + std::string(Trim(line)));
    addedText = bexlune::Join(added, "\n");
  }
  return MergeRules(rules, addedText, false);
}

bool RuleLooksSpecific(std::string_view line) {
  re2::StringPiece s(line.data(), line.size());
  for (const auto& p : specificFacts())
    if (RE2::PartialMatch(s, *p)) return true;
  return false;
}

}  // namespace bexlune::ai
