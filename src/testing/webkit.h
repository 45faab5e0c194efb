#pragma once
// Asking a WebKitGTK view's page from a test: run script in the page, or
// take a snapshot, turning the caller's loop until WebKit answers. Header
// only: the tests that include it link WebKit themselves.

#include <webkit2/webkit2.h>

#include <cairo.h>

#include <functional>
#include <string>

namespace bexlune::testing {

// Turns a loop until the predicate holds; false when it gave up.
using TurnUntil = std::function<bool(const std::function<bool()>&)>;

struct PageAnswer {
  bool Done = false;
  std::string JSON;   // the value as JSON text ("null" for undefined)
  std::string Error;  // what the page threw
};

// Runs the body of an async function in the view's page.
inline PageAnswer CallJS(WebKitWebView* view, const std::string& body, const TurnUntil& until) {
  PageAnswer st;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* s = static_cast<PageAnswer*>(p);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v == nullptr) {
          s->Error = err ? err->message : "failed";
          if (err) g_error_free(err);
        } else {
          char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          s->JSON = text ? text : "null";
          g_free(text);
          g_object_unref(v);
        }
        s->Done = true;
      },
      &st);
  until([&] { return st.Done; });
  return st;
}

// A snapshot of the view's page (the caller destroys it); null on failure.
inline cairo_surface_t* Snapshot(WebKitWebView* view, WebKitSnapshotRegion region, const TurnUntil& until) {
  struct State {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } st;
  webkit_web_view_get_snapshot(
      view, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* s = static_cast<State*>(p);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        s->done = true;
      },
      &st);
  until([&] { return st.done; });
  return st.surface;
}

}  // namespace bexlune::testing
