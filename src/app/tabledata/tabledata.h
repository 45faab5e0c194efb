#pragma once
// Table data: a table tab's rows under its query, the overlay of staged edits,
// counts, links between rows, copies and saved rows, editing query results,
// and committing the staged changes.
//
// Relies on the Hub's rules (hub/hub.h): UI thread; identity (pages and counts
// land only on the tab and rows they were read for); root-derived work (page
// reads, counts, commits); registered work (saved rows are written before
// Close).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/hub/parts.h"
#include "app/runs/records.h"
#include "app/tabledata/table.h"
#include "base/error.h"
#include "core/browse/browse.h"
#include "core/driver/driver.h"

namespace bexlune::changeset {
struct Change;
}  // namespace bexlune::changeset

namespace bexlune::app {

class Hub;
class Connecting;
class Runs;
struct OpenConn;
struct Tab;
struct TableQuery;
struct RowLink;
class Rows;
struct Run;
struct RunResult;
struct ResultEdit;
struct Copied;
enum class ResultFormat : uint8_t;
class EditableTable;

// How long looking up, after a reconnect, whether the rows of a commit whose
// answer was lost were written may take (the schema read and the rows').
inline std::chrono::nanoseconds LandedLookupLimit = std::chrono::seconds(30);

// A table tab's data: the definition its rows were loaded for, the query
// they are read under, where the next page starts, the overlay of staged
// edits and the count. Every Tab holds one (Tab::tableData).
struct TableDataTab : FeaturePart, TabWork {
  std::shared_ptr<const driver::Table> table;  // the definition the rows were loaded for
  TableQuery query;
  int64_t queryVersion = 0;
  browse::Cursor cursor;
  std::shared_ptr<EditableTable> edit;
  std::shared_ptr<tabCount> count;

  const driver::Table* TableDef() const { return table.get(); }
  const std::shared_ptr<EditableTable>& Editable() const { return edit; }
  TableQuery Query() const { return query; }
  int64_t QueryVersion() const { return queryVersion; }
  // The order in effect: the user's sort followed by the edit-key columns.
  std::vector<browse::Sort> Order() const;
  std::pair<int64_t, bool> Count() const { return count ? std::pair{count->n, count->done} : std::pair{int64_t{0}, false}; }
  bool Counting() const { return count && count->running; }
  std::optional<Error> CountErr() const { return count ? count->err : std::nullopt; }
  // Cancels the count when one runs.
  void Stop(Tab& tab) override;
};

// A connection's table data (OpenConn::tableData): its tables by object id,
// for tracing result columns (an OIDIndex), and the schema it was built from.
struct TableDataConn : FeaturePart {
  std::unordered_map<uint32_t, const driver::Table*> oids;
  std::shared_ptr<const driver::Schema> oidsOf;
};

class TableData {
 public:
  // Checks the staged changes of unknown outcome whenever a connection's
  // sessions open.
  TableData(Hub& app, Connecting& connecting, Runs& runs);
  TableData(const TableData&) = delete;
  TableData& operator=(const TableData&) = delete;

  // The connection's and the tab's table data.
  static TableDataConn& Of(const OpenConn& oc);
  static std::shared_ptr<TableDataConn> SharedOf(const OpenConn& oc);
  static TableDataTab& Of(const Tab& tab);
  // What other features ask of a tab's table data: whether its rows are
  // being counted, the definition its rows were loaded for, its overlay of
  // staged edits (null when none).
  bool Counting(const Tab& tab) const { return Of(tab).Counting(); }
  const driver::Table* TableDef(const Tab& tab) const { return Of(tab).TableDef(); }
  EditableTable* editing(const Tab& tab) const { return Of(tab).edit.get(); }

  // ---- table tabs: rows, queries, counts and links ----
  // (Re)loads a table tab from its first page.
  void loadTable(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab);
  // Starts reading the tab's next page, when one is due.
  void loadPage(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab);
  void LoadMore(const std::shared_ptr<Tab>& tab);
  // Validates and sets a tab's query, then reloads it.
  Status SetQuery(const std::shared_ptr<Tab>& tab, const TableQuery& q);
  // The WHERE text of a query for the tab's table ("" when not open).
  Result<std::string> Where(const std::shared_ptr<Tab>& tab, const TableQuery& q);
  void CountRows(const std::shared_ptr<Tab>& tab);
  // A preview tab stops being one and the workspace is saved.
  void keep(const std::shared_ptr<Tab>& tab);
  // Shows a link's rows in a table tab of the active connection.
  Result<std::shared_ptr<Tab>> OpenLink(const RowLink& link);
  // Retries a table tab's rows after a failure.
  void LoadAgain(const std::shared_ptr<Tab>& tab);

  // ---- copying, saving, review and commit ----
  // Saves a snapshot of the loaded rows to path as CSV or JSON in the
  // background; Close waits for it. done (UI thread) gets the rows written,
  // whether the rows were cut at the row limit or the table has more, and
  // the error. Refused at once for rows without columns or still loading.
  void SaveRows(const std::shared_ptr<app::Rows>& rows, ResultFormat format, std::string path,
                std::function<void(int, bool, bool, std::optional<Error>)> done);
  // Whether a query result's rows can be edited, with the overlay when they
  // can; asked for every result drawn, every frame (cached per result).
  app::ResultEdit ResultEdit(const std::shared_ptr<Tab>& tab, const std::shared_ptr<RunResult>& r);
  // Commits the staged changes of a connection (every one, or those of
  // ids) in the background; done (UI thread) gets the number of changes
  // sent, the time taken and the error. Refused silently, without done,
  // unless the connection is open, not committing, has changes, and its
  // "Work" session is free. Close waits for a commit in flight.
  void CommitOnly(const std::shared_ptr<OpenConn>& oc, const std::vector<std::string>* ids, bool detectConcurrent,
                  std::function<void(int, std::chrono::nanoseconds, std::optional<Error>)> done);
  // Stops the commit in flight: its session is given up at once; what the
  // server holds of it is then looked up once the connection is back.
  void CancelCommit(const std::shared_ptr<OpenConn>& oc);
  // After a commit the lookup by key could not place, committing is
  // refused until the user has reloaded the tables of its changes (each
  // reload of a table's rows counts) or allows it here, knowing that the
  // changes may be applied twice.
  void AllowCommitAgain(const std::shared_ptr<OpenConn>& oc);
  void Reloaded(const std::shared_ptr<OpenConn>& oc, const driver::TableRef& table);
  // After a commit without an answer, once the connection is open again:
  // looks the staged rows up by key, takes what the server holds out of the
  // staged set, and says so in the connection's notice.
  void checkLanded(const std::shared_ptr<OpenConn>& oc);
  // Opens the table a result's rows come from: filtered to the rows shown
  // when its key is one column the result holds and it has 1 to 500 rows.
  Result<std::shared_ptr<Tab>> OpenResultTable(const std::shared_ptr<Tab>& tab, const std::shared_ptr<RunResult>& r);
  // The grid's chosen block of a table tab as CSV, JSON, INSERT or UPDATE
  // text (format 1 to 4; CopyRows serves query results).
  Result<Copied> CopyTable(const std::shared_ptr<Tab>& tab, int format, const std::vector<int>& rows,
                           const std::vector<int>& cols);
  // Why UPDATE statements can't be copied from the tab, or empty.
  std::string CopyUpdateBlock(const std::shared_ptr<Tab>& tab) const;

 private:
  app::ResultEdit resultEdit(const std::shared_ptr<OpenConn>& oc, const app::Run& run, RunResult& r);
  // After a commit: renames, reloads and reruns for the changes applied.
  void committed(const std::shared_ptr<OpenConn>& oc, const std::vector<changeset::Change>& applied);
  void rerunStale(const std::shared_ptr<OpenConn>& oc);

  Hub& app_;
  Connecting& connecting_;
  Runs& runs_;
};

}  // namespace bexlune::app
