#pragma once
// A before-and-after view of two texts: the lines of both in one column,
// removed lines marked "−" and added lines "+", coloured by the language,
// long lines wrapped, as tall as its content and without line numbers.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/editor/editor.h"

namespace bexlune::ui::editor {

enum class DiffOp : uint8_t { Same, Removed, Added };

struct DiffLine {
  DiffOp Op = DiffOp::Same;
  std::string Text;
  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// The line changes that turn `before` into `after` (a longest common
// subsequence of lines; very large inputs past their common ends fall back
// to all removed, then all added).
std::vector<DiffLine> DiffLines(std::string_view before, std::string_view after);

struct DiffState {
  platform::FontStyle Font{"JetBrains Mono", 13, 400, false, "liga=0,calt=0"};
  float LineHeight = 1.5f;  // a multiple of the font size
  EditorTheme Theme = DefaultTheme(false);
  std::shared_ptr<const editorlang::Language> Language;
  std::string AccessibleLabel;
  // Made from the texts last shown.
  std::string before, after;
  std::vector<DiffLine> lines;
  bool made = false;
};

// The view of the two texts (recomputed only when they change).
platform::Element DiffView(platform::Frame& f, DiffState& st, std::string_view before, std::string_view after);

}  // namespace bexlune::ui::editor
