/*
 * Keeps the application's secrets in the desktop's credential store or in memory, and opens the
 * local store. A call on Secrets checks its arguments, goes to the backend, and passes a backend
 * failure through SecretErr, so that callers can test for the application's own errors. The
 * libsecret backend holds no connection between calls: each operation gets the service proxy from
 * service(), turns a GError into an Error through mapped, and releases what it took.
 */
#include "app/hub/secrets.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "base/lazylib.h"

namespace bexlune::app {

// The key reaches libsecret as a C string, so a NUL inside would cut it short: "a\0b" would be
// filed as "a" and collide with that key.
Status CheckSecretKey(std::string_view key) {
  if (key.empty() || key.size() > MaxSecretKey || key.find('\0') != std::string_view::npos)
    return Fail(Errorf("app: a secret's key must be 1 to {} bytes without NUL", MaxSecretKey));
  return Ok();
}

Status CheckSecretValue(std::string_view value) {
  if (value.size() > MaxSecretValue) return Fail(Errorf("app: a secret's value must be at most 2,560 bytes"));
  return Ok();
}

// The bare ErrBackendNotSupported gives "app: this system has no credential store: operation not
// supported"; a wrapped one puts its own reason after the same prefix.
Error SecretErr(const Error& err) {
  if (Is(err, ErrBackendNotFound)) return ErrNoSecret;
  if (Is(err, ErrBackendNotSupported))
    return Error::Joining({ErrNoCredentialStore, err}, ErrNoCredentialStore.Message() + ": " + err.Message());
  return err;
}

// The key is checked before the backend, so a bad key is reported as such even without a
// credential store. A default-constructed Secrets has a null backend and answers like a system
// that has no store.
Result<std::string> Secrets::Get(std::string_view key) const {
  if (auto r = CheckSecretKey(key); !r) return Fail(r.error());
  if (!b_) return Fail(SecretErr(ErrBackendNotSupported));
  auto v = b_->Get(key);
  if (!v) return Fail(SecretErr(v.error()));
  return v;
}

Status Secrets::Set(std::string_view key, std::string_view value) const {
  if (auto r = CheckSecretKey(key); !r) return r;
  if (auto r = CheckSecretValue(value); !r) return r;
  if (!b_) return Fail(SecretErr(ErrBackendNotSupported));
  if (auto r = b_->Set(key, value); !r) return Fail(SecretErr(r.error()));
  return Ok();
}

Status Secrets::Delete(std::string_view key) const {
  if (auto r = CheckSecretKey(key); !r) return r;
  if (!b_) return Fail(SecretErr(ErrBackendNotSupported));
  if (auto r = b_->Delete(key); !r) {
    Error e = SecretErr(r.error());
    if (Is(e, ErrNoSecret)) return Ok();
    return Fail(e);
  }
  return Ok();
}

// ---- In memory ----

Result<std::string> MemorySecrets::Get(std::string_view key) {
  std::lock_guard lk(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return Fail(ErrBackendNotFound);
  return it->second;
}

Status MemorySecrets::Set(std::string_view key, std::string_view value) {
  std::lock_guard lk(mu_);
  values_.insert_or_assign(std::string(key), std::string(value));
  return Ok();
}

Status MemorySecrets::Delete(std::string_view key) {
  std::lock_guard lk(mu_);
  // std::map::erase accepts a string_view key only from C++23 on, so the entry is found first and
  // erased by iterator.
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  return Ok();
}

// ---- Secret Service ----

namespace {

// The entry with a null name ends the attribute list. SECRET_SCHEMA_NONE makes the schema name
// part of the match, so changing it or the "key" attribute would put entries already stored out of
// reach.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.omrava.bexlune",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

// Owns a GError.
struct GErr {
  GError* e = nullptr;
  ~GErr() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
};

// Whether a D-Bus failure means that there is nobody to talk to: no session
// bus, or no Secret Service on it.
bool unreachable(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      // Something answers under the name but lacks the Secret Service's objects or methods, which
      // counts as no service too.
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// The Secret Service's answer for an object in a locked keyring.
bool isLocked(const GError* e) {
  // A lock shows in two forms: libsecret's own error code, or a D-Bus error recognised by its
  // remote name.
  if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return true;
  if (!g_dbus_error_is_remote_error(e)) return false;
  gchar* name = g_dbus_error_get_remote_error(e);
  bool locked = name && std::string_view(name) == "org.freedesktop.Secret.Error.IsLocked";
  g_free(name);
  return locked;
}

// A backend failure as our error: unreachable services are "not supported",
// the rest keep the credential store's own message.
Error mapped(const GError* e, bool connecting) {
  std::string msg = e && e->message ? e->message : "unknown failure";
  if (e && g_dbus_error_is_remote_error(e)) {
    // Stripping edits the message in place, hence the copy.
    // "GDBus.Error:org.freedesktop.DBus.Error.Failed: refused" becomes "refused", and the returned
    // text "credential store: refused".
    GError* copy = g_error_copy(e);
    g_dbus_error_strip_remote_error(copy);
    msg = copy->message;
    g_error_free(copy);
  }
  // While connecting, any failure counts as no store, because a missing bus can also surface as an
  // I/O error, which unreachable() does not recognise.
  if (connecting || (e && unreachable(e)))
    return Error::Wrapping(ErrBackendNotSupported, fmt::format("{}: {}", ErrBackendNotSupported.Message(), msg));
  return Error(fmt::format("credential store: {}", msg));
}

// The shared proxy of the Secret Service; connecting failures mean there is
// no credential store.
Result<SecretService*> service() {
  for (std::string_view lib : {"libsecret-1", "libgio-2.0", "libgobject-2.0"})
    if (auto st = lazylib::Require(lib); !st) return Fail(Wrap(st.error(), "secrets"));
  GErr err;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out());
  if (!s) return Fail(mapped(err.e, true));
  return s;
}

// The table has no destroy functions and keeps the pointer from key.c_str(), so key must outlive
// the table unchanged. The caller releases the table.
GHashTable* attributes(const std::string& key) {
  GHashTable* a = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(a, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
  return a;
}

class LibsecretBackend final : public SecretBackend {
 public:
  Result<std::string> Get(std::string_view keyView) override {
    auto svc = service();
    if (!svc) return Fail(svc.error());
    Defer unrefService([&] { g_object_unref(*svc); });
    std::string key(keyView);
    GHashTable* attrs = attributes(key);
    GErr err;
    // SECRET_SEARCH_NONE returns at most one match and neither unlocks it nor loads its secret, so
    // both are done below.
    GList* items = secret_service_search_sync(*svc, schema(), attrs, SECRET_SEARCH_NONE, nullptr, err.out());
    g_hash_table_unref(attrs);
    Defer freeItems([&] { g_list_free_full(items, g_object_unref); });
    if (err.e) return Fail(mapped(err.e, false));
    if (!items) return Fail(ErrBackendNotFound);
    auto* item = static_cast<SecretItem*>(items->data);
    // A locked keyring hides the value (a plain look-up even answers with
    // nothing and no error): ask for it to be unlocked (the desktop asks the
    // user); one that stays locked is reported as such, never taken for a
    // key without a value.
    GErr lerr;
    bool loaded = !secret_item_get_locked(item) && secret_item_load_secret_sync(item, nullptr, lerr.out());
    if (!loaded) {
      if (lerr.e && !isLocked(lerr.e)) return Fail(mapped(lerr.e, false));
      GList* want = g_list_append(nullptr, item);
      GErr uerr;
      gint n = secret_service_unlock_sync(*svc, want, nullptr, nullptr, uerr.out());
      g_list_free(want);
      if (uerr.e && unreachable(uerr.e)) return Fail(mapped(uerr.e, false));
      // Reached after a declined prompt, and also after an unlock error other than an unreachable
      // service.
      if (n < 1) return Fail(ErrSecretLocked);
      GErr again;
      if (!secret_item_load_secret_sync(item, nullptr, again.out())) {
        if (!again.e || isLocked(again.e)) return Fail(ErrSecretLocked);
        return Fail(mapped(again.e, false));
      }
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return Fail(secret_item_get_locked(item) ? ErrSecretLocked : ErrBackendNotFound);
    gsize n = 0;
    const gchar* bytes = secret_value_get(value, &n);
    // The bytes belong to value, so they are copied, by length, before it is released.
    std::string out(bytes, n);
    secret_value_unref(value);
    return out;
  }

  Status Set(std::string_view keyView, std::string_view valueView) override {
    auto svc = service();
    if (!svc) return Fail(svc.error());
    std::string key(keyView);
    GHashTable* attrs = attributes(key);
    // The size is passed because a string_view need not end in NUL. The text/plain type lets
    // libsecret's password functions read the entry as well.
    SecretValue* value = secret_value_new(valueView.data(), static_cast<gssize>(valueView.size()), "text/plain");
    std::string label = fmt::format("Bexlune: {}", key);
    GErr err;
    gboolean ok = secret_service_store_sync(*svc, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                            nullptr, err.out());
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(*svc);
    if (!ok) {
      if (err.e) return Fail(mapped(err.e, false));
      return Fail(ErrSecretLocked);  // the default keyring could not be unlocked
    }
    return Ok();
  }

  Status Delete(std::string_view keyView) override {
    auto svc = service();
    if (!svc) return Fail(svc.error());
    std::string key(keyView);
    GHashTable* attrs = attributes(key);
    GErr err;
    gboolean removed = secret_service_clear_sync(*svc, schema(), attrs, nullptr, err.out());
    g_hash_table_unref(attrs);
    g_object_unref(*svc);
    // The call returns false both on failure and when no entry matched, so only err tells the two
    // apart.
    if (err.e) return Fail(mapped(err.e, false));
    (void)removed;  // nothing to remove is a success
    return Ok();
  }
};

}  // namespace

// Creating the backend contacts nothing. A missing credential store shows up at the first Get, Set
// or Delete.
Secrets SystemSecrets() { return Secrets(std::make_shared<LibsecretBackend>()); }

// ---- The store's place ----

std::filesystem::path DataFile(const std::filesystem::path& dataDir) { return dataDir / StoreFileName; }

// Takes the directory as a Result, so a failed search for it can be passed straight in and is
// reported before any store is opened.
Result<store::Store> OpenStore(const Context& ctx, const Result<std::filesystem::path>& dataDir) {
  if (!dataDir) return Fail(Error::Wrapping(dataDir.error(), "app: data directory: " + dataDir.error().Message()));
  return store::Store::Open(ctx, DataFile(*dataDir).string());
}

}  // namespace bexlune::app
