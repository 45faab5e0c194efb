#pragma once
// Lets a test know that a SQLite statement it started on another thread is
// stepping: while a SteppingProbe lives, every connection opened in the
// process has a function stepping() that notes the call. A statement that
// calls it at its start has begun running once Wait returns. Header only:
// the test binaries that use it link SQLite.

#include <sqlite3.h>

#include <atomic>

#include "testing/signal.h"

namespace bexlune::testing {

class SteppingProbe {
 public:
  // A statement that calls stepping() first, then counts for ever (until
  // interrupted).
  static constexpr const char* kEndless =
      "WITH RECURSIVE c(x) AS (SELECT stepping() UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";

  SteppingProbe() {
    current().store(this);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&registerOn));
  }
  ~SteppingProbe() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&registerOn));
    current().store(nullptr);
  }
  SteppingProbe(const SteppingProbe&) = delete;
  SteppingProbe& operator=(const SteppingProbe&) = delete;

  // True once stepping() was called; false when the limit passed first.
  bool Wait() {
    return changed_.Until([&] { return calls_ > 0; });
  }

 private:
  static std::atomic<SteppingProbe*>& current() {
    static std::atomic<SteppingProbe*> p{nullptr};
    return p;
  }
  static int registerOn(sqlite3* db, const char**, const sqlite3_api_routines*) {
    return sqlite3_create_function(db, "stepping", 0, SQLITE_UTF8, nullptr, &called, nullptr, nullptr);
  }
  static void called(sqlite3_context* c, int, sqlite3_value**) {
    if (SteppingProbe* p = current().load()) p->changed_.Change([p] { ++p->calls_; });
    sqlite3_result_int(c, 1);
  }

  Signal changed_;
  int calls_ = 0;  // guarded by changed_
};

}  // namespace bexlune::testing
