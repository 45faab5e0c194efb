// JSON forms of the workspace state and the kept result.
#include "store/internal.h"
#include "store/store.h"

#include <tuple>
#include <type_traits>

namespace bexlune::store {

using nlohmann::ordered_json;

namespace {

// Reads key into out when present and not null; a value of another type
// throws, which Decoding turns into an error.
template <typename T>
void Get(const ordered_json& o, const char* key, T& out) {
  // A missing key and a null value both leave out as the caller set it, so the member defaults of
  // a fresh record stand for whatever the text omits.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  out = it->template get<T>();
}

// Null passes here, so each caller tests is_null() afterwards and keeps its defaults. Without the
// check an array such as [1] would read as an empty record, since find() on a value that is not an
// object just returns end().
void RequireObject(const ordered_json& j, const char* what) {
  if (!j.is_object() && !j.is_null())
    throw ordered_json::type_error::create(302, std::string(what) + " must be an object", &j);
}

// Unlike RequireObject this refuses null, so callers handle null first. The check has to come
// before a loop: iterating over an object would visit its values, and over a number the number
// itself.
void RequireArray(const ordered_json& j, const char* what) {
  if (!j.is_array())
    throw ordered_json::type_error::create(302, std::string(what) + " must be an array", &j);
}

// One field of a record: its JSON key and its member, written always or
// only when it holds something (a text that is not empty, true, a number
// that is not zero). Each record names its fields once, in one table that
// writing and reading both go through, in the order they are written.
template <typename R, typename T>
struct Field {
  const char* Key;
  T R::*Member;
  // False drops an empty value from the text; the reader then gets the same value back from the
  // member's default.
  bool Always = false;
};

template <typename T>
bool holds(const T& v) {
  // The branches must be resolved at compile time, because numbers have no empty() to call.
  if constexpr (std::is_same_v<T, bool>) return v;
  else if constexpr (std::is_arithmetic_v<T>) return v != 0;
  else return !v.empty();
}

template <typename R, typename Table>
void writeFields(ordered_json& o, const R& r, const Table& fields) {
  // The comma fold runs from left to right and ordered_json keeps insertion order, so the table's
  // order is the order of keys in the text. Both arms of the conditional are cast to void to give
  // them one type.
  std::apply([&](const auto&... f) { ((f.Always || holds(r.*f.Member) ? void(o[f.Key] = r.*f.Member) : void()), ...); },
             fields);
}

template <typename R, typename Table>
void readFields(const ordered_json& o, R& r, const Table& fields) {
  // The order of keys in the text does not matter here. The first value of a wrong type throws and
  // leaves the fields before it already set.
  std::apply([&](const auto&... f) { (Get(o, f.Key, r.*f.Member), ...); }, fields);
}

using Tab = WorkspaceTab;
// A key renamed here still compiles, but text written earlier then loses that field silently,
// because an unknown key is ignored and a missing one keeps its default.
constexpr std::tuple kTabFields{
    Field<Tab, std::string>{"kind", &Tab::Kind, true}, Field<Tab, std::string>{"schema", &Tab::Schema},
    Field<Tab, std::string>{"table", &Tab::Table},     Field<Tab, std::string>{"args", &Tab::Args},
    Field<Tab, std::string>{"mode", &Tab::Mode},       Field<Tab, std::string>{"title", &Tab::Title},
    Field<Tab, std::string>{"text", &Tab::Text},       Field<Tab, std::string>{"snippet", &Tab::Snippet},
    Field<Tab, std::string>{"id", &Tab::ID},           Field<Tab, bool>{"preview", &Tab::Preview},
    Field<Tab, bool>{"pinned", &Tab::Pinned},
};
// The fields before the columns and rows; the row count comes after them.
constexpr std::tuple kResultFields{
    Field<SavedResult, int>{"n", &SavedResult::N, true},
    Field<SavedResult, std::string>{"sql", &SavedResult::SQL, true},
    Field<SavedResult, std::string>{"verb", &SavedResult::Verb, true},
    Field<SavedResult, std::string>{"tag", &SavedResult::Tag},
    Field<SavedResult, int64_t>{"affected", &SavedResult::Affected},
    Field<SavedResult, bool>{"writes", &SavedResult::Writes},
    Field<SavedResult, bool>{"inTx", &SavedResult::InTx},
    Field<SavedResult, bool>{"rolledBack", &SavedResult::RolledBack},
    Field<SavedResult, int64_t>{"took", &SavedResult::Took, true},
};
// A column named b with no type and kind 0 becomes {"name":"b"}.
constexpr std::tuple kColumnFields{
    Field<SavedColumn, std::string>{"name", &SavedColumn::Name, true},
    Field<SavedColumn, std::string>{"type", &SavedColumn::Type},
    Field<SavedColumn, int>{"kind", &SavedColumn::Kind},
};

ordered_json TabJSON(const WorkspaceTab& t) {
  ordered_json o = ordered_json::object();
  writeFields(o, t, kTabFields);
  return o;
}

WorkspaceTab TabFromJSON(const ordered_json& o) {
  RequireObject(o, "a tab");
  WorkspaceTab t;
  // A null element yields a default tab instead of being skipped, so the tabs after it keep their
  // positions.
  if (o.is_null()) return t;
  readFields(o, t, kTabFields);
  return t;
}

ordered_json ResultJSON(const SavedResult& r) {
  ordered_json o = ordered_json::object();
  writeFields(o, r, kResultFields);
  // An empty list gets no key at all, and ResultFromJSON reads a missing key as an empty list.
  if (!r.Columns.empty()) {
    ordered_json cols = ordered_json::array();
    for (const SavedColumn& c : r.Columns) {
      ordered_json col = ordered_json::object();
      writeFields(col, c, kColumnFields);
      cols.push_back(std::move(col));
    }
    o["columns"] = std::move(cols);
  }
  if (!r.Rows.empty()) {
    ordered_json rows = ordered_json::array();
    for (const auto& row : r.Rows) {
      ordered_json cells = ordered_json::array();
      // A cell without a value becomes null and an empty text becomes "", so the two stay distinct
      // when read back.
      for (const SavedCell& c : row) cells.push_back(c ? ordered_json(*c) : ordered_json(nullptr));
      rows.push_back(std::move(cells));
    }
    o["rows"] = std::move(rows);
  }
  // Written even when 0, and taken from the record, not from the size of Rows.
  o["rowCount"] = r.RowCount;
  return o;
}

SavedResult ResultFromJSON(const ordered_json& o) {
  RequireObject(o, "a result");
  SavedResult r;
  if (o.is_null()) return r;
  readFields(o, r, kResultFields);
  if (auto it = o.find("columns"); it != o.end() && !it->is_null()) {
    RequireArray(*it, "columns");
    for (const auto& c : *it) {
      RequireObject(c, "a column");
      SavedColumn col;
      // A null column still takes its place, so later columns stay lined up with their cells.
      if (!c.is_null()) {
        readFields(c, col, kColumnFields);
      }
      r.Columns.push_back(std::move(col));
    }
  }
  if (auto it = o.find("rows"); it != o.end() && !it->is_null()) {
    RequireArray(*it, "rows");
    for (const auto& row : *it) {
      std::vector<SavedCell> cells;
      // A null row is kept as a row without cells.
      if (!row.is_null()) {
        RequireArray(row, "a row");
        for (const auto& c : row)
          cells.push_back(c.is_null() ? SavedCell() : SavedCell(c.get<std::string>()));
      }
      r.Rows.push_back(std::move(cells));
    }
  }
  // The count is not compared with the number of rows read.
  Get(o, "rowCount", r.RowCount);
  return r;
}

}  // namespace

// Chosen, ActiveTab and Tabs go into the text. The profile's ID is not part of it, so the caller
// has to keep that beside the text.
std::string EncodeWorkspaceState(const WorkspaceConn& c) {
  ordered_json o = ordered_json::object();
  if (!c.Chosen.empty()) o["chosen"] = c.Chosen;
  o["activeTab"] = c.ActiveTab;
  ordered_json tabs = ordered_json::array();
  for (const WorkspaceTab& t : c.Tabs) tabs.push_back(TabJSON(t));
  o["tabs"] = std::move(tabs);
  return detail::Dump(o);
}

// Fills c in place: tabs are appended to those it already holds, and an error midway leaves the
// earlier changes in c.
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
  // The count appears only when it is not zero. SavedAt is not written, so it must be kept outside
  // the text.
  if (r.Dropped != 0) o["dropped"] = r.Dropped;
  ordered_json results = ordered_json::array();
  for (const SavedResult& s : r.Results) results.push_back(ResultJSON(s));
  o["results"] = std::move(results);
  return detail::Dump(o);
}

// Builds the snapshot in a local, so a failure returns the error alone and no half-read results.
// SavedAt keeps its default for the caller to fill.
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
