/*
 * Checks the text forms of log entries exactly, then runs whole exports through real files in
 * temporary folders. Made-up entries with a fixed time, duration and status keep the expected
 * strings constant, and page functions written here stand in for the log store. The export tests
 * pass a writeLog call as the write step of exportFile, then look at the outcome, the bytes on
 * disk and the number of files left in the folder. The failure tests begin with a file holding
 * "old", which must survive.
 */
#include "app/diagnostics/logexport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/process.h"
#include "testing/timezone.h"

namespace bexlune::app {
namespace {

using namespace std::chrono;

// A std::string, not a char pointer, so that a string literal can be joined to it with +.
const std::string kDot = " \u00b7 ";

// Database and Error stay empty, so SQLEntry leaves those parts out unless a test fills them in.
// The 1500 ms duration is what shows up as "1.5 s" in SQL and 1500000000 ns in JSON.
querylog::Entry entry(int64_t id, std::string sql, std::vector<std::string> args = {}) {
  querylog::Entry e;
  e.ID = id;
  e.At = SysTime(seconds(1714564987)) + milliseconds(250);  // 2024-05-01 12:03:07.250 UTC
  e.ConnectionID = "p1";
  e.Source = querylog::Source::Editor;
  e.SQL = std::move(sql);
  e.Args = std::move(args);
  e.Duration = milliseconds(1500);
  e.Rows = 1;
  e.Status = querylog::EntryStatus::OK;
  return e;
}

// Binary mode keeps the bytes as written, so the comparisons are exact.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts hidden names too, so a leftover temporary file is noticed whatever it is called.
int filesIn(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") ++n;
  closedir(d);
  return n;
}

TEST(LogCopy, Parameters) {
  std::vector<std::string> args = {"a", "b c"};
  EXPECT_EQ(Parameters("postgres", args), "parameters: $1 = a, $2 = b c");
  EXPECT_EQ(Parameters("sqlite", args), "parameters: ?1 = a, ?2 = b c");
  EXPECT_EQ(Parameters("mysql", args), "parameters: ? = a, ? = b c");
  // MariaDB shares MySQL's unnumbered marks.
  EXPECT_EQ(Parameters("mariadb", args), "parameters: ? = a, ? = b c");
}

TEST(LogCopy, CommentedAndTerminated) {
  EXPECT_EQ(commented(""), "-- \n");
  EXPECT_EQ(commented("a\r\nb\n\n"), "-- a\n-- b\n");
  EXPECT_EQ(commented("a\n\nb"), "-- a\n-- \n-- b\n");
  struct Case {
    sqltext::Flavor f;
    const char* in;
    const char* want;
  } cases[] = {
      {sqltext::FlavorPostgres, "select 1", "select 1;"},
      {sqltext::FlavorPostgres, "select 1;  \n\t", "select 1;"},
      {sqltext::FlavorPostgres, "select 1 -- why\n", "select 1 -- why\n;"},
      {sqltext::FlavorMySQL, "select 1 # why", "select 1 # why\n;"},
      {sqltext::FlavorPostgres, "select 'open", "select 'open\n;"},
      {sqltext::FlavorPostgres, "select 1 /* done */", "select 1 /* done */;"},
      {sqltext::FlavorPostgres, "", ";"},
      {sqltext::FlavorPostgres, " \n ", ";"},
  };
  // Streams the input into the failure message, since the cases share one line.
  for (const auto& c : cases) EXPECT_EQ(terminated(c.f, c.in), c.want) << c.in;
}

TEST(LogCopy, Text) {
  EXPECT_EQ(LogText("postgres", {entry(1, "select 1")}), "select 1");
  // The second statement already ends in ";" and must not get another.
  EXPECT_EQ(LogText("postgres", {entry(1, "select 1"), entry(2, "select 2;")}), "select 1;\n\nselect 2;");
  EXPECT_EQ(LogText("postgres", {entry(1, "select $1, $2", {"x", "y"})}),
            "-- parameters: $1 = x, $2 = y\nselect $1, $2");
  EXPECT_EQ(LogText("sqlite", {entry(1, "select ?", {"x"}), entry(2, "select 2 -- c")}),
            "-- parameters: ?1 = x\nselect ?;\n\nselect 2 -- c\n;");
}

TEST(LogExport, FilterNote) {
  EXPECT_EQ(filterNote(LogFilter{}), "every source but internal");
  EXPECT_EQ(filterNote(LogFilter{.Internal = true}), "every source");
  // Internal is set as well, yet the note names just the source.
  EXPECT_EQ(filterNote(LogFilter{.Source = querylog::Source::Grid, .Internal = true}), "source grid");
  EXPECT_EQ(filterNote(LogFilter{.Status = querylog::EntryStatus::Error, .Text = "say \"hi\""}),
            "every source but internal, status error, SQL containing \"say \\\"hi\\\"\"");
}

TEST(LogExport, SQLFormat) {
  // The expected text carries the offset +00:00, so the zone is pinned for the length of the test.
  testing::ScopedTimeZone utc("UTC0");
  ExportHead head{.Connection = "Shop",
                  .Database = "shop_db",
                  .Filter = LogFilter{.Status = querylog::EntryStatus::Error, .Text = "a\"b"},
                  .At = SysTime(seconds(1714564987)),
                  .Engine = "postgres"};
  EXPECT_EQ(sqlHead(head),
            "-- Bexlune query log: Shop (database shop_db)\n"
            "-- Exported 2024-05-01 12:03:07.000 +00:00, oldest first.\n"
            "-- Filter: every source but internal, status error, SQL containing \"a\\\"b\".\n"
            "-- Each statement is as it ran. Its parameters, if any, are in the comment\n"
            "-- above it, as they were logged; they are not written into the statement.\n\n");
  // Picked to meet several rules at once: the trailing comment pushes ";" to its own line, the
  // two-line error needs two "-- " prefixes, and 1234 rows must be grouped as "1,234".
  querylog::Entry e = entry(1, "select $1 -- trailing", {"7"});
  e.Database = "shop_db";
  e.Status = querylog::EntryStatus::Error;
  e.Error = "boom\nsecond line";
  e.Rows = 1234;
  EXPECT_EQ(SQLEntry("postgres", e), "-- 2024-05-01 12:03:07.250 +00:00" + kDot + "editor" + kDot + "error" + kDot +
                                         "shop_db" + kDot + "1.5 s" + kDot + "1,234 rows\n-- boom\n-- second line\n"
                                         "-- parameters: $1 = 7\nselect $1 -- trailing\n;\n\n");
  // One row takes the singular, and the newline right after it shows that no error or parameter
  // text follows.
  EXPECT_NE(SQLEntry("postgres", entry(2, "x")).find(kDot + "1 row\n"), std::string::npos);
}

// A page function over n made-up entries, counting its calls.
struct Pages {
  int64_t n;
  std::vector<size_t> sizes;
  // Serves ids after+1 up to n, capped at ExportPage. With n = 12001 and after = 10000 it returns
  // the 2001 entries 10001 to 12001; at after = 12001 it returns none, which ends the export.
  Result<std::vector<querylog::Entry>> operator()(int64_t after) {
    std::vector<querylog::Entry> out;
    for (int64_t id = after + 1; id <= n && out.size() < static_cast<size_t>(ExportPage); ++id)
      out.push_back(entry(id, "select " + std::to_string(id)));
    sizes.push_back(out.size());
    return out;
  }
};

TEST(LogExport, PagesAndFooter) {
  testing::TempDir dir;
  std::string path = dir.Path() + "/log.sql";
  Pages pages{12001, {}};
  ExportHead head{.Connection = "c", .Engine = "postgres"};
  WriteOutcome out = exportFile(Context::Background(), path, [&](FileWriter& w) {
    // std::ref matters: LogPageFunc is a std::function and would otherwise copy the object,
    // leaving the sizes recorded in the copy and pages.sizes empty here.
    return writeLog(Context::Background(), w, LogFormat::SQL, std::ref(pages), head);
  });
  ASSERT_TRUE(out.Written) << out.Written.error().Message();
  EXPECT_EQ(out.Count, 12001);
  // The closing 0 is the extra call that finds the end; a short page such as 2001 does not stop
  // the loop.
  EXPECT_EQ(pages.sizes, (std::vector<size_t>{5000, 5000, 2001, 0}));
  std::string text = readAll(path);
  EXPECT_TRUE(text.starts_with("-- Bexlune query log: c\n"));
  EXPECT_TRUE(text.ends_with("select 12001;\n\n-- End of the export: 12,001 entries.\n"));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Just the target is left, so the temporary file was renamed and not copied.
  EXPECT_EQ(filesIn(dir.Path()), 1);

  // Exports to the same path again, so this also shows that an existing file is replaced whole:
  // none of the 12001 statements may remain.
  Pages none{0, {}};
  out = exportFile(Context::Background(), path, [&](FileWriter& w) {
    return writeLog(Context::Background(), w, LogFormat::SQL, std::ref(none), head);
  });
  ASSERT_TRUE(out.Written);
  EXPECT_EQ(out.Count, 0);
  // With no entries the footer follows the header directly.
  EXPECT_EQ(readAll(path), sqlHead(head) + "-- End of the export: 0 entries.\n");
  Pages one{1, {}};
  out = exportFile(Context::Background(), path, [&](FileWriter& w) {
    return writeLog(Context::Background(), w, LogFormat::SQL, std::ref(one), head);
  });
  EXPECT_TRUE(readAll(path).ends_with("-- End of the export: 1 entry.\n"));

  Pages jsonNone{0, {}};
  out = exportFile(Context::Background(), path, [&](FileWriter& w) {
    return writeLog(Context::Background(), w, LogFormat::JSONLines, std::ref(jsonNone), head);
  });
  ASSERT_TRUE(out.Written);
  // JSON lines have neither header nor footer, so an empty log gives an empty file.
  EXPECT_EQ(readAll(path), "");
}

TEST(LogExport, JSONLines) {
  testing::TempDir dir;
  std::string path = dir.Path() + "/log.jsonl";
  auto page = [](int64_t after) -> Result<std::vector<querylog::Entry>> {
    // The first call has after = 0 and gets both entries; the second has after = 2, the last id,
    // and gets the empty page that ends the loop.
    if (after > 0) return std::vector<querylog::Entry>{};
    querylog::Entry a = entry(1, "select 1 where a < b & c > d", {"x"});
    querylog::Entry b = entry(2, "oops");
    b.Status = querylog::EntryStatus::Error;
    b.Error = "bad";
    return std::vector<querylog::Entry>{a, b};
  };
  WriteOutcome out = exportFile(Context::Background(), path, [&](FileWriter& w) {
    return writeLog(Context::Background(), w, LogFormat::JSONLines, page, ExportHead{});
  });
  ASSERT_TRUE(out.Written);
  EXPECT_EQ(out.Count, 2);
  // Raw strings pin the key order and the keys left out: "args" is missing without parameters,
  // "error" without an error, while an empty database is still written. The characters <, & and >
  // must come through unescaped.
  EXPECT_EQ(readAll(path),
            R"({"id":1,"at":"2024-05-01T12:03:07.25Z","connectionId":"p1","database":"","source":"editor",)"
            R"("sql":"select 1 where a < b & c > d","args":["x"],"durationNs":1500000000,"rows":1,"status":"ok"})"
            "\n"
            R"({"id":2,"at":"2024-05-01T12:03:07.25Z","connectionId":"p1","database":"","source":"editor",)"
            R"("sql":"oops","durationNs":1500000000,"rows":1,"status":"error","error":"bad"})"
            "\n");
  EXPECT_EQ(Ext(LogFormat::SQL), "sql");
  EXPECT_EQ(Ext(LogFormat::JSONLines), "jsonl");
}

TEST(LogExport, FailuresLeaveTheTargetAlone) {
  testing::TempDir dir;
  std::string path = dir.Path() + "/log.sql";
  {
    // The inner scope closes the stream, so "old" is on disk before the export starts.
    std::ofstream old(path);
    old << "old";
  }
  // A page that fails midway.
  int calls = 0;
  auto failing = [&](int64_t after) -> Result<std::vector<querylog::Entry>> {
    // The first call delivers one entry and the second fails, so the error strikes after the
    // header and an entry have been written.
    if (++calls == 2) return Fail("store: closed");
    return std::vector<querylog::Entry>{entry(after + 1, "select 1")};
  };
  WriteOutcome out = exportFile(Context::Background(), path, [&](FileWriter& w) {
    return writeLog(Context::Background(), w, LogFormat::SQL, failing, ExportHead{});
  });
  ASSERT_FALSE(out.Written);
  EXPECT_EQ(out.Written.error().Message(), "store: closed");
  // The count tells what was written before the error, even though the file holding it was
  // discarded.
  EXPECT_EQ(out.Count, 1);
  EXPECT_EQ(readAll(path), "old");
  EXPECT_EQ(filesIn(dir.Path()), 1);

  // A cancelled export.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the export begins. The pages themselves would succeed, so the error can come
  // only from the context.
  cancel();
  Pages pages{3, {}};
  out = exportFile(ctx, path, [&](FileWriter& w) {
    return writeLog(ctx, w, LogFormat::JSONLines, std::ref(pages), ExportHead{});
  });
  ASSERT_FALSE(out.Written);
  EXPECT_TRUE(Is(out.Written.error(), ErrCanceled));
  EXPECT_EQ(readAll(path), "old");
  EXPECT_EQ(filesIn(dir.Path()), 1);

  // A folder that cannot be written: nothing is created.
  std::string locked = dir.Path() + "/locked";
  // Mode 0500 lets the folder be listed, which filesIn needs, but no file be created in it.
  mkdir(locked.c_str(), 0500);
  // Root is not held back by permission bits, so the check would fail for it and is skipped.
  bool root = geteuid() == 0;
  if (!root) {
    out = exportFile(Context::Background(), locked + "/log.sql", [&](FileWriter& w) -> WriteOutcome {
      return {0, w.Write("x")};
    });
    ASSERT_FALSE(out.Written);
    EXPECT_TRUE(out.Written.error().Message().starts_with("create a temporary file beside ")) << out.Written.error().Message();
    EXPECT_EQ(filesIn(locked), 0);
  }
  // A missing parent folder is not created; it gives the same error as one that cannot be written.
  out = exportFile(Context::Background(), dir.Path() + "/missing/log.sql",
                   [&](FileWriter& w) -> WriteOutcome { return {0, w.Write("x")}; });
  ASSERT_FALSE(out.Written);
  EXPECT_TRUE(out.Written.error().Message().starts_with("create a temporary file beside ")) << out.Written.error().Message();
  rmdir(locked.c_str());
}

// Mixes writes of 100000 and 2 bytes, ten of each, to show that small pieces keep their place
// between large ones. The file must come to 1,000,020 bytes in the exact order written.
TEST(LogExport, LargeWritesStreamThroughTheBuffer) {
  testing::TempDir dir;
  std::string path = dir.Path() + "/big";
  std::string chunk(100000, 'z');
  WriteOutcome out = exportFile(Context::Background(), path, [&](FileWriter& w) -> WriteOutcome {
    for (int i = 0; i < 10; ++i) {
      // On failure the count is the number of full rounds done before it.
      if (auto r = w.Write(chunk); !r) return {i, r};
      if (auto r = w.Write("ab"); !r) return {i, r};
    }
    return {10, Ok()};
  });
  ASSERT_TRUE(out.Written);
  std::string want;
  for (int i = 0; i < 10; ++i) want += chunk + "ab";
  EXPECT_EQ(readAll(path), want);
}

}  // namespace
}  // namespace bexlune::app
