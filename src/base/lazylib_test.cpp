#include "base/lazylib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

#ifdef BEXLUNE_LAZY_FIXTURE
extern "C" {
double lazyfixture_mix(int a, int b, int c, int d, int e, int f, int g, double x0, double x1, double x2, double x3,
                       double x4, double x5, double x6, double x7, double x8);
double lazyfixture_sum(int n, ...);
int lazyfixture_apply(int (*f)(int), int v);
int lazyfixture_twice(int v);
int lazyfixture_calls(void);
int lazymissing_answer(void);
}
#endif

namespace bexlune::lazylib {
namespace {

#ifdef BEXLUNE_LAZY_FIXTURE

// The first call of any entry binds the library: it must reach the
// function with every argument as passed, in registers and on the stack,
// and the library stays unopened until then. One test: binding happens
// once a process.
TEST(LazyLib, FirstCallBindsAndPassesEveryArgument) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's dlopen stands between the binding and the loader,
  // which then searches the sanitizer runtime's paths, not this binary's:
  // the loader is shown the fixture by its path first (it finds it again
  // by its soname); the binding still waits for the first call.
  ASSERT_NE(dlopen(BEXLUNE_LAZY_FIXTURE_DIR "/libbexlune-lazyfixture.so.1", RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
#endif
  ASSERT_TRUE(Lazy("libbexlune-lazyfixture"));
  ASSERT_TRUE(Lazy("libbexlune-lazyfixture.so.1"));
  EXPECT_FALSE(Bound("libbexlune-lazyfixture")) << "opened before its first call";

  // Seven integers (one more than the registers hold) and nine doubles
  // (one more than the vector registers).
  double got = lazyfixture_mix(1, 2, 3, 4, 5, 6, 7, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5);
  EXPECT_DOUBLE_EQ(got, 1 + 4 + 9 + 16 + 25 + 36 + 49 + 0.5 + 3 + 7.5 + 14 + 22.5 + 33 + 45.5 + 60 + 76.5);
  EXPECT_TRUE(Bound("libbexlune-lazyfixture"));

  struct Case {
    const char* what;
    double got, want;
  };
  const Case cases[] = {
      {"a variable list (the vector count in %al)", lazyfixture_sum(3, 1.25, 2.5, 4.0), 7.75},
      {"an entry's address handed to the library and called back", double(lazyfixture_apply(lazyfixture_twice, 21)),
       42},
      {"every call reached the one library", double(lazyfixture_calls()), 3},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(Require("libbexlune-lazyfixture").has_value());
}

// A library that cannot be opened is an error that names it, every time it
// is asked for, and its entries stay unbound; a name that is not bound on
// first use needs nothing.
TEST(LazyLib, MissingLibraryIsAnErrorNamingIt) {
  for (int i = 0; i < 2; i++) {
    Status st = Require("libbexlune-lazymissing");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message().rfind("libbexlune-lazymissing.so.1 cannot be loaded: ", 0), 0u)
        << st.error().Message();
    EXPECT_NE(st.error().Message().find("libbexlune-lazymissing.so.1"), std::string::npos);
  }
  EXPECT_FALSE(Bound("libbexlune-lazymissing"));
  EXPECT_FALSE(Lazy("libbexlune-lazy"));
  EXPECT_TRUE(Require("libnothing-bound-here").has_value());
}

// Calling an entry of a library that cannot be opened ends the program
// with a message naming the library (code that may meet a missing library
// asks Require first).
TEST(LazyLibDeathTest, CallIntoMissingLibraryEndsWithItsName) {
  EXPECT_DEATH((void)lazymissing_answer(), "bexlune: libbexlune-lazymissing.so.1 cannot be loaded");
}

#endif

}  // namespace
}  // namespace bexlune::lazylib
