/*
 * Drives the connection picker: it holds the form being edited and the list of saved profiles, and
 * loads, saves, deletes, tests, connects, exports and imports them. Each of these copies what it
 * needs, hands a job to the Hub, and applies the outcome to the members in a completion callback,
 * so jobs do not read the picker's fields. Because the user can go on editing meanwhile, callbacks
 * check that their answer still fits: testGen_ for tests, formGen_ for saves, sshAsked_ for SSH
 * routes. busy_ lets one save, delete or connect run at a time.
 */
#include "app/picker/picker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/hub/hub.h"
#include "app/hub/connection.h"
#include "base/filekind.h"
#include "base/log.h"
#include "base/text.h"
#include "core/conn/file.h"
#include "core/conn/url.h"
#include "core/session/session.h"
#include "core/transport/transport.h"

namespace bexlune::app {

namespace {

// "%s ... %w": the message ends with the cause's text and keeps the cause.
bexlune::Error wrapW(const bexlune::Error& cause, const std::string& prefix) {
  return bexlune::Error::Wrapping(cause, prefix + cause.Message());
}

// A missing secret and a missing credential store both mean "no value here", and callers carry on
// without one. Other errors are reported, since they leave open whether a value exists.
bool notFound(const bexlune::Error& e) { return Is(e, ErrNoSecret) || Is(e, ErrNoCredentialStore); }

}  // namespace

// Gives the words for a secret kind in error notices. An unknown kind is returned as it is, so a
// message is still complete.
std::string secretWord(std::string_view kind) {
  if (kind == "password") return "password";
  if (kind == "ssh-password") return "SSH password";
  if (kind == "ssh-passphrase") return "SSH key passphrase";
  if (kind == "zidizud-addr") return "zidizud address";
  if (kind == "cf-service-secret") return "service token secret";
  return std::string(kind);
}

// Zero takes the plural: 0 gives "0 connections", 1 gives "1 connection".
std::string countText(int64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return "1 " + std::string(one);
  return std::to_string(n) + " " + std::string(many);
}

// Failure is logged and not returned, so the caller cannot tell whether a page opened. An unset
// OpenBrowser takes the same path as one that failed.
void OpenURL(const std::string& url) {
  Status s = OpenBrowser ? OpenBrowser(url) : Fail(bexlune::Error("no browser can be opened here"));
  if (!s) log::Error("opening the sign-in page", {log::Err(s.error())});
}

transport::Logf debugLogf(std::string prefix) {
  return [prefix = std::move(prefix)](const std::string& line) { log::Debug(prefix + ": " + line); };
}

// ---------------------------------------------------------------------------
// Kept secrets.

std::optional<Secret> KeptSecrets::Get(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = m_.find(key);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

void KeptSecrets::Put(const std::string& key, Secret value) {
  std::lock_guard lk(mu_);
  m_[key] = std::move(value);
}

void KeptSecrets::Remove(const std::string& key) {
  std::lock_guard lk(mu_);
  m_.erase(key);
}

size_t KeptSecrets::Size() const {
  std::lock_guard lk(mu_);
  return m_.size();
}

// Fills in the secrets that the profile's transport and login need. For each kind a typed value
// wins, then one kept in memory, then the credential store. A secret found nowhere is no error;
// for the password it sets the flag that allows an empty one.
Result<Credentials> SecretLookup::credentials(const TypedSecrets* typed, const std::string& copyFrom,
                                              conn::Profile p) const {
  // A database file has no login or tunnel, so no store is asked.
  if (p.Engine == conn::EngineSQLite) return Credentials{std::move(p), true};
  // One kind: found (value), not found (nullopt), or an error.
  auto one = [&](const std::string& kind) -> Result<std::optional<Secret>> {
    // SavedConnect::Run passes null here, as it works from the saved profile. An empty typed value
    // counts as not typed and falls through to the stored one.
    if (typed) {
      auto it = typed->find(kind);
      if (it != typed->end() && !it->second.Empty()) return it->second;
    }
    if (!p.ID.empty() && kept)
      if (auto v = kept->Get(conn::SecretKey(p.ID, kind))) return *v;
    std::string key;
    // The profile's own ID wins over the copy's source. An unsaved profile that is no copy has no
    // key to look under.
    if (!p.ID.empty()) key = conn::SecretKey(p.ID, kind);
    else if (!copyFrom.empty()) key = conn::SecretKey(copyFrom, kind);
    else return std::optional<Secret>();
    auto v = secrets.Get(key);
    if (v) return Secret(*v);
    // Only "not found" may pass as absent. If other failures did too, a keyring that could not be
    // read would look like a profile without a password, and the login would be tried with an
    // empty one.
    if (notFound(v.error())) return std::optional<Secret>();
    return Fail(wrapW(v.error(), fmt::format("could not read the {} from the {}: ", secretWord(kind), "keyring")));
  };
  // Returns whether a value was found and leaves the field untouched if not. The callers for
  // tunnel secrets look just at the error, so a missing one does not stop the lookup.
  auto fill = [&](const std::string& kind, Secret& field) -> Result<bool> {
    auto v = one(kind);
    if (!v) return Fail(v.error());
    if (!*v) return false;
    field = **v;
    return true;
  };
  const auto& t = p.Transport;
  if (t.Kind == conn::TransportSSH) {
    // One SSH secret is fetched: the password for password auth, otherwise the passphrase, which
    // covers key auth and the empty "auto".
    bool pw = t.SSH.Auth == conn::SSHAuthPassword;
    if (auto r = fill(pw ? "ssh-password" : "ssh-passphrase", pw ? p.SSHPassword : p.SSHPassphrase); !r)
      return Fail(r.error());
  } else if (t.Kind == conn::TransportZidizud) {
    if (auto r = fill("zidizud-addr", p.ZidizudAddr); !r) return Fail(r.error());
  } else if (t.Kind == conn::TransportCloudflare && t.Cloudflare.Auth == conn::CloudflareService) {
    if (auto r = fill("cf-service-secret", p.CFServiceSecret); !r) return Fail(r.error());
  }
  auto found = fill("password", p.Password);
  if (!found) return Fail(found.error());
  return Credentials{std::move(p), !*found};
}

// ---------------------------------------------------------------------------

Picker::Picker(Hub& app, store::Store st, Secrets secrets, std::shared_ptr<querylog::Sink> log)
    : app_(&app), st_(std::move(st)), secrets_(std::move(secrets)), log_(std::move(log)) {}

Picker::~Picker() = default;

std::string Picker::KnownHostsFile(const store::Store& st) { return transport::KnownHostsFile(st.Path()); }

// Distinct folder names in the order they first appear: Work, none, Home, Work gives Work, Home.
std::vector<std::string> Picker::Folders() const {
  std::vector<std::string> out;
  for (const auto& p : profiles_)
    if (!p.Folder.empty() && std::find(out.begin(), out.end(), p.Folder) == out.end()) out.push_back(p.Folder);
  return out;
}

std::optional<LastTest> Picker::LastTest(const std::string& id) const {
  auto it = lastTests_.find(id);
  if (it == lastTests_.end()) return std::nullopt;
  return it->second;
}

// The flag tells whether the route belongs to the form as it stands now. After an edit the old
// route is still returned, with false, until ResolveSSH has an answer. The reference points at the
// member, so its content changes when that answer arrives.
std::pair<const SSHRoute&, bool> Picker::SSHRoute() const {
  std::string key = sshRouteKey(Form);
  return {sshRoute_, !key.empty() && sshRoute_.Of == key};
}

// The pointer comes from the kept error. RunTest, Connect, TrustHostKey and DeclineHostKey drop
// that error, so ask again after calling them.
const transport::HostKeyError* Picker::HostKey() const {
  return hostKey_ ? As<transport::HostKeyError>(*hostKey_) : nullptr;
}

// Passes on just the host key errors a user may answer by trusting the key. A key that changed
// gives nothing, so no offer to trust it is made.
std::optional<bexlune::Error> Picker::unknownHostKey(const bexlune::Error& err) {
  const auto* hk = As<transport::HostKeyError>(err);
  if (!hk || hk->Changed) return std::nullopt;
  return err;
}

void Picker::notice(std::string text, bool isError) {
  Notice = std::move(text);
  Error = isError;
}

// Cancelling stops the job, but its progress posts and completion may already be queued. Raising
// the generation makes those late arrivals fail their check.
void Picker::cancelTest() {
  if (testCancel_) {
    testCancel_();
    testCancel_ = nullptr;
  }
  ++testGen_;
}

// Counts replacements of the whole form by show, New and Duplicate, not single edits. Save
// compares it to learn whether the form it took is still the one on show.
void Picker::formChanged() { ++formGen_; }

app::Form Picker::newForm() const {
  app::Form f = NewForm();
  // The settings hook is optional; without it the form keeps its built-in defaults.
  if (defaults) {
    app::Settings s = defaults();
    f.ReadOnly = s.ReadOnly;
    f.SafeMode = s.SafeMode;
  }
  return f;
}

void Picker::show(const conn::Profile& p) {
  cancelTest();
  formChanged();
  Form = saved_ = FormOf(p);
  // A source left over from an earlier Duplicate would make the next save copy that profile's
  // secrets into this one.
  copyFrom_.clear();
  URL.clear();
  test_ = {};
  notice("", false);
}

void Picker::New() {
  cancelTest();
  formChanged();
  Form = saved_ = newForm();
  copyFrom_.clear();
  URL.clear();
  test_ = {};
  notice("", false);
}

// An ID that is not in the list leaves the form as it is.
void Picker::Select(const std::string& id) {
  for (const auto& p : profiles_)
    if (p.ID == id) return show(p);
}

// Selects at once if the profile is already listed, and remembers the ID so that the next
// successful Load can select it otherwise.
void Picker::ShowWhenLoaded(const std::string& id) {
  want_ = id;
  Select(id);
}

void Picker::Duplicate() {
  if (Form.ID.empty()) return;
  cancelTest();
  formChanged();
  // Must be taken before the ID is cleared: a test or save of the copy finds the original's stored
  // secrets through it.
  copyFrom_ = Form.ID;
  Form.ID.clear();
  std::string base = Form.Name;
  Form.Name += " copy";
  // A blank form and not the copy, so that the two differ and the copy counts as unsaved.
  saved_ = newForm();
  URL.clear();
  test_ = {};
  notice("A copy of " + base + "; save it to keep it.", false);
}

void Picker::Paste() {
  // An empty line (Enter after a paste emptied it) holds nothing to read.
  if (TrimSpace(URL).empty()) return;
  auto parsed = conn::ParseURL(URL);
  // The URL text is left in place on failure, so it can be corrected.
  if (!parsed) return notice(parsed.error().Message(), true);
  const conn::Profile& p = parsed->Profile;
  if (p.Engine == conn::EngineSQLite) {
    Form.Engine = "sqlite";
    Form.Host.clear();
    Form.Port.clear();
    Form.User.clear();
    Form.Database = p.Database;
    // The URL can switch read-only on but not off, so a choice already made in the form stands.
    if (p.ReadOnly) Form.ReadOnly = true;
  } else {
    // Assigned directly and not through SetEngine, because the port comes from the URL a few lines
    // down.
    Form.Engine = p.Engine.String();
    Form.Host = p.Host;
    Form.User = p.User;
    Form.Database = p.Database;
    Form.TLSMode = p.TLS.Mode.String();
    Form.CAFile = p.TLS.CAFile;
    Form.CertFile = p.TLS.CertFile;
    Form.KeyFile = p.TLS.KeyFile;
    Form.Port = std::to_string(p.Port);
  }
  // A URL without a password leaves one typed earlier in the form.
  if (!parsed->Password.empty()) Form.Password = parsed->Password;
  if (TrimSpace(Form.Name).empty()) {
    std::string label = DatabaseLabel(p);
    Form.Name = label.empty() ? p.Host : label;
  }
  URL.clear();
  std::string text = "Filled in from the URL.";
  for (const auto& n : parsed->Notes) text += " " + n;
  notice(text, false);
}

// ---------------------------------------------------------------------------

transport::Options Picker::transportOptions() {
  transport::Options o = TransportOptions;
  if (o.SSH.AppKnownHosts.empty()) o.SSH.AppKnownHosts = KnownHostsFile(st_);
  if (!o.Tailscale.Node) o.Tailscale.Node = TailscaleNode();
  if (!o.Zidizud.Logf) o.Zidizud.Logf = debugLogf("zidizud");
  return o;
}

void Picker::Load(const Context& ctx) {
  store::Store st = st_;
  app_->Do<std::vector<conn::Profile>>(
      ctx, [st](const Context& c) -> Outcome<std::vector<conn::Profile>> { return st.Profiles(c); },
      [this](std::vector<conn::Profile> list, std::optional<bexlune::Error> err) {
        // Set on failure as well: it says that loading has ended, not that it worked.
        loaded_ = true;
        if (err) return notice("Could not read the saved connections: " + err->Message(), true);
        profiles_ = std::move(list);
        bool dirty = Dirty();
        // A wanted profile comes first, then the first in the list if the form is blank. A form
        // with unsaved edits is left alone. The wish is dropped either way, so a later Load does
        // not jump to it unexpectedly.
        if (!want_.empty() && !dirty) {
          Select(want_);
        } else if (!profiles_.empty() && Form.ID.empty() && !dirty) {
          show(profiles_.front());
        }
        want_.clear();
      });
}

// Writes the profile, then its secrets, then reads the list back. The callback runs only after
// success: a busy picker, an invalid form or a failed write ends without it, and the last two
// leave a notice.
void Picker::Save(const Context& ctx, std::function<void(const conn::Profile&)> then) {
  (void)ctx;  // the store's writes are registered work: Close waits for them
  if (!busy_.empty()) return;
  if (TrimSpace(Form.Name).empty()) Form.Name = Form.DefaultName();
  auto built = Form.Profile();
  if (!built) return notice("Can't save: " + built.error().Message() + ".", true);
  conn::Profile p = *built;
  // The ID is made before the job starts so the callback knows it too, while the form gets it only
  // once the save has succeeded.
  if (p.ID.empty()) p.ID = conn::NewID();
  TypedSecrets typed = Form.typedSecrets();
  Secret authKey;
  if (p.Transport.Kind == conn::TransportTailscale && p.Transport.Tailscale.Embedded())
    authKey = Secret(std::string(TrimSpace(Form.TailscaleAuthKey)));
  app::Form taken = Form;
  uint64_t gen = formGen_;
  std::string copyFrom = copyFrom_;
  busy_ = "saving";
  store::Store st = st_;
  Secrets secrets = secrets_;
  TunnelKeys keys = this->keys();
  app_->DoRegistered<SaveResult>(
      [st, secrets, keys, p, typed, authKey, copyFrom](const Context& c) -> Outcome<SaveResult> {
        // The profile goes first, which is why the errors after it say that the connection is
        // saved but a secret is not.
        if (auto s = st.SaveProfile(c, p); !s) return s.error();
        if (!authKey.Empty()) {
          auto s = secrets.Set(TailscaleAuthKeyName, authKey.Reveal());
          // Without a credential store the auth key is still handed to keepAuthKey below; other
          // failures end the save.
          if (!s && !Is(s.error(), ErrNoCredentialStore))
            return wrapW(s.error(), "the connection is saved, but the Tailscale auth key is not: ");
          keys.keepAuthKey(authKey);
        }
        SaveResult out;
        for (const auto& kind : conn::SecretKinds) {
          const std::string key = conn::SecretKey(p.ID, kind);
          // A typed value wins over the one of the copy's source, since this branch ends the turn
          // of the loop before the copying is reached.
          if (auto it = typed.find(kind); it != typed.end()) {
            auto s = secrets.Set(key, it->second.Reveal());
            if (s) continue;
            if (Is(s.error(), ErrNoCredentialStore)) {
              // Collected for the callback, which keeps these values in memory under the same
              // keys.
              out.unstored.push_back(kind);
              continue;
            }
            return wrapW(s.error(), fmt::format("the connection is saved, but its {} is not: ", secretWord(kind)));
          }
          if (copyFrom.empty()) continue;
          auto v = secrets.Get(conn::SecretKey(copyFrom, kind));
          if (!v) {
            // The source need not have a secret of each kind; those it lacks are skipped.
            if (notFound(v.error())) continue;
            return wrapW(v.error(), fmt::format("the copy is saved, but its {} is not: ", secretWord(kind)));
          }
          if (auto s = secrets.Set(key, *v); !s && !notFound(s.error()))
            return wrapW(s.error(), fmt::format("the copy is saved, but its {} is not: ", secretWord(kind)));
        }
        auto list = st.Profiles(c);
        if (!list) return Outcome<SaveResult>(std::move(out), list.error());
        out.profiles = std::move(*list);
        return out;
      },
      [this, p, taken, gen, typed, then](SaveResult r, std::optional<bexlune::Error> err) {
        // Cleared first, on failure as well. Connect passes itself as the follow-up and would
        // return at its busy check if this were still set.
        busy_.clear();
        if (err) return notice("Could not save: " + err->Message() + ".", true);
        profiles_ = std::move(r.profiles);
        // A test run before the save counts for the profile if it tested this very form. RunTest
        // fills in a blank name as Save does, or the two forms would not compare equal.
        if (unsavedTest_ && unsavedTest_->first == taken) {
          lastTests_[p.ID] = std::move(unsavedTest_->second);
          unsavedTest_.reset();
        }
        if (gen == formGen_) {
          // Still the form that was saved, edited meanwhile or not: it is
          // now that profile. Secrets typed after the save started stay,
          // and so do the newer edits, unsaved.
          app::Form stored = taken;
          stored.ID = p.ID;
          stored.clearSecrets();
          app::Form now = Form;
          now.ID = p.ID;
          // Clears a secret that is still the saved text. If "pw" was saved and the field now
          // reads "pw2", it stays as a newer edit.
          auto keep = [](std::string& field, const std::string& savedValue) {
            if (field == savedValue) field.clear();
          };
          keep(now.Password, taken.Password);
          keep(now.SSHPassword, taken.SSHPassword);
          keep(now.SSHPassphrase, taken.SSHPassphrase);
          keep(now.ZidizudAddr, taken.ZidizudAddr);
          keep(now.CFServiceSecret, taken.CFServiceSecret);
          keep(now.TailscaleAuthKey, taken.TailscaleAuthKey);
          Form = std::move(now);
          saved_ = std::move(stored);
          copyFrom_.clear();
        }
        for (const auto& kind : r.unstored) typed_->Put(conn::SecretKey(p.ID, kind), typed.at(kind));
        if (r.unstored.empty()) {
          notice("Saved " + p.Name + ".", false);
        } else {
          // The singular wording is for a lone database password; one other secret, such as a
          // passphrase, gets the plural.
          bool one = r.unstored.size() == 1 && r.unstored[0] == "password";
          notice("Saved " + p.Name + ". This system has no credential store, so " +
                     (one ? "its password is" : "its passwords are") + " kept only until Bexlune quits.",
                 false);
        }
        if (then) then(p);
      });
}

void Picker::Delete(const Context& ctx) {
  (void)ctx;  // the store's writes are registered work: Close waits for them
  if (!busy_.empty() || Form.ID.empty()) return;
  std::string id = Form.ID;
  std::string name = Form.Name;
  busy_ = "deleting";
  store::Store st = st_;
  Secrets secrets = secrets_;
  app_->DoRegistered<std::vector<conn::Profile>>(
      [st, secrets, id](const Context& c) -> Outcome<std::vector<conn::Profile>> {
        // Secrets go before the profile. If one cannot be removed, the profile stays with its ID,
        // so the user can delete again and the leftover secrets can still be found.
        for (const auto& kind : conn::SecretKinds) {
          auto s = secrets.Delete(conn::SecretKey(id, kind));
          if (!s && !notFound(s.error()))
            return wrapW(s.error(),
                         fmt::format("its secrets could not be removed from the {}, so it was kept: ", "keyring"));
        }
        if (auto s = st.DeleteProfile(c, id); !s) return s.error();
        return st.Profiles(c);
      },
      [this, id, name](std::vector<conn::Profile> list, std::optional<bexlune::Error> err) {
        busy_.clear();
        if (err) return notice("Could not delete " + name + ": " + err->Message() + ".", true);
        for (const auto& kind : conn::SecretKinds) typed_->Remove(conn::SecretKey(id, kind));
        profiles_ = std::move(list);
        if (onDeleted) onDeleted(id);
        // The user may have moved to another profile while the delete ran; that form is then left
        // alone.
        if (Form.ID == id) {
          if (profiles_.empty()) New();
          else show(profiles_.front());
        }
        // Comes last because show and New both empty the notice.
        notice("Deleted " + name + " and its saved password.", false);
      });
}

void Picker::RunTest(const Context& ctx) {
  auto built = Form.Profile();
  if (!built) {
    test_ = {};
    test_.Err = built.error();
    return notice("Can't test: " + built.error().Message() + ".", true);
  }
  cancelTest();
  notice("", false);
  // Read after cancelTest, which raises the counter; read earlier, this test's own results would
  // be dropped as outdated.
  uint64_t gen = testGen_;
  auto [tctx, cancel] = WithCancel(ctx);
  testCancel_ = cancel;
  test_ = {};
  test_.Running = true;
  test_.Of = built->Name;
  app::Form tested = Form;
  if (TrimSpace(tested.Name).empty()) tested.Name = tested.DefaultName();  // as Save names it
  // Decided now and not at the end, because the form can be edited while the test runs.
  const bool clean = !Form.ID.empty() && !Dirty();
  hostKey_.reset();
  afterTrust_ = nullptr;
  std::string id = Form.ID;
  std::string copyFrom = copyFrom_;
  TypedSecrets typed = Form.typedSecrets();
  SecretLookup look = lookup();
  TunnelKeys keys = this->keys();
  transport::Options topts = transportOptions();
  conn::Profile p = *built;
  Hub* app = app_;
  // Posts f when this test is still the current one and running.
  auto current = [this, gen](std::function<void(TestState&)> f) {
    // Posts from the job can arrive after the test has ended or another has begun. The generation
    // catches the second case, the running flag the first.
    return [this, gen, f = std::move(f)] {
      if (testGen_ == gen && test_.Running) f(test_);
    };
  };
  app_->Do<session::TestReport>(
      tctx,
      [=](const Context& c) -> Outcome<session::TestReport> {
        // Releases the derived context however the job ends, early errors included.
        Defer end([cancel] { cancel(); });
        auto cred = look.credentials(&typed, copyFrom, p);
        if (!cred) return cred.error();
        auto opts = keys.tunnelKeys(cred->Profile, topts);
        if (!opts) return opts.error();
        auto tr = transport::NewWith(cred->Profile, *opts);
        if (!tr) return tr.error();
        Defer closeTr([&] { (void)(*tr)->Close(); });  // the test's own outcome is what it reports
        // A transport that does not implement Watcher gives null; the test then runs without
        // progress text.
        auto* watcher = dynamic_cast<transport::Watcher*>(tr->get());
        if (watcher)
          watcher->Watch([app, current](const transport::TransportStatus& s) {
            if (s.State != transport::State::Starting || s.Detail.empty()) return;
            app->Post(current([text = s.Detail](TestState& t) { t.Progress = text; }));
          });
        session::TestOptions to;
        to.AllowEmptyPassword = cred->AllowEmptyPassword;
        to.OnHop = [app, current](const driver::Hop& h) {
          app->Post(current([h](TestState& t) { t.Hops.push_back(h); }));
        };
        auto report = session::Test(c, cred->Profile, **tr, to);
        // Detached before the transport closes on leaving the job, so closing sends no more status
        // to the watcher.
        if (watcher) watcher->Watch(nullptr);
        return report;
      },
      [this, gen, id, clean, tested, name = built->Name, ctx](session::TestReport rep,
                                                              std::optional<bexlune::Error> err) {
        // A newer test or another form has taken over, and test_ now belongs to that.
        if (gen != testGen_) return;
        testCancel_ = nullptr;
        test_ = {};
        // The report's list replaces the hops posted one by one, so none is counted twice.
        test_.Hops = std::move(rep.Hops);
        // An error that kept the test from running wins over the one in the report.
        test_.Err = err ? err : rep.Err;
        test_.Total = rep.Total;
        test_.Of = name;
        app::LastTest last{std::chrono::system_clock::now(), test_.Total, test_.Err, test_.Hops};
        // Only a test of the saved profile itself marks it; one of edits
        // waits for those edits to be saved.
        if (clean) {
          lastTests_[id] = std::move(last);
          unsavedTest_.reset();
        } else {
          unsavedTest_.emplace(tested, std::move(last));
        }
        if (test_.Err)
          if (auto hk = unknownHostKey(*test_.Err)) {
            hostKey_ = hk;
            afterTrust_ = [this, ctx] { RunTest(ctx); };
          }
      });
}

void Picker::Connect(const Context& ctx, std::function<void(std::shared_ptr<Connection>)> then) {
  if (!busy_.empty()) return;
  // Connects only what is saved: a dirty or new form goes through Save, which calls back here.
  // Edits made during that save leave the form dirty, so they are saved in a second round before
  // connecting.
  if (Dirty() || Form.ID.empty()) {
    Save(ctx, [this, ctx, then](const conn::Profile& saved) {
      // Connect what was saved, and only while it is still on show.
      if (Form.ID == saved.ID) Connect(ctx, then);
    });
    return;
  }
  auto built = Form.Profile();
  if (!built) return notice("Can't connect: " + built.error().Message() + ".", true);
  busy_ = "connecting";
  hostKey_.reset();
  afterTrust_ = nullptr;
  notice("Connecting to " + built->Name + "\u2026", false);
  conn::Profile p = *built;
  ConnectOptions co;
  co.Diag = diag;
  co.Warnings = warnings;
  co.Tasks = &app_->Tasks();
  app_->Do<std::shared_ptr<Handover>>(
      ctx,
      [job = connectJob(p, std::move(co))](const Context& c) -> Outcome<std::shared_ptr<Handover>> {
        auto made = job.Run(c);
        if (!made) return made.error();
        return std::make_shared<Handover>(std::move(*made));
      },
      [this, ctx, then, name = p.Name](std::shared_ptr<Handover> h, std::optional<bexlune::Error> err) {
        busy_.clear();
        if (err) {
          notice("Could not connect to " + name + ": " + err->Message(), true);
          if (auto hk = unknownHostKey(*err)) {
            hostKey_ = hk;
            // Keeps the caller's callback, so that trusting the key repeats the same connect with
            // the same outcome for the caller.
            afterTrust_ = [this, ctx, then] { Connect(ctx, then); };
          }
          return;
        }
        notice("", false);
        std::shared_ptr<Connection> c = std::move(h->c);
        if (then) return then(std::move(c));
        // Nobody wants it: closed in a task of the App, off the UI thread.
        // Nobody waits for this close: its failures are the session's own, logged there.
        if (!app_->Tasks().Go([c](const Context&) { (void)c->Close(); })) (void)c->Close();
      });
}

Result<std::shared_ptr<Connection>> SavedConnect::Run(const Context& ctx) const {
  auto cred = look.credentials(nullptr, "", profile);
  if (!cred) return Fail(cred.error());
  auto topts = keys.tunnelKeys(cred->Profile, transportOptions);
  if (!topts) return Fail(topts.error());
  // Run is const, so it completes a copy of the options. The password flag and the transport
  // options are set here because they depend on the secrets just looked up.
  ConnectOptions co = opts;
  co.AllowEmptyPassword = cred->AllowEmptyPassword;
  co.TransportOptions = std::move(*topts);
  return Connection::ConnectWith(ctx, log, cred->Profile, std::move(co));
}

SavedConnect Picker::connectJob(const conn::Profile& p, ConnectOptions opts) {
  return SavedConnect{lookup(), keys(), transportOptions(), p, log_, std::move(opts)};
}

// Takes the error and the follow-up out of the members before the job starts, so a second call
// finds nothing to trust and returns.
void Picker::TrustHostKey(const Context& ctx) {
  if (!hostKey_) return;
  bexlune::Error key = *hostKey_;
  auto after = std::move(afterTrust_);
  hostKey_.reset();
  afterTrust_ = nullptr;
  std::string path = transportOptions().SSH.AppKnownHosts;
  app_->Do<None>(
      ctx, [key, path](const Context&) -> Outcome<None> { return transport::TrustHostKey(path, &key); },
      [this, key, after](None, std::optional<bexlune::Error> err) {
        if (err) return notice("Could not save the host key: " + err->Message() + ".", true);
        // Not null: hostKey_ is set just from unknownHostKey, which lets no other kind of error
        // through.
        const auto* hk = As<transport::HostKeyError>(key);
        // The repeated test or connect starts first: the notice stays while
        // it runs, where a fresh start would clear it at once.
        if (after) after();
        notice("Trusted " + hk->Host + "'s host key (" + hk->Fingerprint + ").", false);
      });
}

// Withdraws the offer to trust; the notice and test result that explain the failure stay.
void Picker::DeclineHostKey() {
  hostKey_.reset();
  afterTrust_ = nullptr;
}

void Picker::Export(const Context& ctx, const std::string& path) {
  store::Store st = st_;
  app_->Do<int64_t>(
      ctx,
      [st, path](const Context& c) -> Outcome<int64_t> {
        // Read from the store and not from the form, so unsaved edits are not exported.
        auto list = st.Profiles(c);
        if (!list) return list.error();
        if (auto s = conn::ExportFile(path, *list, std::chrono::system_clock::now()); !s) return s.error();
        return static_cast<int64_t>(list->size());
      },
      [this, path](int64_t n, std::optional<bexlune::Error> err) {
        if (err) return notice("Could not export: " + err->Message() + ".", true);
        notice("Exported " + countText(n, "connection", "connections") + " without passwords to " + path + ".",
               false);
      });
}

namespace {

// Reads at most limit bytes of the file, and tells whether there were more.
Result<std::pair<std::string, bool>> readAtMost(const std::string& path, size_t limit) {
  auto opened = OpenRegularFile(path, "a connections file");
  if (!opened) return Fail(opened.error());
  int fd = *opened;
  Defer closeFd([fd] { ::close(fd); });
  // One byte more than the limit tells a full file from one that is too large. With a limit of 10,
  // a 10-byte file gives 10 and false; a 12-byte file stops at 11, is cut to 10 and gives true.
  std::string data(limit + 1, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full or the
  // file ends. An interrupted read is simply tried again.
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read {}: {}", path, std::strerror(errno)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bool more = got > limit;
  data.resize(std::min(got, limit));
  return std::pair{std::move(data), more};
}

}  // namespace

// Gives imported profiles fresh IDs and names that are free within their folder, ignoring ASCII
// case. With "Shop" saved, importing "shop" and "Shop" gives "shop (2)" and "Shop (3)", as each
// new name counts as taken for the next.
void nameImports(const std::vector<conn::Profile>& saved, std::vector<conn::Profile>& imported) {
  std::set<std::string> taken;
  auto keyOf = [](const std::string& folder, const std::string& name) {
    // The NUL keeps folder and name apart, so "ab" with "c" does not match "a" with "bc".
    return ToLowerASCII(folder) + std::string(1, '\0') + ToLowerASCII(name);
  };
  for (const auto& p : saved) taken.insert(keyOf(p.Folder, p.Name));
  for (auto& p : imported) {
    p.ID = conn::NewID();
    // Suffixes are added to the original name, so a second try gives "Shop (3)" and not "Shop (2)
    // (3)".
    const std::string base = p.Name;
    for (int n = 2; taken.count(keyOf(p.Folder, p.Name)); ++n) p.Name = base + " (" + std::to_string(n) + ")";
    taken.insert(keyOf(p.Folder, p.Name));
  }
}

void Picker::Import(const Context& ctx, const std::string& path) {
  (void)ctx;  // the store's writes are registered work: Close waits for them
  store::Store st = st_;
  app_->DoRegistered<ImportResult>(
      [st, path](const Context& c) -> Outcome<ImportResult> {
        auto data = readAtMost(path, conn::MaxConnectionsFileSize);
        if (!data) return data.error();
        if (data->second) return bexlune::Error("the file is larger than a connections file can be");
        auto imported = conn::ImportJSON(data->first);
        if (!imported) return imported.error();
        auto saved = st.Profiles(c);
        if (!saved) return saved.error();
        // Reading, size check and parsing come before this, so a bad file is refused before
        // anything is written.
        nameImports(*saved, *imported);
        if (auto s = st.SaveProfiles(c, *imported); !s) return s.error();
        ImportResult out;
        out.imported = std::move(*imported);
        auto list = st.Profiles(c);
        if (!list) return Outcome<ImportResult>(std::move(out), list.error());
        out.profiles = std::move(*list);
        return out;
      },
      [this](ImportResult r, std::optional<bexlune::Error> err) {
        if (err) return notice("Could not import: " + err->Message() + ".", true);
        profiles_ = std::move(r.profiles);
        notice("Imported " + countText(static_cast<int64_t>(r.imported.size()), "connection", "connections") +
                   ". Passwords are not in export files: enter them before connecting.",
               false);
      });
}

// May be called repeatedly: it returns at once if the route is already known or was the last one
// asked for.
void Picker::ResolveSSH(const Context& ctx) {
  std::string key = sshRouteKey(Form);
  if (key == sshRoute_.Of || key == sshAsked_) return;
  sshAsked_ = key;
  if (key.empty()) {
    sshRoute_ = {};
    return;
  }
  int port = 0;
  // A port that does not parse is passed on as 0.
  if (auto n = conn::ParsePort(TrimSpace(Form.SSHPort))) port = static_cast<int>(*n);
  std::string host(TrimSpace(Form.SSHHost)), user(TrimSpace(Form.SSHUser)), jumps(TrimSpace(Form.SSHJumps));
  transport::SSHOptions so = TransportOptions.SSH;
  app_->Do<std::vector<transport::SSHRouteHop>>(
      ctx,
      [=](const Context&) -> Outcome<std::vector<transport::SSHRouteHop>> {
        return transport::ResolveSSH(host, user, port, jumps, so);
      },
      [this, key](std::vector<transport::SSHRouteHop> hops, std::optional<bexlune::Error> err) {
        // The form has moved on to another route, so this late answer is dropped.
        if (sshAsked_ != key) return;
        // An error is stored under the key as well, so a failed route is not asked for again until
        // the form's route changes.
        sshRoute_ = app::SSHRoute{key, std::move(hops), std::move(err)};
      });
}

}  // namespace bexlune::app
