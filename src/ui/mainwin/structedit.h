#pragma once
// The structure edit dialogs' words and parsing: the form of each edit per
// engine (PostgreSQL's forms are the general ones; SQLite, MySQL and
// MariaDB have their own for some edits), and the driver operation the
// submitted values make. Pure: tested as tables of cases.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/driver/driver.h"
#include "ui/kit/ddl_pane.h"
#include "ui/kit/dialogs.h"

namespace bexlune::ui::mainwin {

// The tag of an open edit dialog.
struct editTag {
  kit::StructureEditKind kind = kit::EditNone;
  std::string name;  // the column, index or constraint, or a staged change's id
  bool constraint = false;
};

// One dialog's words and fields.
struct editSpec {
  std::string Title;
  std::string Text;
  std::vector<kit::EditField> Fields;
  std::vector<kit::EditCheck> Checks;
  std::string Err;
  std::string Confirm = "Stage change";
  float Width = 0;  // 0: the kit's 460
};

// The engine's display name: "MySQL", "MariaDB", "SQLite", else "PostgreSQL".
std::string engineName(std::string_view engine);

// The dialog of an edit; an empty spec for a kind without one.
editSpec editProps(std::string_view engine, kit::StructureEditKind kind, std::string_view name, bool constraint,
                   const driver::Table& t);
// MySQL's and MariaDB's, and SQLite's, own forms; false when they have none.
std::pair<editSpec, bool> mysqlEditProps(std::string_view engine, kit::StructureEditKind kind, std::string_view name,
                                         bool constraint, std::string_view table);
std::pair<editSpec, bool> sqliteEditProps(kit::StructureEditKind kind, std::string_view name, bool constraint,
                                          std::string_view table);
// The next-value dialog.
editSpec nextValueProps(std::string_view engine, kit::StructureEditKind kind, std::string_view column, bool constraint,
                        const std::optional<driver::AutoIncrement>& counter);

// The operation the dialog's values make, or why they make none.
Result<driver::DDLOp> editOp(std::string_view engine, kit::StructureEditKind kind, std::string_view name,
                             bool constraint, const driver::Table* t, const driver::TableRef& table,
                             const std::vector<std::string>& values, const std::vector<bool>& checks);
Result<driver::DDLOp> nextValueOp(std::string_view engine, kit::StructureEditKind kind, std::string_view column,
                                  bool constraint, const std::optional<driver::AutoIncrement>& counter,
                                  std::string_view value, const driver::TableRef& table);

// The index columns typed as "status, created_at DESC".
Result<std::vector<driver::IndexColumn>> ParseIndexColumns(std::string_view text, const driver::Table* t);
// The default index name: table and columns joined with "_", cut to 59
// bytes at a character boundary, then "_key" (unique) or "_idx".
std::string IndexName(std::string_view table, const std::vector<driver::IndexColumn>& cols, bool unique);

// The values and check boxes a dialog opens with.
struct editStart {
  std::vector<std::string> values;
  std::vector<bool> checks;
};
std::optional<editStart> editValues(std::string_view engine, kit::StructureEditKind kind, std::string_view name,
                                    const driver::Table& t, const std::optional<driver::AutoIncrement>& counter,
                                    bool counterRead);

// A text on one line (white space runs become one blank), cut to n
// characters with "…".
std::string oneLine(std::string_view text, size_t n);

}  // namespace bexlune::ui::mainwin
