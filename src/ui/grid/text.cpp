// Text helpers of the grid: tab-separated copies, short menu texts, the
// one-line form of a value, and fitting shaped runs into cells.

#include <algorithm>

#include "base/text.h"
#include "ui/grid/internal.h"

namespace bexlune::ui::grid {

namespace {

bool IsSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view CopyKindLabel(GridCopyKind k) {
  static constexpr std::string_view labels[] = {"", "CSV", "JSON", "INSERT statements", "UPDATE statements"};
  auto i = size_t(k);
  return i < std::size(labels) ? labels[i] : std::string_view();
}

void AppendTSVCell(std::string& out, bool null, std::string_view text) {
  if (null) {
    out += "NULL";
    return;
  }
  bool plain = true;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '"') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string TSV(const std::vector<std::vector<Cell>>& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); r++) {
    if (r > 0) out += '\n';
    for (size_t c = 0; c < rows[r].size(); c++) {
      if (c > 0) out += '\t';
      AppendTSVCell(out, rows[r][c].Null, rows[r][c].Text);
    }
  }
  return out;
}

std::string shortText(std::string_view text, int n) {
  n = std::max(n, 1);
  std::string words;
  words.reserve(text.size());
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (IsSpace(NextUTF8(text, &i))) {
      gap = !words.empty();
    } else {
      if (gap) words += ' ';
      gap = false;
      words.append(text.substr(at, i - at));
    }
  }
  auto [head, more] = runesUpTo(words, size_t(n));
  if (!more) return words;
  auto breaks = platform::BreaksOf(words);
  return std::string(clustersUpTo(words, breaks.get(), size_t(n - 1))) + "\u2026";
}

std::pair<std::string, std::string> filterItems(bool null, std::string_view text) {
  if (null) return {"Filter by NULL", "Exclude NULL"};
  std::string v = "\"" + shortText(text, 24) + "\"";
  return {"Filter by " + v, "Exclude " + v};
}

std::vector<SortOrder> sortClicked(const std::vector<SortOrder>& order, const std::string& id, bool adding) {
  int i = -1;
  for (size_t k = 0; k < order.size(); k++) {
    if (order[k].Column == id) i = int(k);
  }
  if (adding) {
    std::vector<SortOrder> out = order;
    if (i < 0) {
      out.push_back({id, false});
    } else if (!out[size_t(i)].Desc) {
      out[size_t(i)].Desc = true;
    } else {
      out.erase(out.begin() + i);
    }
    return out;
  }
  if (i == 0) return {{id, !order[0].Desc}};
  return {{id, false}};
}

std::string_view clustersUpTo(std::string_view text, const platform::TextBreaks* breaks, size_t n) {
  auto [head, more] = runesUpTo(text, n);
  if (!more || !breaks) return head;
  size_t end = head.size();
  while (end > 0 && end < breaks->Flags.size() && !(breaks->Flags[end] & platform::kClusterBefore)) end--;
  return text.substr(0, end);
}

std::pair<std::string_view, bool> runesUpTo(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size()) {
    if (count == n) return {text.substr(0, i), true};
    NextUTF8(text, &i);
    count++;
  }
  return {text, false};
}


bool hasRTL(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextUTF8(text, &i);
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF)) {
      return true;
    }
  }
  return false;
}

bool startsRTL(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextUTF8(text, &i);
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) return true;
    // A letter of a left-to-right script decides the other way.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x058F && c != 0xD7 && c != 0xF7) ||
        (c >= 0x0900 && c <= 0x1FFF) || (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF)) {
      return false;
    }
  }
  return false;
}

bool monoSimple(std::string_view text) {
  for (size_t i = 0; i < text.size(); i++) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b >= 0x80) {
      // Latin-1 letters (U+00A0..U+00FF but the soft hyphen) are two bytes
      // starting 0xC2 or 0xC3.
      if ((b != 0xC2 && b != 0xC3) || i + 1 >= text.size()) return false;
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (b == 0xC2 && (next < 0xA0 || next == 0xAD)) return false;
      i++;
    }
  }
  return true;
}

Fit fitGlyphs(std::span<const Glyph> run, bool more, float width, float room, float ellW,
              const platform::TextBreaks* breaks) {
  if (width <= room && !more) return Fit{run.size(), false, width};
  size_t keep = 0;
  float right = 0;
  for (size_t i = 0; i < run.size(); i++) {
    float r = run[i].X + run[i].Advance;
    if (r + ellW > room) break;
    keep = i + 1;
  }
  // Never split a cluster: step back while the next glyph shares the last
  // kept glyph's cluster.
  while (keep > 0 && keep < run.size() && run[keep].Cluster == run[keep - 1].Cluster) keep--;
  // Nor a grapheme cluster made of several shaped ones (a ZWJ sequence the
  // face draws as its parts, a script's marks). The glyphs stand in visual
  // order: between two of one run the later in the text must start a
  // cluster, whichever way the run reads.
  auto starts = [&](uint32_t at) {
    return at >= breaks->Flags.size() || (breaks->Flags[at] & platform::kClusterBefore);
  };
  while (breaks && keep > 0 && keep < run.size() &&
         !starts(std::max(run[keep].Cluster, run[keep - 1].Cluster))) {
    keep--;
  }
  for (size_t i = 0; i < keep; i++) right = std::max(right, run[i].X + run[i].Advance);
  return Fit{keep, true, right + ellW};
}

}  // namespace bexlune::ui::grid
