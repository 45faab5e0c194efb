/*
 * Turns staged changes, commit results and file saves into the card data and sentences the window
 * shows. The functions keep no state between calls and run nothing themselves. The two notes about
 * structure changes hang on engineName: when it knows no name for the engine, both come back
 * empty.
 */
#include "ui/mainwin/query.h"
#include "ui/mainwin/review.h"
#include "ui/mainwin/texts.h"

namespace bexlune::ui::mainwin {

// A kind without a case of its own counts as a structure change, so a new row operation needs a
// case here or its card is marked as DDL.
uint8_t changeKind(changeset::ChangeKind k) {
  switch (k) {
    case changeset::ChangeKind::Insert: return kit::ChangeInsert;
    case changeset::ChangeKind::Update: return kit::ChangeUpdate;
    case changeset::ChangeKind::Delete: return kit::ChangeDelete;
    default: return kit::ChangeDDL;
  }
}

kit::ReviewChange reviewCard(const app::ReviewItem& it) {
  kit::ReviewChange c;
  c.ID = it.ID;
  c.Kind = changeKind(it.Kind);
  c.Target = it.Target;
  c.Detail = it.Detail;
  c.SQL = it.SQL;
  c.Copy = it.Copy;
  // Before and after pairs are copied for an update alone; for the other kinds Diff stays empty,
  // whatever the item holds.
  if (it.Kind == changeset::ChangeKind::Update) {
    c.Diff.reserve(it.Diff.size());
    for (const auto& d : it.Diff) {
      c.Diff.push_back({d.Column, {d.Before.Null, d.Before.Text}, {d.After.Null, d.After.Text}});
    }
  }
  c.Destructive = it.Destructive;
  c.Notes = it.Notes;
  c.Outside = it.Outside;
  c.Tag = it.Verb;
  c.EveryRow = it.EveryRow;
  return c;
}

std::string committedToast(int n, std::string_view name, std::chrono::nanoseconds took) {
  return "Committed " + plural(n, "change", "changes") + " to " + std::string(name) + " \u00b7 " + duration(took);
}

std::string savedRowToast(std::string_view name, std::chrono::nanoseconds took) {
  return "Saved the row to " + std::string(name) + " \u00b7 " + duration(took);
}

DiscardText discardText(int64_t n, std::string_view name) {
  // The singular is spelled out, and other counts go through group. With n = 1 the question reads
  // "Discard 1 staged change?" and the button "Discard 1 change".
  std::string staged = n == 1 ? "1 staged change" : group(n) + " staged changes";
  return {"Discard " + staged + "?",
          "Every change staged on " + std::string(name) +
              " is dropped, in all its tabs. None of them reached the database, and this can't be undone.",
          "Discard " + (n == 1 ? std::string("1 change") : group(n) + " changes"), "Discarded " + staged};
}

// Profile "shop" on database "orders" gives "shop · orders"; an empty database leaves the name
// alone.
std::string reviewTitle(std::string_view name, std::string_view database) {
  std::string t(name);
  // A profile named after its database (a SQLite file, say) names it once.
  if (!database.empty() && database != name) t += " \u00b7 " + std::string(database);
  return t;
}

namespace {
// An empty result means the engine gets no note. The views point at string literals, so they
// outlive the call.
std::string_view engineName(std::string_view engine) {
  if (engine == "mysql") return "MySQL";
  if (engine == "mariadb") return "MariaDB";
  return {};
}
}  // namespace

std::string structureNote(std::string_view engine) {
  auto name = engineName(engine);
  if (name.empty()) return {};
  return std::string(name) +
         " commits a structure change by itself, outside any transaction: the ALTER statements run after the row "
         "changes are committed, one at a time, and can't be rolled back.";
}

std::string outsideNote(std::string_view engine) {
  if (engineName(engine).empty()) return {};
  return "They start once the row changes are committed, in the order shown. If one fails, the row changes and the "
         "statements before it stay committed; it and the rest stay staged.";
}

// A failed commit is reported ahead of a plan that cannot be built; with neither, the text is
// empty.
std::string reviewError(const std::optional<Error>& commitErr, const std::optional<Error>& planErr) {
  if (commitErr) return app::CommitMessage(*commitErr);
  if (planErr) {
    std::string m = planErr->Message();
    return "These changes cannot be committed: " + m + (m.ends_with('.') ? "" : ".");
  }
  return {};
}

std::string savedToast(int rows, bool cut, bool more, std::string_view path) {
  // The toast names the file without its folders: "/tmp/out.csv" becomes "out.csv", and a path
  // with no slash is kept whole.
  auto slash = path.rfind('/');
  std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::string t = "Saved " + plural(rows, "row", "rows") + " to " + base;
  // One ending at most is added, and the row limit wins when both flags are set.
  if (cut) t += "; the result was cut at the row limit";
  else if (more) t += "; the table has more rows than are loaded";
  return t;
}

std::string saveFailed(std::string_view path, std::string_view err) {
  auto slash = path.rfind('/');
  std::string t = "Could not save " + std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)) +
                  ": " + std::string(err);
  // The error text may already end in a full stop, so one is added just where it is missing.
  if (!t.ends_with('.')) t += ".";
  return t;
}

}  // namespace bexlune::ui::mainwin
