/*
 * Lays the staged changes of one table over its loaded rows, so both read as one list: loaded rows
 * first, inserted rows after them. ensure() maps result columns to table columns and rebuilds the
 * overlay when the change version or the row count has moved. Cell reads then ask stagedOf() first
 * and fall back to rows_. Commands that stage something check for a block, alter changes_->Set and
 * call didStage(). Pointers into the overlay last only until the next rebuild.
 */
#include "app/tabledata/overlay.h"

#include <algorithm>

#include "base/text.h"

namespace bexlune::app {

namespace {

const std::string_view kEllipsis = "\xE2\x80\xA6";  // …

// Code points of a text (invalid bytes count one each).
size_t chars(std::string_view s) { return CountCodePoints(s); }

bool isSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Whether a text's one-line display form differs from it (see DisplayText).
bool needsDisplay(std::string_view text) {
  if (text.size() > 200) return true;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

// 1 for a column of Kind::Bool, 2 for an integer column whose type name marks it as boolean,
// otherwise 0: "TINYINT(1) unsigned" gives 2 and "tinyint(4)" gives 0. The name counts only for
// Kind::Int.
int BoolOf(std::string_view type, driver::Kind kind) {
  if (kind == driver::Kind::Bool) return 1;
  if (kind != driver::Kind::Int) return 0;
  std::string t = ToLowerASCII(type);
  return t.find("bool") != std::string::npos || t.starts_with("tinyint(1)") ? 2 : 0;
}

bool IsUUID(std::string_view type) { return EqualFoldASCII(TrimSpace(type), "uuid"); }

// Folds each run of white space into one blank and drops it at either end: a run only sets gap,
// and the blank is written when more text follows. A text over max characters is cut to max - 1
// and an ellipsis, so 30 letters with max 24 give 23 and the ellipsis.
std::string shorten(std::string_view text, int max) {
  std::string one;
  bool gap = false;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t k = DecodeUTF8(text.substr(i), &cp);
    if (k == 0) {
      if (gap && !one.empty()) one += ' ';
      gap = false;
      one += text[i++];
      continue;
    }
    if (isSpace(cp)) {
      gap = true;
    } else {
      if (gap && !one.empty()) one += ' ';
      gap = false;
      one.append(text.substr(i, k));
    }
    i += k;
  }
  if (chars(one) <= static_cast<size_t>(std::max(max, 0))) return one;
  std::string out = one.substr(0, CodePointOffset(one, static_cast<size_t>(max - 1)));
  out += kEllipsis;
  return out;
}

// Text stays bare unless it is empty, has white space at either end or starts with a single quote;
// then it is quoted with inner quotes doubled. So it's stays it's, while 'a becomes '''a'.
std::string FilterValue(std::string_view text) {
  auto spaceAt = [&](bool end) {
    if (text.empty()) return false;
    unsigned char c = static_cast<unsigned char>(end ? text.back() : text.front());
    return c == ' ' || (c >= '\t' && c <= '\r') || TrimUnicodeSpace(text).size() != text.size();
  };
  if (!text.empty() && !spaceAt(false) && !spaceAt(true) && text.front() != '\'') return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Keeps the foreign keys that can be followed: the referenced table is in schema, both column
// lists have the same length, and each referenced column exists. Links() reads both sides by one
// index, so it relies on equal lengths.
std::vector<driver::ForeignKey> followable(const driver::Schema* schema, const driver::Table* table) {
  std::vector<driver::ForeignKey> out;
  if (!schema || !table) return out;
  for (const auto& fk : table->ForeignKeys) {
    const driver::Table* ref = schema->Table(fk.Ref);
    if (!ref || fk.Columns.empty() || fk.Columns.size() != fk.RefColumns.size()) continue;
    bool ok = std::all_of(fk.RefColumns.begin(), fk.RefColumns.end(),
                          [&](const std::string& c) { return ref->Column(c) != nullptr; });
    if (ok) out.push_back(fk);
  }
  return out;
}

// The length before each text keeps joined key parts apart: a and bc give 1:a2:bc, ab and c give
// 2:ab1:c. NULL is "-;", which no length can begin with, so it differs from the empty text's "0:".
void appendIdentity(std::string& out, bool null, std::string_view text) {
  if (null) {
    out += "-;";
    return;
  }
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void appendIdentity(std::string& out, const driver::Cell* c) { appendIdentity(out, c->Null, c->Text); }

// Entries past nvalues are leftovers from an earlier use of this pooled row, so the loop stops at
// the count and not at the vector's size.
const driver::Cell* stagedRow::value(int col) const {
  for (size_t i = 0; i < nvalues; ++i)
    if (values[i].first == col) return &values[i].second;
  return nullptr;
}

const driver::Cell* stagedRow::shown(int col) const {
  for (size_t i = 0; i < ndisplay; ++i)
    if (display[i].first == col) return &display[i].second;
  return value(col);
}

// ---------------------------------------------------------------------------

EditableTable::EditableTable(std::shared_ptr<const driver::Table> table, std::shared_ptr<app::Rows> rows,
                             std::shared_ptr<app::Changes> changes, bool readOnly)
    : Ref(table->Ref), table_(std::move(table)), rows_(std::move(rows)), changes_(std::move(changes)) {
  keyNames_ = table_->EditKey();
  const std::string& kind = table_->Kind;
  if (readOnly) {
    reason_ = "This connection is read-only, so its rows can't be edited.";
  } else if (!kind.empty() && kind != driver::TableKindTable && kind != driver::TableKindPartitionedTable) {
    reason_ = "This is a " + kind + ", so its rows can't be edited here.";
  } else if (keyNames_.empty()) {
    reason_ = Ref.Name +
              " has no primary key or non-null unique key, so its rows can't be edited here. Edit it with SQL in a "
              "Query tab.";
  }
}

void EditableTable::SetRows(std::shared_ptr<app::Rows> rows) {
  rows_ = std::move(rows);
  // Row numbers and column positions belong to the old buffer, so the maps made from them go, and
  // built_ makes the next ensure() rebuild. Staged changes stay in changes_ and are placed anew by
  // key.
  mapped_ = false;
  cols_.clear();
  colIdx_.clear();
  keyCols_.clear();
  links_.reset();
  rowOf_.clear();
  index_.clear();
  indexed_ = 0;
  seen_ = -1;
  built_ = false;
  for (int r : placed_) staged_[static_cast<size_t>(r)] = -1;
  placed_.clear();
}

void EditableTable::mapColumns() {
  mapped_ = true;
  const auto& cols = rows_->Columns();
  cols_.assign(cols.size(), nullptr);
  for (size_t i = 0; i < cols.size(); ++i) {
    cols_[i] = table_->Column(cols[i].Name);
    // The name must match to the letter. A null entry marks a result column that is not the
    // table's, which SetBlock() and FilterBlock() refuse.
    if (cols_[i] && cols_[i]->Name != cols[i].Name) cols_[i] = nullptr;
    colIdx_[cols[i].Name] = static_cast<int>(i);
  }
  for (const auto& k : keyNames_) {
    auto it = colIdx_.find(k);
    if (it == colIdx_.end()) {
      if (reason_.empty())
        reason_ = "The result does not hold " + Ref.String() + "'s key column " + k + ", so its rows can't be edited.";
      // keyCols_ stays shorter than keyNames_ here, so find() refuses a full key by its size
      // instead of matching on part of it.
      break;
    }
    keyCols_.push_back(it->second);
  }
}

void EditableTable::ensure() {
  // Mapping waits until the rows have columns. A grown row count alone also forces a rebuild,
  // since inserted rows move down and a change whose row was not loaded may now find it.
  if (!mapped_ && !rows_->Columns().empty()) mapColumns();
  if (built_ && seen_ == static_cast<int64_t>(changes_->version) && seenRows_ == rows_->Len()) return;
  rebuild();
}

void EditableTable::rebuild() {
  seen_ = static_cast<int64_t>(changes_->version);
  seenRows_ = rows_->Len();
  built_ = true;
  for (int r : placed_)
    if (static_cast<size_t>(r) < staged_.size()) staged_[static_cast<size_t>(r)] = -1;
  placed_.clear();
  if (staged_.size() < static_cast<size_t>(seenRows_)) staged_.resize(static_cast<size_t>(seenRows_), -1);
  inserted_.clear();
  used_ = 0;
  // Slots are handed out by number, so staged_ and inserted_ hold indexes that stay right when
  // pool_ grows, and slots of an earlier rebuild are reused with their storage.
  auto next = [&]() -> int {
    if (used_ == pool_.size()) pool_.emplace_back();
    return static_cast<int>(used_++);
  };
  for (const auto& c : changes_->Set.Changes) {
    if (c.Table.Schema != Ref.Schema || c.Table.Name != Ref.Name) continue;
    switch (c.Kind) {
      case changeset::ChangeKind::Insert: {
        int at = next();
        overlay(pool_[static_cast<size_t>(at)], c);
        inserted_.push_back(at);
        break;
      }
      case changeset::ChangeKind::Update:
      case changeset::ChangeKind::Delete: {
        // A placement in rowOf_ was checked against the row's key when it was
        // made, and stays right: loaded rows are only ever appended, and a
        // change keeps its ID and its key for life (IDs are never reused).
        std::optional<int> row;
        if (auto it = rowOf_.find(c.ID); it != rowOf_.end() && it->second < seenRows_) {
          row = it->second;
        } else {
          row = find(c.Key);
          if (row) rowOf_[c.ID] = *row;
        }
        // The row is not among the loaded ones, so the change has no place in the grid; the next
        // rebuild looks again.
        if (!row) break;
        int at = next();
        overlay(pool_[static_cast<size_t>(at)], c);
        // placed_ takes a row once even when two changes hit it; the later change then wins the
        // slot.
        if (staged_[static_cast<size_t>(*row)] < 0) placed_.push_back(*row);
        staged_[static_cast<size_t>(*row)] = at;
        break;
      }
      case changeset::ChangeKind::DDL:
        break;
    }
  }
}

void EditableTable::overlay(stagedRow& s, const changeset::Change& c) {
  s.id = c.ID;
  s.deleted = c.Kind == changeset::ChangeKind::Delete;
  s.nvalues = 0;
  s.ndisplay = 0;
  // Entries are assigned over the old ones, reusing their text storage.
  auto put = [](std::vector<std::pair<int, driver::Cell>>& v, size_t& n, int pos, const driver::Cell& cell) {
    if (n == v.size()) v.emplace_back();
    v[n].first = pos;
    v[n].second.Null = cell.Null;
    v[n].second.Text.assign(cell.Text);
    ++n;
  };
  for (const auto& [name, cell] : c.After) {
    auto it = colIdx_.find(name);
    if (it == colIdx_.end()) continue;
    put(s.values, s.nvalues, it->second, cell);
  }
  // The range ends at nvalues: sorting the whole vector would mix leftovers into the live entries.
  std::sort(s.values.begin(), s.values.begin() + static_cast<std::ptrdiff_t>(s.nvalues),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < s.nvalues; ++i) {
    const auto& [p, cell] = s.values[i];
    if (cell.Null || !needsDisplay(cell.Text)) continue;
    put(s.display, s.ndisplay, p, driver::Cell::Of(DisplayText(cell.Text).first));
  }
}

// Looks a key up in an index that grows with the loaded rows: with 500 rows indexed and 700
// loaded, only the last 200 are read. Both sides join their parts in keyNames_ order and compare
// as text, so 1 and 01 are different keys. Of two rows with equal keys the later one is found.
std::optional<int> EditableTable::find(const changeset::Values& key) {
  if (keyCols_.empty() || key.size() != keyCols_.size()) return std::nullopt;
  const int n = rows_->Len();
  if (indexed_ < n) index_.reserve(static_cast<size_t>(n));
  NumberRoom room;
  for (; indexed_ < n; ++indexed_) {
    scratch_.clear();
    for (int c : keyCols_) {
      CellView v = rows_->View(indexed_, c, room);
      appendIdentity(scratch_, v.Null, v.Text);
    }
    index_.insert_or_assign(scratch_, indexed_);
  }
  scratch_.clear();
  for (const auto& name : keyNames_) {
    auto it = key.find(name);
    if (it == key.end()) return std::nullopt;
    appendIdentity(scratch_, &it->second);
  }
  auto it = index_.find(scratch_);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// Row numbers past the loaded rows are inserted ones: with 100 loaded and 2 inserted, row 101 is
// inserted_[1]. Null means that nothing is staged for the row or that it does not exist.
const stagedRow* EditableTable::stagedOf(int row) const {
  const int n = rows_->Len();
  if (row < 0) return nullptr;
  if (row < n) {
    if (static_cast<size_t>(row) >= staged_.size() || staged_[static_cast<size_t>(row)] < 0) return nullptr;
    return &pool_[static_cast<size_t>(staged_[static_cast<size_t>(row)])];
  }
  if (row - n < static_cast<int>(inserted_.size())) return &pool_[static_cast<size_t>(inserted_[static_cast<size_t>(row - n)])];
  return nullptr;
}

// The staged value comes before the loaded one. An empty optional means a cell out of range or an
// inserted row's cell left to its default.
std::optional<driver::Cell> EditableTable::value(int row, int col) const {
  if (const stagedRow* s = stagedOf(row))
    if (const driver::Cell* c = s->value(col)) return *c;
  if (row < 0 || row >= rows_->Len() || col < 0 || col >= static_cast<int>(rows_->Columns().size()))
    return std::nullopt;
  return rows_->Cell(row, col);
}

bool EditableTable::keyNull(int row) const {
  if (row < 0 || row >= rows_->Len()) return false;
  NumberRoom room;
  for (int c : keyCols_)
    if (rows_->View(row, c, room).Null) return true;
  return false;
}

// Built from loaded cells, not staged ones: a change must name the row by the key it was loaded
// with, even when a key column is itself edited. The row must be a loaded one.
changeset::Values EditableTable::key(int row) const {
  changeset::Values k;
  for (size_t i = 0; i < keyCols_.size(); ++i) k[keyNames_[i]] = rows_->Cell(row, keyCols_[i]);
  return k;
}

bool EditableTable::inGrid(int row, int col) const {
  return row >= 0 && row < rows_->Len() + static_cast<int>(inserted_.size()) && col >= 0 &&
         col < static_cast<int>(cols_.size());
}

void EditableTable::didStage() {
  changes_->changed();
  if (onStage_) onStage_();
}

// ---- reads ----

const driver::TableColumn* EditableTable::Column(int col) {
  ensure();
  if (col < 0 || col >= static_cast<int>(cols_.size())) return nullptr;
  return cols_[static_cast<size_t>(col)];
}

int EditableTable::Inserted() {
  ensure();
  return static_cast<int>(inserted_.size());
}

// Counts straight from the change set, so it includes changes whose rows are not loaded, which the
// overlay leaves out.
EditableTable::Counts EditableTable::Staged() const {
  Counts n;
  for (const auto& c : changes_->Set.Changes) {
    if (c.Table.Schema != Ref.Schema || c.Table.Name != Ref.Name) continue;
    if (c.Kind == changeset::ChangeKind::Update) ++n.Updates;
    if (c.Kind == changeset::ChangeKind::Insert) ++n.Inserts;
    if (c.Kind == changeset::ChangeKind::Delete) ++n.Deletes;
  }
  return n;
}

int EditableTable::Len() {
  ensure();
  return seenRows_ + static_cast<int>(inserted_.size());
}

// The view may point into the overlay or into cellRoom_, so use it before the next Cell() or the
// next rebuild.
CellView EditableTable::Cell(int row, int col) {
  ensure();
  if (const stagedRow* s = stagedOf(row)) {
    if (const driver::Cell* c = s->shown(col)) return {c->Null, c->Text};
    // An inserted row has no loaded cell beneath it, so an unset column shows as empty and not as
    // NULL; Default() tells it from a staged empty text.
    if (row >= seenRows_) return {false, {}};
  }
  if (row < 0 || row >= seenRows_ || col < 0 || col >= static_cast<int>(rows_->Columns().size())) return {true, {}};
  return rows_->Display(row, col, cellRoom_);
}

RowState EditableTable::State(int row) {
  ensure();
  const stagedRow* s = stagedOf(row);
  if (row >= seenRows_ && s) return RowInserted;
  if (s && s->deleted) return RowDeleted;
  return RowLoaded;
}

bool EditableTable::Changed(int row, int col) {
  ensure();
  const stagedRow* s = stagedOf(row);
  return s && s->value(col);
}

bool EditableTable::Default(int row, int col) {
  ensure();
  if (row < seenRows_) return false;
  const stagedRow* s = stagedOf(row);
  return s && !s->value(col);
}

std::pair<driver::Cell, bool> EditableTable::Value(int row, int col) {
  ensure();
  auto v = value(row, col);
  driver::Cell c = v ? *v : driver::Cell{};
  return {std::move(c), EditBlock(row, col).empty()};
}

std::pair<CellView, std::shared_ptr<const void>> EditableTable::Lend(int row, int col) {
  ensure();
  const stagedRow* s = stagedOf(row);
  const driver::Cell* staged = s ? s->value(col) : nullptr;
  if (!staged && row >= 0 && row < rows_->Len() && col >= 0 && col < static_cast<int>(rows_->Columns().size()))
    return rows_->Lend(row, col);
  // A staged text lives in the pool, which the next rebuild overwrites, so it is copied into a
  // string that the returned pointer keeps alive. An unset cell of a new row lends an empty text
  // that is not NULL.
  auto copy = std::make_shared<const std::string>(staged ? staged->Text : std::string());
  return {CellView{staged && staged->Null, *copy}, copy};
}

std::pair<driver::Cell, bool> EditableTable::FilterCell(int row, int col) {
  if (!FilterBlock(row, col).empty()) return {driver::Cell{}, false};
  return {rows_->Cell(row, col), true};
}

bool EditableTable::TextForm(int col) {
  if (!mapped_ && !rows_->Columns().empty()) mapColumns();
  if (col < 0 || col >= static_cast<int>(cols_.size())) return false;
  const driver::TableColumn* tc = cols_[static_cast<size_t>(col)];
  return tc && !tc->ReadAs.empty() && rows_->Columns()[static_cast<size_t>(col)].Kind != driver::Kind::Bytes;
}

// An empty string means the cell may be set. Set() then counts on cols_[col] not being null and on
// an inserted row being in the overlay, so the checks for both must stay.
std::string EditableTable::SetBlock(int row, int col) {
  ensure();
  if (!reason_.empty()) return reason_;
  if (!inGrid(row, col)) return "No such cell.";
  const driver::TableColumn* tc = cols_[static_cast<size_t>(col)];
  if (tc && tc->Computed) return tc->Name + " is a generated column: the database computes it.";
  if (std::string b = committingBlock(row); !b.empty()) return b;
  if (row < seenRows_) {
    const stagedRow* s = stagedOf(row);
    if (s && s->deleted) return "The row is staged for deletion. Restore it to edit it.";
    if (keyNull(row)) return "This row is no row of " + Ref.Name + ": its key is NULL.";
  }
  if (!tc) return rows_->Columns()[static_cast<size_t>(col)].Name + " is not a column of " + Ref.String() + ".";
  return {};
}

std::string EditableTable::committingBlock(int row) const {
  const stagedRow* s = stagedOf(row);
  if (s && changes_->InFlight(s->id)) return "The row's change is being committed. Wait for the commit to end to change it.";
  return {};
}

std::string EditableTable::EditBlock(int row, int col) {
  std::string b = SetBlock(row, col);
  if (!b.empty()) return b;
  auto v = value(row, col);
  if (v && !v->Null && v->Text.find_first_of("\r\n") != std::string::npos)
    return "Multi-line values are edited in the detail pane.";
  return {};
}

std::string EditableTable::RowBlock(int row) {
  ensure();
  if (!reason_.empty()) return reason_;
  if (row < 0 || row >= Len()) return "No such row.";
  if (std::string b = committingBlock(row); !b.empty()) return b;
  const stagedRow* s = row < seenRows_ ? stagedOf(row) : nullptr;
  if (s && s->deleted) return "The row is staged for deletion. Restore it to edit it.";
  if (keyNull(row)) return "This row is no row of " + Ref.Name + ": its key is NULL.";
  return {};
}

// Does not look at reason_, so rows that can't be edited can still be filtered by. NULL passes
// without the kind and length checks, and the length is counted in characters, not bytes.
std::string EditableTable::FilterBlock(int row, int col) {
  ensure();
  if (!inGrid(row, col)) return "No such cell.";
  if (row >= seenRows_) return "This row is not in the database yet.";
  const driver::TableColumn* tc = cols_[static_cast<size_t>(col)];
  if (!tc) return rows_->Columns()[static_cast<size_t>(col)].Name + " is not a column of " + Ref.String() + ".";
  if (const stagedRow* s = stagedOf(row); s && s->value(col)) return "This value is a staged change, not in the database yet.";
  NumberRoom room;
  CellView v = rows_->View(row, col, room);
  if (!v.Null) {
    if (rows_->Columns()[static_cast<size_t>(col)].Kind == driver::Kind::Bytes)
      return "A binary value can't be used as a filter.";
    if (chars(v.Text) > static_cast<size_t>(FilterValueLimit))
      return "This value is longer than " + std::to_string(FilterValueLimit) + " characters, too long to filter by.";
  }
  return {};
}

std::string EditableTable::RowChange(int row) {
  ensure();
  const stagedRow* s = stagedOf(row);
  return s ? s->id : std::string();
}

// ---- commands ----

Status EditableTable::Set(int row, int col, const driver::Cell& cell) {
  std::string b = SetBlock(row, col);
  if (!b.empty()) return Fail(b);
  const driver::TableColumn& tc = *cols_[static_cast<size_t>(col)];
  const std::string name = tc.Name;
  // A text form is staged only when the server makes a value of it.
  if (TextForm(col) && driver::HoldsTextForm(tc, cell))
    if (auto form = driver::ParseTextForm(tc, cell.Text); !form) return Fail(form.error());
  if (row < seenRows_) {
    // Edit() gets the loaded cell beside the new one. When an ID comes back, the row is noted in
    // rowOf_, which spares the rebuild a key lookup.
    auto id = changes_->Set.Edit(Ref, key(row), name, rows_->Cell(row, col), cell);
    if (!id) return Fail(id.error());
    if (!id->empty()) rowOf_[*id] = row;
  } else {
    const std::string id = stagedOf(row)->id;
    if (auto st = changes_->Set.SetInsert(id, name, cell, false); !st) return st;
  }
  didStage();
  return Ok();
}

Status EditableTable::SetDefault(int row, int col) {
  ensure();
  if (row < seenRows_ || row >= Len() || col < 0 || col >= static_cast<int>(cols_.size()) ||
      !cols_[static_cast<size_t>(col)])
    return Fail("only a new row's cells have defaults");
  if (std::string b = committingBlock(row); !b.empty()) return Fail(b);
  const std::string id = stagedOf(row)->id;
  if (auto st = changes_->Set.SetInsert(id, cols_[static_cast<size_t>(col)]->Name, driver::Cell{}, true); !st)
    return st;
  didStage();
  return Ok();
}

Result<int> EditableTable::Insert() {
  ensure();
  if (!reason_.empty()) return Fail(reason_);
  // Inserted rows sit after the loaded ones, so a row number given out during loading would soon
  // point elsewhere.
  if (rows_->Loading()) return Fail("the rows are still loading");
  changes_->Set.Insert(Ref, nullptr);
  didStage();
  return Len() - 1;
}

// Copies current values, staged ones included, but leaves out generated, identity and key columns,
// so a copy does not repeat the original's key. Numbers out of range are skipped, and one given
// twice makes two copies.
Result<int> EditableTable::Duplicate(std::vector<int> rows) {
  ensure();
  if (!reason_.empty()) return Fail(reason_);
  if (rows_->Loading()) return Fail("the rows are still loading");
  std::sort(rows.begin(), rows.end());
  const int len = Len();
  const int before = static_cast<int>(inserted_.size());
  int copied = 0;
  for (int r : rows) {
    if (r < 0 || r >= len) continue;
    changeset::Values values;
    for (size_t c = 0; c < cols_.size(); ++c) {
      const driver::TableColumn* tc = cols_[c];
      if (!tc || tc->Computed || tc->Identity) continue;
      if (std::find(keyNames_.begin(), keyNames_.end(), tc->Name) != keyNames_.end()) continue;
      auto v = value(r, static_cast<int>(c));
      if (v) values[tc->Name] = std::move(*v);
    }
    changes_->Set.Insert(Ref, &values);
    ++copied;
  }
  if (copied == 0) return Fail("no row to duplicate");
  didStage();
  // before was taken ahead of staging: with 100 loaded rows and 2 earlier inserts the first copy
  // is row 102.
  return seenRows_ + before;
}

// Stops at the first row it cannot delete. Deletions staged before that stay, so each early return
// inside the loop still calls didStage(). Inserted rows are only noted and go after the loop, so
// an early return leaves them staged.
Status EditableTable::Delete(const std::vector<int>& rows) {
  ensure();
  if (!reason_.empty()) return Fail(reason_);
  const int len = Len();
  std::vector<std::string> noted;
  for (int r : rows) {
    if (r < 0 || r >= len) continue;
    if (std::string b = committingBlock(r); !b.empty()) {  // as for a NULL key: what came before stays
      didStage();
      return Fail(b);
    }
    if (r >= seenRows_) {
      noted.push_back(stagedOf(r)->id);
      continue;
    }
    if (keyNull(r)) {
      didStage();
      return Fail("This row is no row of " + Ref.Name + ": its key is NULL.");
    }
    auto id = changes_->Set.Delete(Ref, key(r));
    if (!id) {
      didStage();
      return Fail(id.error());
    }
    rowOf_[*id] = r;
  }
  changes_->Set.Remove(noted);
  didStage();
  return Ok();
}

void EditableTable::Restore(int row) {
  ensure();
  if (!committingBlock(row).empty()) return;
  if (const stagedRow* s = stagedOf(row)) {
    const std::string id = s->id;
    changes_->Discard(id);
  }
}

// A loaded row loses its whole change, but an inserted row stays staged and has its values set
// back to defaults.
void EditableTable::RevertRow(int row) {
  ensure();
  if (!committingBlock(row).empty()) return;
  if (row < seenRows_) {
    Restore(row);
    return;
  }
  const stagedRow* s = stagedOf(row);
  if (!s) return;
  const std::string id = s->id;
  std::vector<std::string> names;
  for (size_t i = 0; i < s->nvalues; ++i)
    if (const driver::TableColumn* tc = cols_[static_cast<size_t>(s->values[i].first)]) names.push_back(tc->Name);
  bool any = false;
  // SetInsert() stands left of || so that it runs for each name; the other way round the first
  // success would skip the rest.
  for (const auto& name : names) any = changes_->Set.SetInsert(id, name, driver::Cell{}, true).has_value() || any;
  if (any) didStage();
}

// ---- links ----

void EditableTable::SetForeignKeys(std::vector<driver::ForeignKey> fks) {
  fks_ = std::move(fks);
  links_.reset();
}

// Maps foreign keys to result columns both ways and keeps the result until the rows or the keys
// are replaced. If key 0 uses positions 2 and 5, pos[0] is {2, 5} and both cols[2] and cols[5]
// list 0.
const linkIndex* EditableTable::links() {
  ensure();
  if (links_) return &*links_;
  if (!mapped_) return nullptr;
  linkIndex li;
  li.cols.resize(cols_.size());
  li.pos.resize(fks_.size());
  for (size_t k = 0; k < fks_.size(); ++k) {
    std::vector<int> pos;
    for (const auto& name : fks_[k].Columns) {
      auto it = colIdx_.find(name);
      // One missing column drops the whole key: its empty pos makes linkValues() refuse it.
      if (it == colIdx_.end()) {
        pos.clear();
        break;
      }
      pos.push_back(it->second);
    }
    for (int p : pos) li.cols[static_cast<size_t>(p)].push_back(static_cast<int>(k));
    li.pos[k] = std::move(pos);
  }
  links_ = std::move(li);
  return &*links_;
}

// Staged values are used, so a link follows an edit not yet committed. One NULL or unset column
// means no link, as such a key points at no row.
std::optional<std::vector<driver::Cell>> EditableTable::linkValues(int row, const std::vector<int>& pos) const {
  if (pos.empty() || row < 0 || row >= seenRows_ + static_cast<int>(inserted_.size())) return std::nullopt;
  std::vector<driver::Cell> out;
  for (int p : pos) {
    auto v = value(row, p);
    if (!v || v->Null) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

bool EditableTable::LinkColumn(int col) {
  const linkIndex* li = links();
  return li && col >= 0 && col < static_cast<int>(li->cols.size()) && !li->cols[static_cast<size_t>(col)].empty();
}

bool EditableTable::LinkAt(int row, int col) {
  if (!LinkColumn(col)) return false;
  for (int k : links_->cols[static_cast<size_t>(col)])
    if (linkValues(row, links_->pos[static_cast<size_t>(k)])) return true;
  return false;
}

std::vector<RowLink> EditableTable::Links(int row, int col) {
  std::vector<RowLink> out;
  if (!LinkColumn(col)) return out;
  for (int k : links_->cols[static_cast<size_t>(col)]) {
    auto vals = linkValues(row, links_->pos[static_cast<size_t>(k)]);
    if (!vals) continue;
    const driver::ForeignKey& fk = fks_[static_cast<size_t>(k)];
    RowLink l;
    l.Table = fk.Ref;
    std::string label = fk.Ref.Name;
    if (!fk.Ref.Schema.empty() && fk.Ref.Schema != Ref.Schema) label = fk.Ref.Schema + "." + fk.Ref.Name;
    label += " \xC2\xB7 ";
    for (size_t i = 0; i < fk.RefColumns.size(); ++i) {
      // The filter gets the whole value, quoted where needed; only the label is shortened, to 24
      // characters.
      l.Filters.push_back(browse::Filter{fk.RefColumns[i], browse::Operator::Eq, FilterValue((*vals)[i].Text), ""});
      if (i > 0) label += ", ";
      label += fk.RefColumns[i] + " = " + shorten((*vals)[i].Text, 24);
    }
    l.Label = std::move(label);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace bexlune::app
