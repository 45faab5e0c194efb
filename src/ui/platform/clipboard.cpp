/*
 * Copies and pastes text through X11 selections on a private connection served by one worker
 * thread. Set, Get and Owns queue a closure through Run, wake the loop by eventfd and block on a
 * future, so after Open the display, the held texts and the running transfers are used by the
 * worker alone until it is joined. Loop alternates between X events and queued closures. Serve
 * answers other programs and leaves large texts to Continue, which sends one chunk per property
 * deletion. Read is the opposite direction: it asks the owner, waits in Pump and collects the
 * property with Take.
 */
#include "ui/platform/clipboard.h"

#include "base/text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
// Xlib names its int result type Status, as does base/error.h.
#undef Status

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bexlune::ui::platform {

namespace {

using Clock = std::chrono::steady_clock;

// X errors on our connections (a requestor window that went away while we
// wrote to it) are noted, not fatal; errors on other connections go to the
// handler that was installed before ours.
std::mutex handlerMu;
// Allocated once and not freed, so the installed handler can still consult the list after the last
// connection has been released.
std::vector<Display*>* ourDisplays = nullptr;
int (*previousHandler)(Display*, XErrorEvent*) = nullptr;
// Per thread, because Xlib calls the handler on the thread that reads the error from the
// connection; code that wants the result must reset this, sync, and then look, as Continue does.
thread_local int lastError = 0;

// The lock covers only the lookup: the earlier handler is called after it is released, so that
// foreign code does not run while handlerMu is held.
int OnXError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(handlerMu);
    if (ourDisplays && std::find(ourDisplays->begin(), ourDisplays->end(), d) != ourDisplays->end()) {
      lastError = e->error_code;
      return 0;
    }
  }
  return previousHandler ? previousHandler(d, e) : 0;
}

void Adopt(Display* d) {
  std::lock_guard lock(handlerMu);
  if (!ourDisplays) {
    ourDisplays = new std::vector<Display*>();
    previousHandler = XSetErrorHandler(OnXError);
  }
  ourDisplays->push_back(d);
}

void Release(Display* d) {
  std::lock_guard lock(handlerMu);
  if (ourDisplays) std::erase(*ourDisplays, d);
}

}  // namespace

// Each round consumes at least one input byte and writes exactly one, so the reserved size
// suffices. The two bytes of U+00E9 become the byte 0xE9, U+0416 is above 0xFF and becomes "?",
// and an undecodable byte is skipped alone so that decoding resumes at the next one.
std::string Latin1FromUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t cp = 0;
    size_t n = DecodeUTF8(s, &cp);
    if (n == 0) {
      n = 1;
      cp = '?';
    }
    out += cp <= 0xFF ? char(cp) : '?';
    s.remove_prefix(n);
  }
  return out;
}

std::string UTF8FromLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: with a signed char, 0xE9 would be widened as a negative number
  // instead of code point 233.
  for (unsigned char c : s) AppendUTF8(out, c);
  return out;
}

struct X11Clipboard::State {
  Display* dpy = nullptr;
  Window win = 0;
  int wake = -1;  // eventfd: a command is queued or the thread is to stop
  Atom clipboard = 0, primary = XA_PRIMARY, targets = 0, utf8 = 0, text = 0, plain = 0, plainUtf8 = 0, incr = 0, timestamp = 0, prop = 0;
  size_t chunk = 0;  // the largest property we write in one request

  // Guards only the command queue, the one structure that callers and the worker both change.
  std::mutex mu;
  std::deque<std::function<void()>> commands;
  std::jthread thread;

  // Only the thread touches what follows.
  // What we hold, by selection (CLIPBOARD, PRIMARY).
  std::map<Atom, std::shared_ptr<const std::string>> held;
  Time ownedAt = CurrentTime;

  Atom SelectionAtom(Selection which) const { return which == Selection::Primary ? primary : clipboard; }
  std::shared_ptr<const std::string> Held(Atom selection) const {
    auto it = held.find(selection);
    return it == held.end() ? nullptr : it->second;
  }
  // One outgoing INCR transfer, identified by requestor and property. It shares ownership of its
  // text, so a later Set can replace the held string without disturbing chunks still being sent.
  struct Transfer {
    Window requestor;
    Atom property, type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    bool done = false;  // the closing empty chunk was written
    Clock::time_point last;
  };
  std::vector<Transfer> transfers;

  // Stop is requested before the wake-up; otherwise the loop could wake, see no request and sleep
  // again. The join comes before the display and eventfd are closed because the worker uses both.
  // Each step checks its resource, so a State that Open abandoned halfway is torn down as well.
  ~State() {
    if (thread.joinable()) {
      thread.request_stop();
      Wake();
      thread.join();
    }
    if (dpy) {
      if (win) XDestroyWindow(dpy, win);
      Release(dpy);
      XCloseDisplay(dpy);
    }
    if (wake >= 0) close(wake);
  }

  void Wake() {
    uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);  // a full eventfd already wakes the loop
  }

  // Runs fn on the worker and blocks until it finishes; an exception from fn reaches the caller
  // through the future. Calling it from the worker itself would deadlock, since the loop could not
  // get to the queued command. The task sits in a shared_ptr because std::function needs a
  // copyable callable and packaged_task can only be moved.
  template <typename T>
  T Run(std::function<T()> fn) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    std::future<T> result = task->get_future();
    {
      std::lock_guard lock(mu);
      commands.push_back([task] { (*task)(); });
    }
    Wake();
    return result.get();
  }

  bool IsText(Atom t) const { return t == utf8 || t == XA_STRING || t == text || t == plain || t == plainUtf8; }

  // n counts items, not bytes. For format 32, Xlib expects an array of long even where long has 64
  // bits, which is why callers pass Atom or long values.
  void Write(Window w, Atom property, Atom type, int format, const void* bytes, size_t n) {
    XChangeProperty(dpy, w, property, type, format, PropModeReplace, static_cast<const unsigned char*>(bytes),
                    int(n));
  }

  // Answers another program's request for the clipboard.
  void Serve(const XSelectionRequestEvent& req) {
    XSelectionEvent ev{};
    ev.type = SelectionNotify;
    ev.display = req.display;
    ev.requestor = req.requestor;
    ev.selection = req.selection;
    ev.target = req.target;
    ev.time = req.time;
    // Stays None unless a branch below writes the property; that tells the requestor its request
    // is refused, be it for an unknown target or because we hold nothing.
    ev.property = None;
    Atom property = req.property == None ? req.target : req.property;  // obsolete requestors
    std::shared_ptr<const std::string> data = Held(req.selection);
    if (data) {
      if (req.target == targets) {
        const Atom list[] = {targets, timestamp, utf8, XA_STRING, text, plainUtf8, plain};
        Write(req.requestor, property, XA_ATOM, 32, list, std::size(list));
        ev.property = property;
      } else if (req.target == timestamp) {
        long t = long(ownedAt);
        Write(req.requestor, property, XA_INTEGER, 32, &t, 1);
        ev.property = property;
      } else if (IsText(req.target)) {
        // TEXT leaves the encoding to the owner, so the reply names the type actually sent,
        // UTF8_STRING.
        Atom type = req.target == text ? utf8 : req.target;
        std::shared_ptr<const std::string> bytes = data;
        if (req.target == XA_STRING) bytes = std::make_shared<const std::string>(Latin1FromUTF8(*data));
        if (bytes->size() <= chunk) {
          Write(req.requestor, property, type, 8, bytes->data(), bytes->size());
        } else {
          // Too large for one request: announce the size and send it in
          // chunks, each after the requestor deleted the last.
          XSelectInput(dpy, req.requestor, PropertyChangeMask);
          long size = long(bytes->size());
          Write(req.requestor, property, incr, 32, &size, 1);
          // A repeated request for the same window and property starts over; two entries would
          // compete for the same deletions.
          std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == req.requestor && t.property == property; });
          transfers.push_back(Transfer{req.requestor, property, type, bytes, 0, false, Clock::now()});
        }
        ev.property = property;
      }
    }
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever that client selected.
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(dpy);
  }

  // The requestor took the last chunk: the next one, or the empty one that
  // ends the transfer.
  void Continue(const XPropertyEvent& pe) {
    if (pe.state != PropertyDelete) return;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor != pe.window || it->property != pe.atom) continue;
      if (it->done) {
        transfers.erase(it);
        return;
      }
      // With a chunk of 1,000,000 and 2,500,000 bytes of data, successive deletions send
      // 1,000,000, 1,000,000, 500,000 and then 0 bytes, the last being the end mark.
      size_t n = std::min(chunk, it->data->size() - it->offset);
      lastError = 0;
      Write(it->requestor, it->property, it->type, 8, it->data->data() + it->offset, n);
      XFlush(dpy);
      // Waits until the server has processed the write, so an error from a vanished requestor is
      // in lastError before it is tested below.
      XSync(dpy, False);
      it->offset += n;
      it->last = Clock::now();
      if (n == 0) it->done = true;
      if (lastError != 0 || it->done) transfers.erase(it);
      return;
    }
  }

  void Handle(XEvent& ev) {
    switch (ev.type) {
      case SelectionRequest:
        lastError = 0;
        Serve(ev.xselectionrequest);
        break;
      case SelectionClear:
        held.erase(ev.xselectionclear.selection);
        break;
      case PropertyNotify:
        // Changes on our own window belong to Read, which picks out the ones it needs through
        // Pump.
        if (ev.xproperty.window != win) Continue(ev.xproperty);
        break;
      default:
        break;
    }
  }

  // Handles events until one satisfies `want` (returned) or the deadline.
  std::optional<XEvent> Pump(Clock::time_point deadline, const std::function<bool(const XEvent&)>& want) {
    for (;;) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (want(ev)) return ev;
        Handle(ev);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, int(std::min<long long>(left, 1000)));
    }
  }

  // Reads and deletes our property whole: its type and bytes.
  std::pair<Atom, std::string> Take() {
    std::string out;
    Atom type = None;
    long offset = 0;
    for (;;) {
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* bytes = nullptr;
      // Offset and length are in 4-byte units, so one call fetches up to 16 MiB. A full read of
      // 16,777,216 8-bit items advances the offset by 16,777,216 * 8 / 32 = 4,194,304 units.
      if (XGetWindowProperty(dpy, win, prop, offset, 1 << 22, False, AnyPropertyType, &type, &format, &items, &after,
                             &bytes) != Success) {
        return {None, {}};
      }
      // Xlib returns 32-bit items as longs: where long has 8 bytes, three items fill 24 bytes here
      // though they take 12 on the server.
      size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
      if (bytes) {
        out.append(reinterpret_cast<const char*>(bytes), items * unit);
        XFree(bytes);
      }
      if (after == 0 || items == 0) break;
      offset += long(items * size_t(format) / 32);
    }
    // Deleted only once everything is read; in an incremental transfer this deletion is what asks
    // the holder for the next chunk.
    XDeleteProperty(dpy, win, prop);
    XFlush(dpy);
    return {type, std::move(out)};
  }

  Result<std::string> Read(Atom selection) {
    std::shared_ptr<const std::string> data = Held(selection);
    // The server is asked too, since another program may have taken the selection while its
    // SelectionClear is still unread in our queue.
    if (data && XGetSelectionOwner(dpy, selection) == win) return *data;
    if (XGetSelectionOwner(dpy, selection) == None) return std::string();
    // UTF-8 is preferred and Latin-1 is the fallback. If the owner refuses both, the loop ends and
    // the result is an empty text, not an error.
    for (Atom target : {utf8, Atom(XA_STRING)}) {
      XDeleteProperty(dpy, win, prop);
      XConvertSelection(dpy, selection, target, prop, win, CurrentTime);
      XFlush(dpy);
      auto answer = Pump(Clock::now() + AnswerTimeout, [&](const XEvent& ev) {
        return ev.type == SelectionNotify && ev.xselection.requestor == win && ev.xselection.selection == selection;
      });
      if (!answer) return Fail(Errorf("clipboard: the program holding the clipboard did not answer"));
      if (answer->xselection.property == None) continue;  // not in this form
      auto [type, bytes] = Take();
      auto form = [&](std::string got) { return target == XA_STRING ? UTF8FromLatin1(got) : got; };
      if (type != incr) return form(std::move(bytes));
      // An incremental transfer: each chunk arrives as a new value of our
      // property, which we delete to ask for the next; an empty one ends it.
      std::string whole;
      // The announced size only presets the capacity; the end of the text is decided by the empty
      // chunk.
      if (bytes.size() >= sizeof(long)) {
        long size = 0;
        std::memcpy(&size, bytes.data(), sizeof size);
        if (size > 0) whole.reserve(size_t(size));
      }
      for (;;) {
        // The deadline starts anew for each chunk, so AnswerTimeout limits the gap between chunks
        // and not the whole transfer.
        auto next = Pump(Clock::now() + AnswerTimeout, [&](const XEvent& ev) {
          return ev.type == PropertyNotify && ev.xproperty.window == win && ev.xproperty.atom == prop &&
                 ev.xproperty.state == PropertyNewValue;
        });
        if (!next) {
          return Fail(Errorf("clipboard: the program holding the clipboard stopped sending after {} bytes",
                             whole.size()));
        }
        auto [t, chunk] = Take();
        if (chunk.empty()) return form(std::move(whole));
        whole += chunk;
      }
    }
    return std::string();
  }

  Status Own(Atom selection, std::string textIn) {
    held[selection] = std::make_shared<const std::string>(std::move(textIn));
    ownedAt = CurrentTime;
    XSetSelectionOwner(dpy, selection, win, CurrentTime);
    XFlush(dpy);
    // XSetSelectionOwner returns no outcome, so ownership is confirmed by asking the server; on
    // failure the text is dropped again.
    if (XGetSelectionOwner(dpy, selection) != win) {
      held.erase(selection);
      return Fail(Errorf("clipboard: the window system did not hand the clipboard over"));
    }
    return Ok();
  }

  void Loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        Handle(ev);
      }
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mu);
        // Swapping the queue out lets the commands run without the lock, so callers can keep
        // queuing during a long Read.
        work.swap(commands);
      }
      for (auto& fn : work) fn();
      // Requestors that stopped taking chunks.
      auto now = Clock::now();
      std::erase_if(transfers, [&](const Transfer& t) { return now - t.last > AbandonAfter; });
      // A command may have pulled X events into Xlib's queue, where poll cannot see them, so the
      // loop drains that queue again before sleeping.
      if (!work.empty()) continue;
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake, POLLIN, 0}};
      // Sleeps without limit when idle; with transfers pending it wakes each second so that
      // stalled ones can expire.
      poll(fds, 2, transfers.empty() ? -1 : 1000);
      if (fds[1].revents & POLLIN) {
        uint64_t n = 0;
        (void)!read(wake, &n, sizeof n);  // only empties the wake-up counter
      }
    }
  }
};

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::Open(const char* display) {
  std::unique_ptr<X11Clipboard> c(new X11Clipboard());
  c->s_ = std::make_unique<State>();
  State& s = *c->s_;
  s.dpy = XOpenDisplay(display);
  if (!s.dpy) return Fail(Errorf("clipboard: cannot connect to the X display"));
  Adopt(s.dpy);
  s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake < 0) return Fail(Errorf("clipboard: no event descriptor"));
  XSetWindowAttributes attrs{};
  // Needed for Read to see incoming chunks as PropertyNotify; selection events arrive without
  // being selected.
  attrs.event_mask = PropertyChangeMask;
  s.win = XCreateWindow(s.dpy, DefaultRootWindow(s.dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                        CopyFromParent, CWEventMask, &attrs);
  auto atom = [&](const char* name) { return XInternAtom(s.dpy, name, False); };
  s.clipboard = atom("CLIPBOARD");
  s.targets = atom("TARGETS");
  s.utf8 = atom("UTF8_STRING");
  s.text = atom("TEXT");
  s.plain = atom("text/plain");
  s.plainUtf8 = atom("text/plain;charset=utf-8");
  s.incr = atom("INCR");
  s.timestamp = atom("TIMESTAMP");
  s.prop = atom("BEXLUNE_CLIPBOARD");
  long maxRequest = XExtendedMaxRequestSize(s.dpy);
  if (maxRequest == 0) maxRequest = XMaxRequestSize(s.dpy);
  // Requests are counted in 4-byte units; leave room for the header.
  s.chunk = std::min<size_t>(size_t(maxRequest) * 4 - 256, 1 << 20);
  XFlush(s.dpy);
  // Started last, so the worker finds every field set. It refers to the heap-allocated State,
  // whose address stays the same when the owning pointer is returned.
  s.thread = std::jthread([&s](std::stop_token stop) { s.Loop(stop); });
  return c;
}

// Defined here because destroying the unique_ptr requires the complete State type.
X11Clipboard::~X11Clipboard() = default;

Status X11Clipboard::Set(std::string text, Selection which) {
  return s_->Run<Status>([this, which, t = std::move(text)]() mutable {
    return s_->Own(s_->SelectionAtom(which), std::move(t));
  });
}

Result<std::string> X11Clipboard::Get(Selection which) {
  return s_->Run<Result<std::string>>([this, which] { return s_->Read(s_->SelectionAtom(which)); });
}

bool X11Clipboard::Owns(Selection which) {
  return s_->Run<bool>([this, which] {
    Atom a = s_->SelectionAtom(which);
    return s_->Held(a) && XGetSelectionOwner(s_->dpy, a) == s_->win;
  });
}

}  // namespace bexlune::ui::platform
