#pragma once
// Query runs: planning a run of the editor's text, running it with its pauses, the
// editor's transaction and the "Work" session it holds, and the results kept
// across restarts.

namespace bexlune::app {

class App;

class Runs {
 public:
  explicit Runs(App& app) : app_(app) {}
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
