#pragma once
// The model behind the connection picker window: the saved profiles, the
// Form being edited beside the form it was loaded from, a one-line notice,
// the connection test, the SSH route preview, an SSH host key waiting for
// the user's trust, and the program's own tunnel keys and Tailscale node.
//
// Every field is read and changed on the UI thread. Whatever blocks (the
// store, the credential store, the network, files) runs as background work
// of the App; its completion is the only place where results enter the
// picker. Saves, deletes and imports write the store, so they run as the
// App's registered work, which Close waits for.
//
// Background work reads two records of the picker while the UI thread may
// change them, each under a lock of its own: the kept secrets (secrets that
// could not be stored because the system has no credential store) and the
// tunnel state (the own Tailscale node, its auth key, the zidizud client
// key).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/hub/connection.h"
#include "app/picker/connform.h"
#include "app/hub/secrets.h"
#include "app/hub/settings.h"
#include "base/context.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/conn/profile.h"
#include "core/diag/diag.h"
#include "core/driver/driver.h"
#include "core/querylog/entry.h"
#include "core/transport/options.h"
#include "core/transport/ssh_config.h"
#include "core/transport/ssh_known_hosts.h"
#include "core/transport/tailscale.h"
#include "store/store.h"

namespace bexlune::app {

class Hub;
class Connection;

// The credential-store keys of the program's own tunnels.
inline constexpr std::string_view TailscaleAuthKeyName = "tailscale/authkey";
inline constexpr std::string_view ZidizudClientKeyName = "zidizud/client-key";

// The word for a secret kind in messages ("SSH key passphrase", ...).
std::string secretWord(std::string_view kind);

// Opens a sign-in page in the user's browser; the shell sets it to the
// platform's opener. Unset, or failing, the failure is logged.
inline std::function<Status(const std::string& url)> OpenBrowser;
// Asks the platform to open url; a failure is logged at error level as
// "opening the sign-in page".
void OpenURL(const std::string& url);
// A log function that writes each line at debug level as prefix + ": " + line.
transport::Logf debugLogf(std::string prefix);

struct TestState {
  bool Running = false;
  std::string Progress;
  std::vector<driver::Hop> Hops;
  std::optional<Error> Err;
  std::chrono::nanoseconds Total{};
  std::string Of;  // the tested profile's name
};

struct LastTest {
  std::chrono::system_clock::time_point At{};
  std::chrono::nanoseconds Total{};
  std::optional<Error> Err;
  std::vector<driver::Hop> Hops;
};

struct SSHRoute {
  std::string Of;  // the route key it was resolved for
  std::vector<transport::SSHRouteHop> Hops;
  std::optional<Error> Err;
};

struct SaveResult {
  std::vector<conn::Profile> profiles;
  std::vector<std::string> unstored;  // kinds kept in memory: no credential store
};

struct ImportResult {
  std::vector<conn::Profile> imported;
  std::vector<conn::Profile> profiles;
};

// Secrets typed on a system without a credential store, kept in memory
// until the program quits, by credential-store key.
class KeptSecrets {
 public:
  std::optional<Secret> Get(const std::string& key) const;
  void Put(const std::string& key, Secret value);
  void Remove(const std::string& key);
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Secret, std::less<>> m_;
};

// The program-wide tunnel state.
struct Tunnels {
  std::mutex mu;  // guards node, authKey and zidizudKey
  std::shared_ptr<transport::TailscaleNode> node;
  Secret authKey;
  Secret zidizudKey;
  // UI thread only.
  transport::NodeState nodeState;
  std::optional<Error> nodeErr;
  std::string zidizudPK;
  std::optional<Error> pkErr;
  bool pkLoading = false;
};

// A profile completed with its secrets.
struct Credentials {
  conn::Profile Profile;
  bool AllowEmptyPassword = false;  // no password was found (always for SQLite)
};

// What background work needs to look a profile's secrets up: safe to copy
// into a task and to use from several at once.
struct SecretLookup {
  Secrets secrets;
  std::shared_ptr<KeptSecrets> kept;

  // The profile with the secrets its transport and engine need: typed
  // values first, then the kept ones, then the credential store (under the
  // profile's id, or under copyFrom for an unsaved duplicate).
  Result<Credentials> credentials(const TypedSecrets* typed, const std::string& copyFrom, conn::Profile p) const;
};

// The program's tunnel keys, for background work.
struct TunnelKeys {
  Secrets secrets;
  std::shared_ptr<Tunnels> tun;

  // The zidizud client key: kept, else read, else made and stored; the lock
  // is held throughout, so two callers never make two keys.
  Result<Secret> zidizudKey() const;
  // The options with the zidizud client key filled in when the profile
  // needs it.
  Result<transport::Options> tunnelKeys(const conn::Profile& p, transport::Options o) const;
  // The auth key the own node signs in with: kept, else stored, else empty.
  Secret tailscaleAuthKey() const;
  void keepAuthKey(Secret key) const;
};

// A connect of a saved profile as its background task runs it: the
// profile's secrets are read, the tunnel keys filled in, then ConnectWith.
// Copied together on the UI thread; safe to run in any task.
struct SavedConnect {
  SecretLookup look;
  TunnelKeys keys;
  transport::Options transportOptions;
  conn::Profile profile;
  std::shared_ptr<querylog::Sink> log;
  ConnectOptions opts;  // AllowEmptyPassword and TransportOptions are filled in

  Result<std::shared_ptr<Connection>> Run(const Context& ctx) const;
};

class Picker {
 public:
  // app must outlive the picker; st and secrets are the App's.
  Picker(Hub& app, store::Store st, Secrets secrets, std::shared_ptr<querylog::Sink> log);
  ~Picker();
  Picker(const Picker&) = delete;
  Picker& operator=(const Picker&) = delete;

  // Set by the App after construction.
  std::function<app::Settings()> defaults;
  std::shared_ptr<diag::Sink> diag;
  std::function<bool()> warnings;
  std::function<void(const std::string& id)> onDeleted;
  // Makes the own Tailscale node's library object; null: this build's,
  // which has none.
  transport::TailscaleNodeMaker NodeMaker;

  // ---- public fields the window edits ----
  app::Form Form;
  transport::Options TransportOptions;
  std::string URL;
  std::string Notice;
  bool Error = false;

  // ---- readers ----
  const std::vector<conn::Profile>& Profiles() const { return profiles_; }
  bool Loaded() const { return loaded_; }
  const std::string& Busy() const { return busy_; }
  bool Dirty() const { return Form != saved_; }
  const std::string& Selected() const { return Form.ID; }
  std::vector<std::string> Folders() const;
  const TestState& Test() const { return test_; }
  std::optional<app::LastTest> LastTest(const std::string& id) const;
  // The route and whether it belongs to the form's current route key.
  std::pair<const app::SSHRoute&, bool> SSHRoute() const;
  const transport::HostKeyError* HostKey() const;
  const app::Form& Saved() const { return saved_; }
  const std::string& CopyFrom() const { return copyFrom_; }

  // ---- operations (UI thread) ----
  void Load(const Context& ctx);
  // Runs fn once the saved connections being read have arrived (or failed
  // to), at once when none are being read.
  void WhenLoaded(std::function<void()> fn);
  void ShowWhenLoaded(const std::string& id);
  void Select(const std::string& id);
  void New();
  void Duplicate();
  void Paste();
  void Save(const Context& ctx, std::function<void(const conn::Profile&)> then = nullptr);
  void Delete(const Context& ctx);
  void RunTest(const Context& ctx);
  void Connect(const Context& ctx, std::function<void(std::shared_ptr<Connection>)> then = nullptr);
  void TrustHostKey(const Context& ctx);
  void DeclineHostKey();
  void Export(const Context& ctx, const std::string& path);
  void Import(const Context& ctx, const std::string& path);
  void ResolveSSH(const Context& ctx);

  // ---- shared with the workspace's connecting ----
  // The options of every transport the picker builds: TransportOptions with
  // the own known_hosts file, the own Tailscale node and a zidizud log.
  transport::Options transportOptions();
  Result<Credentials> credentials(const TypedSecrets* typed, const std::string& copyFrom,
                                  const conn::Profile& p) const {
    return lookup().credentials(typed, copyFrom, p);
  }
  SecretLookup lookup() const { return {secrets_, typed_}; }
  TunnelKeys keys() const { return {secrets_, tun_}; }
  // A connect of the saved profile p with the picker's secrets, tunnel
  // keys, transport options and log.
  SavedConnect connectJob(const conn::Profile& p, ConnectOptions opts);
  const std::shared_ptr<KeptSecrets>& kept() const { return typed_; }

  // The own known_hosts file beside the store's file; empty without one.
  static std::string KnownHostsFile(const store::Store& st);

  // ---- tunnel keys and the own node ----
  std::shared_ptr<transport::TailscaleNode> TailscaleNode();
  Status closeNode();
  void LoadZidizudKey(const Context& ctx);
  // The zidizud public key and why it could not be had.
  std::pair<std::string, std::optional<bexlune::Error>> ZidizudPublicKey() const {
    return {tun_->zidizudPK, tun_->pkErr};
  }
  bool ZidizudKeyLoading() const { return tun_->pkLoading; }
  void RefreshTailscaleNode(const Context& ctx);
  const transport::NodeState& TailscaleNodeState() const { return tun_->nodeState; }
  // Why this build cannot run a choice of the tunnel settings: the
  // transport "zidizud" without a relay client, the Tailscale mode
  // "embedded" without a node of its own. Empty when it can.
  std::string Unavailable(std::string_view choice) const;
  // Why the own node cannot run (this build has none), shown as its state.
  const std::optional<bexlune::Error>& TailscaleNodeError() const { return tun_->nodeErr; }
  void SignOutTailscale(const Context& ctx);

 private:
  void show(const conn::Profile& p);
  app::Form newForm() const;
  void notice(std::string text, bool isError);
  void cancelTest();
  void formChanged();  // a different form is shown: a new generation
  static std::optional<bexlune::Error> unknownHostKey(const bexlune::Error& err);

  Hub* app_;
  store::Store st_;
  Secrets secrets_;
  std::shared_ptr<querylog::Sink> log_;

  std::vector<conn::Profile> profiles_;
  bool loaded_ = false;
  int loading_ = 0;  // reads of the saved connections under way
  std::vector<std::function<void()>> whenLoaded_;
  app::Form saved_;
  std::string copyFrom_;
  std::shared_ptr<KeptSecrets> typed_ = std::make_shared<KeptSecrets>();
  uint64_t formGen_ = 0;
  std::optional<bexlune::Error> hostKey_;
  std::function<void()> afterTrust_;
  std::string want_;
  std::string busy_;
  TestState test_;
  uint64_t testGen_ = 0;
  CancelFunc testCancel_;
  std::map<std::string, app::LastTest> lastTests_;
  // The last test of a form that was not a saved profile as it stands (a
  // new one, or edits): it becomes the profile's only if exactly that form
  // is saved.
  std::optional<std::pair<app::Form, app::LastTest>> unsavedTest_;
  app::SSHRoute sshRoute_;
  std::string sshAsked_;
  std::shared_ptr<Tunnels> tun_ = std::make_shared<Tunnels>();
};

// How long the own node's state question may take.
inline Clock::duration NodeStateLimit = std::chrono::seconds(2);

// Gives each imported profile a new id, and a name that clashes with no
// saved profile and no earlier imported one of the same folder (letter case
// aside): the name from the file followed by " (2)", " (3)", ...
void nameImports(const std::vector<conn::Profile>& saved, std::vector<conn::Profile>& imported);

// "1 connection", "3 connections", "0 connections".
std::string countText(int64_t n, std::string_view one, std::string_view many);

}  // namespace bexlune::app
