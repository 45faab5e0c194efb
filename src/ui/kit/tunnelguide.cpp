/*
 * Builds a left-to-right map of the way to a database, with facts, commands and a warning below
 * it, and a toggle for opening such a panel. Each node carries the link that leads into it, so the
 * map draws a node's incoming link first and then the node. A text walk over the same zones gives
 * the panel its accessible label. Nothing is kept here between calls: a copy click comes back as
 * the return value, and the toggle flips the caller's flag.
 */
#include "ui/kit/tunnelguide.h"


#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Color;
using platform::Painter;
using platform::Rect;
using platform::Role;

// Walks the nodes of all zones as one chain; zone names are left out. With A, then B reached by a
// link labelled "SSH", then C with no link label and Inside "D", it gives "Route map: A → SSH → B
// → C (D)". The flag spans zones, so a link between two zones is named too, while the very first
// node's link is not.
std::string routeLabel(const std::vector<TunnelZone>& zones) {
  std::string s = "Route map:";
  bool first = true;
  for (const auto& z : zones) {
    for (const auto& n : z.Nodes) {
      if (!first) {
        s += " \u2192";
        if (!n.In.Label.empty()) s += " " + n.In.Label + " \u2192";
      }
      first = false;
      s += " " + n.Name;
      if (!n.Inside.empty()) s += " (" + n.Inside + ")";
    }
  }
  return s;
}

namespace {

// Stacks label, line and note. A blank stands in for an empty label or note, so the line has text
// above and below it in each link.
Element tunnelLink(Frame& f, const TunnelLink& l) {
  const auto& tk = theme::Of(f);
  auto col = f.Column().AlignItems(Align::Center).Gap(3).Padding(6, 0, 6, 0).MinWidth(40).Shrink(0);
  col.Add(Mono(f, l.Label.empty() ? " " : l.Label).FontSize(10.5f).TextColor(tk.Muted).Shrink(0));
  auto line = f.Row().MinWidth(28).AlignSelf(Align::Stretch);
  switch (l.Kind) {
    case TunnelLinkKind::Stream:
      line.Height(2.5f).Radius(1).Background(tk.Select);
      break;
    case TunnelLinkKind::WireGuard:
      // The colour is captured by value, so the paint callback does not depend on the local theme
      // reference. The offset 1.25 is half the height of 2.5, which centres the dashes.
      line.Height(2.5f).Paint([c = tk.Select](Painter& p, Rect r) {
        p.DashedLine({r.X, r.Y + 1.25f}, {r.Right(), r.Y + 1.25f}, c, 2.5f, 5, 4);
      });
      break;
    default:
      line.Height(1.5f).Background(tk.LineStrong);
      break;
  }
  col.Add(line);
  col.Add(f.Text(l.Note.empty() ? " " : l.Note).FontSize(10.5f).TextColor(tk.Muted).Shrink(0));
  return col;
}

Element tunnelNode(Frame& f, const TunnelNode& n) {
  const auto& tk = theme::Of(f);
  auto col = f.Column().Padding(8, 5, 8, 5).Gap(2).Radius(5).Background(tk.Milk).Shrink(1).MinWidth(64)
                 .MaxWidth(150);
  // Inside wins over Other: a node with both gets the solid accent border, not the dashed one.
  if (!n.Inside.empty()) {
    col.Border(1.5f, tk.Select);
  } else if (n.Other) {
    col.BorderDashed(1, tk.LineStrong);
  } else {
    col.Border(1, tk.LineStrong);
  }
  auto head = f.Row().Gap(5).AlignItems(Align::Start).MinWidth(0);
  if (n.Database) head.Add(Icon(f, "db").FontSize(13).TextColor(tk.Muted).Padding(0, 2, 0, 0).Shrink(0));
  head.Add(f.Text(n.Name).FontSize(12.5f).FontWeight(600).TextColor(tk.Hide).Wrap().Shrink(1).MinWidth(0));
  col.Add(head);
  if (!n.Detail.empty()) col.Add(Mono(f, n.Detail).FontSize(10.5f).TextColor(tk.Muted).Wrap().MinWidth(0));
  if (!n.Inside.empty()) {
    col.Add(f.Row().AlignSelf(Align::Start).Padding(6, 1, 6, 1).Radius(4).Background(tk.SelectSoft).MinWidth(0)
                .Add(f.Text(n.Inside).FontSize(11).FontWeight(600).TextColor(tk.Select).Ellipsis().MinWidth(0)));
  }
  return col;
}

}  // namespace

// Returns the bare command line of a clicked copy button and leaves the copying to the caller. The
// facts and the warning add nothing when empty.
std::string TunnelGuidePanel(Frame& f, Element& into, const std::vector<TunnelZone>& zones,
                             const std::vector<TunnelFact>& facts, const std::vector<TunnelCommand>& commands,
                             std::string_view warning) {
  const auto& tk = theme::Of(f);
  std::string copied;
  auto panel = f.Column().Padding(12).Gap(12).Radius(8).Background(tk.Milk).Border(1, tk.Line)
                   .SetRole(Role::Group).Label(routeLabel(zones));
  auto map = f.Row().Key("map").MinWidth(0);
  for (size_t i = 0; i < zones.size(); i++) {
    const TunnelZone& z = zones[i];
    // Must come before the read of Nodes[0] below.
    if (z.Nodes.empty()) continue;
    auto scope = f.Scope(uint64_t(i));
    // The link into a zone's first node is drawn outside the zone's box, between it and the one
    // before; links between nodes of one zone go inside. Keys are spaced so siblings differ: zone
    // 2 uses 200 for its link and 201 for its box, and node 1 in a zone uses 2 and 3.
    if (i > 0) map.Add(tunnelLink(f, z.Nodes[0].In).Key(std::to_string(i * 100)).Grow());
    auto nodes = f.Row().MinWidth(0).Shrink(1);
    for (size_t j = 0; j < z.Nodes.size(); j++) {
      if (j > 0) nodes.Add(tunnelLink(f, z.Nodes[j].In).Key(std::to_string(j * 2)));
      nodes.Add(tunnelNode(f, z.Nodes[j]).Key(std::to_string(j * 2 + 1)));
    }
    if (!z.Name.empty()) {
      auto box = f.Column().Key(std::to_string(i * 100 + 1)).Padding(8, 6, 8, 8).Gap(6).Shrink(1).MinWidth(0)
                     .Radius(8).BorderDashed(1, tk.LineStrong);
      platform::FontStyle s;
      s.Size = 10;
      s.Weight = 600;
      s.LetterSpacing = 0.6f;
      box.Add(f.Text(ToUpperASCII(z.Name), s).TextColor(tk.Muted).Ellipsis().MinWidth(0));
      box.Add(nodes);
      map.Add(box);
    } else {
      // A zone without a name gets no box; its nodes join the map directly under the key the box
      // would have had.
      map.Add(nodes.Key(std::to_string(i * 100 + 1)));
    }
  }
  panel.Add(map);
  if (!facts.empty()) {
    auto grid = f.Column().Key("facts").Gap(6).Padding(0, 8, 0, 0);
    EdgeLine(grid, Edge::Top, 1, tk.Line);
    for (const auto& [label, text] : facts) {
      auto line = f.Row().Gap(12).AlignItems(Align::Start);
      line.Add(f.Text(label).Width(96).Shrink(0).FontSize(11.5f).FontWeight(600).TextColor(tk.Muted).Wrap());
      line.Add(f.Text(text).FontSize(12.5f).TextColor(tk.Hide).Wrap().Grow().Shrink(1).MinWidth(0));
      grid.Add(line);
    }
    panel.Add(grid);
  }
  for (size_t i = 0; i < commands.size(); i++) {
    const TunnelCommand& c = commands[i];
    // Each copy button has the key "copy", so the numbered scope tells them apart. Starting at
    // 1000 keeps these scopes off the zones' scopes, which count from 0.
    auto scope = f.Scope(uint64_t(1000 + i));
    auto col = f.Column().Key(std::to_string(1000 + i)).Gap(4);
    if (!c.Note.empty()) col.Add(f.Text(c.Note).FontSize(12).TextColor(tk.Muted).Wrap());
    auto row = f.Row().Gap(8).Padding(8, 5, 8, 5).Radius(5).Background(tk.Sunken);
    row.Add(Mono(f, "$ " + c.Line).FontSize(11.5f).TextColor(tk.Hide).Ellipsis().Grow().Shrink(1).MinWidth(0));
    auto copy = Button(f, "", {.Small = true, .Icon = "copy", .AccessibleLabel = "Copy " + c.Line});
    copy.Key("copy");
    // The "$ " prompt is only shown; it is not part of the returned line.
    if (copy.Clicked()) copied = c.Line;
    row.Add(copy);
    col.Add(row);
    panel.Add(col);
  }
  if (!warning.empty()) {
    auto w = f.Row().Key("warn").Gap(8).AlignItems(Align::Start).Padding(8, 6, 8, 6).Radius(5)
                 .Background(tk.DangerSoft);
    w.Add(Icon(f, "alert").FontSize(14).TextColor(tk.Danger).Padding(0, 1, 0, 0).Shrink(0));
    w.Add(f.Text(warning).FontSize(12).TextColor(tk.Hide).Wrap().Grow().Shrink(1).MinWidth(0));
    panel.Add(w);
  }
  into.Add(panel);
  return copied;
}

// Reads and flips *open, so the pointer must not be null. The caller adds the returned element
// itself.
Element Disclosure(Frame& f, std::string_view label, bool* open) {
  const auto& tk = theme::Of(f);
  auto b = f.Row().Gap(4).Padding(0, 2, 0, 2).Shrink(0).SetRole(Role::Button).Label(label).Expanded(*open)
               .PointerCursor(platform::Cursor::Hand).Focusable();
  bool hovered = b.Hovered();
  b.Add(Icon(f, *open ? "chevron-down" : "chevron-right").FontSize(13).TextColor(tk.Select));
  auto t = f.Text(label).FontSize(12.5f).FontWeight(500).TextColor(tk.Select);
  b.Add(t);
  if (hovered) {
    t.Paint([c = tk.Select](Painter& p, Rect r) { p.FillRect({r.X, r.Bottom() - 1, r.W, 1}, c); });
  }
  // The icon and the expanded state above were built from the old value, so another frame is
  // requested to show the new one.
  if (b.Clicked()) {
    *open = !*open;
    f.Redraw();
  }
  return b;
}

}  // namespace bexlune::ui::kit
