#pragma once
// Helpers for the store's tests: temporary folders, raw SQL on a store's
// own connections and the raw bytes of its files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store/sqlite.h"
#include "store/store.h"

namespace bexlune::store::testutil {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bexlune-store-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    if (p) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a script on one of the store's connections.
inline void Exec(const Store& s, const std::string& sql) {
  auto lease = s.Pool()->Acquire(Context::Background());
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  auto r = (*lease)->ExecScript(sql);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
}

// The first column of the first row of a query, as an integer.
inline int64_t QueryInt(const Store& s, const std::string& sql) {
  auto lease = s.Pool()->Acquire(Context::Background());
  if (!lease) return -1;
  auto v = (*lease)->QueryInt(sql);
  if (!v || !v->has_value()) return -1;
  return **v;
}

inline Store MustOpen(const std::string& path) {
  auto s = Store::Open(Context::Background(), path);
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return s ? *s : Store();
}

// A profile row, for the records that belong to one.
inline void AddProfile(const Store& s, const std::string& id) {
  Exec(s, "INSERT INTO profiles (id, data, created_at, updated_at) VALUES ('" + id + "', '{}', 1, 1)");
}

}  // namespace bexlune::store::testutil
