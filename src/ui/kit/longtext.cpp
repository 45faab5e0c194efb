#include "ui/kit/longtext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"
#include "ui/platform/linebreak.h"
#include "ui/platform/text.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A cheap fingerprint: where the text lives, how long it is, and its first
// and last bytes. A text replaced by another changes at least one of them.
uint64_t sumOf(std::string_view t) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view part) {
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
  };
  mix(t.substr(0, 256));
  if (t.size() > 256) mix(t.substr(t.size() - std::min<size_t>(256, t.size() - 256)));
  return h ^ t.size();
}

// One row as drawn: without its line feed, control characters made visible.
std::string shown(std::string_view row) {
  if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
  if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
  std::string out;
  out.reserve(row.size());
  for (char c : row) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b == '\t') out += "\xe2\x86\x92";                               // →
    else if (b < 0x20) out += std::string("\xe2\x90") + char(0x80 + b);  // ␀ … ␟
    else if (b == 0x7f) out += "\xe2\x90\xa1";                          // ␡
    else out.push_back(c);
  }
  return out;
}

void lineStarts(std::string_view text, std::vector<size_t>& lines) {
  lines.clear();
  if (text.empty()) return;
  lines.push_back(0);
  for (size_t at = 0;;) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    if (!nl) break;
    at = size_t(static_cast<const char*>(nl) - text.data()) + 1;
    if (at >= text.size()) break;
    lines.push_back(at);
  }
}

// Per line, the first of its rows at step bytes a row, then the total.
void rowStarts(std::string_view text, const std::vector<size_t>& lines, size_t step, std::vector<size_t>& first) {
  first.resize(lines.size() + 1);
  size_t rows = 0;
  for (size_t k = 0; k < lines.size(); k++) {
    first[k] = rows;
    size_t end = k + 1 < lines.size() ? lines[k + 1] - 1 : text.size();
    if (end > lines[k] && text[end - 1] == '\n') end--;  // the last line's own line feed
    size_t len = end - lines[k];
    rows += len == 0 ? 1 : (len + step - 1) / step;
  }
  first[lines.size()] = rows;
}

// Where row r starts: r's line found by its first row, then step bytes a
// row, moved back to a character's start.
size_t rowAt(std::string_view text, const LongTextState& st, size_t step, size_t r) {
  auto it = std::upper_bound(st.firstRow.begin(), st.firstRow.end() - 1, r);
  size_t k = size_t(it - st.firstRow.begin()) - 1;
  size_t at = st.lines[k] + (r - st.firstRow[k]) * step;
  while (at > st.lines[k] && at < text.size() && continuation(text[at])) at--;
  return at;
}

bool byWords(std::string_view text) { return text.size() <= LongTextWordBytes; }

// The rows of a text broken where words allow, as the text layer breaks
// lines set in columns; the line feed that ends the text starts no row.
void wordRows(std::string_view text, int cols, std::vector<size_t>& rows, float wide = 2) {
  rows = platform::WrapColumns(text, std::max(cols, 4), wide);
  if (text.empty()) rows.clear();
  if (!text.empty() && text.back() == '\n' && rows.size() > 1 && rows.back() == text.size()) rows.pop_back();
}

}  // namespace

void LongTextRows(std::string_view text, int cols, std::vector<size_t>& rows) {
  if (byWords(text)) {
    wordRows(text, cols, rows);
    return;
  }
  LongTextState st;
  size_t step = size_t(std::max(cols, 4));
  lineStarts(text, st.lines);
  rowStarts(text, st.lines, step, st.firstRow);
  rows.clear();
  if (text.empty()) return;
  for (size_t r = 0; r < st.firstRow.back(); r++) rows.push_back(rowAt(text, st, step, r));
}

std::string BoundedText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::string_view head = TruncateUTF8(text, maxBytes);
  return fmt::format("{} … ({} more bytes)", head, text.size() - head.size());
}

Element LongText(Frame& f, std::string_view key, LongTextState& st, std::string_view text,
                 const platform::FontStyle& font, int maxRows, float widthHint) {
  float lineH = std::ceil(font.Size * 1.35f);
  float advance = platform::MeasureWidth(font, "0");
  auto holder = f.Column().Key(key);
  auto scope = f.Scope(key);
  platform::Rect last = holder.LastRect();
  float width = last.W > 0 ? last.W : widthHint;
  int cols = advance > 0 ? std::max(8, int((width - 14) / advance)) : 40;
  // A wide (CJK) character takes its face's own width, in columns.
  float wide = advance > 0 ? std::clamp(platform::MeasureWidth(font, "\u6c34") / advance, 1.0f, 2.5f) : 2;
  uint64_t sum = sumOf(text);
  if (st.data != text.data() || st.size != text.size() || st.sum != sum) {
    st.data = text.data();
    st.size = text.size();
    st.sum = sum;
    lineStarts(text, st.lines);
    st.cols = 0;
  }
  size_t step = size_t(std::max(cols, 4));
  const bool words = byWords(text);
  if (st.cols != cols) {
    st.cols = cols;
    if (words) {
      wordRows(text, cols, st.rows, wide);
    } else {
      rowStarts(text, st.lines, step, st.firstRow);
    }
  }
  size_t count = text.empty() ? 0 : words ? st.rows.size() : st.firstRow.back();
  auto rowStart = [&](size_t r) { return words ? st.rows[r] : rowAt(text, st, step, r); };
  int most = std::max(maxRows, 1);
  int shownRows = int(std::clamp<size_t>(count, 1, size_t(most)));
  auto list = f.VirtualList("rows", count, lineH, [&](Frame& fr, size_t r) {
    size_t from = rowStart(r);
    size_t to = r + 1 < count ? rowStart(r + 1) : text.size();
    return fr.Row().Padding(6, 0, 8, 0).Add(fr.Text(shown(text.substr(from, to - from)), font).Shrink(0));
  });
  list.Height(lineH * float(shownRows)).MinHeight(0);
  holder.Add(list);
  return holder;
}

}  // namespace bexlune::ui::kit
