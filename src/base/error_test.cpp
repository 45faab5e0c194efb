/*
 * Checks that wrapped errors keep their identity and payload while their messages grow, and that
 * Quote escapes as expected. The tests of causes share the sentinel and the payload type at the
 * top, build a small chain and search it with Is and As. Messages are compared whole, so a changed
 * separator or wrap order fails here too.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace bexlune {
namespace {

inline const Error ErrNotFound = Error::Sentinel("store: not found");

struct HostKeyError {
  std::string host;
  int line;
};

TEST(Error, IsAndAsThroughThreeWraps) {
  Error leaf = Error::WithPayload("ssh: host key mismatch", HostKeyError{"db.example", 7});
  // Each wrap puts its context in front, so the innermost call gives the rightmost context.
  Error e = Wrap(Wrapf(Wrap(leaf, "ssh: hop 1"), "transport: {}", "start"), "app: connecting");
  EXPECT_EQ(e.Message(), "app: connecting: transport: start: ssh: hop 1: ssh: host key mismatch");
  const HostKeyError* hk = As<HostKeyError>(e);
  ASSERT_NE(hk, nullptr);
  EXPECT_EQ(hk->host, "db.example");
  EXPECT_EQ(hk->line, 7);
  // A payload is there, but a lookup needs its exact type.
  EXPECT_EQ(As<int>(e), nullptr);

  Error s = Wrap(Wrap(Wrap(ErrNotFound, "a"), "b"), "c");
  EXPECT_TRUE(Is(s, ErrNotFound));
  EXPECT_EQ(s.Message(), "c: b: a: store: not found");
  // Same text, different identity.
  EXPECT_FALSE(Is(Error("store: not found"), ErrNotFound));
  EXPECT_FALSE(Is(e, ErrNotFound));
}

TEST(Error, WrappingKeepsCauseWithFreeText) {
  Error e = Error::Wrapping(ErrNotFound, "profile \"x\" is gone (store: not found)");
  EXPECT_TRUE(Is(e, ErrNotFound));
  EXPECT_EQ(fmt::format("{}", e), "profile \"x\" is gone (store: not found)");
}

TEST(Error, JoinedCausesAreAllReachable) {
  const Error canceled = Error::Sentinel("statement cancelled");
  Error rec = Error::WithPayload("ERROR: gone (1053)", HostKeyError{"h", 1});
  // The sentinel becomes the first cause and the db wrap an extra one, so the payload is found
  // only by leaving the chain of first causes.
  Error both = Wrap(Error::Both(canceled, Wrap(rec, "db")), "mysql");
  EXPECT_EQ(both.Message(), "mysql: statement cancelled: db: ERROR: gone (1053)");
  EXPECT_TRUE(Is(both, canceled));
  ASSERT_NE(As<HostKeyError>(both), nullptr);
  EXPECT_FALSE(Is(both, ErrNotFound));
}

TEST(Error, ResultCarriesErrors) {
  auto f = [](bool ok) -> Result<int> {
    // The copy made here points at the same node, so Is still matches in the caller.
    if (!ok) return Fail(ErrNotFound);
    return 42;
  };
  EXPECT_EQ(*f(true), 42);
  ASSERT_FALSE(f(false).has_value());
  EXPECT_TRUE(Is(f(false).error(), ErrNotFound));
}

TEST(Error, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n\r", R"("tab\tnl\n\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"caf\xC3\xA9 \xE2\x8C\x98", "\"caf\xC3\xA9 \xE2\x8C\x98\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xC2\x85", R"("\u0085")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace bexlune
