// The row detail pane of a table tab: when it shows, what it is given for
// the cursor's row, how its staged values reach the table's overlay, and
// the save of one row without the review.

#include "ui/mainwin/rowdetail.h"

#include "app/hub/openconn.h"
#include "app/hub/settings.h"
#include "app/tabledata/overlay.h"
#include "app/hub/rows.h"
#include "app/tabledata/tabledata.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/mainwin/texts.h"
#include "ui/mainwin/view.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::mainwin {

using platform::Align;
using platform::Element;
using platform::Frame;

// The driver kind picks a first set of bits, then the declared type corrects it. An Int column for
// which BoolOf answers 2 starts with QuickZero and ends with QuickBoolDigit in its place; a staged
// new row then gains QuickDefault on top.
uint8_t quickBits(driver::Kind kind, std::string_view type, bool newRow) {
  uint8_t q = 0;
  switch (kind) {
    case driver::Kind::Other:
    case driver::Kind::Text: q = kit::QuickEmpty; break;
    case driver::Kind::Int:
    case driver::Kind::Float:
    case driver::Kind::Decimal: q = kit::QuickZero; break;
    case driver::Kind::JSON: q = kit::QuickJSON; break;
    default: break;
  }
  int b = app::BoolOf(type, kind);
  if (b == 1) q |= kit::QuickBoolTF;
  if (b == 2) q = uint8_t((q & ~kit::QuickZero) | kit::QuickBoolDigit);
  // An empty string is no valid UUID, so the empty value a text kind was given is taken back.
  if (app::IsUUID(type)) q = uint8_t((q & ~kit::QuickEmpty) | kit::QuickUUID);
  if (newRow) q |= kit::QuickDefault;
  return q;
}

std::pair<uint8_t, bool> nowOf(driver::Kind kind, std::string_view type) {
  // The type's text is looked at for the Time kind alone; other kinds are offered no current
  // value.
  if (kind != driver::Kind::Time) return {kit::NowNone, false};
  auto [t, zone] = app::TemporalOf(type);
  switch (t) {
    // A plain date carries no zone, so the zone found by TemporalOf is passed on for times and
    // date-times only.
    case app::TemporalKind::Date: return {kit::NowDate, false};
    case app::TemporalKind::Time: return {kit::NowTime, zone};
    case app::TemporalKind::DateTime: return {kit::NowDateTime, zone};
    default: return {kit::NowNone, false};
  }
}

// An unknown or empty setting shows all types.
uint8_t detailTypes(std::string_view setting) {
  if (setting == "active") return kit::TypesActive;
  if (setting == "hidden") return kit::TypesHidden;
  return kit::TypesAll;
}

kit::DetailField detailField(app::EditableTable& et, int row, int col, const std::string& rowReason) {
  kit::DetailField fd;
  // The index is not checked here: col must lie within Columns(), which detailPane ensures through
  // Count.
  const driver::Column& c = et.Columns()[size_t(col)];
  // The table's definition may lack this column. Then the type comes from the result's own DBType
  // and the field is not marked NotNull.
  const driver::TableColumn* def = et.Column(col);
  fd.Column = c.Name;
  fd.Type = def && !def->Type.empty() ? def->Type : c.DBType;
  fd.Kind = c.Kind == driver::Kind::JSON ? kit::DetailJSON : c.Kind == driver::Kind::Bytes ? kit::DetailBinary
                                                                                           : kit::DetailText;
  // Lent, not copied: a loaded value may be megabytes.
  auto [value, keep] = et.Lend(row, col);
  fd.Value.Null = value.Null;
  fd.Lent = value.Text;
  // Keep travels in the same field as the lent text, so whoever holds the field holds both.
  fd.Keep = std::move(keep);
  std::string why = et.SetBlock(row, col);
  fd.Editable = why.empty();
  // A reason shared by the whole row is already the pane's Note, so the field repeats nothing and
  // shows just a reason of its own. The binary note is for fields that nothing else blocks.
  if (why != rowReason) fd.Why = why;
  if (why.empty() && fd.Kind == kit::DetailBinary) fd.Why = BinaryWhy;
  fd.Staged = et.Changed(row, col);
  fd.Default = et.Default(row, col);
  fd.NotNull = def && !def->Nullable;
  fd.Quick = quickBits(c.Kind, fd.Type, et.State(row) == app::RowInserted);
  auto [now, zone] = nowOf(c.Kind, fd.Type);
  fd.Now = now;
  fd.Zone = zone;
  return fd;
}

void TablePart::detailPane(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, app::Tab& tab,
                      tabView& tv) {
  const auto& tk = theme::Of(f);
  app::EditableTable* et = app::TableData::Of(tab).Editable().get();
  auto cur = tv.grid.CursorCell();
  // The cursor can outlast the rows or columns it was set on. Everything after this block indexes
  // with cur.Row and cur.Col, so both bounds must be checked first.
  if (!et || !cur.Ok || cur.Row >= et->Len() || cur.Col >= int(et->Columns().size())) {
    tv.pane.Hide();
    auto col = f.Column().Key("detail-empty").Width(340).Shrink(0).AlignSelf(Align::Stretch).Padding(12).Gap(8)
                   .Background(tk.Sunken).SetRole(platform::Role::Group).Label("Detail pane");
    kit::EdgeLine(col, kit::Edge::Left, 1, tk.Line);
    auto head = f.Row().AlignItems(Align::Center);
    head.Add(f.Text("Detail").FontWeight(600));
    head.Add(f.Spacer());
    auto close = kit::Button(f, "", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "close",
                                     .AccessibleLabel = "Close detail pane"});
    close.Key("close");
    if (close.Clicked()) tv.showDetail(false);
    head.Add(close);
    col.Add(head);
    col.Add(f.Text("Choose a cell to see its row.").FontSize(12.5f).TextColor(tk.Muted));
    into.Add(col);
    return;
  }
  int row = cur.Row;
  std::string reason = et->RowBlock(row);
  kit::DetailPaneProps p;
  p.Row = row;
  // Rows count from 0 in the table and from 1 on screen: row 0 is titled "Row 1".
  p.Title = et->State(row) == app::RowInserted ? std::string("New row") : "Row " + group(row + 1);
  p.Subtitle = tab.Table.Name;
  p.Note = reason;
  p.Editable = reason.empty();
  p.Count = int(et->Columns().size());
  // The callback borrows et and the local reason, so it must not be called after this function
  // returns.
  p.Field = [et, row, &reason](int i) { return detailField(*et, row, i, reason); };
  // What the fields are described from: the staged changes (and whether
  // they are being committed), the rows loaded, the table's definition and
  // the row's block. While none moves, the pane keeps the fields it was
  // given and a value of megabytes is not copied again on every frame.
  {
    uint64_t v = 0x9e3779b97f4a7c15ull;
    // Multiplying after each xor makes the order of the inputs count. Whatever detailField comes
    // to depend on must be mixed in as well, or the pane goes on showing old fields.
    auto mix = [&v](uint64_t x) { v = (v ^ x) * 0x100000001b3ull + 0x7f4a7c15ull; };
    mix(oc->Changes ? oc->Changes->Version() : 0);
    mix(oc->Changes && oc->Changes->Committing());
    // The address stands for the identity of the loaded rows, and the length beside it tells apart
    // a set that has grown in place.
    mix(uint64_t(reinterpret_cast<uintptr_t>(et->Rows().get())));
    mix(uint64_t(et->Len()));
    mix(uint64_t(reinterpret_cast<uintptr_t>(&et->Table())));
    mix(std::hash<std::string>{}(reason));
    // Setting the low bit keeps the version from ever being 0.
    p.Version = v | 1;
  }
  p.Cursor = cur.Col;
  p.Types = detailTypes(settings().DetailTypes);
  // While a commit is running the row is reported as unchanged, even though its staged change
  // still exists.
  p.Changed = !et->RowChange(row).empty() && !(oc->Changes && oc->Changes->Committing());
  p.Production = oc->Profile.Env == conn::EnvProduction;
  kit::DetailPaneResult r = kit::DetailPane(f, into, tv.pane, p);

  // Stages are applied before Revert and Save are looked at, so a value handed over in the same
  // frame is part of what gets saved. The first refusal puts its reason in the notice and drops
  // the stages after it; those before it remain staged.
  for (const auto& s : r.Stages) {
    Status st = s.Default ? et->SetDefault(row, s.Col) : et->Set(row, s.Col, driver::Cell{s.Value.Null, s.Value.Text});
    if (!st) {
      tv.notice = sentence(st.error().Message());
      break;
    }
    tv.notice.clear();
  }
  // Revert wins if both are asked for in one frame.
  if (r.Revert) {
    et->RevertRow(row);
    tv.notice.clear();
  } else if (r.Save) {
    saveRow(oc, *et, row);
  }
  if (r.Close) tv.showDetail(false);
}

void TablePart::saveRow(const std::shared_ptr<app::OpenConn>& oc, app::EditableTable& et, int row) {
  std::string id = et.RowChange(row);
  // An empty id means the row has nothing staged, and commitRefused is then not even asked.
  if (id.empty() || review_->commitRefused(*oc, "save this row")) return;
  if (oc->Profile.Env == conn::EnvProduction) {
    // On a production connection nothing is committed here. The request is parked with the
    // connection's id and the row's change id until the user confirms it.
    review_->prod = {.open = true,
            .conn = oc->ID(),
            .row = id,
            .title = "Save this row to " + oc->Profile.Name + "?",
            .action = "Save this row"};
    return;
  }
  review_->commit(oc, id, false);
}

}  // namespace bexlune::ui::mainwin
