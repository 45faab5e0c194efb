#pragma once
// Diagnostics: the debug pane (events of a connection and its state) and the
// query-log dock.

namespace bexlune::app {

class App;

class Diagnostics {
 public:
  explicit Diagnostics(App& app) : app_(app) {}
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
