#pragma once
// Result rows for the data grid: a buffer that holds up to 200,000 rows of
// any width with few allocations, and the fetch loop that fills it from a
// session in batches.
//
// Every full page of 500 rows is packed into one text, 32-bit cell offsets
// and a null bitmap; a fetch that keeps numbers as their values (SQLite's
// integers and floats) marks them in a byte a cell, and their text is made
// when a cell is read. A fetch packs its rows on its own task and hands over
// pages; rows appended one by one are packed as their page fills. Packed
// pages are shared and immutable, so a frozen copy may be read by another
// task while the buffer grows. A cell view (CellView) is valid for the
// current frame only: a page that unpackLast or a join drops lives until
// EndFrame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/hub/poster.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/driver/cells.h"
#include "core/driver/driver.h"
#include "core/session/session.h"

namespace bexlune::app {

inline constexpr int PageRows = 500;
// The most cell text one page may hold: the reach of a 32-bit offset.
// Tests shrink it.
inline uint64_t MaxPageText = 0xFFFFFFFFull;

// The cells of one page would pass MaxPageText; the rows before stay.
inline const Error ErrPageTooLarge = Error::Sentinel(
    "The result holds too much text: 500 of its rows would pass 4 GiB, so the rows from there on were not kept.");

struct CellView {
  bool Null = false;
  std::string_view Text;  // empty when null
};

// Room for the text of a number cell, for a reader that takes cells one
// at a time (a scan, a copy, a file) instead of keeping them for a frame:
// a view read into it lasts until the room is used again.
struct NumberRoom {
  char Text[driver::FloatChars];
};

// Page storage: a page's blocks (its record, text, offsets and bitmap)
// come from the process's allocator, so a fetch whose pages are dropped as
// they come packs into the same warm memory again, and cells are written
// without zeroing them first (every offset is written before it is read).
// A closed result gives its memory back through giveBackMemory: the
// allocator keeps freed blocks in the arena of the thread that packed them
// and, between the blocks of pages still held, would not return them by
// itself.
void* pageAllocate(size_t bytes);
void pageFree(void* p, size_t bytes);
// Hands the free memory of every arena back to the system (the free pages
// between blocks in use too); the Rows of a closed result calls it.
void giveBackMemory();

template <typename T>
struct PageAlloc {
  using value_type = T;
  PageAlloc() = default;
  template <typename U>
  PageAlloc(const PageAlloc<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(pageAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { pageFree(p, n * sizeof(T)); }
  // Default-initialised, not zeroed, when grown without a value.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const PageAlloc&, const PageAlloc&) { return true; }
};

using PageText = std::basic_string<char, std::char_traits<char>, PageAlloc<char>>;

struct packedPage {
  PageText text;
  std::vector<uint32_t, PageAlloc<uint32_t>> off;   // rows × columns + 1
  std::vector<uint64_t, PageAlloc<uint64_t>> null;  // ceil(rows × columns / 64)
  // Empty when the page holds no number; else a byte a cell: CellInt or
  // CellFloat for a number (core/driver/cells.h), 0 for any other cell.
  std::vector<uint8_t, PageAlloc<uint8_t>> kind;
  int rows = 0;
};

// Packs rows into one page: cells past a row's end are null. The caller
// keeps the page's text within MaxPageText.
class pageBuilder {
 public:
  explicit pageBuilder(size_t cols) : cols_(cols) {}
  // Makes room for rows more rows holding bytes of cell text.
  void Reserve(uint64_t bytes, size_t rows);
  // The leading rows whose cell text comes to at most limit; how many.
  size_t Add(std::span<const driver::Row> rows, uint64_t limit = UINT64_MAX);
  // Rows [from, to) of a page of the same columns.
  void AddPacked(const packedPage& p, int from, int to);
  int Len() const { return page_ ? page_->rows : 0; }
  // The page built so far; the next Add starts another.
  std::shared_ptr<packedPage> Take();

 private:
  packedPage& page();
  void grow(size_t cells);
  size_t cols_;
  size_t k_ = 0;  // cells so far
  std::shared_ptr<packedPage> page_;
};

// The rows of one delivery of a fetch, packed on the fetch's task into
// pages as the buffer keeps them: the first continues the buffer's last
// page when that one is not full, every other one starts a page.
struct PackedRows {
  std::vector<std::shared_ptr<const packedPage>> Pages;
  int Count = 0;
  size_t size() const { return static_cast<size_t>(Count); }
  bool empty() const { return Count == 0; }
};

struct displayPage {
  bool built = false;
  std::unique_ptr<std::unordered_map<int32_t, std::string>> alt;
};

class Rows {
 public:
  Rows() = default;
  // A result that held more than a little gives its memory back.
  ~Rows();
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // A finished buffer holding the given columns and rows.
  static std::shared_ptr<Rows> NewRows(std::vector<driver::Column> cols, std::vector<driver::Row> rows);

  const std::vector<driver::Column>& Columns() const { return cols; }
  int Len() const { return n; }
  // The stored cell as a view (frame-scoped; a number's text is made in
  // the buffer's frame room, so only the UI thread reads this way).
  CellView View(int row, int col) const;
  // The stored cell as a view; a number's text is made in room.
  CellView View(int row, int col, NumberRoom& room) const;
  // The stored cell as a copy.
  driver::Cell Cell(int row, int col) const;
  // The stored cell lent: a view valid for as long as the second is held
  // (its packed page; a copy of its own for a row not packed yet).
  std::pair<CellView, std::shared_ptr<const void>> Lend(int row, int col) const;
  driver::Row Row(int row) const;
  // The cell in its one-line display form; a null cell as it is.
  CellView Display(int row, int col);
  // The same, a number's text made in room: for a reader that takes cells
  // one at a time (a row source of the grid, which reads every cell of a
  // copy or of a column's width in one frame).
  CellView Display(int row, int col, NumberRoom& room);
  bool Loading() const { return loading; }
  bool More() const { return more; }
  bool Truncated() const { return truncated; }
  const std::optional<Error>& Err() const { return err; }
  void Cancel() const {
    if (cancel) cancel();
  }
  // A copy sharing only the immutable pages: safe to read in another task.
  std::shared_ptr<Rows> frozen() const;

  // Appends rows; every full page is packed. When a page's text would pass
  // MaxPageText, the rows from that one on are refused with ErrPageTooLarge.
  Status append(std::vector<driver::Row> rows);
  void seal();
  void pack();
  void unpackLast();
  void buildPage(int page);
  // Appends pages packed elsewhere (a fetch's delivery).
  Status appendPacked(const PackedRows& rows);
  // A fetch's delivery: takes the columns when it has none, appends the
  // rows, and notes the time of the first rows.
  Status add(const std::vector<driver::Column>& columns, const PackedRows& rows);
  // The end of a fetch.
  void finish(bool truncated, std::optional<Error> err);
  // Frees pages dropped while cell views of this frame could point at
  // them, and the text of the numbers read in it.
  void EndFrame();

  // Bytes held by packed pages (text, offsets, null bits, number marks),
  // for measurements.
  size_t PackedBytes() const;
  size_t PackedTextBytes() const;

  std::vector<driver::Column> cols;
  int n = 0;
  std::vector<std::shared_ptr<const packedPage>> pages;
  std::vector<driver::Row> open;
  uint64_t openText = 0;  // text bytes of the open rows
  std::vector<displayPage> disp;
  bool loading = false;
  bool more = false;
  bool truncated = false;
  std::optional<Error> err;
  CancelFunc cancel;
  // Cancelled by the user: the buffer stops loading at once; rows read
  // before the cancel still arrive, and the end keeps the cancel's error.
  bool dropped = false;
  std::chrono::steady_clock::time_point Started{};
  std::chrono::nanoseconds FirstBatch{};
  std::chrono::nanoseconds Finished{};
  std::vector<std::shared_ptr<const packedPage>> retired;
  // The text of the number cells read this frame, in blocks that do not
  // move: the first is kept from frame to frame.
  mutable std::vector<std::unique_ptr<char[]>> numText;
  mutable size_t numUsed = 0;  // bytes used in numText's last block

 private:
  struct stored {
    bool null, num, flt;
    std::string_view bytes;
  };
  stored at(int row, int col) const;
  // A number's text in the frame room.
  std::string_view frameText(const stored& s) const;
  // The display form of a cell that is neither null nor a number.
  CellView displayOf(const stored& s, int row, int col);
};

// The one-line display form of a cell text, and whether it differs.
std::pair<std::string, bool> DisplayText(std::string_view text);

// ---------------------------------------------------------------------------
// Fetching.

struct FetchOptions {
  int First = 0;
  int Batch = 0;
  int Max = 0;
  bool Drain = false;
  std::function<void()> OnBatch;  // UI thread, after each batch and the end
  int Pause = 0;
  std::function<bool()> OnPause;  // fetch task; true goes on
};

struct [[nodiscard]] FetchOutcome {
  bool Truncated = false;
  int64_t Affected = 0;
  std::string Tag;
  std::optional<Error> Err;
};

// Takes the columns (once, with no rows) and then each delivery's rows,
// packed: the fetch reads every batch into the same rows, so nothing of a
// batch outlives the call.
using AddFunc = std::function<void(const std::vector<driver::Column>&, PackedRows)>;

// The fetch loop, run in the caller's task: Query, the columns announced
// once with no rows, then batches of at most First and then Batch rows, cut
// at Max and at an armed Pause. cancel cancels ctx (the statement).
FetchOutcome fetch(const Context& ctx, const CancelFunc& cancel, session::Session& s, const AddFunc& add,
                   session::Statement st, const FetchOptions& o);

// Fetches a statement into a new buffer in a task of group, posting every
// batch and the end through win; returns the buffer at once.
std::shared_ptr<Rows> Fetch(TaskGroup& group, const Context& ctx, Poster& win, std::shared_ptr<session::Session> s,
                            session::Statement st, FetchOptions o);

// Date, time or date-and-time by a column's database type.
enum class TemporalKind : uint8_t { None = 0, Date = 1, Time = 2, DateTime = 3 };
std::pair<TemporalKind, bool> TemporalOf(std::string_view dbType);

}  // namespace bexlune::app
