#pragma once
// What the model is told of the user's database: the record of one
// question (`Context`), the overview every request carries (engine,
// database, an outline of the tables within 24,000 bytes, the joins among
// them, declared and guessed), the tables that matter to a question in full
// (`Relevant`, `Details`) and the wrapper of the user's message (`Question`).
// Pure functions over the record and the schema model; any thread may call
// them while nobody changes the schema.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/conn/profile.h"
#include "core/ai/persona.h"
#include "core/driver/driver.h"

namespace bexlune::ai {

using driver::TableRef;

struct TableRefHash {
  size_t operator()(const TableRef& r) const noexcept {
    return std::hash<std::string>{}(r.Schema) * 31 ^ std::hash<std::string>{}(r.Name);
  }
};

// The byte limit of the outline; its forms fall back to shorter ones past it.
inline constexpr size_t kOutlineBudget = 24000;
// The most table names the shortest outline lists.
inline constexpr size_t kOutlineNames = 500;
// About the byte limit of each section of joins.
inline constexpr size_t kJoinsBudget = 4000;
// The limit of the active tab's SQL in the question wrapper.
inline constexpr size_t kActiveSQLLimit = 8000;
// The most tables the question's words pick.
inline constexpr int kQuestionPicks = 8;

// One way two tables join.
struct Join {
  TableRef Table;                     // the referencing table
  std::vector<std::string> Columns;   // its columns, in key order
  TableRef Ref;                       // the referenced table
  std::vector<std::string> RefCols;   // the referenced columns, in key order
  bool Guessed = false;               // false for a declared foreign key
  friend bool operator==(const Join&, const Join&) = default;
};

// A join as the listing reads it: views into the schema, no copies.
struct JoinView {
  const TableRef* Table = nullptr;
  std::span<const std::string> Columns;
  const TableRef* Ref = nullptr;
  std::span<const std::string> RefCols;
  bool Guessed = false;
};

// The tables a context describes and the number of other databases left out.
struct Scope {
  std::vector<const driver::Table*> Tables;
  int Others = 0;
};

// What a question is asked about, built by the application for each
// question and only read here.
struct Context {
  conn::Engine Engine;
  std::string Version;   // the server version; may be empty
  std::string Database;  // the database's label as the user sees it; may be empty
  std::shared_ptr<const driver::Schema> Schema;  // none while not read
  std::string ActiveSQL;                   // the active query tab's text
  std::optional<TableRef> ActiveTable;     // the active table tab's table
  std::string ChatSQL;                     // SQL the chat's recent replies proposed
  std::string Rules;                       // the user's rules for this database
  std::unordered_map<TableRef, std::string, TableRefHash> Samples;  // tab-separated sample rows
  ai::Persona Persona;

  // Engine, database, the outline of the tables in scope and their joins.
  std::string Overview() const;
  // The current database of a MySQL or MariaDB server, or empty.
  std::string current() const;
  // The tables in scope, in schema order, and the other databases left out.
  ai::Scope scope() const;
  // A table's shown name: its schema and "." when the schema is not empty
  // and differs from the current database, then its name.
  std::string name(const TableRef& ref) const;

  // The tables that matter to the question text, without duplicates.
  std::vector<TableRef> Relevant(std::string_view question) const;
  // The relevant tables and the tables they reference, in full, within
  // budget bytes; empty without a schema.
  std::string Details(std::string_view question, std::ptrdiff_t budget) const;
  // The user's message, preceded by an "<active_tab>" block when a tab is
  // active.
  std::string Question(std::string_view text) const;

  // The outline of tables: the first of its three forms that fits.
  std::string outline(const std::vector<const driver::Table*>& tables) const;
  std::string outlineLine(const driver::Table& t, bool types) const;
  // The joins among tables: declared ones in table order, then guessed ones.
  std::vector<Join> joinsOf(const std::vector<const driver::Table*>& tables) const;
  std::vector<JoinView> joinViews(const std::vector<const driver::Table*>& tables) const;
  // The listing of those joins in two sections; empty when there are none.
  std::string joins(const std::vector<const driver::Table*>& tables) const;
  // One table in full: columns, keys, foreign keys and indexes.
  std::string describeTable(const driver::Table& t) const;

 private:
  std::string name(const TableRef& ref, std::string_view current) const;
  std::string outline(const std::vector<const driver::Table*>& tables, std::string_view current) const;
  std::string outlineLine(const driver::Table& t, bool types, std::string_view current) const;
  std::string joins(const std::vector<const driver::Table*>& tables, std::string_view current) const;
  std::string describeTable(const driver::Table& t, std::string_view current) const;
  ai::Scope scope(std::string_view current) const;
  std::vector<TableRef> Relevant(std::string_view question, std::string_view current) const;
};

// The engine's display name: "PostgreSQL", "MySQL", "MariaDB", "SQLite";
// any other value unchanged.
std::string EngineName(std::string_view engine);

// "1 " and the singular for one, else the number, a space and the plural.
std::string count(int n, std::string_view singular, std::string_view plural);

// A row estimate written short: "999", "1K", "1.2K", "15K", "2.5M".
std::string compactCount(std::int64_t n);

// The word lower-cased, less an English plural ending.
std::string stem(std::string_view word);

// The join family of a catalog type: "int", "text" or the type's cut name.
std::string typeFamily(std::string_view type);
// Whether a column of type may join the column (true when it is absent).
bool sameFamily(std::string_view type, const driver::TableColumn* column);

// Lower-cased table names to tables; the later of two equal names wins.
class NameIndex {
 public:
  explicit NameIndex(const std::vector<const driver::Table*>& tables);
  const driver::Table* Find(std::string_view lowerName) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, const driver::Table*, Hash, std::equal_to<>> byName_;
};

// The table a column's name points to, or nullptr: "customer_id" to
// "customers", "parent_id" to the table itself.
const driver::Table* guessJoin(const NameIndex& index, const driver::Table& table, std::string_view column);

// The text's words: runs of letters, digits (of any script) and "_" of the
// lower-cased text.
std::unordered_set<std::string> words(std::string_view text);
// The name cut at "_", "-" and " ", empty pieces dropped; a name without a
// piece is its own single part.
std::vector<std::string> nameParts(std::string_view name);

}  // namespace bexlune::ai
