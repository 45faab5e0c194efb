#pragma once
// The workspace: tabs of the open connections, the saved workspace and its
// restore, snippets and pinned tables.

namespace bexlune::app {

class App;

class Workspace {
 public:
  explicit Workspace(App& app) : app_(app) {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
