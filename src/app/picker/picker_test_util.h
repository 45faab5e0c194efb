#pragma once
// Fixtures of the picker's tests: an App over a store in a temporary folder
// with a credential store of the test's choosing, and credential stores
// that count, fail or hold a call until the test lets it go.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/app.h"
#include "app/picker/picker.h"
#include "core/drivers/register_test.h"
#include "app/hub/poster.h"
#include "app/hub/secrets.h"
#include "store/store.h"
#include "testing/process.h"
#include "testing/signal.h"

namespace bexlune::app::testutil {

// A one-way latch a background task waits on; the test opens it. Both
// waits are bounded: a test that never opens the gate (or a task that never
// comes) fails instead of hanging.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;

  // Called by the held task: says it arrived and waits to be let go.
  void Hold() {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    if (!cv.wait_for(lk, testing::kWaitLimit, [&] { return open; })) ADD_FAILURE() << "the gate was never opened";
  }
  void WaitEntered() {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, testing::kWaitLimit, [&] { return entered; })) ADD_FAILURE() << "no task reached the gate";
  }
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

// An in-memory credential store with hooks: calls are counted, keys in
// failOn fail with a store error, and a Set of a key ending in holdOn
// waits on the gate.
class TestSecrets final : public SecretBackend {
 public:
  Result<std::string> Get(std::string_view key) override {
    {
      std::lock_guard lk(mu_);
      ++gets;
      if (failOn.count(std::string(key))) return Fail(Error("keyring exploded"));
    }
    if (gate && !holdGetOn.empty() && key.ends_with(holdGetOn)) gate->Hold();
    return mem_.Get(key);
  }
  Status Set(std::string_view key, std::string_view value) override {
    {
      std::lock_guard lk(mu_);
      ++sets;
      if (failOn.count(std::string(key))) return Fail(Error("keyring exploded"));
    }
    if (gate && !holdOn.empty() && key.ends_with(holdOn)) gate->Hold();
    return mem_.Set(key, value);
  }
  Status Delete(std::string_view key) override {
    {
      std::lock_guard lk(mu_);
      if (failOn.count(std::string(key))) return Fail(Error("keyring exploded"));
    }
    if (gate && !holdDeleteOn.empty() && key.ends_with(holdDeleteOn)) gate->Hold();
    return mem_.Delete(key);
  }
  std::string Value(std::string_view key) {
    auto v = mem_.Get(key);
    return v ? *v : "<none>";
  }
  int Sets() {
    std::lock_guard lk(mu_);
    return sets;
  }

  std::set<std::string> failOn;
  std::shared_ptr<Gate> gate;
  std::string holdOn;
  std::string holdGetOn;     // the same for a Get
  std::string holdDeleteOn;  // and for a Delete

 private:
  std::mutex mu_;
  int gets = 0, sets = 0;
  MemorySecrets mem_;
};

// A server form that converts to a valid profile.
inline Form serverForm(const std::string& name) {
  Form f = NewForm();
  f.Name = name;
  f.Host = "db.example.com";
  f.User = "app";
  f.Database = "shop";
  return f;
}

inline Form fileForm(const std::string& path) {
  Form f = NewForm();
  f.SetEngine("sqlite");
  f.Name = "file";
  f.Database = path;
  return f;
}

// A form through the program's own Tailscale node.
inline Form embeddedForm() {
  Form f = NewForm();
  f.Name = "ts";
  f.Host = "db.tailnet";
  f.User = "u";
  f.Transport = "tailscale";
  f.TailscaleMode = "embedded";
  return f;
}

struct PickerFixture {
  testing::TempDir dir;
  QueuePoster win;
  std::shared_ptr<TestSecrets> backend;
  std::optional<Secrets> given;
  std::unique_ptr<App> app;

  // With a credential store (the default), or without one (withStore false).
  explicit PickerFixture(bool withStore = true) {
    if (withStore) backend = std::make_shared<TestSecrets>();
    Open();
  }
  // Over the given credential store (the Secret Service, say).
  explicit PickerFixture(Secrets secrets) : given(std::move(secrets)) { Open(); }
  // Opens the App over the fixture's store (again, after Restart).
  void Open() {
    auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
    EXPECT_TRUE(st) << st.error().Message();
    auto secrets = std::make_shared<Secrets>(given ? *given : backend ? Secrets(backend) : Secrets());
    app = std::make_unique<App>(*st, secrets, win);
  }
  // Closes the App and opens a new one over the same store and keyring,
  // as a new run of the program would.
  void Restart() {
    EXPECT_TRUE(app->Close(Context::Background()));
    win.Drain();
    Open();
  }
  ~PickerFixture() {
    if (app) (void)app->Close(Context::Background());  // clean-up: the test has its outcome already
    win.Stop();
  }
  Picker& p() { return app->Picker(); }
  bool Until(const std::function<bool()>& pred) { return win.RunUntil(pred); }
  // Loads the saved profiles and waits for them.
  void Load() {
    p().Load(Context::Background());
    EXPECT_TRUE(Until([&] { return p().Loaded(); }));
  }
  // Holds the next Set of a key ending in suffix until the gate opens.
  std::shared_ptr<Gate> HoldSet(const std::string& suffix) {
    auto gate = std::make_shared<Gate>();
    backend->gate = gate;
    backend->holdOn = suffix;
    return gate;
  }
  // Saves the form and waits for the save's completion.
  void Save() {
    p().Save(Context::Background());
    EXPECT_TRUE(Until([&] { return p().Busy().empty(); }));
  }
};

}  // namespace bexlune::app::testutil
