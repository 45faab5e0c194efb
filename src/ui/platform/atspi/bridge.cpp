/*
 * Serves the user interface's windows to screen readers and other assistive tools as AT-SPI
 * objects on the D-Bus accessibility bus. Publish stores an immutable snapshot of a window and
 * sends signals for what changed since the previous one. A thread of the bridge's own runs a GLib
 * loop and answers incoming calls from the latest snapshots. Calls that act on an entry travel the
 * other way, through the request callback in the services, and text changes then wait for a
 * published frame that has applied them. The window map, the notices and the sequence numbers are
 * shared between these threads under one mutex, and the bus connection is usable by callers once
 * Start has succeeded.
 */
#include "ui/platform/atspi/bridge.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ui/platform/atspi/tree.h"

namespace bexlune::ui::platform::atspi {

namespace {

// The subtree registered on the bus. Each object is one path component below it, so parsePath and
// pathOf deal with a single name after this prefix.
constexpr const char* kBase = "/org/a11y/atspi/accessible";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
// Paired with an empty bus name in nullRef, this is the reply for "no such object". A D-Bus object
// path may not be an empty string, so a missing object still needs a real path.
constexpr const char* kNull = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditable = "org.a11y.atspi.EditableText";
constexpr const char* kTable = "org.a11y.atspi.Table";
constexpr const char* kTableCell = "org.a11y.atspi.TableCell";
// The registry's device event controller, which keys are offered to.
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
// The object that OfferKey calls for each key. It belongs to the registry's bus name, not to this
// application.
constexpr const char* kDec = "/org/a11y/atspi/registry/deviceeventcontroller";
constexpr const char* kDecInterface = "org.a11y.atspi.DeviceEventController";
// How long a key waits for the key listeners' answer.
constexpr int kKeyWaitMs = 3000;
// Notices kept per window (see Bridge::notify).
constexpr size_t kNoticesKept = 8;
// How long an edit waits for the frame that shows it.
constexpr auto kEditWait = std::chrono::seconds(2);

// These macros expand to adjacent string literals, which the compiler joins into the one constant
// below. Arguments of a method are written next to each other without commas, because a comma
// would start another macro parameter.
#define ARG(n, t) "<arg direction='in' name='" n "' type='" t "'/>"
#define OUT(t) "<arg direction='out' type='" t "'/>"
#define METHOD(n, args) "<method name='" n "'>" args "</method>"
#define PROP(n, t) "<property name='" n "' type='" t "' access='read'/>"

// GDBus checks incoming calls against this description before it hands them on, which is why the
// handlers can unpack their parameters with fixed format strings. Replies are checked too: two OUT
// entries, as in GetSize, need a reply of type "(ii)", while the single OUT "(iiii)" of GetExtents
// needs "((iiii))". Change a signature here together with the g_variant_get and g_variant_new
// formats of its handler. Every name that interfaces() returns must also be described here, since
// introspect looks it up in the parsed form.
constexpr const char* kXml =
    "<node>"
    "<interface name='org.a11y.atspi.Accessible'>" PROP("Name", "s") PROP("Description", "s") PROP("Parent", "(so)")
        PROP("ChildCount", "i") PROP("Locale", "s") PROP("AccessibleId", "s")
            METHOD("GetChildAtIndex", ARG("index", "i") OUT("(so)")) METHOD("GetChildren", OUT("a(so)"))
                METHOD("GetIndexInParent", OUT("i")) METHOD("GetRelationSet", OUT("a(ua(so))"))
                    METHOD("GetRole", OUT("u")) METHOD("GetRoleName", OUT("s"))
                        METHOD("GetLocalizedRoleName", OUT("s")) METHOD("GetState", OUT("au"))
                            METHOD("GetAttributes", OUT("a{ss}")) METHOD("GetApplication", OUT("(so)"))
                                METHOD("GetInterfaces", OUT("as")) "</interface>"
    "<interface name='org.a11y.atspi.Application'>" PROP("ToolkitName", "s") PROP("Version", "s")
        PROP("AtspiVersion", "s") "<property name='Id' type='i' access='readwrite'/>"
    METHOD("GetLocale", ARG("lctype", "u") OUT("s")) "</interface>"
    "<interface name='org.a11y.atspi.Component'>"
    METHOD("Contains", ARG("x", "i") ARG("y", "i") ARG("coord_type", "u") OUT("b"))
        METHOD("GetAccessibleAtPoint", ARG("x", "i") ARG("y", "i") ARG("coord_type", "u") OUT("(so)"))
            METHOD("GetExtents", ARG("coord_type", "u") OUT("(iiii)"))
                METHOD("GetPosition", ARG("coord_type", "u") OUT("i") OUT("i")) METHOD("GetSize", OUT("i") OUT("i"))
                    METHOD("GetLayer", OUT("u")) METHOD("GetMDIZOrder", OUT("n")) METHOD("GrabFocus", OUT("b"))
                        METHOD("GetAlpha", OUT("d")) "</interface>"
    "<interface name='org.a11y.atspi.Action'>" PROP("NActions", "i")
        METHOD("GetDescription", ARG("index", "i") OUT("s")) METHOD("GetName", ARG("index", "i") OUT("s"))
            METHOD("GetLocalizedName", ARG("index", "i") OUT("s")) METHOD("GetKeyBinding", ARG("index", "i") OUT("s"))
                METHOD("GetActions", OUT("a(sss)")) METHOD("DoAction", ARG("index", "i") OUT("b")) "</interface>"
    "<interface name='org.a11y.atspi.Text'>" PROP("CharacterCount", "i") PROP("CaretOffset", "i")
        METHOD("GetText", ARG("startOffset", "i") ARG("endOffset", "i") OUT("s"))
            METHOD("SetCaretOffset", ARG("offset", "i") OUT("b"))
                METHOD("GetTextAtOffset", ARG("offset", "i") ARG("type", "u") OUT("s") OUT("i") OUT("i"))
                    METHOD("GetStringAtOffset", ARG("offset", "i") ARG("granularity", "u") OUT("s") OUT("i") OUT("i"))
                        METHOD("GetCharacterAtOffset", ARG("offset", "i") OUT("i"))
                            METHOD("GetAttributes", ARG("offset", "i") OUT("a{ss}") OUT("i") OUT("i"))
                                METHOD("GetAttributeRun", ARG("offset", "i") ARG("includeDefaults", "b")
                                           OUT("a{ss}") OUT("i") OUT("i"))
                                    METHOD("GetDefaultAttributes", OUT("a{ss}"))
                                        METHOD("GetDefaultAttributeSet", OUT("a{ss}"))
                                            METHOD("GetCharacterExtents", ARG("offset", "i") ARG("coordType", "u")
                                                       OUT("i") OUT("i") OUT("i") OUT("i"))
                                                METHOD("GetOffsetAtPoint", ARG("x", "i") ARG("y", "i")
                                                           ARG("coordType", "u") OUT("i"))
                                                    METHOD("GetNSelections", OUT("i"))
                                                        METHOD("GetSelection", ARG("selectionNum", "i") OUT("i")
                                                                   OUT("i"))
                                                            METHOD("AddSelection", ARG("startOffset", "i")
                                                                       ARG("endOffset", "i") OUT("b"))
                                                                METHOD("RemoveSelection", ARG("selectionNum", "i")
                                                                           OUT("b"))
                                                                    METHOD("SetSelection", ARG("selectionNum", "i")
                                                                               ARG("startOffset", "i")
                                                                                   ARG("endOffset", "i") OUT("b"))
    "</interface>"
    "<interface name='org.a11y.atspi.EditableText'>"
    METHOD("SetTextContents", ARG("newContents", "s") OUT("b"))
        METHOD("InsertText", ARG("position", "i") ARG("text", "s") ARG("length", "i") OUT("b"))
            METHOD("DeleteText", ARG("startPos", "i") ARG("endPos", "i") OUT("b")) "</interface>"
    "<interface name='org.a11y.atspi.Table'>" PROP("NRows", "i") PROP("NColumns", "i") PROP("Caption", "(so)")
        PROP("Summary", "(so)") PROP("NSelectedRows", "i") PROP("NSelectedColumns", "i")
            METHOD("GetAccessibleAt", ARG("row", "i") ARG("column", "i") OUT("(so)"))
                METHOD("GetIndexAt", ARG("row", "i") ARG("column", "i") OUT("i"))
                    METHOD("GetRowAtIndex", ARG("index", "i") OUT("i"))
                        METHOD("GetColumnAtIndex", ARG("index", "i") OUT("i"))
                            METHOD("GetRowDescription", ARG("row", "i") OUT("s"))
                                METHOD("GetColumnDescription", ARG("column", "i") OUT("s"))
                                    METHOD("GetRowExtentAt", ARG("row", "i") ARG("column", "i") OUT("i"))
                                        METHOD("GetColumnExtentAt", ARG("row", "i") ARG("column", "i") OUT("i"))
                                            METHOD("GetRowHeader", ARG("row", "i") OUT("(so)"))
                                                METHOD("GetColumnHeader", ARG("column", "i") OUT("(so)"))
                                                    METHOD("GetSelectedRows", OUT("ai"))
                                                        METHOD("GetSelectedColumns", OUT("ai"))
                                                            METHOD("IsRowSelected", ARG("row", "i") OUT("b"))
                                                                METHOD("IsColumnSelected", ARG("column", "i")
                                                                           OUT("b"))
                                                                    METHOD("IsSelected", ARG("row", "i")
                                                                               ARG("column", "i") OUT("b"))
    METHOD("AddRowSelection", ARG("row", "i") OUT("b")) METHOD("AddColumnSelection", ARG("column", "i") OUT("b"))
        METHOD("RemoveRowSelection", ARG("row", "i") OUT("b"))
            METHOD("RemoveColumnSelection", ARG("column", "i") OUT("b"))
                METHOD("GetRowColumnExtentsAtIndex", ARG("index", "i") OUT("b") OUT("i") OUT("i") OUT("i") OUT("i")
                           OUT("b")) "</interface>"
    "<interface name='org.a11y.atspi.TableCell'>" PROP("ColumnSpan", "i") PROP("Position", "(ii)")
        PROP("RowSpan", "i") PROP("Table", "(so)")
            METHOD("GetRowColumnSpan", OUT("i") OUT("i") OUT("i") OUT("i"))
                METHOD("GetColumnHeaderCells", OUT("a(so)")) METHOD("GetRowHeaderCells", OUT("a(so)")) "</interface>"
    "</node>";

#undef ARG
#undef OUT
#undef METHOD
#undef PROP

// An object of the tree: the application, a window or an entry.
struct Obj {
  // Set last by parseNode, so a name that fails halfway leaves it false even if the window number
  // was already read.
  bool ok = false;
  bool app = false;
  // Zero for the application. A real window never has the number 0 on the bus, because parseNode
  // refuses it and pathOf turns it into the root path.
  uint64_t win = 0;
  uint64_t node = 0;    // 0: the window itself
  uint64_t notice = 0;  // a notice of the window (w<window>_n<number>)
};

// Reads the last component of an object path, the inverse of pathOf and noticePath. "w3" is window
// 3, "w3_1f" is entry 31 of window 3 (entries are hexadecimal) and "w3_n12" is notice 12 of that
// window (notices are decimal). The letter n is no hexadecimal digit, so the two suffixes can't be
// confused.
Obj parseNode(std::string_view name) {
  Obj o;
  if (name == "root") {
    o.ok = o.app = true;
    return o;
  }
  // At least one character must follow the w, otherwise there is no number to read.
  if (name.size() < 2 || name[0] != 'w') return o;
  name.remove_prefix(1);
  size_t cut = name.find('_');
  // Without an underscore the cut is npos, and substr then takes the whole rest as the window
  // number.
  std::string_view w = name.substr(0, cut);
  // Window 0 is refused because that number stands for the application in pathOf. An empty or
  // overflowing number ends here too, with ok still false.
  if (std::from_chars(w.data(), w.data() + w.size(), o.win).ec != std::errc() || o.win == 0) return o;
  if (cut != std::string_view::npos && name.substr(cut + 1).starts_with('n')) {
    std::string_view n = name.substr(cut + 2);
    // A failed conversion leaves notice at 0, so callers that test the notice number first don't
    // take the name for a notice.
    if (std::from_chars(n.data(), n.data() + n.size(), o.notice).ec != std::errc() || o.notice == 0) return o;
  } else if (cut != std::string_view::npos) {
    std::string_view n = name.substr(cut + 1);
    if (std::from_chars(n.data(), n.data() + n.size(), o.node, 16).ec != std::errc() || o.node == 0) return o;
  }
  o.ok = true;
  return o;
}

// Takes a full path, as the property and method callbacks receive it, while introspect gets the
// bare component and calls parseNode itself.
Obj parsePath(std::string_view path) {
  std::string_view base = kBase;
  // The slash is tested separately so that a longer name which merely starts with the base is not
  // accepted. The size test comes first because it keeps the index into the path in range.
  if (path.size() <= base.size() + 1 || path.substr(0, base.size()) != base || path[base.size()] != '/') return {};
  return parseNode(path.substr(base.size() + 1));
}

// Builds the path that parseNode reads back: window 0 gives the root, window 3 with node 0 gives
// ".../w3", and window 3 with node 31 gives ".../w3_1f". Both sides must change together, as
// clients hold on to these paths between calls.
std::string pathOf(uint64_t win, uint64_t node) {
  if (win == 0) return kRoot;
  std::string p = std::string(kBase) + "/w" + std::to_string(win);
  if (node != 0) {
    // A 64-bit number takes at most 16 hexadecimal digits, so to_chars can't run out of room. It
    // writes no terminator, hence the append by range below.
    char buf[17];
    auto r = std::to_chars(buf, buf + sizeof buf, node, 16);
    p += "_";
    p.append(buf, r.ptr);
  }
  return p;
}

// The n after the underscore keeps a notice apart from an entry with the same number.
std::string noticePath(uint64_t win, uint64_t notice) {
  return std::string(kBase) + "/w" + std::to_string(win) + "_n" + std::to_string(notice);
}

// A box in physical pixels, already scaled, relative to whatever origin the caller asked extents()
// for.
struct Extents {
  int x = 0, y = 0, w = 0, h = 0;
};

// Two sides meet in this class: the application calls Publish, Closed and OfferKey, and the
// bridge's thread runs the GDBus callbacks. The mutex is not recursive, so helpers that lock it
// themselves, such as view, children, parentRef, indexInParent, noticeText and notify, must not be
// called with it held.
class Bridge final : public AccessBridge {
 public:
  explicit Bridge(AccessServices s) : services_(std::move(s)) {}
  // The thread works on this object's members, so it has to be joined before they are destroyed.
  ~Bridge() override { stop(); }

  // Starts the thread and waits until it reports through finishStart or ten seconds pass. On
  // failure the error text is written without a check, so the pointer must not be null, and what
  // was set up so far is released again.
  bool Start(std::string* error) {
    GError* err = nullptr;
    info_ = g_dbus_node_info_new_for_xml(kXml, &err);
    if (!info_) return fail(error, err);
    // A context of its own keeps the bridge's callbacks off the application's main loop. They run
    // wherever this context is iterated, which is in run().
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, false);
    // Taken before the thread exists and released only inside the wait, so finishStart can't
    // report until this side is ready. The predicate also copes with spurious wakeups.
    std::unique_lock lock(mu_);
    thread_ = std::jthread([this] { run(); });
    started_.wait_for(lock, std::chrono::seconds(10), [&] { return startDone_; });
    if (!startDone_ || !startError_.empty()) {
      *error = startDone_ ? startError_ : "the accessibility bus did not answer";
      // stop() joins the thread, which may be blocked in finishStart waiting for this very mutex.
      // Joining with the lock held would deadlock.
      lock.unlock();
      stop();
      return false;
    }
    return true;
  }

  // Swaps in the new frame under the lock, then compares it with the previous one outside it. The
  // first frame of a window has no predecessor, so Diff gets a null pointer. Calls being answered
  // meanwhile keep their old snapshot alive through their own shared pointer.
  void Publish(AccessWindow w) override {
    // Read before the window is moved from in the next statement.
    uint64_t key = w.Key;
    auto next = WindowTree::From(std::move(w));
    std::shared_ptr<const WindowTree> prev;
    {
      std::lock_guard lock(mu_);
      auto& slot = wins_[key];
      prev = std::exchange(slot, next);
    }
    // Wakes request(), which waits for a frame whose Applied number has reached its own. The frame
    // is already in the map, so the woken thread finds it.
    edited_.notify_all();
    // Runs without the lock because emit may call notify, which locks the mutex itself.
    for (const Signal& s : Diff(prev.get(), *next)) emit(s);
  }

  // Offers a key to the listeners and blocks the calling thread until they answer or the time
  // limit passes. The result is true when a listener consumed the key. Without a connection, on an
  // error or after the limit it is false, so that a silent registry doesn't swallow keys.
  bool OfferKey(const AccessKey& k) override {
    if (!bus_) return false;
    GError* err = nullptr;
    // The format has to match the device event field by field: type, key symbol, key code,
    // modifiers, time, text and whether it is text. The casts matter because these are variadic
    // arguments, where a value of the wrong width would be misread. The reply type is checked by
    // GLib, so a reply of another shape arrives as an error.
    GVariant* r = g_dbus_connection_call_sync(
        bus_, kRegistry, kDec, kDecInterface, "NotifyListenersSync",
        // The registry's device event: key code and modifiers as 16-bit numbers.
        g_variant_new("((uinnisb))", uint32_t(k.Pressed ? ATSPI_KEY_PRESSED_EVENT : ATSPI_KEY_RELEASED_EVENT),
                      int32_t(k.Keysym), int16_t(k.Keycode), int16_t(k.Modifiers), int32_t(k.Time), k.Text.c_str(),
                      gboolean(k.IsText)),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kKeyWaitMs, nullptr, &err);
    if (!r) {
      if (err) g_error_free(err);
      return false;
    }
    gboolean consumed = false;
    g_variant_get(r, "(b)", &consumed);
    g_variant_unref(r);
    return consumed;
  }

  // Forgets the window and tells listeners that its objects are gone. The snapshot is kept in a
  // local pointer, since the signals are worked out from it after it has left the map.
  void Closed(uint64_t key) override {
    std::shared_ptr<const WindowTree> last;
    {
      std::lock_guard lock(mu_);
      // Done before the early return, so notices go even if the window is not in the map.
      notices_.erase(key);
      auto it = wins_.find(key);
      if (it == wins_.end()) return;
      last = it->second;
      wins_.erase(it);
    }
    for (const Signal& s : Gone(*last)) emit(s);
  }

 private:
  // Passes a GLib error on as text and frees it. Returns false so that a caller can fail in one
  // statement.
  static bool fail(std::string* error, GError* err) {
    *error = err ? err->message : "failed";
    if (err) g_error_free(err);
    return false;
  }

  // Every way out of the starting phase must come through here, with an empty text for success. A
  // path that forgot it would leave Start waiting for its full ten seconds.
  void finishStart(std::string error) {
    std::lock_guard lock(mu_);
    startDone_ = true;
    startError_ = std::move(error);
    started_.notify_all();
  }

  // The bridge's task: connects, registers the objects and the
  // application, then answers calls until stopped.
  void run() {
    // GDBus delivers the callbacks of calls and registrations made from here on to the thread's
    // default context. Without this they would go to the global one, which this thread doesn't
    // run. Each early return below pops it again.
    g_main_context_push_thread_default(ctx_);
    GError* err = nullptr;
    std::string address;
    // A session connection of its own rather than GLib's shared one, which
    // lives on for the process: the session bus is the one the
    // environment names now.
    gchar* sessionAddress = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    GDBusConnection* session =
        sessionAddress ? g_dbus_connection_new_for_address_sync(
                             sessionAddress,
                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                             nullptr, nullptr, &err)
                       : nullptr;
    g_free(sessionAddress);
    if (session) {
      // When this is on, GLib ends the process as soon as the connection closes, and this one is
      // closed a few lines further down.
      g_dbus_connection_set_exit_on_close(session, false);
      // Asks the session bus where the accessibility bus is. The flag keeps the call from
      // launching the service, so a session without one running yields an error and no address.
      GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &err);
      if (r) {
        const char* a = nullptr;
        // The ampersand borrows the string from the reply, so it is copied into the address before
        // the reply is released.
        g_variant_get(r, "(&s)", &a);
        address = a ? a : "";
        g_variant_unref(r);
      }
      g_dbus_connection_close_sync(session, nullptr, nullptr);
      g_object_unref(session);
    }
    // Covers a missing session bus, a failed call and an empty answer. The last of these leaves no
    // GLib error, which is what the fallback text is for.
    if (address.empty()) {
      std::string why = err ? err->message : "no accessibility bus";
      if (err) g_error_free(err);
      finishStart(why);
      g_main_context_pop_thread_default(ctx_);
      return;
    }
    // The error pointer is still null at this point, as GLib requires, because an address comes
    // only from steps that all succeeded.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!bus_) {
      std::string why = err ? err->message : "cannot connect";
      if (err) g_error_free(err);
      finishStart(why);
      g_main_context_pop_thread_default(ctx_);
      return;
    }
    // Losing the accessibility bus must not take the application down with it.
    g_dbus_connection_set_exit_on_close(bus_, false);
    // The unique name goes into every reference the bridge hands out, so it has to be known before
    // the application is embedded.
    name_ = g_dbus_connection_get_unique_name(bus_);
    static const GDBusSubtreeVTable subtree = {enumerate, introspect, dispatch, {}};
    // The enumerate callback lists no children, so the flag is what makes paths such as
    // ".../w3_1f" reachable: GDBus then asks introspect and dispatch about any component below the
    // base. Objects therefore need no registration of their own as frames come and go.
    reg_ = g_dbus_connection_register_subtree(bus_, kBase, &subtree, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                              this, nullptr, &err);
    if (reg_ == 0) {
      std::string why = err ? err->message : "cannot register";
      if (err) g_error_free(err);
      finishStart(why);
      g_main_context_pop_thread_default(ctx_);
      return;
    }
    // Embed: the registry lists the application under the desktop and
    // answers with the desktop's reference, the application's parent.
    g_dbus_connection_call(bus_, "org.a11y.atspi.Registry", kRoot, "org.a11y.atspi.Socket", "Embed",
                           g_variant_new("((so))", name_.c_str(), kRoot), G_VARIANT_TYPE("((so))"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, embedded, this);
    // Needed for the start itself too, since the answer to Embed is delivered by this loop. It
    // also keeps running after a refused Embed, until stop() ends it.
    g_main_loop_run(loop_);
    // From here on no new calls are taken. Signals still queued are flushed before the connection
    // closes, or they could be lost.
    g_dbus_connection_unregister_subtree(bus_, reg_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    // Runs callbacks that are already queued while the object they point to still exists, as
    // stop() joins this thread before it releases anything.
    while (g_main_context_iteration(ctx_, false)) {
    }
    g_main_context_pop_thread_default(ctx_);
  }

  // Completes the start on the bridge's thread. The reference in the reply is stored first and
  // finishStart called after that, so the application's parent is known by the time Start returns.
  static void embedded(GObject* source, GAsyncResult* res, gpointer self) {
    auto* b = static_cast<Bridge*>(self);
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (!r) {
      std::string why = err ? err->message : "the registry refused the application";
      if (err) g_error_free(err);
      b->finishStart(why);
      return;
    }
    const char* name = nullptr;
    const char* path = nullptr;
    g_variant_get(r, "((&s&o))", &name, &path);
    {
      // The strings point into the reply and are copied here before it is released. The lock ends
      // with this block, since finishStart takes the same mutex.
      std::lock_guard lock(b->mu_);
      b->desktopName_ = name;
      b->desktopPath_ = path;
    }
    g_variant_unref(r);
    b->finishStart({});
  }

  // Ends the thread, then releases what it used. It may run twice, after a failed start and again
  // in the destructor: the second time the thread is no longer joinable and the pointers are null.
  void stop() {
    if (thread_.joinable()) {
      // The quit is posted to the context and not called directly. g_main_loop_run marks the loop
      // as running when it begins, so a direct quit that came just before would be forgotten,
      // while a posted one is carried out by the loop itself.
      g_main_context_invoke(
          ctx_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      // A loop that never ran (the start failed) has already ended.
      thread_.join();
    }
    // Comes after the join, as the thread uses the connection up to its last statement.
    if (bus_) {
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    if (loop_) g_main_loop_unref(std::exchange(loop_, nullptr));
    if (ctx_) g_main_context_unref(std::exchange(ctx_, nullptr));
    if (info_) g_dbus_node_info_unref(std::exchange(info_, nullptr));
  }

  // Sends one change as an AT-SPI event: a detail string, two numbers, a variant and a dictionary
  // of properties, which stays empty. No destination is named, so the signal is a broadcast. Must
  // be called without the mutex, since an announcement goes on to notify.
  void emit(const Signal& s) {
    if (!bus_) return;
    GVariant* data = nullptr;
    switch (s.Kind) {
      case Signal::Data::Zero:
        data = g_variant_new_int32(0);
        break;
      case Signal::Data::Text:
        data = g_variant_new_string(s.Text.c_str());
        break;
      case Signal::Data::Ref:
        // The signal names another object as its value, written as this application's bus name
        // plus the path of the window and entry.
        data = g_variant_new("(so)", name_.c_str(), pathOf(s.RefWindow, s.RefNode).c_str());
        break;
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    GVariant* body = g_variant_new("(siiva{sv})", s.Detail.c_str(), s.Detail1, s.Detail2, data, &props);
    g_dbus_connection_emit_signal(bus_, nullptr, pathOf(s.Window, s.Node).c_str(), s.Interface.c_str(),
                                  s.Member.c_str(), body, nullptr);
    if (s.Member == "Announcement" && s.Window != 0) notify(s.Window, s.Text);
  }

  // An announcement as screen readers that predate the announcement event
  // hear one (Orca 43 and older): a notification of the window, named by
  // the text, that shows itself. Each has an object of its own, so that
  // one read late still says its own text.
  void notify(uint64_t win, const std::string& text) {
    // The number is given out under the lock and used again after it for the path, so the signal
    // names exactly the notice stored here.
    uint64_t n = 0;
    {
      std::lock_guard lock(mu_);
      // A window that has closed gets no new list. Closed has already erased its notices, and an
      // entry made afterwards would stay behind.
      if (!wins_.count(win)) return;
      // One counter serves all windows and is never set back, so a path is not reused for another
      // text.
      n = ++noticeSeq_;
      auto& list = notices_[win];
      list.emplace_back(n, text);
      // The oldest entry goes first: with eight kept, the ninth notice pushes out the first, whose
      // path then answers as unknown.
      if (list.size() > kNoticesKept) list.erase(list.begin());
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Tells listeners that the state "showing" was switched on (the 1) for the new object. It is
    // sent after the text is stored and the lock released, so a reader that asks for the name at
    // once can be answered.
    g_dbus_connection_emit_signal(
        bus_, nullptr, noticePath(win, n).c_str(), EventObject, "StateChanged",
        g_variant_new("(siiva{sv})", "showing", 1, 0, g_variant_new_int32(0), &props), nullptr);
  }

  // The text of a notice still kept, or null.
  std::optional<std::string> noticeText(const Obj& o) {
    // Gives back a copy, because the list may change as soon as the lock is released. The result
    // is empty both for a closed window and for a notice that was pushed out.
    std::lock_guard lock(mu_);
    auto it = notices_.find(o.win);
    if (it == notices_.end()) return std::nullopt;
    for (auto& [n, text] : it->second) {
      if (n == o.notice) return text;
    }
    return std::nullopt;
  }

  // A notice's answers: a notification without children under its window.
  GVariant* noticeProperty(const Obj& o, const std::string& text, std::string_view i, std::string_view p) {
    if (i != kAccessible) return nullptr;
    if (p == "Name") return g_variant_new_string(text.c_str());
    if (p == "Description" || p == "Locale" || p == "AccessibleId") return g_variant_new_string("");
    if (p == "Parent") return ref(o.win, 0);
    if (p == "ChildCount") return g_variant_new_int32(0);
    return nullptr;
  }

  // Mirrors accessible() for an object that has no entry in any snapshot, so its replies are
  // fixed. Null leads to an error reply in methodCall.
  GVariant* noticeCall(const Obj& o, std::string_view i, std::string_view m) {
    if (i == kAccessible) {
      if (m == "GetRole") return g_variant_new("(u)", uint32_t(ATSPI_ROLE_NOTIFICATION));
      if (m == "GetRoleName" || m == "GetLocalizedRoleName") return g_variant_new("(s)", "notification");
      if (m == "GetState") {
        // States travel as two 32-bit words. State number x sits in word x / 32 at bit x % 32, so
        // number 40 would be bit 8 of word 1.
        StateSet st{};
        for (uint32_t x : {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_VISIBLE, ATSPI_STATE_SHOWING}) {
          st[x / 32] |= 1u << (x % 32);
        }
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("au"));
        g_variant_builder_add(&list, "u", st[0]);
        g_variant_builder_add(&list, "u", st[1]);
        return g_variant_new("(au)", &list);
      }
      // An empty array carries no element to take a type from, so its element type is given
      // explicitly. The @ in the format inserts the finished value as it stands.
      if (m == "GetChildren") return g_variant_new("(@a(so))", g_variant_new_array(G_VARIANT_TYPE("(so)"), nullptr, 0));
      if (m == "GetChildAtIndex") return g_variant_new("(@(so))", nullRef());
      // Minus one because children() doesn't list notices: the window is their parent, but they
      // have no position in it.
      if (m == "GetIndexInParent") return g_variant_new("(i)", -1);
      if (m == "GetRelationSet") return g_variant_new("(@a(ua(so)))", g_variant_new_array(G_VARIANT_TYPE("(ua(so))"), nullptr, 0));
      if (m == "GetAttributes") return g_variant_new("(@a{ss})", g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
      if (m == "GetApplication") return g_variant_new("(@(so))", ref(0, 0));
      if (m == "GetInterfaces") {
        const char* names[] = {kAccessible, nullptr};
        return g_variant_new("(^as)", names);
      }
    }
    (void)o;
    return nullptr;
  }

  // ---- the objects ----

  struct View {
    Obj obj;
    std::shared_ptr<const WindowTree> tree;  // the window's snapshot
    const AccessNode* node = nullptr;
    int32_t entry = -1;
  };

  // An object as of the last frame; !ok when it is gone.
  View view(const Obj& o) {
    View v;
    v.obj = o;
    if (!o.ok) return v;
    if (o.app) return v;
    std::lock_guard lock(mu_);
    auto it = wins_.find(o.win);
    if (it == wins_.end()) {
      v.obj.ok = false;
      return v;
    }
    v.tree = it->second;
    if (o.node != 0) {
      // Clients name entries by their lasting id, while the tree's arrays go by position. The
      // position holds for this snapshot alone and must not be kept beyond it.
      v.entry = v.tree->EntryOf(o.node);
      if (v.entry < 0) {
        v.obj.ok = false;
        return v;
      }
      v.node = &v.tree->W.Nodes[size_t(v.entry)];
    }
    return v;
  }

  // The reference is a floating value, taken over by the container or reply it is put in. Window 0
  // and node 0 together give the application.
  GVariant* ref(uint64_t win, uint64_t node) { return g_variant_new("(so)", name_.c_str(), pathOf(win, node).c_str()); }
  GVariant* nullRef() { return g_variant_new("(so)", "", kNull); }

  // Pairs of window and node. The application's children are the windows with node 0, in the order
  // of their keys. For a window its own node number is 0, so ChildrenOf is asked for the entries
  // at the top level.
  std::vector<std::pair<uint64_t, uint64_t>> children(const View& v) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (v.obj.app) {
      std::lock_guard lock(mu_);
      for (auto& [key, t] : wins_) out.emplace_back(key, 0);
      return out;
    }
    for (int32_t e : v.tree->ChildrenOf(v.obj.node)) out.emplace_back(v.obj.win, v.tree->W.Nodes[size_t(e)].Id);
    return out;
  }

  // Used both for the GetInterfaces reply and for what introspect allows, so the two can't
  // disagree. A cell counts as a table cell only when a table is found around it.
  std::vector<const char*> interfaces(const View& v) {
    if (v.obj.app) return {kAccessible, kApplication};
    if (!v.node) return {kAccessible, kComponent};
    std::vector<const char*> out{kAccessible, kComponent};
    if (HasAction(*v.node)) out.push_back(kAction);
    if (HasText(*v.node)) out.push_back(kText);
    if (IsEditable(*v.node)) out.push_back(kEditable);
    if (IsTable(*v.node)) out.push_back(kTable);
    if (IsTableCell(*v.node) && v.tree->TableOf(v.entry) >= 0) out.push_back(kTableCell);
    return out;
  }

  // Computes a box in the coordinate system asked for. It starts relative to the window, then
  // moves to the screen by adding the window's position or to the parent by subtracting the
  // parent's corner. The application has no box and gets zeros.
  Extents extents(const View& v, uint32_t coord) {
    Extents e;
    if (v.obj.app || !v.tree) return e;
    const AccessWindow& w = v.tree->W;
    if (!v.node) {
      e = {0, 0, w.Width, w.Height};
    } else {
      const Rect& b = v.node->Bounds;
      // Positions are cut off and sizes rounded. At scale 1.5, X 11 gives 16 (from 16.5) and W 33
      // gives 50 (from 49.5 plus 0.5).
      e = {int(b.X * w.Scale), int(b.Y * w.Scale), int(b.W * w.Scale + 0.5f), int(b.H * w.Scale + 0.5f)};
    }
    if (coord == ATSPI_COORD_TYPE_SCREEN) {
      e.x += w.X;
      e.y += w.Y;
    } else if (coord == ATSPI_COORD_TYPE_PARENT && v.node) {
      // An entry at the top level has no entry above it, and its parent is the window, so the box
      // is already relative to it.
      int32_t up = v.tree->Up[size_t(v.entry)];
      if (up >= 0) {
        const Rect& p = v.tree->W.Nodes[size_t(up)].Bounds;
        // The parent's corner is scaled and cut off in the same way as the entry's own, so the
        // difference matches the two positions as reported for the window.
        e.x -= int(p.X * w.Scale);
        e.y -= int(p.Y * w.Scale);
      }
    }
    return e;
  }

  StateSet states(const View& v) {
    if (v.obj.app) return {};
    if (!v.node) return WindowStates(v.tree->W.Active);
    return StatesOf(*v.node);
  }

  uint32_t role(const View& v) {
    if (v.obj.app) return ATSPI_ROLE_APPLICATION;
    if (!v.node) return ATSPI_ROLE_FRAME;
    return v.tree->RoleAt(v.entry);
  }

  std::string name(const View& v) {
    if (v.obj.app) return services_.AppName;
    if (!v.node) return v.tree->W.Title;
    return v.node->Label;
  }

  // The application's parent is the desktop reference from Embed, which lies on the registry's
  // side of the bus. Until that answer has come the null reference is given.
  GVariant* parentRef(const View& v) {
    if (v.obj.app) {
      std::lock_guard lock(mu_);
      if (desktopName_.empty()) return nullRef();
      return g_variant_new("(so)", desktopName_.c_str(), desktopPath_.c_str());
    }
    if (!v.node) return ref(0, 0);
    return ref(v.obj.win, v.tree->ParentId(v.entry));
  }

  int32_t indexInParent(const View& v) {
    if (v.obj.app) return -1;
    if (!v.node) {
      std::lock_guard lock(mu_);
      // Counts through the map in the same order as children(), so the index fits GetChildAtIndex
      // as long as no window opens or closes in between.
      int32_t i = 0;
      for (auto& [key, t] : wins_) {
        if (key == v.obj.win) return i;
        i++;
      }
      return -1;
    }
    return v.tree->Index[size_t(v.entry)];
  }

  // Hands a request to the UI thread; with `wait`, until a frame shows it.
  void request(const View& v, AccessRequest r, bool wait) {
    r.Window = v.obj.win;
    r.Node = v.obj.node;
    std::unique_lock lock(mu_);
    r.Seq = ++seq_;
    uint64_t seq = r.Seq, win = v.obj.win;
    // The mutex is free while the request is handed over. If that led straight to Publish on this
    // thread, holding it would deadlock.
    lock.unlock();
    services_.Request(std::move(r));
    if (!wait) return;
    lock.lock();
    // The condition is tested before the first sleep, so a frame that arrived before the lock was
    // taken again is not missed. The wait gives the mutex back, which lets Publish in. It happens
    // on the bridge's thread, so other calls are answered only after it ends, hence the time
    // limit.
    edited_.wait_for(lock, kEditWait, [&] {
      // The end of the map is tested first, because a window that has gone has no Applied number
      // to compare.
      auto it = wins_.find(win);
      return it == wins_.end() || it->second->W.Applied >= seq;
    });
  }

  // ---- GDBus's subtree callbacks ----

  static gchar** enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer) { return g_new0(gchar*, 1); }

  // Tells GDBus which interfaces an object has right now. The answer comes from the latest frame,
  // so an entry that turns into a text field gains the text interfaces without registering
  // anything.
  static GDBusInterfaceInfo** introspect(GDBusConnection*, const gchar*, const gchar*, const gchar* node,
                                         gpointer self) {
    auto* b = static_cast<Bridge*>(self);
    // A null node means the base path itself, which is not an object here.
    if (!node) return nullptr;
    Obj o = parseNode(node);
    if (o.notice) {
      if (!b->noticeText(o)) return nullptr;
      // One slot more than needed, and g_new0 clears it, so the array ends with the null that
      // GDBus looks for. GDBus takes over the array and the references in it, which is why each
      // description is referenced first.
      auto** out = g_new0(GDBusInterfaceInfo*, 2);
      out[0] = g_dbus_interface_info_ref(g_dbus_node_info_lookup_interface(b->info_, kAccessible));
      return out;
    }
    View v = b->view(o);
    if (!v.obj.ok) return nullptr;
    auto names = b->interfaces(v);
    auto** out = g_new0(GDBusInterfaceInfo*, names.size() + 1);
    for (size_t i = 0; i < names.size(); i++) {
      out[i] = g_dbus_interface_info_ref(g_dbus_node_info_lookup_interface(b->info_, names[i]));
    }
    return out;
  }

  static const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar*, gpointer* userData, gpointer self) {
    // Static because GDBus goes on using the returned pointer after this function has ended.
    static const GDBusInterfaceVTable vtable = {methodCall, getProperty, setProperty, {}};
    *userData = self;
    return &vtable;
  }

  // Returns either a value or null with the error set, which is what GDBus demands. The object is
  // looked up again here, since it can disappear between the introspect step and this call.
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
                               const gchar* prop, GError** error, gpointer self) {
    auto* b = static_cast<Bridge*>(self);
    Obj o = parsePath(path);
    if (o.notice) {
      std::optional<std::string> text = b->noticeText(o);
      GVariant* got = text ? b->noticeProperty(o, *text, iface, prop) : nullptr;
      // The code tells the two cases apart: the notice is no longer kept, or it is but lacks this
      // property.
      if (!got) g_set_error(error, G_DBUS_ERROR, text ? G_DBUS_ERROR_UNKNOWN_PROPERTY : G_DBUS_ERROR_UNKNOWN_OBJECT, "none");
      return got;
    }
    View v = b->view(o);
    if (!v.obj.ok) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "gone");
      return nullptr;
    }
    std::string_view i(iface), p(prop);
    if (i == kAccessible) {
      if (p == "Name") return g_variant_new_string(b->name(v).c_str());
      if (p == "Description") return g_variant_new_string(v.node ? v.node->Description.c_str() : "");
      if (p == "Parent") return b->parentRef(v);
      if (p == "ChildCount") return g_variant_new_int32(int32_t(b->children(v).size()));
      if (p == "Locale") return g_variant_new_string("");
      // Only windows carry an id of their own; the application and entries answer with an empty
      // string.
      if (p == "AccessibleId") return g_variant_new_string(v.obj.app ? "" : v.node ? "" : v.tree->W.Id.c_str());
    } else if (i == kApplication) {
      if (p == "ToolkitName") return g_variant_new_string(b->services_.AppName.c_str());
      if (p == "Version") return g_variant_new_string("1");
      if (p == "AtspiVersion") return g_variant_new_string("2.1");
      // Hands back the number last stored through setProperty, or 0 before that.
      if (p == "Id") return g_variant_new_int32(b->appId_);
    } else if (i == kAction) {
      if (p == "NActions") return g_variant_new_int32(v.node && HasAction(*v.node) ? 1 : 0);
    } else if (i == kTable && v.node && IsTable(*v.node)) {
      if (p == "NRows") return g_variant_new_int32(v.node->Rows);
      if (p == "NColumns") return g_variant_new_int32(v.node->Columns);
      if (p == "Caption" || p == "Summary") return b->nullRef();
      if (p == "NSelectedRows") return g_variant_new_int32(int32_t(b->selectedRows(v).size()));
      if (p == "NSelectedColumns") return g_variant_new_int32(0);
    } else if (i == kTableCell && v.node) {
      if (p == "ColumnSpan" || p == "RowSpan") return g_variant_new_int32(1);
      if (p == "Position") return g_variant_new("(ii)", v.node->Row, v.node->Column);
      if (p == "Table") {
        int32_t t = v.tree->TableOf(v.entry);
        return t < 0 ? b->nullRef() : b->ref(v.obj.win, v.tree->W.Nodes[size_t(t)].Id);
      }
    } else if (i == kText && v.node) {
      std::string_view t = TextOf(*v.node);
      if (p == "CharacterCount") return g_variant_new_int32(CharCount(t));
      // The caret is stored as a byte offset, but AT-SPI counts characters. In "hé|" the caret is
      // at byte 3 and is reported as 2. Without a caret the answer is 0.
      if (p == "CaretOffset") return g_variant_new_int32(v.node->Caret ? CharsBefore(t, *v.node->Caret) : 0);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    return nullptr;
  }

  // The application's Id is the one property that can be written. It is touched only by callbacks
  // on the bridge's thread, so it needs no lock.
  static gboolean setProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* prop,
                              GVariant* value, GError** error, gpointer self) {
    auto* b = static_cast<Bridge*>(self);
    if (std::string_view(iface) == kApplication && std::string_view(prop) == "Id" &&
        g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
      b->appId_ = g_variant_get_int32(value);
      return true;
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "read-only");
    return false;
  }

  // Finds the object, picks the handler by interface and sends its reply. Each path must answer
  // the invocation exactly once, because the return functions take it over. A handler that returns
  // null means the method isn't offered, which becomes an error for the caller.
  static void methodCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
                         GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* b = static_cast<Bridge*>(self);
    Obj o = parsePath(path);
    if (o.notice) {
      GVariant* got = b->noticeText(o) ? b->noticeCall(o, iface, method) : nullptr;
      if (got) {
        g_dbus_method_invocation_return_value(inv, got);
      } else {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "not offered here");
      }
      return;
    }
    View v = b->view(o);
    if (!v.obj.ok) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the object is gone");
      return;
    }
    GVariant* reply = nullptr;
    std::string_view i(iface), m(method);
    if (i == kAccessible) {
      reply = b->accessible(v, m, params);
    } else if (i == kApplication) {
      if (m == "GetLocale") reply = g_variant_new("(s)", "");
    } else if (i == kComponent) {
      reply = b->component(v, m, params);
    } else if (i == kAction && v.node) {
      // The handlers for actions, text and tables read the node without a check of their own, so
      // the test for a node here and in the branches around it is required.
      reply = b->action(v, m, params);
    } else if (i == kText && v.node) {
      reply = b->text(v, m, params);
    } else if (i == kEditable && v.node) {
      reply = b->editable(v, m, params);
    } else if (i == kTable && v.node && IsTable(*v.node)) {
      reply = b->table(v, m, params);
    } else if (i == kTableCell && v.node) {
      reply = b->tableCell(v, m);
    }
    if (reply) {
      g_dbus_method_invocation_return_value(inv, reply);
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "not offered here");
    }
  }

  // Answers what every object has. The application, windows and entries all come through here, so
  // a step that reads the node must test it first.
  GVariant* accessible(const View& v, std::string_view m, GVariant* params) {
    if (m == "GetChildAtIndex") {
      int32_t index = 0;
      g_variant_get(params, "(i)", &index);
      auto kids = children(v);
      // An index outside the list gets the null reference and not an error. The test for negative
      // numbers has to come before the cast to an unsigned type.
      if (index < 0 || size_t(index) >= kids.size()) return g_variant_new("(@(so))", nullRef());
      return g_variant_new("(@(so))", ref(kids[size_t(index)].first, kids[size_t(index)].second));
    }
    if (m == "GetChildren") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
      for (auto [w, n] : children(v)) g_variant_builder_add_value(&list, ref(w, n));
      return g_variant_new("(a(so))", &list);
    }
    if (m == "GetIndexInParent") return g_variant_new("(i)", indexInParent(v));
    if (m == "GetRelationSet") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(ua(so))"));
      // A form's label and its field name each other.
      auto relate = [&](uint32_t type, uint64_t target) {
        // Zero means the entry has no partner, and then no relation is added at all.
        if (target == 0) return;
        GVariantBuilder to;
        g_variant_builder_init(&to, G_VARIANT_TYPE("a(so)"));
        g_variant_builder_add_value(&to, ref(v.obj.win, target));
        g_variant_builder_add(&list, "(ua(so))", type, &to);
      };
      // The application and windows have no node and so answer with an empty list of relations.
      if (v.node) {
        relate(ATSPI_RELATION_LABEL_FOR, v.node->LabelFor);
        relate(ATSPI_RELATION_LABELLED_BY, v.node->LabelledBy);
      }
      return g_variant_new("(a(ua(so)))", &list);
    }
    if (m == "GetRole") return g_variant_new("(u)", role(v));
    if (m == "GetRoleName" || m == "GetLocalizedRoleName") {
      return g_variant_new("(s)", std::string(RoleName(role(v))).c_str());
    }
    if (m == "GetState") {
      StateSet s = states(v);
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("au"));
      g_variant_builder_add(&list, "u", s[0]);
      g_variant_builder_add(&list, "u", s[1]);
      return g_variant_new("(au)", &list);
    }
    if (m == "GetAttributes") {
      GVariantBuilder dict;
      g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
      g_variant_builder_add(&dict, "{ss}", "toolkit", services_.AppName.c_str());
      // Marks status entries as a live region, so that readers can speak their changes without
      // interrupting.
      if (v.node && v.node->Role == Role::Status) g_variant_builder_add(&dict, "{ss}", "live", "polite");
      return g_variant_new("(a{ss})", &dict);
    }
    if (m == "GetApplication") return g_variant_new("(@(so))", ref(0, 0));
    if (m == "GetInterfaces") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const char* n : interfaces(v)) g_variant_builder_add(&list, "s", n);
      return g_variant_new("(as)", &list);
    }
    return nullptr;
  }

  // The deepest entry under a point of the window (logical pixels).
  uint64_t entryAt(const WindowTree& t, float x, float y) {
    // Goes from the last node to the first and takes the first hit. Children come after their
    // parents in the list, so a button is met before the panel around it. Nodes that the tree
    // doesn't keep are skipped, as they are not offered as objects.
    for (size_t i = t.W.Nodes.size(); i-- > 0;) {
      const AccessNode& n = t.W.Nodes[i];
      if (t.Kept[i] && n.Bounds.Contains(Vec2{x, y})) return n.Id;
    }
    return 0;
  }

  GVariant* component(const View& v, std::string_view m, GVariant* params) {
    if (m == "GetExtents") {
      uint32_t coord = 0;
      g_variant_get(params, "(u)", &coord);
      Extents e = extents(v, coord);
      return g_variant_new("((iiii))", e.x, e.y, e.w, e.h);
    }
    if (m == "GetPosition") {
      uint32_t coord = 0;
      g_variant_get(params, "(u)", &coord);
      Extents e = extents(v, coord);
      return g_variant_new("(ii)", e.x, e.y);
    }
    if (m == "GetSize") {
      Extents e = extents(v, ATSPI_COORD_TYPE_WINDOW);
      return g_variant_new("(ii)", e.w, e.h);
    }
    if (m == "Contains" || m == "GetAccessibleAtPoint") {
      int32_t x = 0, y = 0;
      uint32_t coord = 0;
      g_variant_get(params, "(iiu)", &x, &y, &coord);
      if (m == "Contains") {
        Extents e = extents(v, coord);
        // The right and lower edges are outside: a box at 10 with width 5 contains 10 to 14 but
        // not 15. Boxes that touch therefore never both claim a point.
        return g_variant_new("(b)", x >= e.x && y >= e.y && x < e.x + e.w && y < e.y + e.h);
      }
      if (!v.tree) return g_variant_new("(@(so))", nullRef());
      const AccessWindow& w = v.tree->W;
      // The reverse of extents(): physical pixels back to logical ones. With the window at 100 and
      // scale 1.5, screen position 250 becomes (250 - 100) / 1.5 = 100. Coordinates other than
      // screen ones are taken as relative to the window.
      float lx = float(coord == ATSPI_COORD_TYPE_SCREEN ? x - w.X : x) / w.Scale;
      float ly = float(coord == ATSPI_COORD_TYPE_SCREEN ? y - w.Y : y) / w.Scale;
      uint64_t id = entryAt(*v.tree, lx, ly);
      return g_variant_new("(@(so))", id ? ref(v.obj.win, id) : nullRef());
    }
    if (m == "GetLayer") return g_variant_new("(u)", uint32_t(v.node ? ATSPI_LAYER_WIDGET : ATSPI_LAYER_WINDOW));
    if (m == "GetMDIZOrder") return g_variant_new("(n)", int16_t(0));
    if (m == "GetAlpha") return g_variant_new("(d)", 1.0);
    if (m == "GrabFocus") {
      bool can = v.node && v.node->Focusable && !v.node->Disabled;
      // Sent without waiting, so true says that the focus was asked for, not that it has already
      // moved.
      if (can) request(v, AccessRequest{.Type = AccessRequest::Kind::Focus}, false);
      return g_variant_new("(b)", can);
    }
    return nullptr;
  }

  GVariant* action(const View& v, std::string_view m, GVariant* params) {
    bool has = HasAction(*v.node);
    // Has to come before the index is read, because GetActions takes no parameters and unpacking
    // "(i)" from an empty tuple would fail.
    if (m == "GetActions") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(sss)"));
      if (has) g_variant_builder_add(&list, "(sss)", "click", "", "");
      return g_variant_new("(a(sss))", &list);
    }
    int32_t index = 0;
    g_variant_get(params, "(i)", &index);
    // There is a single action at index 0. Other indexes get empty strings, or false from
    // DoAction.
    bool ok = has && index == 0;
    if (m == "GetName" || m == "GetLocalizedName") return g_variant_new("(s)", ok ? "click" : "");
    if (m == "GetDescription" || m == "GetKeyBinding") return g_variant_new("(s)", "");
    if (m == "DoAction") {
      ok = ok && !v.node->Disabled;
      if (ok) request(v, AccessRequest{.Type = AccessRequest::Kind::Click}, false);
      return g_variant_new("(b)", ok);
    }
    return nullptr;
  }

  // Translates between the character offsets of AT-SPI and the byte offsets of the node. All
  // offsets refer to the text of this snapshot, including those sent on in a selection request.
  GVariant* text(const View& v, std::string_view m, GVariant* params) {
    std::string_view t = TextOf(*v.node);
    int32_t count = CharCount(t);
    // A negative offset or one past the end means the end of the text. With 5 characters, -1 and 9
    // both become 5, while 3 stays 3.
    auto clampChars = [&](int32_t c) { return c < 0 || c > count ? count : c; };
    // Takes the characters from a up to but not including z. In "héllo" the slice from 1 to 2
    // covers bytes 1 to 3, as é takes two bytes. A reversed range gives an empty string.
    auto slice = [&](int32_t a, int32_t z) {
      size_t from = ByteOfChar(t, a), to = ByteOfChar(t, z);
      return std::string(t.substr(from, to > from ? to - from : 0));
    };
    bool field = v.node->Role == Role::TextField;
    int32_t caret = v.node->Caret ? CharsBefore(t, *v.node->Caret) : 0;
    // Without an anchor the caret takes its place, so the two are equal and no selection is
    // reported.
    int32_t anchor = v.node->Anchor ? CharsBefore(t, *v.node->Anchor) : caret;
    if (m == "GetText") {
      int32_t a = 0, z = 0;
      g_variant_get(params, "(ii)", &a, &z);
      a = std::clamp(a, 0, count);
      z = clampChars(z);
      // An end before the start is raised to the start and gives an empty text.
      return g_variant_new("(s)", slice(a, std::max(a, z)).c_str());
    }
    if (m == "GetCharacterAtOffset") {
      int32_t o = 0;
      g_variant_get(params, "(i)", &o);
      if (o < 0 || o >= count) return g_variant_new("(i)", 0);
      std::string ch = slice(o, o + 1);
      gunichar c = g_utf8_get_char_validated(ch.c_str(), gssize(ch.size()));
      // For bytes that are not valid UTF-8 GLib returns values above the last code point, and
      // these are reported as 0.
      return g_variant_new("(i)", int32_t(c > 0x10FFFF ? 0 : c));
    }
    if (m == "GetTextAtOffset" || m == "GetStringAtOffset") {
      int32_t o = 0;
      uint32_t kind = 0;
      g_variant_get(params, "(iu)", &o, &kind);
      o = std::clamp(o, 0, count);
      // The two methods number their units by different enumerations, so the same value has to be
      // read according to the method called.
      bool chars = m == "GetTextAtOffset" ? kind == ATSPI_TEXT_BOUNDARY_CHAR : kind == ATSPI_TEXT_GRANULARITY_CHAR;
      bool words = m == "GetTextAtOffset"
                       ? (kind == ATSPI_TEXT_BOUNDARY_WORD_START || kind == ATSPI_TEXT_BOUNDARY_WORD_END)
                       : kind == ATSPI_TEXT_GRANULARITY_WORD;
      // The default for units other than characters and words, such as lines: the whole text
      // counts as one.
      int32_t a = 0, z = count;
      if (chars) {
        a = o;
        z = std::min(count, o + 1);
      } else if (words) {
        // Words run between blanks (one line of a field or a label).
        auto blank = [&](int32_t c) { std::string s = slice(c, c + 1); return s == " " || s == "\t" || s == "\n"; };
        // Walks outwards from the offset to the nearest blanks. In "go on", offset 1 gives "go"
        // with 0 and 2, and offset 3 gives "on" with 3 and 5. Offset 2, the blank itself, gives
        // "go", since the walk to the left starts with the character before it.
        a = o;
        while (a > 0 && !blank(a - 1)) a--;
        z = o;
        while (z < count && !blank(z)) z++;
      }
      return g_variant_new("(sii)", slice(a, z).c_str(), a, z);
    }
    if (m == "GetAttributes" || m == "GetAttributeRun") {
      GVariantBuilder dict;
      g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
      // No attributes are reported, and the bounds 0 and count say that this holds for the whole
      // text as one run.
      return g_variant_new("(a{ss}ii)", &dict, 0, count);
    }
    if (m == "GetDefaultAttributes" || m == "GetDefaultAttributeSet") {
      GVariantBuilder dict;
      g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
      return g_variant_new("(a{ss})", &dict);
    }
    if (m == "GetCharacterExtents") {
      int32_t o = 0;
      uint32_t coord = 0;
      g_variant_get(params, "(iu)", &o, &coord);
      // Characters have no boxes of their own here, so each offset answers with the box of the
      // whole entry.
      Extents e = extents(v, coord);
      return g_variant_new("(iiii)", e.x, e.y, e.w, e.h);
    }
    if (m == "GetOffsetAtPoint") return g_variant_new("(i)", -1);
    if (m == "GetNSelections") return g_variant_new("(i)", anchor != caret ? 1 : 0);
    if (m == "GetSelection") {
      if (anchor == caret) return g_variant_new("(ii)", 0, 0);
      // The caret may stand before the anchor when the user selected backwards, while AT-SPI
      // expects the lower offset first.
      return g_variant_new("(ii)", std::min(anchor, caret), std::max(anchor, caret));
    }
    // Shared by the methods that move the caret or change the selection. Entries other than text
    // fields refuse. It waits for the frame, so a client that reads the caret back right after the
    // reply normally finds the new one.
    auto select = [&](int32_t a, int32_t z) {
      if (!field) return false;
      a = clampChars(a);
      z = clampChars(z);
      AccessRequest r{.Type = AccessRequest::Kind::Select};
      r.From = ByteOfChar(t, a);
      r.To = ByteOfChar(t, z);
      request(v, std::move(r), true);
      return true;
    };
    if (m == "SetCaretOffset") {
      int32_t o = 0;
      g_variant_get(params, "(i)", &o);
      return g_variant_new("(b)", select(o, o));
    }
    if (m == "AddSelection") {
      int32_t a = 0, z = 0;
      g_variant_get(params, "(ii)", &a, &z);
      return g_variant_new("(b)", select(a, z));
    }
    if (m == "SetSelection") {
      int32_t n = 0, a = 0, z = 0;
      g_variant_get(params, "(iii)", &n, &a, &z);
      // Only selection 0 exists. The test on the left stops any other number before a request is
      // sent.
      return g_variant_new("(b)", n == 0 && select(a, z));
    }
    if (m == "RemoveSelection") {
      int32_t n = 0;
      g_variant_get(params, "(i)", &n);
      // Removing the selection means selecting the empty range at the caret, so the caret stays
      // where it is.
      return g_variant_new("(b)", n == 0 && select(caret, caret));
    }
    return nullptr;
  }

  // ---- tables ----

  GVariant* entryRef(const View& v, int32_t entry) {
    return entry < 0 ? nullRef() : ref(v.obj.win, v.tree->W.Nodes[size_t(entry)].Id);
  }

  // Whether the cell entry is selected: itself, or the row that holds it.
  bool cellSelected(const View& v, int32_t cell) {
    // CellAt may find no cell, and then the index must not be used.
    if (cell < 0) return false;
    const AccessNode& c = v.tree->W.Nodes[size_t(cell)];
    if (c.Selected) return true;
    int32_t up = v.tree->Up[size_t(cell)];
    return up >= 0 && v.tree->W.Nodes[size_t(up)].Role == Role::GridRow && v.tree->W.Nodes[size_t(up)].Selected;
  }

  // The selected rows among those built, ascending.
  std::vector<int32_t> selectedRows(const View& v) {
    std::vector<int32_t> rows;
    const auto& nodes = v.tree->W.Nodes;
    for (size_t i = size_t(v.entry) + 1; i < nodes.size(); i++) {
      if (!v.tree->Kept[i]) continue;
      // What lies inside the table directly follows it in the list, so the first kept node outside
      // ends the search.
      if (!v.tree->Under(int32_t(i), v.entry)) break;
      const AccessNode& n = nodes[i];
      if (n.Row < 0 || !IsTableCell(n) || !cellSelected(v, int32_t(i))) continue;
      // Cells of one row usually follow each other, so this drops most repeats at once. Row
      // numbers 3, 3, 1, 3 are stored as 3, 1, 3, and the sorting and unique steps below make 1, 3
      // of them.
      if (rows.empty() || rows.back() != n.Row) rows.push_back(n.Row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
  }

  GVariant* table(const View& v, std::string_view m, GVariant* params) {
    const AccessNode& t = *v.node;
    // At least one, because the index methods divide by it and a table may report no columns.
    int32_t cols = std::max(1, t.Columns);
    // Reads two numbers from the parameters. Like its neighbour for one number, it must be called
    // only in branches whose method has exactly that signature.
    auto two = [&] {
      int32_t a = 0, z = 0;
      g_variant_get(params, "(ii)", &a, &z);
      return std::pair{a, z};
    };
    auto one = [&] {
      int32_t a = 0;
      g_variant_get(params, "(i)", &a);
      return a;
    };
    if (m == "GetAccessibleAt") {
      auto [r, c] = two();
      return g_variant_new("(@(so))", entryRef(v, v.tree->CellAt(v.entry, r, c)));
    }
    if (m == "GetIndexAt") {
      auto [r, c] = two();
      bool in = r >= 0 && c >= 0 && r < t.Rows && c < t.Columns;
      // Cells are numbered row by row. With 4 columns, row 2 and column 1 give 2 * 4 + 1 = 9, and
      // back again 9 / 4 = 2 and 9 % 4 = 1.
      return g_variant_new("(i)", in ? r * cols + c : -1);
    }
    if (m == "GetRowAtIndex") {
      int32_t i = one();
      return g_variant_new("(i)", i < 0 ? -1 : i / cols);
    }
    if (m == "GetColumnAtIndex") {
      int32_t i = one();
      return g_variant_new("(i)", i < 0 ? -1 : i % cols);
    }
    if (m == "GetRowDescription") {
      int32_t h = v.tree->RowHeaderOf(v.entry, one());
      return g_variant_new("(s)", h < 0 ? "" : v.tree->W.Nodes[size_t(h)].Label.c_str());
    }
    if (m == "GetColumnDescription") {
      int32_t h = v.tree->ColumnHeaderOf(v.entry, one());
      return g_variant_new("(s)", h < 0 ? "" : v.tree->W.Nodes[size_t(h)].Label.c_str());
    }
    if (m == "GetRowExtentAt" || m == "GetColumnExtentAt") {
      auto [r, c] = two();
      // Cells don't span several rows or columns, so the extent is 1 inside the table and 0
      // outside.
      return g_variant_new("(i)", r >= 0 && c >= 0 && r < t.Rows && c < t.Columns ? 1 : 0);
    }
    if (m == "GetRowHeader") return g_variant_new("(@(so))", entryRef(v, v.tree->RowHeaderOf(v.entry, one())));
    if (m == "GetColumnHeader") return g_variant_new("(@(so))", entryRef(v, v.tree->ColumnHeaderOf(v.entry, one())));
    // Columns can't be selected, so for them the list stays empty.
    if (m == "GetSelectedRows" || m == "GetSelectedColumns") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("ai"));
      if (m == "GetSelectedRows") {
        for (int32_t r : selectedRows(v)) g_variant_builder_add(&list, "i", r);
      }
      return g_variant_new("(ai)", &list);
    }
    if (m == "IsRowSelected") {
      auto rows = selectedRows(v);
      return g_variant_new("(b)", std::binary_search(rows.begin(), rows.end(), one()));
    }
    if (m == "IsColumnSelected") return g_variant_new("(b)", false);
    if (m == "IsSelected") {
      auto [r, c] = two();
      return g_variant_new("(b)", cellSelected(v, v.tree->CellAt(v.entry, r, c)));
    }
    if (m == "AddRowSelection" || m == "AddColumnSelection" || m == "RemoveRowSelection" ||
        m == "RemoveColumnSelection") {
      // Selecting through the table interface is not offered; false tells the client that nothing
      // changed.
      return g_variant_new("(b)", false);
    }
    if (m == "GetRowColumnExtentsAtIndex") {
      int32_t i = one();
      // Outside the table the reply is false, with -1 for row and column, 0 for the extents and no
      // lookup of the cell.
      bool in = i >= 0 && i < t.Rows * cols;
      int32_t r = in ? i / cols : -1, c = in ? i % cols : -1;
      return g_variant_new("(biiiib)", in, r, c, in ? 1 : 0, in ? 1 : 0,
                           in && cellSelected(v, v.tree->CellAt(v.entry, r, c)));
    }
    return nullptr;
  }

  GVariant* tableCell(const View& v, std::string_view m) {
    const AccessNode& c = *v.node;
    int32_t t = v.tree->TableOf(v.entry);
    if (m == "GetRowColumnSpan") return g_variant_new("(iiii)", c.Row, c.Column, 1, 1);
    if (m == "GetColumnHeaderCells" || m == "GetRowHeaderCells") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
      int32_t h = -1;
      // A column header has no headers itself. A row header still has a column header above it but
      // no row header, and an ordinary grid cell has both.
      if (c.Role != Role::ColumnHeader) {
        h = m == "GetColumnHeaderCells" ? v.tree->ColumnHeaderOf(t, c.Column)
            : c.Role == Role::GridCell ? v.tree->RowHeaderOf(t, c.Row)
                                       : -1;
      }
      if (h >= 0) g_variant_builder_add_value(&list, entryRef(v, h));
      return g_variant_new("(a(so))", &list);
    }
    return nullptr;
  }

  // Turns the three editing methods into one kind of request: replace the bytes From to To with
  // Text. Inserting uses an empty range and deleting an empty text.
  GVariant* editable(const View& v, std::string_view m, GVariant* params) {
    std::string_view t = TextOf(*v.node);
    // A node that can't be edited gets false here, before any request is made.
    if (!IsEditable(*v.node)) return g_variant_new("(b)", false);
    AccessRequest r{.Type = AccessRequest::Kind::Edit};
    if (m == "SetTextContents") {
      const char* s = nullptr;
      g_variant_get(params, "(&s)", &s);
      r.From = 0;
      // The whole text as it stands in this snapshot, counted in bytes.
      r.To = t.size();
      r.Text = s;
    } else if (m == "InsertText") {
      int32_t at = 0, length = 0;
      const char* s = nullptr;
      g_variant_get(params, "(i&si)", &at, &s, &length);
      // A negative position means the end of the text.
      r.From = r.To = ByteOfChar(t, at < 0 ? CharCount(t) : at);
      r.Text = s;
    } else if (m == "DeleteText") {
      int32_t a = 0, z = 0;
      g_variant_get(params, "(ii)", &a, &z);
      int32_t count = CharCount(t);
      a = std::clamp(a, 0, count);
      z = z < 0 || z > count ? count : z;
      r.From = ByteOfChar(t, a);
      // Deleting characters 1 to 3 of "héllo" removes bytes 1 to 4 and leaves "hlo". An end before
      // the start is raised to the start, which makes the range empty.
      r.To = ByteOfChar(t, std::max(a, z));
    } else {
      return nullptr;
    }
    // Waits so that a client which reads the text back after the reply normally sees the edit.
    // True means the edit was handed over; it is also the answer when the time limit ends the
    // wait.
    request(v, std::move(r), true);
    return g_variant_new("(b)", true);
  }

  AccessServices services_;
  // Guards the start result, the windows, the notices, both counters and the desktop reference. It
  // is released while waiting on either condition variable.
  std::mutex mu_;
  std::condition_variable started_, edited_;
  bool startDone_ = false;
  std::string startError_;
  // Ordered by key, and that order is what clients see as the application's children. The
  // snapshots are never changed, only replaced.
  std::map<uint64_t, std::shared_ptr<const WindowTree>> wins_;
  std::map<uint64_t, std::vector<std::pair<uint64_t, std::string>>> notices_;  // per window, the last few
  uint64_t noticeSeq_ = 0;
  // Number of the last request handed out, compared with Applied of the published frames.
  uint64_t seq_ = 0;
  std::string desktopName_, desktopPath_;
  int32_t appId_ = 0;
  GDBusNodeInfo* info_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Set by the bridge's thread before it reports through finishStart. Start sees that report under
  // the mutex, so the connection and the name below are visible to its caller once it returns.
  GDBusConnection* bus_ = nullptr;
  std::string name_;
  guint reg_ = 0;
  // Declared last, so it would be destroyed, and joined, before the members it uses. In practice
  // stop() has already joined it.
  std::jthread thread_;
};

}  // namespace

// Returns a bridge that is connected and listed by the registry, or null with the reason in the
// error text. The caller must pass a valid pointer for it.
std::unique_ptr<AccessBridge> OpenBridge(const AccessServices& services, std::string* error) {
  auto b = std::make_unique<Bridge>(services);
  if (!b->Start(error)) return nullptr;
  return b;
}

}  // namespace bexlune::ui::platform::atspi
