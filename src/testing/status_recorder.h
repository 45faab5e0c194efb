#pragma once
// Records every status a transport's watcher sees, and lets a test wait for
// one without sleeping. Header only: the test binaries that use it link the
// transport package.

#include <functional>
#include <mutex>
#include <vector>

#include "core/transport/transport.h"
#include "testing/signal.h"

namespace bexlune::testing {

class StatusRecorder {
 public:
  transport::WatchFunc Func() {
    return [this](const transport::TransportStatus& st) {
      {
        std::lock_guard lk(mu_);
        seen_.push_back(st);
      }
      changed_.Notify();
    };
  }
  std::vector<transport::TransportStatus> Copy() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Waits until some status seen so far satisfies pred.
  bool WaitFor(const std::function<bool(const transport::TransportStatus&)>& pred) {
    return changed_.Until([&] {
      for (const auto& st : Copy())
        if (pred(st)) return true;
      return false;
    });
  }
  // Waits until cond() holds, checking again at every new status.
  bool WaitUntil(const std::function<bool()>& cond) { return changed_.Until(cond); }

 private:
  std::mutex mu_;
  std::vector<transport::TransportStatus> seen_;
  Signal changed_;
};

}  // namespace bexlune::testing
