#pragma once
// Cells written straight into a reader's packed storage: the text of every
// cell back to back, each cell's end offset (32 bits) and a bit for each
// null. A driver that makes its values' text in place writes them here
// (RawRows::NextPacked) with no Row and no string per cell; the owner of
// the storage (the result grid's page writer) decides where the bytes go,
// where one page ends and the next begins, and which row it refuses.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/driver/driver.h"

namespace bexlune::driver {

// memcpy for the short texts most cells hold, without a call.
inline void CopyBytes(char* to, const char* from, size_t n) {
  // Two blocks of 16 bytes, or four, for up to 64 (they may overlap).
  auto copy16 = [](char* t, const char* f) {
    char b[16];
    std::memcpy(b, f, 16);
    std::memcpy(t, b, 16);
  };
  if (n > 64) {
    std::memcpy(to, from, n);
  } else if (n > 32) {
    copy16(to, from);
    copy16(to + 16, from + 16);
    copy16(to + n - 32, from + n - 32);
    copy16(to + n - 16, from + n - 16);
  } else if (n > 16) {
    copy16(to, from);
    copy16(to + n - 16, from + n - 16);
  } else if (n >= 8) {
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

  // One row written through a cursor that holds the writer's place in
  // locals: read when the row starts, stored when it ends (and around a
  // grow), so that copying a cell's bytes, which may alias anything, does
  // not make every cell load and store the place again.
  class RowCursor {
   public:
    explicit RowCursor(CellWriter& w)
        : w_(w), text_(w.text_), pos_(w.pos_), cap_(w.cap_), off_(w.off_), null_(w.null_), k_(w.k_) {}
    RowCursor(const RowCursor&) = delete;
    RowCursor& operator=(const RowCursor&) = delete;

    void Text(const char* p, size_t n) {
      CopyBytes(Room(n), p, n);
      Wrote(n);
    }
    void Text(std::string_view t) { Text(t.data(), t.size()); }
    void Null() {
      null_[k_ / 64] |= uint64_t{1} << (k_ % 64);
      off_[++k_] = static_cast<uint32_t>(pos_);
    }
    char* Room(size_t n) {
      if (n > cap_ - pos_) [[unlikely]] {
        store();
        w_.grow(n);
        text_ = w_.text_;
        cap_ = w_.cap_;
      }
      return text_ + pos_;
    }
    void Wrote(size_t n) {
      pos_ += n;
      off_[++k_] = static_cast<uint32_t>(pos_);
    }
    // The writer's EndRow; the cursor is done.
    bool EndRow() {
      store();
      return w_.EndRow();
    }

   private:
    void store() {
      w_.pos_ = pos_;
      w_.k_ = k_;
    }
    CellWriter& w_;
    char* text_;
    size_t pos_, cap_;
    uint32_t* off_;
    uint64_t* null_;
    size_t k_;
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
  // takes and the most text it may hold.
  char* text_ = nullptr;
  size_t pos_ = 0, cap_ = 0;
  uint32_t* off_ = nullptr;
  uint64_t* null_ = nullptr;
  size_t k_ = 0;
  int rows_ = 0, pageRows_ = 0;
  uint64_t limit_ = 0;
  size_t taken_ = 0;  // rows of the pages before this one

 private:
  size_t cols_;
  std::vector<Row> scratch_;
};

}  // namespace bexlune::driver
