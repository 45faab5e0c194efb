#pragma once
// The structure view: a toolbar of section links, the column filter and
// the add buttons; a bar for staged changes; one scrolling list of the
// sections Columns, Indexes, Relations, Checks, Triggers and DDL; and the
// column inspector beside it. It stages nothing itself: it reports an edit
// kind and a name in its result, and the main window acts on it.

#include "ui/platform/frame.h"
#include "ui/structure/model.h"

namespace bexlune::ui::structure {

// Draws the view into `parent` (it fills it) and reports what was asked in
// this frame. The caller passes the same state for the same tab each frame.
StructureResult StructureView(platform::Frame& f, platform::Element& parent, StructureState& st,
                              const StructureProps& p);

// The list's width below which the Comment column is left out.
inline constexpr float kNarrowWidth = 760;
// The view's width below which the sections are a choice of one line, the
// tools a line of their own, and the column inspector sits under the list.
inline constexpr float kCompactWidth = 600;

// The staged bar's text: "2 structure changes staged for public.orders".
std::string stagedText(size_t n, std::string_view table);
// A section heading's text ("Columns · 12, 1 added").
std::string headText(const StructureState& st, const StructureProps& p, int sec);
// Whether a staged change touches a column (kinds 1 to 6 and 9).
bool columnChange(StagedKind k);

}  // namespace bexlune::ui::structure
