#include "ui/platform/textline.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace bexlune::ui::platform {

namespace {

bool Ideograph(char32_t c) {
  return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30a1 && c <= 0x30fa);
}

// Whether a piece may end between q and the character c after it: where a
// cluster starts after a blank (nothing joins across a blank), or between
// plain ASCII letters and between ideographs, where no shaping context
// reaches across.
bool AfterBlank(char32_t q, char32_t c) {
  if (q != ' ' || c == ' ') return false;
  switch (u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_EXTEND:
    case U_GCB_ZWJ:
    case U_GCB_SPACING_MARK:
      return false;
    default:
      return true;
  }
}
bool PlainBreak(char32_t q, char32_t c) {
  bool plain = c > 0x20 && c < 0x7f && q < 0x80 && q >= 0x20;
  return plain || (Ideograph(c) && (Ideograph(q) || (q >= 0x20 && q < 0x80)));
}

// The sum of the advances of a run's glyphs whose cluster is below `local`
// (or at and above it).
float AdvanceBelow(const ShapedRun& r, size_t local, bool below) {
  float x = 0;
  for (const Glyph& g : r.Glyphs) {
    if ((g.Cluster < local) == below) x += g.Advance;
  }
  return x;
}

}  // namespace

LineLayout::LineLayout(const FontStyle& style, std::string_view line, TextDirection dir, size_t pieceBytes,
                       const LineEdit* edit) {
  size_ = line.size();
  thread_local std::vector<uint8_t> levels;
  level_ = LineLevels(line, dir, levels);
  const bool bidi = level_ != 0 || std::any_of(levels.begin(), levels.end(), [](uint8_t l) { return l != 0; });
  struct Cut {
    uint32_t start, end;
    uint8_t level;
  };
  thread_local std::vector<Cut> cuts;
  cuts.clear();
  // Runs of one level, each cut into pieces.
  for (size_t from = 0; from < line.size();) {
    uint8_t level = levels[from];
    size_t to = from + 1;
    while (to < line.size() && levels[to] == level) to++;
    // Only past pieceBytes into a piece is a cut looked for.
    size_t start = from;
    while (start + pieceBytes < to) {
      size_t i = start + pieceBytes;
      while (i < to && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) i++;
      size_t before = i;
      while (before > start && (static_cast<unsigned char>(line[before - 1]) & 0xC0) == 0x80) before--;
      if (before > start) before--;
      char32_t q = NextUTF8(line, &before);
      bool cut = false;
      while (i < to && !cut) {
        size_t at = i;
        char32_t c = NextUTF8(line, &i);
        size_t len = at - start;
        // Past a longer piece, also between plain letters: at one place in
        // eight, chosen by the letter so that the cuts stay put as the line
        // is edited; past a much longer one, at the first such place.
        bool spread = ((uint32_t(c) * 2654435761u) >> 29) == 0;
        cut = AfterBlank(q, c) || (len >= 3 * pieceBytes && PlainBreak(q, c) && spread) ||
              (len >= 16 * pieceBytes && PlainBreak(q, c));
        if (cut) {
          cuts.push_back({uint32_t(start), uint32_t(at), level});
          start = at;
        }
        q = c;
      }
      if (!cut) break;
    }
    cuts.push_back({uint32_t(start), uint32_t(to), level});
    from = to;
  }
  // The pieces of the line before an edit, in text order: those the edit
  // left as they were are not looked up again.
  thread_local std::vector<const VisualRun*> was;
  was.clear();
  if (edit && edit->Before) {
    for (const VisualRun& r : edit->Before->runs_) was.push_back(&r);
    std::sort(was.begin(), was.end(), [](const VisualRun* a, const VisualRun* b) { return a->Start < b->Start; });
  }
  size_t k = 0;
  auto reuse = [&](const Cut& c) -> std::shared_ptr<const ShapedRun> {
    if (was.empty()) return nullptr;
    // Where the piece stood before: unmoved before the edit, moved by its
    // length after it.
    long from = long(c.start), to = long(c.end);
    if (size_t(to) > edit->Same) {
      if (c.start < line.size() - edit->SameEnd) return nullptr;
      from -= edit->Shift;
      to -= edit->Shift;
    }
    while (k < was.size() && long(was[k]->Start) < from) k++;
    if (k < was.size() && long(was[k]->Start) == from && long(was[k]->End) == to && was[k]->Level == c.level) {
      return was[k]->Run;
    }
    return nullptr;
  };
  runs_.reserve(cuts.size());
  for (const Cut& c : cuts) {
    VisualRun r;
    r.Start = c.start;
    r.End = c.end;
    r.Level = c.level;
    r.Run = reuse(c);
    if (!r.Run) {
      std::string_view piece = line.substr(c.start, c.end - c.start);
      r.Run = bidi ? ShapeDirected(style, piece, c.level & 1) : Shape(style, piece);
    }
    runs_.push_back(std::move(r));
  }
  if (bidi && runs_.size() > 1) {
    thread_local std::vector<UBiDiLevel> lv;
    thread_local std::vector<int32_t> order;
    lv.clear();
    for (const VisualRun& r : runs_) lv.push_back(r.Level);
    order.resize(lv.size());
    ubidi_reorderVisual(lv.data(), int32_t(lv.size()), order.data());
    std::vector<VisualRun> visual;
    visual.reserve(runs_.size());
    for (int32_t k : order) visual.push_back(std::move(runs_[size_t(k)]));
    runs_ = std::move(visual);
  }
  float x = 0;
  for (VisualRun& r : runs_) {
    r.X = x;
    x += r.Width();
  }
  width_ = x;
}

float LineLayout::EdgeX(const VisualRun& r, size_t offset) const {
  size_t local = std::clamp<size_t>(offset, r.Start, r.End) - r.Start;
  if (!r.Run) return r.X;
  // Left to right, the characters before the offset stand left of it;
  // right to left, those after it.
  return r.X + AdvanceBelow(*r.Run, local, !r.RightToLeft());
}

CaretPlace LineLayout::Caret(size_t offset) const {
  offset = std::min(offset, size_);
  // The edge of the character after the offset and that of the one before
  // it, each with its level; the line's own ends stand for the characters
  // past its ends (as Pango places them).
  struct Side {
    float x;
    int level;
  };
  std::optional<Side> after, before;
  for (const VisualRun& r : runs_) {
    if (r.Start <= offset && offset < r.End) after = Side{EdgeX(r, offset), r.Level};
    if (r.Start < offset && offset <= r.End) before = Side{EdgeX(r, offset), r.Level};
  }
  float start = RightToLeft() ? width_ : 0, end = RightToLeft() ? 0 : width_;
  if (!before) before = Side{start, level_};
  if (!after) after = Side{offset == 0 && size_ == 0 ? start : end, level_};
  if (std::fabs(after->x - before->x) < 0.5f) return {before->x, std::nullopt};
  // The side read in the line's own direction (the lower level) is where
  // the caret stands; the other side gets the second caret.
  auto own = [&](const Side& s) { return s.level - ((s.level & 1) == (level_ & 1) ? 1000 : 0); };
  if (own(*before) <= own(*after)) return {before->x, after->x};
  return {after->x, before->x};
}

std::vector<std::pair<float, float>> LineLayout::Selection(size_t from, size_t to) const {
  std::vector<std::pair<float, float>> out;
  if (from >= to) return out;
  for (const VisualRun& r : runs_) {
    if (r.End <= from || r.Start >= to || !r.Run) continue;
    float pen = r.X;
    for (const Glyph& g : r.Run->Glyphs) {
      size_t at = r.Start + g.Cluster;
      if (at >= from && at < to && g.Advance > 0) {
        if (!out.empty() && std::fabs(out.back().second - pen) < 0.5f) {
          out.back().second = pen + g.Advance;
        } else {
          out.emplace_back(pen, pen + g.Advance);
        }
      }
      pen += g.Advance;
    }
  }
  return out;
}

size_t LineLayout::OffsetAt(float x) const {
  if (runs_.empty()) return 0;
  if (x <= 0) return runs_.front().RightToLeft() ? runs_.front().End : runs_.front().Start;
  if (x >= width_) return runs_.back().RightToLeft() ? runs_.back().Start : runs_.back().End;
  for (const VisualRun& r : runs_) {
    if (x >= r.X + r.Width() || !r.Run) continue;
    const auto& gs = r.Run->Glyphs;
    float pen = r.X;
    for (size_t i = 0; i < gs.size();) {
      // The glyphs of one cluster.
      size_t j = i;
      float w = 0;
      while (j < gs.size() && gs[j].Cluster == gs[i].Cluster) w += gs[j++].Advance;
      if (x < pen + w || j == gs.size()) {
        size_t start = gs[i].Cluster;
        size_t end = r.End - r.Start;  // the next cluster in the text
        for (const Glyph& h : gs) {
          if (h.Cluster > start && h.Cluster < end) end = h.Cluster;
        }
        bool left = x < pen + w / 2;
        return r.Start + (left != r.RightToLeft() ? start : end);
      }
      pen += w;
      i = j;
    }
    return r.RightToLeft() ? r.Start : r.End;
  }
  return runs_.back().RightToLeft() ? runs_.back().Start : runs_.back().End;
}

void LineLayout::AppendGlyphs(std::vector<Glyph>& out) const {
  for (const VisualRun& r : runs_) {
    if (!r.Run) continue;
    for (Glyph g : r.Run->Glyphs) {
      g.X += r.X;
      g.Cluster += r.Start;
      out.push_back(g);
    }
  }
}

std::shared_ptr<const ShapedRun> ShapeLine(const FontStyle& style, std::string_view line, TextDirection dir) {
  if (dir != TextDirection::RightToLeft && !HasRightToLeft(line)) return Shape(style, line);
  LineLayout layout(style, line, dir, size_t(1) << 40);
  auto run = std::make_shared<ShapedRun>();
  layout.AppendGlyphs(run->Glyphs);
  run->Width = layout.Width();
  for (const VisualRun& r : layout.Runs()) {
    run->Ascent = std::max(run->Ascent, r.Run->Ascent);
    run->Descent = std::max(run->Descent, r.Run->Descent);
  }
  if (layout.Runs().empty()) {
    auto empty = Shape(style, "");
    run->Ascent = empty->Ascent;
    run->Descent = empty->Descent;
  }
  return run;
}

}  // namespace bexlune::ui::platform
