/*
 * Turns a table's properties and staged changes into the list of rows the structure view shows.
 * StructureState::prepare compares the table key, trimmed filter and staged IDs with its last
 * build; on a difference it has structColumns and structIndexes lay the staged changes over the
 * real entries, then lists rows that refer to them by position. Selection and stepping read that
 * result, so they find nothing until prepare has run.
 */
#include "ui/structure/model.h"

#include <algorithm>

#include "base/text.h"

namespace bexlune::ui::structure {

const std::array<const char*, kSections> SectionNames{"Columns", "Indexes", "Relations", "Checks", "Triggers", "DDL"};

namespace {

bool holds(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

// Reads p.Indexes and not the staged changes, so a staged index adds no tag here. A column in one
// unique and one plain index gets both, in the order UQ, IDX.
std::vector<std::string> columnKeys(const StructureProps& p, const StructureColumn& c) {
  std::vector<std::string> keys;
  if (c.PK) keys.push_back("PK");
  if (c.FK) keys.push_back("FK");
  bool uq = false, ix = false;
  for (const auto& x : p.Indexes) {
    // The primary key's own index is passed over: c.PK already gives the PK tag, and the index
    // would add a second one.
    if (x.Note == "primary key" || !holds(x.Cols, c.Name)) continue;
    (x.Unique ? uq : ix) = true;
  }
  if (uq) keys.push_back("UQ");
  if (ix) keys.push_back("IDX");
  for (const auto& k : p.Checks)
    if (holds(k.Cols, c.Name)) {
      keys.push_back("CHK");
      break;
    }
  return keys;
}

std::vector<colRow> structColumns(const StructureProps& p) {
  std::vector<colRow> out;
  out.reserve(p.Columns.size());
  for (size_t i = 0; i < p.Columns.size(); i++) {
    colRow r;
    const StructureColumn& c = p.Columns[i];
    // A row shows a line of the comment: it keeps the head of one of
    // megabytes (the inspector reads the whole from the props).
    static_cast<StructureColumn&>(r) = StructureColumn{c.Name, c.Type, c.Nullable, c.Default, c.Identity,
                                                       std::string(TruncateUTF8(c.Comment, kCommentHeadBytes)),
                                                       c.PK, c.FK, c.Ref};
    r.n = int(i) + 1;
    r.keys = columnKeys(p, p.Columns[i]);
    out.push_back(std::move(r));
  }
  // Staged changes apply in list order, so one can land on a column that an earlier entry added.
  // The staged fields hold positions in p.Staged, which mean nothing once that list is reordered.
  for (size_t k = 0; k < p.Staged.size(); k++) {
    const StructureStaged& s = p.Staged[k];
    if (s.Kind == StagedAddColumn) {
      colRow r;
      r.Name = s.Column;
      r.Type = s.Type;
      r.Nullable = s.Nullable;
      r.Default = s.Default;
      r.added = true;
      r.staged = {int(k)};
      out.push_back(std::move(r));
      continue;
    }
    if (s.Column.empty()) continue;
    // A staged rename fills only rename and leaves Name alone, so later changes are matched by the
    // old name.
    auto it = std::find_if(out.begin(), out.end(), [&](const colRow& r) { return r.Name == s.Column; });
    if (it == out.end()) continue;
    it->staged.push_back(int(k));
    switch (s.Kind) {
      case StagedDropColumn: it->dropped = true; break;
      case StagedRenameColumn: it->rename = s.To; break;
      case StagedType: it->typeTo = s.To; break;
      case StagedNullability: it->nullTo = s.Nullable ? 1 : 2; break;
      case StagedDefault:
        // defSet tells a default staged as empty text from no staged default, which defTo alone
        // could not.
        it->defSet = true;
        it->defTo = s.To;
        break;
      case StagedNextValue: it->nextTo = s.To; break;
      default: break;
    }
  }
  return out;
}

std::vector<idxRow> structIndexes(const StructureProps& p) {
  std::vector<idxRow> out;
  out.reserve(p.Indexes.size());
  for (const auto& x : p.Indexes) {
    idxRow r;
    static_cast<StructureIndex&>(r) = x;
    out.push_back(std::move(r));
  }
  for (size_t j = 0; j < p.Staged.size(); j++) {
    const StructureStaged& s = p.Staged[j];
    if (s.Kind == StagedAddIndex) {
      idxRow r;
      r.Name = s.Index;
      r.Columns = s.IndexCols;
      r.Unique = s.Unique;
      r.added = true;
      r.staged = int(j);
      out.push_back(std::move(r));
    } else if (s.Kind == StagedDropIndex) {
      for (idxRow& r : out)
        if (r.Name == s.Index) {
          r.dropped = true;
          r.staged = int(j);
        }
    }
  }
  return out;
}

std::string structNone(const StructureProps& p) {
  std::string out;
  auto add = [&](const char* s) {
    if (!out.empty()) out += " \u00b7 ";
    out += s;
  };
  if (p.Indexes.empty()) add("No indexes");
  if (p.ForeignKeys.empty()) add("No foreign keys");
  if (p.Referrers && p.ReferencedBy.empty()) add("Not referenced by any table");
  if (p.Checks.empty()) add("No check constraints");
  if (p.Triggers.empty()) add("No triggers");
  return out;
}

std::string indexKind(const StructureIndex& x) {
  // Note is tested before Unique, so a unique index noted as the primary key reads "primary key"
  // and not "unique".
  if (x.Note == "primary key") return "primary key";
  if (x.Note == "unique constraint") return "unique constraint";
  bool partial = !x.Predicate.empty();
  if (x.Unique) return partial ? "unique, partial" : "unique";
  return partial ? "index, partial" : "index";
}

std::string indexWhere(const StructureIndex& x) {
  std::string out = x.Predicate;
  if (!x.Note.empty() && x.Note != "primary key" && x.Note != "unique constraint") {
    if (!out.empty()) out += " \u00b7 ";
    out += x.Note;
  }
  return out;
}

bool StructureState::prepare(const StructureProps& p) {
  std::string f(TrimSpace(Filter.Query));
  bool same = made_ && p.Key == key_ && f == filter_ && p.Staged.size() == stagedID_.size();
  for (size_t i = 0; same && i < p.Staged.size(); i++) same = p.Staged[i].ID == stagedID_[i];
  if (same) return false;
  // Only the first build or another table scrolls to the top and drops a pending jump; a new
  // filter or staged change on the same table skips this.
  if (!made_ || p.Key != key_) {
    List.ScrollToTop();
    jump = -1;
    jumpSettled = false;
  }
  made_ = true;
  key_ = p.Key;
  filter_ = std::move(f);
  stagedID_.clear();
  for (const auto& s : p.Staged) stagedID_.push_back(s.ID);
  cols_ = structColumns(p);
  idx_ = structIndexes(p);
  List.Reset();

  // Counts come from the props alone, so neither the filter nor staged additions alter them.
  // Foreign keys and referrers share one number, and DDL is always 1.
  counts_ = {int(p.Columns.size()), int(p.Indexes.size()), int(p.ForeignKeys.size() + p.ReferencedBy.size()),
             int(p.Checks.size()), int(p.Triggers.size()), 1};
  // -1 marks a section without rows. With three columns, one index, no filter and nothing else,
  // starts_ becomes {0, 5, -1, -1, -1, 9}: head, labels and columns fill rows 0 to 4, the index
  // section 5 to 7, and the line of empty sections is row 8.
  starts_.fill(-1);
  rows_.clear();
  auto add = [&](structRowKind k, int sec, int i = 0) { rows_.push_back({k, uint8_t(sec), i}); };
  starts_[0] = 0;
  add(rowHead, 0);
  add(rowLabels, 0);
  std::string lf = ToLowerASCII(filter_);
  bool any = false;
  for (size_t i = 0; i < cols_.size(); i++) {
    const colRow& c = cols_[i];
    bool pass = lf.empty() || ToLowerASCII(c.Name).find(lf) != std::string::npos ||
                (!c.rename.empty() && ToLowerASCII(c.rename).find(lf) != std::string::npos);
    if (!pass) continue;
    add(rowColumn, 0, int(i));
    any = true;
  }
  if (!any) add(rowNoMatch, 0);
  if (!idx_.empty()) {
    starts_[1] = int(rows_.size());
    add(rowHead, 1);
    add(rowLabels, 1);
    for (size_t i = 0; i < idx_.size(); i++) add(rowIndex, 1, int(i));
  }
  if (!p.ForeignKeys.empty() || !p.ReferencedBy.empty()) {
    starts_[2] = int(rows_.size());
    add(rowHead, 2);
    add(rowRelations, 2);
  }
  if (!p.Checks.empty()) {
    starts_[3] = int(rows_.size());
    add(rowHead, 3);
    add(rowLabels, 3);
    for (size_t i = 0; i < p.Checks.size(); i++) add(rowCheck, 3, int(i));
  }
  if (!p.Triggers.empty()) {
    starts_[4] = int(rows_.size());
    add(rowHead, 4);
    add(rowLabels, 4);
    for (size_t i = 0; i < p.Triggers.size(); i++) add(rowTrigger, 4, int(i));
  }
  if (!structNone(p).empty()) add(rowNone, 4);
  starts_[5] = int(rows_.size());
  add(rowDDL, 5);
  return true;
}

int StructureState::selected() const {
  for (size_t i = 0; i < cols_.size(); i++)
    if (cols_[i].Name == Selected) return int(i);
  return cols_.empty() ? -1 : 0;
}

void StructureState::step(int d) {
  int s = selected();
  long at = -1;
  for (size_t r = 0; r < rows_.size(); r++)
    if (rows_[r].kind == rowColumn && rows_[r].i == s) {
      at = long(r);
      break;
    }
  // When the filter hides the selected column, at is still -1, so a step of +1 begins at row 0 and
  // takes the first listed column. Running off either end leaves Selected as it was; there is no
  // wrapping.
  for (long r = at + d; r >= 0 && r < long(rows_.size()); r += d) {
    if (rows_[size_t(r)].kind != rowColumn) continue;
    Selected = cols_[size_t(rows_[size_t(r)].i)].Name;
    List.reveal = size_t(r);
    return;
  }
}

}  // namespace bexlune::ui::structure
