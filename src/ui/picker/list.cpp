// The welcome page, the list sidebar, and the connections file through the
// file dialogs.

#include "base/text.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/logos.h"
#include "ui/picker/picker.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::picker {

using platform::Align;
using platform::Justify;
using platform::Role;

namespace {

constexpr std::string_view kTemplateURL = "postgres://user@host:5432/database";

Element line(Frame& f) { return f.Row().Height(1).Grow().Background(theme::Of(f).Line); }

}  // namespace

void View::fromURL() {
  std::string url = pk.URL;
  pk.New();
  pk.URL = url;
  pk.Paste();
  if (!pk.Error) {
    openTunnel = openTLS = openSafety = false;
    editing = true;
    lastURL.clear();
  }
}

void View::choose(bool save, std::string title, std::function<void(std::string)> done) {
  if (!Choose) return;
  Choose(fileAsk(save, title), [done = std::move(done)](std::string path, std::optional<Error> err) {
    if (err || path.empty()) return;
    done(std::move(path));
  });
}

void View::importFile() {
  choose(false, "Import connections", [this](std::string path) {
    guard([this, path] {
      editing = false;
      pk.Import(Ctx, path);
    });
  });
}

void View::exportFile() {
  choose(true, "Export connections", [this](std::string path) { pk.Export(Ctx, path); });
}

Element View::importButton(Frame& f) {
  auto b = button(f, "import", "Import…", {.Style = kit::ButtonBorderless, .Small = true});
  if (b.Clicked()) importFile();
  return b;
}

Element View::welcome(Frame& f) {
  const auto& tk = theme::Of(f);
  auto root = f.ScrollY("welcome").Grow().Background(tk.Milk).TextColor(tk.Hide);
  auto col = f.Column().Grow().AlignItems(Align::Center).JustifyContent(Justify::Center).Padding(40, 24).Gap(0);
  col.Add(kit::Mark(f, 72));
  col.Add(f.Row().Height(14));
  col.Add(f.Text("Bexlune").FontSize(56).FontWeight(700).SetRole(Role::Heading));
  col.Add(f.Text("Connect to your first database.").FontSize(15).TextColor(tk.Muted));
  col.Add(f.Row().Height(36));

  auto block = f.Column().Width(560).Gap(8);
  block.Add(f.Text("Paste a connection URL").FontSize(12.5f).FontWeight(500));
  auto row = f.Row().Gap(8);
  auto field = f.TextInput("url", pk.URL, kTemplateURL);
  field.El.Label("Paste URL").Font(monoFont(13)).Grow().Shrink(1).MinWidth(0);
  kit::styleInput(f, field.El, field.El.Focused()).Height(36);
  if (focusURL) {
    field.El.Focus();
    focusURL = false;
  }
  row.Add(field.El);
  bool empty = TrimSpace(pk.URL).empty();
  auto go = button(f, "continue", "Continue", {.Style = kit::ButtonPrimary, .Keys = {"↵"}, .Disabled = empty});
  go.Height(36);
  row.Add(go);
  block.Add(row);
  bool run = false;
  if (field.Submitted && !empty) run = true;
  else if (lastURL.empty() && pk.URL.find("://") != std::string::npos) run = true;
  lastURL = pk.URL;
  if (go.Clicked() && !empty) run = true;
  block.Add(f.Text("postgres://, mysql://, mariadb:// or sqlite:///path. The password goes to the keyring, never to a file.")
                .FontSize(12).TextColor(tk.Muted).Wrap());
  if (!pk.Notice.empty() && pk.Error) {
    block.Add(f.Text(pk.Notice).FontSize(12.5f).TextColor(tk.Danger).Wrap().SetRole(Role::Status).Label(pk.Notice));
  }
  col.Add(block);
  col.Add(f.Row().Height(28));

  auto divider = f.Row().Width(560).Gap(12);
  divider.Add({line(f), f.Text("or start from").FontSize(12).TextColor(tk.Muted).Shrink(0), line(f)});
  col.Add(divider);
  col.Add(f.Row().Height(16));

  auto cards = f.Row().Width(560).Gap(10);
  for (const char* e : {"postgres", "mysql", "mariadb", "sqlite"}) {
    if (!app::SupportedEngine(e)) continue;
    auto s = f.Scope(e);
    std::string engine = e;
    auto card = f.Column().Key("start:" + engine).Width(1).Grow().Padding(12, 14).Gap(3).Radius(8)
                    .Border(1, tk.LineStrong).SetRole(Role::Button).Label(engineName(engine)).Focusable()
                    .PointerCursor(platform::Cursor::Hand);
    if (card.Hovered()) card.Background(tk.Chrome);
    card.Add(f.Text(engineName(engine)).FontSize(13).FontWeight(500));
    card.Add(f.Text(engineNote(engine)).FontSize(11.5f).TextColor(tk.Muted));
    if (card.Clicked()) startNew([this, engine] { pk.Form.SetEngine(engine); });
    cards.Add(card);
  }
  col.Add(cards);
  col.Add(f.Row().Height(18));

  auto more = f.Row().Gap(8);
  auto blank = button(f, "blank", "Blank form", {.Style = kit::ButtonBorderless, .Small = true, .Keys = {"Ctrl", "N"}});
  if (blank.Clicked()) startNew();
  more.Add(blank);
  more.Add(f.Text("·").TextColor(tk.Muted));
  more.Add(f.Text("Moving from another computer?").FontSize(12.5f).TextColor(tk.Muted));
  more.Add(importButton(f));
  col.Add(more);
  root.Add(col);
  if (run) fromURL();
  return root;
}

Element View::sidebar(Frame& f) {
  const auto& tk = theme::Of(f);
  auto side = f.Column().Width(340).Shrink(0).Background(tk.Sunken).Key("sidebar");
  auto inner = f.Column().Grow().MinHeight(0).Key("connections");
  std::vector<kit::ConnectionItem> items = listItems(pk.Profiles());
  std::string search(TrimSpace(list.Filter));
  auto action = urlAction(search);
  kit::ConnectionMatch match;
  if (action) {
    std::map<std::string, const conn::Profile*> byID;
    for (const auto& p : pk.Profiles()) byID[p.ID] = &p;
    match = [search, byID](const kit::ConnectionItem& it) {
      auto found = byID.find(it.ID);
      return found != byID.end() && sameServer(search, *found->second);
    };
  }
  auto res = kit::ConnectionList(f, inner, &list, items, pk.Form.ID, action ? &*action : nullptr, match,
                                 "Same server, already saved", "Search, or paste a URL");
  side.Add(inner);

  side.Add(f.Row().Height(1).Background(tk.Line));
  // Ctrl key caps make the first button wide: the quiet buttons sit close.
  auto bar = f.Row().Padding(10, 10).Gap(2).AlignItems(Align::Center);
  auto add = button(f, "new", "New connection", {.Icon = "plus", .Keys = {"Ctrl", "N"}});
  if (add.Clicked()) startNew();
  bar.Add(add);
  bar.Add(f.Spacer());
  bar.Add(importButton(f));
  bool none = pk.Profiles().empty();
  auto exp = button(f, "export", "Export…", {.Style = kit::ButtonBorderless, .Small = true, .Disabled = none});
  f.Tooltip(exp, f.Row().Padding(4, 8).Radius(5).Background(tk.Hide).TextColor(tk.Milk)
                     .Add(f.Text("Export without secrets").FontSize(12)));
  if (exp.Clicked() && !none) exportFile();
  bar.Add(exp);
  side.Add(bar);

  auto wrap = f.Row().Shrink(0).AlignItems(Align::Stretch);
  wrap.Add(side);
  wrap.Add(f.Row().Width(1).Background(tk.Line));

  if (res.Action && action) {
    std::string url = search;
    startNew([this, url] {
      pk.URL = url;
      pk.Paste();
      list.Filter.clear();
    });
  } else if (!res.Pick.empty() && (res.Pick != pk.Form.ID || editing)) {
    std::string id = res.Pick;
    guard([this, id] {
      pk.Select(id);
      editing = false;
    });
  }
  if (!res.Open.empty()) {
    std::string id = res.Open;
    guard([this, id] {
      pk.Select(id);
      editing = false;
      connect();
    });
  }
  return wrap;
}

}  // namespace bexlune::ui::picker
