#pragma once
// Structure and function tabs: a table's definition, its staged structure
// edits and the DDL copied from it, and a routine's definition.

namespace bexlune::app {

class App;

class Structures {
 public:
  explicit Structures(App& app) : app_(app) {}
  Structures(const Structures&) = delete;
  Structures& operator=(const Structures&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
