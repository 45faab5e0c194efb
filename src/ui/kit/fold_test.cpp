/*
 * Checks the text helpers for times and routes as plain functions, then builds folds and routes
 * through a test driver and looks the results up by label. Each build closure captures the test's
 * locals by reference, so changing `note` or `withBody` and calling Run again changes what is
 * built. Clicks and keys travel the other way: they reach the fold's head, which writes back
 * through the bool pointer it was given.
 */
#include "ui/kit/fold.h"

#include "ui/kit/kit_testing.h"
#include "ui/kit/status.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using namespace std::chrono_literals;
using platform::Role;
using testing::Driver;

TEST(RoundTripTest, Milliseconds) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // Fractions are cut off, not rounded: 1'999'999ns is still "1 ms" and 12'700us is "12 ms". Below
  // one whole millisecond, zero and negative times included, the text is "<1 ms".
  for (Case c : {Case{0ns, "<1 ms"}, Case{-5ms, "<1 ms"}, Case{500us, "<1 ms"}, Case{999'999ns, "<1 ms"},
                 Case{1'000'000ns, "1 ms"}, Case{1'999'999ns, "1 ms"}, Case{12'700us, "12 ms"}, Case{250ms, "250 ms"}}) {
    EXPECT_EQ(RoundTrip(c.d), c.want) << c.d.count();
  }
}

TEST(RouteTest, TextsAndTimes) {
  std::vector<RouteStop> stops = {{"app", RouteState::Passed, 2ms},
                                  {"bastion", RouteState::Failed, 5ms},
                                  {"db", RouteState::Pending, 7ms}};
  EXPECT_EQ(routeText(stops), "Route: app passed, bastion failed, db");
  EXPECT_EQ(routeText({}), "Route:");
  // The enum has a fixed underlying type, so 7 is a legal value; it matches neither suffix and
  // leaves the bare name.
  EXPECT_EQ(routeText({{"x", RouteState(7), 1ms}}), "Route: x") << "an unknown state reads as not reached";
  struct Case {
    RouteStop stop;
    const char* want;
  };
  // A passed stop with 0ns gives "", not "<1 ms", because routeTime returns before it reaches
  // RoundTrip. Failed and pending stops drop their 9ms the same way.
  for (const Case& c : {Case{{"a", RouteState::Passed, 0ns}, ""}, Case{{"a", RouteState::Passed, 999'999ns}, "<1 ms"},
                        Case{{"a", RouteState::Passed, 1'000'000ns}, "1 ms"},
                        Case{{"a", RouteState::Passed, 1'999'999ns}, "1 ms"},
                        Case{{"a", RouteState::Failed, 9ms}, ""}, Case{{"a", RouteState::Pending, 9ms}, ""}}) {
    EXPECT_EQ(routeTime(c.stop), c.want) << int(c.stop.State) << " " << c.stop.Duration.count();
  }
  Driver d;
  d.build = [&](Frame& f) { return f.Column().AlignItems(platform::Align::Start).Add(Route(f, stops)); };
  d.Run();
  EXPECT_NE(d.Find("Route: app passed, bastion failed, db"), nullptr);
  EXPECT_NE(d.Find("2 ms"), nullptr);
  // The 5ms belongs to the failed stop, so it must not be drawn.
  EXPECT_EQ(d.Find("5 ms"), nullptr);
  EXPECT_EQ(d.Find("\u2026"), nullptr) << "a route in its room is whole";
}

// A route wider than its room is cut inside it, with a "…" at its end.
TEST(RouteTest, ARouteWiderThanItsRoomIsCutInsideIt) {
  ASSERT_TRUE(theme::RegisterFonts());
  std::vector<RouteStop> stops = {{"this computer", RouteState::Passed, 2ms},
                                  {"bastion-gateway.eu-central.example.com", RouteState::Pending, 0ns},
                                  {"warehouse-replica-02.internal.example.com", RouteState::Pending, 0ns}};
  Driver d;
  d.build = [&](Frame& f) {
    auto row = f.Row().Width(300);
    // The route takes what "Cancel" leaves of the 300, and its zero minimum width lets it become
    // narrower than its stops.
    row.Add(Route(f, stops).Grow().Shrink(1).MinWidth(0));
    row.Add(f.Text("Cancel").Shrink(0));
    return f.Column().AlignItems(platform::Align::Start).Add(row);
  };
  d.Run();
  // Route decides on the cut from rectangles of an earlier layout, so the first frame it is built
  // in cannot hold the mark yet.
  d.Run();
  // The label carries the full text of the stops even when the drawn strip is cut.
  const auto* route = d.Find(routeText(stops));
  const auto* cancel = d.Find("Cancel");
  const auto* cut = d.Find("\u2026");
  ASSERT_NE(route, nullptr);
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(cut, nullptr);
  EXPECT_LE(route->Bounds.Right(), cancel->Bounds.X);
  EXPECT_LE(cut->Bounds.Right(), route->Bounds.Right()) << "the mark is inside the route's room";
}

TEST(FoldTest, HeadColoursAndClicks) {
  const auto& tk = theme::Light();
  struct Case {
    bool open, alert, hovered;
    std::optional<platform::Color> want;
  };
  // Alert tints only a closed head and wins over hover there; once open, the head has the plain
  // open colour.
  const Case cases[] = {
      {false, false, false, std::nullopt}, {false, false, true, tk.Chrome}, {true, false, false, tk.Chrome},
      {false, true, false, tk.DangerSoft}, {false, true, true, tk.DangerSoft}, {true, true, false, tk.Chrome},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldHeadBackground(tk, c.open, c.alert, c.hovered), c.want) << c.open << c.alert << c.hovered;
  }

  bool open = false;
  bool withBody = true;
  std::string note = "host key unknown";
  Driver d;
  d.build = [&](Frame& f) {
    auto body = [&](Element& b) { b.Add(f.Text("Jump host")); };
    // Both branches need the same type, hence the explicit std::function; the empty one tests
    // false inside Fold.
    auto fold = Fold(f, "Tunnel", "SSH", &open, true, note,
                     withBody ? std::function<void(Element&)>(body) : std::function<void(Element&)>());
    return f.Column().Add(FoldGroup(f, {fold, Fold(f, "Safety", "Read-only", nullptr, false, "", nullptr)}));
  };
  d.Run();
  EXPECT_NE(d.Find("\u00b7 host key unknown"), nullptr);
  EXPECT_EQ(d.Find("Jump host"), nullptr);
  EXPECT_FALSE(d.Find("Tunnel", Role::Button)->Expanded.value_or(true));
  // Safety was given a null `open`, so its click flips a local that ends with the call, and
  // Tunnel's flag stays as it was.
  d.Click("Safety", Role::Button);
  EXPECT_FALSE(open) << "each fold's head is its own";
  d.Click("Tunnel", Role::Button);
  EXPECT_TRUE(open);
  EXPECT_NE(d.Find("Jump host"), nullptr) << "the body shows once open";
  EXPECT_TRUE(d.Find("Tunnel", Role::Button)->Expanded.value_or(false));
  // An empty note leaves out the dot; an open fold without a body is only a head.
  note.clear();
  // `open` is still true here, so it is the empty function alone that keeps the body away.
  withBody = false;
  d.Run();
  EXPECT_EQ(d.Find("Jump host"), nullptr);
  // rfind from position 0 can match only at the start, so this checks that no label begins with
  // the dot.
  for (const auto& a : d.access) EXPECT_NE(a.Label.rfind("\u00b7", 0), 0u) << a.Label;
  // Keyboard: the clicked head keeps the focus, and Enter flips it; Tab
  // moves on to the next fold.
  d.Key(platform::Key::Enter);
  EXPECT_FALSE(open);
  d.Key(platform::Key::Tab);
  d.Key(platform::Key::Enter);
  // This Enter went to Safety; had the focus stayed on Tunnel, `open` would be true again.
  EXPECT_FALSE(open);
  EXPECT_TRUE(d.FocusedOn("Safety", Role::Button));
}

}  // namespace
}  // namespace bexlune::ui::kit
