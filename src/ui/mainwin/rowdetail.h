#pragma once
// What the row detail pane is given for a table tab's row: one field per
// column with its value, what blocks it, and the quick values its menu
// offers. Pure, so the tables of cases test it without a window.

#include <string>
#include <string_view>
#include <utility>

#include "core/driver/driver.h"
#include "ui/kit/detail.h"

namespace bexlune::app {
class EditableTable;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

// The quick-value bits for a column's driver kind and declared type; a
// staged new row also offers the column's default.
uint8_t quickBits(driver::Kind kind, std::string_view type, bool newRow);
// The current date or time offered, and whether it carries the zone.
std::pair<uint8_t, bool> nowOf(driver::Kind kind, std::string_view type);
// The setting's word for where types show.
uint8_t detailTypes(std::string_view setting);

// The note of a binary field that nothing else blocks.
inline constexpr std::string_view BinaryWhy =
    "Binary values are shown here, not edited: edit the \\x\u2026 text in the cell.";

// Field col of a row, whose own reason (RowBlock) is rowReason.
kit::DetailField detailField(app::EditableTable& et, int row, int col, const std::string& rowReason);

}  // namespace bexlune::ui::mainwin
