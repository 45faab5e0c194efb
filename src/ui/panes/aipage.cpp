/*
 * Draws one card for a page in a reply and reports which of its controls was pressed. The mode
 * decides the body: a box the caller fills, a prompt to run the query, or a note above the
 * scrolling source. It also decides the footer through artifactButtons, so a new mode needs a case
 * in both places. Nothing is kept here between frames; running state, error text and source come
 * in with the props each time.
 */
#include "ui/panes/aipage.h"

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Element;
using platform::FontStyle;
using platform::Frame;

FontStyle aiFont(float size, float weight) {
  FontStyle s;
  s.Size = size;
  s.Weight = weight;
  return s;
}

namespace {

// The box is as wide and high as the glyph size and does not shrink, so a long title or note
// beside it cannot squeeze the icon.
Element icon(Frame& f, kit::IconName name, float size, platform::Color c) {
  return kit::Icon(f, name).FontSize(size).Size(size, size).TextColor(c).Shrink(0);
}

}  // namespace

// NotRun and Failed give the source button alone, and Preview gives both. Off gives neither, as
// the card's body shows the source itself in that mode.
AIArtifactButtons artifactButtons(AIArtifactMode m) {
  return {.Source = m != AIArtifactMode::Off, .Open = m == AIArtifactMode::Preview};
}

AIArtifactCardResult AIArtifactCard(Frame& f, Element& into, const AIArtifactCardProps& p) {
  const auto& tk = theme::Of(f);
  AIArtifactCardResult res;
  Element card =
      f.Column().Key("page-card").Radius(8).Border(1, tk.Line).Background(tk.Milk).TextColor(tk.Hide).Clip().Shrink(0);
  // The card joins its parent while still empty. Elements act as handles, so what is added to it
  // further down still shows.
  into.Add(card);

  Element titles = f.Column().Grow(1).MinWidth(0);
  titles.Add(f.Text(p.Title, aiFont(13, 600)).Ellipsis());
  // Without a subtitle no second line is added, and the title stands alone beside the icon.
  if (!p.Sub.empty()) titles.Add(f.Text(p.Sub, aiFont(11.5f)).TextColor(tk.Muted).Ellipsis());
  card.Add(f.Row()
               .Key("head")
               .Padding(12, 10, 12, 8)
               .Gap(8)
               .AlignItems(Align::Center)
               .Add({icon(f, "chart", 16, tk.Muted), titles}));

  switch (p.Mode) {
    case AIArtifactMode::Preview: {
      Element box = f.Column().Key("preview").Height(180).Radius(5).Border(1, tk.Line).Clip();
      // Calling an empty std::function throws, hence the test; without a callback the box keeps
      // its height of 180 and stays blank. The callback runs during this call, so it may use the
      // caller's frame data.
      if (p.Preview) p.Preview(box);
      card.Add(f.Column().Padding(12, 0, 12, 0).Add(box));
      break;
    }
    case AIArtifactMode::NotRun: {
      std::string q = std::to_string(p.Query);
      Element box = f.Column()
                        .Key("notrun")
                        .Height(96)
                        .Radius(5)
                        .Border(1, tk.LineStrong)
                        .AlignItems(Align::Center)
                        .JustifyContent(platform::Justify::Center)
                        .Gap(8);
      // Running wins over CanRun: while the query runs there is no button, so a second run cannot
      // be asked for from this card.
      if (p.Running) {
        box.Add(f.Text("Running query " + q + "…", aiFont(12.5f)).TextColor(tk.Muted));
      } else {
        box.Add(f.Text("Run query " + q + " to draw this artifact.", aiFont(12.5f)).TextColor(tk.Muted));
        Element run =
            kit::Button(f, "Run query " + q, {.Small = true, .Icon = "play", .Disabled = !p.CanRun}).Key("run");
        // CanRun is tested again besides the disabled look, so a run is reported just when the
        // caller allows it.
        if (run.Clicked() && p.CanRun) res.Run = true;
        box.Add(run);
      }
      card.Add(f.Column().Padding(12, 0, 12, 0).Add(box));
      break;
    }
    // Both modes show the source because there is no drawing to show. They differ in the note:
    // Failed gives the caller's error text, Off explains the setting and links to it.
    case AIArtifactMode::Off:
    case AIArtifactMode::Failed: {
      Element box = f.Column().Key("source-box").Radius(5).Border(1, tk.Line).Clip();
      Element note = f.Row().Key("note").Padding(12, 8, 12, 8).Gap(8).AlignItems(Align::Start).Background(tk.Chrome).FontSize(12);
      if (p.Mode == AIArtifactMode::Failed) {
        note.Add(icon(f, "alert", 14, tk.Danger));
        note.Add(f.Text(p.Err).Wrap().Grow(1).Shrink(1).MinWidth(0));
      } else {
        note.Add(icon(f, "info", 14, tk.Muted));
        note.Add(f.Text("Artifacts are off, so this is the page's source.").Wrap().Grow(1).Shrink(1).MinWidth(0));
        // The visible word is short, so the label carries the full purpose for assistive tools.
        // This link is the one place that sets Settings.
        Element link = f.Row()
                           .Key("settings")
                           .SetRole(platform::Role::Link)
                           .Label("Turn artifacts on in Settings")
                           .Focusable()
                           .PointerCursor(platform::Cursor::Hand)
                           .Shrink(0)
                           .Add(f.Text("Settings", aiFont(12, 600)).TextColor(tk.Select));
        if (link.Clicked()) res.Settings = true;
        note.Add(link);
      }
      box.Add(note);
      box.Add(f.Row().Height(1).Background(tk.Line).Shrink(0));
      // The height limit makes a long source scroll inside the card, so it does not stretch the
      // thread.
      Element src = f.ScrollY("src").MaxHeight(160);
      src.Add(f.Text(p.Source, kit::MonoFont(11.5f)).Wrap().Selectable().Padding(12, 8, 12, 8));
      box.Add(src);
      card.Add(f.Column().Padding(12, 0, 12, 0).Add(box));
      break;
    }
  }

  Element foot = f.Row().Key("foot").Padding(8).Gap(6).AlignItems(Align::Center).Background(tk.Chrome);
  // This part grows, which pushes the buttons that follow to the right end of the footer.
  Element lock = f.Row()
                     .Key("sandboxed")
                     .Gap(4)
                     .AlignItems(Align::Center)
                     .Grow(1)
                     .TextColor(tk.Muted)
                     .Font(aiFont(11, 600))
                     .Add({icon(f, "lock", 13, tk.Muted), f.Text("Sandboxed")});
  kit::Tip(f, lock, "No network, no access to Bexlune: it sees only the rows it draws.");
  foot.Add(lock);
  // The footer asks artifactButtons and not the mode itself, so the rule can be checked without
  // drawing a card.
  AIArtifactButtons shown = artifactButtons(p.Mode);
  if (shown.Source) {
    Element b = kit::Button(f, "View source", {.Small = true}).Key("source");
    if (b.Clicked()) res.Source = true;
    foot.Add(b);
  }
  if (shown.Open) {
    Element b = kit::Button(f, "Open in tab", {.Small = true}).Key("open");
    if (b.Clicked()) res.Open = true;
    foot.Add(b);
  }
  // The body boxes have no padding below them; this spacer keeps them off the footer's line in
  // each mode.
  card.Add(f.Row().Height(10).Shrink(0));
  card.Add(f.Row().Height(1).Background(tk.Line).Shrink(0));
  card.Add(foot);
  return res;
}

}  // namespace bexlune::ui::panes
