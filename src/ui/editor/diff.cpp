/*
 * Compares two texts line by line and lays the result out as one column of rows. Lines that agree
 * at the two ends are set aside first, then a table of common lengths decides the middle; a middle
 * too big for the table becomes a block of removals and a block of additions. The view keeps the
 * compared lines in the caller's state and compares again only when a text differs from the copy
 * held there, while colours and rows are made anew on each call.
 */
#include "ui/editor/diff.h"

#include <algorithm>
#include <cmath>

namespace bexlune::ui::editor {

namespace {

// Cuts a text at its line feeds into views of it, so the text must outlive the result. An empty
// text has no lines, and a line feed at the very end adds no empty one: "a\nb\n" and "a\nb" both
// give two lines.
std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < s.size()) out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

constexpr size_t kMaxCells = 4'000'000;  // the table of common lengths

}  // namespace

std::vector<DiffLine> DiffLines(std::string_view before, std::string_view after) {
  auto a = Lines(before), b = Lines(after);
  size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) pre++;
  // The suffix may not reach into the prefix, or a line would count twice: one line "x" against
  // two gives pre 1 and suf 0, so one Same and one Added.
  size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) suf++;
  std::vector<DiffLine> out;
  for (size_t i = 0; i < pre; i++) out.push_back({DiffOp::Same, std::string(a[i])});
  size_t n = a.size() - pre - suf, m = b.size() - pre - suf;
  if (n * m <= kMaxCells) {
    // lcs[i][j]: common lines of a[pre+i..] and b[pre+j..].
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
    // Filled from the far corner, since a cell needs its neighbours below and to the right. The
    // extra last row and column stay 0.
    for (size_t i = n; i-- > 0;) {
      for (size_t j = m; j-- > 0;) {
        at(i, j) = a[pre + i] == b[pre + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    // Walks the table forwards, and a tie goes to the removal. With "a b c" against "a x c" (one
    // letter a line) the middle is b against x, both neighbours are 0, and b is removed before x
    // is added.
    size_t i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[pre + i] == b[pre + j]) {
        out.push_back({DiffOp::Same, std::string(a[pre + i])});
        i++;
        j++;
      } else if (j < m && (i == n || at(i, j + 1) > at(i + 1, j))) {
        out.push_back({DiffOp::Added, std::string(b[pre + j])});
        j++;
      } else {
        out.push_back({DiffOp::Removed, std::string(a[pre + i])});
        i++;
      }
    }
  } else {
    for (size_t i = 0; i < n; i++) out.push_back({DiffOp::Removed, std::string(a[pre + i])});
    for (size_t j = 0; j < m; j++) out.push_back({DiffOp::Added, std::string(b[pre + j])});
  }
  for (size_t k = a.size() - suf; k < a.size(); k++) out.push_back({DiffOp::Same, std::string(a[k])});
  return out;
}

platform::Element DiffView(platform::Frame& f, DiffState& st, std::string_view before, std::string_view after) {
  // The flag makes the first call compare even when both texts are empty and so equal the stored
  // ones.
  if (!st.made || st.before != before || st.after != after) {
    st.before.assign(before);
    st.after.assign(after);
    st.lines = DiffLines(before, after);
    st.made = true;
  }
  const EditorTheme& th = st.Theme;
  platform::FontStyle font = st.Font;
  font.LineHeight = std::round(st.Font.Size * (st.LineHeight > 0 ? st.LineHeight : 1.5f));
  auto col = f.Column().Background(th.Background).Padding(0, 4, 0, 4);
  col.SetRole(platform::Role::Group).Label(st.AccessibleLabel);
  // Each side carries its own colouring state down its lines.
  editorlang::LineState beforeState = 0, afterState = 0;
  std::vector<editorlang::EditorToken> toks;
  for (size_t i = 0; i < st.lines.size(); i++) {
    const DiffLine& d = st.lines[i];
    auto _ = f.Scope(uint64_t(i));
    std::vector<platform::Span> spans;
    toks.clear();
    editorlang::LineState in = d.Op == DiffOp::Added ? afterState : beforeState;
    editorlang::LineState out = in;
    // A line that is not tokenized leaves out equal to in, so the state passes through it
    // unchanged.
    if (st.Language && st.Language->Tokenize && d.Text.size() <= kMaxColouredLine) {
      out = st.Language->Tokenize->Tokenize(d.Text, in, toks);
    } else if (!d.Text.empty()) {
      toks.push_back({uint32_t(d.Text.size()), editorlang::ClassPlain});
    }
    if (d.Op != DiffOp::Added) beforeState = out;
    if (d.Op != DiffOp::Removed) afterState = out;
    // Tokens hold only their ends, so each one starts where the one before it stopped.
    size_t s = 0;
    for (const auto& t : toks) {
      platform::Span sp{d.Text.substr(s, t.End - s)};
      if (t.Kind < th.Tokens.size()) {
        const TokenStyle& ts = th.Tokens[t.Kind];
        sp.Color = ts.Ink;
        if (ts.Italic) sp.Italic = true;
        if (ts.Bold) sp.Weight = 600;
      }
      spans.push_back(std::move(sp));
      s = t.End;
    }
    // An empty line has no tokens; the blank gives its row some text to show.
    if (spans.empty()) spans.push_back({" "});
    const char* sign = d.Op == DiffOp::Added ? "+" : d.Op == DiffOp::Removed ? "\u2212" : " ";
    Color mark = d.Op == DiffOp::Added ? th.Added : th.Deleted;
    auto row = f.Row().AlignItems(platform::Align::Start);
    if (d.Op != DiffOp::Same) row.Background(platform::WithAlpha(mark, 0.12f));
    row.Add(f.Text(sign, font).Width(20).Padding(6, 0, 0, 0).TextColor(mark).FontWeight(700).Shrink(0));
    row.Add(f.Rich(std::move(spans)).Font(font).TextColor(th.Text).Wrap().Grow().Shrink(1).MinWidth(0));
    row.Label(std::string(d.Op == DiffOp::Added ? "added: " : d.Op == DiffOp::Removed ? "removed: " : "") + d.Text);
    col.Add(row);
  }
  return col;
}

}  // namespace bexlune::ui::editor
