// Structure and function tabs: opening them, switching a table tab's mode,
// loading the DDL, referrers and counter in the background, copying DDL to
// the clipboard, and staging structure edits as DDL changes.

#include "app/structures/records.h"

#include <algorithm>
#include <array>
#include <regex>

#include "app/hub/hub.h"
#include "app/connecting/connecting.h"
#include "app/hub/connection.h"
#include "app/tabledata/overlay.h"
#include "app/tabledata/tabledata.h"
#include "app/structures/structures.h"
#include "sqltext/classify.h"

namespace bexlune::app {

// The callback captures this, so the object must outlive the schema reads that connecting_
// reports. It is what makes loaded records give way to a new schema.
Structures::Structures(Hub& app, Connecting& connecting, TableData& tableData)
    : app_(app), connecting_(connecting), tableData_(tableData) {
  connecting_.WhenSchemaRead([this](const std::shared_ptr<OpenConn>& oc) { refreshStructure(oc); });
}

namespace {

// PostgreSQL's reserved words: a name that is one of them is quoted.
constexpr std::array<std::string_view, 101> kReserved = {
    "all", "analyse", "analyze", "and", "any", "array", "as", "asc", "asymmetric", "authorization", "binary", "both",
    "case", "cast", "check", "collate", "collation", "column", "concurrently", "constraint", "create", "cross",
    "current_catalog", "current_date", "current_role", "current_schema", "current_time", "current_timestamp",
    "current_user", "default", "deferrable", "desc", "distinct", "do", "else", "end", "except", "false", "fetch",
    "for", "foreign", "freeze", "from", "full", "grant", "group", "having", "ilike", "in", "initially", "inner",
    "intersect", "into", "is", "isnull", "join", "lateral", "leading", "left", "like", "limit", "localtime",
    "localtimestamp", "natural", "not", "notnull", "null", "offset", "on", "only", "or", "order", "outer",
    "overlaps", "placing", "primary", "references", "returning", "right", "select", "session_user", "similar",
    "some", "symmetric", "system_user", "table", "tablesample", "then", "to", "trailing", "true", "union", "unique",
    "user", "using", "variadic", "verbose", "when", "where", "window", "with"};

// Whether a name can stand unquoted in PostgreSQL. Capitals fail because the server folds unquoted
// names to lower case, so Users would be read as users. An empty name, a leading digit or "$", a
// byte outside ASCII and a reserved word fail too.
bool bare(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || s[0] == '_')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) return false;
  return std::find(kReserved.begin(), kReserved.end(), s) == kReserved.end();
}

// A quote inside the name is doubled, so a"b becomes "a""b".
std::string quotePG(std::string_view s) {
  if (bare(s)) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char* const kReadOnlyStructure = "This connection is read-only, so its structure can't be changed.";

}  // namespace

bool CanBeReferenced(const driver::Table* t) {
  return t && (t->Kind.empty() || t->Kind == driver::TableKindTable || t->Kind == driver::TableKindPartitionedTable);
}

// An engine not named here gets PostgreSQL quoting. Schema and name are quoted separately, so a
// dot inside either stays part of it: public and Order give public."Order".
std::string TableName(std::string_view engine, std::string_view schema, std::string_view name) {
  std::function<std::string(std::string_view)> q;
  if (engine == "mysql" || engine == "mariadb") {
    q = [](std::string_view s) { return sqltext::QuoteIdent(sqltext::FlavorMySQL, s); };
  } else if (engine == "sqlite") {
    q = [](std::string_view s) { return sqltext::QuoteIdent(sqltext::FlavorSQLite, s); };
  } else {
    q = quotePG;
  }
  if (schema.empty()) return q(name);
  return q(schema) + "." + q(name);
}

// ---- the connection's records ----

std::shared_ptr<app::Clip> StructuresConn::TakeClip() {
  // A clip still loading stays in place for its completion to fill. A finished one, failed or not,
  // is handed out once, since the exchange empties the slot.
  if (!clip || clip->Loading) return nullptr;
  return std::exchange(clip, nullptr);
}

// Returns the reason structure edits are refused, or an empty string when they are allowed. A null
// table is judged by the read-only setting alone.
std::string OpenConn::StructureBlock(const driver::Table* t) const {
  if (Profile.ReadOnly) return kReadOnlyStructure;
  if (t && !CanBeReferenced(t))
    return t->Ref.Name + " is a " + t->Kind +
           ", so its columns and indexes can't be edited here. Change it with SQL in a Query tab.";
  return {};
}

std::string OpenConn::RelationBlock() const { return Profile.ReadOnly ? kReadOnlyStructure : ""; }

// ---- opening and switching ----

void Structures::OpenStructure(const std::string& schema, const std::string& name) {
  auto oc = app_.ActiveConn();
  if (!oc) return;
  // A tab already open on the table is reused whatever its mode, so one table does not get a
  // second tab by this route.
  for (size_t i = 0; i < oc->Tabs.size(); ++i) {
    auto& t = oc->Tabs[i];
    if (t->Kind != TabKind::Table || t->Table.Schema != schema || t->Table.Name != name) continue;
    t->Mode = "structure";
    tableData_.keep(t);
    app_.SetActiveTab(static_cast<int>(i));
    return;
  }
  auto t = app_.newTab(TabKind::Table);
  t->Table = {schema, name};
  t->Mode = "structure";
  oc->Tabs.push_back(t);
  // The active tab is given by index, so the new tab has to be in the list first.
  app_.SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
}

void Structures::OpenFunction(const driver::Function& fn) {
  auto oc = app_.ActiveConn();
  if (!oc) return;
  for (size_t i = 0; i < oc->Tabs.size(); ++i) {
    // The whole function record is compared, not only its name.
    if (oc->Tabs[i]->Kind == TabKind::Function && oc->Tabs[i]->fn == fn) {
      app_.SetActiveTab(static_cast<int>(i));
      return;
    }
  }
  auto t = app_.newTab(TabKind::Function);
  t->fn = fn;
  oc->Tabs.push_back(t);
  app_.SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
}

void Structures::SetMode(const std::shared_ptr<Tab>& tab, const std::string& mode) {
  // An unchanged or unknown mode returns here, so the workspace is not reported as changed for
  // nothing.
  if (!tab || tab->Kind != TabKind::Table || tab->Mode == mode || (mode != "data" && mode != "structure")) return;
  tab->Mode = mode;
  if (auto oc = app_.connOf(tab)) app_.ensureRows(oc);
  app_.WorkspaceChanged();
}

// ---- loading ----

void Structures::ensureStructure(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab) {
  // An existing record stops a second load, even while it is loading or after it failed. An error
  // therefore stays until refreshStructure or unload drops the record, and calling this repeatedly
  // starts no extra fetches.
  if (Structures::Of(*tab).structure || oc->State != ConnOpen || !oc->schema) return;
  auto s = std::make_shared<app::Structure>();
  Structures::Of(*tab).structure = s;
  const driver::Table* def = oc->schema->Table(tab->Table);
  // The record is kept with a null Table and the error, so the lookup is not repeated on each
  // call.
  if (!def) {
    s->DDL.Err = missingTable(tab->Table);
    return;
  }
  // Points at the table but shares ownership of the whole schema, so the definition stays valid
  // after the connection moves on to a newer schema.
  s->Table = std::shared_ptr<const driver::Table>(oc->schema, def);
  const bool referable = CanBeReferenced(def);
  if (referable) s->Referrers = oc->schema->ReferencedBy(tab->Table);
  // Without a connection the table and referrers are still shown, and neither fetch starts.
  if (!oc->Conn) return;
  // Held weakly so that a fetch in flight does not keep a closed tab alive.
  std::weak_ptr<Tab> wt = tab;
  auto browse = oc->Conn->Browse();
  s->DDL.Loading = true;
  app_.Do<std::string>(
      [browse, ref = tab->Table](const Context& ctx) -> Outcome<std::string> { return browse->TableDDL(ctx, ref); },
      [wt, s](std::string text, std::optional<Error> err) {
        auto t = wt.lock();
        // The tab must still hold the very record this fetch was started for. If a schema read
        // dropped it meanwhile, or a newer one took its place, the late answer is discarded.
        if (!t || Structures::Of(*t).structure != s) return;
        s->DDL.Text = std::move(text);
        s->DDL.Err = std::move(err);
        s->DDL.Loading = false;
      });
  // The counter is asked for only on ordinary and partitioned tables. It is a separate job with
  // its own Loading flag, so the DDL and the counter may arrive in either order and fail
  // independently.
  if (!referable) return;
  s->Counter.Loading = true;
  using Auto = std::optional<driver::AutoIncrement>;
  app_.Do<Auto>(
      [browse, table = s->Table](const Context& ctx) -> Outcome<Auto> { return browse->AutoIncrement(ctx, table.get()); },
      [wt, s](Auto v, std::optional<Error> err) {
        auto t = wt.lock();
        if (!t || Structures::Of(*t).structure != s) return;
        s->Counter.Value = std::move(v);
        s->Counter.Err = std::move(err);
        s->Counter.Loading = false;
      });
}

void Structures::ensureFunction(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab) {
  // Unlike ensureStructure this needs no schema, only the connection. The existing record guards
  // against a second fetch in the same way.
  if (Structures::Of(*tab).def || oc->State != ConnOpen || !oc->Conn) return;
  auto d = std::make_shared<app::Definition>();
  d->Loading = true;
  Structures::Of(*tab).def = d;
  std::weak_ptr<Tab> wt = tab;
  app_.Do<std::string>(
      [browse = oc->Conn->Browse(), fn = tab->fn](const Context& ctx) -> Outcome<std::string> {
        return browse->FunctionDDL(ctx, fn);
      },
      [wt, d](std::string text, std::optional<Error> err) {
        auto t = wt.lock();
        if (!t || Structures::Of(*t).def != d) return;
        d->Text = std::move(text);
        d->Err = std::move(err);
        d->Loading = false;
      });
}

// Dropping the records does two things: the ensure functions load again when next called, and
// answers still in flight for the old records fail their identity check.
void Structures::refreshStructure(const std::shared_ptr<OpenConn>& oc) {
  for (auto& t : oc->Tabs) {
    Structures::Of(*t).structure.reset();
    Structures::Of(*t).def.reset();
    EditableTable* edit = tableData_.editing(*t);
    if (!edit || !oc->schema) continue;
    // The open editor takes its foreign keys from the new schema. If the table is no longer in it,
    // the editor is left as it was.
    if (const driver::Table* def = oc->schema->Table(t->Table)) edit->SetForeignKeys(followable(oc->schema.get(), def));
  }
}

void Structures::ReloadStructure(const std::shared_ptr<Tab>& tab) {
  auto oc = tab ? app_.connOf(tab) : nullptr;
  // Only asks for the schema again. The tabs keep their present records until the read is reported
  // to the constructor's callback.
  if (oc && oc->State == ConnOpen) connecting_.loadSchema(oc);
}

// ---- copying ----

void Structures::copyDDL(const std::shared_ptr<OpenConn>& oc, std::string what,
                         std::function<Result<std::string>(const Context&)> fetch) {
  auto clip = std::make_shared<app::Clip>();
  clip->What = std::move(what);
  clip->Loading = true;
  // A connection has one clip slot, so a second copy replaces the first, and the first one's
  // answer is then dropped by the pointer check below.
  Structures::Of(*oc).clip = clip;
  std::weak_ptr<OpenConn> woc = oc;
  // fetch runs after this method has returned, so it must own what it uses; both callers capture
  // the browse session and the object's identity by value.
  app_.Do<std::string>([fetch = std::move(fetch)](const Context& ctx) -> Outcome<std::string> { return fetch(ctx); },
                       [woc, clip](std::string text, std::optional<Error> err) {
                         auto oc = woc.lock();
                         if (!oc || Structures::Of(*oc).clip != clip) return;
                         clip->Text = std::move(text);
                         clip->Err = std::move(err);
                         clip->Loading = false;
                       });
}

void Structures::CopyTableDDL(const std::string& schema, const std::string& name) {
  auto oc = app_.ActiveConn();
  if (!oc || oc->State != ConnOpen || !oc->Conn) return;
  driver::TableRef ref{schema, name};
  copyDDL(oc, "the DDL of " + ref.String(),
          [browse = oc->Conn->Browse(), ref](const Context& ctx) { return browse->TableDDL(ctx, ref); });
}

void Structures::CopyFunctionDDL(const driver::Function& fn) {
  auto oc = app_.ActiveConn();
  if (!oc || oc->State != ConnOpen || !oc->Conn) return;
  copyDDL(oc, "the definition of " + fn.Name,
          [browse = oc->Conn->Browse(), fn](const Context& ctx) { return browse->FunctionDDL(ctx, fn); });
}

// ---- staging ----

Result<bool> Structures::StageEdit(const std::shared_ptr<OpenConn>& oc, driver::DDLOp op) {
  // The schema is needed to look the table up, the connection for its dialect. The result has
  // three outcomes: an error when refused, false when the change set added nothing, true when the
  // edit was staged.
  if (!oc || oc->State != ConnOpen || !oc->schema || !oc->Conn)
    return Fail("the connection is not up: reconnect to change its structure");
  if (oc->Profile.ReadOnly) return Fail(kReadOnlyStructure);
  const driver::Table* def = oc->schema->Table(op.Table);
  if (!def) return Fail(missingTable(op.Table));
  // The kind and the current column are filled in from the loaded schema, replacing whatever the
  // caller set. Current is null for an edit that names no column.
  op.TableKind = def->Kind;
  op.Current = op.Column.empty() ? nullptr : def->Column(op.Column);
  auto added = oc->Changes->Set.AddEdit(*oc->Conn->Dialect(), op);
  if (!added) return Fail(added.error());
  // Nothing was added, so listeners are not told and preview tabs stay previews.
  if (!added->second) return false;
  oc->Changes->changed();
  // Tabs that show this table only as a preview are kept once an edit is staged for it.
  for (auto& t : oc->Tabs)
    if (t->Kind == TabKind::Table && t->Table == op.Table && t->preview) tableData_.keep(t);
  return true;
}

StructuresConn& Structures::Of(const OpenConn& oc) { return oc.Part<StructuresConn>(); }
std::shared_ptr<StructuresConn> Structures::SharedOf(const OpenConn& oc) { return oc.SharedPart<StructuresConn>(); }
StructuresTab& Structures::Of(const Tab& tab) { return tab.Part<StructuresTab>(); }

// Frees the loaded record of a tab. The next ensure call fetches it again, and an answer still on
// its way finds its record gone and is ignored.
void Structures::unload(const Tab& tab) {
  if (tab.Kind == TabKind::Function)
    Of(tab).def.reset();
  else
    Of(tab).structure.reset();
}

}  // namespace bexlune::app
