#pragma once
// Assistant pages on screen: the page host's pages in sandboxed web views
// of the "bexlune-artifact" scheme, and the page window (a GTK window of
// its own with a toolbar and the page, whose "Save as HTML…" hands the
// standalone page to the caller). UI thread only.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "ui/platform/window.h"
#include "ui/webview/module.h"
#include "ui/webview/webview.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;

namespace bexlune::ui::webview {

// The process's sandbox of assistant pages, made on first use: an
// ephemeral session serving the page host through the scheme, with the
// content rule list "bexlune-artifacts". A failure to make it is kept, and
// every later call answers "artifact sandbox: <cause>".
Result<std::shared_ptr<Sandbox>> ArtifactSandbox(platform::Host& host);

// One page shown in a sandboxed web view.
class ArtifactView {
 public:
  ~ArtifactView() { Close(); }
  // Loads html unless it is the page shown; a new page gets a new key and
  // the old key stops being served.
  Status Show(const std::string& html);
  // Forgets the page and destroys the web view; safe twice.
  void Close();

  WebView* View() const { return view_.get(); }
  const std::string& id() const { return id_; }
  // Called when a page that Show loaded finished loading (true) or failed.
  std::function<void(bool ok)> OnLoaded;
  const std::string& html() const { return html_; }

 private:
  friend Result<std::unique_ptr<ArtifactView>> NewArtifactView(platform::Host&, GtkWidget*, const std::string&,
                                                               const std::string&, WebViewOptions);
  std::unique_ptr<WebView> view_;
  std::string id_;
  std::string html_;
};

// A view of html packed into the GTK container parent (may be null: the
// caller packs View()->Widget() itself), on the background colour bg.
Result<std::unique_ptr<ArtifactView>> NewArtifactView(platform::Host& host, GtkWidget* parent, const std::string& html,
                                                      const std::string& bg, WebViewOptions opts = {});

// A page in a GTK window of its own: 1000 × 720, at least 520 × 360, a
// toolbar ("SANDBOXED · NO NETWORK", the library versions, "Save as
// HTML…") above the page.
class ArtifactWindow final : public PageWindow {
 public:
  static Result<std::unique_ptr<ArtifactWindow>> Open(platform::Host& host, ArtifactWindowProps props);
  ~ArtifactWindow() override;
  ArtifactWindow(const ArtifactWindow&) = delete;
  ArtifactWindow& operator=(const ArtifactWindow&) = delete;

  ArtifactView& view() { return *view_; }
  GtkWidget* window() const { return window_; }
  GtkWidget* saveButton() const { return save_; }
  bool closed() const override { return window_ == nullptr; }
  void Close() override;
  std::string Key() const override { return view_ ? view_->id() : std::string(); }
  std::string Title() const override;
  void PressSave() override;

 private:
  ArtifactWindow() = default;
  void teardown();
  static int Deleted(GtkWidget*, void*, void* self);
  static void SavePressed(GtkWidget*, void* self);
  ArtifactWindowProps props_;
  std::unique_ptr<ArtifactView> view_;
  GtkWidget* window_ = nullptr;
  GtkWidget* save_ = nullptr;
  GtkCssProvider* css_ = nullptr;
};

}  // namespace bexlune::ui::webview
