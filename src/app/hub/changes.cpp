/*
 * Maintains the staged changes of a connection and the lists derived from them. The staging and
 * discarding methods write Set and then call changed(), which raises version; Tables and StagedDDL
 * rebuild their caches when their stamp differs from version + 1. A write that skips changed()
 * would leave both lists stale.
 */
#include "app/hub/changes.h"

#include <algorithm>

#include "sqltext/classify.h"

namespace bexlune::app {

const std::vector<driver::TableRef>& Changes::Tables() {
  if (tablesVer == version + 1) return tables;
  tablesVer = version + 1;
  tables.clear();
  // The linear search keeps staging order, which a sorted set would lose.
  for (const auto& c : Set.Changes)
    if (std::find(tables.begin(), tables.end(), c.Table) == tables.end()) tables.push_back(c.Table);
  return tables;
}

const std::vector<app::StagedDDL>& Changes::StagedDDL(const driver::TableRef& table) {
  if (stagedVer != version + 1) {
    staged.clear();
    for (const auto& c : Set.Changes) {
      if (c.Kind != changeset::ChangeKind::DDL) continue;
      app::StagedDDL d;
      d.ID = c.ID;
      d.SQL = c.DDL + ";";
      d.Destructive = sqltext::Destructive(flavor, c.DDL);
      d.Op = c.Op;
      staged[{c.Table.Schema, c.Table.Name}].push_back(std::move(d));
    }
    stagedVer = version + 1;
  }
  // Gives tables without statements a lasting empty list to refer to, with no entry added to the
  // map.
  static const std::vector<app::StagedDDL> none;
  auto it = staged.find({table.Schema, table.Name});
  return it == staged.end() ? none : it->second;
}

std::string Changes::StageDDL(const driver::TableRef& table, std::string sql) {
  std::string id = Set.AddDDL(table, std::move(sql));
  changed();
  return id;
}

std::string Changes::StageAI(std::string sql) {
  std::string id = Set.AddAI(std::move(sql));
  changed();
  return id;
}

void Changes::Discard(std::string_view id) {
  // An unknown ID leaves the caches and the last commit's error alone.
  if (Set.Discard(id)) changed();
}

void Changes::DiscardAll() {
  if (committing || Set.Changes.empty()) return;
  Set.Changes.clear();
  changed();
}

// Ends once every listed table is reloaded or the undecided changes have left Set.
bool Changes::Undecided() const {
  if (undecidedTables.empty()) return false;
  return std::any_of(Set.Changes.begin(), Set.Changes.end(), [&](const changeset::Change& c) {
    return std::find(undecided.begin(), undecided.end(), c.ID) != undecided.end();
  });
}

std::string Changes::UndecidedNames() const {
  std::vector<std::string> names;
  for (const auto& t : undecidedTables)
    if (!t.Name.empty()) names.push_back(t.Name);
  if (names.empty()) return "the tables";
  std::string out;
  for (size_t i = 0; i < names.size(); i++) {
    // Three names read "a, b and c".
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

void Changes::Reloaded(const driver::TableRef& table) {
  // An undecided entry without a name is not cleared by a reload.
  if (table.Name.empty()) return;
  std::erase(undecidedTables, table);
}

}  // namespace bexlune::app
