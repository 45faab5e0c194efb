/*
 * Keeps the ordered list of staged changes and the rules for combining them. Edit and Delete first
 * look for a change already staged on the same row and fold into it, so a row reached by its key
 * has one change at most; inserts and DDL are appended. AddEdit also refuses structure changes
 * that would break an index built after the commit. The IDs handed out here are how callers later
 * get, discard or select changes.
 */
#include <fmt/format.h>

#include <algorithm>

#include "core/changeset/changeset.h"

namespace bexlune::changeset {

namespace {

bool usableKey(const Values& key) {
  if (key.empty()) return false;
  for (const auto& [_, c] : key)
    if (c.Null) return false;
  return true;
}

// Only updates and deletes carry a row key, so inserts and DDL never match. Equal sizes plus a
// match for every name make the two keys the same set.
bool sameRow(const Change& c, const driver::TableRef& table, const Values& key) {
  if (c.Kind != ChangeKind::Update && c.Kind != ChangeKind::Delete) return false;
  if (c.Table.Schema != table.Schema || c.Table.Name != table.Name) return false;
  if (c.Key.size() != key.size()) return false;
  for (const auto& [name, cell] : c.Key) {
    auto it = key.find(name);
    if (it == key.end() || it->second.Null != cell.Null || it->second.Text != cell.Text) return false;
  }
  return true;
}

// Whether `other`, run in the transaction, renames or drops what the index
// of `ix` names.
bool undoesIndex(const driver::DDLOp& ix, const driver::DDLOp& other) {
  using K = driver::DDLKind;
  switch (other.Kind) {
    case K::RenameTable:
    case K::DropTable:
      return true;
    case K::RenameColumn:
    case K::DropColumn:
      // For an index on (a, b), dropping b counts and dropping c does not. The caller has already
      // checked that both operations are on the same table.
      return std::any_of(ix.Index.Columns.begin(), ix.Index.Columns.end(),
                         [&](const driver::IndexColumn& c) { return c.Name == other.Column; });
    default:
      return false;
  }
}

}  // namespace

std::string String(ChangeKind k) {
  switch (k) {
    case ChangeKind::Insert: return "INSERT";
    case ChangeKind::Update: return "UPDATE";
    case ChangeKind::Delete: return "DELETE";
    case ChangeKind::DDL: return "DDL";
  }
  return fmt::format("ChangeKind({})", static_cast<int>(k));
}

// Current is a pointer the caller owns. The column is copied and op_ pointed at the copy, so the
// stored operation does not depend on the caller's object; a null Current stays null.
OpCopy::OpCopy(const driver::DDLOp& op) : op_(op) {
  if (op.Current) current_ = std::make_unique<driver::TableColumn>(*op.Current);
  op_.Current = current_.get();
}

OpCopy& OpCopy::operator=(const OpCopy& o) {
  if (this != &o) {
    // The deep copy is made before this object is touched. Moving the pointer keeps the column at
    // its address, and op_.Current is then set again so that it always refers to what current_
    // owns.
    OpCopy tmp(o);
    op_ = tmp.op_;
    current_ = std::move(tmp.current_);
    op_.Current = current_.get();
  }
  return *this;
}

// With seq_ at 4 this gives "c5". Discard and Remove do not lower seq_, so they never free an ID
// for reuse.
std::string Set::newID() { return "c" + std::to_string(++seq_); }

std::vector<std::string> Set::IDs() const {
  std::vector<std::string> out;
  for (const auto& c : Changes) out.push_back(c.ID);
  return out;
}

// The pointer leads into Changes; do not keep it across a call that adds or removes changes.
Change* Set::Get(std::string_view id) {
  for (auto& c : Changes)
    if (c.ID == id) return &c;
  return nullptr;
}

Change* Set::Find(const driver::TableRef& table, const Values& key) {
  for (auto& c : Changes)
    if (sameRow(c, table, key)) return &c;
  return nullptr;
}

// Returns the ID of the row's update, or an empty string when no edit of the row is left staged.
Result<std::string> Set::Edit(const driver::TableRef& table, const Values& key, const std::string& column,
                              const driver::Cell& before, const driver::Cell& after) {
  if (!usableKey(key)) return Fail(ErrNoKey);
  Change* c = Find(table, key);
  if (!c) {
    if (before == after) return std::string();
    Change n;
    n.ID = newID();
    n.Kind = ChangeKind::Update;
    n.Table = table;
    n.Key = key;
    n.Before[column] = before;
    n.After[column] = after;
    Changes.push_back(std::move(n));
    return Changes.back().ID;
  }
  if (c->Kind == ChangeKind::Delete) return Fail(ErrRowDeleted);
  auto it = c->Before.find(column);
  // The first loaded value wins over the one passed in. Editing 'a' to 'b' and then 'b' to 'c'
  // keeps Before at 'a' and After at 'c'; setting 'a' again withdraws the edit.
  driver::Cell ref = it != c->Before.end() ? it->second : before;
  if (after == ref) {
    c->Before.erase(column);
    c->After.erase(column);
    if (c->After.empty()) {
      // Copied out because Discard erases the change that owns this string.
      std::string id = c->ID;
      Discard(id);
      return std::string();
    }
    return c->ID;
  }
  c->Before[column] = ref;
  c->After[column] = after;
  return c->ID;
}

// Null values leave After empty, which Planner::insert turns into a row of defaults.
std::string Set::Insert(const driver::TableRef& table, const Values* values) {
  Change n;
  n.ID = newID();
  n.Kind = ChangeKind::Insert;
  n.Table = table;
  if (values) n.After = *values;
  Changes.push_back(std::move(n));
  return Changes.back().ID;
}

Status Set::SetInsert(std::string_view id, const std::string& column, const driver::Cell& value, bool toDefault) {
  Change* c = Get(id);
  if (!c || c->Kind != ChangeKind::Insert) return Fail(ErrNoSuchChange);
  // Erasing the column leaves it out of the INSERT, so its default applies. That differs from a
  // NULL cell, which is written as NULL.
  if (toDefault)
    c->After.erase(column);
  else
    c->After[column] = value;
  return Ok();
}

Result<std::string> Set::Delete(const driver::TableRef& table, const Values& key) {
  if (!usableKey(key)) return Fail(ErrNoKey);
  Change d;
  d.Kind = ChangeKind::Delete;
  d.Table = table;
  d.Key = key;
  Change* c = Find(table, key);
  if (!c) {
    d.ID = newID();
    Changes.push_back(std::move(d));
    return Changes.back().ID;
  }
  if (c->Kind == ChangeKind::Update) {
    // The delete takes over the update's ID and its place in the order, and the staged edits are
    // dropped. Deleting the row a second time just returns the same ID.
    d.ID = c->ID;
    *c = std::move(d);
  }
  return c->ID;
}

std::string Set::AddDDL(const driver::TableRef& table, std::string sql) {
  Change n;
  n.ID = newID();
  n.Kind = ChangeKind::DDL;
  n.Table = table;
  n.DDL = std::move(sql);
  Changes.push_back(std::move(n));
  return Changes.back().ID;
}

// No table is recorded, and none is needed: the planner passes DDL text through without consulting
// the schema.
std::string Set::AddAI(std::string sql) {
  Change n;
  n.ID = newID();
  n.Kind = ChangeKind::DDL;
  n.DDL = std::move(sql);
  n.FromAI = true;
  Changes.push_back(std::move(n));
  return Changes.back().ID;
}

// The flag is true when a change was added and false when an identical one was already staged. A
// failed plan or a conflict stages nothing.
Result<std::pair<std::string, bool>> Set::AddEdit(const driver::Dialect& d, const driver::DDLOp& op) {
  auto plan = d.PlanDDL(op);
  if (!plan) return Fail(plan.error());
  // An index built concurrently runs after the transaction has committed:
  // a rename or drop in the transaction of what it names would make it fail
  // once the rest is in. Refused in whichever order the two are staged.
  for (const auto& c : Changes) {
    // Text staged through AddDDL or AddAI has no Op, so it takes no part in the conflict checks.
    if (!c.Op || c.Table != op.Table) continue;
    const driver::DDLOp& o = c.Op->Op();
    if (c.Outside && o.Kind == driver::DDLKind::AddIndex && undoesIndex(o, op))
      return Fail(fmt::format("the staged index {} is built after the other changes commit, and this change renames "
                              "or drops what it names: commit the index first",
                              o.Index.Name));
    if (plan->Outside && op.Kind == driver::DDLKind::AddIndex && undoesIndex(op, o))
      return Fail("this index is built after the other changes commit, and a staged change renames or drops what it "
                  "names: commit that change first, or build the index without CONCURRENTLY");
  }
  // Same table and same SQL means the same change, so repeating a request returns the first ID
  // rather than running the statement twice.
  for (const auto& c : Changes)
    if (c.Kind == ChangeKind::DDL && c.Table == op.Table && c.DDL == plan->SQL) return std::pair(c.ID, false);
  Change n;
  n.ID = newID();
  n.Kind = ChangeKind::DDL;
  n.Table = op.Table;
  n.DDL = plan->SQL;
  n.Notes = plan->Notes;
  n.Outside = plan->Outside;
  n.RenameTo = plan->RenameTo;
  n.Op.emplace(op);
  Changes.push_back(std::move(n));
  return std::pair(Changes.back().ID, true);
}

bool Set::Discard(std::string_view id) {
  auto it = std::find_if(Changes.begin(), Changes.end(), [&](const Change& c) { return c.ID == id; });
  if (it == Changes.end()) return false;
  Changes.erase(it);
  return true;
}

// IDs not in the set are ignored.
void Set::Remove(const std::vector<std::string>& ids) {
  std::erase_if(Changes, [&](const Change& c) { return std::find(ids.begin(), ids.end(), c.ID) != ids.end(); });
}

// Works on a clone, leaving this set as it is. The order is that of the set, not of ids: from c1,
// c2, c3, asking for c3 and c1 gives c1, c3.
Set Set::Only(const std::vector<std::string>& ids) const {
  Set out = Clone();
  std::erase_if(out.Changes,
                [&](const Change& c) { return std::find(ids.begin(), ids.end(), c.ID) == ids.end(); });
  return out;
}

}  // namespace bexlune::changeset
