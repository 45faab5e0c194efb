// The accessibility status watch over reads set by hand: what a read
// brought is taken before the watch waits for the next one.

#include <gtest/gtest.h>

#include <deque>

#include "ui/platform/accessbus.h"

namespace bexlune::ui::platform {
namespace {

using Got = AccessWatchSource::Got;

AccessStatus on() { return {.IsEnabled = true}; }
AccessStatus off() { return {.IsEnabled = false, .ScreenReaderEnabled = false}; }
AccessWatchSource::Message status(AccessStatus s) { return {Got::Status, s}; }
AccessWatchSource::Message launcher() { return {Got::LauncherChanged, {}}; }
AccessWatchSource::Message other() { return {Got::Other, {}}; }

// Each ask gives the next status; each read (the ask's own reply, then each
// wait) brings the next batch of messages; the reads run out: the watch stops.
class ScriptedSource final : public AccessWatchSource {
 public:
  ScriptedSource(std::deque<std::optional<AccessStatus>> asks, std::deque<std::vector<Message>> reads)
      : asks_(std::move(asks)), reads_(std::move(reads)) {
    take();
  }
  std::optional<AccessStatus> Ask() override {
    if (asks_.empty()) return std::nullopt;
    auto s = asks_.front();
    asks_.pop_front();
    return s;
  }
  Message Next() override {
    if (queued_.empty()) return {};
    Message m = queued_.front();
    queued_.pop_front();
    return m;
  }
  bool Wait() override {
    waits++;
    return take();
  }
  int waits = 0;

 private:
  bool take() {
    if (reads_.empty()) return false;
    for (auto& m : reads_.front()) queued_.push_back(m);
    reads_.pop_front();
    return true;
  }
  std::deque<std::optional<AccessStatus>> asks_;
  std::deque<std::vector<Message>> reads_;
  std::deque<Message> queued_;
};

TEST(AccessWatch, TakesWhatWasReadBeforeWaiting) {
  struct Case {
    const char* name;
    std::deque<std::optional<AccessStatus>> asks;
    std::deque<std::vector<AccessWatchSource::Message>> reads;  // [0]: read with the first reply
    bool on;
    int waits;
  };
  const Case cases[] = {
      {"on at the first ask", {on()}, {{}}, true, 0},
      {"switched on in the same read as the reply", {off()}, {{status(on())}}, true, 0},
      {"switched on behind another message of the same read", {off()}, {{other(), status(off()), status(on())}}, true, 0},
      {"switched on later", {off()}, {{}, {other()}, {status(on())}}, true, 2},
      {"no launcher yet; it comes in the same read, on", {std::nullopt, on()}, {{launcher()}}, true, 0},
      {"the launcher comes later, off, then is switched on", {std::nullopt, off()}, {{}, {launcher()}, {status(on())}},
       true, 2},
      {"stays off until the watch is stopped", {off()}, {{status(off())}, {other()}}, false, 2},
  };
  for (const Case& c : cases) {
    ScriptedSource s(c.asks, c.reads);
    EXPECT_EQ(WatchAccessStatus(s), c.on) << c.name;
    EXPECT_EQ(s.waits, c.waits) << c.name;
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
