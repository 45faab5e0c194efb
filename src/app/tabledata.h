#pragma once
// Table data: a table tab's rows under its query, the overlay of staged edits,
// counts, links between rows, copies and saved rows, editing query results,
// and committing the staged changes.

namespace bexlune::app {

class App;

class TableData {
 public:
  explicit TableData(App& app) : app_(app) {}
  TableData(const TableData&) = delete;
  TableData& operator=(const TableData&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
