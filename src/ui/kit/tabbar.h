#pragma once
// Small controls of a table tab's tool and title bars that speak SQL: the
// keyword button ("SORT BY", "WHERE"), the sort order as editable chips,
// the staged-changes split button, and the square panel toggles.

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ui/kit/icons.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

struct SortKey {
  std::string Column;
  bool Desc = false;
  friend bool operator==(const SortKey&, const SortKey&) = default;
};

// An SQL keyword as a small button with a chevron; read its clicks.
Element KeywordButton(Frame& f, std::string_view text);
// The width KeywordButton takes for `text`.
float keywordWidth(Frame& f, std::string_view text);

// The sort order as chips, added to `into`: (changed, the new order).
std::pair<bool, std::vector<SortKey>> SortChips(Frame& f, Element& into, const std::vector<SortKey>& sort,
                                                const std::vector<SortKey>& fallback,
                                                const std::vector<std::string>& columns);
// What the sort chips report for each request, without drawing.
std::vector<SortKey> sortFlip(const std::vector<SortKey>& sort, const std::vector<SortKey>& fallback, size_t i);
std::vector<SortKey> sortRemove(const std::vector<SortKey>& sort, size_t i);
std::vector<SortKey> sortAdd(const std::vector<SortKey>& sort, std::string_view column);
// The columns "Add column" offers.
std::vector<std::string> sortOffers(const std::vector<SortKey>& sort, const std::vector<std::string>& columns);

struct ChangesResult {
  bool Review = false;
  bool Commit = false;   // "Commit without review"
  bool Discard = false;
};
// The staged-changes split button, added to `into`.
ChangesResult ChangesButton(Frame& f, Element& into, int count, bool production, bool busy);
// "1 change", "N changes" or "No changes".
std::string changesLabel(int count);

// A 22 by 22 icon toggle; `marked` adds the news dot.
Element PanelToggleMarked(Frame& f, IconName icon, std::string_view label, bool on, bool marked);
Element PanelToggle(Frame& f, IconName icon, std::string_view label, bool on);

}  // namespace bexlune::ui::kit
