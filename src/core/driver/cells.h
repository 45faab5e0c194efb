#pragma once
// Cells written straight into a reader's packed storage: the text of every
// cell back to back, each cell's end offset (32 bits) and a bit for each
// null. A driver that makes its values' text in place writes them here
// (RawRows::NextPacked) with no Row and no string per cell; the owner of
// the storage (the result grid's page writer) decides where the bytes go,
// where one page ends and the next begins, and which row it refuses.
//
// A driver's integers and floats are kept as their values, marked in a
// byte a cell (CellInt, CellFloat): a float in 8 bytes, an integer in the
// fewest of its low bytes that give it back sign-extended (IntBytes: a row
// id or a count takes one to four). The reader makes their text
// (NumberText) when it is read, byte for byte the text the driver makes of
// them for a Row.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/driver/driver.h"

namespace bexlune::driver {

// memcpy for the short texts most cells hold, without a call.
[[gnu::always_inline]] inline void CopyBytes(char* to, const char* from, size_t n) {
  // Two blocks of 16 bytes, or four, for up to 64 (they may overlap).
  auto copy16 = [](char* t, const char* f) {
    char b[16];
    std::memcpy(b, f, 16);
    std::memcpy(t, b, 16);
  };
  // The shortest first: most cells hold at most 16 bytes.
  if (n <= 16) {
    if (n >= 8) {
      uint64_t a, b;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(to, &a, 4);
      std::memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  } else if (n <= 32) {
    copy16(to, from);
    copy16(to + n - 16, from + n - 16);
  } else if (n <= 64) {
    copy16(to, from);
    copy16(to + 16, from + 16);
    copy16(to + n - 32, from + n - 32);
    copy16(to + n - 16, from + n - 16);
  } else {
    std::memcpy(to, from, n);
  }
}

// The digits of 0 to 99, two by two.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// x's digits at d, which has room for 20 (to_chars's digits): the count of
// digits from the highest bit, then two digits a step from the last.
[[gnu::always_inline]] inline size_t IntText(char* d, std::int64_t x) {
  static constexpr std::uint64_t kTens[] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000,
                                            1000000000000000000,
                                            10000000000000000000u};
  auto u = static_cast<std::uint64_t>(x);
  size_t sign = 0;
  if (x < 0) {
    *d++ = '-';
    u = 0 - u;
    sign = 1;
  }
  if (u < 10) {
    *d = static_cast<char>('0' + u);
    return sign + 1;
  }
  // log10 from log2: 1233 / 4096 is just above log10(2).
  const int t = ((64 - std::countl_zero(u)) * 1233) >> 12;
  const size_t len = static_cast<size_t>(t) + (u >= kTens[t] ? 1 : 0);
  char* e = d + len;
  for (; u >= 100; u /= 100) std::memcpy(e -= 2, kDigitPairs + 2 * (u % 100), 2);
  if (u >= 10) std::memcpy(e - 2, kDigitPairs + 2 * u, 2);
  else e[-1] = static_cast<char>('0' + u);
  return sign + len;
}

// Room for the text of a float, and of any number.
inline constexpr size_t FloatChars = 32;
// x's text at out (room for FloatChars): the fewest digits that read back
// as x, with ".0" when they have no point ("2.0", "0.5"), an exponent from
// 1e15 and below 1e-4 ("1e+15", "1.5e-05"); "Inf", "-Inf", "NaN".
size_t FloatText(char* out, double x);

static_assert(std::endian::native == std::endian::little, "number cells are kept little-endian");

// The most bytes of a number cell, and the marks of number cells (0 for
// any other cell).
inline constexpr size_t NumberBytes = 8;
inline constexpr uint8_t CellInt = 1, CellFloat = 2;
// The bytes an integer cell keeps of x: 1 to 8, the bits of its magnitude
// and a sign bit rounded up to bytes.
[[gnu::always_inline]] inline size_t IntBytes(std::int64_t x) {
  const auto u = static_cast<std::uint64_t>(x ^ (x >> 63));
  return static_cast<size_t>(72 - std::countl_zero(u)) >> 3;
}
// The integer of an integer cell's n bytes (1 to 8), sign-extended.
inline std::int64_t IntOfBytes(const char* p, size_t n) {
  // A writer's cell never has other lengths; no byte outside the cell is read.
  if (n == 0) return 0;
  if (n > NumberBytes) n = NumberBytes;
  std::uint64_t u = 0;
  std::memcpy(&u, p, n);
  const unsigned shift = 64 - 8 * static_cast<unsigned>(n);
  return static_cast<std::int64_t>(u << shift) >> shift;
}
inline double FloatOfBytes(const char* p) {
  double x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
// The text of a number cell (its bytes, and whether they hold a float) at
// out, which has room for FloatChars; its length.
inline size_t NumberText(char* out, std::string_view bytes, bool isFloat) {
  if (isFloat) return FloatText(out, FloatOfBytes(bytes.data()));
  return IntText(out, IntOfBytes(bytes.data(), bytes.size()));
}

// A row is Cols() cells, each written with Text, Null or Room and Wrote,
// then EndRow. The cell calls are inline; the owner is called only when the
// text needs more room and at the end of a page.
class CellWriter {
 public:
  explicit CellWriter(size_t cols) : cols_(cols) {}
  virtual ~CellWriter() = default;
  CellWriter(const CellWriter&) = delete;
  CellWriter& operator=(const CellWriter&) = delete;

  size_t Cols() const { return cols_; }
  // The rows taken since the owner last emptied the writer.
  size_t Taken() const { return taken_ + static_cast<size_t>(rows_); }

  void Text(const char* p, size_t n) {
    CopyBytes(Room(n), p, n);
    Wrote(n);
  }
  void Text(std::string_view t) { Text(t.data(), t.size()); }
  void Null() {
    null_[k_ / 64] |= uint64_t{1} << (k_ % 64);
    off_[++k_] = static_cast<uint32_t>(pos_);
  }
  // Room for n bytes of the next cell's text, to be written in place and
  // ended with Wrote(m), m <= n.
  char* Room(size_t n) {
    if (n > cap_ - pos_) [[unlikely]]
      grow(n);
    return text_ + pos_;
  }
  void Wrote(size_t n) {
    pos_ += n;
    off_[++k_] = static_cast<uint32_t>(pos_);
  }
  // A row's cells: Cols() of them, null past the row's end.
  void Cells(const Row& r) {
    for (size_t c = 0; c < cols_; ++c) {
      if (c >= r.size() || r[c].Null) Null();
      else Text(r[c].Text);
    }
  }
  // Ends the row. False when the owner refuses it: its cells are gone, and
  // the reader takes no more rows into this batch.
  bool EndRow() {
    if (pos_ <= limit_ && ++rows_ < pageRows_) [[likely]]
      return true;
    return rowEnd();
  }

  // Rows written through a cursor that holds the writer's place in locals:
  // read when the cursor is made and after the owner turns a page, stored
  // when a page ends, around a grow and when the cursor goes, so that
  // copying a cell's bytes, which may alias anything, does not make every
  // cell load and store the place again. The owner is not read while the
  // cursor lives. Each cell is given its column (0 to Cols() - 1, in
  // order), and every row ends with EndRow.
  class RowCursor {
   public:
    // There is room for every cell of a row to be a number from the start
    // of the row and after each text.
    explicit RowCursor(CellWriter& w) : w_(w), cols_(w.Cols()), numberRoom_(NumberBytes * w.Cols()) {
      load();
      (void)Room(0);
    }
    ~RowCursor() { store(); }
    RowCursor(const RowCursor&) = delete;
    RowCursor& operator=(const RowCursor&) = delete;

    [[gnu::always_inline]] void Text(size_t c, const char* p, size_t n) {
      CopyBytes(Room(n), p, n);
      Wrote(c, n);
    }
    [[gnu::always_inline]] void Text(size_t c, std::string_view t) { Text(c, t.data(), t.size()); }
    [[gnu::always_inline]] void Null(size_t c) {
      setNull(null_, row_ + c - ends_);
      Wrote(c, 0);
    }
    // A number as its value. All 8 bytes of an integer are stored (the
    // row's number room holds them) and the cell ends after the ones it
    // keeps.
    [[gnu::always_inline]] void Int(size_t c, std::int64_t x) {
      std::memcpy(text_ + pos_, &x, NumberBytes);
      rowKind_[c] = CellInt;
      Wrote(c, IntBytes(x));
    }
    [[gnu::always_inline]] void Float(size_t c, double x) {
      std::memcpy(text_ + pos_, &x, NumberBytes);
      rowKind_[c] = CellFloat;
      Wrote(c, NumberBytes);
    }
    // The writer's EndRow.
    [[gnu::always_inline]] bool EndRow() {
      row_ += cols_;
      rowKind_ += cols_;
      if (pos_ <= limit_ && ++rows_ < pageRows_) [[likely]] {
        (void)Room(0);
        return true;
      }
      store();
      const bool ok = w_.rowEnd();
      load();
      if (ok) (void)Room(0);
      return ok;
    }

   private:
    // Room for n bytes, and the numbers' room after them.
    [[gnu::always_inline]] char* Room(size_t n) {
      if (static_cast<std::ptrdiff_t>(pos_ + n) > roomEnd_) [[unlikely]] {
        w_.pos_ = pos_;
        w_.grow(n + numberRoom_);
        text_ = w_.text_;
        roomEnd_ = static_cast<std::ptrdiff_t>(w_.cap_) - static_cast<std::ptrdiff_t>(numberRoom_);
      }
      return text_ + pos_;
    }
    [[gnu::always_inline]] void Wrote(size_t c, size_t n) {
      pos_ += n;
      row_[c] = static_cast<uint32_t>(pos_);
    }
    [[gnu::noinline, gnu::cold]] static void setNull(uint64_t* null, std::ptrdiff_t k) {
      null[k / 64] |= uint64_t{1} << (k % 64);
    }
    void load() {
      text_ = w_.text_;
      pos_ = w_.pos_;
      roomEnd_ = static_cast<std::ptrdiff_t>(w_.cap_) - static_cast<std::ptrdiff_t>(numberRoom_);
      ends_ = w_.off_ + 1;
      row_ = ends_ + w_.k_;
      null_ = w_.null_;
      rowKind_ = w_.kind_ + w_.k_;
      rows_ = w_.rows_;
      pageRows_ = w_.pageRows_;
      limit_ = w_.limit_;
    }
    // At the end of a row.
    void store() {
      w_.pos_ = pos_;
      w_.k_ = static_cast<size_t>(row_ - ends_);
      w_.rows_ = rows_;
    }
    CellWriter& w_;
    char* text_;
    size_t pos_;
    std::ptrdiff_t roomEnd_;  // the end of the text's room less the numbers' room
    uint32_t* ends_;  // off_ + 1: cell k ends at ends_[k]
    uint32_t* row_;   // the ends of the current row's cells
    uint64_t* null_;
    uint8_t* rowKind_;  // the kinds of the current row's cells
    int rows_, pageRows_;
    uint64_t limit_;
    size_t cols_, numberRoom_;
  };

  // Rows for a driver that reads into a batch first (the default
  // NextPacked); the writer keeps them from one batch to the next.
  std::vector<Row>& Scratch() { return scratch_; }

 protected:
  // Makes room for n more bytes after pos_: text_ and cap_ anew, the text
  // so far kept.
  virtual void grow(size_t n) = 0;
  // The row just ended either passed limit_ (rows_ does not count it) or
  // filled the page (rows_ == pageRows_); what EndRow returns.
  virtual bool rowEnd() = 0;

  // The current page: its text (cap_ bytes, pos_ of them written), cell
  // offsets (off_[0] is 0, off_[k] is the end of cell k - 1), null bits
  // (clear when the page opens), cells and rows written, the rows it
  // takes and the most text it may hold; a byte a cell for its kind
  // (CellInt, CellFloat; 0 when the page opens).
  char* text_ = nullptr;
  size_t pos_ = 0, cap_ = 0;
  uint32_t* off_ = nullptr;
  uint64_t* null_ = nullptr;
  uint8_t* kind_ = nullptr;
  size_t k_ = 0;
  int rows_ = 0, pageRows_ = 0;
  uint64_t limit_ = 0;
  size_t taken_ = 0;  // rows of the pages before this one

 private:
  size_t cols_;
  std::vector<Row> scratch_;
};

}  // namespace bexlune::driver
