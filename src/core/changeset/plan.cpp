/*
 * Turns staged changes into SQL, and asks the database which of them took effect. Plan and Preview
 * share one path: Planner::change picks a builder by the kind of change, and the builder sends
 * cells through value() and bound(), which either collect arguments or write literals. Check
 * builds count queries instead, runs them through the session and judges by the number of matching
 * rows. One Planner serves a whole run of changes, so args_ must be taken out after each
 * statement, before the next call clears it.
 */
#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "core/changeset/changeset.h"

namespace bexlune::changeset {

namespace {

Error withPayload(std::string msg, auto payload, const Error& cause) {
  return Error::Joining({Error::WithPayload(msg, std::move(payload)), cause}, msg);
}

class Planner {
 public:
  Planner(const driver::Dialect& d, const PlanOptions& o, bool literal) : d_(d), o_(o), literal_(literal) {}

  // The statement text of one change; args() holds its bound values.
  Result<std::string> change(const Change& c) {
    // Both are left over from the previous change. Placeholder numbers come from the size of
    // args_, so stale entries would shift them, and a stale table_ would lend its column types to
    // the wrong table.
    args_.clear();
    table_ = nullptr;
    if (c.Kind == ChangeKind::DDL) {
      std::string_view t = TrimSpace(c.DDL);
      // Semicolons and blanks may alternate at the end, so they are stripped together: "DROP TABLE
      // t; ;" becomes "DROP TABLE t". Text made only of these ends up empty and is refused.
      // Preview adds its own single semicolon.
      while (!t.empty() && (t.back() == ';' || t.back() == ' ' || t.back() == '\t' || t.back() == '\n'))
        t.remove_suffix(1);
      if (t.empty()) return Fail("empty DDL");
      return std::string(t);
    }
    if (o_.Schema) {
      table_ = o_.Schema->Table(c.Table);
      if (!table_) return Fail(fmt::format("table {} is not in the schema", c.Table.String()));
    }
    switch (c.Kind) {
      case ChangeKind::Update: return update(c);
      case ChangeKind::Delete: return del(c);
      case ChangeKind::Insert: return insert(c);
      default: break;
    }
    return Fail(fmt::format("unknown kind {}", String(c.Kind)));
  }

  // "SELECT count(*) FROM t WHERE" the key columns equal key's cells and
  // each column of match equals its cell (NULL equal to NULL).
  Result<std::string> count(const Change& c, const Values& key, const Values& match) {
    args_.clear();
    // Unlike change(), a table the schema lacks is no error here: the query is then built without
    // column types.
    table_ = o_.Schema ? o_.Schema->Table(c.Table) : nullptr;
    std::string sql = "SELECT count(*) FROM " + name(c.Table);
    bool first = true;
    for (const auto& [col, cell] : key) {
      sql += (first ? " WHERE " : " AND ") + d_.QuoteIdent(col) + " = " + value(cell, col);
      first = false;
    }
    for (const auto& [col, cell] : match) {
      // A key column is already tested above. With key {id} and match {id, name}, the text tests
      // id once and name once.
      if (key.contains(col)) continue;
      sql += (first ? " WHERE " : " AND ") + d_.NullSafeEqual(d_.QuoteIdent(col), typeOf(col), value(cell, col));
      first = false;
    }
    // With no condition the query would count the whole table, which says nothing about one row.
    if (first) return Fail(ErrNoKey);
    return sql;
  }

  // One entry for each placeholder of the latest statement, in the order of the text. It stays
  // empty in literal mode. Callers move it out.
  driver::Args args_;

 private:
  std::string name(const driver::TableRef& t) const {
    if (t.Schema.empty()) return d_.QuoteIdent(t.Name);
    return d_.QuoteIdent(t.Schema) + "." + d_.QuoteIdent(t.Name);
  }

  // An empty type means the schema or the column is unknown; Bind, QuoteLiteral and NullSafeEqual
  // are then called with "".
  std::string typeOf(const std::string& column) const {
    if (!table_) return "";
    const auto* c = table_->Column(column);
    return c ? c->Type : "";
  }

  // A value of a column; a text form goes through the function that makes
  // the column's value from it, with the SRID it names.
  std::string value(const driver::Cell& cell, const std::string& column) {
    // A text form that does not parse falls through and is bound as a plain value. For the cells
    // of After, update() and insert() rule this out by calling forms() first; key and Before cells
    // get no such check.
    if (const driver::TableColumn* tc = textForm(column, cell))
      if (auto form = driver::ParseTextForm(*tc, cell.Text))
        return driver::WriteForm(*tc, bound(driver::Cell::Of(form->Text), ""), *form);
    return bound(cell, typeOf(column));
  }

  const driver::TableColumn* textForm(const std::string& column, const driver::Cell& cell) const {
    const driver::TableColumn* tc = table_ ? table_->Column(column) : nullptr;
    return tc && driver::HoldsTextForm(*tc, cell) ? tc : nullptr;
  }

  // Every text form to be written is one the server makes a value of.
  Status forms(const Change& c) const {
    for (const auto& [col, cell] : c.After)
      if (const driver::TableColumn* tc = textForm(col, cell))
        if (auto form = driver::ParseTextForm(*tc, cell.Text); !form) return Fail(form.error());
    return Ok();
  }

  // Each call adds one argument and returns its placeholder, numbered after the push, so the first
  // is 1. Calls must therefore follow the order in which the results appear in the SQL.
  std::string bound(const driver::Cell& cell, const std::string& type) {
    if (!literal_) {
      args_.push_back(d_.Bind(cell, type));
      return d_.Placeholder(static_cast<int>(args_.size()));
    }
    driver::Cell shown = cell;
    if (o_.ShortLiterals > 0 && !cell.Null) {
      size_t i = 0, n = 0;
      std::string_view s = cell.Text;
      // Counts code points, not bytes, so a character is never split. With ShortLiterals at 3,
      // "héllo" stops at byte 4 of 6 and shows as "hél…". A byte that does not decode counts as
      // one, which keeps the loop moving.
      while (i < s.size() && n < static_cast<size_t>(o_.ShortLiterals)) {
        char32_t cp = 0;
        size_t l = DecodeUTF8(s.substr(i), &cp);
        i += l == 0 ? 1 : l;
        n++;
      }
      if (i < s.size()) shown.Text = std::string(s.substr(0, i)) + "…";
    }
    return d_.QuoteLiteral(shown, type);
  }

  // The columns to write, taken from After. With a schema, an unknown or generated column fails
  // the change, and the rest are put in table order: a table declared (b, a) gives b, a although
  // the map yields a, b.
  Result<std::vector<std::string>> columns(const Change& c) const {
    std::vector<std::string> out;
    for (const auto& [n, _] : c.After) out.push_back(n);
    if (!table_) return out;  // the map keeps byte order
    for (const auto& n : out) {
      const auto* col = table_->Column(n);
      if (!col) return Fail(fmt::format("column {} is not in {}", n, c.Table.String()));
      if (col->Computed) return Fail(fmt::format("column {} is generated: it cannot be written", n));
    }
    auto pos = [&](const std::string& n) {
      for (size_t i = 0; i < table_->Columns.size(); i++)
        if (table_->Columns[i].Name == n) return i;
      return table_->Columns.size();
    };
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return pos(a) < pos(b); });
    return out;
  }

  Result<std::vector<std::string>> key(const Change& c) const {
    bool usable = !c.Key.empty();
    // A NULL key cell is refused because "col = NULL" is not true for any row in SQL.
    for (const auto& [_, cell] : c.Key) usable = usable && !cell.Null;
    if (!usable) return Fail(ErrNoKey);
    std::vector<std::string> out;
    if (!table_) {
      for (const auto& [n, _] : c.Key) out.push_back(n);
      return out;
    }
    out = table_->EditKey();
    if (out.empty())
      return Fail(fmt::format("{} has no primary key or non-null unique key: its rows cannot be found to change",
                              c.Table.String()));
    // The change must name exactly the table's key. For a key (a, b), a change giving only a fails
    // on size, and one giving a and c fails on the lookup. A partial key could match several rows.
    bool same = out.size() == c.Key.size();
    for (const auto& k : out) same = same && c.Key.contains(k);
    if (!same) {
      std::string cols;
      for (size_t i = 0; i < out.size(); i++) cols += (i ? ", " : "") + out[i];
      return Fail(fmt::format("the key is not {}'s key ({})", c.Table.String(), cols));
    }
    return out;
  }

  std::string where(const Change& c, const std::vector<std::string>& key, bool multiLine) {
    std::string out;
    for (size_t i = 0; i < key.size(); i++) {
      if (multiLine)
        out += i == 0 ? "\n WHERE " : "\n   AND ";
      else
        out += i == 0 ? " WHERE " : " AND ";
      out += d_.QuoteIdent(key[i]) + " = " + value(c.Key.at(key[i]), key[i]);
    }
    return out;
  }

  // Everything that can be refused about the key, the columns and the text forms is checked before
  // any text is built. SET values are bound first, then the key, then the loaded values, matching
  // their order in the statement.
  Result<std::string> update(const Change& c) {
    if (c.After.empty()) return Fail("an UPDATE with no edited column");
    auto k = key(c);
    if (!k) return Fail(k.error());
    auto cols = columns(c);
    if (!cols) return Fail(cols.error());
    if (auto st = forms(c); !st) return Fail(st.error());
    std::string sql = "UPDATE " + name(c.Table) + " SET ";
    for (size_t i = 0; i < cols->size(); i++) {
      const auto& col = (*cols)[i];
      if (i) sql += ", ";
      sql += d_.QuoteIdent(col) + " = " + value(c.After.at(col), col);
    }
    sql += where(c, *k, true);
    // Adds the loaded value of each edited column to the WHERE, so a row whose edited cells have
    // changed since loading no longer matches. The comparison is null-safe because a loaded cell
    // may be NULL. Edits to columns not in this change go unnoticed.
    if (o_.DetectConcurrentEdits) {
      for (const auto& col : *cols) {
        // where() already compares this column with its old value from Key.
        if (c.Key.contains(col)) continue;
        auto it = c.Before.find(col);
        if (it == c.Before.end())
          return Fail(fmt::format("no loaded value of {} to check concurrent edits against", col));
        // A loaded text form is compared as it was read, in that form.
        if (const driver::TableColumn* tc = textForm(col, it->second)) {
          // Here the column is converted to text and the loaded text is bound as it stands, the
          // reverse of value(), which converts the text to the column's type.
          std::string v = bound(it->second, "");
          sql += "\n   AND " + d_.NullSafeEqual(driver::ReadForm(*tc, d_.QuoteIdent(col)), "text", v);
          continue;
        }
        std::string v = value(it->second, col);
        sql += "\n   AND " + d_.NullSafeEqual(d_.QuoteIdent(col), typeOf(col), v);
      }
    }
    return sql;
  }

  Result<std::string> del(const Change& c) {
    auto k = key(c);
    if (!k) return Fail(k.error());
    return "DELETE FROM " + name(c.Table) + where(c, *k, k->size() > 1);
  }

  Result<std::string> insert(const Change& c) {
    auto cols = columns(c);
    if (!cols) return Fail(cols.error());
    // An insert with no given column has no column list to write, so the dialect supplies the
    // statement for a row of defaults.
    if (cols->empty()) return d_.InsertDefaults(name(c.Table));
    if (auto st = forms(c); !st) return Fail(st.error());
    std::string names, values;
    for (size_t i = 0; i < cols->size(); i++) {
      const auto& col = (*cols)[i];
      if (i) names += ", ", values += ", ";
      names += d_.QuoteIdent(col);
      values += value(c.After.at(col), col);
    }
    return "INSERT INTO " + name(c.Table) + " (" + names + ")\nVALUES (" + values + ")";
  }

  const driver::Dialect& d_;
  const PlanOptions& o_;
  bool literal_;
  const driver::Table* table_ = nullptr;
};

Error planError(const Change& c, const Error& cause) {
  // The error keeps both the change's ID as a typed payload and the original cause, so callers can
  // reach either. The message reads like "changeset: change c3: empty DDL".
  return withPayload(fmt::format("changeset: change {}: {}", c.ID, cause.Message()), PlanError{c.ID, cause}, cause);
}

querylog::Source sourceOf(const Change& c) {
  // Tested before the kind, since AddAI stages its text as DDL and would otherwise be logged as
  // Structure.
  if (c.FromAI) return querylog::Source::AI;
  if (c.Kind == ChangeKind::DDL) return querylog::Source::Structure;
  return querylog::Source::Grid;
}

}  // namespace

// Gives one statement per change, in staging order. The first change that cannot be planned fails
// the whole call, so no partial plan is returned.
Result<std::vector<session::Statement>> Set::Plan(const driver::Dialect& d, const PlanOptions& o) const {
  std::vector<session::Statement> out;
  Planner p(d, o, false);
  for (const auto& c : Changes) {
    auto sql = p.change(c);
    if (!sql) return Fail(planError(c, sql.error()));
    out.push_back(session::Statement{std::move(*sql), std::move(p.args_), sourceOf(c), nullptr});
    p.args_.clear();
  }
  return out;
}

// Returns one Landing per change, in the same order. DDL changes stay Unclear, as do rows whose
// counts settle nothing. A failed query ends the whole check.
Result<std::vector<Landing>> Set::Check(const Context& ctx, session::Session& s, const PlanOptions& o) const {
  auto dialect = s.Dialect();
  Planner p(*dialect, o, false);
  // The rows matching key and match: none, some, or no answer.
  auto rows = [&](const Change& c, const Values& key, const Values& match) -> Result<int64_t> {
    auto sql = p.count(c, key, match);
    if (!sql) return Fail(sql.error());
    auto rs = s.Query(ctx, session::Statement{*sql, std::move(p.args_), querylog::Source::Internal, nullptr});
    p.args_.clear();
    if (!rs) return Fail(rs.error());
    // Stays -1 until a count is read, which keeps "no row came back" apart from a count of zero.
    int64_t n = -1;
    for (;;) {
      auto batch = (*rs)->Next(ctx, 1);
      if (!batch) {
        if (!Is(batch.error(), driver::ErrEOF)) return Fail(batch.error());
        break;
      }
      for (const auto& row : *batch)
        if (!row.empty() && !row[0].Null) n = std::stoll(row[0].Text);
    }
    if (n < 0) return Fail("changeset: the count gave no row");
    return n;
  };
  std::vector<Landing> out;
  for (const auto& c : Changes) {
    Landing l = Landing::Unclear;
    const driver::Table* t = o.Schema ? o.Schema->Table(c.Table) : nullptr;
    if (c.Kind == ChangeKind::Insert && t) {
      // The new row by its key: the key's values must all be given.
      Values key;
      for (const auto& k : t->EditKey()) {
        auto it = c.After.find(k);
        // Without every key value, such as one the server generates, the new row cannot be looked
        // up, and the change stays Unclear.
        if (it == c.After.end() || it->second.Null) {
          key.clear();
          break;
        }
        key[k] = it->second;
      }
      if (!key.empty()) {
        auto with = rows(c, key, c.After);
        if (!with) return Fail(with.error());
        if (*with > 0) {
          l = Landing::Landed;
        } else {
          // No row has all the inserted values, so look by key alone. If id 7 was inserted with
          // name 'x' and the table holds id 7 with 'y', the counts are 0 and 1: Unclear. Only a
          // free key means NotLanded.
          auto any = rows(c, key, {});
          if (!any) return Fail(any.error());
          if (*any == 0) l = Landing::NotLanded;
        }
      }
    } else if (c.Kind == ChangeKind::Update && !c.Key.empty()) {
      // The key as it is after the change (an edit may change a key column).
      Values after = c.Key;
      // An edit of id from 1 to 2 is looked for at id 2; the old state is looked for at id 1
      // below.
      for (auto& [k, cell] : after)
        if (auto it = c.After.find(k); it != c.After.end()) cell = it->second;
      auto now = rows(c, after, c.After);
      if (!now) return Fail(now.error());
      Values before;
      for (const auto& [col, _] : c.After)
        if (auto it = c.Before.find(col); it != c.Before.end()) before[col] = it->second;
      // If the old and new values are equal, finding the new ones proves nothing, so that case
      // cannot count as Landed.
      if (*now > 0 && before != c.After) {
        l = Landing::Landed;
      } else if (before.size() == c.After.size()) {
        // Asked only when every edited column has a loaded value. For an edit from 'a' to 'b', a
        // row still holding 'a' gives NotLanded; one holding 'c' matches neither state and stays
        // Unclear.
        auto was = rows(c, c.Key, before);
        if (!was) return Fail(was.error());
        if (*was > 0 && *now == 0) l = Landing::NotLanded;
      }
    } else if (c.Kind == ChangeKind::Delete && !c.Key.empty()) {
      auto left = rows(c, c.Key, {});
      if (!left) return Fail(left.error());
      l = *left == 0 ? Landing::Landed : Landing::NotLanded;
    }
    out.push_back(l);
  }
  return out;
}

// Follows the same path and refusals as Plan, with values written into the text. When
// ShortLiterals is above zero, long values are cut, so the result is for reading, not for running.
Result<std::vector<std::string>> Set::Preview(const driver::Dialect& d, const PlanOptions& o) const {
  std::vector<std::string> out;
  Planner p(d, o, true);
  for (const auto& c : Changes) {
    auto sql = p.change(c);
    if (!sql) return Fail(planError(c, sql.error()));
    out.push_back(*sql + ";");
  }
  return out;
}

}  // namespace bexlune::changeset
