#pragma once
// The connection picker's sidebar: a search field over the saved
// connection profiles grouped by folder, an optional action row (a pasted
// connection URL) with the related profiles in place of the folders. It
// reports picks, opens and the action; the caller owns the profiles.

#include <functional>
#include <string>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

struct ConnectionListState {
  std::string Filter;
};

struct ConnectionItem {
  std::string ID;
  std::string Name;
  std::string Folder;
  std::string Env;
  std::string Where;
  std::string Meta;
  std::string Search;
};

struct ConnectionAction {
  std::string Title;
  std::string Detail;
};

struct ConnectionListResult {
  std::string Pick;
  std::string Open;
  bool Action = false;
};

using ConnectionMatch = std::function<bool(const ConnectionItem&)>;

// The list is added to `into`.
ConnectionListResult ConnectionList(Frame& f, Element& into, ConnectionListState* state,
                                    const std::vector<ConnectionItem>& items, std::string_view selected,
                                    const ConnectionAction* action, const ConnectionMatch& match,
                                    std::string_view matchTitle, std::string_view placeholder);

// What the list shows, worked out without drawing.
struct connectionSection {
  std::string key;    // "matches" or "folder:" and the folder
  std::string title;
  std::string count;  // empty for none
  std::vector<size_t> items;
};
std::vector<connectionSection> connectionSections(const std::vector<ConnectionItem>& items, std::string_view filter,
                                                  const ConnectionMatch& match, std::string_view matchTitle);
// The text shown when no row is, or empty when there is none to show.
std::string connectionEmptyText(std::string_view filter, bool anyRow, bool action);

}  // namespace bexlune::ui::kit
