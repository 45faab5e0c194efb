// The connection test of database files.

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/driver/sqlite/testutil_test.h"

namespace bexlune::driver::sqlite {
namespace {

using namespace testing;

// Pins down the connection test from both ends: the size text shown for a file, and the list of
// steps a probe reports with the error it returns. The probe helper runs a fresh Driver, records
// each reported Hop as a Step and hands back the lot as Probed, which the tests compare as plain
// strings. Each test that needs files makes them in its own TempDir, so the cases share nothing on
// disk.
TEST(SQLiteHumanSize, Table) {
  // Values at the edges of the units. 1048575 / 1024 is 1023.999, still under 1024, so the unit
  // stays K and one decimal rounds it to 1024.0. The last row shows that T is the largest unit:
  // 2048 of them are not divided further.
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {5LL << 30, "5.0 GB"},
      {3LL << 39, "1.5 TB"},
      {2048LL << 40, "2048.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanSize(c.n), c.want) << c.n;
}

// One reported hop flattened to text, so that a whole run compares with one EXPECT_EQ; the
// duration stays apart because it varies between runs.
struct Step {
  std::string line;  // kind|label|state|detail
  Duration took;
};

// What one probe produced: the steps in the order they were reported, and the error, which is
// empty when the probe succeeded.
struct Probed {
  std::vector<Step> steps;
  std::optional<bexlune::Error> err;
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.line);
    return out;
  }
};

// The callback writes into out while Probe runs, so the steps seen before a failure are kept along
// with the error.
Probed probe(const conn::Profile& p, const Context& ctx = Context::Background()) {
  Driver d;
  NoDialer nd;
  Probed out;
  auto st = d.Probe(ctx, p, nd, [&](const Hop& h) {
    out.steps.push_back({String(h.Kind) + "|" + h.Label + "|" + String(h.State) + "|" + h.Detail, h.Took});
  });
  if (!st) out.err = st.error();
  return out;
}

// ASSERT_NE needs a function returning void, and a failure leaves this helper, not the test that
// called it.
void writeFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(text.c_str(), f);
  fclose(f);
}

TEST(SQLiteProbe, FilesTable) {
  TempDir dir;
  // Asked of the linked library, so the expected text follows whichever SQLite the tests are built
  // with.
  const std::string version = std::string("version|Server version|ok|SQLite ") + sqlite3_libversion();
  // Three pages of 512 bytes: the header page and one per table.
  auto small = MakeDB(dir.Path("small.db"), "PRAGMA page_size=512; CREATE TABLE a(x); CREATE TABLE b(y)");
  // 3 * 512 = 1536 bytes, which the cases below expect to read as 1.5 KB.
  ASSERT_EQ(std::filesystem::file_size(small), 1536u);
  // A regular file with bytes in it passes the file step, so the refusal has to come from the open
  // step.
  writeFile(dir.Path("junk.db"), std::string(600, 'x'));
  std::filesystem::create_directory(dir.Path("folder"));
  const std::string missing = dir.Path("missing.db");
  const std::string empty = dir.Path("empty.db");
  writeFile(empty, "");

  // An empty wantErr means that the probe must succeed. A failed step is the last one in want,
  // since the probe stops there.
  struct Case {
    std::string name;
    std::string database;
    bool readOnly;
    std::vector<std::string> want;
    std::string wantErr;
  } cases[] = {
      {"valid file", small, false,
       {"file|File|ok|" + small + " \xC2\xB7 1.5 KB", "open|Open|ok|A database, opened read-write", version},
       ""},
      {"read-only profile", small, true,
       {"file|File|ok|" + small + " \xC2\xB7 1.5 KB", "open|Open|ok|A database, opened read-only", version},
       ""},
      {"missing file", missing, false,
       {"file|File|failed|the file " + missing +
        " does not exist (Bexlune opens existing databases and does not create them)"},
       "sqlite: the file " + missing + " does not exist (Bexlune opens existing databases and does not create them)"},
      {"folder", dir.Path("folder"), false,
       {"file|File|failed|" + dir.Path("folder") + " is a folder, not a database file"},
       "sqlite: " + dir.Path("folder") + " is a folder, not a database file"},
      {"in memory", ":memory:", false,
       {"file|File|failed|sqlite: an in-memory database cannot be opened: each connection would get its own empty "
        "one; name a file"},
       "sqlite: an in-memory database cannot be opened: each connection would get its own empty one; name a file"},
      {"empty file", empty, false,
       {"file|File|failed|the file " + empty +
        " is empty (0 bytes), not a database (Bexlune opens existing databases and does not create them)"},
       "sqlite: the file " + empty +
           " is empty (0 bytes), not a database (Bexlune opens existing databases and does not create them)"},
      {"not a database", dir.Path("junk.db"), false,
       {"file|File|ok|" + dir.Path("junk.db") + " \xC2\xB7 600 bytes",
        "open|Open|failed|ERROR: file is not a database (SQLITE_NOTADB)"},
       "sqlite: open " + dir.Path("junk.db") + ": ERROR: file is not a database (SQLITE_NOTADB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = probe(ProfileFor(c.database, c.readOnly));
    EXPECT_EQ(r.lines(), c.want);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(r.err) << r.err->Message();
    } else {
      // Stops the test here when no error came, since the next line dereferences it.
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err->Message(), c.wantErr);
    }
    // Steps that were not timed carry no duration: a check of the profile
    // alone, and the version.
    for (const auto& s : r.steps) {
      if (s.line.starts_with("version|") || s.line.starts_with("file|File|failed|sqlite: an in-memory")) {
        EXPECT_EQ(s.took, Duration{}) << s.line;
      }
    }
  }
}

TEST(SQLiteProbe, NotADatabaseKeepsTheFileIntact) {
  TempDir dir;
  auto path = dir.Path("junk.db");
  std::string text(700, 'z');
  writeFile(path, text);
  auto r = probe(ProfileFor(path));
  ASSERT_TRUE(r.err);
  // A refused file must keep its length, and no journal or write-ahead log may be left next to it.
  EXPECT_EQ(std::filesystem::file_size(path), text.size());
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// The context is cancelled before the probe starts, yet the file step still reports ok: the probe
// looks at the context between checking the file and opening it.
TEST(SQLiteProbe, CancelledBeforeOpening) {
  TempDir dir;
  auto path = MakeDB(dir.Path("ok.db"), "CREATE TABLE t(a)");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto r = probe(ProfileFor(path), ctx);
  // Two steps and no version: the probe ends at the cancelled open. Checked first because the
  // lines below index into steps.
  ASSERT_EQ(r.steps.size(), 2u);
  EXPECT_TRUE(r.steps[0].line.starts_with("file|File|ok|" + path + " \xC2\xB7 "));
  EXPECT_EQ(r.steps[1].line, "open|Open|failed|statement cancelled: context canceled");
  EXPECT_EQ(r.steps[1].took, Duration{});
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(IsCanceled(*r.err));
}

// A file the process cannot write is opened read-only by the library even
// for a read-write profile; the test says so. An immutable file stands in,
// since even root cannot write it.
TEST(SQLiteProbe, UnwritableFileOpensReadOnly) {
  TempDir dir;
  auto path = MakeDB(dir.Path("locked.db"), "CREATE TABLE t(a)");
  // The immutable flag needs rights and a file system that supports it. Where chattr fails, mode
  // 0444 does the same for an ordinary user, but root ignores mode bits, so the test is skipped.
  if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0) {
    ::chmod(path.c_str(), 0444);
    if (::geteuid() == 0) GTEST_SKIP() << "cannot make a file unwritable for root here";
  }
  auto r = probe(ProfileFor(path));
  // clean-up: the file may not be immutable (or chattr missing)
  [[maybe_unused]] int undone = std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
  // Asserted after the clean-up, because a failed ASSERT returns at once and would leave behind a
  // file that cannot be deleted.
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[1].line, "open|Open|ok|A database, opened read-only");
  EXPECT_FALSE(r.err);
}

}  // namespace
}  // namespace bexlune::driver::sqlite
