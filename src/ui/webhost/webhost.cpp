/*
 * Opens the web view module on demand and forwards preview and page window requests to it. The
 * first call of Module searches the candidate paths, and the outcome, good or bad, stays in one
 * variable that later calls read. In the other direction, ProgramServices gives the module a table
 * of functions through which it reaches the window host, fonts and page host of the program. The
 * remaining functions turn interface tokens into the colour texts a page is built with.
 */
#include "ui/webhost/webhost.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "app/assistant/artifacts.h"
#include "base/shipped.h"
#include "ui/theme/font_files.h"

namespace bexlune::ui::webhost {

namespace {

// Empty means not tried yet, which differs from a stored failure: only the empty state makes
// Module search.
std::optional<Result<webview::Module*>> opened;

Result<webview::Module*> open() {
  // Holds the reason of the last candidate that existed but failed. A missing file leaves it
  // alone, so a load error on the first path survives a second path that is absent.
  std::string why = "not found";
  for (const std::filesystem::path& p : ShippedCandidates(webview::ModuleFile, ShippedDir::Lib, ExecutablePath(),
                                                          ShippedLayout::Build())) {
    // With an error code, exists does not throw on a path it cannot examine; such a path is
    // skipped like an absent one.
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) continue;
    // RTLD_NOW makes an unresolved symbol fail here, where the next candidate can still be tried,
    // and not at some later call.
    void* lib = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = dlerror();
      why = e != nullptr ? e : "cannot be opened";
      continue;
    }
    auto entry = reinterpret_cast<webview::ModuleEntry>(dlsym(lib, webview::ModuleEntryName));
    if (entry == nullptr) {
      why = fmt::format("{} has no entry", p.string());
      continue;
    }
    // Kept open for the rest of the run: its threads and GTK stay.
    static const webview::Services s = ProgramServices();
    // The table is static so that its address outlives this call. An error from the entry is
    // final: no further candidate is tried.
    return entry(&s);
  }
  return Fail(Errorf("web view: module {}: {}", webview::ModuleFile, why));
}

}  // namespace

Result<webview::Module*> Module() {
  if (!opened) opened = open();
  return *opened;
}

bool Loaded() { return opened && opened->has_value(); }

Result<std::unique_ptr<Preview>> MakePreview(platform::Host& host, const std::string& html, const std::string& bg,
                                             int width, int height, float scale) {
  auto m = Module();
  if (!m) return Fail(m.error());
  return (*m)->MakePreview(host, html, bg, width, height, scale);
}

Result<std::unique_ptr<PageWindow>> OpenPageWindow(platform::Host& host, ArtifactWindowProps props) {
  auto m = Module();
  // The same prefix that ArtifactWindow::Open puts on a failed GTK start.
  if (!m) return Fail(Wrap(m.error(), "artifact sandbox"));
  return (*m)->OpenWindow(host, std::move(props));
}

webview::Services ProgramServices() {
  webview::Services s;
  s.AddSource = [](platform::Host& h, std::shared_ptr<platform::LoopSource> src) { h.AddSource(std::move(src)); };
  s.Wake = [](platform::Host& h) { h.Wake(); };
  s.NextImageId = [] { return platform::ImageData::NextId(); };
  s.Faces = theme::fontdata::Faces;
  s.Light = &theme::Light();
  s.Scheme = app::ArtifactScheme;
  s.Put = [](const std::string& html) { return app::artifactHost().put(html); };
  s.Own = [](const void* page, const std::string& key) { app::artifactHost().own(page, key); };
  s.Drop = [](const std::string& key, const void* page) { app::artifactHost().drop(key, page); };
  s.Address = [](const std::string& key) { return app::ArtifactHost::address(key); };
  s.Serve = [](const webview::SchemeRequest& r) {
    app::ArtifactHost& h = app::artifactHost();
    app::ArtifactResponse resp = h.serve({r.Method, r.URI}, [&] { return h.ownerKey(r.Page); });
    webview::SchemeResponse out;
    out.Status = resp.Status;
    out.ContentType = resp.ContentType;
    out.Headers = std::move(resp.Headers);
    out.Body = resp.Body();
    if (resp.Page) {
      out.Keep = resp.Page;
    } else if (resp.File.empty()) {
      // resp ends with this call, so its text moves into a shared string that travels along in
      // Keep, and Body is set again from that string.
      auto text = std::make_shared<const std::string>(std::move(resp.Text));
      out.Body = *text;
      out.Keep = text;
    }
    return out;
  };
  return s;
}

// Alpha 31 gives 31 / 255.0 = 0.1216, written as 0.122. The divisor must be a floating-point
// number: integer division would turn every alpha below 255 into 0.
std::string cssRGBA(platform::Color c) { return fmt::format("rgba({},{},{},{:.3f})", c.R, c.G, c.B, c.A / 255.0); }

ai::artifact::PageTheme artifactTheme(const theme::Tokens& tk) {
  using webview::hexOf;
  ai::artifact::PageTheme th;
  th.Dark = tk.Dark;
  th.Vars = {{"milk", hexOf(tk.Milk)},
             {"chrome", hexOf(tk.Chrome)},
             {"sunken", hexOf(tk.Sunken)},
             {"raised", hexOf(tk.Raised)},
             {"line", hexOf(tk.Line)},
             {"line-strong", hexOf(tk.LineStrong)},
             {"hide", hexOf(tk.Hide)},
             {"muted", hexOf(tk.Muted)},
             {"faint", hexOf(tk.Faint)},
             {"select", hexOf(tk.Select)},
             {"select-soft", hexOf(tk.SelectSoft)},
             {"on-select", hexOf(tk.OnSelect)},
             {"ok", hexOf(tk.Ok)},
             {"danger", hexOf(tk.Danger)},
             {"danger-soft", hexOf(tk.DangerSoft)},
             {"stripe", cssRGBA(tk.Stripe())}};
  // These five repeat entries of Vars as separate fields; both come from the same tokens and must
  // stay equal.
  th.Milk = hexOf(tk.Milk);
  th.Hide = hexOf(tk.Hide);
  th.Muted = hexOf(tk.Muted);
  th.Line = hexOf(tk.Line);
  th.Chrome = hexOf(tk.Chrome);
  for (platform::Color c : tk.Charts()) th.Chart.push_back(hexOf(c));
  for (platform::Color c : tk.Sequential) th.Sequential.push_back(hexOf(c));
  return th;
}

}  // namespace bexlune::ui::webhost
