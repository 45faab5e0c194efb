#include "app/hub/parts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bexlune::app {
namespace {

struct Counted : FeaturePart {
  int n = 0;
};
struct Other : FeaturePart {
  std::string s;
};
struct Stoppable {
  virtual ~Stoppable() = default;
  virtual void Stop() = 0;
};
struct Work : FeaturePart, Stoppable {
  int stopped = 0;
  void Stop() override { ++stopped; }
};

// A record is made on first use, once, and each type has its own.
TEST(PartsTest, OneRecordPerTypeMadeOnFirstUse) {
  Parts oc;
  EXPECT_EQ(oc.Find<Stoppable>(), nullptr);
  oc.Part<Counted>().n = 3;
  oc.Part<Other>().s = "x";
  EXPECT_EQ(oc.Part<Counted>().n, 3);
  EXPECT_EQ(oc.Part<Other>().s, "x");
  EXPECT_EQ(&oc.Part<Counted>(), &oc.Part<Counted>());

  // Another connection has records of its own.
  Parts other;
  EXPECT_EQ(other.Part<Counted>().n, 0);
}

// The shared form is the same record, and it outlives its holder.
TEST(PartsTest, SharedPartKeepsTheRecord) {
  std::shared_ptr<Counted> kept;
  {
    Parts t;
    t.Part<Counted>().n = 7;
    kept = t.SharedPart<Counted>();
    EXPECT_EQ(kept.get(), &t.Part<Counted>());
  }
  EXPECT_EQ(kept->n, 7);
}

// A capability is found on the records made so far, whatever their type.
TEST(PartsTest, CapabilitiesAreFoundOnMadeRecords) {
  Parts t;
  t.Part<Counted>();
  EXPECT_EQ(t.Find<Stoppable>(), nullptr);
  t.Part<Work>();
  ASSERT_NE(t.Find<Stoppable>(), nullptr);
  int seen = 0;
  t.Each<Stoppable>([&](Stoppable& s) {
    s.Stop();
    ++seen;
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(t.Part<Work>().stopped, 1);
}

}  // namespace
}  // namespace bexlune::app
