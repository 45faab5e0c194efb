#include "ui/shell/views.h"

#include "ui/kit/controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/icons.h"
#include "ui/kit/logos.h"
#include "ui/shell/options.h"
#include "ui/shell/quit.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::shell {

using platform::Align;
using platform::Element;
using platform::Frame;
using platform::Role;

namespace {

Element emptyWindow(Frame& f, std::string_view label) {
  const auto& tk = theme::Apply(f);
  auto root = f.Column().Grow().Background(tk.Milk).TextColor(tk.Hide).AlignItems(Align::Center)
                  .JustifyContent(platform::Justify::Center).Gap(14).SetRole(Role::Group).Label(label);
  root.Add(kit::Mark(f, 56));
  root.Add(f.Text(label).FontSize(15).FontWeight(600).SetRole(Role::Heading));
  return root;
}

}  // namespace

Element pickerFrame(Frame& f) { return emptyWindow(f, "Connections"); }
Element settingsFrame(Frame& f) { return emptyWindow(f, "Settings"); }

void MainFrame::AskQuit(std::vector<OpenTx> txs, std::function<void()> resume) {
  quitAsk = true;
  quitTxs = std::move(txs);
  quitFn = std::move(resume);
}

void MainFrame::AskClose(std::vector<PendingConn> pending, std::function<void()> close) {
  closeAsk = true;
  closePending = std::move(pending);
  closeFn = std::move(close);
}

std::vector<platform::Rect> MainFrame::NoDrag(float width) {
  return {platform::Rect{width - 3 * WindowButtonWidth, 0, 3 * WindowButtonWidth, TitleBarHeight}};
}

Element MainFrame::operator()(Frame& f) {
  const auto& tk = theme::Apply(f);
  auto root = f.Column().Grow().Background(tk.Milk).TextColor(tk.Hide);
  if (!Win || Win->Borderless()) {
    auto bar = f.Row().Key("titlebar").Height(TitleBarHeight).Shrink(0).Background(tk.Chrome)
                   .AlignItems(Align::Center).Padding(12, 0, 0, 0).SetRole(Role::Group)
                   .Label("Title bar");
    bar.Add(f.Text(Title).FontSize(13).FontWeight(500).TextColor(tk.Muted).Ellipsis().Shrink(1).MinWidth(0));
    bar.Add(f.Spacer());
    struct Btn {
      const char* key;
      const char* icon;
      const char* label;
    };
    bool maximized = Win && Win->Maximized();
    const Btn buttons[] = {{"minimize", "minus", "Minimise"},
                           {"maximize", "", maximized ? "Restore" : "Maximise"},
                           {"close", "close", "Close"}};
    for (const Btn& b : buttons) {
      auto s = f.Scope(b.key);
      auto el = f.Row().Key(b.key).Width(WindowButtonWidth).Height(TitleBarHeight).AlignItems(Align::Center)
                    .JustifyContent(platform::Justify::Center).SetRole(Role::Button).Label(b.label);
      bool close = std::string_view(b.key) == "close";
      el.TextColor(tk.Muted);
      if (el.Hovered()) el.Background(close ? tk.Danger : tk.Sunken).TextColor(close ? tk.OnSelect : tk.Hide);
      if (std::string_view(b.key) == "maximize") {
        // A window's outline.
        platform::Color ink = el.Hovered() ? tk.Hide : tk.Muted;
        el.Add(f.Row().Width(10).Height(10).Radius(1.5f).Border(1.2f, ink));
      } else {
        el.Add(kit::Icon(f, b.icon).FontSize(14));
      }
      if (el.Clicked() && Win) {
        if (std::string_view(b.key) == "minimize") Win->Minimize();
        else if (std::string_view(b.key) == "maximize") Win->ToggleMaximize();
        else if (OnClose) OnClose();
      }
      bar.Add(el);
    }
    root.Add(bar);
    root.Add(f.Row().Height(1).Shrink(0).Background(tk.Line));
  }
  root.Add(f.Column().Grow());

  // One question at a time, in the same form: the first button acts.
  auto ask = [&](std::string_view key, bool* open, std::pair<std::string, std::string> text, const char* act,
                 std::function<void()>& fn, auto& list) {
    auto answer = kit::AlertDialog(f, key, open, text.first, text.second,
                                   {{act, kit::ButtonProduction}, {"Cancel", kit::ButtonDefault}});
    if (!answer) return;
    auto run = std::exchange(fn, nullptr);
    list.clear();
    if (*answer == 0 && run) run();
  };
  if (quitAsk) {
    ask("ask-quit", &quitAsk, quitText(quitTxs), "Roll back and quit", quitFn, quitTxs);
  } else if (closeAsk) {
    ask("ask-close", &closeAsk, closeText(closePending), "Disconnect and close", closeFn, closePending);
  }
  return root;
}

}  // namespace bexlune::ui::shell
