// The tables that matter to a question, described in full, and the wrapper
// of the user's message.

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "core/ai/context.h"
#include "core/ai/fold.h"

namespace bexlune::ai {

namespace {

// The underscore counts as part of a word, so order_items in a text stays one word, while a hyphen
// or a space ends it.
bool wordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Table names and the stems they match by, computed once per question.
struct NameStems {
  std::string whole;               // the stem of the whole lower-cased name
  std::vector<std::string> parts;  // the stems of its parts
  size_t lastPartLen = 0;          // the byte length of the last part
};

// Expects a name already in lower case. nameParts returns at least one part even for an empty
// name, which back() relies on.
NameStems nameStems(std::string_view lowerName) {
  NameStems n;
  n.whole = stem(lowerName);
  auto parts = nameParts(lowerName);
  n.lastPartLen = parts.back().size();
  for (const auto& p : parts) n.parts.push_back(stem(p));
  return n;
}

// Rates how well a question names a table: 3 for the whole name, 2 for all its parts, 1 for its
// last part alone, 0 for no match. For order_items, a question with the stems of both parts gives
// 2, with that of items alone 1, with that of order alone 0. A name of one part matches whole or
// not at all.
int match(const std::unordered_set<std::string>& stems, const NameStems& n) {
  if (stems.contains(n.whole)) return 3;
  if (n.parts.size() < 2) return 0;
  if (std::all_of(n.parts.begin(), n.parts.end(), [&](const std::string& p) { return stems.contains(p); })) return 2;
  // A last part of one or two bytes, such as the id in user_id, does not count by itself.
  if (n.lastPartLen > 2 && stems.contains(n.parts.back())) return 1;
  return 0;
}

std::string orTable(std::string_view kind) { return kind.empty() ? std::string(driver::TableKindTable) : std::string(kind); }

// The text less its trailing line feeds, each line preceded by prefix.
std::string indent(std::string_view text, std::string_view prefix) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() + prefix.size() * 8);
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    out += prefix;
    out += text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The last line gets its prefix but no line feed; empty text gives the prefix alone.
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace

// Collects the distinct lower-cased runs of word characters. Outside ASCII, ICU decides what is a
// letter or a digit.
std::unordered_set<std::string> words(std::string_view text) {
  std::unordered_set<std::string> out;
  std::string lower = Lower(text);
  std::string_view s(lower);
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    bool in = false;
    if (b < 0x80) {
      in = wordByte(b);
    } else {
      char32_t c = 0;
      n = DecodeUTF8(s.substr(i), &c);
      // A byte that does not decode ends the current word and is stepped over singly, so the loop
      // still advances.
      if (n == 0) {
        n = 1;
      } else {
        in = u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
      }
    }
    if (in && start == std::string_view::npos) start = i;
    if (!in && start != std::string_view::npos) {
      out.emplace(s.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += n;
  }
  // A word that runs to the end of the text has no separator after it to close it.
  if (start != std::string_view::npos) out.emplace(s.substr(start));
  return out;
}

std::vector<std::string> nameParts(std::string_view name) {
  std::vector<std::string> out;
  size_t start = 0;
  // The extra step at i == name.size() closes the last part. Neighbouring separators yield no
  // empty part, so a__b gives a and b.
  for (size_t i = 0; i <= name.size(); i++) {
    if (i == name.size() || name[i] == '_' || name[i] == '-' || name[i] == ' ') {
      if (i > start) out.emplace_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  // A name that is empty or all separators comes back whole, so callers can count on one part.
  if (out.empty()) out.emplace_back(name);
  return out;
}

std::vector<TableRef> Context::Relevant(std::string_view question) const {
  return Relevant(question, current());
}

// Lists tables in order of priority: the active one, those named in the SQL texts, then those the
// question points to. Details spends its budget in this order, so moving a step changes which
// tables are dropped. The kQuestionPicks cap applies to the last group only.
std::vector<TableRef> Context::Relevant(std::string_view question, std::string_view cur) const {
  std::vector<TableRef> out;
  if (!Schema) return out;
  std::unordered_set<TableRef, TableRefHash> listed;
  auto add = [&](const TableRef& r) {
    if (listed.insert(r).second) out.push_back(r);
  };
  if (ActiveTable && Schema->Table(*ActiveTable)) add(*ActiveTable);

  Scope sc = scope(cur);
  // lowerNames, names and levels run parallel to sc.Tables: index i is the same table in all of
  // them.
  std::vector<std::string> lowerNames;
  lowerNames.reserve(sc.Tables.size());
  for (const auto* t : sc.Tables) lowerNames.push_back(Lower(t->Ref.Name));

  for (const std::string* text : {&ActiveSQL, &ChatSQL}) {
    if (text->empty()) continue;
    auto ws = words(*text);
    for (size_t i = 0; i < sc.Tables.size(); i++)
      if (ws.contains(lowerNames[i])) add(sc.Tables[i]->Ref);
    // Tables outside the current schema count only when the text holds their name with the schema
    // in front.
    if (!cur.empty() && sc.Others > 0) {
      std::string lowerText = Lower(*text);
      for (const auto& t : Schema->Tables)
        if (t.Ref.Schema != cur && lowerText.find(Lower(t.Ref.Schema + "." + t.Ref.Name)) != std::string::npos)
          add(t.Ref);
    }
  }

  std::unordered_set<std::string> stems;
  for (const auto& w : words(question)) stems.insert(stem(w));
  if (stems.empty()) return out;
  std::vector<NameStems> names;
  names.reserve(sc.Tables.size());
  for (const auto& n : lowerNames) names.push_back(nameStems(n));
  std::vector<int> levels(names.size());
  for (size_t i = 0; i < names.size(); i++) levels[i] = match(stems, names[i]);

  // Stems already accounted for by a stronger match. If the question says orders, the table orders
  // matches at level 3 and claims that stem, so customer_orders, which matches by its last part
  // alone, is skipped.
  std::unordered_set<std::string> claimed;
  int picks = 0;
  // Strongest matches go first: the cap then drops the weaker ones, and the claims of levels 3 and
  // 2 are complete before level 1 reads them.
  for (int level = 3; level >= 1 && picks < kQuestionPicks; level--) {
    std::vector<std::string> claims;
    for (size_t i = 0; i < names.size() && picks < kQuestionPicks; i++) {
      if (levels[i] != level) continue;
      if (level == 1 && claimed.contains(names[i].parts.back())) continue;
      add(sc.Tables[i]->Ref);
      // A table that is already listed uses up a pick too.
      picks++;
      if (level == 3) claims.push_back(names[i].whole);
      if (level == 2) claims.insert(claims.end(), names[i].parts.begin(), names[i].parts.end());
    }
    claimed.insert(claims.begin(), claims.end());
  }
  return out;
}

// Describes the relevant tables and those their foreign keys point to, until the budget in bytes
// is reached.
std::string Context::Details(std::string_view question, std::ptrdiff_t budget) const {
  if (!Schema) return "";
  std::string cur = current();
  std::vector<TableRef> list = Relevant(question, cur);
  std::unordered_set<TableRef, TableRefHash> listed(list.begin(), list.end());
  // Fixed before the loop appends to list, so foreign keys are followed one step only. If
  // order_items is picked and refers to orders, orders is added, but not the customers that orders
  // refers to. The loop goes by index because push_back may move the elements.
  size_t picked = list.size();
  for (size_t i = 0; i < picked; i++) {
    const auto* t = Schema->Table(list[i]);
    if (!t) continue;
    for (const auto& fk : t->ForeignKeys)
      if (!listed.contains(fk.Ref) && Schema->Table(fk.Ref) && listed.insert(fk.Ref).second) list.push_back(fk.Ref);
  }
  std::string out;
  for (const auto& ref : list) {
    const auto* t = Schema->Table(ref);
    if (!t) continue;
    // The heading belongs to the first entry, so it counts against the budget and is absent when
    // no table is described.
    std::string entry = out.empty() ? "\nRelevant tables:\n" : "";
    entry += describeTable(*t, cur);
    if (auto it = Samples.find(ref); it != Samples.end() && !it->second.empty())
      entry += "  sample rows:\n" + indent(it->second, "    ") + "\n";
    // The first entry that does not fit ends the list, even if a later one would. With a budget of
    // 100 and entries of 60, 50 and 10 bytes, only the first is written. The note itself is not
    // counted. The cast keeps the comparison signed, so a negative budget admits nothing.
    if (static_cast<std::ptrdiff_t>(out.size() + entry.size()) > budget) {
      out += "(more relevant tables left out to keep the context short)\n";
      break;
    }
    out += entry;
  }
  return out;
}

std::string Context::describeTable(const driver::Table& t) const { return describeTable(t, current()); }

std::string Context::describeTable(const driver::Table& t, std::string_view cur) const {
  std::string out = Upper(orTable(t.Kind)) + " " + name(t.Ref, cur);
  // A negative estimate prints no count, while zero prints as (~0 rows).
  if (t.EstimatedRows >= 0) out += fmt::format(" (~{} rows)", t.EstimatedRows);
  out += "\n";
  if (!t.Comment.empty()) out += "  -- " + oneLine(t.Comment) + "\n";
  for (const auto& c : t.Columns) {
    out += "  " + c.Name + " " + c.Type;
    if (!c.Nullable) out += " NOT NULL";
    if (c.Identity) out += " identity";
    // A computed column is marked as generated and its default, if it has one, is not shown.
    if (c.Computed)
      out += " generated";
    else if (!c.Default.empty())
      out += " DEFAULT " + oneLine(c.Default);
    out += "\n";
  }
  if (!t.PrimaryKey.empty()) out += "  PRIMARY KEY (" + bexlune::Join(t.PrimaryKey, ", ") + ")\n";
  for (const auto& fk : t.ForeignKeys)
    out += "  FOREIGN KEY (" + bexlune::Join(fk.Columns, ", ") + ") REFERENCES " + name(fk.Ref, cur) + " (" +
           bexlune::Join(fk.RefColumns, ", ") + ")\n";
  // Primary indexes are left out, since the PRIMARY KEY line covers them.
  for (const auto& ix : t.Indexes)
    if (!ix.Primary)
      out += std::string("  ") + (ix.Unique ? "UNIQUE INDEX" : "INDEX") + " " + ix.Name + " (" + bexlune::Join(ix.Columns, ", ") +
             ")\n";
  return out;
}

// Puts what the active tab shows ahead of the user's text. A table takes precedence over SQL, and
// with neither the text goes out unchanged.
std::string Context::Question(std::string_view text) const {
  if (ActiveTable) return "<active_tab>table " + name(*ActiveTable) + "</active_tab>\n" + std::string(text);
  // Trimming only decides whether there is any SQL; the limit and the output use the text as it
  // stands.
  if (!Trim(ActiveSQL).empty()) {
    std::string out = "<active_tab>query tab, its SQL:\n";
    if (ActiveSQL.size() > kActiveSQLLimit) {
      // Cut at a character boundary: a byte cut would leave invalid UTF-8
      // in the request.
      out += TruncateUTF8(ActiveSQL, kActiveSQLLimit);
      // Written as an SQL comment on a line of its own, so the mark does not run into the cut
      // statement.
      out += "\n-- (cut)";
    } else {
      out += ActiveSQL;
    }
    return out + "\n</active_tab>\n" + std::string(text);
  }
  return std::string(text);
}

}  // namespace bexlune::ai
