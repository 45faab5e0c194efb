// JSON forms of the workspace state and the kept result.
#include "store/internal.h"
#include "store/store.h"

namespace bexlune::store {

using nlohmann::ordered_json;

namespace {

// Reads key into out when present and not null; a value of another type
// throws, which Decoding turns into an error.
template <typename T>
void Get(const ordered_json& o, const char* key, T& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  out = it->template get<T>();
}

void RequireObject(const ordered_json& j, const char* what) {
  if (!j.is_object() && !j.is_null())
    throw ordered_json::type_error::create(302, std::string(what) + " must be an object", &j);
}

void RequireArray(const ordered_json& j, const char* what) {
  if (!j.is_array())
    throw ordered_json::type_error::create(302, std::string(what) + " must be an array", &j);
}

template <typename T>
void SetIf(ordered_json& o, const char* key, const T& v, bool keep) {
  if (keep) o[key] = v;
}

ordered_json TabJSON(const WorkspaceTab& t) {
  ordered_json o = ordered_json::object();
  o["kind"] = t.Kind;
  SetIf(o, "schema", t.Schema, !t.Schema.empty());
  SetIf(o, "table", t.Table, !t.Table.empty());
  SetIf(o, "args", t.Args, !t.Args.empty());
  SetIf(o, "mode", t.Mode, !t.Mode.empty());
  SetIf(o, "title", t.Title, !t.Title.empty());
  SetIf(o, "text", t.Text, !t.Text.empty());
  SetIf(o, "snippet", t.Snippet, !t.Snippet.empty());
  SetIf(o, "id", t.ID, !t.ID.empty());
  SetIf(o, "preview", t.Preview, t.Preview);
  SetIf(o, "pinned", t.Pinned, t.Pinned);
  return o;
}

WorkspaceTab TabFromJSON(const ordered_json& o) {
  RequireObject(o, "a tab");
  WorkspaceTab t;
  if (o.is_null()) return t;
  Get(o, "kind", t.Kind);
  Get(o, "schema", t.Schema);
  Get(o, "table", t.Table);
  Get(o, "args", t.Args);
  Get(o, "mode", t.Mode);
  Get(o, "title", t.Title);
  Get(o, "text", t.Text);
  Get(o, "snippet", t.Snippet);
  Get(o, "id", t.ID);
  Get(o, "preview", t.Preview);
  Get(o, "pinned", t.Pinned);
  return t;
}

ordered_json ResultJSON(const SavedResult& r) {
  ordered_json o = ordered_json::object();
  o["n"] = r.N;
  o["sql"] = r.SQL;
  o["verb"] = r.Verb;
  SetIf(o, "tag", r.Tag, !r.Tag.empty());
  SetIf(o, "affected", r.Affected, r.Affected != 0);
  SetIf(o, "writes", r.Writes, r.Writes);
  o["took"] = r.Took;
  if (!r.Columns.empty()) {
    ordered_json cols = ordered_json::array();
    for (const SavedColumn& c : r.Columns) {
      ordered_json col = ordered_json::object();
      col["name"] = c.Name;
      SetIf(col, "type", c.Type, !c.Type.empty());
      SetIf(col, "kind", c.Kind, c.Kind != 0);
      cols.push_back(std::move(col));
    }
    o["columns"] = std::move(cols);
  }
  if (!r.Rows.empty()) {
    ordered_json rows = ordered_json::array();
    for (const auto& row : r.Rows) {
      ordered_json cells = ordered_json::array();
      for (const SavedCell& c : row) cells.push_back(c ? ordered_json(*c) : ordered_json(nullptr));
      rows.push_back(std::move(cells));
    }
    o["rows"] = std::move(rows);
  }
  o["rowCount"] = r.RowCount;
  return o;
}

SavedResult ResultFromJSON(const ordered_json& o) {
  RequireObject(o, "a result");
  SavedResult r;
  if (o.is_null()) return r;
  Get(o, "n", r.N);
  Get(o, "sql", r.SQL);
  Get(o, "verb", r.Verb);
  Get(o, "tag", r.Tag);
  Get(o, "affected", r.Affected);
  Get(o, "writes", r.Writes);
  Get(o, "took", r.Took);
  if (auto it = o.find("columns"); it != o.end() && !it->is_null()) {
    RequireArray(*it, "columns");
    for (const auto& c : *it) {
      RequireObject(c, "a column");
      SavedColumn col;
      if (!c.is_null()) {
        Get(c, "name", col.Name);
        Get(c, "type", col.Type);
        Get(c, "kind", col.Kind);
      }
      r.Columns.push_back(std::move(col));
    }
  }
  if (auto it = o.find("rows"); it != o.end() && !it->is_null()) {
    RequireArray(*it, "rows");
    for (const auto& row : *it) {
      std::vector<SavedCell> cells;
      if (!row.is_null()) {
        RequireArray(row, "a row");
        for (const auto& c : row)
          cells.push_back(c.is_null() ? SavedCell() : SavedCell(c.get<std::string>()));
      }
      r.Rows.push_back(std::move(cells));
    }
  }
  Get(o, "rowCount", r.RowCount);
  return r;
}

}  // namespace

std::string EncodeWorkspaceState(const WorkspaceConn& c) {
  ordered_json o = ordered_json::object();
  SetIf(o, "chosen", c.Chosen, !c.Chosen.empty());
  o["activeTab"] = c.ActiveTab;
  ordered_json tabs = ordered_json::array();
  for (const WorkspaceTab& t : c.Tabs) tabs.push_back(TabJSON(t));
  o["tabs"] = std::move(tabs);
  return detail::Dump(o);
}

Status DecodeWorkspaceState(std::string_view text, WorkspaceConn& c) {
  auto j = detail::Parse(text);
  if (!j) return Fail(j.error());
  return detail::Decoding([&] {
    RequireObject(*j, "the workspace state");
    if (j->is_null()) return;
    Get(*j, "chosen", c.Chosen);
    Get(*j, "activeTab", c.ActiveTab);
    if (auto it = j->find("tabs"); it != j->end() && !it->is_null()) {
      RequireArray(*it, "tabs");
      for (const auto& t : *it) c.Tabs.push_back(TabFromJSON(t));
    }
  });
}

std::string EncodeResultSnapshot(const ResultSnapshot& r) {
  ordered_json o = ordered_json::object();
  SetIf(o, "dropped", r.Dropped, r.Dropped != 0);
  ordered_json results = ordered_json::array();
  for (const SavedResult& s : r.Results) results.push_back(ResultJSON(s));
  o["results"] = std::move(results);
  return detail::Dump(o);
}

Result<ResultSnapshot> DecodeResultSnapshot(std::string_view text) {
  auto j = detail::Parse(text);
  if (!j) return Fail(j.error());
  ResultSnapshot r;
  auto st = detail::Decoding([&] {
    RequireObject(*j, "the result");
    if (j->is_null()) return;
    Get(*j, "dropped", r.Dropped);
    if (auto it = j->find("results"); it != j->end() && !it->is_null()) {
      RequireArray(*it, "results");
      for (const auto& s : *it) r.Results.push_back(ResultFromJSON(s));
    }
  });
  if (!st) return Fail(st.error());
  return r;
}

}  // namespace bexlune::store
