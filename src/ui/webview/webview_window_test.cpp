// Assistant pages in real WebKitGTK views under the virtual display, run
// from the window host's loop beside an SDL window: pages served through
// the scheme, loads outside it blocked, nothing kept on disk, navigation
// refused, the page window's toolbar and "Save as HTML…", screenshots.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_test_util.h"
#include "app/assistant/artifacts.h"
#include "core/ai/artifact/artifact.h"
#include "testing/display.h"
#include "testing/echo_server.h"
#include "testing/process.h"
#include "testing/webkit.h"
#include "ui/theme/theme.h"
#include "ui/webhost/webhost.h"
#include "ui/webview/artifact_view.h"
#include "ui/webview/gtkloop.h"
#include "ui/webview/preview.h"
#include "ui/webview/webview.h"

namespace bexlune::ui::webview {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using webhost::artifactTheme;
using webhost::cssRGBA;

// The web view code linked in, over this process's page host.
const bool servicesSet = (SetServices(webhost::ProgramServices()), true);

// One host for the whole binary (a process has one), with an SDL window
// that must stay idle while pages load.
class Pages : public ::testing::Test {
 public:
  void SetUp() override {
    BEXLUNE_REQUIRE_DISPLAY();
    if (!host_) {
      ASSERT_TRUE(theme::RegisterFonts());
      auto h = platform::Host::Create();
      ASSERT_TRUE(h) << h.error().Message();
      host_ = h->release();
      auto w = host_->Open({.Id = "idle", .Title = "Bexlune", .Width = 320, .Height = 200},
                           [](platform::Frame& f) { return f.Column(); });
      ASSERT_TRUE(w) << w.error().Message();
      sdl_ = *w;
      host_->Settle(*sdl_);
    }
    // The assistant pages' sandbox starts GTK with the interface faces.
    ASSERT_TRUE(ArtifactSandbox(*host_));
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // Turns the host's loop until pred holds; false after many turns (a
  // broken test). Each turn may wait a minute: only GLib's descriptors
  // waking the loop make pages load in the test's time.
  static bool Until(const std::function<bool()>& pred, int turns = 400) {
    for (int i = 0; i < turns; i++) {
      if (pred()) return true;
      host_->Turn(std::chrono::minutes(1));
    }
    return pred();
  }

  // Runs the body of an async function in the view's page; its value as JSON.
  static json Call(WebKitWebView* view, const std::string& body) {
    testing::PageAnswer a = testing::CallJS(view, body, [](const auto& pred) { return Until(pred); });
    EXPECT_TRUE(a.Done);
    EXPECT_EQ(a.Error, "");
    return a.Done && a.Error.empty() ? json::parse(a.JSON) : json();
  }

  static bool Loaded(WebView& v) {
    bool done = false, ok = false;
    auto before = v.OnLoaded;
    v.OnLoaded = [&](bool good) {
      if (before) before(good);
      done = true;
      ok = good;
    };
    bool finished = Until([&] { return done; });
    v.OnLoaded = before;
    return finished && ok;
  }

  static platform::Host* host_;
  static platform::Window* sdl_;
};
platform::Host* Pages::host_ = nullptr;
platform::Window* Pages::sdl_ = nullptr;

ai::artifact::PageData Showcase(const theme::Tokens& tk) {
  ai::artifact::PageData d;
  d.Title = "Revenue by region";
  d.Columns = {{"month", "text"}, {"region", "text"}, {"revenue", "number"}, {"orders", "number"}};
  const char* months[] = {"2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06"};
  for (int i = 0; i < 6; i++) {
    d.Rows.push_back({months[i], "North", std::to_string(1200 + i * 180), std::to_string(40 + i * 3)});
    d.Rows.push_back({months[i], "South", std::to_string(900 + (i % 3) * 240), std::to_string(31 + i)});
  }
  d.Theme = artifactTheme(tk);
  return d;
}

constexpr const char* kShowcase = R"(<script>
  var rows = bx.rowsSync;
  var north = rows.filter(function (r) { return r.region === "North"; });
  var byRegion = ["North", "South"].map(function (g) {
    return {region: g, revenue: rows.filter(function (r) { return r.region === g; })
                                     .reduce(function (s, r) { return s + r.revenue; }, 0)};
  });
  bx.mount(
    bx.page("Revenue by region", "First half of 2026"),
    bx.stats([{label: "Revenue", value: 25320, delta: 0.124, deltaLabel: "vs last half"},
              {label: "Orders", value: 452, delta: -0.031}, {label: "Regions", value: 2}]),
    bx.grid(2,
      bx.bar(byRegion, {title: "Revenue by region", x: "region", y: "revenue", format: {prefix: "$"}}),
      bx.line(rows, {title: "Revenue by month", x: "month", y: "revenue", series: "region"})),
    bx.card("North", bx.table(north)));
</script>)";

// Waits until every chart of the page has drawn or failed; answers the
// number of charts drawn and the failures shown.
json ChartsDrawn(WebKitWebView* v) {
  return Pages::Call(v, R"JS(
    await new Promise(function (resolve) {
      (function check() {
        var figs = document.querySelectorAll("figure.bx-chart");
        var ready = figs.length > 0 && Array.prototype.every.call(figs, function (f) { return f.querySelector(".bx-plot svg, .bx-plot .bx-error"); });
        if (ready) resolve(); else requestAnimationFrame(check);
      })();
    });
    return {charts: document.querySelectorAll("figure.bx-chart .bx-plot svg").length,
            tiles: document.querySelectorAll(".bx-stat").length,
            errors: Array.prototype.map.call(document.querySelectorAll(".bx-error"), function (e) { return e.textContent; }),
            location: location.href};)JS");
}

// The window as the screen shows it: the toolbar read back from the
// display, the page from WebKit's snapshot below it.
bool SaveWindow(ArtifactWindow& w, const std::string& file) {
  GtkWidget* win = w.window();
  GdkWindow* gw = gtk_widget_get_window(win);
  int width = gtk_widget_get_allocated_width(win), height = gtk_widget_get_allocated_height(win);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(out);
  gdk_cairo_set_source_window(cr, gw, 0, 0);
  cairo_paint(cr);
  cairo_surface_t* shot = testing::Snapshot(w.view().View()->View(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                            [](const auto& pred) { return Pages::Until(pred); });
  WebKitWebView* view = w.view().View()->View();
  if (shot != nullptr) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    cairo_set_source_surface(cr, shot, a.x, a.y);
    cairo_paint(cr);
    cairo_surface_destroy(shot);
  }
  cairo_destroy(cr);
  bool ok = shot != nullptr && cairo_surface_write_to_png(out, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(out);
  return ok;
}

GtkWidget* ButtonLabelled(GtkWidget* root, std::string_view label) {
  if (GTK_IS_BUTTON(root)) {
    const char* l = gtk_button_get_label(GTK_BUTTON(root));
    if (l && label == l) return root;
  }
  if (GTK_IS_CONTAINER(root)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* k = kids; k && !found; k = k->next) found = ButtonLabelled(GTK_WIDGET(k->data), label);
    g_list_free(kids);
    return found;
  }
  return nullptr;
}


TEST_F(Pages, WindowServesThePageThroughTheSchemeInBothThemes) {
  for (auto [tk, name] : {std::pair{&theme::Light(), "light"}, std::pair{&theme::Dark(), "dark"}}) {
    SCOPED_TRACE(name);
    bool closed = false;
    std::string page = ai::artifact::Page(kShowcase, Showcase(*tk));
    auto w = ArtifactWindow::Open(*host_, {.Title = "pg · Revenue by region", .Page = page, .Tokens = tk,
                                           .OnClosed = [&] { closed = true; }});
    ASSERT_TRUE(w) << w.error().Message();
    ArtifactWindow& win = **w;
    ASSERT_TRUE(Loaded(*win.view().View()));
    // From here the SDL window has nothing new to show (the page window's
    // arrival took its focus before).
    host_->Settle(*sdl_);
    uint64_t frames = sdl_->FramesDrawn();
    std::string key = win.view().id();
    EXPECT_THAT(key, ::testing::MatchesRegex("a[0-9]+-[0-9a-f]{8}"));
    json drawn = ChartsDrawn(win.view().View()->View());
    EXPECT_EQ(drawn["charts"], 2) << drawn.dump();
    EXPECT_EQ(drawn["tiles"], 3);
    EXPECT_EQ(drawn["errors"], json::array());
    EXPECT_EQ(drawn["location"], app::ArtifactHost::address(key));
    // The page ran beside an idle SDL window that drew nothing meanwhile.
    EXPECT_EQ(sdl_->FramesDrawn(), frames);

    // The response carried the policy: a page cannot load from elsewhere.
    json csp = Call(win.view().View()->View(), R"JS(
      return await new Promise(function (resolve) {
        document.addEventListener("securitypolicyviolation", function (e) { resolve(e.violatedDirective); }, {once: true});
        var s = document.createElement("script");
        s.src = "data:text/javascript,window.ran=1";
        document.head.appendChild(s);
      });)JS");
    EXPECT_THAT(csp.get<std::string>(), HasSubstr("script-src"));

    EXPECT_TRUE(SaveWindow(win, std::string("artifact_window_") + name + ".png"));

    // Showing the same page again loads nothing; a new page gets a new key
    // and the old one is no longer served.
    ASSERT_TRUE(win.view().Show(page));
    EXPECT_EQ(win.view().id(), key);
    std::string next = ai::artifact::Page("<p id=second>second</p>", Showcase(*tk));
    ASSERT_TRUE(win.view().Show(next));
    EXPECT_NE(win.view().id(), key);
    ASSERT_TRUE(Loaded(*win.view().View()));
    EXPECT_EQ(Call(win.view().View()->View(), "return document.getElementById('second').textContent;"), "second");
    app::ArtifactHost& h = app::artifactHost();
    EXPECT_EQ(h.serve({"GET", app::ArtifactHost::address(key)}, [&] { return key; }).Status, 404);

    std::string now = win.view().id();
    win.Close();
    EXPECT_TRUE(closed);
    EXPECT_EQ(h.ownerKey(nullptr), "");
    EXPECT_EQ(h.serve({"GET", app::ArtifactHost::address(now)}, [&] { return now; }).Status, 404);
  }
}

TEST_F(Pages, NothingOutsideTheSchemeLoadsAndThePageCannotNavigate) {
  int port = 0;
  std::string addr;
  int listener = testing::ListenOnLoopback(port, addr);
  ASSERT_GE(listener, 0);
  fcntl(listener, F_SETFL, O_NONBLOCK);
  std::string outside = "http://" + addr;

  // A page without any policy of its own: only the rule list stands
  // between it and the network. Page n runs attempt n as it loads (without
  // a click of the user's); page "p" tries to load from outside.
  std::vector<std::string> attempts = {
      "location.href = '" + outside + "/nav';",
      "location.href = 'bexlune-test://other/';",
      "var f = document.createElement('form'); f.action = '" + outside + "/form'; f.method = 'post';"
      " document.body.appendChild(f); f.submit();",
      "var a = document.createElement('a'); a.href = '" + outside + "/a'; document.body.appendChild(a); a.click();",
  };
  std::string loads = "<!doctype html><html><body><p>test</p><script>window.results = new Promise(function (resolve) {"
                      "  var out = {}, left = 4;"
                      "  function done(k, v) { out[k] = v; if (--left === 0) resolve(out); }"
                      "  var img = new Image(); img.onload = function () { done('img', 'loaded'); };"
                      "  img.onerror = function () { done('img', 'blocked'); }; img.src = '" + outside + "/i.png';"
                      "  var s = document.createElement('script'); s.onload = function () { done('script', 'loaded'); };"
                      "  s.onerror = function () { done('script', 'blocked'); }; s.src = '" + outside + "/s.js';"
                      "  document.head.appendChild(s);"
                      "  fetch('" + outside + "/f').then(function () { done('fetch', 'loaded'); }, function () { done('fetch', 'blocked'); });"
                      "  var own = new Image(); own.onload = function () { done('own', 'loaded'); };"
                      "  own.onerror = function () { done('own', 'blocked'); }; own.src = '/dot.svg';"
                      "});</script></body></html>";
  std::vector<std::string> pages;
  for (const std::string& a : attempts) pages.push_back("<!doctype html><body><p>n</p><script>" + a + "</script>");
  int requests = 0;
  auto sb = Sandbox::Make("bexlune-test", "bexlune-test-rules", [&](const SchemeRequest& r) {
    ++requests;
    static const std::string dot =
        "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'><rect width='1' height='1'/></svg>";
    std::string_view body = loads, type = "text/html; charset=utf-8";
    if (r.URI.ends_with("/dot.svg")) body = dot, type = "image/svg+xml";
    for (size_t i = 0; i < pages.size(); i++)
      if (r.URI == "bexlune-test://p/" + std::to_string(i)) body = pages[i];
    return SchemeResponse{.Status = 200, .ContentType = std::string(type), .Body = body};
  });
  ASSERT_TRUE(sb) << sb.error().Message();
  std::vector<std::string> external, refused;
  auto v = WebView::Make(*sb, {.Background = "#ffffff", .OpenExternal = [&](const std::string& u) { external.push_back(u); }});
  ASSERT_TRUE(v) << v.error().Message();
  WebView& view = **v;
  view.OnRefused = [&](const std::string& u) { refused.push_back(u); };
  GtkWidget* win = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(win), view.Widget());
  gtk_widget_show_all(win);

  EXPECT_FALSE(view.Load(outside + "/"));
  ASSERT_TRUE(view.Load("bexlune-test://p/"));
  ASSERT_TRUE(Loaded(view));
  json r = Call(view.View(), "return await window.results;");
  EXPECT_EQ(r, json::parse(R"({"img":"blocked","script":"blocked","fetch":"blocked","own":"loaded"})"));

  // Navigations the page starts itself: to the network, to another page
  // of the scheme, a form, links. None leaves the page, and none was a
  // click of the user's, so no browser opens either.
  for (size_t i = 0; i < attempts.size(); i++) {
    SCOPED_TRACE(attempts[i]);
    size_t before = refused.size();
    std::string uri = "bexlune-test://p/" + std::to_string(i);
    ASSERT_TRUE(view.Load(uri));
    ASSERT_TRUE(Loaded(view));
    ASSERT_TRUE(Until([&] { return refused.size() > before; }));
    EXPECT_EQ(Call(view.View(), "return location.href;"), uri);
  }
  EXPECT_THAT(refused, ::testing::ElementsAre(outside + "/nav", "bexlune-test://other/", outside + "/form",
                                              outside + "/a"));
  EXPECT_TRUE(external.empty());
  // A jump to an anchor of the page stays allowed.
  Call(view.View(), "location.hash = 'x'; return true;");
  EXPECT_EQ(Call(view.View(), "return location.href;"), "bexlune-test://p/3#x");

  // A link the user clicks (scripts run by the test count as the user's
  // gesture) opens in the browser; the view stays on its page.
  size_t before = refused.size();
  Call(view.View(), "var a = document.createElement('a'); a.href = '" + outside + "/docs'; a.target = '_blank';"
                    " document.body.appendChild(a); a.click(); return true;");
  ASSERT_TRUE(Until([&] { return refused.size() > before; }));
  EXPECT_THAT(external, ::testing::ElementsAre(outside + "/docs"));
  EXPECT_EQ(Call(view.View(), "return location.href;"), "bexlune-test://p/3#x");

  // The loopback server saw no connection at all, not even the one WebKit
  // opens to a link's server while it asks whether to follow the link.
  int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_LT(conn, 0) << "the page reached the network";
  if (conn >= 0) close(conn);
  close(listener);
  EXPECT_GE(requests, 2);
  v->reset();
  gtk_widget_destroy(win);
}

// Every file under a folder, as paths relative to it.
std::vector<std::string> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root).string());
  return out;
}

TEST_F(Pages, APageStoresNothingOnDisk) {
  std::filesystem::path home = testing::VirtualDisplay::Get().home();
  auto before = FilesUnder(home);
  std::string page = ai::artifact::Page(
      "<script>document.cookie = 'a=1; max-age=99999';"
      "try { localStorage.setItem('k', 'v'); } catch (e) {}"
      "try { indexedDB.open('bx', 1).onupgradeneeded = function (e) { e.target.result.createObjectStore('s'); }; } catch (e) {}"
      "</script><p>kept nowhere</p>",
      Showcase(theme::Light()));
  auto v = NewArtifactView(*host_, nullptr, page, "#ffffff");
  ASSERT_TRUE(v) << v.error().Message();
  GtkWidget* win = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(win), (*v)->View()->Widget());
  gtk_widget_show_all(win);
  ASSERT_TRUE(Loaded(*(*v)->View()));
  EXPECT_EQ(Call((*v)->View()->View(), "return typeof bx;"), "object");

  WebKitWebContext* ctx = webkit_web_view_get_context((*v)->View()->View());
  EXPECT_TRUE(webkit_web_context_is_ephemeral(ctx));
  EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(webkit_web_context_get_website_data_manager(ctx)));
  (*v)->Close();
  gtk_widget_destroy(win);
  Until([] { return !g_main_context_pending(nullptr); }, 50);

  std::vector<std::string> written;
  for (const std::string& f : FilesUnder(home))
    if (std::find(before.begin(), before.end(), f) == before.end() && f.find("fontconfig") == std::string::npos &&
        f.find("mesa_shader_cache") == std::string::npos && !f.ends_with(".png"))
      written.push_back(f);
  EXPECT_THAT(written, ::testing::IsEmpty());
}

TEST_F(Pages, SaveAsHTMLWritesAPageThatOpensOnItsOwn) {
  app::testutil::AppFixture f;
  std::string savedTo;
  std::optional<std::optional<Error>> saved;
  auto data = Showcase(theme::Light());
  std::string exported = ai::artifact::Standalone(kShowcase, data);
  auto w = ArtifactWindow::Open(
      *host_, {.Title = "pg · Revenue/Region: H1?", .Page = ai::artifact::Page(kShowcase, data), .Exported = exported,
               .Tokens = &theme::Light(),
               .OnSave = [&](const std::string& suggested, const std::string& text) {
                 savedTo = f.dir.Path() + "/" + suggested;
                 f.app->SaveText(savedTo, text, [&](std::optional<Error> err) { saved = std::move(err); });
               }});
  ASSERT_TRUE(w) << w.error().Message();
  GtkWidget* save = ButtonLabelled((*w)->window(), "Save as HTML…");
  ASSERT_NE(save, nullptr);
  gtk_widget_activate(save);
  // The button answers from GTK's loop (as a key press would); the save
  // then runs in the background and answers through the App's poster.
  ASSERT_TRUE(Until([&] { return !savedTo.empty(); }));
  ASSERT_TRUE(f.Until([&] { return saved.has_value(); }));
  ASSERT_FALSE(*saved) << (*saved)->Message();
  EXPECT_EQ(savedTo, f.dir.Path() + "/pg · Revenue-Region- H1-.html");
  EXPECT_EQ(testing::FileText(savedTo), exported);
  (*w)->Close();

  // The file opens in a plain web view of its own, with nothing of the
  // program behind it: the kit is inside, the tiles draw; the charts need
  // the CDN libraries (and say so when the network is away).
  WebKitWebContext* plain = webkit_web_context_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", plain, nullptr));
  g_object_ref_sink(view);
  GtkWidget* win = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show_all(win);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                     if (ev == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                   }),
                   &loaded);
  std::string uri = "file://" + savedTo;
  char* escaped = g_uri_escape_string(uri.c_str(), ":/", TRUE);
  webkit_web_view_load_uri(view, escaped);
  g_free(escaped);
  ASSERT_TRUE(Until([&] { return loaded; }));
  json page = Call(view, R"JS(
    return {kit: typeof bx, title: document.title, tiles: document.querySelectorAll(".bx-stat").length,
            rows: document.querySelectorAll(".bx-table tbody tr").length};)JS");
  EXPECT_EQ(page["kit"], "object");
  EXPECT_EQ(page["title"], "Revenue by region");
  EXPECT_EQ(page["tiles"], 3);
  EXPECT_EQ(page["rows"], 6);
  g_signal_handlers_disconnect_by_data(view, &loaded);
  gtk_widget_destroy(win);
  g_object_unref(view);
  g_object_unref(plain);
}

// A picture as a PNG (the preview's snapshot as the SDL window gets it).
bool SavePicture(const platform::ImageData& img, const std::string& file) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.Width, img.Height);
  cairo_surface_flush(out);
  unsigned char* data = cairo_image_surface_get_data(out);
  int stride = cairo_image_surface_get_stride(out);
  for (int y = 0; y < img.Height; y++)
    for (int x = 0; x < img.Width; x++) {
      uint32_t p = img.Pixels[size_t(y) * size_t(img.Width) + size_t(x)];
      uint32_t r = p & 0xff, g = (p >> 8) & 0xff, b = (p >> 16) & 0xff, a = p >> 24;
      reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride))[x] =
          (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
    }
  cairo_surface_mark_dirty(out);
  bool ok = cairo_surface_write_to_png(out, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(out);
  return ok;
}

// How many pixels of the picture are near a colour.
size_t PixelsNear(const platform::ImageData& img, platform::Color c) {
  size_t n = 0;
  for (uint32_t p : img.Pixels) {
    int r = int(p & 0xff), g = int((p >> 8) & 0xff), b = int((p >> 16) & 0xff);
    if (std::abs(r - c.R) + std::abs(g - c.G) + std::abs(b - c.B) < 24) n++;
  }
  return n;
}

TEST_F(Pages, PreviewTakesAPictureOfTheDrawnPageWithoutWakingTheWindow) {
  for (auto [tk, name] : {std::pair{&theme::Light(), "light"}, std::pair{&theme::Dark(), "dark"}}) {
    SCOPED_TRACE(name);
    // A chart at the top, where the preview's height reaches.
    std::string page = ai::artifact::Page(R"(<script>
      bx.mount(bx.bar(bx.rowsSync.filter(function (r) { return r.region === "North"; }),
                      {title: "North", x: "month", y: "revenue"}));
    </script>)", Showcase(*tk));
    host_->Settle(*sdl_);
    uint64_t frames = sdl_->FramesDrawn();
    auto made = PagePreview::Make(*host_, page, hexOf(tk->Milk), 560, 180);
    ASSERT_TRUE(made) << made.error().Message();
    PagePreview& p = **made;
    ASSERT_TRUE(p.Live());
    std::string key = p.view()->id();
    int told = 0;
    p.OnPicture = [&] { told++; };
    ASSERT_TRUE(Until([&] { return p.Pictures() >= 1; }));
    EXPECT_EQ(told, 1);
    auto pic = p.Picture();
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->Width, 560);
    EXPECT_EQ(pic->Height, 180);
    // The page's own background, and its charts drawn in the series colours.
    EXPECT_GT(PixelsNear(*pic, tk->Milk), size_t(560 * 180 / 4));
    EXPECT_GT(PixelsNear(*pic, tk->Chart1), size_t(200)) << "the charts are not in the picture";
    EXPECT_TRUE(SavePicture(*pic, std::string("artifact_preview_") + name + ".png"));
    EXPECT_EQ(sdl_->FramesDrawn(), frames);

    // Pictured, the page needs no web view: it goes, and its page leaves the host.
    ASSERT_TRUE(Until([&] { return !p.Live(); }));
    EXPECT_EQ(app::artifactHost().serve({"GET", app::ArtifactHost::address(key)}, [&] { return key; }).Status, 404);
    // The same page again loads nothing; a new size takes a new picture.
    ASSERT_TRUE(p.Show(page));
    EXPECT_FALSE(p.Live());
    p.Resize(300, 180);
    ASSERT_TRUE(Until([&] { return p.Pictures() >= 2; }));
    EXPECT_EQ(p.Picture()->Width, 300);
    // A display with two device pixels a point: twice the pixels, the same page.
    p.Resize(300, 180, 2);
    ASSERT_TRUE(Until([&] { return p.Pictures() >= 3; }));
    EXPECT_EQ(p.Picture()->Width, 600);
    EXPECT_EQ(p.Picture()->Height, 360);
    EXPECT_GT(PixelsNear(*p.Picture(), tk->Chart1), size_t(4 * 200));
    EXPECT_NE(p.Picture()->Id, pic->Id);
    EXPECT_EQ(told, 3);

    // Going while a new page loads, the preview takes that page out of the host.
    ASSERT_TRUE(p.Show(page + "<!-- again -->"));
    ASSERT_TRUE(p.Live());
    key = p.view()->id();
    made->reset();
    EXPECT_EQ(app::artifactHost().serve({"GET", app::ArtifactHost::address(key)}, [&] { return key; }).Status, 404);
  }
}

TEST(PageTheme, ColoursFromTheTokens) {
  for (const theme::Tokens* tk : {&theme::Light(), &theme::Dark()}) {
    ai::artifact::PageTheme th = artifactTheme(*tk);
    EXPECT_EQ(th.Dark, tk->Dark);
    EXPECT_EQ(th.Vars.size(), 16u);
    for (const auto& [name, value] : th.Vars) {
      if (name == "stripe") EXPECT_THAT(value, ::testing::MatchesRegex(R"(rgba\([0-9]+,[0-9]+,[0-9]+,0\.035\))"));
      else EXPECT_THAT(value, ::testing::MatchesRegex("#[0-9a-f]{6}")) << name;
    }
    EXPECT_EQ(th.Milk, hexOf(tk->Milk));
    EXPECT_EQ(th.Chart.size(), 5u);
    EXPECT_EQ(th.Sequential.size(), 7u);
  }
  EXPECT_EQ(hexOf({0x0a, 0x84, 0xff, 0x80}), "#0a84ff");
  EXPECT_EQ(cssRGBA({1, 2, 3, 255}), "rgba(1,2,3,1.000)");
  struct Case {
    const char* title;
    const char* want;
  } cases[] = {{"pg · Revenue", "pg · Revenue.html"}, {"a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j.html"}, {"", ".html"}};
  for (const Case& c : cases) EXPECT_EQ(suggestedPageFile(c.title), c.want);
}

}  // namespace
}  // namespace bexlune::ui::webview
