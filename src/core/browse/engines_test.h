#pragma once
// Test sessions on the three engines: PostgreSQL and MariaDB from the test
// servers, SQLite on a file in a temporary folder. Sessions are opened with
// the driver object directly and log into a sink the test can read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "core/driver/mysql/mysql.h"
#include "core/driver/postgres/postgres.h"
#include "core/driver/sqlite/sqlite.h"
#include "core/session/session.h"
#include "core/transport/direct.h"
#include "testing/servers.h"
#include "testing/sqlite_file.h"

namespace bexlune::enginetest {

struct LogSink : querylog::Sink {
  void Log(querylog::Entry e) override {
    std::lock_guard lk(mu);
    entries.push_back(std::move(e));
  }
  // "source status SQL" of every entry from the n-th on.
  std::vector<std::string> lines(size_t from = 0) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (size_t i = from; i < entries.size(); i++)
      out.push_back(std::string(querylog::String(entries[i].Source)) + " " +
                    std::string(querylog::String(entries[i].Status)) + " " + entries[i].SQL);
    return out;
  }
  size_t size() {
    std::lock_guard lk(mu);
    return entries.size();
  }
  std::mutex mu;
  std::vector<querylog::Entry> entries;
};

class NetDialer final : public transport::Dialer {
 public:
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override {
    return transport::DialNet(ctx, network, address, std::chrono::seconds(10), std::chrono::seconds(0));
  }
};

// A name no other test process uses.
inline std::string Unique(std::string_view prefix) {
  static std::atomic<int> n{0};
  static const unsigned salt = std::random_device{}();
  return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(salt % 100000) + "_" +
         std::to_string(n++);
}

struct Engine {
  std::string name;  // "postgres", "mariadb" or "sqlite"
  std::shared_ptr<LogSink> log = std::make_shared<LogSink>();
  std::shared_ptr<NetDialer> dialer = std::make_shared<NetDialer>();
  std::shared_ptr<session::Session> s;
  std::string dir;  // SQLite's folder

  ~Engine() {
    if (s) (void)s->Close();  // clean-up: a failed close does not change what the test checked
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Runs statements, failing the test on the first error.
  void Exec(std::initializer_list<std::string> sqls) {
    for (const auto& sql : sqls) {
      auto r = s->Exec(Context::Background(), {sql, {}, querylog::Source::Internal, nullptr});
      ASSERT_TRUE(r.has_value()) << name << ": " << sql << ": " << r.error().Message();
    }
  }

  // Every row of a statement, or the error.
  Result<std::vector<driver::Row>> All(session::Statement st) {
    auto rs = s->Query(Context::Background(), std::move(st));
    if (!rs) return Fail(rs.error());
    std::vector<driver::Row> out;
    for (;;) {
      auto b = (*rs)->Next(Context::Background(), 1000);
      if (!b) {
        if (!Is(b.error(), driver::ErrEOF)) return Fail(b.error());
        break;
      }
      out.insert(out.end(), b->begin(), b->end());
    }
    (void)(*rs)->Close();  // clean-up: a failed close does not change what the test checked
    return out;
  }
  Result<std::vector<driver::Row>> All(const std::string& sql) {
    return All(session::Statement{sql, {}, querylog::Source::Internal, nullptr});
  }
  std::string One(const std::string& sql) {
    auto rows = All(sql);
    if (!rows) return "<error: " + rows.error().Message() + ">";
    if (rows->size() != 1 || rows->at(0).empty()) return "<not one value>";
    return rows->at(0)[0].Null ? "<null>" : rows->at(0)[0].Text;
  }
};

// Opens a session on the engine. Returns the reason to skip, or empty.
inline std::string Open(Engine& e) {
  using testing::MissingVariable;
  using testing::Server;
  conn::Profile p;
  std::shared_ptr<driver::Driver> drv;
  if (e.name == "postgres") {
    if (auto missing = MissingVariable(Server::Postgres); !missing.empty()) return missing;
    p = testing::PostgresProfile(true, conn::TLSRequire);
    drv = std::make_shared<driver::postgres::Driver>();
  } else if (e.name == "mariadb") {
    if (auto missing = MissingVariable(Server::MariaDB); !missing.empty()) return missing;
    p = testing::MariaDBProfile(true, conn::TLSRequire);
    drv = driver::mysql::New(conn::EngineMariaDB);
  } else {
    char tmpl[] = "/tmp/bexlune-data-XXXXXX";
    e.dir = mkdtemp(tmpl);
    std::string path = e.dir + "/t.db";
    ::bexlune::testing::EmptyDatabaseAt(path);
    p.Engine = conn::EngineSQLite;
    p.Database = path;
    drv = std::make_shared<driver::sqlite::Driver>();
  }
  p.ID = "0123456789abcdef";
  p.Name = "data test";
  p.Transport.Kind = conn::TransportDirect;
  session::Options o;
  o.Log = e.log;
  o.Role = session::SessionRole::Work;
  auto s = session::OpenWith(Context::Background(), drv, p, *e.dialer, o);
  if (!s) {
    ADD_FAILURE() << e.name << ": " << s.error().Message();
    return "open failed";
  }
  e.s = *s;
  return "";
}

inline const std::vector<std::string> kEngines = {"postgres", "mariadb", "sqlite"};

}  // namespace bexlune::enginetest

// Opens `var` (an enginetest::Engine) on engine `eng`, or skips the test
// (fails it under CI) when the server is not running.
#define OPEN_ENGINE(var, eng)                                                                        \
  ::bexlune::enginetest::Engine var{eng};                                                            \
  do {                                                                                               \
    std::string why_ = ::bexlune::enginetest::Open(var);                                             \
    if (why_ == "open failed") return;                                                               \
    if (!why_.empty()) BEXLUNE_SKIP_WITHOUT_SERVERS(why_);                                          \
  } while (0)
