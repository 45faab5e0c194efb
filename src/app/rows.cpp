/*
 * Holds the rows of a result in pages and fills them from a running statement. New rows gather in
 * open; once PageRows of them are there, pack turns them into one text block with offsets and a
 * NULL bitmap. View reads either form, and Display lays lazily built one-line texts over it. Fetch
 * starts a task that reads the result set, and each batch reaches the buffer as a step posted
 * through win.Update, so the task does not change the rows itself. The steps have to run in the
 * order posted: columns, batches, then finish.
 */
#include "app/rows.h"

#include <algorithm>

#include "app/do.h"
#include "base/text.h"

namespace bexlune::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts every cell of the row, also NULL ones and those beyond the columns, so the sum is an
// upper bound for what pack writes. append and the fetch loop both measure with it, which keeps
// their page limits in step.
uint64_t textBytes(const driver::Row& r) {
  uint64_t n = 0;
  for (const auto& c : r) n += c.Text.size();
  return n;
}

// Rounds up, so a partly filled page counts: 0 rows need 0 pages, PageRows + 1 rows need 2.
int pagesFor(int n) { return (n + PageRows - 1) / PageRows; }

constexpr int kDisplayChars = 200;

}  // namespace

// The final seal packs the last, partly filled page too, so a buffer built this way has no open
// rows.
std::shared_ptr<Rows> Rows::NewRows(std::vector<driver::Column> cols, std::vector<driver::Row> rows) {
  auto r = std::make_shared<Rows>();
  r->cols = std::move(cols);
  (void)r->append(std::move(rows));
  r->seal();
  return r;
}

// Pages below pages.size() are packed, and the rows after them are in open. The row is not
// range-checked. The text is borrowed: a view of an open row ends when pack clears open, while one
// of a packed page lasts as long as that page.
CellView Rows::View(int row, int col) const {
  const int page = row / PageRows;
  if (page >= static_cast<int>(pages.size())) {
    const auto& r = open[static_cast<size_t>(row - static_cast<int>(pages.size()) * PageRows)];
    if (col >= static_cast<int>(r.size()) || r[static_cast<size_t>(col)].Null) return {true, {}};
    return {false, r[static_cast<size_t>(col)].Text};
  }
  const packedPage& p = *pages[static_cast<size_t>(page)];
  // Cells are numbered row by row within the page. With 3 columns, row PageRows + 2 and column 1
  // give page 1 and k = 2 * 3 + 1 = 7, so bit 7 of the first bitmap word tells NULL and the text
  // runs from off[7] to off[8].
  const size_t k = static_cast<size_t>(row % PageRows) * cols.size() + static_cast<size_t>(col);
  if (p.null[k / 64] >> (k % 64) & 1) return {true, {}};
  return {false, std::string_view(p.text).substr(p.off[k], p.off[k + 1] - p.off[k])};
}

driver::Cell Rows::Cell(int row, int col) const {
  CellView v = View(row, col);
  return v.Null ? driver::Cell::NullCell() : driver::Cell::Of(std::string(v.Text));
}

// Returns the view together with an owner that keeps its text alive. A packed page is shared as it
// is; the text of an open row is copied, because packing clears the row it sits in.
std::pair<CellView, std::shared_ptr<const void>> Rows::Lend(int row, int col) const {
  CellView v = View(row, col);
  const size_t page = static_cast<size_t>(row / PageRows);
  if (page < pages.size()) return {v, pages[page]};
  auto copy = std::make_shared<const std::string>(v.Text);
  return {CellView{v.Null, *copy}, copy};
}

driver::Row Rows::Row(int row) const {
  driver::Row r;
  r.reserve(cols.size());
  for (int c = 0; c < static_cast<int>(cols.size()); ++c) r.push_back(Cell(row, c));
  return r;
}

// Reads the cell as View does, but gives the one-line text where it differs from the stored one.
// The page's texts are worked out the first time one of its non-NULL cells is shown, so this call
// changes disp and is not const.
CellView Rows::Display(int row, int col) {
  CellView v = View(row, col);
  if (v.Null) return v;
  const int page = row / PageRows;
  auto& d = disp[static_cast<size_t>(page)];
  if (!d.built) buildPage(page);
  // No map means that no cell of the page needed a changed text.
  if (d.alt) {
    auto it = d.alt->find(static_cast<int32_t>(static_cast<size_t>(row % PageRows) * cols.size() + col));
    if (it != d.alt->end()) return {false, it->second};
  }
  return v;
}

// Stores only the cells whose display text differs, keyed by their number within the page, the
// same number Display looks up. A page of short plain texts therefore costs no map at all.
void Rows::buildPage(int page) {
  auto& d = disp[static_cast<size_t>(page)];
  d.built = true;
  d.alt.reset();
  const int from = page * PageRows;
  // The last page may be partly filled, so the loop ends at n.
  const int to = std::min(n, from + PageRows);
  const int ncols = static_cast<int>(cols.size());
  for (int r = from; r < to; ++r) {
    for (int c = 0; c < ncols; ++c) {
      CellView v = View(r, c);
      if (v.Null) continue;
      auto [text, changed] = DisplayText(v.Text);
      if (!changed) continue;
      if (!d.alt) d.alt = std::make_unique<std::unordered_map<int32_t, std::string>>();
      (*d.alt)[static_cast<int32_t>((r - from) * ncols + c)] = std::move(text);
    }
  }
}

// A copy that later appends to this buffer do not change: packed pages are shared by pointer,
// since append never alters one in place, and the open rows are copied. The display texts are not
// taken along; the copy builds its own.
std::shared_ptr<Rows> Rows::frozen() const {
  auto f = std::make_shared<Rows>();
  f->cols = cols;
  f->n = n;
  f->pages = pages;
  f->open = open;
  f->openText = openText;
  f->disp.resize(static_cast<size_t>(pagesFor(n)));
  return f;
}

// Takes rows until one would push its page's text past MaxPageText. That row and the ones after it
// are left out and the error is returned, while the rows before it stay and are counted in n.
Status Rows::append(std::vector<driver::Row> rows) {
  Status st = Ok();
  // The last page is partly filled. Its display texts may have been built without the rows now
  // coming, so they are thrown away, and if seal had packed the page it is opened again to be
  // filled up.
  if (n % PageRows != 0) {
    if (!disp.empty()) disp.back() = displayPage{};
    if (open.empty()) unpackLast();
  }
  if (open.capacity() == 0 && !rows.empty()) open.reserve(PageRows);
  for (auto& r : rows) {
    const uint64_t bytes = textBytes(r);
    if (openText + bytes > MaxPageText) {
      st = Fail(ErrPageTooLarge);
      break;
    }
    open.push_back(std::move(r));
    openText += bytes;
    ++n;
    // Packing as soon as a page is full keeps fewer than PageRows rows in open between calls,
    // which the page arithmetic in View relies on.
    if (static_cast<int>(open.size()) == PageRows) pack();
  }
  disp.resize(static_cast<size_t>(pagesFor(n)));
  return st;
}

// Packs the last page even if it is short. Only the last page may be short, so append unpacks it
// before it adds more.
void Rows::seal() {
  if (!open.empty()) pack();
}

// Writes the open rows into one page: all texts end to end, one offset more than there are cells,
// and one bit per cell for NULL. The new page takes the next page number, so the open rows must be
// the ones right after the packed pages.
void Rows::pack() {
  auto p = std::make_shared<packedPage>();
  const size_t ncols = cols.size();
  const size_t cells = open.size() * ncols;
  p->rows = static_cast<int>(open.size());
  p->text.reserve(static_cast<size_t>(openText));
  p->off.resize(cells + 1);
  p->null.assign((cells + 63) / 64, 0);
  size_t k = 0;
  uint32_t* off = p->off.data();
  off[0] = 0;
  for (const auto& r : open) {
    for (size_t c = 0; c < ncols; ++c, ++k) {
      // A row shorter than the columns reads NULL for the cells it lacks. A NULL adds no text, so
      // its two offsets are equal and only the bit tells it from an empty string.
      if (c >= r.size() || r[c].Null) {
        p->null[k / 64] |= uint64_t{1} << (k % 64);
      } else {
        p->text.append(r[c].Text);
      }
      off[k + 1] = static_cast<uint32_t>(p->text.size());
    }
  }
  pages.push_back(std::move(p));
  open.clear();
  openText = 0;
}

// Turns the last packed page back into open rows. They are read through Row while the page is
// still in pages, so the page is removed only after the loop.
void Rows::unpackLast() {
  if (pages.empty()) return;
  const int first = (static_cast<int>(pages.size()) - 1) * PageRows;
  std::vector<driver::Row> rows;
  rows.reserve(PageRows);
  uint64_t bytes = 0;
  for (int r = first; r < n; ++r) {
    rows.push_back(Row(r));
    bytes += textBytes(rows.back());
  }
  // The page is held on to, so that views handed out earlier still point at living text.
  retired.push_back(pages.back());
  pages.pop_back();
  open = std::move(rows);
  openText = bytes;
}

// The columns are taken from the first call that has some. A call without rows only sets the
// columns and does not count as the first batch in FirstBatch.
Status Rows::add(const std::vector<driver::Column>& columns, std::vector<driver::Row> rows) {
  if (cols.empty()) cols = columns;
  if (rows.empty()) return Ok();
  Status st = append(std::move(rows));
  if (FirstBatch == std::chrono::nanoseconds::zero())
    FirstBatch = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - Started);
  return st;
}

void Rows::finish(bool trunc, std::optional<Error> e) {
  seal();
  loading = false;
  truncated = trunc;
  err = std::move(e);
  Finished = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - Started);
}

// Counts text, offsets and bitmaps of the packed pages; open rows are not included.
size_t Rows::PackedBytes() const {
  size_t b = 0;
  for (const auto& p : pages) b += p->text.size() + p->off.size() * sizeof(uint32_t) + p->null.size() * sizeof(uint64_t);
  return b;
}

size_t Rows::PackedTextBytes() const {
  size_t b = 0;
  for (const auto& p : pages) b += p->text.size();
  return b;
}

std::pair<std::string, bool> DisplayText(std::string_view text) { return OneLineText(text, kDisplayChars); }

// ---------------------------------------------------------------------------

namespace {

// The loop of fetch; rs receives the result set once the query started,
// closed is set when it was read to its end and closed without error.
FetchOutcome fetchLoop(const Context& ctx, session::Session& s, const AddFunc& add, session::Statement st,
                       const FetchOptions& o, std::unique_ptr<session::ResultSet>& rs, bool& closed) {
  // Affected and Tag are filled only when the result set is read to its end and closes without
  // error.
  FetchOutcome out;
  auto q = s.Query(ctx, std::move(st));
  if (!q) {
    out.Err = q.error();
    return out;
  }
  rs = std::move(*q);
  // The columns go out before any row, so they are known even when the result turns out empty.
  add(rs->Columns(), {});
  int delivered = 0;
  int want = o.First;
  // The pause is asked about only when it lies below the maximum and there is someone to ask.
  bool armed = o.Pause > 0 && o.Pause < o.Max && o.OnPause;
  uint64_t pageBytes = 0;
  // Hands count rows of batch from offset from to add, unless a page would
  // pass MaxPageText: then only the rows before that one, and false.
  auto deliver = [&](std::vector<driver::Row>& batch, size_t from, size_t count) -> bool {
    // Follows the paging of Rows::append: the byte count starts again at each multiple of
    // PageRows. Rows in front of an oversized one are still handed on.
    size_t fit = 0;
    bool ok = true;
    for (; fit < count; ++fit) {
      if ((delivered + static_cast<int>(fit)) % PageRows == 0) pageBytes = 0;
      uint64_t b = textBytes(batch[from + fit]);
      if (pageBytes + b > MaxPageText) {
        ok = false;
        break;
      }
      pageBytes += b;
    }
    if (fit > 0) {
      std::vector<driver::Row> part;
      if (from == 0 && fit == batch.size()) {
        part = std::move(batch);
      } else {
        part.assign(std::make_move_iterator(batch.begin() + static_cast<ptrdiff_t>(from)),
                    std::make_move_iterator(batch.begin() + static_cast<ptrdiff_t>(from + fit)));
      }
      add(rs->Columns(), std::move(part));
    }
    delivered += static_cast<int>(fit);
    return ok;
  };
  // One batch read into again and again: once the rows kept are complete,
  // draining the rest writes over the same rows and texts.
  std::vector<driver::Row> rows;
  for (;;) {
    if (!out.Truncated) {
      // Asks for one row more than may be kept, to learn whether there are more. With 195500 of at
      // most 200000 delivered, 4501 are wanted: if all come, 4500 are kept and the result is
      // truncated. The pause uses the same extra row.
      want = std::min(want, o.Max - delivered + 1);
      if (armed) want = std::min(want, o.Pause - delivered + 1);
    }
    if (auto next = rs->NextInto(ctx, want, rows); !next) {
      if (!Is(next.error(), driver::ErrEOF)) {
        out.Err = next.error();
        return out;
      }
      auto res = rs->Result();
      if (auto cst = rs->Close(); !cst) {
        out.Err = cst.error();
        return out;
      }
      closed = true;
      out.Affected = res.RowsAffected;
      out.Tag = res.Tag;
      return out;
    }
    if (out.Truncated) {  // draining: read and discard
      want = o.Batch;
      continue;
    }
    size_t from = 0;
    // With a pause at 1000 and 500 rows delivered, a batch of 501 passes it: 500 go out, then
    // OnPause is asked, and on yes the one left over is delivered below.
    if (armed && delivered + static_cast<int>(rows.size()) > o.Pause) {
      const size_t head = static_cast<size_t>(o.Pause - delivered);
      if (!deliver(rows, 0, head)) {
        out.Err = ErrPageTooLarge;
        return out;
      }
      armed = false;
      if (!o.OnPause()) {
        // A refusal because the context ended is an error, not a truncated result.
        if (auto e = ctx.Err()) {
          out.Err = *e;
          return out;
        }
        out.Truncated = true;
        if (!o.Drain) return out;
        want = o.Batch;
        continue;
      }
      from = head;
    }
    const size_t rest = rows.size() - from;
    if (delivered + static_cast<int>(rest) > o.Max) {
      if (!deliver(rows, from, static_cast<size_t>(o.Max - delivered))) {
        out.Err = ErrPageTooLarge;
        return out;
      }
      out.Truncated = true;
      if (!o.Drain) return out;
    } else if (!deliver(rows, from, rest)) {
      out.Err = ErrPageTooLarge;
      return out;
    }
    want = o.Batch;
  }
}

}  // namespace

FetchOutcome fetch(const Context& ctx, const CancelFunc& cancel, session::Session& s, const AddFunc& add,
                   session::Statement st, const FetchOptions& o) {
  std::unique_ptr<session::ResultSet> rs;
  bool closed = false;
  FetchOutcome out;
  try {
    out = fetchLoop(ctx, s, add, std::move(st), o, rs, closed);
  } catch (...) {
    out = FetchOutcome{};
    out.Err = PanicError("app: fetch");
  }
  // The result set was left before its end, so the statement is cancelled first and then closed.
  // An error or an undrained cut reports no affected count and no tag.
  const bool early = out.Err.has_value() || (out.Truncated && !o.Drain);
  if (early) {
    if (rs && !closed) {
      if (cancel) cancel();
      (void)rs->Close();
    }
    out.Affected = 0;
    out.Tag.clear();
  }
  return out;
}

// Returns the buffer at once, still loading; rows appear as the posted steps run. win is held by
// reference and has to outlive the task. OnBatch runs after each posted step, also after the one
// that brings only columns and after finish.
std::shared_ptr<Rows> Fetch(TaskGroup& group, const Context& ctx, Poster& win, std::shared_ptr<session::Session> s,
                            session::Statement st, FetchOptions o) {
  if (o.First < 1) o.First = 500;
  if (o.Batch < 1) o.Batch = 5000;
  if (o.Max < 1) o.Max = 200000;
  auto [child, cancel] = WithCancel(ctx);
  auto rows = std::make_shared<Rows>();
  rows->loading = true;
  rows->cancel = cancel;
  rows->Started = SteadyClock::now();
  auto post = [&win, onBatch = o.OnBatch](std::function<void()> step) {
    win.Update([step = std::move(step), onBatch] {
      step();
      if (onBatch) onBatch();
    });
  };
  bool started = group.Go([child, cancel, s, st = std::move(st), o, rows, post](const Context&) mutable {
    bool sentCols = false;
    AddFunc add = [&](const std::vector<driver::Column>& cols, std::vector<driver::Row> batch) {
      auto b = std::make_shared<std::vector<driver::Row>>(std::move(batch));
      // The buffer takes the columns once; later batches carry none.
      auto c = sentCols ? std::vector<driver::Column>{} : cols;
      sentCols = true;
      // The batch sits behind a shared pointer because std::function needs a copyable closure. The
      // status can be ignored: the fetch loop has already stopped at the same page limit.
      post([rows, c = std::move(c), b] { (void)rows->add(c, std::move(*b)); });
    };
    FetchOutcome out = fetch(child, cancel, *s, add, std::move(st), o);
    post([rows, out] { rows->finish(out.Truncated, out.Err); });
    cancel();
  });
  // The group took no task, so nothing will post a finish; the buffer is ended here as cancelled.
  if (!started) {
    rows->finish(false, ErrCanceled);
    cancel();
  }
  return rows;
}

// Looks for words inside the type name, so the order of the tests matters: "timestamp" contains
// "time" and "datetime" contains both "date" and "time", so these two come first. "timestamp
// without time zone" is not zoned, as it does not contain "with time zone".
std::pair<TemporalKind, bool> TemporalOf(std::string_view dbType) {
  const std::string t = ToLowerASCII(dbType);
  const auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  const bool zoned = has("tz") || has("with time zone");
  if (has("interval")) return {TemporalKind::None, false};
  if (has("timestamp") || has("datetime")) return {TemporalKind::DateTime, zoned};
  if (has("date")) return {TemporalKind::Date, false};
  if (has("time")) return {TemporalKind::Time, zoned};
  return {TemporalKind::None, false};
}

}  // namespace bexlune::app
