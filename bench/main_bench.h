#pragma once
// The main window over a real application model in a scratch folder,
// drawn without a GPU (build, layout, paint), for the frame benchmarks of
// the main window's views.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/hub/connection.h"
#include "core/querylog/writer.h"
#include "core/drivers/drivers.h"
#include "headless.h"
#include "store/store.h"
#include "ui/mainwin/view.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::bench {

struct MainWindow {
  float width, height;
  std::filesystem::path dir;
  app::QueuePoster poster;
  std::unique_ptr<app::App> a;
  ui::mainwin::View v;
  ui::platform::WindowState win;
  HeadlessImGui imgui;
  NoTextures textures;

  MainWindow(const std::string& name, float w, float h) : width(w), height(h), imgui{w, h} {
    drivers::RegisterAll();
    (void)ui::theme::RegisterFonts();
    dir = std::filesystem::temp_directory_path() / ("bexlune-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto st = store::Store::Open(Context::Background(), (dir / "bexlune.db").string());
    if (!st) throw std::runtime_error(st.error().Message());
    a = std::make_unique<app::App>(std::move(*st), nullptr, poster);
    v.Use(ui::mainwin::ModelsOf(*a));
  }
  ~MainWindow() {
    (void)a->Close(Context::Background());
    poster.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Connects through the model and opens the connection in the workspace.
  Result<std::shared_ptr<app::OpenConn>> Connect(const conn::Profile& p) {
    app::ConnectOptions o;
    o.Tasks = &a->Tasks();
    auto c = app::Connection::ConnectWith(Context::Background(), a->Log(), p, o);
    if (!c) return Fail(c.error());
    return a->Open(*c);
  }
  // A SQLite file's connection, opened; throws when it can't be.
  std::shared_ptr<app::OpenConn> OpenSQLite(std::string id, std::string name, const std::string& file) {
    conn::Profile p;
    p.ID = std::move(id);
    p.Name = std::move(name);
    p.Engine = conn::EngineSQLite;
    p.Database = file;
    auto oc = Connect(p);
    if (!oc) throw std::runtime_error(oc.error().Message());
    return *oc;
  }

  // The frame of the step-th wheel step over (x, y) while scrolling: 200
  // steps down, 200 back up, and so on.
  void WheelFrame(int step, float x, float y) {
    float dy = (step / 200) % 2 == 0 ? -3 : 3;
    Frame({ui::platform::Event::Move(x, y), ui::platform::Event::WheelBy(0, dy)});
  }

  // Builds, lays out and paints a frame; answers when the frame asked for
  // the next one (its time now when at once), as the window host reads it.
  std::optional<std::chrono::steady_clock::time_point> Frame(std::vector<ui::platform::Event> events = {}) {
    std::optional<std::chrono::steady_clock::time_point> next;
    imgui.Begin();
    {
      ui::platform::Frame f(win, events, {width, height}, {});
      auto root = v(f);
      f.Finish(root);
      ui::platform::Painter p(ImGui::GetWindowDrawList(), &textures, f.LayerCount());
      ui::platform::PaintFrame(f, p);
      next = f.WantsRedraw() ? std::optional(f.Now()) : f.RedrawAt();
    }
    imgui.End();
    return next;
  }
};

}  // namespace bexlune::bench
