#pragma once
// Test helpers of the PostgreSQL driver: profiles for the test servers, a
// started direct transport, and statement shortcuts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>

#include "core/conn/profile.h"
#include "core/driver/postgres/postgres.h"
#include "core/transport/direct.h"
#include "testing/servers.h"
#include "testing/signal.h"

namespace bexlune::driver::postgres::pgtest {

// The tests' start-up does what the program's does for libpq: no PG*
// variable reaches it.
class ClearEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { ClearLibpqEnvironment(); }
};
inline ::testing::Environment* const environmentCleared = ::testing::AddGlobalTestEnvironment(new ClearEnvironment);

// A profile for one of the test clusters; tls picks the cluster with TLS.
inline conn::Profile Profile(bool tls, std::string mode) {
  conn::Profile p = testing::PostgresProfile(tls, std::move(mode));
  p.ID = "0123456789abcdef";
  p.Name = "test";
  // Without the test servers the profile is still valid, so the tests that
  // never connect run anywhere.
  if (p.Host.empty()) p.Host = "localhost";
  if (p.Port == 0) p.Port = 5432;
  if (p.User.empty()) p.User = "bexlune";
  return p;
}

// A direct transport, started.
inline std::unique_ptr<transport::Direct> Dialer() {
  auto d = std::make_unique<transport::Direct>();
  (void)d->Start(Context::Background());  // a new direct transport fails to start only once closed
  return d;
}

// Dials the test server's loopback address whatever host it is asked for,
// as a tunnel that resolves names on its far side would.
class RedirectDialer final : public transport::Dialer {
 public:
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network,
                                      std::string_view address) override {
    auto colon = address.rfind(':');
    return d_->DialContext(ctx, network, "127.0.0.1" + std::string(address.substr(colon)));
  }

 private:
  std::unique_ptr<transport::Direct> d_ = pgtest::Dialer();
};

// A name no other test process uses.
inline std::string Unique(std::string_view prefix) {
  static std::atomic<int> n{0};
  static const unsigned salt = std::random_device{}();
  return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(salt % 100000) + "_" +
         std::to_string(n++);
}

inline Result<std::unique_ptr<RawSession>> Open(const conn::Profile& p, transport::Dialer& d,
                                               const Context& ctx = Context::Background()) {
  Driver drv;
  return drv.Open(ctx, p, d);
}

// Every row of a query, or the error.
inline Result<std::vector<Row>> All(RawSession& s, std::string_view sql, const Args& args = {},
                                    const Context& ctx = Context::Background()) {
  auto rows = s.Query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  std::vector<Row> out;
  for (;;) {
    auto b = (*rows)->Next(ctx, 100);
    if (!b) {
      if (!Is(b.error(), ErrEOF)) return Fail(b.error());
      break;
    }
    out.insert(out.end(), b->begin(), b->end());
  }
  if (auto st = (*rows)->Close(); !st) return Fail(st.error());
  return out;
}

// The one text value of a one-row, one-column query ("<error: ...>" on failure).
inline std::string One(RawSession& s, std::string_view sql, const Args& args = {}) {
  auto rows = All(s, sql, args);
  if (!rows) return "<error: " + rows.error().Message() + ">";
  if (rows->size() != 1 || rows->at(0).size() != 1) return "<not one value>";
  return rows->at(0)[0].Null ? "<null>" : rows->at(0)[0].Text;
}

// Waits until the TLS cluster runs `sql` on the backend `pid` (from
// pg_backend_pid()), asking over a connection of its own: how a test knows a
// statement it started on another thread has reached the server. False when
// it did not within the limit.
inline bool AwaitRunning(const std::string& pid, std::string_view sql) {
  auto d = Dialer();
  auto watcher = Open(Profile(true, "require"), *d);
  if (!watcher) return false;
  const std::string query =
      "SELECT count(*)::text FROM pg_stat_activity WHERE pid = $1::int AND state = 'active' AND query = $2";
  const auto end = std::chrono::steady_clock::now() + ::bexlune::testing::kWaitLimit;
  bool running = false;
  while (!running && std::chrono::steady_clock::now() < end) running = One(**watcher, query, {pid, std::string(sql)}) == "1";
  (void)(*watcher)->Close();  // clean-up: a failed close does not change what the test checked
  return running;
}

}  // namespace bexlune::driver::postgres::pgtest

// Opens a session on the TLS cluster ("require") into `var`, or skips.
#define PG_SESSION(var)                                                            \
  BEXLUNE_REQUIRE_SERVER(Postgres);                                                \
  auto var##_dialer = ::bexlune::driver::postgres::pgtest::Dialer();               \
  auto var##_open = ::bexlune::driver::postgres::pgtest::Open(                     \
      ::bexlune::driver::postgres::pgtest::Profile(true, "require"), *var##_dialer); \
  ASSERT_TRUE(var##_open.has_value()) << var##_open.error().Message();             \
  ::bexlune::driver::RawSession& var = **var##_open
