#include "app/hub/rows.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "app/hub/do.h"
#include "base/text.h"
#include "core/driver/cells.h"

namespace bexlune::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

uint64_t textBytes(const driver::Row& r) {
  uint64_t n = 0;
  for (const auto& c : r) n += c.Text.size();
  return n;
}

int pagesFor(int n) { return (n + PageRows - 1) / PageRows; }

constexpr int kDisplayChars = 200;

}  // namespace

void* pageAllocate(size_t bytes) { return ::operator new(bytes); }

void pageFree(void* p, size_t) { ::operator delete(p); }

void giveBackMemory() { malloc_trim(0); }

namespace {
// Below this much a closed result leaves its memory to the allocator.
constexpr size_t kGiveBackBytes = size_t{1} << 20;
}  // namespace

Rows::~Rows() {
  const size_t held = PackedBytes();
  // Only the last holder of the pages frees them (a frozen copy may still
  // read them); the memory goes back once they are freed.
  const bool last = std::any_of(pages.begin(), pages.end(), [](const auto& p) { return p.use_count() == 1; });
  pages.clear();
  retired.clear();
  if (held >= kGiveBackBytes && last) giveBackMemory();
}

std::shared_ptr<Rows> Rows::NewRows(std::vector<driver::Column> cols, std::vector<driver::Row> rows) {
  auto r = std::make_shared<Rows>();
  r->cols = std::move(cols);
  (void)r->append(std::move(rows));  // rows given whole are far under a page's 4 GiB of text
  r->seal();
  return r;
}

Rows::stored Rows::at(int row, int col) const {
  const int page = row / PageRows;
  if (page >= static_cast<int>(pages.size())) {
    const auto& r = open[static_cast<size_t>(row - static_cast<int>(pages.size()) * PageRows)];
    if (col >= static_cast<int>(r.size()) || r[static_cast<size_t>(col)].Null) return {true, false, false, {}};
    return {false, false, false, r[static_cast<size_t>(col)].Text};
  }
  const packedPage& p = *pages[static_cast<size_t>(page)];
  const size_t k = static_cast<size_t>(row % PageRows) * cols.size() + static_cast<size_t>(col);
  if (p.null[k / 64] >> (k % 64) & 1) return {true, false, false, {}};
  const std::string_view bytes = std::string_view(p.text).substr(p.off[k], p.off[k + 1] - p.off[k]);
  if (p.kind.empty() || p.kind[k] == 0) return {false, false, false, bytes};
  return {false, true, p.kind[k] == driver::CellFloat, bytes};
}

namespace {
constexpr size_t kNumberBlock = 4096;
}  // namespace

std::string_view Rows::frameText(const stored& s) const {
  if (numText.empty() || numUsed + driver::FloatChars > kNumberBlock) {
    numText.push_back(std::make_unique_for_overwrite<char[]>(kNumberBlock));
    numUsed = 0;
  }
  char* out = numText.back().get() + numUsed;
  const size_t n = driver::NumberText(out, s.bytes, s.flt);
  numUsed += n;
  return {out, n};
}

void Rows::EndFrame() {
  retired.clear();
  if (numText.size() > 1) numText.resize(1);
  numUsed = 0;
}

CellView Rows::View(int row, int col) const {
  const stored s = at(row, col);
  if (s.null) return {true, {}};
  if (s.num) return {false, frameText(s)};
  return {false, s.bytes};
}

CellView Rows::View(int row, int col, NumberRoom& room) const {
  const stored s = at(row, col);
  if (s.null) return {true, {}};
  if (s.num) return {false, std::string_view(room.Text, driver::NumberText(room.Text, s.bytes, s.flt))};
  return {false, s.bytes};
}

driver::Cell Rows::Cell(int row, int col) const {
  NumberRoom room;
  CellView v = View(row, col, room);
  return v.Null ? driver::Cell::NullCell() : driver::Cell::Of(std::string(v.Text));
}

std::pair<CellView, std::shared_ptr<const void>> Rows::Lend(int row, int col) const {
  const stored s = at(row, col);
  if (s.null) return {CellView{true, {}}, nullptr};
  const size_t page = static_cast<size_t>(row / PageRows);
  if (page < pages.size() && !s.num) return {CellView{false, s.bytes}, pages[page]};
  NumberRoom room;
  auto copy = std::make_shared<const std::string>(View(row, col, room).Text);
  return {CellView{false, *copy}, copy};
}

driver::Row Rows::Row(int row) const {
  driver::Row r;
  r.reserve(cols.size());
  for (int c = 0; c < static_cast<int>(cols.size()); ++c) r.push_back(Cell(row, c));
  return r;
}

CellView Rows::Display(int row, int col) {
  const stored s = at(row, col);
  if (s.null) return {true, {}};
  // A number's text is one short line.
  if (s.num) return {false, frameText(s)};
  return displayOf(s, row, col);
}

CellView Rows::Display(int row, int col, NumberRoom& room) {
  const stored s = at(row, col);
  if (s.null) return {true, {}};
  if (s.num) return {false, std::string_view(room.Text, driver::NumberText(room.Text, s.bytes, s.flt))};
  return displayOf(s, row, col);
}

CellView Rows::displayOf(const stored& s, int row, int col) {
  const CellView v{false, s.bytes};
  const int page = row / PageRows;
  auto& d = disp[static_cast<size_t>(page)];
  if (!d.built) buildPage(page);
  if (d.alt) {
    auto it = d.alt->find(static_cast<int32_t>(static_cast<size_t>(row % PageRows) * cols.size() + col));
    if (it != d.alt->end()) return {false, it->second};
  }
  return v;
}

void Rows::buildPage(int page) {
  auto& d = disp[static_cast<size_t>(page)];
  d.built = true;
  d.alt.reset();
  const int from = page * PageRows;
  const int to = std::min(n, from + PageRows);
  const int ncols = static_cast<int>(cols.size());
  for (int r = from; r < to; ++r) {
    for (int c = 0; c < ncols; ++c) {
      const stored s = at(r, c);
      if (s.null || s.num) continue;
      auto [text, changed] = DisplayText(s.bytes);
      if (!changed) continue;
      if (!d.alt) d.alt = std::make_unique<std::unordered_map<int32_t, std::string>>();
      (*d.alt)[static_cast<int32_t>((r - from) * ncols + c)] = std::move(text);
    }
  }
}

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

Status Rows::append(std::vector<driver::Row> rows) {
  Status st = Ok();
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
    if (static_cast<int>(open.size()) == PageRows) pack();
  }
  disp.resize(static_cast<size_t>(pagesFor(n)));
  return st;
}

void Rows::seal() {
  if (!open.empty()) pack();
}

void Rows::pack() {
  pageBuilder b(cols.size());
  b.Add(open);
  pages.push_back(b.Take());
  open.clear();
  openText = 0;
}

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
  retired.push_back(pages.back());
  pages.pop_back();
  open = std::move(rows);
  openText = bytes;
}

Status Rows::appendPacked(const PackedRows& in) {
  if (in.empty()) return Ok();
  if (!open.empty()) pack();
  for (const auto& page : in.Pages) {
    if (page->rows == 0) continue;
    int from = 0;
    if (n % PageRows != 0 && !pages.empty()) {
      // The last page is not full: this page's first rows complete it.
      const packedPage& last = *pages.back();
      from = std::min(page->rows, PageRows - last.rows);
      if (uint64_t(last.text.size()) + page->off[size_t(from) * cols.size()] > MaxPageText)
        return Fail(ErrPageTooLarge);
      pageBuilder b(cols.size());
      b.Reserve(last.text.size() + page->off[size_t(from) * cols.size()], size_t(last.rows + from));
      b.AddPacked(last, 0, last.rows);
      b.AddPacked(*page, 0, from);
      retired.push_back(pages.back());
      pages.back() = b.Take();
      n += from;
      if (!disp.empty()) disp.back() = displayPage{};
    }
    for (int at = from; at < page->rows;) {
      const int take = std::min(page->rows - at, PageRows);
      if (at == 0 && take == page->rows) {
        pages.push_back(page);
      } else {
        pageBuilder b(cols.size());
        b.AddPacked(*page, at, at + take);
        pages.push_back(b.Take());
      }
      n += take;
      at += take;
    }
  }
  disp.resize(static_cast<size_t>(pagesFor(n)));
  return Ok();
}

Status Rows::add(const std::vector<driver::Column>& columns, const PackedRows& rows) {
  if (cols.empty()) cols = columns;
  if (rows.empty()) return Ok();
  Status st = appendPacked(rows);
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

size_t Rows::PackedBytes() const {
  size_t b = 0;
  for (const auto& p : pages)
    b += p->text.size() + p->off.size() * sizeof(uint32_t) + p->null.size() * sizeof(uint64_t) + p->kind.size();
  return b;
}

size_t Rows::PackedTextBytes() const {
  size_t b = 0;
  for (const auto& p : pages) b += p->text.size();
  return b;
}

std::pair<std::string, bool> DisplayText(std::string_view text) { return OneLineText(text, kDisplayChars); }

packedPage& pageBuilder::page() {
  if (!page_) {
    page_ = std::allocate_shared<packedPage>(PageAlloc<packedPage>{});
    page_->off.push_back(0);
    k_ = 0;
  }
  return *page_;
}

void pageBuilder::Reserve(uint64_t bytes, size_t rows) {
  packedPage& p = page();
  p.text.reserve(p.text.size() + static_cast<size_t>(bytes));
  p.off.reserve(p.off.size() + rows * cols_);
  p.null.reserve((k_ + rows * cols_ + 63) / 64);
}

// Room for cells more cells: their offsets and null bits (clear).
void pageBuilder::grow(size_t cells) {
  packedPage& p = page();
  p.off.resize(k_ + cells + 1);
  p.null.resize((k_ + cells + 63) / 64, 0);
  if (!p.kind.empty()) p.kind.resize(k_ + cells, 0);
}

size_t pageBuilder::Add(std::span<const driver::Row> rows, uint64_t limit) {
  // The rows that fit, and their text.
  size_t count = 0;
  uint64_t bytes = 0;
  for (; count < rows.size(); ++count) {
    const uint64_t b = textBytes(rows[count]);
    if (bytes + b > limit) break;
    bytes += b;
  }
  grow(count * cols_);
  packedPage& p = *page_;
  const size_t start = p.text.size();
  uint32_t* off = p.off.data();
  uint64_t* null = p.null.data();
  size_t k = k_;
  p.text.resize_and_overwrite(start + static_cast<size_t>(bytes), [&](char* buf, size_t) {
    size_t pos = start;
    for (const driver::Row& r : rows.first(count)) {
      for (size_t c = 0; c < cols_; ++c, ++k) {
        if (c >= r.size() || r[c].Null) {
          null[k / 64] |= uint64_t{1} << (k % 64);
        } else {
          const std::string& t = r[c].Text;
          driver::CopyBytes(buf + pos, t.data(), t.size());
          pos += t.size();
        }
        off[k + 1] = static_cast<uint32_t>(pos);
      }
    }
    return pos;
  });
  k_ = k;
  p.rows += static_cast<int>(count);
  return count;
}

void pageBuilder::AddPacked(const packedPage& src, int from, int to) {
  const size_t first = static_cast<size_t>(from) * cols_, end = static_cast<size_t>(to) * cols_;
  grow(end - first);
  packedPage& p = *page_;
  const size_t base = p.text.size();
  p.text.append(src.text, src.off[first], src.off[end] - src.off[first]);
  if (!src.kind.empty()) {
    if (p.kind.empty()) p.kind.resize(k_ + end - first, 0);
    std::copy(src.kind.begin() + static_cast<std::ptrdiff_t>(first), src.kind.begin() + static_cast<std::ptrdiff_t>(end),
              p.kind.begin() + static_cast<std::ptrdiff_t>(k_));
  }
  for (size_t k = first; k < end; ++k, ++k_) {
    if (src.null[k / 64] >> (k % 64) & 1) p.null[k_ / 64] |= uint64_t{1} << (k_ % 64);
    p.off[k_ + 1] = static_cast<uint32_t>(base + src.off[k + 1] - src.off[first]);
  }
  p.rows += to - from;
}

std::shared_ptr<packedPage> pageBuilder::Take() {
  page();
  return std::move(page_);
}

// ---------------------------------------------------------------------------

namespace {

// Whether a page's cell marks hold a number, eight at a time.
bool anyNumber(std::span<const uint8_t> kind) {
  size_t i = 0;
  for (; i + 8 <= kind.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, kind.data() + i, 8);
    if (w != 0) return true;
  }
  for (; i < kind.size(); ++i)
    if (kind[i] != 0) return true;
  return false;
}

// A fetch's batch written by the driver straight into pages as the buffer
// keeps them: a page ends at every multiple of PageRows rows of the fetch,
// and no page's text passes MaxPageText (counting what the buffer's page
// before holds when the batch continues it). The pages are handed over
// with Take; an empty page left open at the end of a batch serves the next.
class pageWriter final : public driver::CellWriter {
 public:
  using driver::CellWriter::CellWriter;

  // Empties the writer for a batch after delivered rows, the last page of
  // which holds pageBytes of text; limited false takes every row (a drain).
  void Begin(int delivered, uint64_t pageBytes, bool limited) {
    if (!closed_ && !pages_.empty() && k_ == 0) spare_ = std::move(pages_.back());
    pages_.clear();
    at_ = 0;
    from_ = 0;
    taken_ = 0;
    rows_ = 0;
    closed_ = false;
    refused_ = false;
    limited_ = limited;
    const int room = PageRows - delivered % PageRows;
    open(room, room == PageRows ? 0 : pageBytes);
  }
  // A row would have passed MaxPageText; the batch ended before it.
  bool Refused() const { return refused_; }
  // The next count rows written (at most Taken()), as pages.
  PackedRows Take(size_t count);

 private:
  void grow(size_t n) override {
    PageText& t = pages_.back()->text;
    const size_t cap = std::max(pos_ + n, cap_ + cap_ / 2);
    t.resize_and_overwrite(cap, [](char*, size_t c) { return c; });
    text_ = t.data();
    cap_ = cap;
  }
  bool rowEnd() override {
    if (pos_ > limit_) {
      // Take the row back: its cells' bits and text.
      const size_t first = static_cast<size_t>(rows_) * Cols();
      for (size_t k = first; k < k_; ++k) {
        null_[k / 64] &= ~(uint64_t{1} << (k % 64));
        kind_[k] = 0;
      }
      k_ = first;
      pos_ = off_[first];
      refused_ = true;
      return false;
    }
    close();
    open(PageRows, 0);
    return true;
  }
  // A page for the next rows rows, after carried bytes of text that its
  // rows continue in the buffer.
  void open(int rows, uint64_t carried) {
    std::shared_ptr<packedPage> p = std::move(spare_);
    if (!p) p = std::allocate_shared<packedPage>(PageAlloc<packedPage>{});
    const size_t cells = static_cast<size_t>(rows) * Cols();
    p->off.resize(cells + 1);
    p->off[0] = 0;
    p->null.resize((cells + 63) / 64, 0);
    if (p->kind.empty()) p->kind.swap(spareKind_);
    p->kind.resize(cells);
    if (cells > 0) std::memset(p->kind.data(), 0, cells);
    // Room for as much text a row as the page before held, and some.
    const size_t perRow = lastRows_ > 0 ? lastText_ / static_cast<size_t>(lastRows_) : 8 * Cols();
    const size_t want = static_cast<size_t>(rows) * (perRow + perRow / 16 + 1);
    if (p->text.size() < want) p->text.resize_and_overwrite(want, [](char*, size_t c) { return c; });
    text_ = p->text.data();
    cap_ = p->text.size();
    pos_ = 0;
    off_ = p->off.data();
    null_ = p->null.data();
    kind_ = p->kind.data();
    k_ = 0;
    taken_ += static_cast<size_t>(rows_);
    rows_ = 0;
    pageRows_ = rows;
    limit_ = limited_ ? MaxPageText - std::min(carried, MaxPageText) : UINT64_MAX;
    pages_.push_back(std::move(p));
  }
  // The current page cut to what was written.
  void close() {
    packedPage& p = *pages_.back();
    p.rows = rows_;
    p.text.resize(pos_);
    if (p.text.capacity() - pos_ > pos_ / 8) p.text.shrink_to_fit();
    p.off.resize(k_ + 1);
    p.null.resize((k_ + 63) / 64);
    p.kind.resize(k_);
    // A page without numbers keeps no marks: the writer keeps them for its
    // next page.
    if (!anyNumber(p.kind)) {
      spareKind_ = std::move(p.kind);
      decltype(p.kind)().swap(p.kind);
    }
    if (rows_ > 0) {
      lastRows_ = rows_;
      lastText_ = pos_;
    }
  }

  std::vector<std::shared_ptr<packedPage>> pages_;  // the last one open until Take
  std::shared_ptr<packedPage> spare_;
  std::vector<uint8_t, PageAlloc<uint8_t>> spareKind_;  // marks a page without numbers gave back
  size_t at_ = 0;  // the page Take goes on from, and its row
  int from_ = 0;
  bool closed_ = false;
  bool refused_ = false;
  bool limited_ = true;
  int lastRows_ = 0;  // the last page closed with rows: its rows and text
  size_t lastText_ = 0;
};

PackedRows pageWriter::Take(size_t count) {
  if (!closed_) {
    closed_ = true;
    if (rows_ == 0) {  // opened at the batch's last page boundary
      spare_ = std::move(pages_.back());
      pages_.pop_back();
    } else {
      close();
    }
  }
  PackedRows out;
  while (count > 0 && at_ < pages_.size()) {
    std::shared_ptr<packedPage>& p = pages_[at_];
    const int rows = p->rows;
    const int take = static_cast<int>(std::min(count, static_cast<size_t>(rows - from_)));
    if (from_ == 0 && take == rows) {
      out.Pages.push_back(std::move(p));
    } else if (take > 0) {
      pageBuilder b(Cols());
      b.AddPacked(*p, from_, from_ + take);
      out.Pages.push_back(b.Take());
    }
    out.Count += take;
    count -= static_cast<size_t>(take);
    from_ += take;
    if (from_ == rows) {
      ++at_;
      from_ = 0;
    }
  }
  return out;
}

// The loop of fetch; rs receives the result set once the query started,
// closed is set when it was read to its end and closed without error.
FetchOutcome fetchLoop(const Context& ctx, session::Session& s, const AddFunc& add, session::Statement st,
                       const FetchOptions& o, std::unique_ptr<session::ResultSet>& rs, bool& closed) {
  FetchOutcome out;
  auto q = s.Query(ctx, std::move(st));
  if (!q) {
    out.Err = q.error();
    return out;
  }
  rs = std::move(*q);
  add(rs->Columns(), {});
  int delivered = 0;
  int want = o.First;
  bool armed = o.Pause > 0 && o.Pause < o.Max && o.OnPause;
  uint64_t pageBytes = 0;  // text of the buffer's last page
  int batchStart = 0;      // rows delivered before this batch
  // Hands the writer's next count rows to add, packed; false when a page
  // would have passed MaxPageText on the way (the rows before it are
  // handed over).
  const size_t ncols = rs->Columns().size();
  pageWriter w(ncols);
  auto deliver = [&](size_t count) -> bool {
    const size_t have = w.Taken() - static_cast<size_t>(delivered - batchStart);
    PackedRows out = w.Take(std::min(count, have));
    int at = delivered;
    for (const auto& p : out.Pages) {
      if (at % PageRows == 0) pageBytes = 0;
      pageBytes += p->text.size();
      at += p->rows;
    }
    delivered = at;
    if (!out.empty()) add(rs->Columns(), std::move(out));
    return count <= have;
  };
  for (;;) {
    if (!out.Truncated) {
      want = std::min(want, o.Max - delivered + 1);
      if (armed) want = std::min(want, o.Pause - delivered + 1);
    }
    batchStart = delivered;
    w.Begin(delivered, pageBytes, !out.Truncated);
    if (auto next = rs->NextPacked(ctx, want, w); !next) {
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
    // The rows read, and one more when the writer refused it.
    const size_t read = w.Taken() + (w.Refused() ? 1 : 0);
    size_t from = 0;
    if (armed && delivered + static_cast<int>(read) > o.Pause) {
      const size_t head = static_cast<size_t>(o.Pause - delivered);
      if (!deliver(head)) {
        out.Err = ErrPageTooLarge;
        return out;
      }
      armed = false;
      if (!o.OnPause()) {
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
    const size_t rest = read - from;
    if (delivered + static_cast<int>(rest) > o.Max) {
      if (!deliver(static_cast<size_t>(o.Max - delivered))) {
        out.Err = ErrPageTooLarge;
        return out;
      }
      out.Truncated = true;
      if (!o.Drain) return out;
    } else if (!deliver(rest)) {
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
  const bool early = out.Err.has_value() || (out.Truncated && !o.Drain);
  if (early) {
    if (rs && !closed) {
      if (cancel) cancel();
      (void)rs->Close();  // ended early: what ended it is the error kept
    }
    out.Affected = 0;
    out.Tag.clear();
  }
  return out;
}

std::shared_ptr<Rows> Fetch(TaskGroup& group, const Context& ctx, Poster& win, std::shared_ptr<session::Session> s,
                            session::Statement st, FetchOptions o) {
  if (o.First < 1) o.First = 500;
  if (o.Batch < 1) o.Batch = 5000;
  if (o.Max < 1) o.Max = 200000;
  auto [child, cancel] = WithCancel(ctx);
  auto rows = std::make_shared<Rows>();
  rows->loading = true;
  // The user's cancel (UI thread) ends the buffer at once: on a network
  // that stopped answering the statement may take seconds to give up.
  std::weak_ptr<Rows> weak = rows;
  rows->cancel = [cancel, weak] {
    cancel();
    auto r = weak.lock();
    if (!r || !r->loading) return;
    r->loading = false;
    r->err = ErrCanceled;
    r->dropped = true;
  };
  rows->Started = SteadyClock::now();
  auto post = [&win, onBatch = o.OnBatch](std::function<void()> step) {
    win.Update([step = std::move(step), onBatch] {
      step();
      if (onBatch) onBatch();
    });
  };
  bool started = group.Go([child, cancel, s, st = std::move(st), o, rows, post](const Context&) mutable {
    bool sentCols = false;
    AddFunc add = [&](const std::vector<driver::Column>& cols, PackedRows batch) {
      auto b = std::make_shared<const PackedRows>(std::move(batch));
      // The buffer takes the columns once; later batches carry none.
      auto c = sentCols ? std::vector<driver::Column>{} : cols;
      sentCols = true;
      // A page over 4 GiB of text keeps the rows before it, and the buffer says so.
      post([rows, c = std::move(c), b] { (void)rows->add(c, *b); });
    };
    FetchOutcome out = fetch(child, cancel, *s, add, std::move(st), o);
    post([rows, out] { rows->finish(out.Truncated, rows->dropped ? std::optional<Error>(ErrCanceled) : out.Err); });
    cancel();
  });
  if (!started) {
    rows->finish(false, ErrCanceled);
    cancel();
  }
  return rows;
}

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
