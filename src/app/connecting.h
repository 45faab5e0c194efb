#pragma once
// Connecting: bringing workspace connections up, again after a failure or a
// lost transport, host keys, other databases of a server, and reading the
// schema with the editor's completer built from it.

namespace bexlune::app {

class App;

class Connecting {
 public:
  explicit Connecting(App& app) : app_(app) {}
  Connecting(const Connecting&) = delete;
  Connecting& operator=(const Connecting&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
