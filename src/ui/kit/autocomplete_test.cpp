// The autocomplete input: which suggestions show, and taking one with the
// keys and the pointer.

#include <gtest/gtest.h>

#include "ui/kit/autocomplete.h"
#include "ui/kit/kit_testing.h"

namespace bexlune::ui::kit {
namespace {

using platform::Key;
using platform::Role;
using testing::Driver;

TEST(Autocomplete, Matches) {
  const std::vector<std::string> s = {"prod", "Staging", "prod-eu", "dev"};
  struct Case {
    std::string text;
    std::vector<size_t> want;
  };
  const std::vector<Case> cases = {
      {"", {0, 1, 2, 3}},
      {"PRO", {0, 2}},
      {"prod", {2}},  // the one equal to the text is left out
      {" stag ", {1}},
      {"x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(autocompleteMatches(c.text, s), c.want) << c.text;
}

struct Box {
  std::string folder;
  std::vector<std::string> folders = {"prod", "prod-eu", "staging"};
  Element operator()(platform::Frame& f) {
    auto col = f.Column().Padding(20);
    col.Add(Autocomplete(f, "Folder", &folder, folders, {.Placeholder = "Folder", .Width = 160}));
    return col;
  }
};

TEST(Autocomplete, KeysAndPointerTakeASuggestion) {
  Box box;
  Driver d;
  d.build = std::ref(box);
  d.Run();
  EXPECT_EQ(d.Find("Folder suggestions"), nullptr) << "closed without the focus";
  d.Click("Folder", Role::TextField);
  ASSERT_NE(d.Find("Folder suggestions", Role::List), nullptr);
  EXPECT_NE(d.Find("prod-eu", Role::ListItem), nullptr);
  d.Key(Key::Down);
  d.Key(Key::Down);
  d.Key(Key::Enter);
  d.Run();
  EXPECT_EQ(box.folder, "prod-eu");
  EXPECT_EQ(d.Find("Folder suggestions"), nullptr) << "closed once taken";

  box.folder.clear();
  d.Run();
  d.Key(Key::Escape);
  d.Run();
  EXPECT_EQ(d.Find("Folder suggestions"), nullptr) << "Escape closes it";
  // Focused again, it opens again, on the suggestions of the text.
  d.ClickAt({500, 300});
  box.folder = "sta";
  d.Run();
  d.Click("Folder", Role::TextField);
  EXPECT_EQ(d.Find("prod", Role::ListItem), nullptr);
  ASSERT_NE(d.Find("staging", Role::ListItem), nullptr);
  d.Click("staging", Role::ListItem);
  EXPECT_EQ(box.folder, "staging");
}

}  // namespace
}  // namespace bexlune::ui::kit
