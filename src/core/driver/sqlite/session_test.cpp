/*
 * Exercises the SQLite driver against real database files: paths and opening, cell values,
 * completion tags, bound arguments, errors, read-only use, cancelling and closing. Most tests
 * build a file from SQL with MakeDB in a temporary folder, take a session on it from OpenRaw, and
 * compare what Query, Exec or All gives back as text cells, tags or error codes. A session runs
 * one statement at a time, so an open result has to be read to its end or closed before the next
 * statement. OnePage is a small page writer that turns packed cells back into rows, so that
 * NextPacked can be held against Next.
 */
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <thread>

#include <gtest/gtest.h>

#include "base/override.h"
#include "core/driver/cells.h"
#include "core/driver/sqlite/sqlite.h"
#include "core/driver/sqlite/testutil_test.h"
#include "testing/repeat.h"
#include "testing/sqlite_stepping.h"

namespace bexlune::driver::sqlite {
namespace {

using namespace testing;

// Gives null when the error holds no ServerError, so a test that reads fields through it without a
// null check relies on the failure having come from SQLite or the driver's own statement checks.
const driver::ServerError* rec(const bexlune::Error& e) { return As<driver::ServerError>(e); }

TEST(SQLiteFilePath, Table) {
  // HOME is fixed so that the expected expansions of ~ hold on every machine. The change lasts for
  // the rest of the process, since nothing puts the old value back.
  setenv("HOME", "/home/someone", 1);
  struct Case {
    const char* in;
    const char* out;
    const char* err;
  };
  std::string cwd = std::filesystem::current_path().string();
  // A null err marks a path that must be accepted, and out is then the whole expected result. The
  // accepted cases cover trimming of outer spaces, ~ alone and before a slash, and removal of .
  // and .. parts: /a/./b/../c.db becomes /a/c.db. The in-memory forms are refused both as a plain
  // name and inside a URI or query.
  std::vector<Case> cases = {
      {"  ~/data/app.db  ", "/home/someone/data/app.db", nullptr},
      {"~", "/home/someone", nullptr},
      {"/a/./b/../c.db", "/a/c.db", nullptr},
      {"", nullptr, "sqlite needs a database file"},
      {":memory:", nullptr, "an in-memory database cannot be opened: each connection would get its own empty one; name a file"},
      {"file::memory:?cache=shared", nullptr, "an in-memory database cannot be opened: each connection would get its own empty one; name a file"},
      {"data.db?mode=memory", nullptr, "an in-memory database cannot be opened: each connection would get its own empty one; name a file"},
      {"file:data.db", nullptr, "give the file's path, not a file: URI"},
  };
  for (const auto& c : cases) {
    auto r = FilePath(c.in);
    if (c.err) {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.out);
    }
  }
  // A relative path is anchored at the working directory, which is why this case is built at run
  // time and stands outside the table.
  EXPECT_EQ(*FilePath("rel/x.db"), cwd + "/rel/x.db");
}

TEST(SQLiteOpen, Refusals) {
  TempDir dir;
  Driver d;
  NoDialer nd;
  auto missing = dir.Path("nope.db");
  auto r = d.Open(Context::Background(), ProfileFor(missing), nd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sqlite: the file " + missing +
                                     " does not exist (Bexlune opens existing databases and does not create them)");
  // SQLite's own default is to create a file that is not there, so the refusal also has to leave
  // nothing behind on disk.
  EXPECT_FALSE(std::filesystem::exists(missing));

  std::filesystem::create_directory(dir.Path("folder"));
  r = d.Open(Context::Background(), ProfileFor(dir.Path("folder")), nd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sqlite: " + dir.Path("folder") + " is a folder, not a database file");

  // What is not a regular file would block the open (a named pipe) or pass
  // for an empty database (/dev/zero): refused before any open.
  ASSERT_EQ(::mkfifo(dir.Path("pipe.db").c_str(), 0600), 0);
  int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string sock = dir.Path("s.db");
  // Strictly less, not equal: sa was zeroed, so at least one zero byte is left after the copied
  // path to end it. Binding then creates the socket file that the loop below tries to open.
  ASSERT_LT(sock.size(), sizeof(sa.sun_path));
  std::memcpy(sa.sun_path, sock.c_str(), sock.size());
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  Defer closeSock([sfd] { ::close(sfd); });
  for (auto [path, kind] : {std::pair<std::string, std::string>{dir.Path("pipe.db"), "a named pipe"},
                            {"/dev/zero", "a device"},
                            {sock, "a socket"}}) {
    // Both modes are tried because the kind of file has to be checked whichever way the profile
    // asks for it to be opened.
    for (bool ro : {false, true}) {
      auto prof = ProfileFor(path);
      prof.ReadOnly = ro;
      r = d.Open(Context::Background(), prof, nd);
      ASSERT_FALSE(r) << path;
      EXPECT_EQ(r.error().Message(), "sqlite: " + path + " is " + kind + ", not a database file");
    }
  }

  auto p = ProfileFor(dir.Path("x.db"));
  p.Engine = conn::EnginePostgres;
  r = d.Open(Context::Background(), p, nd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sqlite: profile engine is \"postgres\"");

  MakeDB(dir.Path("ok.db"), "CREATE TABLE t(a)");
  // The context is cancelled before Open is called and the file is a good one, so the cancellation
  // is the only thing left that can make the open fail.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  r = d.Open(ctx, ProfileFor(dir.Path("ok.db")), nd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsCanceled(r.error()));
  EXPECT_TRUE(Is(r.error(), bexlune::ErrCanceled));  // the context's reason stays reachable
  EXPECT_EQ(r.error().Message(), "statement cancelled: context canceled");
}

TEST(SQLiteOpen, NotADatabaseFailsAtFirstStatement) {
  TempDir dir;
  auto path = dir.Path("junk.db");
  FILE* f = fopen(path.c_str(), "w");
  fputs("this is not a database file, not at all, no header here.............................................", f);
  fclose(f);
  // Opening succeeds because SQLite does not read the file's header until a statement needs it.
  // The bad content therefore shows up at the first statement and not here.
  auto s = OpenRaw(path);
  ASSERT_TRUE(s);
  auto r = All(*s, "PRAGMA schema_version");
  ASSERT_FALSE(r);
  ASSERT_NE(rec(r.error()), nullptr);
  EXPECT_EQ(rec(r.error())->Code, "SQLITE_NOTADB");
  EXPECT_EQ(rec(r.error())->Hint, "The file is not an SQLite database, or is encrypted.");
}

TEST(SQLiteValues, CellsAndKinds) {
  TempDir dir;
  // The kinds expected below follow the declared column types, not the stored values: BOOLEAN
  // counts as Int, NUMERIC(10,2) as Decimal, and x, with no type and a NULL in the first row, as
  // Other. The second row holds the edge values: empty text and blob, floats that need an
  // exponent, and 9e999, which is too large for a double and is stored as infinity.
  auto path = MakeDB(dir.Path("v.db"),
                     "CREATE TABLE v(i INTEGER, r REAL, t VARCHAR(20), b BLOB, n NUMERIC(10,2), d DATETIME, "
                     "bo BOOLEAN, dp DOUBLE PRECISION, j JSON, x);"
                     "INSERT INTO v VALUES (42, 2.0, 'héllo', x'ab01', 1.5, '2024-01-02', 1, 0.5, '{}', NULL);"
                     "INSERT INTO v VALUES (-7, 1e15, '', x'', NULL, NULL, 0, 0.00001, NULL, 9e999);");
  auto s = OpenRaw(path);
  auto rows = s->Query(Context::Background(), "SELECT * FROM v", {});
  ASSERT_TRUE(rows) << rows.error().Message();
  const auto& cols = (*rows)->Columns();
  ASSERT_EQ(cols.size(), 10u);
  std::vector<Kind> kinds;
  for (const auto& c : cols) kinds.push_back(c.Kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Int, Kind::Float, Kind::Text, Kind::Bytes, Kind::Decimal, Kind::Time,
                                      Kind::Int, Kind::Float, Kind::JSON, Kind::Other}));
  EXPECT_EQ(cols[2].DBType, "VARCHAR(20)");
  EXPECT_TRUE(cols[0].Nullable);
  EXPECT_EQ(cols[0].Origin.Schema, "main");
  EXPECT_EQ(cols[0].Origin.Table, "v");
  EXPECT_EQ(cols[0].Origin.Column, "i");
  auto b = (*rows)->Next(Context::Background(), 10);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 2u);
  Row r0 = (*b)[0], r1 = (*b)[1];
  EXPECT_EQ(r0[0], Cell::Of("42"));
  EXPECT_EQ(r0[1], Cell::Of("2.0"));
  EXPECT_EQ(r0[2], Cell::Of("héllo"));
  // Blobs read as \x followed by lower-case hex digits, so the empty blob in the second row is the
  // bare prefix \x and stays distinct from both NULL and empty text.
  EXPECT_EQ(r0[3], Cell::Of("\\xab01"));
  EXPECT_EQ(r0[4], Cell::Of("1.5"));
  EXPECT_EQ(r0[9], Cell::NullCell());
  EXPECT_EQ(r1[1], Cell::Of("1e+15"));
  EXPECT_EQ(r1[2], Cell::Of(""));
  EXPECT_EQ(r1[3], Cell::Of("\\x"));
  EXPECT_EQ(r1[7], Cell::Of("1e-05"));
  EXPECT_EQ(r1[9], Cell::Of("Inf"));
  auto end = (*rows)->Next(Context::Background(), 10);
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), ErrEOF));
  // The end is sticky: asking again after the end gives the end again and neither restarts the
  // statement nor fails in another way.
  EXPECT_TRUE(Is((*rows)->Next(Context::Background(), 10).error(), ErrEOF));
  EXPECT_EQ((*rows)->Result(), (ExecResult{2, "SELECT 2"}));
}

// Every row on one page; the cells read back as rows, numbers as their
// text. Refuses the row that brings the text past limit.
class OnePage final : public CellWriter {
 public:
  // The vectors are sized here once and for 64 rows, so the pointers handed to the base class stay
  // good; the text buffer alone may move, and grow refreshes its pointer. The offsets have one
  // entry more than there are cells, because a cell's bytes end where the next cell's begin.
  OnePage(size_t cols, uint64_t limit)
      : CellWriter(cols), off(1 + 64 * cols), null(64 * cols / 64 + 1), kind(64 * cols) {
    text_ = text.data();
    off_ = off.data();
    null_ = null.data();
    kind_ = kind.data();
    pageRows_ = 64;
    limit_ = limit;
  }
  std::vector<Row> Read() const {
    std::vector<Row> out(static_cast<size_t>(rows_));
    // Cells are numbered row by row across the page: with 5 columns, cell 7 is row 1, column 2,
    // its null flag is bit 7 of word 0, and its bytes run from off[7] up to off[8]. The null flag
    // is looked at first, since a NULL has no bytes to decode.
    for (size_t k = 0; k < static_cast<size_t>(rows_) * Cols(); ++k) {
      if (null[k / 64] >> (k % 64) & 1) {
        out[k / Cols()].push_back(Cell::NullCell());
      } else if (kind[k] != 0) {
        const std::string_view bytes = std::string_view(text).substr(off[k], off[k + 1] - off[k]);
        const bool isFloat = kind[k] == CellFloat;
        // An integer keeps no byte more than it needs.
        if (isFloat) EXPECT_EQ(bytes.size(), NumberBytes);
        else EXPECT_EQ(bytes.size(), IntBytes(IntOfBytes(bytes.data(), bytes.size())));
        // Numbers are kept as raw bytes and become text only here: a float takes NumberBytes
        // bytes, an integer as few as hold it. NumberText writes the text into the buffer and
        // returns its length, so no terminating zero is needed.
        char buf[FloatChars];
        out[k / Cols()].push_back(Cell::Of(std::string(buf, NumberText(buf, bytes, isFloat))));
      } else {
        out[k / Cols()].push_back(Cell::Of(text.substr(off[k], off[k + 1] - off[k])));
      }
    }
    return out;
  }

 private:
  // Room is made for n more bytes after pos_, and the size at least doubles so that many small
  // cells do not each cause a copy. Resizing can move the string, so text_ has to be read again,
  // and cap_ must match the new size.
  void grow(size_t n) override {
    text.resize(std::max(pos_ + n, 2 * text.size()));
    text_ = text.data();
    cap_ = text.size();
  }
  // Called when a row's cells are already written, so the text may stand past the limit for a
  // moment. A refused row is undone by stepping k_ back one row, setting its kinds back to zero,
  // which Read takes for text, and moving pos_ back to where the row's first cell began. Text of
  // exactly limit_ bytes is still accepted.
  bool rowEnd() override {
    if (pos_ <= limit_) return true;
    k_ -= Cols();
    std::fill(kind.begin() + static_cast<std::ptrdiff_t>(k_), kind.begin() + static_cast<std::ptrdiff_t>(k_ + Cols()), 0);
    pos_ = off_[k_];
    return false;
  }
  std::string text;
  std::vector<uint32_t> off;
  std::vector<uint64_t> null;
  std::vector<uint8_t> kind;
};

// Cells written in place are the cells Next gives, and a refused row stays
// for the next read.
TEST(SQLiteValues, WrittenCellsAreTheCellsRead) {
  TempDir dir;
  auto path = MakeDB(dir.Path("w.db"),
                     "CREATE TABLE v(i INTEGER, r REAL, t TEXT, b BLOB, x);"
                     "INSERT INTO v VALUES (42, 2.0, 'héllo', x'ab01', NULL);"
                     "INSERT INTO v VALUES (-9223372036854775808, -0.0, '', x'', 9e999);"
                     "INSERT INTO v VALUES (0, 12.34, 'a longer text than sixteen bytes', NULL, 1.5e-5);"
                     "INSERT INTO v VALUES (7, 1e15, NULL, x'00ff', 'x');");
  auto s = OpenRaw(path);
  // The rows read through All are the reference; the same query is then run again through
  // NextPacked and must give equal rows. The values are chosen for the packing: the smallest
  // integer, a negative zero, empty and long text, infinity, and a blob with a zero byte in it.
  auto all = All(*s, "SELECT * FROM v");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 4u);
  auto rows = s->Query(Context::Background(), "SELECT * FROM v", {});
  ASSERT_TRUE(rows);
  OnePage w(5, UINT64_MAX);
  ASSERT_TRUE((*rows)->NextPacked(Context::Background(), 10, w));
  EXPECT_EQ(w.Read(), *all);
  EXPECT_TRUE(Is((*rows)->NextPacked(Context::Background(), 10, w).error(), ErrEOF));

  // 42 (1 byte), 2.0 (8), héllo, \xab01 and NULL come to 21 bytes; the
  // second row passes 40.
  rows = s->Query(Context::Background(), "SELECT * FROM v", {});
  ASSERT_TRUE(rows);
  // The second row's integer takes 8 bytes, its float 8 and its empty blob's \x 2, which brings
  // the 21 bytes to 39; the last cell then passes 40 and the whole row is refused.
  OnePage small(5, 40);
  ASSERT_TRUE((*rows)->NextPacked(Context::Background(), 10, small));
  EXPECT_EQ(small.Read(), std::vector<Row>(all->begin(), all->begin() + 1));
  // Reading goes on with the refused row and switches from packed to plain rows in the middle of a
  // result. The row must be neither lost nor counted twice, hence the total of 4 below.
  auto rest = (*rows)->Next(Context::Background(), 10);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, std::vector<Row>(all->begin() + 1, all->end()));
  EXPECT_EQ((*rows)->Result().RowsAffected, 4);
}

TEST(SQLiteValues, ExpressionKindFromFirstRow) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("e.db"), "CREATE TABLE t(a)"));
  // An expression has no declared type, so its kind comes from the value in the first row, and it
  // is already known before Next is called. With no row to look at, as in the second query, the
  // kind falls back to Other.
  auto rows = s->Query(Context::Background(), "SELECT 1 + 1", {});
  EXPECT_EQ((*rows)->Columns()[0].Kind, Kind::Int);
  (void)(*rows)->Close();  // clean-up: a failed close does not change what the test checked
  rows = s->Query(Context::Background(), "SELECT 1 + 1 WHERE 0", {});
  EXPECT_EQ((*rows)->Columns()[0].Kind, Kind::Other);
  (void)(*rows)->Close();  // clean-up: a failed close does not change what the test checked
}

// Integers read as their digits at every length (each power of ten and
// its neighbours), with a sign and at the bounds, by Next and NextPacked;
// packed, at every length in bytes (each signed byte bound and its
// neighbours).
TEST(SQLiteValues, IntegersAsTheirDigits) {
  TempDir dir;
  std::vector<int64_t> values = {0, 1, 9, 42, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  // The bound is tested after the values are added and before p is multiplied. The last p is
  // 10^18, since a further step to 10^19 would overflow int64_t.
  for (int64_t p = 10;; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1}) values.insert(values.end(), {v, -v});
    if (p > std::numeric_limits<int64_t>::max() / 10) break;
  }
  // The widths run 7, 15 and so on to 55, the value bits of one to seven signed bytes. For 7 bits,
  // b is 128: 127 and -128 still fit one byte, while 128 and -129 need two. The bounds of eight
  // bytes are the minimum and maximum in the list above.
  for (int bits = 7; bits < 63; bits += 8) {
    const int64_t b = int64_t{1} << bits;  // the first value a byte more holds
    for (int64_t v : {b - 1, b, b + 1}) values.insert(values.end(), {v, -v});
  }
  // One transaction around the inserts spares SQLite a commit to disk for each row. Some values
  // occur more than once, such as 9, which does no harm in a column without a unique constraint.
  std::string sql = "CREATE TABLE v(i INTEGER); BEGIN;";
  std::vector<Row> want;
  for (int64_t v : values) {
    sql += "INSERT INTO v VALUES (" + std::to_string(v) + ");";
    want.push_back(Row{Cell::Of(std::to_string(v))});
  }
  sql += "COMMIT;";
  auto s = OpenRaw(MakeDB(dir.Path("i.db"), sql));
  auto read = All(*s, "SELECT i FROM v");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, want);
  auto rows = s->Query(Context::Background(), "SELECT i FROM v", {});
  ASSERT_TRUE(rows);
  std::vector<Row> packed;
  for (;;) {
    // A fresh writer is needed for each page, as it starts with empty offsets and null flags. The
    // list holds 156 values, more than the 64 rows a page takes, so the loop also covers carrying
    // on from one page to the next.
    OnePage w(1, UINT64_MAX);
    auto st = (*rows)->NextPacked(Context::Background(), 64, w);
    if (!st) {
      EXPECT_TRUE(Is(st.error(), ErrEOF)) << st.error().Message();
      break;
    }
    auto page = w.Read();
    packed.insert(packed.end(), page.begin(), page.end());
  }
  EXPECT_EQ(packed, want);
}

TEST(SQLiteValues, FormatFloatTable) {
  struct Case {
    double in;
    const char* out;
  };
  // The bounds between the two forms are 1e-4 and 1e15: 0.0001 is still written out in full, while
  // 1.5e-5 and 1e15 get an exponent of at least two digits. A whole number keeps a .0 so that it
  // still reads as a float, and the products that overflow give the infinities.
  for (auto c : std::vector<Case>{{0, "0.0"}, {3, "3.0"}, {0.1, "0.1"}, {1e15, "1e+15"}, {1.5e-5, "1.5e-05"},
                                  {-2.25e20, "-2.25e+20"}, {123456.789, "123456.789"}, {1e300 * 1e10, "Inf"},
                                  {-1e300 * 1e10, "-Inf"}, {std::nan(""), "NaN"}, {0.0001, "0.0001"}})
    EXPECT_EQ(FormatFloat(c.in), c.out) << c.in;
}

// The forms found without to_chars's digit search are its forms: values of
// few decimals, values near the bounds of that search, and values of many.
TEST(SQLiteValues, FormatFloatAgreesWithShortestDigits) {
  // The reference picks the form by size and leaves the digits to std::to_chars, which gives the
  // fewest that read back as the same double. Zero is kept out of the exponent form by its own
  // test, as it lies below 1e-4 and must come out as 0.0.
  auto shortest = [](double x) {
    char buf[64];
    const double a = std::fabs(x);
    const auto form = a != 0 && (a < 1e-4 || a >= 1e15) ? std::chars_format::scientific : std::chars_format::fixed;
    std::string s(buf, std::to_chars(buf, buf + sizeof buf, x, form).ptr);
    if (form == std::chars_format::fixed && s.find('.') == std::string::npos) s += ".0";
    return s;
  };
  std::vector<double> values = {0x1p40, 0x1p40 - 1, 0x1p40 / 10 + 0.1, 1e-4, 1e15 - 1, 999999999999.5, 0.1 + 0.2,
                                1.0 / 3, 2.675, 1e-9, 123456.7890123};
  // Dividing by powers of ten gives values of few decimals on both sides of 1e-4: at scale 1e6, i
  // = 99 still needs an exponent and i = 100 does not. At i = 0 the negated check below also
  // covers negative zero, which keeps its sign.
  for (double scale : {1.0, 10.0, 100.0, 1000.0, 1e6, 1e9})
    for (int i = 0; i < 20000; ++i) values.push_back(i / scale);
  // The fixed seed makes a failure repeatable. Drawing the exponent and not the value spreads the
  // samples evenly over the powers of ten; drawing the value itself would put nearly all of them
  // close to 1e15.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(-4, 15);
  for (int i = 0; i < 20000; ++i) values.push_back(std::pow(10.0, exponent(rng)));
  for (double v : values) {
    ASSERT_EQ(FormatFloat(v), shortest(v)) << v;
    ASSERT_EQ(FormatFloat(-v), shortest(-v)) << v;
  }
}

TEST(SQLiteStatements, TagsAndRowsAffected) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("t.db"), "CREATE TABLE t(id INTEGER PRIMARY KEY, a)"));
  struct Case {
    const char* sql;
    int64_t rows;
    const char* tag;
  };
  // The cases run in order on one session and build on each other: the updates need the two
  // inserted rows, END closes the transaction that BEGIN opened, and the delete removes the row
  // with id 1. END is reported as COMMIT, UNIQUE and TEMP drop out of the tag, and a statement
  // starting with WITH is tagged by that word alone although its row is still counted.
  std::vector<Case> cases = {
      {"INSERT INTO t(a) VALUES (1), (2)", 2, "INSERT 2"},
      {"UPDATE t SET a = 3 WHERE 0", 0, "UPDATE 0"},
      {"UPDATE t SET a = 3", 2, "UPDATE 2"},
      {"CREATE UNIQUE INDEX ix ON t(a, id)", 0, "CREATE INDEX"},
      {"create temp table tt(a)", 0, "CREATE TABLE"},
      {"SELECT 1", 1, "SELECT 1"},
      {"SELECT 1;", 1, "SELECT 1"},
      {"SELECT 1; -- done", 1, "SELECT 1"},
      {"PRAGMA user_version = 3", 0, "PRAGMA"},
      {"BEGIN", 0, "BEGIN"},
      {"END", 0, "COMMIT"},
      {"-- only a comment", 0, ""},
      {"DELETE FROM t WHERE id = 1", 1, "DELETE 1"},
      {"INSERT INTO t(a) VALUES (9) RETURNING id", 1, "INSERT 1"},
      {"WITH x AS (SELECT 5) INSERT INTO t(a) SELECT * FROM x", 1, "WITH"},
  };
  for (const auto& c : cases) {
    auto r = s->Exec(Context::Background(), c.sql, {});
    ASSERT_TRUE(r) << c.sql << ": " << r.error().Message();
    EXPECT_EQ(*r, (ExecResult{c.rows, c.tag})) << c.sql;
  }
  // A semicolon or a comment after the statement is accepted in the table above, but a second
  // statement is not. The refusal comes before anything runs: the insert below leaves no row with
  // a = 100.
  auto two = s->Exec(Context::Background(), "SELECT 1; SELECT 2", {});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "ERROR: one statement at a time: the text has more after the first statement");
  auto ins = s->Exec(Context::Background(), "INSERT INTO t(a) VALUES (100); DELETE FROM t", {});
  ASSERT_FALSE(ins);
  EXPECT_EQ(All(*s, "SELECT count(*) FROM t WHERE a = 100")->at(0)[0].Text, "0");
}

// The tag is taken from the leading words in upper case, with VIRTUAL left out. Text that starts
// with a bracket has no leading word and gets an empty tag.
TEST(SQLiteStatements, CompletionTagTable) {
  EXPECT_EQ(CompletionTag("drop view v", 0, false), "DROP VIEW");
  EXPECT_EQ(CompletionTag("CREATE VIRTUAL TABLE f USING fts5(a)", 0, false), "CREATE TABLE");
  EXPECT_EQ(CompletionTag("ALTER TABLE t ADD COLUMN c", 0, false), "ALTER TABLE");
  EXPECT_EQ(CompletionTag("(SELECT 1)", 1, true), "");
  EXPECT_EQ(CompletionTag("VACUUM", 0, false), "VACUUM");
  EXPECT_EQ(CompletionTag("replace into t values(1)", 1, false), "REPLACE 1");
}

TEST(SQLiteBind, ValuesOfEveryKind) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("b.db"), "CREATE TABLE b(v)"));
  // The column has no declared type, so SQLite converts nothing and typeof shows how each value
  // was bound. An unsigned value above the int64_t maximum is bound as text so that no digit is
  // lost, while 7 fits and stays an integer. Empty Bytes must become an empty blob, not NULL, and
  // the last string is given its length because it holds a zero byte.
  Args args = {std::monostate{}, true, int64_t{-5}, uint64_t{18446744073709551615ull}, uint64_t{7}, 2.5,
               std::string("it's"), Bytes{}, Bytes{std::string("\x00\xff", 2)}};
  for (const auto& a : args) ASSERT_TRUE(s->Exec(Context::Background(), "INSERT INTO b VALUES (?1)", {a}));
  auto rows = All(*s, "SELECT typeof(v), quote(v) FROM b ORDER BY rowid");
  ASSERT_TRUE(rows);
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r[0].Text + " " + r[1].Text);
  EXPECT_EQ(got, (std::vector<std::string>{"null NULL", "integer 1", "integer -5", "text '18446744073709551615'",
                                           "integer 7", "real 2.5", "text 'it''s'", "blob X''", "blob X'00FF'"}));
  // A wrong number of values is refused before the statement runs, so the table still has the nine
  // rows from the loop above.
  auto bad = s->Exec(Context::Background(), "INSERT INTO b VALUES (?1), (?2)", {int64_t{1}, int64_t{2}, int64_t{3}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(rec(bad.error())->Message, "the statement has 2 parameters, and 3 values were given");
  EXPECT_EQ(All(*s, "SELECT count(*) FROM b")->at(0)[0].Text, "9");
}

TEST(SQLiteErrors, CodesPositionsAndHints) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("e.db"), "CREATE TABLE t(id INTEGER PRIMARY KEY, u UNIQUE, c CHECK (c > 0))"));
  struct Case {
    const char* sql;
    const char* code;
    const char* text;
  };
  // This row is what the cases collide with: the second repeats its u and the last its id. The
  // third breaks only the CHECK, so each constraint reports its own extended code.
  ASSERT_TRUE(s->Exec(Context::Background(), "INSERT INTO t VALUES (1, 1, 1)", {}));
  std::vector<Case> cases = {
      {"SELECT * FROM nope", "SQLITE_ERROR", "ERROR: no such table: nope (SQLITE_ERROR)"},
      {"INSERT INTO t VALUES (2, 1, 1)", "SQLITE_CONSTRAINT_UNIQUE", "ERROR: UNIQUE constraint failed: t.u (SQLITE_CONSTRAINT_UNIQUE)"},
      {"INSERT INTO t VALUES (3, 3, -1)", "SQLITE_CONSTRAINT_CHECK", nullptr},
      {"INSERT INTO t VALUES (1, 4, 1)", "SQLITE_CONSTRAINT_PRIMARYKEY", nullptr},
  };
  for (const auto& c : cases) {
    auto r = s->Exec(Context::Background(), c.sql, {});
    ASSERT_FALSE(r) << c.sql;
    ASSERT_NE(rec(r.error()), nullptr);
    EXPECT_EQ(rec(r.error())->Code, c.code);
    EXPECT_EQ(rec(r.error())->Severity, "ERROR");
    if (c.text) {
      EXPECT_EQ(r.error().Message(), c.text);
    }
    EXPECT_FALSE(ConnLost(r.error()));
  }
  auto r = s->Exec(Context::Background(), "SELECT 'é', nope FROM t", {});
  ASSERT_FALSE(r);
  // Positions count from 1: nope starts at character 13, but at byte 14, because é takes two bytes
  // in UTF-8.
  EXPECT_EQ(rec(r.error())->Position, 13);  // characters, not bytes
  // SQLite keeps the primary code in the low byte of an extended one: 522 is 2 * 256 + 10, and 10
  // is SQLITE_IOERR. An extended code without a name of its own is shown as the primary name with
  // the number, and one whose low byte is unknown too as the bare number.
  EXPECT_EQ(CodeName(522), "SQLITE_IOERR (522)");
  EXPECT_EQ(CodeName(1555), "SQLITE_CONSTRAINT_PRIMARYKEY");
  EXPECT_EQ(CodeName(99999), "99999");
  // The session stays usable after errors.
  EXPECT_TRUE(s->Exec(Context::Background(), "SELECT 1", {}));
  EXPECT_EQ(s->TxStatus(), TxStatus::Idle);
}

TEST(SQLiteReadOnly, FileOpenedReadOnly) {
  TempDir dir;
  auto path = MakeDB(dir.Path("ro.db"), "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
  auto s = OpenRaw(path, true);
  EXPECT_EQ(All(*s, "SELECT a FROM t")->at(0)[0].Text, "1");
  auto w = s->Exec(Context::Background(), "INSERT INTO t VALUES (2)", {});
  ASSERT_FALSE(w);
  EXPECT_EQ(rec(w.error())->Code, "SQLITE_READONLY");
  EXPECT_EQ(rec(w.error())->Hint,
            "The file is open read-only (the connection says so, or the file or its folder cannot be written).");
  // A read-only begin on a read-only file is a plain BEGIN, no pragma.
  std::vector<std::string> side;
  dynamic_cast<SideLogger&>(*s).OnSideStatement([&](const SideStatement& st) { side.push_back(st.SQL); });
  // Casting to a reference throws if the session does not offer the interface, which ends the test
  // at once.
  ASSERT_TRUE(dynamic_cast<ReadOnlyBeginner&>(*s).BeginReadOnly(Context::Background(), "BEGIN /* read only */"));
  EXPECT_EQ(s->TxStatus(), TxStatus::Active);
  ASSERT_TRUE(s->Exec(Context::Background(), "COMMIT", {}));
  EXPECT_TRUE(side.empty());
}

TEST(SQLiteReadOnly, ReadOnlyTransactionOnWritableFile) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("rw.db"), "CREATE TABLE t(a)"));
  std::vector<std::string> side;
  dynamic_cast<SideLogger&>(*s).OnSideStatement([&](const SideStatement& st) {
    side.push_back(st.SQL);
    EXPECT_FALSE(st.Err.has_value());
  });
  Dialect d;
  // Both ways of ending the transaction have to lift the restriction, because query_only belongs
  // to the connection and would otherwise outlive the transaction. The failed insert leaves the
  // transaction open, so the COMMIT or ROLLBACK after it is still valid, and the insert after the
  // end proves that writing works again.
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    side.clear();
    ASSERT_TRUE(dynamic_cast<ReadOnlyBeginner&>(*s).BeginReadOnly(Context::Background(), d.ReadOnlyTxBegin()));
    EXPECT_EQ(s->TxStatus(), TxStatus::Active);
    auto w = s->Exec(Context::Background(), "INSERT INTO t VALUES (1)", {});
    ASSERT_FALSE(w);
    EXPECT_EQ(rec(w.error())->Code, "SQLITE_READONLY");
    ASSERT_TRUE(s->Exec(Context::Background(), end, {}));
    EXPECT_EQ(s->TxStatus(), TxStatus::Idle);
    EXPECT_TRUE(s->Exec(Context::Background(), "INSERT INTO t VALUES (1)", {})) << end;
    EXPECT_EQ(side, (std::vector<std::string>{"PRAGMA query_only = ON", "PRAGMA query_only = OFF"}));
  }
  // Read-only is the caller's typed request, not something the text says:
  // the same words sent as a statement open an ordinary transaction.
  side.clear();
  ASSERT_TRUE(s->Exec(Context::Background(), d.ReadOnlyTxBegin(), {}));
  EXPECT_TRUE(s->Exec(Context::Background(), "INSERT INTO t VALUES (1)", {}));
  ASSERT_TRUE(s->Exec(Context::Background(), "ROLLBACK", {}));
  EXPECT_TRUE(side.empty());
}

TEST(SQLiteRows, BatchesAndErrorsAfterRows) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("r.db"),
                          "CREATE TABLE t(a); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < "
                          "600) INSERT INTO t SELECT x FROM c;"));
  auto rows = s->Query(Context::Background(), "SELECT a FROM t ORDER BY a", {});
  ASSERT_TRUE(rows);
  // A batch size of 0 still gives one row, so a caller cannot loop for ever without moving on. The
  // batches add up to the whole table: 1 + 500 + 99 = 600.
  EXPECT_EQ((*rows)->Next(Context::Background(), 0)->size(), 1u);
  EXPECT_EQ((*rows)->Next(Context::Background(), 500)->size(), 500u);
  // While a result is open the connection refuses another statement.
  auto busy = s->Exec(Context::Background(), "SELECT 1", {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Message(), "sqlite: a statement is already running on this connection");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The cancelled context fails this one call only. The result stays open and loses no row, as the
  // 99 rows read next show.
  auto c = (*rows)->Next(ctx, 10);
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsCanceled(c.error()));
  EXPECT_EQ((*rows)->Next(Context::Background(), 1000)->size(), 99u);
  EXPECT_TRUE(Is((*rows)->Next(Context::Background(), 1).error(), ErrEOF));
  EXPECT_EQ((*rows)->Result().RowsAffected, 600);

  // A stepping error is handed out on the call after the rows before it.
  rows = s->Query(Context::Background(), "SELECT CASE WHEN a < 3 THEN a ELSE json(a || 'x') END FROM t", {});
  ASSERT_TRUE(rows) << rows.error().Message();
  auto first = (*rows)->Next(Context::Background(), 10);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  auto err = (*rows)->Next(Context::Background(), 10);
  ASSERT_FALSE(err);
  EXPECT_EQ(rec(err.error())->Code, "SQLITE_ERROR");
  EXPECT_TRUE(Is((*rows)->Next(Context::Background(), 10).error(), ErrEOF));
  EXPECT_TRUE(s->Exec(Context::Background(), "SELECT 1", {}));
}

TEST(SQLiteRows, ColumnsAddedByAnotherConnectionShow) {
  TempDir dir;
  auto path = MakeDB(dir.Path("c.db"), "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
  auto reader = OpenRaw(path);
  auto first = reader->Query(Context::Background(), "SELECT * FROM t", {});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->Columns().size(), 1u);
  // The reader's statement has to end before the other connection alters the table: with a
  // rollback journal, an open read holds a lock that keeps a writer from committing.
  ASSERT_TRUE((*first)->Close());
  auto writer = OpenRaw(path);
  ASSERT_TRUE(writer->Exec(Context::Background(), "ALTER TABLE t ADD COLUMN b", {}));
  // SQLite notices the changed schema when the statement is stepped and prepares it again by
  // itself. The column list must therefore reflect the statement after that, or it would still
  // show one column for rows of two cells.
  auto again = reader->Query(Context::Background(), "SELECT * FROM t", {});
  ASSERT_TRUE(again) << again.error().Message();
  ASSERT_EQ((*again)->Columns().size(), 2u);
  EXPECT_EQ((*again)->Columns()[1].Name, "b");
  auto rows = (*again)->Next(Context::Background(), 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).size(), 2u);
}

TEST(SQLiteCancel, LongQueryStopsOnCancelAndContext) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("c.db"), "CREATE TABLE t(a)"));
  const char* forever =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  EXPECT_TRUE(s->Cancel(Context::Background()));  // nothing running: nothing happens
  {
    // the cancel may land before or after the statement ends; either is fine
    bexlune::testing::Repeat canceller([&] { (void)s->Cancel(Context::Background()); });
    auto r = s->Exec(Context::Background(), forever, {});
    // The cancels are stopped before anything else runs on the session, so that a late one cannot
    // hit a later statement. They are repeated because one that arrives before the query has
    // started does nothing, and the query would then never end.
    canceller.Stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(rec(r.error())->Code, "SQLITE_INTERRUPT");
    EXPECT_TRUE(rec(r.error())->Canceled);
    EXPECT_TRUE(IsCanceled(r.error()));
  }
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
    auto r = s->Exec(ctx, forever, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsCanceled(r.error()));
  }
  EXPECT_EQ(All(*s, "SELECT 7")->at(0)[0].Text, "7");
}

// A statement waiting for another program's lock stops waiting on cancel.
TEST(SQLiteCancel, LockWaitEndsOnCancel) {
  TempDir dir;
  auto path = MakeDB(dir.Path("l.db"), "CREATE TABLE t(a)");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once and keeps it until the ROLLBACK below, so the
  // session's insert has to wait.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
  auto s = OpenRaw(path);
  // The lambda limits the canceller's life to this one Exec: it is gone before the checks and the
  // later inserts, which must not be cancelled.
  auto r = [&] {
    // the cancel may land before or after the statement ends; either is fine
    bexlune::testing::Repeat canceller([&] { (void)s->Cancel(Context::Background()); });
    return s->Exec(Context::Background(), "INSERT INTO t VALUES (2)", {});
  }();
  ASSERT_FALSE(r);
  // A cancel that lands before the statement starts waiting interrupts it
  // instead; either way the statement ends as cancelled.
  const std::string code = rec(r.error())->Code;
  EXPECT_TRUE(code == "SQLITE_BUSY" || code == "SQLITE_INTERRUPT") << code;
  EXPECT_TRUE(IsCanceled(r.error()));
  // Without a cancel the wait ends at the busy limit, as a plain busy error.
  {
    Override shortBusy(BusyTimeoutMillis, 30);
    r = s->Exec(Context::Background(), "INSERT INTO t VALUES (2)", {});
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(rec(r.error())->Code, "SQLITE_BUSY");
  EXPECT_FALSE(IsCanceled(r.error()));
  EXPECT_EQ(rec(r.error())->Hint,
            "Another connection or program holds a lock on the file. Wait for it, then run the statement again.");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Without a cancel the write goes through once the lock is gone.
  EXPECT_TRUE(s->Exec(Context::Background(), "INSERT INTO t VALUES (3)", {}));
}

TEST(SQLiteClose, TwiceAndAfter) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("x.db"), "CREATE TABLE t(a)"));
  EXPECT_TRUE(s->Close());
  // Closing twice succeeds both times, so an owner may close again without keeping track of it.
  EXPECT_TRUE(s->Close());
  auto r = s->Exec(Context::Background(), "SELECT 1", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrClosed));
}

TEST(SQLiteClose, InterruptsRunningStatement) {
  TempDir dir;
  bexlune::testing::SteppingProbe probe;
  auto s = OpenRaw(MakeDB(dir.Path("x.db"), "CREATE TABLE t(a)"));
  bexlune::Result<ExecResult> r;
  std::jthread runner([&] { r = s->Exec(Context::Background(), bexlune::testing::SteppingProbe::kEndless, {}); });
  // EXPECT and not ASSERT: a return at this point would destroy runner, whose destructor joins a
  // thread still inside an endless statement. Going on to Close ends that statement in either
  // case.
  EXPECT_TRUE(probe.Wait());
  EXPECT_TRUE(s->Close());
  // The runner thread writes r, so it may be read only after the join.
  runner.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsCanceled(r.error()));
}

TEST(SQLiteSession, StartDatabaseVersionTx) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("app.db"), "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p REFERENCES p(id));"));
  // SQLite leaves foreign keys unenforced by default on each new connection, so the insert below,
  // which names a parent 5 that does not exist, would pass without Start.
  ASSERT_TRUE(dynamic_cast<Starter&>(*s).Start(Context::Background(), *s));
  // Start turned foreign keys on.
  auto fk = s->Exec(Context::Background(), "INSERT INTO c VALUES (5)", {});
  ASSERT_FALSE(fk);
  EXPECT_EQ(rec(fk.error())->Code, "SQLITE_CONSTRAINT_FOREIGNKEY");
  EXPECT_EQ(s->Database(), "app.db");
  EXPECT_EQ(s->ServerVersion(), sqlite3_libversion());
  // A SAVEPOINT outside a transaction opens one, and releasing the outermost savepoint commits it.
  // The status has to follow SQLite's own state and not just look for BEGIN and COMMIT.
  ASSERT_TRUE(s->Exec(Context::Background(), "SAVEPOINT a", {}));
  EXPECT_EQ(s->TxStatus(), TxStatus::Active);
  ASSERT_TRUE(s->Exec(Context::Background(), "RELEASE a", {}));
  EXPECT_EQ(s->TxStatus(), TxStatus::Idle);
  // Optional abilities are found by casting to their interface, so the session must not inherit
  // from those it does not support.
  EXPECT_EQ(dynamic_cast<Noticer*>(s.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Describer*>(s.get()), nullptr);
}

}  // namespace
}  // namespace bexlune::driver::sqlite
