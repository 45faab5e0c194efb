// The module's entry: the program hands it its services and gets the page
// objects' makers back.

#include "ui/webview/module.h"

#include "ui/webview/artifact_view.h"
#include "ui/webview/preview.h"

namespace bexlune::ui::webview {

namespace {

class GtkModule final : public Module {
 public:
  Result<std::unique_ptr<Preview>> MakePreview(platform::Host& host, const std::string& html, const std::string& bg,
                                               int width, int height, float scale) override {
    // A failed Make hands its error on unchanged, and no preview object reaches the caller.
    auto p = PagePreview::Make(host, html, bg, width, height, scale);
    if (!p) return Fail(p.error());
    return std::unique_ptr<Preview>(std::move(*p));
  }
  Result<std::unique_ptr<PageWindow>> OpenWindow(platform::Host& host, ArtifactWindowProps props) override {
    auto w = ArtifactWindow::Open(host, std::move(props));
    if (!w) return Fail(w.error());
    // The caller owns the window through the interface type, whose virtual destructor runs
    // ArtifactWindow's own.
    return std::unique_ptr<PageWindow>(std::move(*w));
  }
};

}  // namespace

}  // namespace bexlune::ui::webview

extern "C" __attribute__((visibility("default"))) bexlune::ui::webview::Module* bexlune_webview_module(
    const bexlune::ui::webview::Services* s) {
  using namespace bexlune::ui::webview;
  // Set before the module is answered, so the makers find their services in place; s must not be
  // null.
  SetServices(*s);
  // Built on the first call; a later call replaces the services but answers the same object.
  static GtkModule module;
  return &module;
}
