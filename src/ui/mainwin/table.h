#pragma once
// The table tab's pieces that need no window: the grid's row source over
// the tab's editable overlay, the banners in their order, the footer's row
// text, automatic loading's distance and the grid's columns with their key
// marks, widths and pins.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tabledata/overlay.h"
#include "core/browse/browse.h"
#include "core/driver/driver.h"
#include "ui/grid/grid.h"
#include "ui/kit/filterstrip.h"
#include "ui/kit/tabbar.h"

namespace bexlune::app {
class EditableTable;
class Rows;
struct Tab;
struct TableQuery;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

// A table tab's rows as the grid reads them: the loaded rows with the
// staged values over them, staged new rows after them and rows staged for
// deletion marked. The grid reads it while it paints, after the frame is
// built, so it lives in the tab's view record and holds the overlay: a
// reload during the frame replaces the tab's overlay, and the grid still
// reads the one it was handed until the next frame.
class editableRows final : public grid::GridRows,
                           public grid::GridEditable,
                           public grid::GridFilterable,
                           public grid::GridLinked {
 public:
  std::shared_ptr<app::EditableTable> t;

  grid::CellView Cell(int row, int col) const override;
  bool Changed(int row, int col) const override;
  int Len() const override;
  grid::RowState State(int row) const override;
  bool Default(int row, int col) const override;
  grid::GridValue Value(int row, int col) const override;
  grid::GridValue FilterCell(int row, int col) const override;
  bool LinkAt(int row, int col) const override;
  bool LinkColumn(int col) const override;
  std::vector<std::string> Links(int row, int col) const override;

 private:
  mutable driver::Cell held_;  // the last value handed out by Value or FilterCell
};

// The distance from the end of the loaded rows at which the next page is
// asked for: a fifth of a page, 10 to 100 rows (500 when unset).
int loadAhead(int pageSize);

// The footer's row text for a tab's rows.
std::string loaded(const app::Rows* rows, bool filtered);

// "Ran at 14:03:09" for the rows' start, in local time; empty while there
// is nothing to date.
std::string ranAt(const app::Rows* rows);

enum class BannerKind : uint8_t { TabError, ReadOnly, Stopped, LoadFailed, MoreFailed, Limit, CountFailed, Notice };
struct TableBanner {
  BannerKind Kind = BannerKind::TabError;
  uint8_t Tone = 0;  // kit::BannerTone
  std::string Text;
  std::string Action;  // "" for none
};
// The banners of a table tab in their order.
// local: a SQLite file's tab, whose statements no server runs.
std::vector<TableBanner> tableBanners(const app::Tab& tab, bool profileReadOnly, const std::string& notice,
                                      bool local = false);

// The grid's columns of a table tab: key columns marked, link columns
// widened; and the key columns to seed as pins under the pin-keys setting.
std::vector<grid::GridColumn> tableColumns(app::EditableTable& t, std::vector<std::string>* pins,
                                           std::string_view pinKeys);

std::vector<grid::SortOrder> sortOrders(const std::vector<browse::Sort>& s);
std::vector<browse::Sort> sortBys(const std::vector<grid::SortOrder>& s);
std::vector<kit::SortKey> sortKeys(const std::vector<browse::Sort>& s);
std::vector<browse::Sort> fromSortKeys(const std::vector<kit::SortKey>& s);

// Why filtering by a cell's value is off for a query, or empty.
std::string filterOff(const app::TableQuery& q);

}  // namespace bexlune::ui::mainwin
