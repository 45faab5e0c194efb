/*
 * Turns row heights into a scroll offset, picks the rows around the view and builds just those,
 * with blank columns standing in for the rest. Heights come from the previous layout or the
 * estimate, so a frame works with what the last one measured. A height that proves different is
 * stored in the ListState and another frame is requested.
 */
#include "ui/platform/varlist.h"

#include <algorithm>
#include <cmath>

namespace bexlune::ui::platform {

Element VaryingList(Frame& f, std::string_view key, ListState& st, size_t count,
                    const std::function<float(size_t)>& estimate, const std::function<Element(Frame&, size_t)>& row) {
  if (st.heights.size() != count) st.heights.resize(count, 0.0f);
  auto h = [&](size_t i) { return st.heights[i] > 0 ? st.heights[i] : std::max(1.0f, estimate(i)); };
  Element list = f.ScrollY(key);
  list.SetRole(Role::List).Shrink(1).MinHeight(0).WatchSize();
  Rect box = list.LastRect();
  float viewH = box.H > 0 ? box.H : f.Size().Y;
  st.width = box.W;
  float& off = f.ScrollOffset(key);
  // Each request is cleared as it is read, so it acts once; a later one works on the offset the
  // earlier left, and a row index past the end is dropped.
  if (std::exchange(st.top, false)) off = 0;
  if (auto r = std::exchange(st.toTop, std::nullopt); r && *r < count) {
    float y = 0;
    for (size_t i = 0; i < *r; i++) y += h(i);
    off = y;
  }
  if (auto r = std::exchange(st.reveal, std::nullopt); r && *r < count) {
    float y = 0;
    for (size_t i = 0; i < *r; i++) y += h(i);
    // With off 0 and viewH 100, a row at 120 of height 30 gives off 50, its bottom on the view's
    // edge.
    if (y < off) off = y;
    else if (y + h(*r) > off + viewH) off = y + h(*r) - viewH;
  }
  float total = 0;
  for (size_t i = 0; i < count; i++) total += h(i);
  // Content shorter than the view pins the offset to 0.
  off = std::clamp(off, 0.0f, std::max(0.0f, total - viewH));

  // The rows that meet the view, with one more on each side.
  size_t first = 0;
  float y = 0;
  while (first < count && y + h(first) <= off) y += h(first++);
  float top = y;
  if (first > 0) {
    first--;
    top -= h(first);
  }
  size_t end = first;
  float bottom = top;
  while (end < count && bottom < off + viewH) bottom += h(end++);
  if (end < count) bottom += h(end++);
  if (count == 0) {
    st.first = 0;
    st.last = -1;
  } else {
    // In view: those whose box meets [off, off + viewH).
    float yy = top;
    long a = -1, b = -1;
    for (size_t i = first; i < end; i++) {
      float hh = h(i);
      if (yy + hh > off && yy < off + viewH) {
        if (a < 0) a = long(i);
        b = long(i);
      }
      yy += hh;
    }
    st.first = a < 0 ? 0 : a;
    st.last = b;
  }

  if (top > 0) list.Add(f.Column().Height(top).Shrink(0));
  bool moved = false;
  {
    auto scope = f.Scope(key);
    for (size_t i = first; i < end; i++) {
      auto rs = f.Scope(uint64_t(i));
      Element child = row(f, i);
      child.Shrink(0);
      float was = child.LastRect().H;
      // The half-pixel tolerance keeps tiny differences from requesting frame after frame.
      if (was > 0 && std::fabs(was - st.heights[i]) > 0.5f) {
        st.heights[i] = was;
        moved = true;
      }
      list.Add(child);
    }
  }
  if (total - bottom > 0) list.Add(f.Column().Height(total - bottom).Shrink(0));
  // A row whose height became known moves the rows below it: draw again.
  if (moved) f.Redraw();
  return list;
}

}  // namespace bexlune::ui::platform
