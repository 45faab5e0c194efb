#pragma once
// The quick-open and command palette: a modal panel near the top of the
// window with a search field, optional scope chips, the matching entries
// grouped under headings with their matched letters in bold, an empty or
// overflow note, and a footer of key hints. The caller searches and
// passes the entries; the palette reports what the user chose.

#include <string>
#include <vector>

#include "ui/kit/icons.h"
#include "ui/platform/frame.h"
#include "ui/platform/text.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

struct PaletteItem {
  std::string ID;
  std::string Group;
  std::string Name;
  std::vector<int> Matched;  // code-point positions in Name, ascending
  IconName Icon;
  std::string Env;
  bool HasEnv = false;
  std::string Meta;
  std::vector<std::string> Keys;
};

struct PaletteHint {
  std::vector<std::string> Keys;
  std::string Text;
};

struct PaletteProps {
  std::string Label;
  std::string Placeholder;
  std::vector<std::string> Scopes;
  int Scope = 0;
  std::vector<PaletteItem> Items;
  int More = 0;
  std::string Empty;
  std::vector<PaletteHint> Hints;
};

struct PaletteResult {
  int Chosen = -1;
  bool Structure = false;
  bool Closed = false;
  int Scope = -1;
  bool Changed = false;
};

struct paletteRow {
  std::string head;
  int item = -1;
};

struct paletteKey {
  std::string choose;
  bool structure = false;
  int scope = 0;
  bool zero() const { return choose.empty() && !structure && scope == 0; }
};

struct PaletteState {
  bool Open = false;
  std::string Query;
  int Selected = 0;
  platform::FocusHandle input;
  std::vector<int> rowOf;
  std::vector<std::string> ids;
  std::vector<paletteRow> rows;
  int scopes = 0;
  int scope = 0;
  paletteKey pending;
  bool reveal = false;
  bool caret = false;
  bool was = false;
  int count = 0;
  bool resetScroll = false;

  void Show(std::string_view query);
  void SetQuery(std::string_view query);
  // The key handler of the search field: whether it took the key.
  bool key(platform::Key k, platform::Mods m);
};

PaletteResult Palette(Frame& f, PaletteState& state, const PaletteProps& props);

// "No results", "1 result", "N results", "N results, M more".
std::string countText(int count, int more);
// The name cut into plain and bold (weight 700) spans by matched positions.
std::vector<platform::Span> matchSpans(std::string_view text, const std::vector<int>& positions);
// The rows of the list for these items (headings before each change of group).
void paletteRows(PaletteState& st, const PaletteProps& p);

}  // namespace bexlune::ui::kit
