/*
 * Takes a table's structure edit from its form to a staged operation. For a given kind and engine,
 * editProps describes the fields and checkboxes, editValues gives their starting contents, and
 * editOp reads the answers back into a DDLOp. Answers are matched by position, so a field added or
 * moved in one of the three must be added or moved in the others. Setting a counter's next value
 * has its own form and reader, nextValueProps and nextValueOp, which rely on the counter read from
 * the database. An engine that is not MySQL, MariaDB or SQLite is treated as PostgreSQL.
 */
#include "ui/mainwin/structedit.h"
#include "ui/platform/field.h"

#include <charconv>

#include "base/text.h"

namespace bexlune::ui::mainwin {

namespace {

using kit::EditCheck;
using kit::EditField;

bool isMySQL(std::string_view e) { return e == "mysql" || e == "mariadb"; }

std::string trim(std::string_view s) { return std::string(TrimSpace(s)); }

const EditField kColumnsField{"Columns", "status, created_at DESC",
                              "Column names in key order, separated by commas; DESC after a name sorts it descending.",
                              false, {}};
const EditField kIndexNameField{"Name (optional)", "named after the table and columns", "", false, {}};
const EditField kWhereField{"Only rows where (optional)", "status = 'pending'",
                            "A partial index: an SQL condition, written into the statement as it is.", true, {}};

// A position past the end reads as empty text, and as an unticked box in the helper below, so
// editOp can ask for a field that a shorter form does not have.
std::string value(const std::vector<std::string>& v, size_t i) { return i < v.size() ? trim(v[i]) : std::string(); }
bool box(const std::vector<bool>& v, size_t i) { return i < v.size() && v[i]; }

}  // namespace

// PostgreSQL is the fallback for any name not matched above it, the same rule editProps and editOp
// follow.
std::string engineName(std::string_view engine) {
  if (engine == "mysql") return "MySQL";
  if (engine == "mariadb") return "MariaDB";
  if (engine == "sqlite") return "SQLite";
  return "PostgreSQL";
}

// The bool says whether this engine has its own form for the kind. False sends editProps on to the
// general forms, and the spec beside it is to be ignored.
std::pair<editSpec, bool> sqliteEditProps(kit::StructureEditKind kind, std::string_view, bool, std::string_view table) {
  editSpec s;
  switch (kind) {
    case kit::EditAddColumn:
      s.Title = "Add a column to " + std::string(table);
      s.Text = "SQLite adds the column at the end of the table, when you commit and after you have seen the ALTER "
               "statement.";
      s.Fields = {{"Name", "coupon_code", "", false, {}},
                  {"Type", "TEXT, INTEGER, REAL, NUMERIC, BLOB",
                   "The type gives the column its affinity; it may be left empty.", true, {}},
                  {"Default (optional)", "0, 'pending'", "A constant. Without a default, a NOT NULL column cannot be added.",
                   true, {}}};
      s.Checks = {{"Allows NULL", "Without it, the column needs a default."}};
      return {s, true};
    case kit::EditAddIndex:
      s.Title = "Add an index to " + std::string(table);
      // The condition is the third field here, since SQLite offers no index method; editOp reads
      // position 2 as Where for this engine.
      s.Fields = {kColumnsField, kIndexNameField, kWhereField};
      s.Checks = {{"Unique", ""}};
      s.Width = 500;
      return {s, true};
    default: return {s, false};
  }
}

// Follows the same contract as sqliteEditProps: false means the general form serves, as it does
// for renaming a column or a table.
std::pair<editSpec, bool> mysqlEditProps(std::string_view engine, kit::StructureEditKind kind, std::string_view name,
                                         bool, std::string_view table) {
  editSpec s;
  std::string e = engineName(engine);
  switch (kind) {
    case kit::EditAddColumn:
      s.Title = "Add a column to " + std::string(table);
      s.Text = "The column is added when you commit, after you have seen the ALTER statement.";
      s.Fields = {{"Name", "coupon_code", "", false, {}},
                  {"Type", "varchar(80), int, decimal(10,2), datetime", "", true, {}},
                  {"Default (optional)", "CURRENT_TIMESTAMP, 0, 'pending'",
                   "An SQL literal or expression, written into the statement as it is.", true, {}}};
      s.Checks = {{"Allows NULL",
                   "Without it and without a default, the rows already there get the type's implicit value (0, '')."}};
      return {s, true};
    case kit::EditColumnType:
      s.Title = "Change the type of " + std::string(name);
      s.Text = e + " copies the table to change a column's type, keeping its nullability, default and comment: the "
                   "review sheet shows the statement.";
      // There is one field, without the USING of the general form, because MySQL has no such
      // clause.
      s.Fields = {{"Type", "", "", true, {}}};
      return {s, true};
    case kit::EditSetDefault:
      s.Title = "Set the default of " + std::string(name);
      s.Fields = {{"Default", "CURRENT_TIMESTAMP, 0, 'pending'",
                   "An SQL literal or expression. Leave it empty to drop the default.", true, {}}};
      return {s, true};
    case kit::EditAddIndex:
      s.Title = "Add an index to " + std::string(table);
      s.Text = e + " builds it while reads and writes go on.";
      // Position 2 holds the index type, which editOp stores as Method. No condition is offered,
      // as MySQL and MariaDB have no partial indexes.
      s.Fields = {kColumnsField, kIndexNameField, {"Type", "", "", false, {"btree", "hash", "fulltext", "spatial"}}};
      s.Checks = {{"Unique", ""}};
      s.Width = 500;
      return {s, true};
    default: return {s, false};
  }
}

// An engine's own form is tried first and the general one is built when it has none. A kind that
// no switch knows, such as EditNextValue, yields a spec without title or fields.
editSpec editProps(std::string_view engine, kit::StructureEditKind kind, std::string_view name, bool constraint,
                   const driver::Table& t) {
  std::string table = t.Ref.String();
  if (isMySQL(engine)) {
    if (auto [s, ok] = mysqlEditProps(engine, kind, name, constraint, table); ok) return s;
  } else if (engine == "sqlite") {
    if (auto [s, ok] = sqliteEditProps(kind, name, constraint, table); ok) return s;
  }
  editSpec s;
  switch (kind) {
    case kit::EditAddColumn:
      s.Title = "Add a column to " + table;
      s.Text = "The column is added when you commit, after you have seen the ALTER statement.";
      s.Fields = {{"Name", "coupon_code", "", false, {}},
                  {"Type", "text, integer, numeric(10,2), timestamp with time zone", "", true, {}},
                  {"Default (optional)", "now(), 0, 'pending'", "An SQL expression, written into the statement as it is.",
                   true, {}}};
      s.Checks = {{"Allows NULL", "Without it, the column needs a default, or the table must be empty."}};
      break;
    case kit::EditRenameColumn:
      s.Title = "Rename column " + std::string(name);
      s.Fields = {{"New name", "", "", false, {}}};
      break;
    case kit::EditColumnType:
      s.Title = "Change the type of " + std::string(name);
      s.Text = "Most changes rewrite the table while it is locked: the review sheet says so.";
      s.Fields = {{"Type", "", "", true, {}},
                  {"USING (optional)", std::string(name) + "::integer",
                   "How to convert the existing values, when PostgreSQL cannot do it by itself.", true, {}}};
      break;
    case kit::EditSetDefault:
      s.Title = "Set the default of " + std::string(name);
      s.Fields = {{"Default", "now(), 0, 'pending'", "An SQL expression. Leave it empty to drop the default.", true, {}}};
      break;
    case kit::EditAddIndex:
      s.Title = "Add an index to " + table;
      // This is the longest index form: columns, name, method and condition, in the order editOp
      // reads them, with the unique box ahead of the concurrent one.
      s.Fields = {kColumnsField, kIndexNameField,
                  {"Method", "", "", false, {"btree", "hash", "gin", "gist", "brin", "spgist"}}, kWhereField};
      s.Checks = {{"Unique", ""},
                  {"Build concurrently",
                   "Does not block writes, but cannot run in the transaction: it is built after the others are "
                   "committed."}};
      s.Width = 500;
      break;
    case kit::EditRenameTable:
      s.Title = "Rename " + table;
      s.Text = "Its open tabs follow the new name once it is committed.";
      s.Fields = {{"New name", "", "", false, {}}};
      break;
    default: break;
  }
  return s;
}

// Without a counter, or with one that has no largest value, the hint just asks for a whole number.
// With a largest value of 41 it names 41, then says that MySQL, MariaDB and SQLite take 42 in
// place of anything lower, while PostgreSQL is warned to choose 42 or more.
editSpec nextValueProps(std::string_view engine, kit::StructureEditKind, std::string_view column, bool,
                        const std::optional<driver::AutoIncrement>& counter) {
  editSpec s;
  std::string col(column);
  s.Title = "Set the next value of " + col;
  s.Text = "The next row given no " + col + " takes this value, and those after it count on from there.";
  std::string hint = "A whole number, 1 or more.";
  if (counter && counter->HasMax) {
    std::string max = std::to_string(counter->Max), next = std::to_string(counter->Max + 1);
    hint = "The largest " + col + " now is " + max + ".";
    if (engine == "mysql" || engine == "mariadb" || engine == "sqlite")
      hint += " " + engineName(engine) + " takes " + next + " instead of a lower value.";
    else
      hint += " Choose " + next + " or more: a lower value makes inserts fail with a duplicate key.";
  }
  s.Fields = {{"Next value", "", hint, true, {}}};
  return s;
}

// Reads text such as "status, created_at DESC" into index columns in key order, the second one
// descending. The first bad piece fails the whole list. With a table given, the names must exist
// in it; with a null t they are taken as typed.
Result<std::vector<driver::IndexColumn>> ParseIndexColumns(std::string_view text, const driver::Table* t) {
  if (trim(text).empty()) return std::unexpected(Error("name at least one column for the index"));
  std::vector<driver::IndexColumn> out;
  size_t from = 0;
  while (true) {
    size_t comma = text.find(',', from);
    std::string piece = trim(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    // Catches a doubled comma and one at either end: "a,,b" and "a," both leave an empty piece.
    if (piece.empty()) return std::unexpected(Error("an index column is empty: check the commas"));
    driver::IndexColumn c;
    // The upper-case copy serves only to find the suffix, while the cut is made on piece, so the
    // name keeps its case. ASCII upper-casing leaves the length alone, which lets the same offsets
    // fit both strings.
    std::string up = ToUpperASCII(piece);
    // The space belongs to the suffix, so a column that is itself called "desc" is not taken for a
    // sort order.
    if (up.size() > 5 && up.ends_with(" DESC")) {
      piece = trim(piece.substr(0, piece.size() - 5));
      c.Desc = true;
    } else if (up.size() > 4 && up.ends_with(" ASC")) {
      piece = trim(piece.substr(0, piece.size() - 4));
    }
    // Strips one layer of double quotes or backticks and turns a doubled quote inside into a
    // single one: "a""b" in double quotes becomes a"b. It comes after the sort order is cut off,
    // because DESC stands outside the quotes.
    for (char q : {'"', '`'}) {
      if (piece.size() >= 2 && piece.front() == q && piece.back() == q) {
        std::string in;
        for (size_t i = 1; i + 1 < piece.size(); i++) {
          in += piece[i];
          // The bound on i + 2 keeps the closing quote from being taken as the second half of a
          // pair.
          if (piece[i] == q && i + 2 < piece.size() && piece[i + 1] == q) i++;
        }
        piece = std::move(in);
        break;
      }
    }
    // The lookup needs the bare name, so it has to follow the unquoting.
    if (t && !t->Column(piece))
      return std::unexpected(Error("there is no column named " + piece + " in " + t->Ref.String()));
    c.Name = std::move(piece);
    out.push_back(std::move(c));
    // The end is tested here and not at the top of the loop, since the last piece has no comma
    // after it and must still be read.
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

// Joins table and columns with underscores: orders with status and created_at gives
// "orders_status_created_at_idx", or "_key" at the end for a unique index.
std::string IndexName(std::string_view table, const std::vector<driver::IndexColumn>& cols, bool unique) {
  std::string s(table);
  for (const auto& c : cols) s += "_" + c.Name;
  if (s.size() > 59) {
    // PostgreSQL keeps 63 bytes of an identifier, so 59 are left for the name and 4 for the
    // suffix. The loop then backs off until the prefix is valid UTF-8: if a three-byte character
    // begins at the 58th byte, n goes from 59 to 57 and the character is left out whole.
    size_t n = 59;
    while (n > 0 && !ValidUTF8(std::string_view(s).substr(0, n))) n--;
    s.resize(n);
  }
  return s + (unique ? "_key" : "_idx");
}

// Here the parameter value hides the helper of that name, so the text is trimmed directly.
Result<driver::DDLOp> nextValueOp(std::string_view engine, kit::StructureEditKind, std::string_view column, bool,
                                  const std::optional<driver::AutoIncrement>& counter, std::string_view value,
                                  const driver::TableRef& table) {
  std::string col(column);
  // A counter read for some other column is refused as well, because its largest value and
  // sequence would not belong to this one.
  if (!counter || counter->Column != column)
    return std::unexpected(Error("the counter of " + col + " is not read yet: reload the structure"));
  // Commas are dropped so that a grouped number can be typed: "1,000" is read as 1000.
  std::string digits;
  for (char c : trim(value))
    if (c != ',') digits += c;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 10);
  // The parse must use up the whole text, which rejects "12x" and "1.5". The error code catches
  // numbers too large for 64 bits, and the last test refuses zero and negatives.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 1)
    return std::unexpected(Error("the next value must be a whole number, 1 or more"));
  bool pg = !(engine == "mysql" || engine == "mariadb" || engine == "sqlite");
  // With a largest value of 41, 41 is refused and 42 passes. The other engines skip this test, as
  // they raise a low value by themselves, which the form's hint tells the user.
  if (pg && counter->HasMax && n <= counter->Max)
    return std::unexpected(Error("the largest " + col + " is " + std::to_string(counter->Max) +
                                 ": a value at or below it makes inserts fail with a duplicate key. Choose " +
                                 std::to_string(counter->Max + 1) + " or more"));
  driver::DDLOp op;
  op.Kind = driver::DDLKind::SetNextValue;
  op.Table = table;
  op.Column = col;
  op.Next = n;
  op.Sequence = counter->Sequence;
  return op;
}

// Reads the form's answers by position, as laid out by editProps for the same engine and kind.
// Names, types and defaults are passed on trimmed but otherwise unchecked; the index columns are
// the one part parsed here. EditNextValue ends in the error at the bottom, since nextValueOp
// builds that operation.
Result<driver::DDLOp> editOp(std::string_view engine, kit::StructureEditKind kind, std::string_view name, bool,
                             const driver::Table* t, const driver::TableRef& table,
                             const std::vector<std::string>& values, const std::vector<bool>& checks) {
  driver::DDLOp op;
  op.Table = table;
  switch (kind) {
    case kit::EditAddColumn:
      op.Kind = driver::DDLKind::AddColumn;
      op.NewName = value(values, 0);
      op.Type = value(values, 1);
      op.Default = value(values, 2);
      op.Nullable = box(checks, 0);
      return op;
    case kit::EditRenameColumn:
      op.Kind = driver::DDLKind::RenameColumn;
      op.Column = std::string(name);
      op.NewName = value(values, 0);
      return op;
    case kit::EditColumnType:
      op.Kind = driver::DDLKind::ChangeType;
      op.Column = std::string(name);
      op.Type = value(values, 0);
      // The MySQL form has no second field, so Using is left untouched for it.
      if (!isMySQL(engine)) op.Using = value(values, 1);
      return op;
    case kit::EditSetDefault:
      op.Kind = driver::DDLKind::SetDefault;
      op.Column = std::string(name);
      // Empty text is a real answer here: the form offers it as the way to drop the default.
      op.Default = value(values, 0);
      return op;
    case kit::EditAddIndex: {
      auto cols = ParseIndexColumns(value(values, 0), t);
      if (!cols) return std::unexpected(cols.error());
      op.Kind = driver::DDLKind::AddIndex;
      op.Index.Unique = box(checks, 0);
      op.Index.Name = value(values, 1);
      // The name is built from the columns, so this has to run before they are moved into the
      // operation on the next line.
      if (op.Index.Name.empty()) op.Index.Name = IndexName(table.Name, *cols, op.Index.Unique);
      op.Index.Columns = std::move(*cols);
      // The third position means a condition for SQLite and a method for the others. The fourth
      // position and the second box exist in the PostgreSQL form alone.
      if (engine == "sqlite") {
        op.Index.Where = value(values, 2);
      } else if (isMySQL(engine)) {
        op.Index.Method = value(values, 2);
      } else {
        op.Index.Method = value(values, 2);
        op.Index.Where = value(values, 3);
        op.Index.Concurrently = box(checks, 1);
      }
      return op;
    }
    case kit::EditRenameTable:
      op.Kind = driver::DDLKind::RenameTable;
      op.NewName = value(values, 0);
      return op;
    default: return std::unexpected(Error("nothing to stage"));
  }
}

// Gives the starting text and ticks, in the same positions as the form's fields. No value at all
// means that the edit cannot be opened yet or has no starting contents here.
std::optional<editStart> editValues(std::string_view engine, kit::StructureEditKind kind, std::string_view name,
                                    const driver::Table& t, const std::optional<driver::AutoIncrement>& counter,
                                    bool counterRead) {
  const driver::TableColumn* c = t.Column(name);
  switch (kind) {
    // A new column starts out allowing NULL, so it can be added to a table with rows without a
    // default.
    case kit::EditAddColumn: return editStart{{"", "", ""}, {true}};
    case kit::EditRenameColumn: return editStart{{std::string(name)}, {}};
    // A column not found in the table starts blank. The empty second entry is for USING, which the
    // MySQL form does not show.
    case kit::EditColumnType: return editStart{{c ? c->Type : "", ""}, {}};
    // A computed column starts blank whatever its Default holds.
    case kit::EditSetDefault: return editStart{{c && !c->Computed ? c->Default : ""}, {}};
    case kit::EditAddIndex:
      // SQLite's three fields have no method among them. For the others "btree" sits at position
      // 2, where the MySQL and PostgreSQL forms both have their list of methods.
      if (engine == "sqlite") return editStart{{"", "", ""}, {false}};
      return editStart{{"", "", "btree", ""}, {false, false}};
    case kit::EditRenameTable: return editStart{{t.Ref.Name}, {}};
    case kit::EditNextValue:
      // A counter not read yet gives no value at all, while one that was read and found absent
      // gives an empty field.
      if (!counterRead) return std::nullopt;
      return editStart{{counter ? std::to_string(counter->Next) : ""}, {}};
    default: return std::nullopt;
  }
}

// Folds each run of whitespace into one space, drops it at both ends, then shortens the text to at
// most n characters with the ellipsis counted in. With n = 5, "ab  cd" and "ef" on two lines
// become "ab cd ef" and come out as "ab c…".
std::string oneLine(std::string_view text, size_t n) {
  std::string out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) i++;
    size_t j = i;
    while (j < text.size() && !space(text[j])) j++;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  // Count code points; cut at the (n-1)th.
  size_t cps = 0, cut = std::string::npos;
  for (size_t k = 0; k < out.size(); k++) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts characters by
    // their first byte.
    if ((static_cast<unsigned char>(out[k]) & 0xC0) == 0x80) continue;
    // The place is noted before the count goes up, so cut ends up just after n - 1 characters and
    // leaves room for the ellipsis. It is not used when the text turns out to fit.
    if (cps == n - 1 && n > 0) cut = k;
    cps++;
  }
  if (cps <= n) return out;
  // Back to the start of a character, so no cluster is split.
  while (cut != std::string::npos && cut > 0 && platform::NextGrapheme(out, platform::PrevGrapheme(out, cut)) != cut) {
    // A cut is on a boundary when one grapheme back and one forward lands on it again. Otherwise
    // it lies inside a cluster, such as a letter with a combining accent, and moves back, so the
    // result can be shorter than n.
    cut = platform::PrevGrapheme(out, cut);
  }
  return out.substr(0, cut) + "\u2026";
}

}  // namespace bexlune::ui::mainwin
