#include "ui/webview/preview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "base/log.h"

namespace bexlune::ui::webview {

namespace {

// Waits, in the page, until every chart of the page kit has drawn or
// failed (at most three seconds, so that a page that never settles still
// gets a picture), and then for the drawing to reach the screen.
constexpr const char* kSettled = R"JS(
  var until = Date.now() + 3000;
  await new Promise(function (resolve) {
    (function check() {
      var figs = document.querySelectorAll("figure.bx-chart");
      var ready = document.readyState === "complete" && Array.prototype.every.call(figs, function (f) {
        return f.querySelector(".bx-plot svg, .bx-plot .bx-error");
      });
      if (ready || Date.now() > until) resolve(); else setTimeout(check, 25);
    })();
  });
  await new Promise(function (resolve) { setTimeout(resolve, 30); });
  return true;)JS";

// What an answer of WebKit needs to find its preview again, if it lives.
struct Ask {
  std::weak_ptr<PagePreview*> self;
  uint64_t gen;
};

// A straight-alpha RGBA copy of a cairo surface (premultiplied ARGB32).
std::shared_ptr<platform::ImageData> pictureOf(cairo_surface_t* s) {
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  cairo_surface_t* img = s;
  if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE || cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_flush(img);
  auto out = std::make_shared<platform::ImageData>();
  out->Width = w;
  out->Height = h;
  out->Id = services().NextImageId();
  out->Pixels.resize(size_t(w) * size_t(h));
  const unsigned char* data = cairo_image_surface_get_data(img);
  int stride = cairo_image_surface_get_stride(img);
  for (int y = 0; y < h; y++) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
    for (int x = 0; x < w; x++) {
      uint32_t p = row[x];
      uint32_t a = p >> 24, r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (a != 0 && a != 255) {
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
      }
      out->Pixels[size_t(y) * size_t(w) + size_t(x)] = r | (g << 8) | (b << 16) | (a << 24);
    }
  }
  if (img != s) cairo_surface_destroy(img);
  return out;
}

}  // namespace

Result<std::unique_ptr<PagePreview>> PagePreview::Make(platform::Host& host, const std::string& html,
                                                       const std::string& bg, int width, int height, float scale) {
  std::unique_ptr<PagePreview> p(new PagePreview());
  p->host_ = &host;
  p->bg_ = bg;
  p->html_ = html;
  p->width_ = std::max(1, width);
  p->height_ = std::max(1, height);
  p->scale_ = std::clamp(scale, 1.0f, 4.0f);
  p->alive_ = std::make_shared<PagePreview*>(p.get());
  if (Status st = p->open(); !st) return Fail(st.error());
  return p;
}

PagePreview::~PagePreview() {
  *alive_ = nullptr;
  alive_.reset();
  release();
}

Status PagePreview::open() {
  auto view = NewArtifactView(*host_, nullptr, html_, bg_);
  if (!view) return Fail(view.error());
  view_ = std::move(*view);
  view_->OnLoaded = [this](bool ok) {
    if (ok) settle();
  };
  window_ = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window_), view_->View()->Widget());
  applySize();
  gtk_widget_show_all(window_);
  return Ok();
}

void PagePreview::release() {
  gen_++;  // answers still on their way find nothing to do
  // The web view leaves the page host before its window goes.
  if (view_) view_->Close();
  view_.reset();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  window_ = nullptr;
}

Status PagePreview::Show(const std::string& html) {
  if (html == html_ && (view_ || picture_)) return Ok();
  html_ = html;
  if (!view_) return open();
  gen_++;  // a load under way: the view stays for its picture
  return view_->Show(html);
}

void PagePreview::Resize(int width, int height, float scale) {
  width = std::max(1, width);
  height = std::max(1, height);
  scale = std::clamp(scale, 1.0f, 4.0f);
  if (width == width_ && height == height_ && scale == scale_) return;
  width_ = width;
  height_ = height;
  scale_ = scale;
  if (!view_) {
    if (Status st = open(); !st) log::Warn("page preview: no view", {log::Err(st.error())});
    return;
  }
  applySize();
  settle();
}

// The view is scale times the logical size, zoomed by scale: the page lays
// out at the logical size and the snapshot has the device's pixels.
void PagePreview::applySize() {
  WebView* v = view_ ? view_->View() : nullptr;
  if (v == nullptr) return;
  int w = int(std::lround(float(width_) * scale_)), h = int(std::lround(float(height_) * scale_));
  webkit_web_view_set_zoom_level(v->View(), scale_);
  gtk_widget_set_size_request(v->Widget(), w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
}

void PagePreview::settle() {
  WebView* v = view_ ? view_->View() : nullptr;
  if (v == nullptr) return;
  uint64_t gen = ++gen_;
  auto* ask = new Ask{alive_, gen};
  webkit_web_view_call_async_javascript_function(
      v->View(), kSettled, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Ask> a(static_cast<Ask*>(data));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (value != nullptr) g_object_unref(value);
        if (err != nullptr) g_error_free(err);  // a page that broke the wait still gets its picture
        auto self = a->self.lock();
        if (self && *self) (*self)->snapshot(a->gen);
      },
      ask);
}

void PagePreview::snapshot(uint64_t gen) {
  WebView* v = view_ ? view_->View() : nullptr;
  if (v == nullptr || gen != gen_) return;
  auto* ask = new Ask{alive_, gen};
  webkit_web_view_get_snapshot(
      v->View(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Ask> a(static_cast<Ask*>(data));
        GError* err = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (err != nullptr) {
          log::Warn("page preview: no snapshot", {{"error", err->message}});
          g_error_free(err);
        }
        auto self = a->self.lock();
        if (s != nullptr && self && *self && (*self)->gen_ == a->gen) {
          PagePreview* p = *self;
          p->picture_ = pictureOf(s);
          p->pictures_++;
          // The picture is all the card needs: the web view (and the web
          // process behind it) goes once WebKit's call has returned, unless
          // a new page or size has set it to work again meanwhile.
          g_idle_add(
              [](gpointer data) -> gboolean {
                std::unique_ptr<Ask> w(static_cast<Ask*>(data));
                auto live = w->self.lock();
                if (live && *live && (*live)->gen_ == w->gen) (*live)->release();
                return G_SOURCE_REMOVE;
              },
              new Ask{p->alive_, a->gen});
          if (p->OnPicture) p->OnPicture();
        }
        if (s != nullptr) cairo_surface_destroy(s);
      },
      ask);
}

}  // namespace bexlune::ui::webview
