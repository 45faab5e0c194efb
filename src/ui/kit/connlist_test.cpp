// A long connection list builds the rows near the visible part only, and
// still scrolls to any of them.

#include <gtest/gtest.h>

#include "ui/kit/connlist.h"
#include "ui/kit/kit_testing.h"

namespace bexlune::ui::kit {
namespace {

using platform::Role;
using testing::Driver;

// A name holding line breaks, tabs or control characters is drawn on one
// line with them visible, as cells are; its label keeps it as it is.
TEST(ConnectionListNames, ControlCharactersDrawnOnOneLine) {
  std::vector<ConnectionItem> items = {{"a", "Shop\r\nEU\tlive\x01", "", "local", "db/shop", "PostgreSQL", ""}};
  ConnectionListState st;
  Driver d;
  d.size = {340, 300};
  d.build = [&](platform::Frame& f) {
    auto root = f.Column().Grow();
    ConnectionList(f, root, &st, items, "", nullptr, nullptr, "", "");
    return root;
  };
  d.Run();
  d.Run();
  EXPECT_NE(d.Find("Shop\r\nEU\tlive\x01", Role::ListItem), nullptr);
  const auto* shown = d.Find("Shop\u21b5EU live\ufffd", Role::Text);
  ASSERT_NE(shown, nullptr);
  EXPECT_LT(shown->Bounds.H, 24) << "one line";
}

TEST(ConnectionListLong, BuildsTheRowsNearTheViewOnly) {
  std::vector<ConnectionItem> items;
  for (int i = 0; i < 400; i++) {
    items.push_back({"id" + std::to_string(i), "conn " + std::to_string(i), "", "local", "db/shop", "PostgreSQL", ""});
  }
  ConnectionListState st;
  Driver d;
  d.size = {340, 600};
  float* offset = nullptr;
  d.build = [&](platform::Frame& f) {
    auto root = f.Column().Grow();
    ConnectionList(f, root, &st, items, "", nullptr, nullptr, "", "");
    offset = &f.ScrollOffset("list");
    return root;
  };
  d.Run();
  d.Run();
  EXPECT_NE(d.Find("conn 0", Role::ListItem), nullptr);
  EXPECT_EQ(d.Find("conn 399", Role::ListItem), nullptr) << "far below: left out";
  int built = 0;
  for (const auto& a : d.access) built += a.Role == Role::ListItem;
  EXPECT_LT(built, 60);

  // Scrolled to the end, the last rows are built and the first are not.
  *offset = 1e6f;
  for (int i = 0; i < 4; i++) d.Run();
  const auto* last = d.Find("conn 399", Role::ListItem);
  ASSERT_NE(last, nullptr);
  EXPECT_GT(last->Bounds.Y, 0);
  EXPECT_LT(last->Bounds.Bottom(), 600.5f);
  EXPECT_EQ(d.Find("conn 0", Role::ListItem), nullptr);
  // The filter still finds any row.
  st.Filter = "conn 250";
  *offset = 0;
  d.Run();
  d.Run();
  EXPECT_NE(d.Find("conn 250", Role::ListItem), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::kit
