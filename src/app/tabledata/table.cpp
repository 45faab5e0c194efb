// Table tabs: the query, reading pages with keyset or offset paging on the
// "Browse" session, the per-tab row limit, counting, and following a
// foreign-key link into a table tab.

#include "app/tabledata/table.h"

#include <algorithm>
#include <charconv>

#include "app/hub/hub.h"
#include "app/hub/connection.h"
#include "app/tabledata/overlay.h"
#include "app/tabledata/tabledata.h"
#include "app/connecting/connecting.h"

namespace bexlune::app {

namespace {

// The position of each sort column counts: a then b is another order than b then a. Lists of
// different length are unequal.
bool sameSort(const std::vector<browse::Sort>& a, const std::vector<browse::Sort>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const browse::Sort& x, const browse::Sort& y) { return x.Column == y.Column && x.Desc == y.Desc; });
}

// Every field alike, raw WHERE text and filters both compared.
bool identical(const TableQuery& a, const TableQuery& b) {
  // Stricter than TableQuery::Same: two queries with the same row filters but different unused raw
  // text are Same, yet not identical.
  return a.Raw == b.Raw && a.RawWhere == b.RawWhere && sameSort(a.Sort, b.Sort) && a.Filters == b.Filters;
}

}  // namespace

// ---- the query ----

bool TableQuery::Filtered() const {
  // Only the filter fields are copied, so that browse::Query alone decides what counts as
  // filtered.
  browse::Query q;
  q.Filters = Filters;
  q.Raw = Raw;
  q.RawWhere = RawWhere;
  return q.Filtered();
}

// Compares only the form of filter in force: the raw text when Raw is set, the row filters
// otherwise. What is left in the other form does not count.
bool TableQuery::Same(const TableQuery& o) const {
  if (Raw != o.Raw || !sameSort(Sort, o.Sort)) return false;
  if (Raw) return RawWhere == o.RawWhere;
  return Filters == o.Filters;
}

// Returns a changed copy and leaves this query as it is; the caller puts it in force, for instance
// with SetQuery.
Result<TableQuery> TableQuery::FilterBy(const std::string& column, const driver::Cell& cell, bool exclude) const {
  browse::Filter f;
  f.Column = column;
  // In SQL a comparison with NULL is not true for any row, so a NULL cell needs the IS NULL
  // operators.
  if (cell.Null) {
    f.Op = exclude ? browse::Operator::IsNotNull : browse::Operator::IsNull;
  } else {
    f.Op = exclude ? browse::Operator::Ne : browse::Operator::Eq;
    f.Value = FilterValue(cell.Text);
  }
  // A raw query that filters nothing passes, and the copy then goes back to row filters.
  if (Raw && Filtered()) return Fail("a raw WHERE is in force: switch back to row filters to filter by a value");
  TableQuery q = *this;
  q.Raw = false;
  // The same filter is not added twice.
  for (const auto& g : q.Filters)
    if (g == f) return q;
  // A column cannot equal two values at once, so a new value takes the place of the old one: with
  // id = 1 in the list, filtering by 2 leaves id = 2. Exclusions add up instead: id != 1 and id !=
  // 2 are both kept.
  if (!exclude) {
    auto it = std::find_if(q.Filters.begin(), q.Filters.end(), [&](const browse::Filter& g) {
      return g.Column == column && (g.Op == browse::Operator::Eq || g.Op == browse::Operator::IsNull);
    });
    if (it != q.Filters.end()) {
      *it = std::move(f);
      return q;
    }
  }
  q.Filters.push_back(std::move(f));
  return q;
}

// Joins the tab's query to a table definition. Callers that want only the plan, the WHERE, the
// count or a validity check pass a pageSize of 0.
browse::Query TableQuery::of(const driver::Table& t, int64_t pageSize) const {
  browse::Query q;
  q.Table = t;
  q.Sort = Sort;
  q.Filters = Filters;
  q.Raw = Raw;
  q.RawWhere = RawWhere;
  q.PageSize = pageSize;
  return q;
}

Error missingTable(const driver::TableRef& t) {
  return Error(t.String() + " is not in the schema: it was dropped or renamed");
}

// ---- reading ----

Result<page> readPage(const Context& ctx, session::Session& s, int pageSize, session::Statement st) {
  auto rs = s.Query(ctx, std::move(st));
  if (!rs) return Fail(rs.error());
  Defer close([&] { (void)(*rs)->Close(); });  // the page read is what counts; a failed close ends the statement anyway
  page p;
  p.cols = (*rs)->Columns();
  // The first batch is read straight into the page; a driver that answers
  // in parts reads the rest into one batch used again and again.
  std::vector<driver::Row> batch;
  // Asks for one row more than the page holds, to learn whether others follow, and goes on until
  // the driver reports the end.
  for (bool first = true;; first = false) {
    std::vector<driver::Row>& into = first ? p.rows : batch;
    if (Status st = (*rs)->NextInto(ctx, pageSize + 1, into); !st) {
      // ErrEOF is the normal end; on another error the rows read so far are dropped with the page.
      if (Is(st.error(), driver::ErrEOF)) break;
      return Fail(st.error());
    }
    if (!first) p.rows.insert(p.rows.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
  // With a page size of 100, 101 rows become 100 and more is set; exactly 100 rows leave more as
  // it was.
  if (static_cast<int64_t>(p.rows.size()) > pageSize) {
    p.rows.resize(static_cast<size_t>(pageSize));
    p.more = true;
  }
  return p;
}

Result<int64_t> readCount(const Context& ctx, session::Session& s, session::Statement st) {
  auto rs = s.Query(ctx, std::move(st));
  if (!rs) return Fail(rs.error());
  Defer close([&] { (void)(*rs)->Close(); });  // as above: the read is what counts
  std::vector<driver::Row> rows;
  // Room for two rows lets a statement that returns more than one be noticed. The end of the rows
  // is no error here, since the next check catches an empty answer.
  if (Status st = (*rs)->NextInto(ctx, 2, rows); !st && !Is(st.error(), driver::ErrEOF)) return Fail(st.error());
  if (rows.size() != 1 || rows[0].size() != 1 || rows[0][0].Null) return Fail("the count returned no number");
  const std::string& t = rows[0][0].Text;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n, 10);
  // The whole text must be used up: for "12.5" the parse stops at the dot and the count fails.
  if (ec != std::errc() || end != t.data() + t.size()) return Fail("the count is not a whole number: " + t);
  return n;
}

// Adds a page to the tab's rows and settles whether paging goes on. The first page sets the
// columns, and later ones have to match them.
Status addPage(Rows& r, const std::vector<driver::Column>& cols, std::vector<driver::Row> rows, bool more) {
  if (r.cols.empty() && r.n == 0) {
    r.cols = cols;
  } else {
    // Cells are stored by position, so name and type must agree column by column, or values would
    // land under the wrong heading.
    bool same = cols.size() == r.cols.size();
    for (size_t i = 0; same && i < cols.size(); ++i)
      same = cols[i].Name == r.cols[i].Name && cols[i].DBType == r.cols[i].DBType;
    if (!same) {
      r.more = false;
      return Fail("the table's columns changed while its rows were loading. Reload it");
    }
  }
  // A page cut at the limit is followed by more rows, whatever the page said.
  const int room = std::max(TabRowLimit - r.n, 0);
  bool cut = false;
  // If 30 rows still fit and the page has 100, the first 30 are kept and cut records that others
  // exist.
  if (static_cast<int64_t>(rows.size()) > room) {
    rows.resize(static_cast<size_t>(room));
    cut = true;
  }
  if (auto st = r.append(std::move(rows)); !st) {
    // Clearing more makes loadPage return early, so no further page is asked for after a failed
    // append.
    r.more = false;
    r.seal();
    return st;
  }
  r.more = more || cut;
  // At the limit paging stops, and truncated records that the table goes on. A table that ends
  // exactly at the limit has more unset here and is not marked truncated.
  if (r.n >= TabRowLimit && r.more) {
    r.more = false;
    r.truncated = true;
  }
  const auto since = std::chrono::steady_clock::now() - r.Started;
  // Set while it is still zero, so that later pages do not overwrite the time of the first.
  if (r.FirstBatch.count() == 0) r.FirstBatch = std::chrono::duration_cast<std::chrono::nanoseconds>(since);
  // Only the last page seals the rows and sets Finished, measured from the start of the first
  // read.
  if (!r.more) {
    r.seal();
    r.Finished = std::chrono::duration_cast<std::chrono::nanoseconds>(since);
  }
  return Ok();
}

// ---- the tab ----

std::vector<browse::Sort> TableDataTab::Order() const {
  // Gives the order the plan reads by, which is worked out from the sort and the table and so
  // needs the table's definition.
  if (!table) return {};
  return query.of(*table, 0).Plan().By;
}

// Turns a preview tab into a lasting one. For a tab that is already kept it does nothing, so the
// workspace is not reported as changed without cause.
void TableData::keep(const std::shared_ptr<Tab>& tab) {
  if (!tab || !tab->preview) return;
  tab->preview = false;
  app_.WorkspaceChanged();
}

// Starts the tab over from its first page, with new rows, a new overlay and no count. The old read
// is stopped first, while the tab still holds the rows it belongs to.
void TableData::loadTable(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab) {
  tab->stop();
  const driver::Table* def = oc->schema ? oc->schema->Table(tab->Table) : nullptr;
  if (!def) {
    // Rows, overlay and definition go together; without a definition loadPage, Where and CountRows
    // return early.
    tab->rows.reset();
    TableData::Of(*tab).edit.reset();
    TableData::Of(*tab).table.reset();
    tab->err = missingTable(tab->Table);
    return;
  }
  tab->err.reset();
  // Shares ownership of the whole schema while pointing at one table in it, so the definition
  // stays valid for this tab even if the connection takes a newer schema.
  TableData::Of(*tab).table = std::shared_ptr<const driver::Table>(oc->schema, def);
  // The old count and cursor belong to the query as it was before; an empty cursor means the first
  // page.
  TableData::Of(*tab).count.reset();
  TableData::Of(*tab).cursor = {};
  auto rows = std::make_shared<Rows>();
  // loadPage returns at once unless more is set, so it has to be true before the first read.
  rows->more = true;
  rows->Started = std::chrono::steady_clock::now();
  tab->rows = rows;
  TableData::Of(*tab).edit = std::make_shared<EditableTable>(TableData::Of(*tab).table, rows, oc->Changes, oc->Profile.ReadOnly);
  TableData::Of(*tab).edit->SetForeignKeys(followable(oc->schema.get(), def));
  // The tab owns the overlay and the overlay owns this callback, so a shared pointer here would
  // keep the tab alive in a cycle.
  std::weak_ptr<Tab> wt = tab;
  TableData::Of(*tab).edit->SetOnStage([this, wt] {
    if (auto t = wt.lock()) keep(t);
  });
  loadPage(oc, tab);
}

void TableData::loadPage(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab) {
  auto rows = tab->rows;
  // The loading flag allows one read at a time for these rows, and more ends the paging; calling
  // this again and again does no harm to either.
  if (!rows || rows->loading || !rows->more || oc->State != ConnOpen || !oc->Conn || !TableData::Of(*tab).table) return;
  const int size = app_.TablePageSize();
  const browse::Query q = TableData::Of(*tab).query.of(*TableData::Of(*tab).table, size);
  auto st = q.Page(*oc->Conn->Dialect(), TableData::Of(*tab).cursor);
  // A statement that cannot be built would fail the same way each time, so paging stops here.
  if (!st) {
    rows->err = st.error();
    rows->more = false;
    return;
  }
  // Taken now and carried to the callback, because the tab's query may have changed by the time
  // the page arrives.
  const browse::Plan plan = q.Plan();
  auto [ctx, cancel] = WithCancel(app_.BackgroundCtx());
  rows->loading = true;
  rows->cancel = cancel;
  rows->err.reset();
  std::weak_ptr<Tab> wt = tab;
  app_.Do<page>(
      ctx,
      [s = oc->Conn->Browse(), size, st = std::move(*st)](const Context& c) -> Outcome<page> {
        return readPage(c, *s, size, st);
      },
      [wt, rows, cancel, plan](page p, std::optional<Error> err) {
        cancel();
        auto tab = wt.lock();
        // loadTable gives the tab a new Rows object, so a page that arrives for an older one is
        // dropped here and cannot mix with the new rows or move the cursor.
        if (!tab || tab->rows != rows) return;
        rows->loading = false;
        rows->cancel = nullptr;
        if (err) {
          // more and the cursor stay as they were, so LoadAgain can repeat just the page that
          // failed.
          rows->err = std::move(err);
          return;
        }
        if (auto added = addPage(*rows, p.cols, std::move(p.rows), p.more); !added) {
          rows->err = added.error();
          return;
        }
        // The offset is the number of rows held: after two pages of 100 it is 200. Without a
        // keyset plan this is all the next page needs.
        TableData::Of(*tab).cursor = browse::Cursor{{}, rows->Len()};
        if (!plan.Keyset || rows->Len() == 0) return;
        const int last = rows->Len() - 1;
        // The last row's key values tell the next page where to go on. They are added in the order
        // of plan.Key, so position ties each value to its column.
        for (const auto& name : plan.Key) {
          const auto& cols = rows->Columns();
          auto it = std::find_if(cols.begin(), cols.end(), [&](const driver::Column& c) { return c.Name == name; });
          if (it == cols.end()) {
            // Without all the key values there is no place to go on from, so the rows already read
            // stay and paging ends.
            rows->err = Error("the rows do not hold the key column " + name);
            rows->more = false;
            return;
          }
          TableData::Of(*tab).cursor.After.push_back(rows->Cell(last, static_cast<int>(it - cols.begin())));
        }
      });
}

void TableData::LoadMore(const std::shared_ptr<Tab>& tab) {
  if (auto oc = app_.connOf(tab)) loadPage(oc, tab);
}

// Retries after a failure, by paging on, starting over or reconnecting, depending on the state of
// the connection.
void TableData::LoadAgain(const std::shared_ptr<Tab>& tab) {
  auto oc = app_.connOf(tab);
  if (!oc || !tab->rows) return;
  switch (oc->State) {
    case ConnOpen:
      if (connecting_.Reopening(*oc)) return;
      // A table tab that has rows goes on from where its last read failed.
      if (tab->Kind == TabKind::Table && tab->rows->Len() > 0 && !tab->rows->Loading()) {
        LoadMore(tab);
        return;
      }
      // With no rows to go on from, the tab is emptied and ensureRows fills it again.
      tab->stop();
      tab->rows.reset();
      tab->err.reset();
      app_.ensureRows(oc);
      return;
    case ConnFailed:
    case ConnHeld:
    case ConnIdle:
      tab->stop();
      tab->rows.reset();
      tab->err.reset();
      connecting_.Reconnect(oc->ID());
      return;
    // An attempt is already under way, so a second one is not started.
    case ConnConnecting:
      return;
  }
}

Status TableData::SetQuery(const std::shared_ptr<Tab>& tab, const TableQuery& q) {
  auto oc = tab ? app_.connOf(tab) : nullptr;
  if (!oc || tab->Kind != TabKind::Table) return Fail("no such table tab");
  if (TableData::Of(*tab).table && oc->State == ConnOpen && oc->Conn) {
    // Builds a first page only to see whether the query is valid; the statement is thrown away.
    // This comes before any change, so a refused query leaves the tab as it was.
    if (auto st = q.of(*TableData::Of(*tab).table, 0).Page(*oc->Conn->Dialect(), {}); !st) return Fail(st.error());
  }
  // Must compare before the query is replaced below. A real change of query makes a preview tab a
  // lasting one.
  if (!q.Same(TableData::Of(*tab).query) && tab->preview) keep(tab);
  TableData::Of(*tab).query = q;
  ++TableData::Of(*tab).queryVersion;
  // Without an open connection and a schema the query is only stored, and nothing is read here.
  if (oc->State == ConnOpen && oc->schema) loadTable(oc, tab);
  return Ok();
}

Result<std::string> TableData::Where(const std::shared_ptr<Tab>& tab, const TableQuery& q) {
  auto oc = tab ? app_.connOf(tab) : nullptr;
  if (!oc || oc->State != ConnOpen || !oc->Conn || !TableData::Of(*tab).table) return std::string();
  return q.of(*TableData::Of(*tab).table, 0).Where(*oc->Conn->Dialect());
}

// Counts the rows that match the tab's query, however many pages are loaded, with one count at a
// time per tab.
void TableData::CountRows(const std::shared_ptr<Tab>& tab) {
  auto oc = tab ? app_.connOf(tab) : nullptr;
  if (!oc || oc->State != ConnOpen || !oc->Conn || !TableData::Of(*tab).table || TableData::Of(*tab).Counting()) return;
  auto st = TableData::Of(*tab).query.of(*TableData::Of(*tab).table, 0).Count(*oc->Conn->Dialect());
  if (!st) {
    // The failure is kept as a count that holds only an error, in place of an earlier count.
    TableData::Of(*tab).count = std::make_shared<tabCount>();
    TableData::Of(*tab).count->err = st.error();
    return;
  }
  auto [ctx, cancel] = WithCancel(app_.BackgroundCtx());
  // The callback writes to this record and not to the tab, so when loadTable drops the count, a
  // late answer ends in a record the tab no longer shows.
  auto rec = std::make_shared<tabCount>();
  rec->running = true;
  rec->cancel = cancel;
  TableData::Of(*tab).count = rec;
  app_.Do<int64_t>(
      ctx,
      [s = oc->Conn->Browse(), st = std::move(*st)](const Context& c) -> Outcome<int64_t> {
        return readCount(c, *s, st);
      },
      [rec, cancel](int64_t n, std::optional<Error> err) {
        cancel();
        rec->running = false;
        rec->cancel = nullptr;
        rec->n = n;
        // n is stored after a failure too, so it means something only when done is set.
        rec->done = !err;
        rec->err = std::move(err);
      });
}

// Shows the linked rows in the first tab already open on that table, or else in a new tab at the
// end.
Result<std::shared_ptr<Tab>> TableData::OpenLink(const RowLink& link) {
  auto oc = app_.ActiveConn();
  if (!oc || oc->State != ConnOpen || !oc->schema || !oc->Conn) return Fail("the connection is not up");
  const driver::Table* def = oc->schema->Table(link.Table);
  if (!def) return Fail(missingTable(link.Table));
  TableQuery lq;
  lq.Filters = link.Filters;
  // Checked before a tab is touched, so a link with a bad filter changes nothing.
  if (auto st = lq.of(*def, 0).Page(*oc->Conn->Dialect(), {}); !st) return Fail(st.error());
  for (size_t i = 0; i < oc->Tabs.size(); ++i) {
    auto t = oc->Tabs[i];
    if (t->Kind != TabKind::Table || !(t->Table == link.Table)) continue;
    // Keeps the tab's own sort but replaces its filters; the raw WHERE is dropped because nq
    // starts without one.
    TableQuery nq;
    nq.Sort = TableData::Of(*t).query.Sort;
    nq.Filters = link.Filters;
    t->Mode = "data";
    // A tab that already shows exactly this query keeps its loaded pages; otherwise SetQuery reads
    // it anew.
    if (!t->rows || !identical(TableData::Of(*t).query, nq))
      if (auto s = SetQuery(t, nq); !s) return Fail(s.error());
    app_.SetActiveTab(static_cast<int>(i));
    return t;
  }
  auto t = app_.newTab(TabKind::Table);
  t->Table = link.Table;
  t->Mode = "data";
  // The table and the query are in place before the tab is made active, so whatever activation
  // does finds the link's filters.
  TableData::Of(*t).query = lq;
  TableData::Of(*t).queryVersion = 1;
  oc->Tabs.push_back(t);
  app_.SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
  return t;
}

}  // namespace bexlune::app
