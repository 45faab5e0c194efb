// The control builders and the pages' rows.

#include <algorithm>
#include <cmath>

#include "ui/kit/choice.h"
#include "ui/kit/controls.h"
#include "ui/kit/sql.h"
#include "ui/kit/detail.h"
#include "ui/settings/settings.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::settings {

namespace {

// Turns the settings into data that another part can draw. Each row is built in two halves: row()
// supplies the searchable text, and a control builder returns a closure that draws a widget on a
// pointer to one value; bind() gets both along with a Settings member. The closures keep no
// setting of their own, so whatever Settings the caller passes is read and edited in place, on
// each draw. staticSections() gathers the rows into blocks and sections in sidebar order, and
// shortcutsSection() makes display-only rows from the shortcut groups it is given.
constexpr float kListWidth = 104;

platform::FontStyle monoField() {
  platform::FontStyle fs;
  fs.Family = theme::kMonoFamily;
  fs.Size = 12.5f;
  return fs;
}

// A grid row and a SQL line at the sizes of this frame.
void preview(Frame& f, Element& into, const Settings& s) {
  // The sample reads the Settings being edited rather than the theme. Rows are drawn in order on
  // one shared copy, so a size that a list above has just written is already the one used here.
  const auto& tk = theme::Of(f);
  auto box = f.Column();
  box.Width(280).Radius(5).Clip().Border(1, tk.Line).Background(tk.Milk);
  platform::FontStyle cell;
  cell.Family = theme::kMonoFamily;
  // Cut to whole points just as fontSize() does, so the sample agrees with the size named in the
  // list: 13.5 is drawn at 13.
  cell.Size = std::trunc(s.GridFontSize);
  auto grid = f.Row();
  grid.Padding(6, 10).Gap(16).AlignItems(platform::Align::Center);
  grid.Add(f.Text("48211", cell).Ellipsis());
  grid.Add(f.Text("paid", cell).Ellipsis());
  // The spacer takes up the free width and pushes the amount to the right edge, as a number column
  // would have it.
  grid.Add(f.Spacer());
  grid.Add(f.Text("84.50", cell).Ellipsis());
  box.Add(grid);
  auto rule = f.Row();
  rule.Height(1).Background(tk.Line);
  box.Add(rule);
  auto sql = f.Row();
  sql.Padding(6, 10);
  auto text = kit::SQL(f, "SELECT id FROM orders;");
  text.FontSize(std::trunc(s.EditorFontSize));
  sql.Add(text);
  box.Add(sql);
  into.Add(box);
}

}  // namespace

// Fills in only the text. The control, changed and reset hooks stay at their defaults until bind()
// or the caller sets them, and the code that draws and restores tests those hooks before calling
// them.
Entry row(std::string id, std::string label, std::string help, std::string keywords) {
  Entry e;
  e.id = std::move(id);
  e.label = std::move(label);
  e.help = std::move(help);
  e.keywords = std::move(keywords);
  return e;
}

// The closure owns its id and label, because it runs on later frames, when the arguments are long
// gone. The scope keeps this switch's identity apart from the other controls in the window.
FieldControl<bool> onOff(std::string id, std::string label) {
  return [id = std::move(id), label = std::move(label)](Frame& f, Element& into, bool* v) {
    auto scope = f.Scope(id);
    into.Add(kit::Switch(f, label, v));
  };
}

// Builds the options so that the current value is among them, even if it is not one of the offered
// steps. With 100, 250, 500 offered and 300 stored, the list becomes 100, 250, 300, 500. When the
// value is already there the given order stands, which lets a list end with 0 for no limit. An
// empty list of values yields the current value alone.
std::vector<kit::Option<int64_t>> intOptions(const std::vector<int64_t>& values,
                                             const std::function<std::string(int64_t)>& name, int64_t current) {
  std::vector<int64_t> vs = values;
  if (std::find(vs.begin(), vs.end(), current) == vs.end()) {
    vs.push_back(current);
    std::sort(vs.begin(), vs.end());
  }
  std::vector<kit::Option<int64_t>> out;
  out.reserve(vs.size());
  for (int64_t v : vs) out.push_back({.Value = v, .Label = name(v)});
  return out;
}

// A list of whole numbers, labelled by name, which must hold a callable since it runs for each
// option.
FieldControl<int64_t> choose(std::string id, std::string label, std::vector<int64_t> values,
                             std::function<std::string(int64_t)> name) {
  // Captured by copy, since the closure outlives this call. The options are rebuilt on each draw
  // because intOptions() depends on the value stored at that moment.
  return [=](Frame& f, Element& into, int64_t* v) {
    auto scope = f.Scope(id);
    into.Add(kit::Select(f, label, v, intOptions(values, name, *v)).Width(kListWidth));
  };
}

// A list of fixed text values. Unlike choose(), it adds no option for a stored value that is
// missing from the list, so the options have to cover the values the field can hold.
FieldControl<std::string> dropDown(std::string id, std::string label, std::vector<kit::Option<std::string>> options,
                                   float width) {
  return [=](Frame& f, Element& into, std::string* v) {
    auto scope = f.Scope(id);
    into.Add(kit::Select(f, label, v, options).Width(width));
  };
}

// Adapts a float field to the whole-number list. The list edits a local copy, which is then stored
// back in the field on each draw, whether or not something was picked.
FieldControl<float> fontSize(std::string id, std::string label, std::vector<int64_t> sizes) {
  return [=](Frame& f, Element& into, float* v) {
    auto scope = f.Scope(id);
    // The fraction is dropped before the options are made: 12.5 becomes 12, so the list shows 12
    // pt and the field holds 12 afterwards. Without this step there would be no whole number to
    // match against the sizes.
    int64_t whole = int64_t(std::trunc(*v));
    into.Add(kit::Select(f, label, &whole, intOptions(sizes, points, whole)).Width(kListWidth));
    *v = float(whole);
  };
}

// The input takes the id itself, so no scope is opened around it as the other builders do. Width,
// font and label are set before styleInput(), which also needs to know whether the field has the
// focus.
FieldControl<std::string> textField(std::string id, std::string label, std::string placeholder, float width) {
  return [=](Frame& f, Element& into, std::string* v) {
    auto field = f.TextInput(id, *v, placeholder);
    field.El.Width(width).Font(monoField()).Label(label);
    into.Add(kit::styleInput(f, field.El, field.El.Focused()));
  };
}

std::string points(int64_t n) { return std::to_string(n) + " pt"; }

// Zero means no age limit rather than no days, so it gets a word. One has its own case to avoid "1
// days"; 30 gives "30 days".
std::string days(int64_t n) {
  if (n == 0) return "Forever";
  if (n == 1) return "1 day";
  return std::to_string(n) + " days";
}

// Gives the number formatter a plain signature in this namespace, so it can be passed to choose()
// as the name function and also used inside help texts.
std::string group(int64_t n) { return kit::group(n); }

// As with days(), 0 stands for no limit and is not shown as a number.
std::string entries(int64_t n) { return n == 0 ? "No limit" : group(n); }

std::string chatDaysLabel(int64_t n) { return n == 0 ? "Forever" : days(n); }

// Built once, on the first call, and shared by later callers. That works because the entries hold
// texts and closures but no setting values; the Settings to show is passed in at draw time. The
// order of the push_back calls is the order of the sidebar, and the first section is also the page
// a view falls back to.
const std::vector<Section>& staticSections() {
  static const std::vector<Section> sections = [] {
    std::vector<Section> out;

    // The last text holds extra search words that are not shown in the row: "colour" finds this
    // entry though neither label nor help contains it. The empty value is what gets stored for
    // System.
    Entry theme = bind(row("theme", "Theme", "System follows your computer's light or dark setting.",
                           "light dark system appearance mode colour color"),
                       &Settings::Theme,
                       dropDown("theme", "Theme mode", {{"", "System"}, {"light", "Light"}, {"dark", "Dark"}}));
    Entry gridFont = bind(row("grid-font", "Grid font", "The monospaced text of data grids; rows grow with it.",
                              "font size text monospace table"),
                          &Settings::GridFontSize, fontSize("grid-font", "Grid font size", {10, 11, 12, 13, 14, 15, 16, 18}));
    Entry editorFont = bind(row("editor-font", "Editor font", "The SQL editor and DDL views.",
                                "font size text monospace sql code"),
                            &Settings::EditorFontSize,
                            fontSize("editor-font", "Editor font size", {11, 12, 13, 14, 15, 16, 18, 20, 22}));
    // No field belongs to this row, so it skips bind() and sets only a control. With no changed or
    // reset hook it never counts as changed, and a restore passes over it. It has to stay below
    // the two font rows, since its help says "above".
    Entry pv = row("preview", "Preview", "At the sizes above.", "font sample");
    pv.control = [](Frame& f, Element& into, Settings& s) { preview(f, into, s); };
    Entry stripes = bind(row("stripes", "Shade every other row",
                             "A faint shade makes a row easier to follow across a wide grid.", "grid rows stripes zebra"),
                         &Settings::StripedRows, onOff("stripes", "Shade every other row of data grids"));
    out.push_back({.id = "appearance",
                   .title = "Appearance",
                   .group = "",
                   .icon = "sliders",
                   .blocks = {{"Theme", {theme}}, {"Text", {gridFont, editorFont, pv}}, {"Data grid", {stripes}}}});

    Entry page = bind(row("page", "Page size",
                          "Rows a table tab loads at a time as you scroll. One tab keeps at most " + group(200000) + ".",
                          "rows load scroll"),
                      &Settings::PageSize, choose("page", "Rows per page", {100, 250, 500, 1000, 2000, 5000}, group));
    // Stored as text with the empty string for the single-key choice. A new choice needs an option
    // here, as dropDown() will not add one for an unlisted value.
    Entry pin = bind(row("pin-keys", "Pin key columns",
                         "Which columns of a table's primary key stay at the left edge when you scroll a wide grid "
                         "sideways: the key's column when it has just one, all of them, or none. Any column can be "
                         "pinned or unpinned from its header's menu.",
                         "freeze sticky primary key pk column left grid scroll"),
                     &Settings::PinKeys,
                     dropDown("pin-keys", "Key columns to pin", {{"", "Single key"}, {"all", "All keys"}, {"none", "Nothing"}}));
    Entry autoOpen = bind(row("detail-auto", "Open the detail pane by itself",
                              "Shows a table tab's detail pane the first time you choose a row or a cell in it. Closing "
                              "it keeps it closed in that tab.",
                              "auto automatic row cell select choose show side panel"),
                          &Settings::DetailAutoOpen, onOff("detail-auto", "Open the detail pane when a row or cell is chosen"));
    Entry types = bind(row("detail-types", "Column types",
                           "Whether the detail pane shows each field's type beside its name: on every field, only on "
                           "the active cell's (the chosen cell, and the field you are typing in), or not at all.",
                           "datatype data type field show hide detail pane"),
                       &Settings::DetailTypes,
                       dropDown("detail-types", "Column types in the detail pane",
                                {{"", "Always"}, {"active", "Active cell"}, {"hidden", "Hidden"}}));
    // A filled group starts a new heading in the sidebar. The next two sections leave theirs empty
    // and so stay under Data; moving one of them to another place in the list would move it to
    // another heading.
    out.push_back({.id = "tables",
                   .title = "Tables",
                   .group = "Data",
                   .icon = "table",
                   .blocks = {{"Loading", {page}}, {"Data grid", {pin}}, {"Detail pane", {autoOpen, types}}}});

    Entry remember = bind(
        row("remember", "Remember the last result of each query tab",
            "A restart shows it again, marked as saved from the last session and not rerun. Kept on this computer, in "
            "bexlune.db: a result is data, so never for a production connection or one in safe mode. Running anything, "
            "or closing the tab or its connection, deletes it; turning this off deletes every result kept now.",
            "results restart saved bexlune.db"),
        &Settings::RememberResults, onOff("remember", "Remember the last result of each query tab"));
    out.push_back({.id = "query-tabs", .title = "Query tabs", .group = "", .icon = "query", .blocks = {{"Results", {remember}}}});

    // The 0 comes last so that Forever ends the list, an order intOptions() keeps as long as the
    // stored value is one of those offered.
    Entry logDays = bind(row("log-days", "Keep entries for",
                             "Older entries are deleted: now when you change it, then once a day.",
                             "days retention history delete"),
                         &Settings::LogDays, choose("log-days", "Days to keep the query log", {7, 30, 90, 365, 0}, days));
    // Here 0 is labelled "No limit" by entries(), while the other counts go through group().
    Entry logEntries = bind(row("log-entries", "Keep at most", "Entries per connection, kept in the query log.",
                                "entries retention history delete"),
                            &Settings::LogEntries,
                            choose("log-entries", "Entries to keep per connection", {10000, 100000, 1000000, 0}, entries));
    Entry warnings = bind(
        row("warnings", "Ask for warnings after editor statements",
            "MySQL and MariaDB keep a statement's warnings until asked. With this on, Bexlune asks (SHOW WARNINGS, in "
            "the query log as internal) after each statement you run in a query tab, and shows them in the debug "
            "pane's Messages tab. It costs a round trip per statement. PostgreSQL sends its notices without being asked.",
            "mysql mariadb show warnings notes messages debug pane"),
        &Settings::ServerWarnings, onOff("warnings", "Ask MySQL and MariaDB for warnings after editor statements"));
    out.push_back({.id = "query-log",
                   .title = "Query log",
                   .group = "",
                   .icon = "log",
                   .blocks = {{"Retention", {logDays, logEntries}}, {"Debug pane", {warnings}}}});

    Entry safe = bind(row("safe", "Safe mode", "Asks before statements that write run without a transaction.",
                          "transaction write confirm"),
                      &Settings::SafeMode, onOff("safe", "Safe mode for new connections"));
    Entry ro = bind(row("ro", "Read-only", "The database refuses every write. Each connection's form can change both.",
                        "write refuse"),
                    &Settings::ReadOnly, onOff("ro", "Read-only for new connections"));
    // Both rows edit starting values for connections made later, as their labels say, which is why
    // the block's title is worded as the start of a sentence.
    out.push_back({.id = "connections",
                   .title = "New connections",
                   .group = "Connections",
                   .icon = "link",
                   .blocks = {{"Start new connections with", {safe, ro}}}});
    return out;
  }();
  return sections;
}

// Makes one block for each group and one row for each shortcut. The rows have no changed or reset
// hook, and the note matters beyond its text: the bar shows a note in place of the restore button,
// so this page offers no restore.
Section shortcutsSection(const std::vector<kit::ShortcutGroup>& groups) {
  Section sec{.id = "shortcuts", .title = "Shortcuts", .group = "Help", .icon = "keyboard", .note = "The keys are fixed for now."};
  for (size_t g = 0; g < groups.size(); g++) {
    Block b{.title = groups[g].Title};
    for (size_t i = 0; i < groups[g].Items.size(); i++) {
      const auto& sc = groups[g].Items[i];
      Entry e;
      // Made from positions, so ids are unique across the section's blocks: the third shortcut of
      // the first group is "k0-2". Labels would not do, as two groups might use the same one.
      e.id = "k" + std::to_string(g) + "-" + std::to_string(i);
      e.label = sc.Label;
      // Joins the key names with spaces, with none at the front, so that a shortcut can be found
      // by its keys: "Ctrl" and "K" become "Ctrl K".
      for (const auto& k : sc.Keys) e.keywords += (e.keywords.empty() ? "" : " ") + k;
      e.plain = true;
      // The keys are copied into the closure, so the section does not depend on the groups staying
      // alive. The Settings argument is unused because there is nothing to edit.
      e.control = [keys = sc.Keys](Frame& f, Element& into, Settings&) { into.Add(kit::Kbd(f, keys)); };
      b.entries.push_back(std::move(e));
    }
    sec.blocks.push_back(std::move(b));
  }
  return sec;
}

}  // namespace bexlune::ui::settings
