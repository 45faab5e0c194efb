/*
 * Runs one HTTP exchange per call on the calling thread. Send sets up a curl easy handle, drives
 * it through a multi handle and sleeps between steps; during those steps libcurl calls onHeader
 * and onWrite, which fill the Transfer on Send's stack and pass the body on. Fetch is Send with a
 * callback that collects a bounded body. StatusLine stands apart and only formats a code.
 */
#include "core/ai/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text.h"
#include "base/lazylib.h"

namespace bexlune::ai {

namespace {

// Global set-up must not race between threads making their first request, so call_once makes later
// callers wait until it has finished.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State that both callbacks reach through their void pointer. onBody borrows the caller's function
// for the length of Send; stopped tells a stop that function asked for from a genuine write error.
struct Transfer {
  CURL* easy = nullptr;
  HttpHead head;
  const BodyFunc* onBody = nullptr;
  bool stopped = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer (after an interim one): its headers start afresh.
    t->head.Headers.clear();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->head.Headers[ToLowerASCII(TrimSpace(line.substr(0, colon)))] = std::string(TrimSpace(line.substr(colon + 1)));
  }
  return size * n;
}

size_t onWrite(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  // The status is filled in before the first chunk is handed over, so the body callback can
  // already tell an error answer from a good one.
  if (t->head.Status == 0) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->head.Status = static_cast<int>(code);
  }
  if (t->stopped) return 0;
  // Returning fewer bytes than were offered makes libcurl end the transfer with CURLE_WRITE_ERROR,
  // which Send turns back into success when stopped is set.
  if (!(*t->onBody)(t->head, std::string_view(data, size * n))) {
    t->stopped = true;
    return 0;
  }
  return size * n;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string HttpHead::Header(std::string_view name) const {
  auto it = Headers.find(ToLowerASCII(name));
  return it == Headers.end() ? std::string() : it->second;
}

// Blocks until the transfer ends, and onBody runs inside this call. A status such as 404 is still
// a success here; failures are those of the transfer or of ctx. The library check comes before the
// first curl call.
Result<HttpHead> Send(const bexlune::Context& ctx, const HttpRequest& req, const BodyFunc& onBody) {
  if (auto e = ctx.Err()) return Fail(*e);
  if (auto st = lazylib::Require("libcurl"); !st) return Fail(Wrap(st.error(), "http"));
  globalInit();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Fail("http: cannot start a transfer");

  Transfer t;
  t.easy = easy.get();
  t.onBody = &onBody;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&](const std::string& line) {
    // The append copies the text and returns the list's head, or null on failure, in which case
    // the old list is still owned and stays as it was.
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    if (l) {
      (void)headers.release();  // the list lives on as the head of l, which is kept next
      headers.reset(l);
    }
  };
  for (const auto& [k, v] : req.Headers) add(k + ": " + v);
  add("Expect:");  // no 100-continue round trip before the body

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  // A redirect comes back as the answer itself, so the request's headers are not carried on to
  // another address.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Loopback addresses are reached directly even when the environment names a proxy.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Bexlune");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (req.Method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    // libcurl keeps this pointer without copying, so req.Body must stay unchanged until Send
    // returns; the explicit size lets the body hold zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body.data());
  } else if (req.Method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  // libcurl reads 0 as no limit.
  if (req.Timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.Timeout->count()));

  CURLM* m = multi.get();
  curl_multi_add_handle(m, e);
  // Declared after the handles, the header list and t, so on every return the easy handle is
  // detached before any of them is destroyed.
  Defer detach([&] { curl_multi_remove_handle(m, e); });
  // A cancel wakes the wait at once; the registration is dropped (and any
  // running wake-up finished) before the multi handle goes.
  DoneRegistration wake = ctx.OnDone([m] { curl_multi_wakeup(m); });

  std::optional<CURLcode> result;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) return Fail(Errorf("http: {}", curl_multi_strerror(mc)));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    // Finished messages are read before this test, so a transfer that completes in this round
    // leaves with its result instead of waiting again.
    if (result || running == 0) break;
    if (ctx.Done()) break;
    int n = 0;
    // A wake-up sent between the Done check and this call is not lost: curl_multi_wakeup makes the
    // next poll return at once. The 1000 ms only caps one wait.
    mc = curl_multi_poll(m, nullptr, 0, 1000, &n);
    if (mc != CURLM_OK) return Fail(Errorf("http: {}", curl_multi_strerror(mc)));
  }
  wake.Reset();
  // An ended ctx wins over whatever the transfer gave, even a complete answer.
  if (auto err = ctx.Err()) return Fail(*err);
  // An answer without a body, such as a 204, never reaches onWrite, so its status is fetched here.
  if (t.head.Status == 0) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    t.head.Status = static_cast<int>(code);
  }
  if (!result) return Fail("http: the transfer ended without a result");
  if (*result == CURLE_OK || (*result == CURLE_WRITE_ERROR && t.stopped)) return t.head;
  // errbuf starts out empty, so a first byte other than zero means libcurl left a more detailed
  // message than the generic text for the code.
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(*result));
  if (*result == CURLE_OPERATION_TIMEDOUT) return Fail(Errorf("timed out: {}", text));
  return Fail(Error(text));
}

Result<HttpAnswer> Fetch(const bexlune::Context& ctx, const HttpRequest& req, size_t limit) {
  HttpAnswer a;
  auto head = Send(ctx, req, [&](const HttpHead&, std::string_view chunk) {
    // Cannot wrap below zero, because the callback stops the transfer once the body reaches limit.
    // With limit 10 and chunks of 6 and 7 bytes, the second has room for 4 and then stops. A cut
    // body is no error, and one of exactly limit bytes may be complete or cut.
    size_t room = limit - a.Body.size();
    a.Body.append(chunk.substr(0, room));
    return a.Body.size() < limit;
  });
  if (!head) return Fail(head.error());
  a.Head = std::move(*head);
  return a;
}

std::string StatusLine(int status) {
  const char* reason = "";
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 204: reason = "No Content"; break;
    case 206: reason = "Partial Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 413: reason = "Request Entity Too Large"; break;
    case 414: reason = "Request URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 425: reason = "Too Early"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  // A code not listed above gives the bare number without a trailing space: 418 becomes "418".
  if (*reason == 0) return std::to_string(status);
  return std::to_string(status) + " " + reason;
}

}  // namespace bexlune::ai
