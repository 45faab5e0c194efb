/*
 * Turns the text of a query plan into findings. Analyze splits the text into lines and picks a
 * reader by engine name. The PostgreSQL and MySQL readers build a flat list of nodes in line
 * order, linked into a tree by indentation, and then go over it twice: nested loops come first, so
 * that a scan reported there is not reported again as a wasteful one. The SQLite reader builds no
 * tree and judges the detail text of each line. Findings leave the readers in pass order, and
 * Analyze sorts them last.
 */
#include "core/plan/plan.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "base/text.h"

namespace bexlune::plan {

namespace {

struct Patterns {
  // Finds where the planner's figures begin. A condition's own parentheses do not match, so
  // "Filter: (a = 1)  (cost=..." is cut after "(a = 1)".
  RE2 labelCut{R"(\s+\((?:cost=|actual |never executed))"};
  RE2 pgNode{R"(^(\s*)->\s+)"};
  RE2 pgEst{R"(\(cost=[0-9.]+\.\.[0-9.]+ rows=([0-9]+) width=[0-9]+\))"};
  // The time part is optional, as PostgreSQL leaves it out with TIMING OFF, and rows may carry a
  // fraction.
  RE2 pgActual{R"(\(actual (?:time=[0-9.]+\.\.[0-9.]+ )?rows=([0-9.]+) loops=([0-9]+)\))"};
  RE2 treeNode{R"(^(\s*)-> )"};
  // Row counts in the tree format can be in exponent form, such as 2.5e4, so the class also takes
  // e, + and -. It can match text that is no number, which number() then turns down.
  RE2 treeEst{R"(\(cost=[0-9.e+-]+ rows=([0-9.e+-]+)\))"};
  RE2 treeActual{R"(\(actual time=[0-9.e+-]+\.\.[0-9.e+-]+ rows=([0-9.e+-]+) loops=([0-9]+)\))"};
  // Captures a table name with at most one qualifier. Quoted parts may hold spaces and doubled
  // quotes, and an alias after the name stays outside the capture.
  RE2 seqScan{R"(^(?:Parallel )?Seq Scan on ((?:"(?:[^"]|"")+"|[^\s".]+)(?:\.(?:"(?:[^"]|"")+"|[^\s".]+))?))"};
  RE2 tableScan{R"(^Table scan on (\S+))"};
  RE2 removed{R"(^Rows Removed by Filter: ([0-9.]+))"};
  RE2 sortDisk{R"(Sort Method: external (?:merge|sort)\s+Disk: ([0-9]+)kB)"};
  RE2 cast{R"(::(?:"[^"]+"|[A-Za-z_][A-Za-z0-9_]*)(?:\[\])*)"};
  // The parenthesis must follow the start, a space or another parenthesis. This keeps the call in
  // lower(name) whole while (a) becomes a.
  RE2 bareParens{R"((^|[\s(])\(([A-Za-z_][A-Za-z0-9_$.]*)\))"};
  // Captures the column name in front of a comparison and drops one qualifier, so "o.amount >"
  // gives amount. A space has to stand between name and operator, which rules out the argument in
  // "lower(name) =".
  RE2 hint{
      R"((?:^|[(\s])(?:[A-Za-z_][A-Za-z0-9_$]*\.)?([A-Za-z_][A-Za-z0-9_$]*) (?:=|<>|!=|<=|>=|<|>|~~\*?|!~~|IS NULL|IS NOT NULL|IS DISTINCT|= ANY|<> ALL))"};
};

// Compiles the patterns on the first call and shares them afterwards. The object is never deleted,
// so it stays usable while other statics are destroyed at exit.
const Patterns& P() {
  static const Patterns* p = new Patterns();
  return *p;
}

// Type names of several words become one word before casts are removed. The cast pattern ends at
// the first space, so "::timestamp without time zone" would otherwise leave " without time zone"
// in the condition.
const std::pair<std::string_view, std::string_view> kTypeWords[] = {
    {"::character varying", "::varchar"},
    {"::timestamp without time zone", "::timestamp"},
    {"::timestamp with time zone", "::timestamptz"},
    {"::time without time zone", "::time"},
    {"::time with time zone", "::timetz"},
    {"::double precision", "::float8"},
    {"::bit varying", "::varbit"},
};

struct Detail {
  int line = 0;
  std::string text;
};

// One plan step. The Nodes list owns the nodes on the heap, so the raw parent and child pointers
// stay valid when the vector grows or the list is returned, but not after the list is gone.
struct Node {
  int line = 0;
  // Number of characters before the arrow, whereas col is where the label starts after it. The
  // PostgreSQL reader compares one with the other to find parents; the tree reader compares
  // indents alone.
  size_t indent = 0;
  size_t col = 0;
  std::string label;
  double est = 0;
  bool hasEst = false;
  double act = 0;
  double loops = 0;
  bool hasActual = false;
  Node* parent = nullptr;
  std::vector<Node*> children;
  std::vector<Detail> details;

  // The measured count is an average per loop, so rows=250 loops=4 gives 1000. Without measured
  // counts the estimate is returned as it is.
  double total() const { return hasActual ? act * loops : est; }
};

using Nodes = std::vector<std::unique_ptr<Node>>;

// Keeps blank lines, so index + 1 is the line number in the caller's text. Trailing blanks and
// carriage returns go, which lets CRLF text work and lets the SQLite header test look at the end
// of the line. Empty text gives one empty line.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

size_t leadingSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
    i++;
  return i;
}

// Returns the text before the figures, or the whole rest when there are none. The match points
// into rest, so the pointer difference is the length to keep.
std::string labelOf(std::string_view rest) {
  re2::StringPiece in(rest.data(), rest.size());
  re2::StringPiece m;
  if (P().labelCut.Match(in, 0, in.size(), RE2::UNANCHORED, &m, 1))
    return std::string(rest.substr(0, static_cast<size_t>(m.data() - rest.data())));
  return std::string(rest);
}

// Accepts a string only if the whole of it parses to a finite value. Input such as "1.2.3" or an
// overflowing exponent gives nullopt, and the caller then leaves its hasEst or hasActual flag
// unset.
std::optional<double> number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void link(Node* n, Node* parent) {
  n->parent = parent;
  if (parent) parent->children.push_back(n);
}

// Takes the first line that is not blank as the root, with or without an arrow. Later lines
// without an arrow become details of the latest node if they are indented deeper than it; others,
// such as "Planning Time" at the left edge, are dropped.
Nodes readPostgres(const std::vector<std::string>& lines) {
  Nodes nodes;
  std::vector<Node*> open;
  bool rootSeen = false;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& line = lines[i];
    if (blank(line)) continue;
    size_t indent = 0, col = 0;
    bool isNode = false;
    re2::StringPiece in(line);
    re2::StringPiece lead;
    if (RE2::Consume(&in, P().pgNode, &lead)) {
      isNode = true;
      indent = lead.size();
      // Consume has moved the input past the arrow and its spaces, so the length used up is the
      // column where the label starts.
      col = line.size() - in.size();
    } else if (!rootSeen) {
      isNode = true;
      indent = col = leadingSpace(line);
    }
    if (!isNode) {
      if (!nodes.empty() && leadingSpace(line) > nodes.back()->indent)
        nodes.back()->details.push_back({static_cast<int>(i + 1), std::string(TrimSpace(line))});
      continue;
    }
    rootSeen = true;
    auto n = std::make_unique<Node>();
    n->line = static_cast<int>(i + 1);
    n->indent = indent;
    n->col = col;
    n->label = labelOf(std::string_view(line).substr(col));
    std::string a, b;
    if (RE2::PartialMatch(line, P().pgEst, &a)) {
      if (auto v = number(a)) n->est = *v, n->hasEst = true;
    }
    if (RE2::PartialMatch(line, P().pgActual, &a, &b)) {
      auto v = number(a), l = number(b);
      if (v && l) n->act = *v, n->loops = *l, n->hasActual = true;
    }
    while (!open.empty() && open.back()->col >= indent) open.pop_back();
    // After the pops, the top of the stack is the nearest earlier node whose label starts left of
    // this arrow. With an arrow at indent 2, a sibling labelled at column 6 is popped while the
    // root at column 0 stays and becomes the parent.
    link(n.get(), open.empty() ? nullptr : open.back());
    open.push_back(n.get());
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// Reads only lines with an arrow, so headers and other text are skipped and no details are kept.
// Filters need none here, as they are nodes of their own.
Nodes readTree(const std::vector<std::string>& lines) {
  Nodes nodes;
  std::vector<Node*> open;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& line = lines[i];
    re2::StringPiece in(line);
    re2::StringPiece lead;
    if (!RE2::Consume(&in, P().treeNode, &lead)) continue;
    auto n = std::make_unique<Node>();
    n->line = static_cast<int>(i + 1);
    n->indent = lead.size();
    n->col = line.size() - in.size();
    n->label = labelOf(std::string_view(line).substr(n->col));
    std::string a, b;
    if (RE2::PartialMatch(line, P().treeEst, &a)) {
      if (auto v = number(a)) n->est = *v, n->hasEst = true;
    }
    if (RE2::PartialMatch(line, P().treeActual, &a, &b)) {
      auto v = number(a), l = number(b);
      if (v && l) n->act = *v, n->loops = *l, n->hasActual = true;
    }
    while (!open.empty() && open.back()->indent >= n->indent) open.pop_back();
    // Nodes with the same or a deeper indent were popped, so siblings share a parent. A node that
    // finds the stack empty becomes a root.
    link(n.get(), open.empty() ? nullptr : open.back());
    open.push_back(n.get());
    nodes.push_back(std::move(n));
  }
  return nodes;
}

std::optional<std::string> seqScanTable(const Node& n) {
  std::string t;
  if (RE2::PartialMatch(n.label, P().seqScan, &t)) return t;
  return std::nullopt;
}

std::optional<std::string> tableScanTable(const Node& n) {
  std::string t;
  if (RE2::PartialMatch(n.label, P().tableScan, &t)) return t;
  return std::nullopt;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

struct PerLoop {
  double read = 0;
  double kept = 0;
};

// The plan prints the rows dropped and the rows kept but not the rows read, so these are added up:
// 99990 removed and 10 kept make 100000 read. Gives nullopt without measured counts or a readable
// removed-rows line, and callers then turn to the estimate.
std::optional<PerLoop> perLoop(const Node& n) {
  if (!n.hasActual) return std::nullopt;
  for (const auto& d : n.details) {
    if (!startsWith(d.text, "Rows Removed by Filter:")) continue;
    std::string a;
    if (!RE2::PartialMatch(d.text, P().removed, &a)) return std::nullopt;
    auto v = number(a);
    if (!v) return std::nullopt;
    return PerLoop{*v + n.act, n.act};
  }
  return std::nullopt;
}

// Counts characters rather than bytes, so the cut never splits a UTF-8 sequence that decodes.
// Where decoding gives length 0 it moves on by one byte, which keeps the loop going. A label of
// exactly 60 characters is returned whole.
std::string cutLabel(const std::string& label) {
  size_t count = 0, i = 0;
  while (i < label.size()) {
    if (count == 60) return label.substr(0, i) + "…";
    char32_t cp = 0;
    size_t n = DecodeUTF8(std::string_view(label).substr(i), &cp);
    i += n == 0 ? 1 : n;
    count++;
  }
  return label;
}

// Compares the per-loop figures as printed, without multiplying by loops. A step that ran zero
// times has nothing to compare.
std::optional<Finding> badEstimate(const Node& n, double mismatch, std::string_view remedy) {
  if (!n.hasEst || !n.hasActual || n.loops <= 0) return std::nullopt;
  // Tests the larger count, so 50 expected against 90 is passed over at a limit of 100, while 10
  // against 5000 is judged.
  if (std::max(n.est, n.act) < mismatch) return std::nullopt;
  // Raising both sides to at least 1 avoids division by zero. For 10 expected and 5000 found r is
  // 0.002 and its inverse 500, so the test on both directions catches it.
  double r = std::max(n.est, 1.0) / std::max(n.act, 1.0);
  if (r < 10 && 1 / r < 10) return std::nullopt;
  return Finding{n.line, Kind::BadEstimate,
                 fmt::format("Expected {} but got {}, {} {} ({}). Out-of-date statistics can cause this; running {} "
                             "may help.",
                             RowsWords(n.est), RowsWords(n.act), TimesWords(n.est, n.act),
                             n.est > n.act ? "fewer" : "more", cutLabel(n.label), remedy)};
}

// Drops a trailing ".0", so 2.0 is printed as 2 and 1.5 stays.
std::string oneDecimal(double v) {
  std::string s = fmt::format("{:.1f}", v);
  if (s.size() > 2 && s.substr(s.size() - 2) == ".0") s.resize(s.size() - 2);
  return s;
}

std::string nestedText(const std::string& table, double read, double loops) {
  return fmt::format(
      "The nested loop reads every row of {} ({}) once for each of its {} outer rows. An index on the join column may "
      "help.",
      table, CountWords(read), CountWords(loops));
}

std::string keepingText(double read, const std::string& table, const std::string& cond, double kept) {
  return fmt::format("Reads all {} of {}, then filters by ({}), keeping {}. {}", RowsWords(read), table, cond,
                     CountWords(kept), IndexHint(cond));
}

std::vector<Finding> analyzePostgres(const std::vector<std::string>& lines, double scanRows, double mismatch) {
  Nodes nodes = readPostgres(lines);
  std::vector<Finding> out;
  std::vector<const Node*> reported;
  // Compares node addresses, which identify a scan even when the same table is scanned twice.
  auto isReported = [&](const Node* n) { return std::find(reported.begin(), reported.end(), n) != reported.end(); };
  for (const auto& np : nodes) {
    const Node& n = *np;
    if (!startsWith(n.label, "Nested Loop") || n.children.size() != 2) continue;
    // The second child is the inner side of the join, which PostgreSQL runs again for the outer
    // rows.
    const Node* scan = n.children[1];
    auto table = seqScanTable(*scan);
    if (!table) continue;
    auto pl = perLoop(*scan);
    double read = pl ? pl->read : scan->est;
    // Measured loops are used if the scan ran; otherwise the estimated rows of the outer side
    // stand for the number of runs.
    double loops = scan->hasActual ? scan->loops : n.children[0]->est;
    // A scan that runs once is left to the second pass, which may still report it as wasteful.
    if (read >= scanRows && loops >= 2) {
      out.push_back({scan->line, Kind::NestedLoopScan, nestedText(*table, read, loops)});
      reported.push_back(scan);
    }
  }
  for (const auto& np : nodes) {
    const Node& n = *np;
    if (auto table = seqScanTable(n); table && !isReported(&n)) {
      const Detail* filter = nullptr;
      for (const auto& d : n.details)
        if (startsWith(d.text, "Filter: ")) {
          filter = &d;
          break;
        }
      if (filter) {
        // Skips the eight characters of "Filter: ".
        std::string cond = CleanCondition(std::string_view(filter->text).substr(8));
        if (auto pl = perLoop(n)) {
          // Both figures are per loop. The filter has to drop more than it keeps: 10 kept of
          // 100000 is reported, 60000 kept with 40000 dropped is not, and neither is an even
          // split.
          if (pl->read >= scanRows && pl->kept < pl->read - pl->kept)
            out.push_back({n.line, Kind::WastefulScan, keepingText(pl->read, *table, cond, pl->kept)});
        } else if (n.hasEst && n.est >= scanRows) {
          // Reached when there is no count of removed rows, as in a plain EXPLAIN. The figure
          // tested and shown is the number of rows expected to pass the filter.
          out.push_back({n.line, Kind::WastefulScan,
                         fmt::format("Reads every row of {}, then filters by ({}), expecting {} to match. {}", *table,
                                     cond, CountWords(n.est), IndexHint(cond))});
        }
      }
    }
    if (auto f = badEstimate(n, mismatch, "ANALYZE on the table")) out.push_back(*f);
    // The finding is tied to the detail line with the sort method, not to the node's line, and the
    // loop stops after the first one.
    for (const auto& d : n.details) {
      std::string kb;
      if (!RE2::PartialMatch(d.text, P().sortDisk, &kb)) continue;
      double k = number(kb).value_or(0);
      std::string size = k < 1024 ? fmt::format("{:.0f} kB", k) : oneDecimal(k / 1024) + " MB";
      std::string text =
          n.total() > 0
              ? "Sorting " + RowsWords(n.total()) + " spilled to disk (" + size +
                    "): it did not fit in work_mem. A larger work_mem for this session may help."
              : "The sort spilled to disk (" + size +
                    "): it did not fit in work_mem. A larger work_mem for this session may help.";
      out.push_back({d.line, Kind::SortSpilled, text});
      break;
    }
  }
  return out;
}

std::vector<Finding> analyzeTree(const std::vector<std::string>& lines, double scanRows, double mismatch) {
  Nodes nodes = readTree(lines);
  std::vector<Finding> out;
  std::vector<const Node*> reported;
  auto isReported = [&](const Node* n) { return std::find(reported.begin(), reported.end(), n) != reported.end(); };
  for (const auto& np : nodes) {
    const Node& n = *np;
    if (!startsWith(n.label, "Nested loop") || n.children.size() < 2) continue;
    // The inner side may be the table scan itself or a filter with that scan as its single child.
    // Other shapes are not reported.
    const Node* second = n.children[1];
    const Node* scan = nullptr;
    if (tableScanTable(*second)) {
      scan = second;
    } else if (startsWith(second->label, "Filter: ") && second->children.size() == 1 &&
               tableScanTable(*second->children[0])) {
      scan = second->children[0];
    }
    if (!scan) continue;
    // Takes the larger of the two counts, so either one can reach the threshold.
    double read = scan->hasActual ? std::max(scan->est, scan->act) : scan->est;
    double loops = scan->hasActual ? scan->loops : n.children[0]->est;
    if (read >= scanRows && loops >= 2) {
      out.push_back({scan->line, Kind::NestedLoopScan, nestedText(*tableScanTable(*scan), read, loops)});
      reported.push_back(scan);
    }
  }
  for (const auto& np : nodes) {
    const Node& n = *np;
    auto table = tableScanTable(n);
    if (table && !isReported(&n) && n.parent && startsWith(n.parent->label, "Filter: ")) {
      const Node& f = *n.parent;
      std::string cond = CleanCondition(std::string_view(f.label).substr(8));
      if (n.hasActual && f.hasActual) {
        // Uses totals over all loops, unlike the PostgreSQL pass, which compares counts per loop.
        // The filter node's own count is the number of rows kept.
        double read = n.total(), kept = f.total();
        if (read >= scanRows && kept < read - kept)
          out.push_back({n.line, Kind::WastefulScan, keepingText(read, *table, cond, kept)});
      } else if (n.hasEst && n.est >= scanRows) {
        // A filter without an estimate borrows the scan's, so the text can expect as many rows to
        // match as are read.
        out.push_back({n.line, Kind::WastefulScan,
                       fmt::format("Reads all {} of {}, then filters by ({}), expecting {} to match. {}",
                                   RowsWords(n.est), *table, cond, CountWords(f.hasEst ? f.est : n.est),
                                   IndexHint(cond))});
      }
    }
    if (auto fd = badEstimate(n, mismatch, "ANALYZE TABLE")) out.push_back(*fd);
  }
  return out;
}

std::string_view trimLeftChars(std::string_view s, std::string_view chars) {
  size_t i = s.find_first_not_of(chars);
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string_view nextWord(std::string_view s) {
  size_t e = s.find_first_of(" \t");
  return e == std::string_view::npos ? s : s.substr(0, e);
}

// Accepts a table with an "id ... detail" header or a drawn tree. Each input line gives one entry
// in texts, even an empty one, so that index + 1 remains the line number.
std::vector<Finding> analyzeSQLite(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  const std::string& first = lines.empty() ? std::string() : lines[0];
  bool table = startsWith(first, "id") && first.find("parent") != std::string::npos && first.size() >= 6 &&
               first.substr(first.size() - 6) == "detail";
  // The header fixes the offset at which each row's detail starts, so rows have to be padded to
  // the header's columns. For "id  parent  notused  detail" it is 21.
  size_t col = table ? first.rfind("detail") : 0;
  for (const auto& l : lines) {
    if (table)
      texts.emplace_back(l.size() <= col ? std::string_view() : TrimSpace(std::string_view(l).substr(col)));
    else
      texts.emplace_back(trimLeftChars(l, " |`-"));
  }
  // Names of subqueries are gathered in a pass of their own, so a scan of one is recognised
  // wherever its defining line stands.
  std::vector<std::string> subqueries;
  for (const auto& t : texts) {
    for (std::string_view p : {"CO-ROUTINE ", "MATERIALIZE "})
      if (startsWith(t, p)) subqueries.emplace_back(nextWord(std::string_view(t).substr(p.size())));
  }
  std::vector<Finding> out;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string_view t = texts[i];
    if (!startsWith(t, "SCAN ")) continue;
    t.remove_prefix(5);
    if (startsWith(t, "TABLE ")) t.remove_prefix(6);
    std::string_view name = nextWord(t);
    // Keeps the space after the name, which the search for " USING " depends on.
    std::string_view rest = t.substr(name.size());
    if (name.empty() || name == "CONSTANT" || name == "SUBQUERY") continue;
    if (std::find(subqueries.begin(), subqueries.end(), name) != subqueries.end()) continue;
    if (rest.find(" USING ") != std::string_view::npos || rest.find("VIRTUAL TABLE") != std::string_view::npos)
      continue;
    out.push_back({static_cast<int>(i + 1), Kind::FullScan,
                   "Scans every row of " + std::string(name) +
                       ": no index is used. SQLite gives no row estimates, so it only matters on a large table; an "
                       "index on the column it filters by may help."});
  }
  return out;
}

// Tells whether parentheses pair up without ever closing one that is not open. Those inside single
// quotes are ignored, and a doubled quote toggles twice and so leaves the state unchanged.
bool balanced(std::string_view s) {
  int depth = 0;
  bool quoted = false;
  for (char c : s) {
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == '(') depth++;
    if (c == ')') {
      if (depth == 0) return false;
      depth--;
    }
  }
  return depth == 0;
}

}  // namespace

std::string String(Kind k) {
  switch (k) {
    case Kind::WastefulScan: return "wasteful scan";
    case Kind::NestedLoopScan: return "nested loop scan";
    case Kind::BadEstimate: return "bad estimate";
    case Kind::SortSpilled: return "sort spilled";
    case Kind::FullScan: return "full scan";
  }
  return fmt::format("Kind({})", static_cast<unsigned>(k));
}

// The order of steps matters: "((a)::text = 'x'::text)" loses its casts to become "((a) = 'x')",
// then the parentheses round the bare name, and last the outer pair, giving "a = 'x'". With the
// cast still in place the outer steps would see other text.
std::string CleanCondition(std::string_view cond) {
  std::string s;
  for (size_t i = 0; i < cond.size();) {
    bool replaced = false;
    if (cond[i] == ':') {
      for (const auto& [from, to] : kTypeWords) {
        if (cond.substr(i, from.size()) == from) {
          s += to;
          i += from.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) s += cond[i++];
  }
  RE2::GlobalReplace(&s, P().cast, "");
  RE2::GlobalReplace(&s, P().bareParens, "\\1\\2");
  s.erase(std::remove(s.begin(), s.end(), '`'), s.end());
  s = std::string(TrimSpace(s));
  while (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    std::string_view inner = std::string_view(s).substr(1, s.size() - 2);
    // Stops at "(a = 1) OR (b = 2)", whose first and last parentheses are not a pair.
    if (!balanced(inner)) break;
    s = std::string(TrimSpace(inner));
  }
  return s;
}

// Collects distinct names in order of appearance. One to three are named in the sentence; none or
// more than three give the general wording.
std::string IndexHint(std::string_view cond) {
  static const char* const excluded[] = {"and", "or", "not", "any", "all", "is", "null", "true", "false"};
  std::vector<std::string> names;
  re2::StringPiece text(cond.data(), cond.size());
  size_t pos = 0;
  re2::StringPiece groups[2];
  while (pos <= text.size() &&
         P().hint.Match(text, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    std::string name(groups[1].data(), groups[1].size());
    size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    // Resumes after the match and moves at least one character, so the loop ends.
    pos = end > pos ? end : pos + 1;
    std::string lower = ToLowerASCII(name);
    if (std::find(std::begin(excluded), std::end(excluded), lower) != std::end(excluded)) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (names.size() == 1) return "An index on " + names[0] + " may help.";
  if (names.size() == 2 || names.size() == 3) {
    std::string head = names[0];
    if (names.size() == 3) head += ", " + names[1];
    return "An index on " + head + " and " + names.back() + " may help.";
  }
  return "An index on the columns it filters by may help.";
}

// The limits are set where rounding would reach the next unit: 999499 gives 999k, but 999500 gives
// 1M instead of 1000k.
std::string Approx(double v) {
  double x = std::round(v);
  if (x < 1000) return fmt::format("{:.0f}", x);
  if (x < 10000) return oneDecimal(x / 1000) + "k";
  if (x < 999500) return fmt::format("{:.0f}k", std::round(x / 1000));
  if (x < 99950000) return oneDecimal(x / 1e6) + "M";
  if (x < 999500000) return fmt::format("{:.0f}M", std::round(x / 1e6));
  return oneDecimal(x / 1e9) + "B";
}

std::string CountWords(double v) {
  double x = std::round(v);
  // Tests the rounded value, as Approx does, so 999.6 becomes "~1k" with its mark.
  return (x >= 1000 ? "~" : "") + Approx(v);
}

std::string RowsWords(double v) {
  if (std::round(v) == 1) return "1 row";
  return CountWords(v) + " rows";
}

// Counts below 1 are taken as 1, as in badEstimate, so 0 against 40 gives 40 times. The order of
// the arguments does not matter.
std::string TimesWords(double a, double b) {
  double r = std::max(a, 1.0) / std::max(b, 1.0);
  if (r < 1) r = 1 / r;
  if (r < 100) return fmt::format("{:.0f} times", std::round(r));
  return Approx(r) + " times";
}

std::vector<Finding> Analyze(std::string_view engine, std::string_view text, Options opts) {
  double scanRows = opts.ScanRows > 0 ? opts.ScanRows : 10000;
  double mismatch = opts.MismatchRows > 0 ? opts.MismatchRows : 100;
  std::vector<std::string> lines = splitLines(text);
  std::vector<Finding> out;
  if (engine == "postgres") {
    out = analyzePostgres(lines, scanRows, mismatch);
  } else if (engine == "mysql" || engine == "mariadb") {
    out = analyzeTree(lines, scanRows, mismatch);
  } else if (engine == "sqlite") {
    out = analyzeSQLite(lines);
  }
  // Needed because the passes add findings out of line order. Kinds on one line follow their enum
  // values, which puts a wasteful scan before a bad estimate.
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    if (a.Line != b.Line) return a.Line < b.Line;
    return a.Kind < b.Kind;
  });
  return out;
}

}  // namespace bexlune::plan
