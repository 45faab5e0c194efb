#pragma once
// Quick open as the main window uses it: the model's search
// (QuickOpen::QuickOpenItems) under the palette's scope, which names the same
// scopes as the model's.

#include <string>
#include <string_view>
#include <vector>

#include "app/quickopen/quickopen.h"
#include "ui/kit/palette.h"
#include "ui/mainwin/texts.h"

namespace bexlune::ui::mainwin {

using QuickKind = app::QuickKind;
using QuickItem = app::QuickItem;
using QuickResult = app::QuickResult;

// A command offered by the palette.
struct QuickCommand {
  std::string ID;
  std::string Label;
};

inline constexpr size_t QuickLimit = app::QuickMax;

// The palette's scope as the model's (they number alike) and back.
inline app::QuickScope modelScope(QuickScope s) { return static_cast<app::QuickScope>(s); }
inline QuickScope viewScope(app::QuickScope s) { return static_cast<QuickScope>(s); }
static_assert(int(app::QuickScope::Snippets) == int(QuickScope::Queries) &&
              int(app::QuickScope::Actions) == int(QuickScope::Commands) &&
              int(app::QuickScope::Connections) == int(QuickScope::Connections));

// The entries for a query in a scope (the prefixes ">" and "@" choose the
// commands and the connections), from the model.
inline const QuickResult& quickOpenItems(app::QuickOpen& q, const std::string& connKey, std::string_view query,
                                         QuickScope scope) {
  return q.QuickOpenItems(connKey, query, modelScope(scope));
}

}  // namespace bexlune::ui::mainwin
