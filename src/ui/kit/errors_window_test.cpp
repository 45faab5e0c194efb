// A statement's error of 50 MB in a real window on a virtual display: the
// result's error card shows it through a view that lays out only the rows
// in view, and a banner shows its head (errors_*.png in the build folder).

#include <gtest/gtest.h>

#include "ui/kit/kit_window_testing.h"
#include "ui/kit/results.h"
#include "ui/kit/status.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using platform::Role;

struct Errors {
  std::string huge;
  LongTextState view;
  int copies = 0;

  void Init() {
    huge = "ERROR: ";
    for (int i = 0; huge.size() < 50'000'000; i++)
      huge += (i % 40 ? "E" : "\n") + std::string(99, 'E');
  }

  platform::Element operator()(platform::Frame& f) {
    const auto& tk = theme::Apply(f);
    auto root = f.Column().Grow().Background(tk.Milk);
    Banner(f, root, BannerDanger, huge, "Dismiss");
    ResultErrorProps p{.N = 2, .Position = "at line 1, column 8", .Message = huge, .View = &view,
                       .Hint = "The message is 50 MB.", .Copy = true, .Note = "Statement 3 was not run."};
    if (ResultError(f, root, p).Copy) copies++;
    return root;
  }
};

class ErrorsWindowTest : public testing::GalleryWindowTest<Errors> {
 protected:
  void SetUp() override {
    g.Init();
    Open("errors", 1000, 720);
  }
};

TEST_F(ErrorsWindowTest, AFiftyMegabyteErrorInTheCardAndABanner) {
  const auto* card = win->Find("Statement failed", Role::Status);
  ASSERT_NE(card, nullptr);
  const auto* message = win->Find("Error message", Role::Text);
  ASSERT_NE(message, nullptr) << "the card's message is the long-text view";
  EXPECT_LT(message->Bounds.H, 400) << "at most 12 rows, scrolling beyond";
  EXPECT_EQ(g.view.size, g.huge.size()) << "the view indexed the whole message";
  // The banner says its head and how much more there is.
  const auto* banner = win->Find(BoundedText(g.huge, BannerBytes), Role::Status);
  ASSERT_NE(banner, nullptr);
  EXPECT_LT(banner->Bounds.H, 400);
  Press("Copy error", Role::Button);
  EXPECT_EQ(g.copies, 1);
  Shot("fifty_mb");
}

}  // namespace
}  // namespace bexlune::ui::kit
