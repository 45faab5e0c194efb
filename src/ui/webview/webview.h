#pragma once
// Sandboxed web views over WebKitGTK 4.1. A Sandbox is one ephemeral
// browsing session (nothing is stored on disk) that serves one URL scheme
// through a handler and blocks, with a compiled content rule list, every
// load of any other address. A WebView shows pages of its sandbox with
// scripts on and everything else a page could reach off: no plugins, no
// file access, no storage, no new windows, no downloads, and no navigation
// the page starts itself (a link the user clicks to a web address goes to
// the browser instead). UI thread only, except the scheme handler's
// callers (see Sandbox).

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _WebKitWebView WebKitWebView;

namespace bexlune::ui::webview {

struct SchemeRequest {
  std::string Method;
  std::string URI;
  const void* Page = nullptr;  // the web view that asked (null when unknown)
};

struct SchemeResponse {
  int Status = 200;
  std::string ContentType;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string_view Body;        // valid as long as Keep lives
  std::shared_ptr<const void> Keep;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// The content rules that block every address but those of scheme, in the
// content-blocker JSON form.
std::string BlockAllBut(std::string_view scheme);

class Sandbox {
 public:
  // Makes the ephemeral session, registers scheme with handler and
  // compiles the rule list under ruleList (in a private temporary folder,
  // removed once compiled). Needs GTK started (StartGtk).
  static Result<std::shared_ptr<Sandbox>> Make(std::string scheme, std::string ruleList, SchemeHandler handler);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Scheme() const { return scheme_; }
  WebKitWebContext* Context() const { return ctx_; }
  WebKitUserContentFilter* Rules() const { return rules_; }

 private:
  Sandbox() = default;
  std::string scheme_;
  SchemeHandler handler_;
  WebKitWebContext* ctx_ = nullptr;
  WebKitUserContentFilter* rules_ = nullptr;
  int deadEnd_ = -1;  // the port the proxy names
  friend struct SandboxAccess;
};

struct WebViewOptions {
  std::string Background = "#ffffff";  // "#rrggbb"
  // A web address (http, https or mailto) the user clicked in the page.
  std::function<void(const std::string& uri)> OpenExternal;
};

class WebView {
 public:
  static Result<std::unique_ptr<WebView>> Make(std::shared_ptr<Sandbox> sandbox, WebViewOptions opts);
  ~WebView();  // destroys the web view
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Loads an address of the sandbox's scheme; the only navigation the view
  // lets through. Fails for any other address.
  Status Load(const std::string& uri);
  // Called when a load finished (true) or failed (false).
  std::function<void(bool ok)> OnLoaded;
  // Called with the address of each navigation refused.
  std::function<void(const std::string& uri)> OnRefused;

  GtkWidget* Widget() const;
  WebKitWebView* View() const { return view_; }
  // The page object the sandbox's scheme requests name.
  const void* Page() const { return view_; }
  const std::string& Allowed() const { return allowed_; }

 private:
  WebView() = default;
  friend struct WebViewAccess;
  std::shared_ptr<Sandbox> sandbox_;
  WebViewOptions opts_;
  WebKitWebView* view_ = nullptr;
  std::string allowed_;  // the address of the load under way
  bool failed_ = false;
};

}  // namespace bexlune::ui::webview
