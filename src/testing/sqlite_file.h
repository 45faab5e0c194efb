#pragma once
// An empty SQLite database file for tests: a file SQLite has written its
// header into (Bexlune opens existing databases only; a file of no bytes
// is not one).

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "testing/process.h"

namespace bexlune::testing {

inline std::string EmptyDatabaseAt(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path.c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "CREATE TABLE empty_ (x); DROP TABLE empty_;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot make the database " + path);
  return path;
}

inline std::string EmptyDatabase(const TempDir& dir, const std::string& name) {
  return EmptyDatabaseAt(dir.Path() + "/" + name);
}

}  // namespace bexlune::testing
