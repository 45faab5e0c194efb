#pragma once
// The editable overlay of a table's loaded rows. It never changes the rows
// under it: every edit is staged in the connection's change set, keyed by
// the row's edit-key values, and the overlay shows the staged values over
// the loaded ones, staged new rows after the loaded rows and loaded rows
// staged for deletion. Everything it knows of staged edits it derives from
// the change set, so all overlays of one table on one connection agree, and
// a commit or discard elsewhere shows on the next read.
//
// UI thread only. The grid reads it for every painted cell: a read costs a
// few comparisons while nothing changed; the derived state is rebuilt after
// a staging, a commit or a new page (one walk over the change set).
//
// Row numbers: 0..n-1 are the loaded rows (n = the buffer's Len now),
// n..n+k-1 the k staged new rows of the table in change-set order.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/hub/changes.h"
#include "app/hub/rows.h"
#include "base/error.h"
#include "core/browse/browse.h"
#include "core/driver/driver.h"

namespace bexlune::app {

enum class RowState : uint8_t { Loaded = 0, Inserted = 1, Deleted = 2 };
inline constexpr RowState RowLoaded = RowState::Loaded;
inline constexpr RowState RowInserted = RowState::Inserted;
inline constexpr RowState RowDeleted = RowState::Deleted;

// The most characters a value may have to be used as a filter.
inline constexpr int FilterValueLimit = 200;

// A followable foreign-key link of one cell: the referenced table, one "="
// filter per referenced column, and the label of the link menu.
struct RowLink {
  driver::TableRef Table;
  std::vector<browse::Filter> Filters;
  std::string Label;
};

// 1 for a boolean column, 2 for an integer column holding booleans, else 0.
int BoolOf(std::string_view type, driver::Kind kind);
// The type, trimmed, is "uuid" in any letter case.
bool IsUUID(std::string_view type);
// The text on one line (white-space runs as one space, trimmed), cut to max
// characters ending in "…".
std::string shorten(std::string_view text, int max);
// A value written so that the browse query reads it back unchanged.
std::string FilterValue(std::string_view text);
// The foreign keys of a table that can be followed within the schema.
std::vector<driver::ForeignKey> followable(const driver::Schema* schema, const driver::Table* table);
// The identity text of a key: per column "-;" for NULL, else the byte
// length, ":" and the text.
void appendIdentity(std::string& out, const driver::Cell* c);
void appendIdentity(std::string& out, bool null, std::string_view text);

// One staged change as the overlay shows it. values and display are sorted
// by grid column.
// Its storage is reused from rebuild to rebuild, so a rebuild in steady
// state allocates nothing; nvalues and ndisplay count the entries in use.
struct stagedRow {
  std::string id;
  bool deleted = false;
  std::vector<std::pair<int, driver::Cell>> values;   // exactly as staged
  std::vector<std::pair<int, driver::Cell>> display;  // one-line forms that differ from the value
  size_t nvalues = 0;
  size_t ndisplay = 0;

  const driver::Cell* value(int col) const;
  const driver::Cell* shown(int col) const;
};

// Where the followable keys sit in the grid.
struct linkIndex {
  std::vector<std::vector<int>> cols;  // per grid column: key numbers
  std::vector<std::vector<int>> pos;   // per key: grid positions, or empty
};

class EditableTable {
 public:
  // readOnly is the connection profile's read-only setting.
  EditableTable(std::shared_ptr<const driver::Table> table, std::shared_ptr<app::Rows> rows,
                std::shared_ptr<app::Changes> changes, bool readOnly);
  EditableTable(const EditableTable&) = delete;
  EditableTable& operator=(const EditableTable&) = delete;

  driver::TableRef Ref;

  void SetOnStage(std::function<void()> fn) { onStage_ = std::move(fn); }
  // Another buffer under the overlay: every derived thing is forgotten.
  void SetRows(std::shared_ptr<app::Rows> rows);
  const std::shared_ptr<app::Rows>& Rows() const { return rows_; }
  const std::vector<driver::Column>& Columns() const { return rows_->Columns(); }
  const driver::TableColumn* Column(int col);
  // Whether the grid column holds a table column's text form (a geometry
  // read as WKT, led by its SRID when not the column's), not its value: a
  // result of the raw column holds bytes.
  bool TextForm(int col);
  std::vector<std::string> Key() const { return table_->EditKey(); }
  const std::string& ReadOnly() const { return reason_; }
  const driver::Table& Table() const { return *table_; }

  int Inserted();
  struct Counts {
    int Updates = 0, Inserts = 0, Deletes = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  // This table's changes in the whole change set, loaded or not.
  Counts Staged() const;
  int Len();
  // What the grid shows; valid until the next Cell, and for the current
  // frame when it is not a number.
  CellView Cell(int row, int col);
  RowState State(int row);
  bool Changed(int row, int col);
  bool Default(int row, int col);
  // The value to edit, and whether it can be edited in place.
  std::pair<driver::Cell, bool> Value(int row, int col);
  // The same value lent rather than copied when it is a loaded one: a view,
  // valid for as long as the second is held.
  std::pair<CellView, std::shared_ptr<const void>> Lend(int row, int col);
  std::pair<driver::Cell, bool> FilterCell(int row, int col);
  std::string FilterBlock(int row, int col);
  std::string SetBlock(int row, int col);
  std::string EditBlock(int row, int col);
  std::string RowBlock(int row);
  std::string RowChange(int row);

  Status Set(int row, int col, const driver::Cell& cell);
  Status SetDefault(int row, int col);
  Result<int> Insert();
  Result<int> Duplicate(std::vector<int> rows);
  Status Delete(const std::vector<int>& rows);
  void Restore(int row);
  void RevertRow(int row);

  // ---- foreign-key links ----
  void SetForeignKeys(std::vector<driver::ForeignKey> fks);
  const std::vector<driver::ForeignKey>& ForeignKeys() const { return fks_; }
  const linkIndex* links();
  bool LinkColumn(int col);
  bool LinkAt(int row, int col);
  std::vector<RowLink> Links(int row, int col);

  // Brings the derived state up to date (every read and command does).
  void ensure();

 private:
  void mapColumns();
  void rebuild();
  std::optional<int> find(const changeset::Values& key);
  void overlay(stagedRow& s, const changeset::Change& c);
  const stagedRow* stagedOf(int row) const;
  // The staged value over the loaded one; a new row only has staged values.
  std::optional<driver::Cell> value(int row, int col) const;
  bool keyNull(int row) const;
  // Why the row can't change while a commit sends its staged change.
  std::string committingBlock(int row) const;
  changeset::Values key(int row) const;
  void didStage();
  std::optional<std::vector<driver::Cell>> linkValues(int row, const std::vector<int>& pos) const;
  bool inGrid(int row, int col) const;

  std::shared_ptr<const driver::Table> table_;
  std::shared_ptr<app::Rows> rows_;
  NumberRoom cellRoom_;  // the text of the number Cell read last
  std::shared_ptr<app::Changes> changes_;
  std::string reason_;
  std::function<void()> onStage_;
  bool mapped_ = false;
  std::vector<const driver::TableColumn*> cols_;
  std::unordered_map<std::string, int> colIdx_;
  std::vector<int> keyCols_;
  std::vector<std::string> keyNames_;
  std::vector<driver::ForeignKey> fks_;
  std::optional<linkIndex> links_;
  int64_t seen_ = -1;
  int seenRows_ = -1;
  bool built_ = false;
  std::unordered_map<std::string, int> rowOf_;
  std::vector<int> staged_;               // loaded row -> position in pool_, or -1
  std::vector<int> placed_;               // the loaded rows staged_ marks
  std::vector<int> inserted_;            // positions in pool_
  std::vector<stagedRow> pool_;
  size_t used_ = 0;
  std::unordered_map<std::string, int> index_;
  int indexed_ = 0;
  std::string scratch_;
};

}  // namespace bexlune::app
