#include "ui/platform/accessbus.h"

#include <SDL.h>
#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/log.h"
#include "base/shipped.h"
#include "ui/platform/access_hub.h"
#include "ui/platform/window.h"

namespace bexlune::ui::platform {

namespace {

constexpr const char* kBus = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

std::optional<bool> boolIn(DBusMessageIter* variant) {
  DBusMessageIter inner;
  dbus_message_iter_recurse(variant, &inner);
  if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return std::nullopt;
  dbus_bool_t v = 0;
  dbus_message_iter_get_basic(&inner, &v);
  return v != 0;
}

std::vector<std::filesystem::path> moduleCandidates() {
  return ShippedCandidates(AccessModuleFile, ShippedDir::Lib, ExecutablePath(), ShippedLayout::Build());
}

// A connection of its own to the session bus the environment names now.
// libdbus reads DBUS_SESSION_BUS_ADDRESS once per process and keeps it, so
// a host started after the session changed would dial the old bus: the
// address is read here, and libdbus's own lookup (its defaults for a
// session without the variable) only when there is none.
DBusConnection* sessionBus() {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* bus = nullptr;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) {
    bus = dbus_connection_open_private(address, &err);
    if (bus && !dbus_bus_register(bus, &err)) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
      bus = nullptr;
    }
  } else {
    bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
  }
  dbus_error_free(&err);
  return bus;
}

}  // namespace

AccessStatus AccessStatusFrom(DBusMessage* m) {
  AccessStatus out;
  if (!m) return out;
  DBusMessageIter it;
  if (!dbus_message_iter_init(m, &it)) return out;
  // A signal starts with the interface's name.
  if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_SIGNAL) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return out;
    const char* iface = nullptr;
    dbus_message_iter_get_basic(&it, &iface);
    if (std::string_view(iface) != kStatus || !dbus_message_iter_next(&it)) return out;
  } else if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    return out;
  }
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return out;
  DBusMessageIter dict;
  dbus_message_iter_recurse(&it, &dict);
  while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&entry, &key);
      if (dbus_message_iter_next(&entry) && dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
        std::string_view k(key);
        if (k == "IsEnabled") out.IsEnabled = boolIn(&entry);
        if (k == "ScreenReaderEnabled") out.ScreenReaderEnabled = boolIn(&entry);
      }
    }
    dbus_message_iter_next(&dict);
  }
  return out;
}

AccessHub::AccessHub(Host& host) : host_(host) {
  const char* off = std::getenv("NO_AT_BRIDGE");
  if (off && std::string_view(off) == "1") return;
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return;
  watch_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

AccessHub::~AccessHub() {
  if (watch_.joinable()) {
    watch_.request_stop();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
    watch_.join();
  }
  if (wake_ >= 0) close(wake_);
  bridge_.reset();  // the module stays loaded: its threads are gone, its code may still be on a stack
}

bool WatchAccessStatus(AccessWatchSource& source) {
  auto on = [&] {
    std::optional<AccessStatus> s = source.Ask();
    return s && s->On();
  };
  if (on()) return true;
  for (;;) {
    // A change read together with a reply is already off the socket: it is
    // taken now, or the wait below would wait for the next one.
    for (auto m = source.Next(); m.Kind != AccessWatchSource::Got::Nothing; m = source.Next()) {
      if (m.Kind == AccessWatchSource::Got::Status && m.Status.On()) return true;
      if (m.Kind == AccessWatchSource::Got::LauncherChanged && on()) return true;  // it came (or went): ask again
    }
    if (!source.Wait()) return false;
  }
}

namespace {

// The watch's source on the session bus.
class BusWatchSource final : public AccessWatchSource {
 public:
  BusWatchSource(DBusConnection* bus, int wake, std::stop_token stop) : bus_(bus), wake_(wake), stop_(stop) {
    dbus_connection_get_unix_fd(bus_, &fd_);
  }

  std::optional<AccessStatus> Ask() override {
    DBusMessage* call = dbus_message_new_method_call(kBus, kBusPath, kProperties, "GetAll");
    if (!call) return std::nullopt;
    dbus_message_set_auto_start(call, false);
    const char* iface = kStatus;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
    DBusError e;
    dbus_error_init(&e);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, call, 5000, &e);
    dbus_error_free(&e);
    dbus_message_unref(call);
    if (!reply) return std::nullopt;
    AccessStatus s = AccessStatusFrom(reply);
    dbus_message_unref(reply);
    return s;
  }

  Message Next() override {
    Message out;
    DBusMessage* m = dbus_connection_pop_message(bus_);
    if (!m) return out;
    out.Kind = Got::Other;
    if (dbus_message_is_signal(m, kProperties, "PropertiesChanged")) {
      out.Kind = Got::Status;
      out.Status = AccessStatusFrom(m);
    } else if (dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
      out.Kind = Got::LauncherChanged;
    }
    dbus_message_unref(m);
    return out;
  }

  bool Wait() override {
    if (stop_.stop_requested() || fd_ < 0) return false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents || stop_.stop_requested()) return false;
    return dbus_connection_read_write(bus_, 0);
  }

 private:
  DBusConnection* bus_;
  int wake_;
  std::stop_token stop_;
  int fd_ = -1;
};

}  // namespace

// The watch: asks the accessibility bus's launcher for its status without
// starting it (a session without one has no assistive technology), then
// follows its changes, and the launcher's coming and going, until stopped.
void AccessHub::watch(std::stop_token stop) {
  DBusConnection* bus = sessionBus();
  if (!bus) return;
  dbus_connection_set_exit_on_disconnect(bus, false);
  std::string changed = std::string("type='signal',interface='") + kProperties +
                        "',member='PropertiesChanged',path='" + kBusPath + "',arg0='" + kStatus + "'";
  std::string owner = std::string("type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                      kBus + "'";
  dbus_bus_add_match(bus, changed.c_str(), nullptr);
  dbus_bus_add_match(bus, owner.c_str(), nullptr);
  BusWatchSource source(bus, wake_, stop);
  if (WatchAccessStatus(source)) host_.Post([this] { enable(); });
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

void AccessHub::enable() {
  if (tried_) return;
  tried_ = true;
  std::string why = "not found";
  for (const std::filesystem::path& p : moduleCandidates()) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) continue;
    // Kept open for the rest of the run.
    void* lib = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      why = e ? e : "cannot be opened";
      continue;
    }
    auto entry = reinterpret_cast<AccessModuleEntry>(dlsym(lib, AccessModuleEntryName));
    if (!entry) {
      why = p.string() + " has no entry";
      continue;
    }
    AccessServices s;
    s.AppName = "Bexlune";
    s.Request = [this](AccessRequest r) { host_.Post([this, r = std::move(r)] { apply(r); }); };
    std::string error;
    bridge_.reset(entry(&s, &error));
    if (!bridge_) {
      log::Warn("accessibility: the accessibility bus cannot be served", {log::F("err", error)});
      return;
    }
    log::Info("accessibility: serving the accessibility bus");
    // The window system's own key events, to offer each key to the bus's
    // key listeners before the window handles it.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    for (auto& w : host_.windows_) {
      if (w->closing_) continue;
      bridge_->Publish(snapshot(*w, {}));
      w->Redraw();  // the next frame describes what it draws itself too
    }
    return;
  }
  log::Warn("accessibility: no module", {log::F("module", AccessModuleFile), log::F("err", why)});
}

bool Host::ServingAccessibility() const { return a11y_ && a11y_->Serving(); }

AccessWindow AccessHub::snapshot(Window& w, const std::vector<std::string>& announced) const {
  AccessWindow a;
  a.Key = w.SystemId();
  a.Id = w.Id();
  a.Title = w.Title();
  if (SDL_Window* sw = SDL_GetWindowFromID(w.SystemId())) {
    SDL_GetWindowPosition(sw, &a.X, &a.Y);
    SDL_GetWindowSize(sw, &a.Width, &a.Height);
  }
  a.Scale = w.inputScale_;
  a.Active = host_.Focused() == &w;
  a.Applied = applied_;
  a.Nodes = w.access_;
  // The bus reads on a thread of its own: a text read where it lives goes
  // as the immutable copy of this version (made once per version).
  for (AccessNode& n : a.Nodes) {
    if (n.Value.Live()) n.Value = n.Value.Settled();
  }
  a.Announced = announced;
  return a;
}

void AccessHub::Drew(Window& w, const std::vector<std::string>& announced) {
  if (bridge_) bridge_->Publish(snapshot(w, announced));
}

void AccessHub::Closed(Window& w) {
  if (bridge_) bridge_->Closed(w.SystemId());
}

void AccessHub::apply(const AccessRequest& r) {
  applied_ = std::max(applied_, r.Seq);
  Window* w = host_.BySdlId(uint32_t(r.Window));
  if (!w || w->closing_) return;
  const AccessNode* n = nullptr;
  for (const AccessNode& a : w->access_) {
    if (a.Id == r.Node) {
      n = &a;
      break;
    }
  }
  if (!n) return;
  auto click = [&] {
    Vec2 c = n->Bounds.Center();
    w->Inject(Event::Move(c.X, c.Y));
    w->Inject(Event::Down(c.X, c.Y));
    w->Inject(Event::Up(c.X, c.Y));
  };
  switch (r.Type) {
    case AccessRequest::Kind::Click:
      if (!n->Disabled) click();
      break;
    case AccessRequest::Kind::Focus:
      if (n->Focusable && !n->Disabled && !n->Focused) {
        w->state_.FocusOn(n->Id);
        w->Redraw();
      }
      break;
    case AccessRequest::Kind::Edit:
      if (w->state_.EditField(n->Id, r.From, r.To, r.Text)) {
        w->Redraw();
      } else if (n->Editable && n->Value.size() >= r.To && r.From <= r.To) {
        w->state_.EditValue({n->Id, r.From, r.To, r.Text});
        w->Redraw();
      }
      break;
    case AccessRequest::Kind::Select:
      if (!n->Focused && !n->Disabled) click();
      if (w->state_.SelectInField(n->Id, r.From, r.To)) w->Redraw();
      break;
  }
}

}  // namespace bexlune::ui::platform
