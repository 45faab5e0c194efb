#pragma once
// A shell over the real application model for window tests: its store
// and window bounds in a scratch folder, on a host of its own.

#include <functional>
#include <memory>
#include <stdexcept>

#include "app/app.h"
#include "testing/process.h"
#include "ui/shell/shell.h"

namespace bexlune::ui::shell::testutil {

// The real application model, for tests that make their shell themselves.
inline std::unique_ptr<app::App> NewApp(store::Store st, std::shared_ptr<app::Secrets> secrets, app::Poster& p) {
  return std::make_unique<app::App>(std::move(st), std::move(secrets), p);
}

struct RealShellParts {
  testing::TempDir dir;
  std::unique_ptr<platform::Host> host;
  std::unique_ptr<Shell> shell;

  // wrap receives the real model and gives the model the shell keeps.
  void build(ShellOptions o, const std::function<std::unique_ptr<Model>(std::unique_ptr<Model>)>& wrap) {
    if (Status st = RegisterFonts(); !st) throw std::runtime_error(st.error().Message());
    auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
    if (!st) throw std::runtime_error(st.error().Message());
    auto h = platform::Host::Create();
    if (!h) throw std::runtime_error(h.error().Message());
    host = std::move(*h);
    o.BoundsPath = dir.Path() + "/windows.json";
    shell = std::make_unique<Shell>(
        *host, [&](app::Poster& p) { return wrap(AppModel(NewApp(std::move(*st), nullptr, p))); },
        o);
  }
};

}  // namespace bexlune::ui::shell::testutil
