#pragma once
// The structure view's data: what the main window hands it each frame
// (StructureProps), the state it keeps per table tab (StructureState), and
// the list of rows it derives from them. The rows, the staged overlays of
// the columns and indexes and the section counts are rebuilt only when
// the table, the trimmed filter or the staged change IDs change; anything
// else in the props is read while drawing.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/ddl_pane.h"
#include "ui/kit/settings.h"
#include "ui/platform/frame.h"
#include "ui/platform/varlist.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::structure {

using kit::StructureEdit;
using kit::StructureEditKind;
using kit::StructureResult;

struct StructureColumn {
  std::string Name, Type;
  bool Nullable = false;
  std::string Default;   // for a generated column, its expression
  std::string Identity;  // "always", "by default", "generated", or anything shown plainly
  std::string Comment;
  bool PK = false, FK = false;
  std::string Ref;  // what the column references
};

struct StructureIndex {
  std::string Name;
  std::string Columns;            // display text
  std::vector<std::string> Cols;  // plain column names
  bool Unique = false;
  std::string Method, Predicate;
  std::string Note;  // "primary key", "unique constraint", or another remark
  bool Constraint = false;
};

struct StructureForeignKey {
  std::string Name;
  std::vector<std::string> Cols;
  std::string Table, Columns, OnDelete, OnUpdate, Note;
};

struct StructureReferrer {
  std::string Table, Columns, OnDelete, OnUpdate, Note;
};

struct StructureCheck {
  std::string Name, Expr, Note;
  std::vector<std::string> Cols;
};

struct StructureTrigger {
  std::string Name, When, Func, Note;
};

struct StructureCounter {
  std::string Column, Next;
  bool Loading = false;
  std::string Err;
};

struct StructureEditProps {
  bool On = false;
  std::string Why;
  bool NoAlter = false;
  std::string Note;
};

// What a staged change marks in the view.
enum StagedKind : uint8_t {
  StagedOther = 0,
  StagedAddColumn = 1,
  StagedDropColumn = 2,
  StagedRenameColumn = 3,
  StagedType = 4,
  StagedNullability = 5,
  StagedDefault = 6,
  StagedAddIndex = 7,
  StagedDropIndex = 8,
  StagedNextValue = 9,
};

struct StructureStaged {
  std::string ID, SQL;
  bool Destructive = false;
  StagedKind Kind = StagedOther;
  std::string Column, To, Type, Default;
  bool Nullable = false;
  std::string Index, IndexCols;
  bool Unique = false;
};

struct StructureProps {
  const void* Key = nullptr;  // the table record shown; a new record rebuilds the rows
  std::string Table;
  std::vector<StructureColumn> Columns;
  std::vector<StructureIndex> Indexes;
  std::vector<StructureForeignKey> ForeignKeys;
  std::vector<StructureReferrer> ReferencedBy;
  bool Referrers = false;
  std::vector<StructureCheck> Checks;
  std::vector<StructureTrigger> Triggers;
  std::string DDL;
  bool DDLLoading = false;
  std::string DDLError, DDLSource;
  StructureCounter Counter;
  bool NoReload = false;
  StructureEditProps Edit;
  std::vector<StructureStaged> Staged;
};

// The kinds of list row.
enum structRowKind : uint8_t {
  rowHead = 0,
  rowLabels = 1,
  rowColumn = 2,
  rowIndex = 3,
  rowRelations = 4,
  rowCheck = 5,
  rowTrigger = 6,
  rowDDL = 7,
  rowNoMatch = 8,
  rowNone = 9,
};

struct structRow {
  structRowKind kind = rowHead;
  uint8_t sec = 0;
  int i = 0;
  friend bool operator==(const structRow&, const structRow&) = default;
};

// A column with its staged overlay.
// What a column's row keeps of its comment: a line's worth and more.
inline constexpr size_t kCommentHeadBytes = 16 * 1024;

struct colRow : StructureColumn {
  int n = 0;  // 1-based position; 0 for a staged addition
  bool added = false, dropped = false;
  std::string rename, typeTo;
  int8_t nullTo = 0;  // 0 unchanged, 1 becomes nullable, 2 becomes NOT NULL
  std::string nextTo;
  bool defSet = false;
  std::string defTo;
  std::vector<int> staged;
  std::vector<std::string> keys;
};

// An index with its staged overlay.
struct idxRow : StructureIndex {
  bool added = false, dropped = false;
  int staged = -1;
};

inline constexpr int kSections = 6;
// The section names, as the links and headings show them.
extern const std::array<const char*, kSections> SectionNames;

class StructureState {
 public:
  platform::ListState List;
  bool HideInspector = false;
  std::string Selected;
  kit::SearchBoxState Filter;

  // Brings the rows, overlays and counts up to date; a frame with nothing
  // changed does no list work. True when it rebuilt.
  bool prepare(const StructureProps& p);
  // The position in cols of the selected column: the first named
  // Selected, else 0 when there is any column, else -1.
  int selected() const;
  // Moves the selection to the next (+1) or previous (-1) listed column.
  void step(int d);

  // Read by the drawing and by tests.
  const std::vector<structRow>& rows() const { return rows_; }
  const std::vector<colRow>& cols() const { return cols_; }
  const std::vector<idxRow>& idx() const { return idx_; }
  const std::array<int, kSections>& starts() const { return starts_; }
  const std::array<int, kSections>& counts() const { return counts_; }
  const std::vector<std::string>& stagedIDs() const { return stagedID_; }
  const std::string& filter() const { return filter_; }
  int active = 0;
  int jump = -1;
  bool jumpSettled = false;
  bool editing = false;
  bool narrow = false;
  bool compact = false;
  // The highlighted DDL: the text, its spans and the token set they were
  // coloured with.
  std::string ddlText;
  std::vector<platform::Span> ddlSpans;
  const theme::Tokens* ddlTk = nullptr;
  StructureResult res;
  platform::FocusHandle listFocus;  // a click on a column gives the list the keys

 private:
  const void* key_ = nullptr;
  bool made_ = false;
  std::string filter_;
  std::vector<std::string> stagedID_;
  std::vector<structRow> rows_;
  std::vector<colRow> cols_;
  std::vector<idxRow> idx_;
  std::array<int, kSections> starts_{-1, -1, -1, -1, -1, -1};
  std::array<int, kSections> counts_{};
};

// The column rows with their staged overlay, in table order then staged additions.
std::vector<colRow> structColumns(const StructureProps& p);
// The key tags of one column: "PK", "FK", "UQ", "IDX", "CHK", each at most once.
std::vector<std::string> columnKeys(const StructureProps& p, const StructureColumn& c);
// The index rows with their staged overlay.
std::vector<idxRow> structIndexes(const StructureProps& p);
// The line naming the empty sections ("No indexes · No triggers"), or empty.
std::string structNone(const StructureProps& p);
// The kind text of an index row ("primary key", "unique, partial", ...).
std::string indexKind(const StructureIndex& x);
// The last cell of an index row: the predicate and any remark.
std::string indexWhere(const StructureIndex& x);

}  // namespace bexlune::ui::structure
