/*
 * Shows assistant pages in sandboxed web views and puts a toolbar window around them. A page's
 * HTML is stored with the page host under a key, the web view loads the address of that key, and
 * the sandbox answers the request through the program's Serve function. ArtifactView owns the key
 * and the web view together, while ArtifactWindow owns a view, its GTK widgets and a style
 * provider. GTK has to be running before any widget is made, so both routes start it first.
 * Closing releases the key before the web view, and the view before the window.
 */
#include "ui/webview/artifact_view.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "ui/theme/font_files.h"
#include "ui/webview/gtkloop.h"

namespace bexlune::ui::webview {

namespace {

// The interface faces for GTK's text too: each main file in a memory file
// (never on disk) that fontconfig reads through /proc/self/fd. Before GTK
// starts, so that Pango's first font map has them.
void registerFaces() {
  static bool done = false;
  if (done) return;
  // Set before the work, so faces that fail to register are not tried again.
  done = true;
  for (const theme::FontFile& f : services().Faces) {
    if (f.Italic) continue;
    int fd = memfd_create(f.Name, MFD_CLOEXEC);
    if (fd < 0) continue;
    size_t off = 0;
    // write may take only part of the bytes, so the loop resumes at off. An error leaves off short
    // of the size, and the check below then closes the file without offering it to fontconfig.
    while (off < f.Bytes.size()) {
      ssize_t n = ::write(fd, f.Bytes.data() + off, f.Bytes.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    std::string path = fmt::format("/proc/self/fd/{}", fd);
    if (off != f.Bytes.size() || !FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      ::close(fd);
      log::Warn("web view: a font for the page window did not register", {{"font", f.Name}});
    }
    // The descriptor stays open: fontconfig and FreeType read the file by its path.
  }
}

Status startGtk(platform::Host& host) {
  // GtkStarted is also false after a failed start; the flag inside registerFaces keeps a repeated
  // attempt from adding the fonts twice.
  if (!GtkStarted()) registerFaces();
  return StartGtk(host);
}

}  // namespace

Result<std::shared_ptr<Sandbox>> ArtifactSandbox(platform::Host& host) {
  static std::optional<Result<std::shared_ptr<Sandbox>>> made;
  if (!made) {
    Result<std::shared_ptr<Sandbox>> sb = [&]() -> Result<std::shared_ptr<Sandbox>> {
      if (Status st = startGtk(host); !st) return Fail(st.error());
      return Sandbox::Make(std::string(services().Scheme), "bexlune-artifacts",
                           [](const SchemeRequest& r) { return services().Serve(r); });
    }();
    // Wrapped before it is stored, so later calls return the kept error with its prefix already
    // on. When made holds a failure, neither branch runs.
    if (!sb) sb = Fail(Wrap(sb.error(), "artifact sandbox"));
    made = std::move(sb);
  } else if (*made) {
    // The sandbox is made once, but each window host turns GLib's loop
    // itself: a later host (a new start of the windows, one per test) needs
    // its own pump, or no page it shows ever loads.
    if (Status st = startGtk(host); !st) return Fail(Wrap(st.error(), "artifact sandbox"));
  }
  return *made;
}

// ---- the view ----

Result<std::unique_ptr<ArtifactView>> NewArtifactView(platform::Host& host, GtkWidget* parent, const std::string& html,
                                                      const std::string& bg, WebViewOptions opts) {
  auto sb = ArtifactSandbox(host);
  if (!sb) return Fail(sb.error());
  // Replaces whatever background the caller set in opts.
  opts.Background = bg;
  auto view = WebView::Make(*sb, std::move(opts));
  if (!view) return Fail(view.error());
  std::unique_ptr<ArtifactView> v(new ArtifactView());
  v->view_ = std::move(*view);
  if (parent != nullptr) {
    gtk_box_pack_start(GTK_BOX(parent), v->view_->Widget(), TRUE, TRUE, 0);
    gtk_widget_show(v->view_->Widget());
  }
  // On failure v is destroyed on return, and its destructor drops the key and the web view that
  // Show left behind.
  if (Status st = v->Show(html); !st) return Fail(st.error());
  return v;
}

Status ArtifactView::Show(const std::string& html) {
  if (!view_) return Fail(Errorf("artifact view: closed"));
  // html_ is empty after a failed load, so the same text then counts as new. The test on id_ lets
  // the very first page through even if its text is empty.
  if (!id_.empty() && html == html_) return Ok();
  const Services& host = services();
  std::string old = std::exchange(id_, host.Put(html));
  html_ = html;
  // Ownership is recorded before Load, because Serve looks up the key owned by the requesting
  // page.
  host.Own(view_->Page(), id_);
  if (!old.empty()) host.Drop(old, nullptr);
  if (Status st = view_->Load(host.Address(id_)); !st) {
    // id_ stays set: the next Show takes it as the old key and drops it.
    html_.clear();
    return st;
  }
  // A load that fails lets the same page load again on the next Show.
  view_->OnLoaded = [this, shown = id_](bool ok) {
    // While a second Show is running, id_ is already the new key but this callback is still the
    // old one. A report arriving then fails the comparison and cannot mark the new page as failed.
    if (!ok && id_ == shown) html_.clear();
    if (id_ == shown && OnLoaded) OnLoaded(ok);
  };
  return Ok();
}

void ArtifactView::Close() {
  if (!view_) return;
  // Needs the page pointer, so it comes before the web view is destroyed.
  services().Drop(id_, view_->Page());
  view_.reset();
  id_.clear();
  html_.clear();
}

// ---- the page window ----

namespace {

// Numbers the windows so that each gets a widget name of its own, which its style rules select by.
int windowSerial = 0;

// The badge's padlock, drawn in the text's colour at 12 × 12.
gboolean drawLock(GtkWidget* w, cairo_t* cr, gpointer) {
  GdkRGBA c{};
  gtk_style_context_get_color(gtk_widget_get_style_context(w), gtk_widget_get_state_flags(w), &c);
  gdk_cairo_set_source_rgba(cr, &c);
  double h = gtk_widget_get_allocated_height(w);
  // Centres the 12-pixel drawing and rounds down to a whole pixel: a height of 21 gives 4, not
  // 4.5.
  double y0 = std::floor((h - 12) / 2);
  cairo_set_line_width(cr, 1.3);
  // Shackle.
  cairo_arc(cr, 6, y0 + 5, 2.6, M_PI, 2 * M_PI);
  // The arc spans 6 - 2.6 = 3.4 to 6 + 2.6 = 8.6, so both legs start exactly at its ends and run
  // down to the top of the body.
  cairo_move_to(cr, 3.4, y0 + 5);
  cairo_line_to(cr, 3.4, y0 + 6);
  cairo_move_to(cr, 8.6, y0 + 5);
  cairo_line_to(cr, 8.6, y0 + 6);
  cairo_stroke(cr);
  // Body.
  double x = 2, y = y0 + 6, wd = 8, ht = 5.5, r = 1.2;
  cairo_new_sub_path(cr);
  // Four quarter circles, clockwise from the top right; cairo joins each to the next with a
  // straight edge.
  cairo_arc(cr, x + wd - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + wd - r, y + ht - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + ht - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
  cairo_fill(cr);
  return TRUE;
}

// Each rule starts with the window's name because the provider applies to the whole screen;
// without it, one window's colours would reach the others. Doubled braces come out as single ones
// in the CSS.
std::string windowCSS(const std::string& name, const theme::Tokens& tk) {
  return fmt::format(
      "#{n} {{ background: {milk}; }}\n"
      "#{n} .bx-toolbar {{ background: {chrome}; border-bottom: 1px solid {line}; min-height: 38px; padding: 0 10px; }}\n"
      "#{n} .bx-badge {{ color: {hide}; font-family: 'Instrument Sans', sans-serif; font-size: 10.5px; font-weight: 600;"
      " padding: 2px 6px; border-radius: 3px; border: 1px solid {strong}; }}\n"
      "#{n} .bx-libs {{ color: {muted}; font-family: 'JetBrains Mono', monospace; font-size: 11.5px; }}\n"
      "#{n} button.bx-save {{ color: {hide}; background: {raised}; background-image: none; box-shadow: none;"
      " text-shadow: none; border: 1px solid {strong}; border-radius: 5px; padding: 3px 10px; min-height: 0;"
      " font-family: 'Instrument Sans', sans-serif; font-size: 12.5px; font-weight: 500; }}\n"
      "#{n} button.bx-save:hover {{ background: {sunken}; }}\n"
      "#{n} button.bx-save:active {{ background: {line}; }}\n"
      "#{n} button.bx-save:focus {{ outline: 2px solid {focus}; outline-offset: 1px; }}\n",
      fmt::arg("n", name), fmt::arg("milk", hexOf(tk.Milk)), fmt::arg("chrome", hexOf(tk.Chrome)),
      fmt::arg("line", hexOf(tk.Line)), fmt::arg("hide", hexOf(tk.Hide)), fmt::arg("strong", hexOf(tk.LineStrong)),
      fmt::arg("muted", hexOf(tk.Muted)), fmt::arg("raised", hexOf(tk.Raised)), fmt::arg("sunken", hexOf(tk.Sunken)),
      fmt::arg("focus", hexOf(tk.Focus)));
}

}  // namespace

Result<std::unique_ptr<ArtifactWindow>> ArtifactWindow::Open(platform::Host& host, ArtifactWindowProps props) {
  if (props.Tokens == nullptr) props.Tokens = services().Light;
  // Refers to the token set itself, not to props, so it stays valid after props is moved from
  // below.
  const theme::Tokens& tk = *props.Tokens;
  if (Status st = startGtk(host); !st) return Fail(Wrap(st.error(), "artifact sandbox"));
  std::unique_ptr<ArtifactWindow> w(new ArtifactWindow());
  w->props_ = std::move(props);

  std::string name = fmt::format("bx-page-window-{}", ++windowSerial);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rules = windowCSS(name, tk);
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  w->css_ = css;  // removed from the screen when the window closes

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(win, name.c_str());
  gtk_window_set_title(GTK_WINDOW(win), w->props_.Title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 720);
  GdkGeometry geo{};
  geo.min_width = 520;
  geo.min_height = 360;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
  // This setting belongs to the whole process: the window opened last decides it for the earlier
  // ones too.
  if (GtkSettings* gs = gtk_settings_get_default())
    g_object_set(gs, "gtk-application-prefer-dark-theme", tk.Dark ? TRUE : FALSE, nullptr);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(win), column);

  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "bx-toolbar");
  gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);

  GtkWidget* badge = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_style_context_add_class(gtk_widget_get_style_context(badge), "bx-badge");
  gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
  GtkWidget* lock = gtk_drawing_area_new();
  gtk_widget_set_size_request(lock, 12, 12);
  g_signal_connect(lock, "draw", G_CALLBACK(&drawLock), nullptr);
  gtk_box_pack_start(GTK_BOX(badge), lock, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(badge), gtk_label_new("SANDBOXED · NO NETWORK"), FALSE, FALSE, 0);
  gtk_widget_set_tooltip_text(badge, "This page cannot reach the network, Bexlune or your files. It holds only the rows it draws.");
  gtk_box_pack_start(GTK_BOX(bar), badge, FALSE, FALSE, 0);

  GtkWidget* libs = gtk_label_new("D3 7.9.0 · Plot 0.6.17");
  gtk_style_context_add_class(gtk_widget_get_style_context(libs), "bx-libs");
  GtkWidget* save = gtk_button_new_with_label("Save as HTML…");
  gtk_style_context_add_class(gtk_widget_get_style_context(save), "bx-save");
  gtk_widget_set_valign(save, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(save,
                              "One file with Bexlune's kit inside. It loads D3 7.9.0 (cdnjs) and Plot 0.6.17 (jsDelivr) "
                              "when opened, so it needs the network to draw, and it still cannot send anything out.");
  // Packing from the end places the first widget outermost, so the button sits at the right edge
  // with the versions to its left.
  gtk_box_pack_end(GTK_BOX(bar), save, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar), libs, FALSE, FALSE, 0);
  // The handler holds a plain pointer. It stays good when the unique_ptr is moved, and teardown
  // disconnects it before the object goes.
  g_signal_connect(save, "clicked", G_CALLBACK(&ArtifactWindow::SavePressed), w.get());

  WebViewOptions opts;
  opts.OpenExternal = w->props_.OpenExternal;
  auto view = NewArtifactView(host, column, w->props_.Page, hexOf(tk.Milk), std::move(opts));
  if (!view) {
    // window_ is not set yet, so teardown would not destroy this window; it only takes the style
    // provider off the screen.
    gtk_widget_destroy(win);
    w->teardown();
    return Fail(view.error());
  }
  w->view_ = std::move(*view);
  w->window_ = win;
  w->save_ = save;
  g_signal_connect(win, "delete-event", G_CALLBACK(&ArtifactWindow::Deleted), w.get());
  gtk_widget_show_all(win);
  return w;
}

// Destroying an open window does not call OnClosed; only Close does.
ArtifactWindow::~ArtifactWindow() { teardown(); }

// Each part is checked and then cleared, so a second run does nothing. That matters because the
// destructor runs it again after Close or a failed Open.
void ArtifactWindow::teardown() {
  if (view_) view_->Close();
  if (window_ != nullptr) {
    // Disconnected before the destroy, so that no signal reaches this object while its widgets go
    // away.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(save_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    save_ = nullptr;
  }
  if (css_ != nullptr) {
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_));
    g_object_unref(css_);
    css_ = nullptr;
  }
}

void ArtifactWindow::Close() {
  // Makes OnClosed run at most once. By the time it is called, closed() is already true and Key()
  // is empty.
  if (window_ == nullptr) return;
  teardown();
  if (props_.OnClosed) props_.OnClosed();
}

int ArtifactWindow::Deleted(GtkWidget*, void*, void* self) {
  static_cast<ArtifactWindow*>(self)->Close();
  // TRUE stops GTK's default handler, which would destroy a window that Close has already
  // destroyed.
  return TRUE;
}

std::string ArtifactWindow::Title() const {
  if (window_ == nullptr) return {};
  const char* t = gtk_window_get_title(GTK_WINDOW(window_));
  return t != nullptr ? t : "";
}

void ArtifactWindow::PressSave() {
  // Goes through the button, so it ends in SavePressed like a real click. GTK emits the click
  // after a short press animation, so OnSave can run after this returns.
  if (save_ != nullptr) gtk_widget_activate(save_);
}

void ArtifactWindow::SavePressed(GtkWidget*, void* self) {
  auto* w = static_cast<ArtifactWindow*>(self);
  // Hands over Exported, not the Page text shown in the view. Nothing is written here: saving is
  // up to OnSave, and without one the button does nothing.
  if (w->props_.OnSave) w->props_.OnSave(suggestedPageFile(w->props_.Title), w->props_.Exported);
}

}  // namespace bexlune::ui::webview
