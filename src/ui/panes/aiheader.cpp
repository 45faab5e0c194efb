/*
 * Draws the assistant pane's top bar on each call and hands back what was pressed in that frame,
 * leaving the acting to the caller. AIPanelHeader places the context button, whose text comes from
 * contextText, and fills the history menu from historyItems. The item ids made there are the
 * strings it takes apart again when a choice comes back, so the two must change together. The open
 * flags of popover and menu are kept as element state under fixed keys, which carries them from
 * one frame to the next.
 */
#include "ui/panes/aiheader.h"

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/status.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::MenuItem;
using platform::Role;

namespace {

// Compared exactly with Env: this value adds a dot to the context button and a badge to the
// popover, and other values add neither.
constexpr std::string_view kProduction = "production";

// One fact of the context popover: a label 64 wide and the value.
void fact(Frame& f, Element& into, std::string_view key, std::string_view label, std::string_view value) {
  // An empty value adds no row at all, so without a database or a tab the popover goes from the
  // engine straight to the note.
  if (value.empty()) return;
  const auto& tk = theme::Of(f);
  auto row = f.Row().Key(key).Gap(8).AlignItems(Align::Start);
  row.Add(f.Text(label).FontSize(12).TextColor(tk.Muted).Width(64).Shrink(0));
  row.Add(kit::Mono(f, value).TextColor(tk.Hide).Grow().Shrink(1).MinWidth(0).Wrap().Selectable());
  into.Add(row);
}

}  // namespace

// With engine "E", database "shop" and tab "orders" this gives "shop · orders" in the side panel
// and "E · shop · orders" in a tab. The parts are views into c and are copied when they are
// joined.
std::string contextText(bool inTab, const AIContextProps& c) {
  std::vector<std::string_view> parts;
  // Without a database the engine takes its place, so the side panel's button still says what the
  // pane is connected to.
  if (inTab || c.Database.empty()) parts.push_back(c.Engine);
  if (!c.Database.empty()) parts.push_back(c.Database);
  if (!c.Tab.empty()) parts.push_back(c.Tab);
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += " \u00b7 ";
    out += p;
  }
  return out;
}

// The ids set here are read back in AIPanelHeader. The delete item depends on chatID alone, so it
// can follow the "No chats kept yet" line when the list is empty.
std::vector<MenuItem> historyItems(const std::vector<AIChatItem>& chats, const std::string& chatID) {
  std::vector<MenuItem> items;
  if (chats.empty()) {
    auto none = MenuItem::Action("No chats kept yet");
    none.Disabled = true;
    items.push_back(std::move(none));
  }
  for (const auto& c : chats) {
    auto it = MenuItem::Check(c.Title.empty() ? "Untitled chat" : c.Title, c.ID == chatID);
    // The prefix keeps chat ids apart from the command ids: a chat whose ID were "delete" would
    // become "open:delete" and still open.
    it.Id = "open:" + c.ID;
    it.Shortcut = c.When;
    items.push_back(std::move(it));
  }
  if (!chatID.empty()) {
    items.push_back(MenuItem::Separator());
    auto del = MenuItem::Action("Delete this chat");
    del.Id = "delete";
    del.Danger = true;
    items.push_back(std::move(del));
  }
  return items;
}

Element AIContextMenu(Frame& f, bool inTab, const AIContextProps& c) {
  const auto& tk = theme::Of(f);
  std::string text = contextText(inTab, c);
  auto b = f.Row().Key("context").Height(24).Padding(0, 6).Gap(6).Radius(5).AlignItems(Align::Center).Shrink(1)
               .MinWidth(0).SetRole(Role::Button).Label("Context: " + text).Focusable()
               .PointerCursor(platform::Cursor::Hand);
  // This reference is to state kept on the button. Its address goes to Popover below, so the click
  // and the popover work on one flag.
  bool& open = b.State<bool>("open");
  kit::Tip(f, b, "What a question carries");
  // The click is handled before the background and the popover are decided, so both follow the new
  // state in the same frame.
  if (b.Clicked()) open = !open;
  if (b.Hovered() || open) b.Background(platform::WithAlpha(tk.Hide, 0.05f));
  auto scope = f.Scope(b.Id());
  bool production = c.Env == kProduction;
  if (production) b.Add(kit::EnvDot(f, c.Env));
  b.Add(kit::Icon(f, "db").FontSize(13).TextColor(tk.Muted).Shrink(0));
  b.Add(f.Text(text).FontSize(12.5f).FontWeight(500).TextColor(tk.Hide).Ellipsis().Shrink(1).MinWidth(0));
  b.Add(kit::Icon(f, "chevron-down").FontSize(11).TextColor(tk.Muted).Shrink(0));

  if (open) {
    auto panel = f.Column().Width(300).Padding(12).Radius(8).Background(tk.Raised).Gap(8).SetRole(Role::Dialog)
                     .Label("Context");
    tk.ShadowPopover.On(panel);
    auto head = f.Row().Gap(6).AlignItems(Align::Center);
    head.Add(kit::Overline(f, "What a question carries").Grow().Shrink(1).MinWidth(0));
    if (production) head.Add(kit::envBadge(f, c.Env, 16, 10));
    panel.Add(head);
    fact(f, panel, "engine", "Engine", c.Engine);
    fact(f, panel, "db", "Database", c.Database);
    fact(f, panel, "tab", "Tab", c.Tab);
    panel.Add(f.Row().Height(1).Background(tk.Line));
    panel.Add(f.Text(c.Note).Key("note").FontSize(12).TextColor(tk.Muted).Wrap());
    f.Popover(b, &open, panel, platform::Placement::Below, 6);
  }
  return b;
}

// Starts from an empty result and sets a field just where a press or a menu choice is seen, so a
// frame without input reports nothing.
AIPanelHeaderResult AIPanelHeader(Frame& f, Element& into, const AIPanelHeaderProps& p) {
  const auto& tk = theme::Of(f);
  AIPanelHeaderResult r;
  auto bar = f.Row().Height(36).Shrink(0).Padding(8, 0, 6, 0).Gap(4).AlignItems(Align::Center)
                 .Background(tk.Chrome);
  kit::EdgeLine(bar, kit::Edge::Bottom, 1, tk.Line);
  auto scope = f.Scope(bar.Id());
  if (!p.InTab) {
    bar.Add(kit::Icon(f, "sparkle").FontSize(14).TextColor(tk.Select).Padding(4, 0, 2, 0).Shrink(0));
  }
  bar.Add(AIContextMenu(f, p.InTab, p.Context));
  bar.Add(f.Spacer().MinWidth(8));

  // Shows the label in a tab and the bare icon in the narrower side panel; the accessible name is
  // set in both. The button is returned after it was added to the bar, so callers can still colour
  // it and read its click.
  auto button = [&](std::string_view key, kit::IconName icon, std::string_view label, std::string_view name,
                    std::string_view tip) {
    auto b = kit::Button(f, p.InTab ? label : "", {.Style = kit::ButtonBorderless, .Small = true, .Icon = icon,
                                                   .AccessibleLabel = std::string(name)});
    b.Key(key);
    // An empty tip means none, as for the close button.
    if (!tip.empty()) kit::Tip(f, b, tip);
    bar.Add(b);
    return b;
  };

  // The history button's tip stays away while its menu shows.
  auto history = kit::Button(f, p.InTab ? "History" : "", {.Style = kit::ButtonBorderless, .Small = true,
                                                             .Icon = "history", .AccessibleLabel = "Chat history"});
  history.Key("history");
  bar.Add(history);
  // History is reported in the frame the menu opens: the caller reloads
  // the list once for it, not on every frame it shows (a reload that ends
  // draws a frame, which would ask again).
  auto& ms = history.State<platform::MenuState>("menu");
  if (history.Clicked()) {
    ms.Open = !ms.Open;
    // A click that closes the menu sets this to false, so the reload is asked for on opening and
    // not on closing.
    r.History = ms.Open;
  }
  if (!ms.Open) kit::Tip(f, history, "Chat history");
  if (ms.Open) {
    auto items = historyItems(p.Chats, p.ChatID);
    std::string chosen = platform::Menu(f, history, ms, items, platform::Placement::BelowEnd).Chosen;
    if (chosen == "delete") {
      // historyItems offers "delete" just when ChatID is not empty, so a chat id is reported here.
      r.Delete = p.ChatID;
    } else if (chosen.starts_with("open:")) {
      // Skips the five characters of "open:", so "open:42" reports "42".
      r.Open = chosen.substr(5);
    }
  }

  std::string rulesName = p.HasRules ? "Database rules (set)" : "Database rules";
  auto rules = button("rules", "book", "Rules", rulesName, rulesName);
  if (p.HasRules) rules.TextColor(tk.Select);
  if (rules.Clicked()) r.Rules = true;
  if (button("new-chat", "plus", "New chat", "New chat", "New chat").Clicked()) r.NewChat = true;
  if (!p.InTab) {
    if (button("tab", "panel", "", "Open the assistant in a tab", "Open in a tab").Clicked()) r.OpenTab = true;
    if (button("close", "close", "", "Close assistant", "").Clicked()) r.Close = true;
  }
  into.Add(bar);
  return r;
}

bool AINotice(Frame& f, Element& into, std::string_view text, std::string_view action) {
  return kit::Banner(f, into, kit::BannerDanger, text, action);
}

}  // namespace bexlune::ui::panes
