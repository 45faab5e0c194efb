#include "ui/kit/longtext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

}  // namespace

void LongTextRows(std::string_view text, int cols, std::vector<size_t>& rows) {
  rows.clear();
  size_t step = size_t(std::max(cols, 4));
  size_t at = 0, n = text.size();
  rows.push_back(0);
  while (at < n) {
    const void* nl = std::memchr(text.data() + at, '\n', n - at);
    size_t end = nl ? size_t(static_cast<const char*>(nl) - text.data()) : n;  // the line's end
    // Rows of the line, each at most step bytes, cut at a character's start.
    while (end - at > step) {
      size_t next = at + step;
      while (next > at + 1 && continuation(text[next])) next--;
      rows.push_back(next);
      at = next;
    }
    if (!nl) break;
    at = end + 1;
    if (at < n) rows.push_back(at);
  }
}

Element LongText(Frame& f, std::string_view key, LongTextState& st, std::string_view text,
                 const platform::FontStyle& font, int maxRows) {
  float lineH = std::ceil(font.Size * 1.35f);
  float advance = platform::MeasureWidth(font, "0");
  auto holder = f.Column().Key(key);
  auto scope = f.Scope(key);
  platform::Rect last = holder.LastRect();
  float width = last.W > 0 ? last.W : 280;
  int cols = advance > 0 ? std::max(8, int((width - 14) / advance)) : 40;
  uint64_t sum = sumOf(text);
  if (st.data != text.data() || st.size != text.size() || st.sum != sum || st.cols != cols) {
    st.data = text.data();
    st.size = text.size();
    st.sum = sum;
    st.cols = cols;
    LongTextRows(text, cols, st.rows);
  }
  const std::vector<size_t>& rows = st.rows;
  size_t count = text.empty() ? 0 : rows.size();
  int shownRows = std::clamp(int(std::min<size_t>(count, size_t(std::max(maxRows, 1)))), 1, std::max(maxRows, 1));
  auto list = f.VirtualList("rows", count, lineH, [&](Frame& fr, size_t r) {
    size_t from = rows[r], to = r + 1 < rows.size() ? rows[r + 1] : text.size();
    return fr.Row().Padding(6, 0, 8, 0).Add(fr.Text(shown(text.substr(from, to - from)), font).Shrink(0));
  });
  list.Height(lineH * float(shownRows)).MinHeight(0);
  holder.Add(list);
  return holder;
}

}  // namespace bexlune::ui::kit
