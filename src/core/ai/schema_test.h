/*
 * Builds driver tables, keys and schemas in single expressions, so that a test can state its whole
 * schema inline. Col and FK feed Tab and its ForeignKeys, SchemaOf gathers the tables, and Ctx
 * wraps the result in a Context.
 */
#pragma once
// Small schema fixtures for the context tests.

#include <memory>
#include <string>
#include <vector>

#include "core/ai/context.h"

namespace bexlune::ai::testing {

// Columns are NOT NULL unless the third argument says otherwise.
inline driver::TableColumn Col(std::string name, std::string type = "integer", bool nullable = false) {
  driver::TableColumn c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  c.Nullable = nullable;
  return c;
}

inline driver::Table Tab(std::string schema, std::string name, std::vector<driver::TableColumn> cols,
                         std::vector<std::string> pk = {}) {
  driver::Table t;
  t.Ref = {std::move(schema), std::move(name)};
  t.Columns = std::move(cols);
  t.PrimaryKey = std::move(pk);
  return t;
}

inline driver::ForeignKey FK(std::vector<std::string> cols, TableRef ref, std::vector<std::string> refCols) {
  driver::ForeignKey fk;
  fk.Columns = std::move(cols);
  fk.Ref = std::move(ref);
  fk.RefColumns = std::move(refCols);
  return fk;
}

// The schema is filled while still mutable and then handed out as pointer to const, so contexts
// can share it without changing it.
inline std::shared_ptr<const driver::Schema> SchemaOf(std::vector<driver::Table> tables,
                                                      std::vector<std::string> schemas = {},
                                                      std::vector<std::string> searchPath = {},
                                                      std::string database = "") {
  auto s = std::make_shared<driver::Schema>();
  s->Tables = std::move(tables);
  s->Schemas = std::move(schemas);
  s->SearchPath = std::move(searchPath);
  s->Database = std::move(database);
  return s;
}

// The schema may be null, for tests of a context that has none.
inline Context Ctx(conn::Engine engine, std::shared_ptr<const driver::Schema> schema) {
  Context c;
  c.Engine = std::move(engine);
  c.Schema = std::move(schema);
  return c;
}

}  // namespace bexlune::ai::testing
