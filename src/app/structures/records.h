#pragma once
// What structure and function tabs show, loaded in the background, and the
// text fetched for the clipboard. A completion fills its record only while
// the tab or connection still holds that very record.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/driver/driver.h"

namespace bexlune::app {

// A text loaded in the background.
struct Definition {
  std::string Text;
  std::optional<Error> Err;
  bool Loading = false;
};

// A table's auto-increment counter; Value is empty when it has none.
struct Counter {
  std::optional<driver::AutoIncrement> Value;
  std::optional<Error> Err;
  bool Loading = false;
};

struct Structure {
  std::shared_ptr<const driver::Table> Table;  // null: not in the schema
  Definition DDL;
  std::vector<driver::Referrer> Referrers;
  app::Counter Counter;
};

// A text fetched for the clipboard. What follows "Copied " and "Could not copy ".
struct Clip {
  std::string What;
  std::string Text;
  std::optional<Error> Err;
  bool Loading = false;
};

// Whether a table takes structure edits and can be referenced: a table of
// no kind, "table" or "partitioned table".
bool CanBeReferenced(const driver::Table* t);
// The table's name to paste into SQL of the engine.
std::string TableName(std::string_view engine, std::string_view schema, std::string_view name);

}  // namespace bexlune::app
