#pragma once
// Shared fixtures of the SQLite driver tests: real database files in a
// temporary folder.

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/driver/sqlite/sqlite.h"

namespace bexlune::driver::sqlite::testing {

class NoDialer : public transport::Dialer {
 public:
  bexlune::Result<transport::Conn> DialContext(const Context&, std::string_view, std::string_view) override {
    return Fail("no dialing here");
  }
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/bexlune-sqlite-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(dir_); }
  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

 private:
  std::string dir_;
};

// Creates a database file and runs setup SQL on it.
inline std::string MakeDB(const std::string& path, const std::string& setup) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return path;
}

inline conn::Profile ProfileFor(const std::string& path, bool readOnly = false) {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "test";
  p.Engine = conn::EngineSQLite;
  p.Database = path;
  p.ReadOnly = readOnly;
  return p;
}

inline std::unique_ptr<RawSession> OpenRaw(const std::string& path, bool readOnly = false) {
  Driver d;
  NoDialer nd;
  auto s = d.Open(Context::Background(), ProfileFor(path, readOnly), nd);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Message());
  return s ? std::move(*s) : nullptr;
}

// Reads every row of a query.
inline bexlune::Result<std::vector<Row>> All(RawSession& s, std::string_view sql, const Args& args = {}) {
  auto rows = s.Query(Context::Background(), sql, args);
  if (!rows) return Fail(rows.error());
  std::vector<Row> out;
  for (;;) {
    auto b = (*rows)->Next(Context::Background(), 1000);
    if (!b) {
      (void)(*rows)->Close();  // clean-up: a failed close does not change what the test checked
      if (Is(b.error(), ErrEOF)) return out;
      return Fail(b.error());
    }
    out.insert(out.end(), b->begin(), b->end());
  }
}

}  // namespace bexlune::driver::sqlite::testing
