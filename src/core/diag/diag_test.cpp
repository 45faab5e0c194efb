/*
 * Checks the texts of the diagnostics enumerations and the ring's answers to Since before it is
 * full, after it wraps and at the smallest capacity.
 */
#include "core/diag/diag.h"

#include <gtest/gtest.h>

namespace bexlune::diag {
namespace {

TEST(EventKinds, OneTextEach) {
  const std::pair<EventKind, std::string_view> cases[] = {
      {EventKind::Dial, "dial"},         {EventKind::TLS, "tls"},           {EventKind::Login, "login"},
      {EventKind::Session, "session"},   {EventKind::Server, "server"},     {EventKind::Transport, "transport"},
      {EventKind::Reconnect, "reconnect"}, {EventKind::Close, "close"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(String(kind), text);
  // 200 fits the enumeration's one-byte type but names no kind.
  EXPECT_EQ(String(EventKind(200)), "?");
}

TEST(SessionRoles, OneTextEach) {
  const std::pair<SessionRole, std::string_view> cases[] = {
      {SessionRole::None, ""}, {SessionRole::Browse, "Browse"}, {SessionRole::Work, "Work"}, {SessionRole::AI, "AI"},
      {SessionRole(200), "?"},
  };
  for (const auto& [role, text] : cases) EXPECT_EQ(String(role), text);
}

TEST(Ring, NewestElementsBySequence) {
  Ring<int> r(3);
  EXPECT_TRUE(r.Since(0).empty());
  for (int i = 1; i <= 5; i++) r.Append(i);
  EXPECT_EQ(r.Seq(), 5u);
  EXPECT_EQ(r.Len(), 3u);
  struct Case {
    uint64_t since;
    std::vector<int> want;
  };
  // After five appends the buffer holds 4, 5, 3 with the oldest at index 2. Since(1) asks for four
  // elements and gets the three still kept; 5 and 9 are not below the last number, so nothing is
  // newer.
  for (const auto& c : std::vector<Case>{{0, {3, 4, 5}}, {1, {3, 4, 5}}, {3, {4, 5}}, {4, {5}}, {5, {}}, {9, {}}})
    EXPECT_EQ(r.Since(c.since), c.want) << c.since;
  r.Append(6);
  r.Append(7);
  EXPECT_EQ(r.Since(5), (std::vector<int>{6, 7}));
  EXPECT_EQ(r.Since(0), (std::vector<int>{5, 6, 7}));
}

TEST(Ring, PartlyFilledAndTinyCapacity) {
  Ring<std::string> r(4);
  r.Append("a");
  r.Append("b");
  EXPECT_EQ(r.Since(0), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.Since(1), (std::vector<std::string>{"b"}));
  // Capacity 0 is raised to 1, so the second append overwrites the first.
  Ring<int> one(0);
  one.Append(1);
  one.Append(2);
  EXPECT_EQ(one.Since(0), (std::vector<int>{2}));
}

}  // namespace
}  // namespace bexlune::diag
