#pragma once
// Quick open: the palette's entries for a typed text (tables, routines,
// snippets, saved connections and commands).

namespace bexlune::app {

class App;

class QuickOpen {
 public:
  explicit QuickOpen(App& app) : app_(app) {}
  QuickOpen(const QuickOpen&) = delete;
  QuickOpen& operator=(const QuickOpen&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
