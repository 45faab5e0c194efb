#pragma once
// The structure tab's conversions from the driver's schema model to the
// structure view's rows: the props of a table, the footer's summary, the
// columns an index or a check names, foreign-key notes, the "Referenced
// by" rows, staged rows and the counter. Pure: tested as tables of cases.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/changeset/changeset.h"
#include "core/driver/driver.h"
#include "ui/structure/model.h"

namespace bexlune::ui::mainwin {

// The props that follow from the definition alone: Key, Table, Columns,
// Indexes, ForeignKeys, Checks, Triggers and DDLSource.
structure::StructureProps StructureProps(std::string_view engine, const driver::Table& t);
// Where the DDL comes from, by engine.
std::string ddlSource(std::string_view engine);
// The footer's summary: "public.orders · 12 columns · ~48k rows".
std::string StructureMeta(const driver::Table& t);
// The table columns that an index's column entries name.
std::vector<std::string> indexColumns(const driver::Table& t, const std::vector<std::string>& entries);
// The table columns that an SQL expression names, in table order.
std::vector<std::string> ExprColumns(const driver::Table& t, std::string_view expr);
// A name without one pair of enclosing double quotes or backticks.
std::string unquoteName(std::string_view name);
// "deferred", "deferrable", "match full", "not validated", as they apply.
std::vector<std::string> fkNotes(const driver::ForeignKey& k);
// The "Referenced by" rows of a table.
std::vector<structure::StructureReferrer> ReferrerRows(std::string_view schema, std::string_view name,
                                                       const std::vector<driver::Referrer>& refs);
// One staged structure change as the view marks it.
structure::StructureStaged StagedRow(std::string id, std::string sql, bool destructive, const driver::DDLOp* op);
// The counter as the inspector shows it.
structure::StructureCounter CounterProps(const std::optional<driver::AutoIncrement>& c, const std::optional<Error>& err,
                                         bool loading);

}  // namespace bexlune::ui::mainwin
