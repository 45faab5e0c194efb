#pragma once
// Passwords, keys and tokens live in the desktop's credential store (the
// Secret Service, through libsecret), one entry per key, never in the local
// store, a file or a log. The calls block until the store answers, and an
// entry in a locked keyring waits for the user to unlock it: never call them
// on the UI thread.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "store/store.h"

namespace bexlune::app {

// A key without a value. Not a failure for callers that look secrets up.
inline const Error ErrNoSecret = Error::Sentinel("app: no secret stored");
// The system offers no credential store (no session bus, or no Secret
// Service on it). Callers that can do without one test for it.
inline const Error ErrNoCredentialStore = Error::Sentinel("app: this system has no credential store");
inline const Error& ErrNoSecretStore = ErrNoCredentialStore;
// The entry exists but its keyring stayed locked (the user declined to
// unlock it, or nobody could be asked).
inline const Error ErrSecretLocked =
    Error::Sentinel("app: the keyring that holds the secret is locked; unlock it and try again");

// What a backend reports; Secrets maps them to the errors above.
inline const Error ErrBackendNotFound = Error::Sentinel("secret not found");
inline const Error ErrBackendNotSupported = Error::Sentinel("operation not supported");

// The application identifier the entries are filed under (the libsecret
// schema name), and the attribute that holds the key.
inline constexpr std::string_view SecretSchemaName = "com.omrava.bexlune";
inline constexpr std::string_view SecretKeyAttribute = "key";

inline constexpr size_t MaxSecretKey = 256;
inline constexpr size_t MaxSecretValue = 2560;

// The three operations of a credential store.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual Result<std::string> Get(std::string_view key) = 0;
  virtual Status Set(std::string_view key, std::string_view value) = 0;
  virtual Status Delete(std::string_view key) = 0;
};

// The credential store the application uses. Holds no state of its own; safe
// from several tasks at once when its backend is.
class Secrets {
 public:
  Secrets() = default;
  explicit Secrets(std::shared_ptr<SecretBackend> b) : b_(std::move(b)) {}

  // The stored value; on failure an empty text and ErrNoSecret,
  // ErrNoCredentialStore, ErrSecretLocked or the store's own error.
  Result<std::string> Get(std::string_view key) const;
  // Stores value under key, replacing an earlier value.
  Status Set(std::string_view key, std::string_view value) const;
  // Removes the entry; a key without one succeeds.
  Status Delete(std::string_view key) const;

  const std::shared_ptr<SecretBackend>& Backend() const { return b_; }

 private:
  std::shared_ptr<SecretBackend> b_;
};

// Keys are 1 to 256 bytes without NUL; values at most 2,560 bytes.
Status CheckSecretKey(std::string_view key);
Status CheckSecretValue(std::string_view value);

// Maps a backend's error: none stays none, not-found becomes ErrNoSecret,
// not-supported an error that is both ErrNoCredentialStore and the
// backend's error, anything else passes unchanged.
Error SecretErr(const Error& err);

// Secrets over the desktop's Secret Service.
Secrets SystemSecrets();

// An in-memory credential store, for tests and for a system without one.
class MemorySecrets final : public SecretBackend {
 public:
  Result<std::string> Get(std::string_view key) override;
  Status Set(std::string_view key, std::string_view value) override;
  Status Delete(std::string_view key) override;

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> values_;
};

// The store file in the application's data directory.
inline constexpr std::string_view StoreFileName = "bexlune.db";
std::filesystem::path DataFile(const std::filesystem::path& dataDir);

// Opens (on first start creates) the local store in the data directory the
// program found; a failure to find it reads "app: data directory: ...".
Result<store::Store> OpenStore(const Context& ctx, const Result<std::filesystem::path>& dataDir);

}  // namespace bexlune::app
