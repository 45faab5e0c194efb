#include "ui/kit/fold.h"

#include <cmath>

#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/status.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Painter;
using platform::Rect;
using platform::Role;
using platform::Vec2;

std::optional<platform::Color> foldHeadBackground(const theme::Tokens& tk, bool open, bool alert, bool hovered) {
  if (alert && !open) return tk.DangerSoft;
  if (open || hovered) return tk.Chrome;
  return std::nullopt;
}

Element Fold(Frame& f, std::string_view title, std::string_view summary, bool* open, bool alert,
             std::string_view note, const std::function<void(Element& body)>& body) {
  const auto& tk = theme::Of(f);
  bool dummy = false;
  bool& isOpen = open ? *open : dummy;
  auto scope = f.Scope(title);  // "head" and "body" are the fold's own
  auto col = f.Column();
  auto head = f.Row()
                  .Key("head")
                  .Padding(8, 12)
                  .Gap(12)
                  .FontSize(13)
                  .SetRole(Role::Button)
                  .Label(title)
                  .Focusable()
                  .PointerCursor(platform::Cursor::Hand);
  if (head.Clicked()) isOpen = !isOpen;
  head.Expanded(isOpen);
  if (auto bg = foldHeadBackground(tk, isOpen, alert, head.Hovered())) head.Background(*bg);
  if (head.Focused()) head.Border(1, tk.Focus);
  auto sums = f.Row().Grow().Shrink(1).MinWidth(0).Gap(4);
  sums.Add(f.Text(summary).TextColor(tk.Hide).Ellipsis().MinWidth(0));
  if (!note.empty()) {
    auto n = f.Text("\u00b7 " + std::string(note)).Ellipsis().MinWidth(0);
    if (alert) {
      n.TextColor(tk.Danger).FontWeight(500);
    } else {
      n.TextColor(tk.Muted);
    }
    sums.Add(n);
  }
  head.Add({f.Text(title).FontWeight(500).TextColor(tk.Hide).Width(100).Shrink(0).Ellipsis(), sums,
            Icon(f, isOpen ? "chevron-down" : "chevron-right").FontSize(14).TextColor(tk.Muted)});
  col.Add(head);
  if (isOpen && body) {
    auto b = f.Column().Key("body").Padding(12, 4, 12, 12).Gap(8).Background(tk.Chrome);
    body(b);
    col.Add(b);
  }
  return col;
}

Element FoldGroup(Frame& f, const std::vector<Element>& folds) {
  const auto& tk = theme::Of(f);
  auto group = f.Column().Radius(8).Border(1, tk.Line).Clip();
  for (size_t i = 0; i < folds.size(); i++) {
    if (i > 0) group.Add(f.Row().Height(1).Shrink(0).Background(tk.Line));
    group.Add(folds[i]);
  }
  return group;
}

std::string routeText(const std::vector<RouteStop>& stops) {
  std::string out = "Route:";
  for (size_t i = 0; i < stops.size(); i++) {
    if (i > 0) out += ",";
    out += " " + stops[i].Name;
    if (stops[i].State == RouteState::Passed) out += " passed";
    if (stops[i].State == RouteState::Failed) out += " failed";
  }
  return out;
}

std::string routeTime(const RouteStop& stop) {
  if (stop.State != RouteState::Passed || stop.Duration.count() <= 0) return "";
  return RoundTrip(stop.Duration);
}

Element Route(Frame& f, const std::vector<RouteStop>& stops) {
  const auto& tk = theme::Of(f);
  // The stops sit in a clipped strip of their own; when they are wider
  // than the route's room, the strip is cut and a "…" closes it inside the
  // room, so a cut route never runs up to (or under) what follows it.
  auto row = f.Row().Gap(4).MinWidth(0).Clip().Label(routeText(stops));
  auto strip = f.Row().Gap(6).Grow().Shrink(1).MinWidth(0).Clip();
  Element end;
  for (size_t i = 0; i < stops.size(); i++) {
    const RouteStop& s = stops[i];
    if (i > 0) strip.Add(f.Text("\u2192").FontSize(12).TextColor(tk.Faint).Shrink(0));
    auto scope = f.Scope(uint64_t(i));
    // The stops between the ends give way first, each down to its mark and
    // an ellipsis; only then the first; the last (the server) stays whole.
    const bool last = i + 1 == stops.size(), middle = i > 0 && !last;
    auto stop = f.Row().Gap(5).Shrink(last ? 0 : middle ? 1000 : 1);
    if (!last) stop.MinWidth(middle ? 24 : 40);
    auto mark = f.Row().Size(8, 8).Shrink(0);
    switch (s.State) {
      case RouteState::Passed:
        mark.Radius(4).Background(tk.Ok);
        break;
      case RouteState::Failed:
        mark.Paint([c = tk.Danger](Painter& p, Rect r) {
          // A 7 by 7 square turned 45 degrees.
          Vec2 m = r.Center();
          float d = 7 * std::sqrt(2.0f) / 2;
          Vec2 pts[] = {{m.X, m.Y - d}, {m.X + d, m.Y}, {m.X, m.Y + d}, {m.X - d, m.Y}};
          p.FillConvex(pts, c);
        });
        break;
      default:
        mark.Radius(4).Border(1.5f, tk.LineStrong);
        break;
    }
    auto name = Mono(f, s.Name).FontSize(11.5f).TextColor(s.State == RouteState::Failed ? tk.Danger : tk.Muted);
    if (!last) name.Ellipsis().MinWidth(0).Shrink(1);
    stop.Add({mark, name});
    if (std::string t = routeTime(s); !t.empty()) stop.Add(Mono(f, t).FontSize(11.5f).TextColor(tk.Muted));
    strip.Add(stop);
    end = stop;
  }
  row.Add(strip);
  // Laid out at their own widths, the stops end where the whole route
  // would; past the room's end it is cut.
  bool& cut = row.State<bool>("cut");
  bool over = end.Valid() && row.LastRect().W > 0 && end.LastRect().Right() > row.LastRect().Right() + 0.5f;
  if (over != cut) {
    cut = over;
    f.Redraw();
  }
  if (cut) row.Add(f.Text("\u2026").FontSize(12).TextColor(tk.Faint).Shrink(0));
  return row;
}

}  // namespace bexlune::ui::kit
