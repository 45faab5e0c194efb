/*
 * Tests the paged row buffer, the one-line display text, the date and time type lookup and the
 * fetch loop. Buffer tests append rows or ready-packed pieces and read the cells back, largely
 * against text that names the cell's own row and column, so a cell in the wrong place fails. Fetch
 * tests drive a session through fetch on the test's own thread, or through Fetch with a task group
 * and a queue of posted work. Tests that need a small page limit change the global MaxPageText and
 * restore it before any check on the outcome that could return early, so nothing else may pack
 * pages meanwhile.
 */
#include "app/hub/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

#include "app/fake_session_test.h"
#include "app/number_rows_test.h"

namespace bexlune::app {
namespace {

std::vector<driver::Column> columns(int n) {
  std::vector<driver::Column> c;
  for (int i = 0; i < n; ++i) c.push_back(driver::Column{.Name = "c" + std::to_string(i)});
  return c;
}

// Each cell spells its position, such as "r12c1" for row 12, column 1. Passing the buffer's
// current length as from keeps the names in step with the row numbers across several appends.
std::vector<driver::Row> numbered(int from, int count, int ncols = 2) {
  std::vector<driver::Row> rows;
  for (int r = from; r < from + count; ++r) {
    driver::Row row;
    for (int c = 0; c < ncols; ++c) row.push_back(driver::Cell::Of("r" + std::to_string(r) + "c" + std::to_string(c)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Copies the text out, so the result outlives the frame. A null cell comes back as an empty string
// here, so tests that tell null from empty must read the cell itself.
std::string text(const Rows& r, int row, int col) { return std::string(r.View(row, col).Text); }

TEST(Rows, PagesPackAtFiveHundredAndUnpackToGrow) {
  Rows r;
  r.cols = columns(2);
  ASSERT_TRUE(r.append(numbered(0, 500)));
  EXPECT_EQ(r.pages.size(), 1u);
  EXPECT_TRUE(r.open.empty());
  // Row 500 does not fill a page, so it waits unpacked in open until finish packs it as a page of
  // one row.
  ASSERT_TRUE(r.append(numbered(500, 1)));
  EXPECT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.open.size(), 1u);
  r.finish(false, std::nullopt);
  EXPECT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[1]->rows, 1);
  EXPECT_TRUE(r.open.empty());
  // A page that is read now stays alive until the frame ends.
  std::string_view before = r.View(500, 1).Text;
  // The last page holds one row, so the append unpacks it and puts its row in open with the ten
  // new ones. The view taken above still points into the dropped page, which the buffer keeps
  // until EndFrame.
  ASSERT_TRUE(r.append(numbered(501, 10)));
  EXPECT_EQ(before, "r500c1");
  r.EndFrame();
  EXPECT_EQ(r.Len(), 511);
  // 511 rows are one full page and 11 open rows.
  EXPECT_EQ(r.pages.size(), 1u);
  for (int row = 498; row < 511; ++row)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(text(r, row, c), "r" + std::to_string(row) + "c" + std::to_string(c));
  // The open rows have a display page too, so there is one entry more than there are packed pages.
  EXPECT_EQ(r.disp.size(), 2u);
}

// Pages packed elsewhere and handed over in pieces cut anywhere: every
// page but the last holds 500 rows, cells (nulls and short rows among
// them) read back as given, and a page that was lent stays whole.
TEST(Rows, PackedPiecesJoinIntoFullPages) {
  auto row = [](int r) {
    driver::Row row;
    for (int c = 0; c < 3; ++c) {
      // The nulls fall on a diagonal with a period of 7, which does not divide 500, so they sit at
      // different offsets in successive pages and a null bitmap joined at the wrong bit shows up.
      if ((r + c) % 7 == 0) row.push_back(driver::Cell::NullCell());
      else row.push_back(driver::Cell::Of("r" + std::to_string(r) + "c" + std::to_string(c)));
    }
    if (r % 11 == 0) row.pop_back();  // a short row: its last cell is null
    return row;
  };
  // Packs a whole piece into one page whatever its size, so a piece of 1200 rows is a page longer
  // than the buffer keeps. The buffer has to cut it as well as join it.
  auto piece = [&](int from, int count) {
    std::vector<driver::Row> rows;
    for (int r = from; r < from + count; ++r) rows.push_back(row(r));
    pageBuilder b(3);
    b.Add(rows);
    return PackedRows{.Pages = {b.Take()}, .Count = count};
  };
  // The sizes meet page ends in different ways: 7 + 493 fills a page exactly, 250 + 251 passes one
  // by a single row, 499 + 2 straddles one, and 1200 or 1500 rows span several at once.
  const std::vector<std::vector<int>> cases = {
      {500, 500, 1},  {7, 493, 250, 251, 1}, {1, 1, 1, 1200}, {499, 2, 998, 3}, {1500},
  };
  for (const auto& sizes : cases) {
    Rows r;
    r.cols = columns(3);
    int n = 0;
    std::pair<CellView, std::shared_ptr<const void>> lent;
    for (int size : sizes) {
      ASSERT_TRUE(r.add(r.cols, piece(n, size)));
      n += size;
      // Lends from the first piece alone, then holds it while later pieces join or replace that
      // page. The last row of the piece is taken because it lies nearest the join.
      if (!lent.second) lent = r.Lend(n - 1, 1);
    }
    r.finish(false, std::nullopt);
    const std::string what = ::testing::PrintToString(sizes);
    ASSERT_EQ(r.Len(), n) << what;
    // Rounds up to whole pages: 1001 rows give (1001 + 499) / 500 = 3, and 1500 rows give 3 with
    // none left over.
    ASSERT_EQ(r.pages.size(), static_cast<size_t>((n + 499) / 500)) << what;
    for (size_t p = 0; p + 1 < r.pages.size(); ++p) EXPECT_EQ(r.pages[p]->rows, 500) << what;
    EXPECT_EQ(r.disp.size(), r.pages.size()) << what;
    for (int i = 0; i < n; ++i) {
      const driver::Row want = row(i);
      for (int c = 0; c < 3; ++c) {
        // The length is tested first because a short row has no third cell to index.
        const bool null = c >= static_cast<int>(want.size()) || want[static_cast<size_t>(c)].Null;
        const CellView v = r.View(i, c);
        ASSERT_EQ(v.Null, null) << what << " row " << i << " col " << c;
        if (!null) {
          ASSERT_EQ(v.Text, want[static_cast<size_t>(c)].Text) << what << " row " << i;
        }
      }
    }
    const driver::Row first = row(sizes[0] - 1);
    // With sizes that begin with 7 the lent cell is row 6, column 1, and (6 + 1) % 7 is 0, so it
    // is null and has no text to compare. Column 1 exists in short rows too, since they lose their
    // third cell.
    if (!first[1].Null) {
      EXPECT_EQ(lent.first.Text, first[1].Text) << what;
    }
  }
}

// A packed cell is lent without a copy and stays readable for as long as
// it is held, even once the buffer has let its page go; a row not packed
// yet is lent as a copy.
TEST(Rows, LentCellsOutliveTheirPage) {
  Rows r;
  r.cols = columns(2);
  ASSERT_TRUE(r.append(numbered(0, 10)));
  r.finish(false, std::nullopt);
  auto [packed, page] = r.Lend(9, 1);
  // The holder is the page itself, which shows that nothing was copied.
  EXPECT_EQ(page, r.pages[0]);
  ASSERT_TRUE(r.append(numbered(10, 5)));  // the page is unpacked to grow
  // Ends the buffer's own hold on the dropped page, so from here the text is alive through page
  // alone.
  r.EndFrame();
  EXPECT_TRUE(r.pages.empty());
  EXPECT_EQ(packed.Text, "r9c1");
  // Row 12 is among the 15 open rows, so the holder is a copy of its own and not a page.
  auto [open, copy] = r.Lend(12, 0);
  EXPECT_FALSE(open.Null);
  EXPECT_EQ(open.Text, "r12c0");
  EXPECT_NE(copy, nullptr);
}

TEST(Rows, NullAndEmptyStayApart) {
  auto r = Rows::NewRows(columns(3), {{driver::Cell::NullCell(), driver::Cell::Of(""), driver::Cell::Of("x")},
                                      {driver::Cell::Of("y")}});
  // A null cell also copies out with empty text, so the Null flag is the one thing that separates
  // it from the empty cell beside it.
  EXPECT_TRUE(r->Cell(0, 0).Null);
  EXPECT_EQ(r->Cell(0, 0).Text, "");
  EXPECT_FALSE(r->Cell(0, 1).Null);
  EXPECT_EQ(r->Cell(0, 1).Text, "");
  EXPECT_EQ(r->Cell(0, 2).Text, "x");
  // A row with fewer cells than columns reads null in the rest.
  EXPECT_EQ(r->Cell(1, 0).Text, "y");
  EXPECT_TRUE(r->Cell(1, 2).Null);
  EXPECT_EQ(r->Row(0), (driver::Row{driver::Cell::NullCell(), driver::Cell::Of(""), driver::Cell::Of("x")}));
  EXPECT_FALSE(r->Loading());
}

TEST(Rows, FrozenCopyReadsWhileTheBufferGrows) {
  Rows r;
  r.cols = columns(2);
  // 700 rows are one packed page and 200 open rows, so the frozen copy has to share the first and
  // copy the second.
  ASSERT_TRUE(r.append(numbered(0, 700)));
  auto f = r.frozen();
  ASSERT_TRUE(r.append(numbered(700, 1000)));
  r.finish(false, std::nullopt);
  EXPECT_EQ(f->Len(), 700);
  // Row 699 was open when the copy was made and has since been packed by the buffer. Row 10 lies
  // in the page both share.
  EXPECT_EQ(text(*f, 699, 1), "r699c1");
  EXPECT_EQ(text(*f, 10, 0), "r10c0");
  EXPECT_EQ(f->pages[0], r.pages[0]);  // shared, immutable
  EXPECT_EQ(text(r, 1699, 0), "r1699c0");
}

TEST(Rows, FrozenCopyIsReadByAnotherTask) {
  Rows r;
  r.cols = columns(2);
  ASSERT_TRUE(r.append(numbered(0, 1250)));
  r.seal();  // the partial last page is packed too
  auto f = r.frozen();
  ASSERT_EQ(f->pages.size(), 3u);
  // Holds the reader back until the buffer is about to grow, so that reading and appending can
  // overlap.
  std::latch go(1);
  // A plain counter is enough: the reader alone writes it, and it is read here after join.
  size_t seen = 0;
  std::thread reader([&] {
    go.wait();
    for (int row = 0; row < f->Len(); ++row)
      for (int c = 0; c < 2; ++c) seen += f->View(row, c).Text.size();
  });
  go.count_down();
  // The buffer grows meanwhile: its last page is unpacked and packed again.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(r.append(numbered(1250 + i * 100, 100)));
  r.finish(false, std::nullopt);
  r.EndFrame();  // drops the buffer's hold on the unpacked page
  reader.join();
  size_t want = 0;
  // A cell's text is the row's digits and three more characters: "r12c0" is 2 + 3 = 5, counted
  // twice for the two columns.
  for (int row = 0; row < 1250; ++row) want += 2 * (std::to_string(row).size() + 3);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(r.Len(), 3250);
}

TEST(Rows, PageTextLimitRefusesRowsAndKeepsThoseBefore) {
  const auto saved = MaxPageText;
  MaxPageText = 60;
  Rows r;
  r.cols = columns(2);
  // Cells of rows 0..9 are 4 bytes each: 8 bytes a row, so seven rows fit.
  auto st = r.append(numbered(0, 10));
  // Restored before the checks, because a failed ASSERT returns from the test and would leave the
  // tiny limit to the tests after it.
  MaxPageText = saved;
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrPageTooLarge));
  // Seven rows take 56 bytes and an eighth would make 64, past 60. The append fails as a whole,
  // yet the rows that fitted stay.
  EXPECT_EQ(r.Len(), 7);
  r.finish(false, std::nullopt);
  EXPECT_EQ(text(r, 6, 1), "r6c1");
}

TEST(DisplayText, OneLineForms) {
  // By the cases below, arrow replaces a line break, ell marks text that was cut, and repl
  // replaces control characters and bytes that are not valid UTF-8.
  const std::string arrow = "\xE2\x86\xB5";
  const std::string ell = "\xE2\x80\xA6";
  const std::string repl = "\xEF\xBF\xBD";
  // A CR LF pair makes one arrow, while a lone CR or LF makes one each. Text of exactly 200
  // characters is unchanged. The case with control characters is joined from two strings because
  // in a single literal the b would be read as another hex digit of the escape before it.
  struct Case {
    std::string in;
    std::string want;
    bool changed;
  } cases[] = {
      {"plain text", "plain text", false},
      {"a\r\nb", "a" + arrow + "b", true},
      {"a\nb\rc", "a" + arrow + "b" + arrow + "c", true},
      {"a\tb", "a b", true},
      {std::string("a\x01") + "b\x7F", "a" + repl + "b" + repl, true},
      {"bad \xFF byte\n", "bad " + repl + " byte" + arrow, true},
      {std::string(250, 'x'), std::string(200, 'x') + ell, true},
      {std::string(200, 'x'), std::string(200, 'x'), false},
      {std::string(74, 'a') + "\n" + std::string(75, 'b'), std::string(74, 'a') + arrow + std::string(75, 'b'), true},
      // Characters count, not bytes: 201 two-byte characters.
      {[] {
         // 201 characters are 402 bytes here, so a cut made by bytes would come far too early or
         // split a character.
         std::string s;
         for (int i = 0; i < 201; ++i) s += "\xC3\xA9";
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
         return s + ell;
       }(),
       true},
  };
  for (const auto& c : cases) {
    auto [got, changed] = DisplayText(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(changed, c.changed) << c.in;
  }
}

TEST(Rows, DisplayUsesThePageCache) {
  auto r = Rows::NewRows(columns(2), {{driver::Cell::Of("a\nb"), driver::Cell::NullCell()},
                                      {driver::Cell::Of("plain"), driver::Cell::Of("x\ty")}});
  // The literal is split before the b, which would otherwise be read as part of the hex escape.
  EXPECT_EQ(r->Display(0, 0).Text, "a\xE2\x86\xB5"
                                   "b");
  EXPECT_TRUE(r->Display(0, 1).Null);
  EXPECT_EQ(r->Display(1, 0).Text, "plain");
  EXPECT_EQ(r->Display(1, 1).Text, "x y");
  EXPECT_TRUE(r->disp[0].built);
  ASSERT_TRUE(r->disp[0].alt);
  // The cache keeps just the cells whose display form differs, here "a\nb" and "x\ty". The null
  // and "plain" need no entry.
  EXPECT_EQ(r->disp[0].alt->size(), 2u);
  // Appending to the sealed partial page marks its display page unbuilt.
  ASSERT_TRUE(r->append({{driver::Cell::Of("c\rd"), driver::Cell::Of("e")}}));
  // If the page stayed marked as built, the new cell "c\rd" would be missing from the cache and
  // would show its raw line break.
  EXPECT_FALSE(r->disp[0].built);
  EXPECT_EQ(r->Display(2, 0).Text, "c\xE2\x86\xB5"
                                   "d");
}

TEST(TemporalOf, Kinds) {
  // The names cover mixed case, short and long spellings, and two traps: "without time zone"
  // contains the words of a zoned type, and an interval names units of time but is no point in
  // time.
  struct Case {
    const char* type;
    TemporalKind kind;
    bool zoned;
  } cases[] = {
      {"timestamp with time zone", TemporalKind::DateTime, true},
      {"TIMETZ", TemporalKind::Time, true},
      {"date", TemporalKind::Date, false},
      {"datetime", TemporalKind::DateTime, false},
      {"interval day to second", TemporalKind::None, false},
      {"time without time zone", TemporalKind::Time, false},
      {"timestamptz", TemporalKind::DateTime, true},
      {"integer", TemporalKind::None, false},
  };
  for (const auto& c : cases) {
    auto [k, z] = TemporalOf(c.type);
    EXPECT_EQ(k, c.kind) << c.type;
    EXPECT_EQ(z, c.zoned) << c.type;
  }
}

// ---- fetch ----

struct Fetched {
  FetchOutcome out;
  int columnsCalls = 0;  // add calls with no rows
  int delivered = 0;
  int pauseAsked = 0;
  int pauseAt = -1;  // rows delivered when the pause was asked
  // The row counts the fetch asked of the session, in order.
  std::vector<int> wants;
  int closes = 0;
  bool cancelledAtClose = false;
  // Set when fetch calls the cancel function it was given. A cancel made from the pause callback
  // goes straight to the context and leaves this false.
  bool cancelled = false;
};

// Runs fetch to its end on this thread against a scripted session and gathers what happened. An
// empty answer leaves OnPause unset, and cancelBeforePause cancels the context inside the callback
// and then answers no.
Fetched runFetch(fake::Script s, FetchOptions o, std::string sql = "q", std::optional<bool> answer = true,
                 bool cancelBeforePause = false) {
  fake::Session sess(s);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Fetched f;
  if (answer) {
    o.OnPause = [&, a = *answer] {
      ++f.pauseAsked;
      // Noted before answering, so it shows how many rows had been handed over when the question
      // came.
      f.pauseAt = f.delivered;
      if (cancelBeforePause) cancel();
      return cancelBeforePause ? false : a;
    };
  }
  AddFunc add = [&](const std::vector<driver::Column>& cols, PackedRows rows) {
    EXPECT_EQ(static_cast<int>(cols.size()), s.cols);
    if (rows.empty()) ++f.columnsCalls;
    f.delivered += static_cast<int>(rows.size());
  };
  CancelFunc cf = [&, c = cancel] {
    f.cancelled = true;
    c();
  };
  f.out = fetch(ctx, cf, sess, add, session::Statement{.SQL = sql, .Source = querylog::Source::Editor}, o);
  // The session's record has its own mutex, so it is copied out under the lock.
  std::lock_guard lk(sess.rec->mu);
  f.wants = sess.rec->wants;
  f.closes = sess.rec->closes;
  f.cancelledAtClose = sess.rec->cancelledAtClose;
  return f;
}

// A pause of 0 leaves the pause unarmed, whereas a maximum of 0 means that no row may be kept.
FetchOptions opts(int max, int pause = 0, bool drain = false) {
  FetchOptions o;
  o.First = 500;
  o.Batch = 5000;
  o.Max = max;
  o.Pause = pause;
  o.Drain = drain;
  return o;
}

// A limit counts as passed once a further row is seen, so a result that ends exactly on the pause
// or the maximum is neither asked about nor truncated. Without Drain a cut statement is cancelled
// and has no tag. With Drain it runs to its end, and the tag counts the rows that were not
// delivered too.
TEST(Fetch, Limits) {
  struct Case {
    const char* name;
    int rows;
    FetchOptions o;
    bool answer;
    int delivered;
    bool truncated;
    std::string tag;
    int pauseAsked;
    bool cancelled;  // the statement was cancelled before the close
  } cases[] = {
      {"pause then go on", 25000, opts(200000, 10000), true, 25000, false, "SELECT 25000", 1, false},
      {"pause then stop", 25000, opts(200000, 10000), false, 10000, true, "", 1, true},
      {"pause then stop, draining", 25000, opts(200000, 10000, true), false, 10000, true, "SELECT 25000", 1, false},
      {"exactly the pause", 10000, opts(200000, 10000), true, 10000, false, "SELECT 10000", 0, false},
      {"one past the pause", 10001, opts(200000, 10000), true, 10001, false, "SELECT 10001", 1, false},
      {"exactly the maximum", 1000, opts(1000), true, 1000, false, "SELECT 1000", 0, false},
      {"one past the maximum", 1001, opts(1000), true, 1000, true, "", 0, true},
      {"one past the maximum, draining", 1001, opts(1000, 0, true), true, 1000, true, "SELECT 1001", 0, false},
      {"nothing left of the run", 5, opts(0), true, 0, true, "", 0, true},
      {"nothing left, no rows", 0, opts(0), true, 0, false, "SELECT 0", 0, false},
      {"pause at or past the maximum is never armed", 3000, opts(2000, 2000), true, 2000, true, "", 0, true},
  };
  for (const auto& c : cases) {
    auto f = runFetch(fake::Script{.rows = c.rows}, c.o, "q", c.answer);
    // The message is built on failure alone, when Err is known to hold a value.
    EXPECT_FALSE(f.out.Err) << c.name << ": " << f.out.Err->Message();
    EXPECT_EQ(f.delivered, c.delivered) << c.name;
    EXPECT_EQ(f.out.Truncated, c.truncated) << c.name;
    EXPECT_EQ(f.out.Tag, c.tag) << c.name;
    EXPECT_EQ(f.pauseAsked, c.pauseAsked) << c.name;
    if (c.pauseAsked) {
      // The row read past the pause must be held back until the answer, or this would be one too
      // high.
      EXPECT_EQ(f.pauseAt, c.o.Pause) << c.name;
    }
    EXPECT_EQ(f.columnsCalls, 1) << c.name;
    EXPECT_EQ(f.cancelled, c.cancelled) << c.name;
    EXPECT_EQ(f.cancelledAtClose, c.cancelled) << c.name;
    EXPECT_GE(f.closes, 1) << c.name;
  }
}

TEST(Fetch, AsksFirstThenBatchesCutAtThePause) {
  auto f = runFetch(fake::Script{.rows = 12000}, opts(200000, 10000));
  ASSERT_GE(f.wants.size(), 5u);
  EXPECT_EQ(f.wants[0], 500);
  EXPECT_EQ(f.wants[1], 5000);
  // 500 + 5000 = 5500 rows are read by now, and 10001 - 5500 = 4501 reaches the one row that
  // proves there is more. Once the pause is answered, the full batch size returns.
  EXPECT_EQ(f.wants[2], 4501);  // passes the pause by one row
  EXPECT_EQ(f.wants[3], 5000);
  EXPECT_EQ(f.delivered, 12000);
}

TEST(Fetch, Failures) {
  {
    auto f = runFetch(fake::Script{.rows = 10}, opts(100), "fail");
    ASSERT_TRUE(f.out.Err);
    EXPECT_EQ(f.out.Err->Message(), "fake: query failed");
    // The query itself fails, so there are no columns to announce.
    EXPECT_EQ(f.columnsCalls, 0);
  }
  {
    auto f = runFetch(fake::Script{.rows = 1000, .failAt = 700}, opts(100000));
    ASSERT_TRUE(f.out.Err);
    EXPECT_EQ(f.out.Err->Message(), "fake: read failed");
    EXPECT_EQ(f.delivered, 700);
    EXPECT_TRUE(f.cancelledAtClose);
    EXPECT_EQ(f.out.Tag, "");
  }
  {
    auto f = runFetch(fake::Script{.rows = 30, .closeFails = true}, opts(100));
    ASSERT_TRUE(f.out.Err);
    EXPECT_EQ(f.out.Err->Message(), "fake: close failed");
    // All rows arrived, yet an error from the close still has to be reported.
    EXPECT_EQ(f.delivered, 30);
  }
  {
    // Cancelled while paused: the context's error.
    auto f = runFetch(fake::Script{.rows = 25000}, opts(200000, 10000, true), "q", true, true);
    ASSERT_TRUE(f.out.Err);
    EXPECT_TRUE(Is(*f.out.Err, ErrCanceled));
    EXPECT_EQ(f.delivered, 10000);
  }
}

TEST(Fetch, PanicInTheLoopBecomesAnErrorAndClosesTheRows) {
  fake::Session sess(fake::Script{.rows = 100});
  auto [ctx, cancel] = WithCancel(Context::Background());
  int calls = 0;
  AddFunc add = [&](const std::vector<driver::Column>&, PackedRows rows) {
    // The call that announces the columns has no rows and passes, so the throw comes with the
    // first real delivery, while the session's rows are open.
    if (!rows.empty() && ++calls == 1) throw std::runtime_error("boom");
  };
  auto out =
      fetch(ctx, cancel, sess, add, session::Statement{.SQL = "q", .Source = querylog::Source::Editor}, opts(1000));
  ASSERT_TRUE(out.Err);
  EXPECT_THAT(out.Err->Message(), ::testing::StartsWith("app: fetch panicked: boom\n"));
  EXPECT_EQ(sess.rec->closes, 1);
  EXPECT_TRUE(sess.rec->cancelledAtClose);
}

TEST(Fetch, PageOverflowEndsTheFetchKeepingTheRowsBefore) {
  const auto saved = MaxPageText;
  // 499 cells take 1996 bytes and fit within 1999, but the 500th would make 2000.
  MaxPageText = 500 * 4 - 1;  // the 500th 4-byte cell of a page passes the limit
  fake::Script s{.rows = 3000, .cols = 1, .cellText = "abcd"};
  fake::Session sess(s);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Rows r;
  r.Started = std::chrono::steady_clock::now();
  AddFunc add = [&](const std::vector<driver::Column>& cols, PackedRows rows) {
    // Each delivery is accepted in full, since the fetch meets the limit while packing and leaves
    // the refused row out.
    EXPECT_TRUE(r.add(cols, rows));
  };
  auto out =
      fetch(ctx, cancel, sess, add, session::Statement{.SQL = "q", .Source = querylog::Source::Editor}, opts(200000));
  MaxPageText = saved;
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(Is(*out.Err, ErrPageTooLarge));
  EXPECT_EQ(r.Len(), 499);
  r.finish(false, out.Err);
  EXPECT_EQ(text(r, 498, 0), "abcd");
  EXPECT_TRUE(sess.rec->cancelledAtClose);
}

// Numbers count the bytes they keep against a page's limit (a float 8, an
// integer its fewest: 1 up to 127, 2 from 128): the row that would pass it
// ends the fetch, and the rows before read as their text.
TEST(Fetch, PageOverflowCountsNumbersAsTheirBytes) {
  testutil::NumberRows n;
  ASSERT_TRUE(n.conn);
  const auto saved = MaxPageText;
  // Integers 0 to 127 take 1 byte and 128 to 299 take 2, so the sum is 1152 + 1720 = 2872. The
  // limit is then 2877, and the next row needs 10 bytes.
  constexpr uint64_t kText = 128 * (1 + 8) + 172 * (2 + 8);  // 300 rows of an integer and a float
  MaxPageText = kText + 5;                                   // and half the next
  Rows r;
  AddFunc add = [&](const std::vector<driver::Column>& cols, PackedRows rows) { EXPECT_TRUE(r.add(cols, rows)); };
  auto [ctx, cancel] = WithCancel(Context::Background());
  const session::Statement st{
      .SQL = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) SELECT i, i / 3.0 FROM n",
      .Source = querylog::Source::Editor};
  auto out = fetch(ctx, cancel, *n.conn->Work(), add, st, opts(200000));
  cancel();
  MaxPageText = saved;
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(Is(*out.Err, ErrPageTooLarge));
  r.finish(false, out.Err);
  ASSERT_EQ(r.Len(), 300);
  EXPECT_EQ(r.PackedTextBytes(), kText);
  EXPECT_EQ(text(r, 0, 1), "0.0");
  EXPECT_EQ(text(r, 299, 0), "299");
  EXPECT_EQ(text(r, 299, 1), "99.66666666666667");
}

TEST(Fetch, PageOverflowKeepsEarlierPages) {
  const auto saved = MaxPageText;
  // The limit is inclusive and counts for each page anew: 1200 rows make pages of 500, 500 and
  // 200.
  MaxPageText = 2000;  // exactly one page of 500 four-byte cells
  fake::Session sess(fake::Script{.rows = 1200, .cols = 1, .cellText = "abcd"});
  auto [ctx, cancel] = WithCancel(Context::Background());
  Rows r;
  int batches = 0;
  AddFunc add = [&](const std::vector<driver::Column>& cols, PackedRows rows) {
    ++batches;
    EXPECT_TRUE(r.add(cols, rows));
  };
  // The 500th cell makes a page of exactly the limit: all fit.
  auto out =
      fetch(ctx, cancel, sess, add, session::Statement{.SQL = "q", .Source = querylog::Source::Editor}, opts(200000));
  MaxPageText = saved;
  EXPECT_FALSE(out.Err);
  EXPECT_EQ(r.Len(), 1200);
}

TEST(Fetch, PageOverflowPastTheMaximumOnlyTruncates) {
  const auto saved = MaxPageText;
  // That row is read to learn whether the result goes on and would not be kept, so its size must
  // not turn a truncation into an error.
  MaxPageText = 499 * 4;  // the 500th cell would pass it: the one row read past the maximum
  auto f = runFetch(fake::Script{.rows = 1200, .cols = 1, .cellText = "abcd"}, opts(499));
  MaxPageText = saved;
  EXPECT_FALSE(f.out.Err);
  EXPECT_TRUE(f.out.Truncated);
  EXPECT_EQ(f.delivered, 499);
}

// Deliveries cut at a pause, at the maximum and at batch ends that fall
// inside pages: the buffer ends up with full pages and every cell in place.
TEST(Fetch, DeliveriesCutInsidePagesKeepEveryCell) {
  // 730 cuts inside the second page, 1999 stops one row short of a full page, and 10001 is one row
  // past twenty full pages.
  struct Case {
    int rows;
    FetchOptions o;
  } cases[] = {
      {1234, opts(200000, 730)},
      {2001, opts(1999, 0, true)},
      {12000, opts(200000, 10001)},
  };
  for (const auto& c : cases) {
    fake::Session sess(fake::Script{.rows = c.rows, .cols = 3});
    auto [ctx, cancel] = WithCancel(Context::Background());
    Rows r;
    FetchOptions o = c.o;
    o.OnPause = [] { return true; };
    AddFunc add = [&](const std::vector<driver::Column>& cols, PackedRows rows) { EXPECT_TRUE(r.add(cols, rows)); };
    auto out = fetch(ctx, cancel, sess, add, session::Statement{.SQL = "q", .Source = querylog::Source::Editor}, o);
    ASSERT_FALSE(out.Err) << c.rows;
    r.finish(out.Truncated, std::nullopt);
    const int n = std::min(c.rows, c.o.Max);
    ASSERT_EQ(r.Len(), n);
    for (size_t p = 0; p + 1 < r.pages.size(); ++p) EXPECT_EQ(r.pages[p]->rows, 500) << c.rows;
    for (int i = 0; i < n; ++i)
      for (int col = 0; col < 3; ++col)
        ASSERT_EQ(text(r, i, col), "r" + std::to_string(i) + "c" + std::to_string(col)) << c.rows;
  }
}

TEST(Fetch, WrapperPostsBatchesThenTheEnd) {
  TaskGroup group;
  QueuePoster win;
  auto sess = std::make_shared<fake::Session>(fake::Script{.rows = 1234, .cols = 3});
  int onBatch = 0;
  // The batch sizes and the maximum stay 0, yet the first request is for 500 rows and all 1234
  // arrive, so the wrapper puts its own values in place of zeros.
  FetchOptions o;
  o.OnBatch = [&] { ++onBatch; };
  auto rows = Fetch(group, Context::Background(), win, sess,
                    session::Statement{.SQL = "q", .Source = querylog::Source::Grid}, o);
  EXPECT_TRUE(rows->Loading());
  ASSERT_TRUE(win.RunUntil([&] { return !rows->Loading(); }));
  group.Wait();
  EXPECT_EQ(rows->Len(), 1234);
  EXPECT_EQ(rows->Columns().size(), 3u);
  EXPECT_FALSE(rows->Truncated());
  EXPECT_FALSE(rows->Err());
  EXPECT_GT(rows->FirstBatch.count(), 0);
  EXPECT_GE(rows->Finished, rows->FirstBatch);
  EXPECT_EQ(onBatch, 1 + 2 + 1);  // columns, two batches, the end
  EXPECT_EQ(text(*rows, 1233, 2), "r1233c2");
  EXPECT_EQ(sess->rec->wants.front(), 500);
}

TEST(Fetch, WrapperCancelEndsWithTheContextsError) {
  TaskGroup group;
  QueuePoster win;
  auto sess = std::make_shared<fake::Session>(fake::Script{.rows = 100000});
  FetchOptions o;
  o.Pause = 1000;
  std::latch paused(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Runs on the fetch's task: it reports that the pause is reached, then blocks until the context
  // is cancelled, which pins the fetch at 1000 rows.
  o.OnPause = [&] {
    paused.count_down();
    ctx.Wait();
    return false;
  };
  auto rows = Fetch(group, ctx, win, sess, session::Statement{.SQL = "q", .Source = querylog::Source::Grid}, o);
  paused.wait();
  rows->Cancel();
  EXPECT_FALSE(rows->Loading()) << "a cancel ends the loading at once";
  // The callback waits on this context, so this call releases it.
  cancel();
  ASSERT_TRUE(win.RunUntil([&] { return !rows->Loading(); }));
  ASSERT_TRUE(rows->Err());
  EXPECT_TRUE(Is(*rows->Err(), ErrCanceled));
  EXPECT_EQ(rows->Len(), 1000);
  // The fetch still posts its end: it finishes before the poster goes.
  group.Wait();
  win.Drain();
  // Checked again after the fetch's own end has been handled: a late end must change neither the
  // error nor the rows.
  EXPECT_TRUE(Is(*rows->Err(), ErrCanceled));
  EXPECT_EQ(rows->Len(), 1000);
}

// The process's resident anonymous memory in KiB (Linux).
long rssAnonKB() {
  std::ifstream f("/proc/self/status");
  // The label is 8 characters long, hence the offset. strtol skips the blanks and stops at the
  // unit. Without such a line the result is -1, which the caller's check for a positive value
  // rejects.
  for (std::string line; std::getline(f, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

// Ten results of 200,000 × 20 fetched on their tasks, as query tabs fetch
// them, and dropped: the memory they held goes back to the system.
TEST(Fetch, ClosedResultsGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory by design";
#endif
  const long before = rssAnonKB();
  ASSERT_GT(before, 0);
  long open = 0;
  {
    // The inner scope destroys the results, the session and the group before memory is measured
    // again.
    TaskGroup group;
    QueuePoster win;
    std::vector<std::shared_ptr<Rows>> results;
    auto sess = std::make_shared<fake::Session>(fake::Script{.rows = 200000, .cols = 20, .cellText = "value 012345"});
    for (int i = 0; i < 10; ++i) {
      results.push_back(
          Fetch(group, Context::Background(), win, sess, session::Statement{.SQL = "q", .Source = querylog::Source::Grid}, {}));
      // Waits for each result before starting the next, as all ten share one session.
      ASSERT_TRUE(win.RunUntil([&] { return !results.back()->Loading(); }));
      ASSERT_EQ(results.back()->Len(), 200000);
    }
    group.Wait();
    EXPECT_EQ(results[9]->View(199999, 19).Text, "value 012345");
    open = rssAnonKB();
  }
  const long after = rssAnonKB();
  RecordProperty("rss_anon_kib_before", std::to_string(before));
  RecordProperty("rss_anon_kib_open", std::to_string(open));
  RecordProperty("rss_anon_kib_after", std::to_string(after));
  // Counts the text alone: 40,000,000 cells of 12 bytes are 468,750 KiB. The product is computed
  // in int, where 480,000,000 fits but about five times as much would not.
  EXPECT_GT(open - before, 10 * 200000 * 20 * 12 / 1024) << "the results were not held";
  // Leaves 30 MiB for what the process keeps for itself, far less than one tenth of what the
  // results held.
  EXPECT_LT(after - before, 30 * 1024) << "before " << before << " KiB, open " << open << " KiB, after " << after
                                      << " KiB";
}

// SQLite's numbers are kept as their values and read back, by every way
// a cell is read, as exactly the text the driver gives them, beside a
// buffer of the same rows as text.
TEST(Rows, SQLiteNumbersReadAsTheDriversText) {
  testutil::NumberRows n;
  ASSERT_TRUE(n.kept && n.asText);
  Rows& kept = *n.kept;
  // Hides the helper text() inside this test, so cells are read through the members.
  const Rows& text = *n.asText;
  ASSERT_EQ(kept.Len(), testutil::NumberRowCount);
  ASSERT_EQ(text.Len(), testutil::NumberRowCount);
  // Every page holds numbers as values, in 8 bytes.
  for (const auto& p : kept.pages) EXPECT_FALSE(p->kind.empty());
  EXPECT_EQ(kept.pages.size(), 3u);
  const driver::Row row0 = kept.Row(0);
  for (int r = 0; r < kept.Len(); ++r) {
    const driver::Row row = kept.Row(r);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c);
      const std::optional<std::string> want = testutil::NumberWant(r, c);
      const CellView ref = text.View(r, c);
      ASSERT_EQ(ref.Null, !want.has_value());
      if (want) {
        ASSERT_EQ(ref.Text, *want);
      }
      // A fresh room for every cell, because a view made in it lasts until the room is used again.
      NumberRoom room;
      // Kept in a variable so that the holder lives as long as its view is compared.
      const std::pair<CellView, std::shared_ptr<const void>> lent = kept.Lend(r, c);
      const std::vector<CellView> views = {kept.View(r, c), kept.View(r, c, room), kept.Display(r, c), lent.first};
      for (const CellView& v : views) {
        ASSERT_EQ(v.Null, ref.Null);
        ASSERT_EQ(v.Text, ref.Text);
      }
      ASSERT_EQ(kept.Cell(r, c), text.Cell(r, c));
      ASSERT_EQ(row[size_t(c)], text.Cell(r, c));
    }
  }
  // Views of numbers made this frame stay as they were until it ends, and
  // lent ones after it.
  std::vector<std::string_view> frame;
  // Gathers all the views before comparing any, so text that was moved or overwritten by a later
  // read would be noticed. 600 rows also cross from one page into the next.
  for (int r = 0; r < 600; ++r) frame.push_back(kept.Display(r, 0).Text);
  auto lent = kept.Lend(1, 0);
  for (int r = 0; r < 600; ++r) ASSERT_EQ(frame[size_t(r)], text.View(r, 0).Text) << r;
  kept.EndFrame();
  // The frame's number text is gone by now, so a lent number must keep its text in its own holder.
  EXPECT_EQ(lent.first.Text, "-1");
  EXPECT_EQ(kept.Row(0), row0);
  // A frozen copy reads the numbers alike.
  auto frozen = kept.frozen();
  for (int r = 0; r < frozen->Len(); ++r)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(frozen->Cell(r, c), text.Cell(r, c)) << r << " " << c;
}

}  // namespace
}  // namespace bexlune::app
