/*
 * Shows pages in WebKitGTK views whose loads are confined to one custom scheme. A Sandbox holds
 * what views share: the web context, the handler that answers the scheme, the compiled block rules
 * and a proxy setting that leads nowhere. Sandbox::Make needs GTK started and blocks until the
 * rules are compiled; a WebView made from it keeps it by shared pointer. Load notes its address in
 * allowed_, and Decide lets that one navigation and anchor jumps through; it refuses other
 * navigations, offering clicked web links to OpenExternal first.
 */
#include "ui/webview/webview.h"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "ui/webview/gtkloop.h"

namespace bexlune::ui::webview {

std::string BlockAllBut(std::string_view scheme) {
  return fmt::format(
      R"([{{"trigger":{{"url-filter":".*"}},"action":{{"type":"block"}}}},)"
      R"({{"trigger":{{"url-filter":"^{}://"}},"action":{{"type":"ignore-previous-rules"}}}}])",
      scheme);
}

namespace {

// Takes over err: the message is copied before the error is freed, so callers must not use or free
// it afterwards. A null err gives the fallback.
std::string ErrText(GError* err, std::string_view fallback) {
  std::string s = err != nullptr && err->message != nullptr ? err->message : std::string(fallback);
  if (err != nullptr) g_error_free(err);
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Error";
  }
}

// A private folder for the compiled rules, removed once they are loaded.
Result<std::filesystem::path> PrivateFolder() {
  std::string base = "/tmp";
  // An unset or empty variable, or one that names no directory, leaves /tmp as the base.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && std::filesystem::is_directory(run)) base = run;
  std::string tmpl = base + "/bexlune-rules-XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl and makes the folder for this user alone,
  // so tmpl holds the real path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(Errorf("create a folder in {}: {}", base, std::strerror(errno)));
  return std::filesystem::path(tmpl);
}

}  // namespace

// The scheme handler and the web view's signals, with access to the classes.
struct SandboxAccess {
  // Answers one request of the scheme at once, on the thread that runs GLib's loop. p is the
  // Sandbox as a bare pointer, registered without a destroy notify, so this callback does not keep
  // it alive.
  static void Serve(WebKitURISchemeRequest* req, gpointer p) {
    auto* sb = static_cast<Sandbox*>(p);
    SchemeRequest r;
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    r.Method = method ? method : "GET";
    r.URI = webkit_uri_scheme_request_get_uri(req);
    r.Page = webkit_uri_scheme_request_get_web_view(req);
    // Without a handler each request gets a 404 with an empty body.
    SchemeResponse out = sb->handler_ ? sb->handler_(r) : SchemeResponse{.Status = 404, .ContentType = "text/plain"};
    // GBytes borrows the body's memory instead of copying it, and WebKit may read it after this
    // function has returned. The shared pointer therefore moves to the heap and is deleted with
    // the last reference to the bytes; the handler must let Keep own whatever Body points into.
    auto* keep = new std::shared_ptr<const void>(std::move(out.Keep));
    GBytes* bytes = g_bytes_new_with_free_func(out.Body.data(), out.Body.size(),
                                               [](gpointer k) { delete static_cast<std::shared_ptr<const void>*>(k); }, keep);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(out.Body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(out.Status), Reason(out.Status));
    if (!out.ContentType.empty()) webkit_uri_scheme_response_set_content_type(resp, out.ContentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : out.Headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    // Replaces instead of appending, so a Content-Type among the handler's own headers does not go
    // out beside this one.
    if (!out.ContentType.empty()) soup_message_headers_replace(headers, "Content-Type", out.ContentType.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    // These drop only this function's references; the request and the response hold their own for
    // as long as they need them.
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Cancels a download as soon as it starts, whatever began it.
  static void DownloadStarted(WebKitWebContext*, WebKitDownload* d, gpointer) { webkit_download_cancel(d); }
};

Result<std::shared_ptr<Sandbox>> Sandbox::Make(std::string scheme, std::string ruleList, SchemeHandler handler) {
  if (!GtkStarted()) return Fail(Errorf("web view: GTK is not running"));
  // From here on a failure just returns: dropping sb runs the destructor, which releases the
  // socket, rules and context as far as they were made.
  std::shared_ptr<Sandbox> sb(new Sandbox());
  sb->scheme_ = std::move(scheme);
  sb->handler_ = std::move(handler);
  // An ephemeral context keeps website data in memory and writes none of it to disk.
  sb->ctx_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(sb->ctx_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(sb->ctx_, sb->scheme_.c_str(), &SandboxAccess::Serve, sb.get(), nullptr);
  g_signal_connect(sb->ctx_, "download-started", G_CALLBACK(&SandboxAccess::DownloadStarted), nullptr);

  // Every connection WebKit would open goes to a proxy that is not there:
  // a loopback port this process holds without listening, so a connect is
  // refused at once and no name is ever looked up. The rule list stops
  // loads; this also stops what WebKit does beside them (it connects to a
  // link's server while it still asks whether to follow it).
  sb->deadEnd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one at bind; getsockname then writes it back
  // into sa.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (sb->deadEnd_ < 0 || bind(sb->deadEnd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(sb->deadEnd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return Fail(Errorf("web view: reserve a loopback port: {}", std::strerror(errno)));
  std::string proxy = fmt::format("http://127.0.0.1:{}", ntohs(sa.sin_port));
  // An empty list of hosts to ignore, so no host goes round the proxy.
  const char* none[] = {nullptr};
  WebKitNetworkProxySettings* ps = webkit_network_proxy_settings_new(proxy.c_str(), none);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(sb->ctx_),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, ps);
  webkit_network_proxy_settings_free(ps);

  auto dir = PrivateFolder();
  if (!dir) return Fail(dir.error());
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir->c_str());
  std::string rules = BlockAllBut(sb->scheme_);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  // Lives on this stack frame while the callback writes to it, so the function must not return
  // before done is set.
  struct State {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
    std::string err;
  } st;
  webkit_user_content_filter_store_save(
      store, ruleList.c_str(), source, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* s = static_cast<State*>(p);
        GError* err = nullptr;
        s->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(src), res, &err);
        if (s->filter == nullptr) s->err = ErrText(err, "the rules do not compile");
        // Set after a failure as well, or the wait below would never end.
        s->done = true;
      },
      &st);
  RunGLibUntil([&] { return st.done; });
  g_bytes_unref(source);
  g_object_unref(store);
  std::error_code ec;
  // The error_code form does not throw: a folder that cannot be removed does not fail the sandbox.
  std::filesystem::remove_all(*dir, ec);
  if (st.filter == nullptr) return Fail(Errorf("content rules {}: {}", Quote(ruleList), st.err));
  // The reference that the finish call gave passes to the sandbox, whose destructor drops it.
  sb->rules_ = st.filter;
  return sb;
}

Sandbox::~Sandbox() {
  // The socket is held until now because closing it frees the port, and another process could then
  // listen where the proxy setting points.
  if (deadEnd_ >= 0) ::close(deadEnd_);
  if (rules_ != nullptr) webkit_user_content_filter_unref(rules_);
  if (ctx_ != nullptr) g_object_unref(ctx_);
}

struct WebViewAccess {
  static bool External(std::string_view uri) {
    for (std::string_view s : {"http://", "https://", "mailto:"})
      if (uri.size() > s.size() && EqualFoldASCII(uri.substr(0, s.size()), s)) return true;
    return false;
  }

  // Each path settles the decision and returns TRUE, which keeps WebKit's default handling from
  // running. A request for a new window skips the navigation checks and is refused below.
  static gboolean Decide(WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) {
    auto* self = static_cast<WebView*>(p);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // What the view cannot show would become a download.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d)))
        webkit_policy_decision_use(d);
      else
        webkit_policy_decision_ignore(d);
      return TRUE;
    }
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // The pass from Load counts once: it is cleared on use, so a page that later sends itself to
      // the same address is refused. The comparison is exact, letter case included.
      if (!self->allowed_.empty() && uri == self->allowed_) {
        self->allowed_.clear();
        webkit_policy_decision_use(d);
        return TRUE;
      }
      // A jump to an anchor of the page shown stays in the document.
      if (const char* now = webkit_web_view_get_uri(v)) {
        std::string_view cur(now);
        cur = cur.substr(0, cur.find('#'));
        if (uri.size() > cur.size() && uri.starts_with(cur) && uri[cur.size()] == '#') {
          webkit_policy_decision_use(d);
          return TRUE;
        }
      }
    }
    // Scripts and redirects cannot open the user's browser this way: it takes a clicked link, a
    // user gesture and a web or mail address. The view itself still refuses the navigation below.
    if (webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(a) && External(uri) && self->opts_.OpenExternal)
      self->opts_.OpenExternal(uri);
    log::Info("web view: navigation refused", {{"uri", uri.substr(0, 200)}});
    webkit_policy_decision_ignore(d);
    // Runs for links handed to OpenExternal too, and only after WebKit has its answer.
    if (self->OnRefused) self->OnRefused(uri);
    return TRUE;
  }

  // WebKit reports a failed load as finished too, so the failure is noted here for LoadChanged to
  // pass on. FALSE leaves WebKit's own handling in place.
  static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer p) {
    static_cast<WebView*>(p)->failed_ = true;
    return FALSE;
  }

  static void LoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
    auto* self = static_cast<WebView*>(p);
    // Clears the mark of an earlier load, so that one failure does not make the next page count as
    // failed.
    if (ev == WEBKIT_LOAD_STARTED) self->failed_ = false;
    if (ev == WEBKIT_LOAD_FINISHED && self->OnLoaded) self->OnLoaded(!self->failed_);
  }

  // Only copying and selecting are offered: no reload, no links to open,
  // no inspector.
  static gboolean ContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Collected first and removed afterwards, because removing an item while walking the menu's
    // list would break the walk.
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      auto action = webkit_context_menu_item_get_stock_action(item);
      if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL) drop.push_back(item);
    }
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
    // TRUE keeps WebKit from showing a menu that has nothing left in it.
    return webkit_context_menu_get_n_items(menu) == 0;
  }
};

Result<std::unique_ptr<WebView>> WebView::Make(std::shared_ptr<Sandbox> sandbox, WebViewOptions opts) {
  if (!sandbox) return Fail(Errorf("web view: no sandbox"));
  GdkRGBA bg{};
  // Checked before any WebKit object exists, so a bad colour leaves nothing to undo.
  if (!gdk_rgba_parse(&bg, opts.Background.c_str())) return Fail(Errorf("web view: the colour {} does not parse", Quote(opts.Background)));
  std::unique_ptr<WebView> w(new WebView());
  w->sandbox_ = std::move(sandbox);
  w->opts_ = std::move(opts);

  WebKitSettings* s = webkit_settings_new();
  // Scripts stay on for the pages themselves; the settings below turn off windows, storage, media
  // capture and other features around them.
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_modal_dialogs(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_html5_local_storage(s, FALSE);
  webkit_settings_set_enable_html5_database(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);
  webkit_settings_set_enable_webrtc(s, FALSE);
  webkit_settings_set_enable_mediasource(s, FALSE);
  webkit_settings_set_enable_encrypted_media(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(s, TRUE);
  webkit_settings_set_enable_spatial_navigation(s, FALSE);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The rules are in the manager before the view is built with it, so no load can start without
  // them.
  webkit_user_content_manager_add_filter(ucm, w->sandbox_->Rules());
  w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w->sandbox_->Context(), "settings", s,
                                          "user-content-manager", ucm, nullptr));
  g_object_unref(s);
  g_object_unref(ucm);
  if (w->view_ == nullptr) return Fail(Errorf("web view: WebKit made no view"));
  // A new widget's reference is floating; sinking it makes this object an owner, so the view
  // outlasts removal from a container.
  g_object_ref_sink(w->view_);
  webkit_web_view_set_background_color(w->view_, &bg);
  // The handlers get the bare object pointer, which stays valid when the unique_ptr is moved; the
  // destructor disconnects them by that same pointer.
  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(&WebViewAccess::Decide), w.get());
  g_signal_connect(w->view_, "load-changed", G_CALLBACK(&WebViewAccess::LoadChanged), w.get());
  g_signal_connect(w->view_, "load-failed", G_CALLBACK(&WebViewAccess::LoadFailed), w.get());
  g_signal_connect(w->view_, "context-menu", G_CALLBACK(&WebViewAccess::ContextMenu), w.get());
  return w;
}

WebView::~WebView() {
  if (view_ == nullptr) return;
  // Disconnected first, so that destroying the widget cannot call a handler on an object half
  // gone. The unref then gives back the reference taken in Make.
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
}

Status WebView::Load(const std::string& uri) {
  std::string prefix = sandbox_->Scheme() + "://";
  if (uri.size() <= prefix.size() || !EqualFoldASCII(std::string_view(uri).substr(0, prefix.size()), prefix))
    return Fail(Errorf("web view: {} is not an address of {}", Quote(uri), sandbox_->Scheme()));
  // Set before the load begins, since Decide compares against it and would otherwise refuse the
  // view's own page.
  allowed_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
  return Ok();
}

GtkWidget* WebView::Widget() const { return GTK_WIDGET(view_); }

}  // namespace bexlune::ui::webview
