#pragma once
// A page drawn where no web view can live: WebKit cannot be put inside an
// SDL window, so the page runs in a sandboxed view inside an off-screen
// GTK window of the preview's size, and once it has settled (loaded, its
// charts drawn) WebKit's snapshot of it becomes a picture that the SDL
// window draws as a texture. The web view then goes (a chat of many pages
// keeps no web process per page); a new page or a new size makes one
// again. Only a new picture asks the owner for a frame: an idle window
// stays idle while the page loads. UI thread only.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "ui/platform/frame.h"
#include "ui/platform/window.h"
#include "ui/webview/artifact_view.h"

typedef struct _GtkWidget GtkWidget;

namespace bexlune::ui::webview {

class PagePreview final : public Preview {
 public:
  // A preview of html, width × height logical pixels, on the background bg
  // ("#rrggbb"); the picture has `scale` device pixels a logical pixel (the
  // page is laid out at the logical size and zoomed).
  static Result<std::unique_ptr<PagePreview>> Make(platform::Host& host, const std::string& html,
                                                   const std::string& bg, int width, int height, float scale = 1);
  ~PagePreview() override;
  PagePreview(const PagePreview&) = delete;
  PagePreview& operator=(const PagePreview&) = delete;

  Status Show(const std::string& html) override;
  void Resize(int width, int height, float scale = 1) override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  std::shared_ptr<const platform::ImageData> Picture() const override { return picture_; }
  int Pictures() const override { return pictures_; }
  bool Live() const override { return view_ != nullptr; }

  // The web view while one is up (loading, or until its picture is taken).
  ArtifactView* view() { return view_.get(); }

 private:
  PagePreview() = default;
  Status open();
  void release();
  void settle();
  void snapshot(uint64_t gen);
  platform::Host* host_ = nullptr;
  std::string bg_;
  std::string html_;  // the page shown or pictured
  std::unique_ptr<ArtifactView> view_;
  GtkWidget* window_ = nullptr;
  void applySize();
  int width_ = 0, height_ = 0;
  float scale_ = 1;
  uint64_t gen_ = 0;  // bumped by each load and resize: older answers are dropped
  std::shared_ptr<PagePreview*> alive_;  // what WebKit's callbacks hold; reset when gone
  std::shared_ptr<const platform::ImageData> picture_;
  int pictures_ = 0;
};

}  // namespace bexlune::ui::webview
