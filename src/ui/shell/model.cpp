/*
 * Puts the shell's narrow interface in front of the real application object, which the adapter
 * owns. Queries build a fresh vector from the app's connection list at each call, while commands
 * pass straight on to the app or to the part of it concerned. Constructing the adapter also fills
 * two process-wide hooks for opening web pages, unless something has set them already. The
 * settings callbacks only borrow the app, so they must not outlive it.
 */
#include "ui/shell/model.h"

#include <SDL.h>

#include "app/app.h"
#include "app/workspace/workspace.h"
#include "app/connecting/connecting.h"
#include "app/picker/picker.h"
#include "base/log.h"
#include "ui/kit/markdown.h"

namespace bexlune::ui::shell {
namespace {

class appModel final : public Model {
 public:
  // app_ is bound to *own_, since the parameter is empty after the move. Members are initialised
  // in declaration order, so own_ has to stay declared before app_.
  explicit appModel(std::unique_ptr<app::App> a) : own_(std::move(a)), app_(*own_) {
    // Sign-in pages open in the user's browser through the platform.
    if (!app::OpenBrowser) {
      app::OpenBrowser = [](const std::string& url) -> Status {
        if (SDL_OpenURL(url.c_str()) != 0) return Fail(std::string("could not open the browser: ") + SDL_GetError());
        return Ok();
      };
    }
    // Links in the assistant's replies (web addresses only) too.
    if (!ui::kit::OpenLink) {
      // The browser hook is looked up at each click, so replacing app::OpenBrowser later changes
      // where links go too.
      ui::kit::OpenLink = [](const std::string& url) {
        if (Status st = app::OpenBrowser(url); !st) log::Warn("open a link of a reply", {log::Err(st.error())});
      };
    }
  }

  std::string Theme() const override { return app_.Settings().Theme; }

  void Restore(std::function<void(bool)> done) override {
    app_.Workspace().Restore(Context::Background(), std::move(done));
  }

  void LoadPicker() override { app_.Picker().Load(app_.BackgroundCtx()); }

  std::vector<PendingConn> PendingWork() const override {
    std::vector<PendingConn> out;
    for (const auto& oc : app_.Conns()) {
      app::Pending p = oc->Pending();
      // A commit still in flight keeps a connection in the list even when nothing else is pending
      // on it.
      if (!p.Any() && !p.CommitInFlight) continue;
      // A failed transaction is not Idle either, so it passes true for both of these tests.
      out.push_back(PendingConn{oc->SpokenName(app_.Conns()), p.Changes, p.Tx != driver::TxStatus::Idle,
                                p.Tx == driver::TxStatus::Failed, p.TxWrites, p.CommitInFlight});
    }
    return out;
  }

  std::vector<std::string> ConnectionKeys() const override {
    std::vector<std::string> out;
    for (const auto& oc : app_.Conns()) out.push_back(oc->ID());
    return out;
  }

  std::vector<std::string> ConnectionNames() const override {
    std::vector<std::string> out;
    // Those the close disconnects: an idle one is not connected.
    for (const auto& oc : app_.Conns())
      if (oc->State != app::ConnIdle) out.push_back(oc->SpokenName(app_.Conns()));
    return out;
  }

  void Disconnect(const std::string& key) override { app_.Disconnect(key); }
  void Open(std::shared_ptr<app::Connection> c) override { app_.Open(std::move(c)); }
  void BeginQuit() override { app_.Workspace().BeginQuit(); }
  void CancelQuit() override { app_.Workspace().CancelQuit(); }
  Status Close(const Context& ctx) override { return app_.Close(ctx); }
  void WindowFocused() override { app_.Connecting().WindowFocused(); }
  app::App* App() override { return &app_; }

 private:
  std::unique_ptr<app::App> own_;
  app::App& app_;
};

}  // namespace

std::unique_ptr<Model> AppModel(std::unique_ptr<app::App> app) { return std::make_unique<appModel>(std::move(app)); }

// Each lambda holds a reference to the app and Account is a plain pointer into it, so current
// values are read at call time.
settings::Model SettingsModel(app::App& a) {
  return {
      .Current = [&a] { return a.Settings(); },
      .Failure = [&a] { return a.SettingsErr(); },
      .Apply = [&a](app::Settings s) { return a.SetSettings(std::move(s)); },
      .Account = &a.AIAccount(),
  };
}

}  // namespace bexlune::ui::shell
