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
#include "ui/mainwin/part.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::app {
class EditableTable;
class Rows;
class Structures;
class TableData;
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


struct tabView;
class ReviewPart;
class StructurePart;

// The table tab's part of the main window: its toolbar, grid, filters,
// footer and row detail, drawn from the table data's model; its mode toggle
// is the structure part's, its staged changes the review's.
class TablePart : Part {
 public:
  TablePart(app::Hub& hub, app::TableData& tableData, app::Structures& structures, Services& sv,
            StructurePart& structure, ReviewPart& review)
      : Part(hub, sv), tableData_(tableData), structures_(structures), structure_(&structure), review_(&review) {}

  void tableTab(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv);
  void tableToolbar(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                    const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv);
  void tableBannerViews(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                        const std::shared_ptr<app::Tab>& t, tabView& tv);
  void tableGrid(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                 const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv);
  void tableFooter(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                   const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv);
  void loadMoreIfDue(const std::shared_ptr<app::Tab>& t, tabView& tv);
  void apply(app::Tab& tab, tabView& tv, const grid::GridEdit& e);
  void follow(app::Tab& tab, tabView& tv, const grid::GridFollow& fl);
  void addRow(app::Tab& tab, tabView& tv);
  void columnNames(const app::Tab& tab, tabView& tv);
  void stripProps(const std::shared_ptr<app::OpenConn>& oc, const app::Tab& tab, tabView& tv);
  void filterStrip(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                   const std::shared_ptr<app::Tab>& t, tabView& tv);
  void copyWhere(const std::shared_ptr<app::Tab>& t, tabView& tv);
  void applyFilters(const std::shared_ptr<app::Tab>& t, tabView& tv, const std::vector<kit::Filter>& fs);
  void sortChips(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::Tab>& t, tabView& tv);
  void filterByCell(const std::shared_ptr<app::Tab>& t, tabView& tv, int row, int col, bool exclude);
  void openFilterEditor(tabView& tv, const std::string& column);
  // The row detail pane (rowdetail.cpp) and the copy of the grid's block
  // in a format (view.cpp).
  void detailPane(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                  app::Tab& tab, tabView& tv);
  void saveRow(const std::shared_ptr<app::OpenConn>& oc, app::EditableTable& et, int row);
  void copyTableAs(const std::shared_ptr<app::Tab>& t, tabView& tv, int kind);

 private:
  void reloadTab() { sv_.reloadTab(); }
  app::TableData& tableData() { return tableData_; }
  app::Structures& structures() { return structures_; }

  app::TableData& tableData_;
  app::Structures& structures_;
  StructurePart* structure_;
  ReviewPart* review_;
};

}  // namespace bexlune::ui::mainwin
