// The main window's structure and function tabs: the structure of a table
// handed to the structure view and what it asks for carried out (a copied
// DDL, a reload, a related table to open, a structure edit staged or its
// dialog opened), the mode switch, the function tab's definition, and the
// schema tree's actions on tables, views and routines.

#include <algorithm>

#include "app/connecting/connecting.h"
#include "app/hub/openconn.h"
#include "app/connecting/sqllang.h"
#include "app/structures/records.h"
#include "app/structures/structures.h"
#include "app/workspace/workspace.h"
#include "ui/kit/copy.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/mainwin/structprops.h"
#include "ui/mainwin/structure.h"
#include "ui/mainwin/view.h"
#include "ui/platform/window.h"
#include "ui/structure/view.h"

namespace bexlune::ui::mainwin {

using platform::Align;
using platform::Element;
using platform::Frame;
using platform::Justify;
using platform::Role;

namespace {

// Draws the structure and function tabs anew on each frame from the tab's model and carries out,
// in that same frame, whatever the widgets report back. The structure tab caches its converted
// rows in the tab's view state and rebuilds them when the table object or the change set's version
// changes. Edits that need no input are staged at once, while the others open a dialog that is
// redrawn per frame until it is cancelled or its operation is staged. Staged operations go into
// the connection's change set, and the tab reads its staged rows back from there. Schema tree
// actions and finished DDL copies have their own entry points and mostly end in a toast.
Element toolbarRow(Frame& f, const theme::Tokens& tk) {
  auto bar = f.Row().Key("toolbar").Height(38).Shrink(0).Padding(12, 0, 12, 0).Gap(8).AlignItems(Align::Center)
                 .Background(tk.Chrome);
  kit::EdgeLine(bar, kit::Edge::Bottom, 1, tk.Line);
  return bar;
}

// Growing with a minimum height of zero lets the message take the spare room, which keeps the
// footer at the bottom edge.
Element centred(Frame& f, const theme::Tokens& tk, std::string text) {
  return f.Column().Grow().MinHeight(0).AlignItems(Align::Center).JustifyContent(Justify::Center)
      .Add(f.Text(std::move(text)).FontSize(12.5f).TextColor(tk.Muted));
}

std::string engineOf(const app::OpenConn& oc) { return oc.Profile.Engine.String(); }

// The toolbars' icon-only reload button, offered while the connection is up.
bool reloadButton(Frame& f, Element& bar, const app::OpenConn& oc, const char* label) {
  auto _ = f.Scope("reload");
  kit::ButtonProps bp{kit::ButtonBorderless, false, "refresh"};
  bp.Disabled = oc.State != app::ConnOpen;
  bp.AccessibleLabel = label;
  auto b = kit::Button(f, "", bp);
  bar.Add(b);
  // The click is checked against Disabled as well, so callers never start a reload while the
  // connection is not open.
  return b.Clicked() && !bp.Disabled;
}

}  // namespace

// ---------------------------------------------------------------------------
// The structure tab.

void StructurePart::modeToggle(Frame& f, Element& into, const std::shared_ptr<app::Tab>& t) {
  // Any mode other than "structure" counts as data. The control may change choice through the
  // pointer, and the result is handed to SetMode on each frame.
  int choice = t->Mode == "structure" ? 1 : 0;
  auto _ = f.Scope("mode");
  auto seg = kit::SegmentedSmall(f, "Mode", &choice, {{"Data", "table"}, {"Structure", "columns"}});
  seg.Key("mode");
  into.Add(seg);
  // SetMode does nothing while the mode is unchanged.
  structures().SetMode(t, choice == 1 ? "structure" : "data");
}

// Used only while there is no table to show, so that reload stays within reach. Once the structure
// view is drawn, a reload request comes back in its result instead.
void StructurePart::structureToolbar(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                            const std::shared_ptr<app::Tab>& t) {
  auto bar = toolbarRow(f, tk);
  bar.Add(f.Text(t->Table.String()).FontSize(12).TextColor(tk.Muted).Ellipsis().MinWidth(0).Shrink(1));
  bar.Add(f.Spacer());
  if (reloadButton(f, bar, *oc, "Reload structure")) structures().ReloadStructure(t);
  into.Add(bar);
}

void StructurePart::structureTab(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                        const std::shared_ptr<app::Tab>& t, tabView& tv) {
  // Three states follow: nothing read yet, read but without a table, and a table to show. The
  // footer is added in all three, so the mode switch is there even when reading failed.
  const std::shared_ptr<app::Structure>& S = app::Structures::Of(*t).Structure();
  std::string name = t->Table.String();
  auto col = f.Column().Key("structure-tab").Grow().MinHeight(0).MinWidth(0);
  if (!S) {
    structureToolbar(f, tk, col, oc, t);
    col.Add(centred(f, tk,
                    oc->State == app::ConnOpen ? "Reading the structure of " + name + "\u2026"
                                               : "Connect to see the structure of " + name + "."));
  } else if (!S->Table) {
    structureToolbar(f, tk, col, oc, t);
    // An error from reading the DDL explains more than a missing table, so it is preferred. The
    // banner adds the full stop itself.
    std::string err = S->DDL.Err ? S->DDL.Err->Message() : name + " is not in the schema";
    kit::Banner(f, col, kit::BannerDanger, err + ".", "");
    col.Add(f.Spacer());
  } else {
    const driver::Table& table = *S->Table;
    std::string engine = engineOf(*oc);
    // Compares which table object this is, not its contents: a reload that delivers a new object
    // rebuilds the props even if nothing in it changed.
    bool fresh = tv.structOf != S->Table;
    if (fresh) {
      tv.structOf = S->Table;
      tv.structProps = mainwin::StructureProps(engine, table);
      tv.structProps.Referrers = app::CanBeReferenced(&table);
      tv.structProps.ReferencedBy = tv.structProps.Referrers
                                        ? ReferrerRows(table.Ref.Schema, table.Ref.Name, S->Referrers)
                                        : std::vector<structure::StructureReferrer>{};
      // Holds the referrers in the same order as the "Referenced by" rows, because the view
      // reports a clicked row by number only. For a table that cannot be referenced it stays
      // empty, so no row number passes the range check below.
      tv.refTables.clear();
      if (tv.structProps.Referrers)
        for (const auto& r : S->Referrers) tv.refTables.push_back(r.Table);
      // The same arrangement for foreign keys: entry i is the table that key i refers to, in the
      // definition's order.
      tv.keyTables.clear();
      for (const auto& k : table.ForeignKeys) tv.keyTables.push_back(k.Ref);
    }
    // The staged rows, rebuilt when the change set moved or the table changed.
    if (fresh || tv.stagedOf != oc->Changes->Version() || !(tv.stagedFor == t->Table) || !tv.stagedMade) {
      // Makes the copy into p.Staged further down happen even when only the change set moved and
      // the table stayed the same.
      fresh = true;
      // Tells "never built" from "built at this version", since the stored version of a new tab
      // could happen to equal the current one.
      tv.stagedMade = true;
      tv.stagedOf = oc->Changes->Version();
      tv.stagedFor = t->Table;
      // A change without a parsed operation passes null and is still listed, as a row of the
      // general kind with its SQL.
      tv.staged.clear();
      for (const app::StagedDDL& d : oc->Changes->StagedDDL(t->Table))
        tv.staged.push_back(StagedRow(d.ID, d.SQL, d.Destructive, d.Op ? &d.Op->Op() : nullptr));
    }
    // The rest of the props follows the model on every frame, in place: a
    // wide table's columns are not copied per frame.
    structure::StructureProps& p = tv.structProps;
    // Compared before assigning, so a long DDL text is not copied on frames where it did not
    // change.
    if (p.DDL != S->DDL.Text) p.DDL = S->DDL.Text;
    p.DDLLoading = S->DDL.Loading;
    p.DDLError = S->DDL.Err ? S->DDL.Err->Message() : "";
    p.NoReload = oc->State != app::ConnOpen;
    p.Counter = CounterProps(S->Counter.Value, S->Counter.Err, S->Counter.Loading);
    // An empty reason means editing is allowed, so Why has to be set before On is derived from it.
    p.Edit.Why = oc->StructureBlock(&table);
    p.Edit.On = p.Edit.Why.empty();
    if (engine == "sqlite") {
      p.Edit.NoAlter = true;
      p.Edit.Note = "SQLite cannot change a column's type, default or NOT NULL in place.";
    }
    if (fresh) p.Staged = tv.staged;

    // The setting is copied into the view's state before drawing and back out afterwards, so a
    // toggle made inside the view survives in the tab's state.
    tv.structure.HideInspector = tv.hideInspector;
    kit::StructureResult r;
    {
      auto _ = f.Scope("structure");
      r = structure::StructureView(f, col, tv.structure, p);
    }
    tv.hideInspector = tv.structure.HideInspector;
    if (r.Copied) Toast("Copied the DDL of " + name);
    if (!r.CopyFailed.empty()) Toast(r.CopyFailed);
    if (r.Reload) structures().ReloadStructure(t);
    // Row numbers start at 1 and 0 means no click: row 2 opens refTables[1]. The upper bound drops
    // a number that has no matching entry.
    if (r.Referrer >= 1 && size_t(r.Referrer) <= tv.refTables.size()) {
      const auto& ref = tv.refTables[size_t(r.Referrer - 1)];
      openTable(ref.Schema, ref.Name);
      conn(oc->ID()).tabs.stale();
    }
    // Works like the referrers above, but follows a foreign key from this table to the one it
    // refers to.
    if (r.Reference >= 1 && size_t(r.Reference) <= tv.keyTables.size()) {
      const auto& ref = tv.keyTables[size_t(r.Reference - 1)];
      openTable(ref.Schema, ref.Name);
      conn(oc->ID()).tabs.stale();
    }
    // The Table menu's Rename Table waits here for the table to be shown.
    if (std::exchange(tv.renameAsk, false)) tv.structEdit = {kit::EditRenameTable, "", false};
    // An edit asked for in the view wins over one waiting in structEdit.
    kit::StructureEdit e = r.Edit;
    if (e.Kind == kit::EditNone && tv.structEdit.Kind != kit::EditNone) e = tv.structEdit;
    // Cleared whether or not it was used, so a waiting request runs at most once and is dropped if
    // the view asked for something in the same frame.
    tv.structEdit = {};
    if (e.Kind != kit::EditNone) structureEdit(oc, t, tv, table, e.Kind, e.Name, e.Constraint);
    // Comes after structureEdit so that a dialog opened by this frame's edit is drawn in the same
    // frame.
    editDialog(f, oc, t, tv, table);
  }
  // The footer: the mode switch and the table's summary.
  auto foot = f.Row().Key("footer").Height(32).Shrink(0).Padding(12, 0, 12, 0).Gap(16).AlignItems(Align::Center)
                  .Background(tk.Chrome).FontSize(12).TextColor(tk.Muted);
  kit::EdgeLine(foot, kit::Edge::Top, 1, tk.Line);
  modeToggle(f, foot, t);
  // Until a table has been read there are no counts to sum up, so the footer shows just the name.
  std::string meta = S && S->Table ? StructureMeta(*S->Table) : name;
  foot.Add(f.Text(meta).FontSize(12).Ellipsis().MinWidth(0).Shrink(1));
  col.Add(foot);
  into.Add(col);
}

// ---------------------------------------------------------------------------
// Structure edits.

std::pair<std::string, bool> StructurePart::stageMessage(const std::shared_ptr<app::OpenConn>& oc, const driver::DDLOp& op) {
  // There are three outcomes: an error, false for a change that was already staged, and true for a
  // new one. The flag returned is false only for the error, because a duplicate still leaves the
  // change staged.
  auto r = structures().StageEdit(oc, op);
  if (!r) return {"Not staged: " + sentence(r.error().Message()), false};
  if (!*r) return {"That change is already staged. Review it with Ctrl+S.", true};
  // The statement just staged is read back as the last entry for this table and cut to one line
  // for the toast. An empty list leaves the SQL part blank.
  const auto& list = oc->Changes->StagedDDL(op.Table);
  std::string sql = list.empty() ? "" : oneLine(list.back().SQL, 90);
  return {"Staged: " + sql + " Review it with Ctrl+S.", true};
}

bool StructurePart::stage(const std::shared_ptr<app::OpenConn>& oc, const driver::DDLOp& op) {
  auto [text, ok] = stageMessage(oc, op);
  Toast(std::move(text));
  return ok;
}

// Suits only operations that need nothing beyond a kind and the active tab's table, since no other
// field is filled in. The message goes into the view's own toast field.
void View::stageActive(driver::DDLKind kind) {
  if (!a) return;
  auto oc = activeConn();
  if (!oc) return;
  auto t = oc->ActiveTab();
  if (!t || t->Kind != app::TabTable) {
    toast = "Open a table first.";
    return;
  }
  driver::DDLOp op;
  op.Kind = kind;
  op.Table = t->Table;
  toast = structure_->stageMessage(oc, op).first;
}

void StructurePart::structureEdit(const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, tabView& tv,
                         const driver::Table& table, kit::StructureEditKind kind, const std::string& name,
                         bool constraint) {
  driver::DDLOp op;
  op.Table = t->Table;
  switch (kind) {
    case kit::EditDropDefault:
      // Dropping a default is a SetDefault whose Default is left empty; there is no separate kind
      // for it here.
      op.Kind = driver::DDLKind::SetDefault;
      op.Column = name;
      stage(oc, op);
      return;
    case kit::EditSetNotNull:
    case kit::EditDropNotNull:
      op.Kind = driver::DDLKind::SetNullable;
      op.Column = name;
      // Both edits share one operation: dropping NOT NULL gives Nullable true, setting it gives
      // false.
      op.Nullable = kind == kit::EditDropNotNull;
      stage(oc, op);
      return;
    case kit::EditDropColumn:
      op.Kind = driver::DDLKind::DropColumn;
      op.Column = name;
      stage(oc, op);
      return;
    case kit::EditDropIndex:
      op.Kind = driver::DDLKind::DropIndex;
      op.IndexName = name;
      op.Constraint = constraint;
      stage(oc, op);
      return;
    case kit::EditReview: Run("review-changes"); return;  // the review sheet of the connection
    // For this edit, name carries the id of the staged change, not the name of a column or index.
    case kit::EditUnstage: oc->Changes->Discard(name); return;
    case kit::EditDiscard: {
      // The ids are collected first because Discard changes the change set that the first loop is
      // reading.
      std::vector<std::string> ids;
      for (const auto& d : oc->Changes->StagedDDL(t->Table)) ids.push_back(d.ID);
      for (const auto& id : ids) oc->Changes->Discard(id);
      Toast("Discarded the structure changes staged for " + t->Table.String() + ".");
      return;
    }
    case kit::EditAddColumn:
    case kit::EditRenameColumn:
    case kit::EditColumnType:
    case kit::EditSetDefault:
    case kit::EditAddIndex:
    case kit::EditRenameTable:
    case kit::EditNextValue: {
      const auto& S = app::Structures::Of(*t).Structure();
      // True only if the counter's value has arrived; otherwise editValues is given no counter.
      // When it returns nothing, no dialog opens.
      bool read = S && S->Counter.Value.has_value();
      auto start = editValues(engineOf(*oc), kind, name, table, S ? S->Counter.Value : std::nullopt, read);
      if (!start) return;
      // The tag stored with the dialog records which edit it belongs to, and editDialog uses it on
      // later frames to rebuild the fields and the operation.
      tv.edit.Show(editTag{kind, name, constraint}, std::move(start->values), std::move(start->checks));
      tv.editErr.clear();
      return;
    }
    default: return;
  }
}

void StructurePart::editDialog(Frame& f, const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t,
                      tabView& tv, const driver::Table& table) {
  // The stored tag doubles as the sign that an edit is in progress: without one the cast gives
  // null and nothing is drawn.
  const editTag* tag = std::any_cast<editTag>(&tv.edit.Edit);
  if (!tag) return;
  std::string engine = engineOf(*oc);
  const auto& S = app::Structures::Of(*t).Structure();
  std::optional<driver::AutoIncrement> counter = S ? S->Counter.Value : std::nullopt;
  // The form is rebuilt on each frame from the tag. Setting the next value depends on the counter,
  // the other edits on the table definition.
  editSpec spec = tag->kind == kit::EditNextValue
                      ? nextValueProps(engine, tag->kind, tag->name, tag->constraint, counter)
                      : editProps(engine, tag->kind, tag->name, tag->constraint, table);
  spec.Err = tv.editErr;
  // Values and checks for every field and box.
  if (tv.edit.Values.size() < spec.Fields.size()) tv.edit.Values.resize(spec.Fields.size());
  if (tv.edit.Checks.size() < spec.Checks.size()) tv.edit.Checks.resize(spec.Checks.size(), false);
  kit::DialogResult r;
  {
    auto _ = f.Scope("edit");
    r = kit::EditDialog(f, tv.edit, spec.Title, spec.Text, spec.Fields, spec.Checks, spec.Err, spec.Confirm,
                        spec.Width);
  }
  // The error was about the values as they were: an edit takes it away.
  if (!tv.editErr.empty() && std::pair(tv.edit.Values, tv.edit.Checks) != tv.editErrOf) {
    // The dialog was already drawn with the old message in this frame, so another frame is
    // requested to show it without.
    tv.editErr.clear();
    f.Redraw();
  }
  // Resetting Edit destroys the tag, so the next frame draws no dialog. The tag pointer above must
  // not be used after this has run.
  auto close = [&] {
    tv.edit.Open = false;
    tv.edit.Edit.reset();
    tv.editErr.clear();
  };
  // A dialog may also end by having its Open flag cleared, so that is treated like a cancel and
  // leaves nothing staged.
  if (r.Cancelled || !tv.edit.Open) {
    close();
    return;
  }
  if (!r.Submitted) return;
  // A copy, so that building the operation does not depend on the pointer into the dialog's state.
  editTag tg = *tag;
  Result<driver::DDLOp> op =
      tg.kind == kit::EditNextValue
          ? nextValueOp(engine, tg.kind, tg.name, tg.constraint, counter,
                        tv.edit.Values.empty() ? std::string_view() : std::string_view(tv.edit.Values[0]), t->Table)
          : editOp(engine, tg.kind, tg.name, tg.constraint, &table, t->Table, tv.edit.Values, tv.edit.Checks);
  // The dialog stays open with what the user entered. The values are saved beside the error so
  // that the next change to them can clear it.
  if (!op) {
    tv.editErr = sentence(op.error().Message());
    tv.editErrOf = {tv.edit.Values, tv.edit.Checks};
    return;
  }
  // An operation that was built correctly can still be refused here, and that is shown in the
  // dialog in the same way instead of as a toast.
  auto staged = structures().StageEdit(oc, *op);
  if (!staged) {
    tv.editErr = sentence(staged.error().Message());
    tv.editErrOf = {tv.edit.Values, tv.edit.Checks};
    return;
  }
  // Reached for a new change and for a duplicate alike; only the toast tells them apart.
  close();
  Toast(*staged ? "Staged for review. Review it with Ctrl+S." : "That change is already staged. Review it with Ctrl+S.");
}

// ---------------------------------------------------------------------------
// The function tab.

void StructurePart::functionTab(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                       const std::shared_ptr<app::Tab>& t, tabView& tv) {
  driver::Function fn = t->Function();
  std::shared_ptr<app::Definition> def = app::Structures::Of(*t).Definition();
  auto col = f.Column().Key("function-tab").Grow().MinHeight(0).MinWidth(0);
  auto bar = toolbarRow(f, tk);
  bar.Add(kit::Icon(f, "func").FontSize(14).TextColor(tk.Muted));
  std::string sig = fn.Schema + "." + fn.Name + "(" + fn.Args + ")";
  bar.Add(kit::Mono(f, sig).Ellipsis().MinWidth(0).Shrink(1));
  bar.Add(f.Text(fn.Procedure ? "procedure \u00b7 read only" : "function \u00b7 read only").FontSize(12)
              .TextColor(tk.Muted).Shrink(0));
  bar.Add(f.Spacer());
  if (reloadButton(f, bar, *oc, "Reload definition")) structures().ReloadStructure(t);
  col.Add(bar);
  // Once a definition object exists, the pane shows its loading state and errors itself. The
  // centred message covers the time before that.
  if (def) {
    kit::DDLPaneProps p;
    p.Table = fn.Schema + "." + fn.Name;
    p.Text = def->Text;
    p.Loading = def->Loading;
    p.Err = def->Err ? def->Err->Message() : "";
    p.Note = "read only: edit it with SQL in a Query tab";
    p.Title = "Definition";
    p.CopyLabel = "Copy definition";
    // The language follows the connection's engine, so the definition is treated as that engine's
    // SQL.
    p.Language = app::SQLLanguage(engineOf(*oc));
    auto box = f.Row().Key("definition").Grow().MinHeight(0).AlignItems(Align::Stretch);
    auto r = kit::DDLPane(f, box, tv.definition, p);
    col.Add(box);
    if (r.Copied) Toast("Copied the definition of " + fn.Name);
    if (!r.CopyFailed.empty()) Toast(r.CopyFailed);
    if (r.Reload) structures().ReloadStructure(t);
  } else {
    col.Add(centred(f, tk,
                    oc->State == app::ConnOpen ? "Reading the definition of " + fn.Name + "\u2026"
                                               : "Connect to see the definition of " + fn.Name + "."));
  }
  into.Add(col);
}

// ---------------------------------------------------------------------------
// The schema tree's actions.

void StructurePart::sidebarAction(const std::shared_ptr<app::OpenConn>& oc, connView& cv, const kit::SchemaResult& r) {
  using kit::SchemaAction;
  if (r.Action == SchemaAction::None) return;
  // Handled before the schema check below, because switching databases does not need a schema that
  // has been read.
  if (r.Action == SchemaAction::OpenDatabase) {
    connecting().OpenDatabase(oc->ID(), r.Database);
    return;
  }
  if (!oc->schema) return;
  const std::string& schema = cv.tree.Schema;
  std::string engine = engineOf(*oc);
  if (r.Item.Kind == kit::ItemKind::Function) {
    const driver::Function* fn = nullptr;
    // The tree's label includes the arguments, so overloads stay apart: f(integer) and f(text) are
    // different items. An item that no longer matches a function is ignored.
    for (const auto& x : oc->schema->Functions)
      if (x.Schema == schema && x.Name + "(" + x.Args + ")" == r.Item.Name) {
        fn = &x;
        break;
      }
    if (!fn) return;
    switch (r.Action) {
      case SchemaAction::Open:
      case SchemaAction::Structure:
        structures().OpenFunction(*fn);
        cv.tabs.stale();
        break;
      case SchemaAction::CopyName:
        Toast(kit::CopyText(app::TableName(engine, fn->Schema, fn->Name), "Copied " + fn->Name, "the name").Toast);
        break;
      case SchemaAction::CopyDDL: structures().CopyFunctionDDL(*fn); break;
      default: break;
    }
    return;
  }
  driver::TableRef ref{schema, r.Item.Name};
  // The tree's item is looked up in the current schema, and a table that has gone since it was
  // drawn is silently skipped.
  if (!oc->schema->Table(ref)) return;
  switch (r.Action) {
    case SchemaAction::Preview: openTablePreview(schema, r.Item.Name); break;
    case SchemaAction::Open: openTable(schema, r.Item.Name); break;
    case SchemaAction::Structure: structures().OpenStructure(schema, r.Item.Name); break;
    case SchemaAction::CopyName: {
      std::string text = app::TableName(engine, schema, r.Item.Name);
      Toast(kit::CopyText(text, "Copied " + text, "the name").Toast);
      break;
    }
    case SchemaAction::CopyDDL: structures().CopyTableDDL(schema, r.Item.Name); break;
    // Neither action runs here; both are staged like any other structure change and wait for
    // review.
    case SchemaAction::Truncate:
    case SchemaAction::Drop: {
      driver::DDLOp op;
      op.Kind = r.Action == SchemaAction::Truncate ? driver::DDLKind::Truncate : driver::DDLKind::DropTable;
      op.Table = ref;
      stage(oc, op);
      break;
    }
    case SchemaAction::Pin:
    case SchemaAction::Unpin: workspace().SetPinned(schema, r.Item.Name, r.Action == SchemaAction::Pin); break;
    default: break;
  }
  if (r.Action == SchemaAction::Preview || r.Action == SchemaAction::Open || r.Action == SchemaAction::Structure)
    cv.tabs.stale();
}

void StructurePart::clip(const std::shared_ptr<app::OpenConn>& oc) {
  // While the copy is still loading this returns without taking it, so a later call can pick it
  // up.
  if (!oc || !app::Structures::Of(*oc).Clip() || app::Structures::Of(*oc).Clip()->Loading) return;
  // Taking the clip removes it from the model, so a finished copy is reported once. On an error
  // only a message is shown and nothing is copied.
  auto c = app::Structures::Of(*oc).TakeClip();
  if (!c) return;
  if (c->Err) {
    Toast("Could not copy " + c->What + ": " + c->Err->Message());
    return;
  }
  Toast(kit::CopyText(c->Text, "Copied " + c->What, c->What).Toast);
}

}  // namespace bexlune::ui::mainwin
