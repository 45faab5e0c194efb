// The query tab: the SQL editor over the tab's text, the toolbar that
// runs and cancels, the result strip and the body of the result shown,
// the commit bar of the editor's transaction and the run question.

#include "ui/mainwin/query.h"

#include <fmt/format.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "app/hub/openconn.h"
#include "app/connecting/connecting.h"
#include "app/connecting/sqllang.h"
#include "app/tabledata/copyrows.h"
#include "app/tabledata/export.h"
#include "app/tabledata/resultedit.h"
#include "app/runs/runs.h"
#include "app/tabledata/tabledata.h"
#include "app/workspace/workspace.h"
#include "base/text.h"
#include "core/driver/driver.h"
#include "ui/kit/copy.h"
#include "ui/kit/choice.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/names.h"
#include "ui/kit/icons.h"
#include "ui/kit/results.h"
#include "ui/kit/sql.h"
#include "ui/kit/status.h"
#include "ui/mainwin/view.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::mainwin {

using namespace std::chrono_literals;
using platform::Align;
using platform::Element;
using platform::Frame;
using platform::Justify;
using platform::Key;
using platform::Mods;
using platform::Role;

// Fills the list with empty grids up to i, so a result can be drawn before the ones ahead of it
// ever were. Each grid is its own allocation: a reference returned here survives later growth of
// the vector, and ends when results() clears the list for another run.
resultGrid& queryView::gridAt(size_t i) {
  while (grids.size() <= i) grids.push_back(std::make_unique<resultGrid>());
  return *grids[i];
}

// ---------------------------------------------------------------------------
// Find.

namespace {

// ASCII letters fold by table; other code points through ICU's simple
// case folding (one code point to one, so lengths in code points keep).
constexpr auto kAsciiFold = [] {
  std::array<char32_t, 128> t{};
  for (int i = 0; i < 128; i++) t[size_t(i)] = char32_t(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  return t;
}();

// ASCII, the bulk of SQL and most cells, is answered from the table without a call into ICU. Both
// ways map one code point to one, which foldedHas relies on when it compares position by position.
char32_t foldRune(char32_t c) {
  if (c < 128) return kAsciiFold[c];
  return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}

// The folded code point at s[i] and its length in bytes.
inline char32_t foldedAt(std::string_view s, size_t i, size_t* n) {
  size_t j = i;
  // NextUTF8 moves j past the code point, so the difference to i is the step the callers' loops
  // take to the next one.
  const char32_t c = NextUTF8(s, &j);
  *n = j - i;
  return foldRune(c);
}

}  // namespace

// The result counts code points, not bytes: "É" is two bytes in s and one element here. It is the
// form foldedHas expects of its needle.
std::u32string folded(std::string_view s) {
  std::u32string out;
  for (size_t i = 0, n = 0; i < s.size(); i += n) out += foldedAt(s, i, &n);
  return out;
}

// The needle must be folded already; the hay is folded as it is read, so no copy of a cell is
// made. An empty needle is found in everything. Looking for "rd" in "Order": 'o' is passed over at
// 0, 'r' matches at 1, then 'd' at 2 completes the needle.
bool foldedHas(std::string_view hay, std::u32string_view needle) {
  if (needle.empty()) return true;
  const char32_t first = needle[0];
  // Every code point takes at least one byte: a rest shorter than the
  // needle in code points cannot hold it.
  for (size_t i = 0, n = 0; i + needle.size() <= hay.size(); i += n) {
    if (foldedAt(hay, i, &n) != first) continue;
    // k counts the needle's code points matched and j is the byte position in the hay. When the
    // hay ends first, k stays short of the needle's length and the search moves on by one code
    // point from i.
    size_t j = i + n, k = 1, m = 0;
    while (k < needle.size() && j < hay.size() && foldedAt(hay, j, &m) == needle[k]) j += m, k++;
    if (k == needle.size()) return true;
  }
  return false;
}

// Folds the needle on each call. Where one needle meets many texts, fold it once and call
// foldedHas, as rowFind does.
bool containsFold(std::string_view text, std::string_view needle) { return foldedHas(text, folded(needle)); }

// Compares the whole names after folding, so "Orders" and "ORDERS" are the same name, while
// "Orders " with its trailing space is another one: callers trim first.
bool sameNameFold(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

// Meant to be called on every frame with the field's text: the same text, spaces around it aside,
// returns early and keeps the progress of the scan. Any other text drops the rows found and starts
// over.
void rowFind::Set(std::string_view text) {
  text = TrimUnicodeSpace(text);
  if (text == raw_) return;
  raw_ = std::string(text);
  text_ = folded(raw_);
  // With no rows remembered, the next Step takes whatever it is given as new and begins at row 0.
  of_ = nullptr;
  next_ = 0;
  found_.clear();
}

// Scans on from where the last call stopped and returns true once all rows loaded so far were
// looked at. The length is read anew on each call, so rows that arrive later are picked up from
// next_ without a restart. The rows found stay in ascending order, each once, because the scan
// leaves a row at its first matching cell.
bool rowFind::Step(const app::Rows& rows, std::chrono::nanoseconds budget, const Now& now) {
  // Rows are told apart by address. Another object, such as the result of a new run, makes the old
  // row numbers meaningless, so they are dropped.
  if (of_ != &rows) {
    of_ = &rows;
    next_ = 0;
    found_.clear();
  }
  // Nothing to look for counts as done. The found list is then empty, which does not mean "no
  // match": callers ask Active() before they use it.
  if (text_.empty()) return true;
  const int n = rows.Len();
  const int cols = int(rows.Columns().size());
  const auto until = now() + budget;
  // The clock is read once per block of cells, not per cell.
  constexpr int block = 2048;
  int cells = 0;
  app::NumberRoom room;
  while (next_ < n) {
    for (int c = 0; c < cols; c++) {
      app::CellView v = rows.View(next_, c, room);
      if (!v.Null && foldedHas(v.Text, text_)) {
        found_.push_back(next_);
        break;
      }
    }
    next_++;
    // A row without columns still counts as one cell, so the clock is read even then. With 10
    // columns the count reaches 2048 after 205 rows (2050 cells), and the clock is looked at
    // there.
    cells += std::max(cols, 1);
    if (cells >= block) {
      cells = 0;
      // Leaves only between rows, after next_ moved on, so the next call neither skips a row nor
      // finds one twice.
      if (now() >= until) break;
    }
  }
  return next_ >= n;
}

// Completes the scan within this call by giving Step a budget it will not use up. It goes on from
// the progress already made, and blocks the calling thread for the rows that are left.
void rowFind::Finish(const app::Rows& rows) {
  Step(rows, std::chrono::hours(24), [] { return std::chrono::steady_clock::now(); });
}

// ---------------------------------------------------------------------------
// Editable results.

grid::CellView resultEditRows::Cell(int row, int col) const {
  // The grid counts the rows it shows, the table its own. Each method here takes the grid's number
  // through at() first, as applyResultEdit does for edits.
  app::CellView c = e->Cell(at(row), col);
  return {c.Null, c.Text};
}

grid::RowState resultEditRows::State(int row) const {
  switch (e->State(at(row))) {
    case app::RowInserted: return grid::RowState::New;
    case app::RowDeleted: return grid::RowState::Deleted;
    default: return grid::RowState::Plain;
  }
}

// The cell moves into the member value_ instead of a local, so that the text handed out still has
// an owner after the return. The next call replaces it, so a caller must be done with one value
// before it asks for another.
grid::GridValue resultEditRows::Value(int row, int col) const {
  auto [cell, ok] = e->Value(at(row), col);
  value_ = std::move(cell);
  return {{value_.Null, value_.Text}, ok};
}

// Turns positions in the grid into rows of the result. With found {2, 5, 9}, the chosen {0, 2}
// become {2, 9}. A null found means no filter and returns the positions as they are; an empty one
// is a filter that matched nothing and returns none. Positions outside the list are dropped.
std::vector<int> resultRowsOf(const std::vector<int>& chosen, const std::vector<int>* found) {
  if (!found) return chosen;
  std::vector<int> out;
  out.reserve(chosen.size());
  for (int i : chosen)
    if (i >= 0 && size_t(i) < found->size()) out.push_back((*found)[size_t(i)]);
  return out;
}

// Carries one edit of the grid to the table. An empty answer means it was taken, or was of a kind
// not handled here; otherwise the answer is the sentence to show, which resultBody puts in the
// tab's notice.
std::string applyResultEdit(app::EditableTable& e, const resultEditRows& rows, const grid::GridEdit& ed) {
  Status st;
  switch (ed.Kind) {
    case grid::GridEditKind::Set: st = e.Set(rows.at(ed.Row), ed.Col, driver::Cell{ed.Value.Null, ed.Value.Text}); break;
    case grid::GridEditKind::Null: st = e.Set(rows.at(ed.Row), ed.Col, driver::Cell{true, ""}); break;
    case grid::GridEditKind::Delete: {
      // All rows are translated before the table changes and go over in one call. Deleting them
      // one by one could shift what the later numbers stand for.
      std::vector<int> at;
      at.reserve(ed.Rows.size());
      for (int r : ed.Rows) at.push_back(rows.at(r));
      st = e.Delete(at);
      break;
    }
    case grid::GridEditKind::Restore: e.Restore(rows.at(ed.Row)); break;
    case grid::GridEditKind::Blocked: {
      // Nothing is changed in this case: the grid reports an edit it did not allow, and the table
      // is asked for the reason.
      std::string why = e.EditBlock(rows.at(ed.Row), ed.Col);
      return why.empty() ? "Edit it in a table tab." : sentence(why);
    }
    default: break;
  }
  return st ? std::string() : sentence(st.error().Message());
}

// ---------------------------------------------------------------------------
// Snippets.

std::vector<platform::MenuItem> snippetMenu(const std::vector<store::Snippet>& snippets, std::string_view profile,
                                            bool saving) {
  using platform::MenuItem;
  // The Ids given here and in openSnippetMenu ("save", "open:" or "delete:" before a snippet's ID)
  // are what snippetChosen takes apart. A new kind of item needs a branch there too.
  std::vector<MenuItem> items;
  MenuItem save = MenuItem::Action("Save as snippet…");
  save.Id = "save";
  // Off while a save is under way, in step with saveSnippet, which ignores a second one until the
  // first has answered.
  save.Disabled = saving;
  items.push_back(std::move(save));
  items.push_back(MenuItem::Separator());
  std::vector<MenuItem> open = openSnippetMenu(snippets, profile);
  items.insert(items.end(), open.begin(), open.end());
  // Without snippets the menu ends after the disabled line that openSnippetMenu put in, as there
  // is nothing to delete.
  if (snippets.empty()) return items;
  items.push_back(MenuItem::Separator());
  std::vector<MenuItem> del;
  for (const store::Snippet& sn : snippets) {
    // The ellipsis tells that a question follows: choosing the item opens the delete dialog and
    // removes nothing yet.
    MenuItem it = MenuItem::Action(sn.Name + "…");
    it.Id = "delete:" + sn.ID;
    del.push_back(std::move(it));
  }
  items.push_back(MenuItem::Sub("Delete snippet", std::move(del)));
  return items;
}

// Shared by the Snippets menu and the "Nothing run yet" view. It returns at least one item: with
// no snippets a disabled line says so, and having no Id of an action it starts nothing.
std::vector<platform::MenuItem> openSnippetMenu(const std::vector<store::Snippet>& snippets, std::string_view profile) {
  using platform::MenuItem;
  std::vector<MenuItem> items;
  if (snippets.empty()) {
    MenuItem none = MenuItem::Action("No snippets saved for " + std::string(profile));
    none.Disabled = true;
    items.push_back(std::move(none));
    return items;
  }
  for (const store::Snippet& sn : snippets) {
    MenuItem it = MenuItem::Action(sn.Name);
    it.Id = "open:" + sn.ID;
    items.push_back(std::move(it));
  }
  return items;
}

void askSnippetName(const app::Tab& t, queryView& qv) {
  // Only a tab that holds no snippet and still has its default title starts with an empty name.
  // Any other title, given by hand or by the snippet open in it, is offered as the name.
  bool fresh = app::Workspace::Of(t).SnippetID().empty() && defaultTitle(t.Title);
  qv.snippet.Show(fresh ? std::string() : t.Title);
  qv.snippetErr.clear();
  // Forgets a name refused in an earlier dialog, so the first submit of this one saves and does
  // not replace.
  qv.replace.clear();
}

// True while the name in the field is the one saveSnippet was told exists already. Typing another
// name turns the button back from Replace to Save, so agreeing to overwrite one snippet does not
// carry over to a second.
bool replacing(const queryView& qv) {
  return !qv.replace.empty() && sameNameFold(qv.replace, TrimUnicodeSpace(qv.snippet.Value));
}

// ---------------------------------------------------------------------------
// Editor marks.

platform::Color scaledAlpha(platform::Color c, double share) {
  // Multiplies the alpha the colour already has, and does not set it outright. An opaque colour at
  // share 0.06 gives 255 * 0.06 + 0.5 = 15.8, stored as 15. Results outside 0 to 1 are held at 0
  // and 255, as the cast to a byte could not hold them.
  double a = double(c.A) / 255 * share;
  c.A = a <= 0 ? 0 : a >= 1 ? 255 : uint8_t(255 * a + 0.5);
  return c;
}

// No value means no mark in the gutter, for statements that wait or were not run. Of the finished
// ones, a write inside a transaction that is still open gets Butter instead of Ok, as it is not
// committed yet. A cancelled statement counts as failed but is muted, not shown as a danger.
std::optional<platform::Color> statementTone(const theme::Tokens& tk, const app::RunResult& r, bool txOpen) {
  switch (r.State) {
    case app::ResultRunning: return tk.Select;
    case app::ResultDone: return txOpen && r.InTx && r.Writes ? tk.Butter : tk.Ok;
    case app::ResultFailed: return r.Err && cancelledErr(*r.Err) ? tk.Muted : tk.Danger;
    case app::ResultWaiting:
    case app::ResultNotRun: break;
  }
  return std::nullopt;
}

uint64_t marksSig(const app::Run* run, bool txOpen) {
  if (!run) return 0;
  // A run without results gives 7 or 8, so it differs from the 0 of no run at all.
  uint64_t sig = 31 * uint64_t(run->Results.size()) + (txOpen ? 8 : 7);
  // InTx adds 0 or 1 to a multiple of 3, so it cannot be mistaken for a change of state. The
  // factor 131 makes the order of the results count; overflow wraps, which is harmless for a value
  // that is only compared.
  for (const auto& r : run->Results) sig = sig * 131 + 3 * uint64_t(r->State) + (r->InTx ? 1 : 0);
  return sig;
}

// Updates m and returns whether its band or gutter differs from before. queryTab calls it twice in
// a frame: on the real marks before drawing, and on a copy afterwards to learn whether the next
// frame would look different.
bool markEditor(const theme::Tokens& tk, const app::Run* run, bool txOpen, uint64_t bufVersion,
                const std::optional<app::RunTarget>& target, editorMarks& m) {
  bool changed = false;
  // The band behind the one statement the keys would run, in a text of several.
  if (target && target->Of > 1 && target->Count == 1) {
    // Both line numbers belong to the band. The colour is part of the comparison below, so a
    // change of theme repaints it.
    editorMarks::Band b{size_t(target->FirstLine), size_t(target->LastLine), scaledAlpha(tk.Select, 0.06)};
    if (m.band.size() != 1 || m.band[0] != b) {
      m.band = {b};
      changed = true;
    }
  } else if (!m.band.empty()) {
    m.band.clear();
    changed = true;
  }
  // The gutter: the statements of the last run, while its text is the editor's.
  uint64_t sig = marksSig(run, txOpen);
  // Finding the lines below walks the text once for each result, so it is done only when the run,
  // its states, the text or the theme changed. What the band reported must still be returned here.
  if (m.set && run == m.of && sig == m.sig && bufVersion == m.ver && &tk == m.tk) return changed;
  m.set = true;
  m.of = run;
  m.sig = sig;
  m.ver = bufVersion;
  m.tk = &tk;
  std::vector<editorMarks::Gutter> g;
  // The offsets of the results fit only the text that ran. Once the editor's version moves on, the
  // gutter is emptied and not left beside the wrong lines. A restored run, or one without a
  // version, cannot be matched to the text at all.
  if (run && !run->Restored && run->Version() != 0 && run->Version() == bufVersion) {
    const std::string& text = run->Text();
    for (const auto& r : run->Results) {
      auto tone = statementTone(tk, *r, txOpen);
      if (!tone || r->Start < 0 || size_t(r->Start) > text.size()) continue;
      size_t line = size_t(std::count(text.begin(), text.begin() + r->Start, '\n'));
      g.push_back({line, *tone});
    }
  }
  if (g != m.gutter) {
    m.gutter = std::move(g);
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Running.

std::pair<std::shared_ptr<app::Tab>, queryView*> View::activeQuery() {
  // The one place where the window's commands find the tab they act on. An empty pair means no
  // hub, no active connection, or an active tab of another kind. The view is made here when a
  // command arrives before the tab was first drawn; the tab's view owns it, and the pointer is
  // only borrowed.
  if (!a) return {};
  auto oc = activeConn();
  if (!oc) return {};
  auto t = oc->ActiveTab();
  if (!t || t->Kind != app::TabQuery) return {};
  tabView& tv = conn(oc->ID()).tab(t->ID);
  if (!tv.query) tv.query = std::make_unique<queryView>();
  return {t, tv.query.get()};
}

// Without an active query tab the command does nothing. Otherwise it takes the same way as the
// keys and the toolbar, questions before a run included.
void View::RunStatement(bool all) {
  if (auto [t, qv] = activeQuery(); t) query_->runQuery(t, *qv, all);
}

void View::ExplainStatement() {
  if (auto [t, qv] = activeQuery(); t) query_->explainQuery(t, *qv);
}

// Run, explain and run again all end here. A plan that could not be made leaves its message in the
// notice; one that needs a confirmation waits in the view until queryDialogs has an answer; any
// other starts at once. A plan that was made also clears an older notice.
void QueryPart::startPlan(Result<app::RunPlan> plan, queryView& qv) {
  if (!plan) {
    qv.notice = plan.error().Message();
    return;
  }
  qv.notice.clear();
  if (plan->Confirm) {
    // The plan itself is kept, not the wish to run: what starts after the answer is what the
    // question was about, even if the editor's text has changed meanwhile. The flag is separate
    // because the dialog closes itself through it.
    qv.ask = std::move(*plan);
    qv.asking = true;
    return;
  }
  runs().StartRun(*plan);
}

// Plans from the tab's model, not from the editor's buffer, so textOut must have carried the
// latest keystrokes over before this is called within a frame.
void QueryPart::runQuery(const std::shared_ptr<app::Tab>& t, queryView& qv, bool all) {
  startPlan(runs().PlanRun(t, all), qv);
}

void QueryPart::explainQuery(const std::shared_ptr<app::Tab>& t, queryView& qv) { startPlan(runs().PlanExplain(t), qv); }

void QueryPart::ShowDebugTab(std::string_view id) { debug_.ShowDebugTab(id); }

// ---------------------------------------------------------------------------
// The tab's frame.

namespace {

// Tools at the end of a bar (padded 10 at each end) that become the items
// of one menu where they would run past the bar's end (a narrow work area
// beside the assistant), and come back side by side once the room left
// holds them again. Decided from the frame before.
struct barFold {
  // Kept from frame to frame by the bar, since a frame knows only the sizes of the one before.
  // Overran sets it and Room clears it, each asking for another frame to show the change.
  bool folded = false;
  float width = 0;  // the tools' width when last shown side by side
  // While side by side: bar is where the bar was, end where its last
  // tool ended. Folds once the tools' width is known.
  void Overran(Frame& f, platform::Rect bar, float end) {
    // No width means the bar was not laid out yet. The 10 is the bar's end padding and the half
    // unit absorbs rounding: with the right edge at 800, tools ending at 790.5 still fit.
    if (bar.W <= 0 || folded || end <= bar.Right() - 10 + 0.5f) return;
    // Folding before the width is known would leave Room comparing with 0, and it would unfold at
    // once. Until then the bar is only drawn again, to be measured.
    if (width > 0) folded = true;
    f.Redraw();
  }
  // While folded: free is the room the bar has for them, the menu's
  // button (more wide) included.
  void Room(Frame& f, platform::Rect bar, float more, float free) {
    // Unfolding asks for 16 more than the tools need, so a bar at the limit does not flip between
    // the two forms on each frame. Tools of 300 come back at 316 of free room, not at 300.
    if (bar.W <= 0 || more <= 0 || free < width + 16) return;
    folded = false;
    f.Redraw();
  }
};

// The model's text into the editor's buffer when the model changed it
// (a snippet opened, the first frame), and the editor's edits and
// selection back into the model.
void textIn(app::Tab& t, queryView& qv) {
  if (!qv.ed.Buffer) qv.ed.Buffer = std::make_shared<editor::TextBuffer>();
  auto& b = *qv.ed.Buffer;
  // Equal versions mean the buffer already holds the model's text, apart from edits that textOut
  // will carry back. Setting it again would put the selection back to the model's.
  if (t.Editor.Version == qv.modelVersion) return;
  b.SetText(t.Editor.Text);
  qv.ed.Sel.Anchor = b.At(size_t(std::max<int64_t>(0, t.Editor.SelStart)));
  qv.ed.Sel.Caret = b.At(size_t(std::max<int64_t>(0, t.Editor.SelEnd)));
  qv.modelVersion = t.Editor.Version;
  // Notes the version after SetText, so that textOut does not take the text just loaded for an
  // edit by the user.
  qv.bufVersion = b.Version();
}

// Selects a span of the editor's text (byte offsets, clamped) and brings
// it into view.
void selectInEditor(queryView& qv, int64_t from, int64_t to) {
  // The buffer is made when the tab is first drawn; before that there is nothing to select in.
  if (!qv.ed.Buffer) return;
  auto& b = *qv.ed.Buffer;
  size_t len = b.Text().size();
  qv.ed.Sel.Anchor = b.At(std::min(len, size_t(std::max<int64_t>(0, from))));
  qv.ed.Sel.Caret = b.At(std::min(len, size_t(std::max<int64_t>(0, to))));
  qv.ed.RevealCaret = true;
}

// The counterpart of textIn, run after the editor has handled the frame's input. Both recorded
// versions are brought up to date at the end of a change, otherwise the next textIn would see a
// newer model and load the text back over the buffer.
void textOut(app::Tab& t, queryView& qv) {
  auto& b = *qv.ed.Buffer;
  if (b.Version() != qv.bufVersion) {
    // One change since the model's text (a keystroke): that span alone,
    // edited in place; else the whole text.
    const editor::TextBuffer::Change& c = b.LastChange();
    // The short way needs all of this: the last change is the only one since the model was in
    // step, the model did not move by itself, and the sizes agree. Typing 2 bytes over 3 selected
    // ones in a text of 10 leaves 9, and 10 + 2 equals 9 + 3.
    bool one = c.Version == b.Version() && c.Version == qv.bufVersion + 1 && t.Editor.Version == qv.modelVersion &&
               t.Editor.Text.size() + c.Added == b.Bytes() + c.Removed;
    size_t from = one ? b.Offset(c.At) : 0;
    std::string added;
    if (one) b.ReadInto(from, from + c.Added, added);
    // Replace may turn the span down; the whole text is then set, so the model ends up equal to
    // the buffer either way.
    if (!one || !t.Editor.Replace(int64_t(from), int64_t(c.Removed), added)) t.Editor.SetText(b.Text());
    qv.bufVersion = b.Version();
    qv.modelVersion = t.Editor.Version;
  }
  // The selection goes over on each frame, edit or not, because moving the caret alone changes
  // which statement a run would take.
  t.Editor.Select(int64_t(b.Offset(qv.ed.Sel.Anchor)), int64_t(b.Offset(qv.ed.Sel.Caret)));
}

// What the model's error marks are for: 0 when they are not of the
// current text.
uint64_t errorMarksSig(const app::EditorState& ed) {
  // Mixes the version with the number of marks: version 5 with 2 marks gives 5000015 + 2. Marks
  // made for an older version give 0, so they vanish as soon as the text is edited.
  return ed.MarksVersion == ed.Version ? ed.Version * 1000003 + ed.Marks.size() : 0;
}

// The marks into the editor: the band as line backgrounds, the statements
// of the last run and the model's error marks of the current text in the
// gutter (an error's mark, with its message, wins on its line).
void marksIn(const theme::Tokens& tk, const app::Tab& t, queryView& qv, bool changed) {
  const auto& ed = t.Editor;
  uint64_t errs = errorMarksSig(ed);
  // Rebuilding is skipped while neither the band and gutter nor the error marks changed. The
  // caller's flag comes from markEditor in the same frame.
  if (!changed && errs == qv.marks.errsOf) return;
  qv.marks.errsOf = errs;
  qv.ed.LineBackgrounds.clear();
  for (const auto& b : qv.marks.band)
    for (size_t l = b.First; l <= b.Last; l++) qv.ed.LineBackgrounds[l] = b.Colour;
  // The gutter and the errors share one map keyed by line, so it is emptied and filled in this
  // order; an error assigned later takes the place of the statement's mark.
  qv.ed.Marks.clear();
  for (const auto& g : qv.marks.gutter) qv.ed.Marks[g.Line] = {editor::MarkKind::Info, "", g.Colour};
  if (!errs) return;
  for (const app::EditorMark& m : ed.Marks) {
    editor::Pos p = qv.ed.Buffer->At(size_t(std::max<int64_t>(0, m.Start)));
    qv.ed.Marks[p.Line] = {editor::MarkKind::Error, m.Message, tk.Danger};
  }
}

}  // namespace

// Draws the tab and acts on it, in an order that matters: the model's text goes into the editor
// first, then the bars, editor and results are built, then the edits go back to the model. Only
// after that do keys, dialogs and pending choices act, so they work on the text as it now is and
// do not change a run while it is being drawn.
void QueryPart::queryTab(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                    const std::shared_ptr<app::Tab>& t, tabView& tv) {
  if (!tv.query) {
    // A tab shown for the first time (a new one) takes the keyboard.
    tv.query = std::make_unique<queryView>();
    tv.query->ed.TakeFocus = true;
  }
  queryView& qv = *tv.query;
  // Zero stands for a split not set yet. The value is the editor's share of both panes in percent,
  // kept between 10 and 90 by the divider.
  if (qv.split == 0) qv.split = 42;
  // These are the keys the editor passes over, and they must match the shortcuts read below. A
  // shortcut added there alone could be taken by the editor.
  if (qv.ed.KeyBindings.empty()) {
    qv.ed.KeyBindings = {{Key::Enter, Mods::Ctrl}, {Key::Enter, Mods::Ctrl | Mods::Shift}, {platform::KeyChar('e'), Mods::Ctrl | Mods::Shift}};
    qv.ed.AccessibleLabel = "SQL editor";
  }
  if (auto src = connecting().CompletionSourceOf(oc); src != qv.completer) {
    // The view keeps the source itself because the editor is given only a bare pointer to it.
    qv.completer = src;
    qv.ed.Completer = src.get();
  }
  textIn(*t, qv);
  // Coloured by the connection's flavour, as its completer lexes: a key
  // then hands the completer the statement at the caret, not the script.
  qv.ed.Buffer->SetLanguage(app::SQLLanguage(oc->Profile.Engine.String()));
  // Read before the editor is drawn, so it belongs to the text and caret this frame began with.
  // The end of this method compares it with the target after the keystrokes.
  std::optional<app::RunTarget> target = runs().RunTarget(t);
  bool txOpen = app::Runs::Of(*oc).Tx().Status != driver::TxStatus::Idle;
  marksIn(tk, *t, qv, markEditor(tk, t->Run().get(), txOpen, t->Editor.Version, target, qv.marks));
  const std::string hint = targetHint(target);
  const bool unsaved = t->Unsaved();

  // The run keys; the editor leaves them to the tab.
  std::optional<int> keyed;
  // The numbers are shared with what queryToolbar returns: 0 runs the statement, 1 runs all, 2
  // explains.
  if (f.Shortcut(Key::Enter, Mods::Ctrl)) keyed = 0;
  else if (f.Shortcut(Key::Enter, Mods::Ctrl | Mods::Shift)) keyed = 1;
  else if (f.Shortcut(platform::KeyChar('e'), Mods::Ctrl | Mods::Shift)) keyed = 2;

  auto col = f.Column().Key("query").Grow().MinHeight(0);
  std::optional<int> act = queryToolbar(f, tk, col, oc, t, qv, hint);
  if (!qv.notice.empty()) {
    auto s = f.Scope("notice");
    if (kit::Banner(f, col, 1, qv.notice, "Dismiss")) qv.notice.clear();
  }
  if (app::Runs::Of(*oc).TxErr()) {
    auto s = f.Scope("tx-err");
    kit::Banner(f, col, 2, sentence(app::Runs::Of(*oc).TxErr()->Message()), "");
  }
  if (app::Workspace::Of(*oc).SnippetsErr()) {
    auto s = f.Scope("snippets-err");
    kit::Banner(f, col, 2, "Could not read the snippets of " + oc->Profile.Name + ": " + app::Workspace::Of(*oc).SnippetsErr()->Message() + ".", "");
  }

  // The editor takes its share of the height of the two panes together,
  // as laid out in the last frame (the first frame grows both).
  auto top = f.Column().Key("sql").MinHeight(0).Shrink(1);
  auto bottom = f.Column().Key("results").MinHeight(0).Grow().Shrink(1);
  // Sums the panes' heights from the last frame. With 600 and a split of 42 the editor gets 252;
  // at least 60 is kept for it, so a small window with a low split does not hide it.
  float total = top.LastRect().H + bottom.LastRect().H;
  if (total > 0) top.Height(std::max(60.0f, total * qv.split / 100));
  else top.Grow(qv.split), bottom.Grow(100 - qv.split);
  // In a scope of its own, the editor keeps its identity (and with it the
  // keyboard focus) whatever the toolbar and banners above it show.
  editor::EditorResult er = [&] {
    auto s = f.Scope("editor");
    return kit::SQLEditor(f, qv.ed);
  }();
  er.El.Grow().MinHeight(0).FocusHome();
  top.Add(er.El);
  col.Add(top);
  auto divider = f.Column().Key("split").Height(5).Shrink(0).JustifyContent(Justify::Center).SetRole(Role::Group)
                     .Label("Resize the editor").PointerCursor(platform::Cursor::ResizeV);
  divider.Add(f.Row().Height(1).Background(divider.Hovered() || divider.Pressed() ? tk.Select : tk.Line));
  if (divider.DoubleClicked()) qv.split = 42;
  // The movement is turned into percent of both panes: 30 down in a total of 600 adds 5, from 42
  // to 47. Without a laid-out height there is nothing to divide by, so a drag is ignored.
  if (auto d = divider.DragDelta(); d.Y != 0 && total > 0)
    qv.split = std::clamp(qv.split + d.Y / total * 100, 10.0f, 90.0f);
  col.Add(divider);
  results(f, tk, bottom, oc, t, qv);
  col.Add(bottom);
  // An unknown outcome keeps the bar in view even when the transaction reads as idle, since the
  // bar is what offers to reconnect.
  if (oc->State == app::ConnOpen && (app::Runs::Of(*oc).Tx().Status != driver::TxStatus::Idle || app::Runs::Of(*oc).Unknown()))
    commitBar(f, tk, col, oc, qv);
  into.Add(col);

  // Must come before any run below: the plan is made from the model, and without this a key
  // pressed right after typing would run the text without the last characters.
  textOut(*t, qv);
  editorChanged(t);
  // Keys the editor took whole need no frame after this one when nothing
  // built before it shows what they changed: the run target's hint, the
  // tab's unsaved mark (in the tab strip), the editor's marks.
  if (er.Settled && !keyed && !act) {
    std::optional<app::RunTarget> now = runs().RunTarget(t);
    // The question is put to a copy. Updating the real marks here would make the next frame find
    // nothing new, and marksIn would not bring them into the editor.
    editorMarks m = qv.marks;
    // Each of these was drawn before the editor took the keys. If one now differs, the frame is
    // out of date and the usual next one must follow.
    if (targetHint(now) == hint && t->Unsaved() == unsaved &&
        !markEditor(tk, t->Run().get(), txOpen, t->Editor.Version, now, m) &&
        errorMarksSig(t->Editor) == qv.marks.errsOf)
      f.KeysSettled();
  }
  // A key wins over a toolbar click in the same frame, so at most one run is started from here.
  if (!keyed) keyed = act;
  if (keyed) {
    if (qv.ed.Menu.Open) {
      editor::CloseCompletions(qv.ed);
      f.Redraw();  // the list drawn in this frame goes in the next
    }
    if (*keyed == 2) explainQuery(t, qv);
    else runQuery(t, qv, *keyed == 1);
  }
  queryDialogs(f, oc, t, qv);
  // The action is taken out before it is called, so it runs once, and one that sets a new pending
  // action does not have it wiped. It comes last because it may replace the run or tab state that
  // the code above still reads.
  if (qv.pending) std::exchange(qv.pending, nullptr)();
}

// Returns 0 for a click on Run and 2 for Explain, or nothing. Run all, the choices of the menus
// and the snippets go through qv.pending instead, and Cancel acts at once.
std::optional<int> QueryPart::queryToolbar(Frame& f, const theme::Tokens& tk, Element& into,
                                      const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t,
                                      queryView& qv, const std::string& hint) {
  std::optional<int> act;
  auto bar = f.Row().Key("toolbar").Height(38).Shrink(0).Padding(10, 0, 10, 0).Gap(8).AlignItems(Align::Center)
                 .Background(tk.Chrome);
  kit::EdgeLine(bar, kit::Edge::Bottom, 1, tk.Line);
  auto scope = f.Scope("toolbar");
  // The transaction mode and Snippets at the right. Where they do not fit
  // beside Run, Explain leaves the bar (Run's menu and Ctrl+Shift+E keep
  // it) and the mode and the snippets are the items of one menu.
  barFold& fit = bar.State<barFold>("fit");
  bar.WatchSize();  // resized, the fold is decided again at once
  const platform::Rect box = bar.LastRect();
  float explainW = 0;
  if (t->Running()) {
    auto cancel = kit::Button(f, "Cancel", {.Small = true, .Icon = "stop", .Keys = {"Ctrl", "."}});
    kit::Tip(f, cancel, oc->Profile.Engine == conn::EngineSQLite ? "Cancel the running statement"
                                                                  : "Cancel the running statement on the server");
    if (cancel.Clicked()) cancelActive();
    bar.Add(cancel);
    bool paused = runPaused(t->Run().get());
    bar.Add(kit::Spinner(f, 14, tk.Select, !paused).SetRole(Role::Image).Label(paused ? "Paused" : "Running"));
    RunningText rt = runningText(t->Run().get(), f.Now());
    bar.Add(f.Text(rt.Text).Key("running").Font(kit::Figures(12)).TextColor(tk.Muted).Shrink(1).MinWidth(0).Ellipsis());
    // Asks for the next frame when the elapsed time's text would change. A paused run shows no
    // moving time and needs none.
    if (!paused) f.RedrawAfter(rt.Delay);
  } else {
    std::string busy = oc->WorkBusy();
    // The connection must be open and not held by other work. WorkBusy gives the reason as text,
    // which is shown further on in place of the hint.
    bool blocked = oc->State != app::ConnOpen || !busy.empty();
    platform::MenuItem all = platform::MenuItem::Action("Run all", "Ctrl+Shift+↵");
    all.Id = "run-all";
    all.Disabled = blocked;
    platform::MenuItem ex = platform::MenuItem::Action("Explain", "Ctrl+Shift+E");
    ex.Id = "explain";
    ex.Subtitle = "The plan, without running the statement";
    ex.Disabled = blocked;
    const platform::MenuItem ways[] = {all, ex};
    auto s = f.Scope("run");
    kit::SplitButtonResult run = kit::SplitButton(
        f, "Run", ways,
        {.Style = kit::ButtonPrimary, .Small = true, .Icon = "play", .Keys = {"Ctrl", "↵"}, .Disabled = blocked,
         .MenuLabel = "More ways to run"});
    kit::Tip(f, run.Main, "Run the statement under the cursor, or the selection");
    if (run.Main.Clicked() && !blocked) act = 0;
    // A choice acts once the menu is closed, at the end of the frame.
    if (run.Chosen == "run-all") qv.pending = [this, t, &qv] { runQuery(t, qv, true); };
    else if (run.Chosen == "explain") qv.pending = [this, t, &qv] { explainQuery(t, qv); };
    bar.Add(run.Root);
    if (!fit.folded) {
      auto exb = kit::Button(f, "Explain", {.Style = kit::ButtonBorderless, .Small = true, .Disabled = blocked});
      kit::Tip(f, exb, "Show the plan without running the statement (Ctrl+Shift+E)");
      if (exb.Clicked() && !blocked) act = 2;
      bar.Add(exb);
      // Explain's width with the gap of 8 beside it, or 0 before its first layout. It is part of
      // what unfolding needs, because Explain leaves the bar along with the other tools.
      explainW = exb.LastRect().W > 0 ? exb.LastRect().W + 8 : 0;
    }
    if (!busy.empty()) {
      bar.Add(f.Text(busy).FontSize(12).TextColor(tk.Muted).Shrink(1).MinWidth(0));
    } else if (!hint.empty()) {
      bar.Add(f.Row().Width(1).Height(16).Shrink(0).Background(tk.Line));
      bar.Add(f.Text(hint).Key("target").Font(kit::Figures(12)).TextColor(tk.Muted).Shrink(1).MinWidth(0).Ellipsis());
    }
  }
  auto gap = f.Spacer();
  gap.Key("gap");
  bar.Add(gap);
  // The controls below write to mode, while was keeps the value the frame began with, so both
  // forms of the bar share one place that stores a change.
  int mode = oc->ManualCommit() ? 1 : 0;
  int was = mode;
  std::string snippet;  // the snippet item chosen
  if (fit.folded) {
    using platform::MenuItem;
    auto more = kit::Button(f, "", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "more",
                                    .AccessibleLabel = "More query tools"});
    more.Key("more");
    kit::Tip(f, more, "The transaction mode and snippets");
    std::vector<MenuItem> items;
    items.push_back(MenuItem::Title("Transaction mode"));
    MenuItem autoc = MenuItem::Radio("Autocommit", mode == 0);
    autoc.Id = "mode:auto";
    MenuItem manual = MenuItem::Radio("Manual commit", mode == 1);
    manual.Id = "mode:manual";
    items.push_back(std::move(autoc));
    items.push_back(std::move(manual));
    items.push_back(MenuItem::Separator());
    items.push_back(
        MenuItem::Sub("Snippets", snippetMenu(app::Workspace::Of(*oc).Snippets(), oc->Profile.Name, qv.saving)));
    std::string chosen = kit::DropMenu(f, more, "more-menu", items, platform::Placement::BelowEnd);
    // This menu mixes two kinds of Ids. What is not a mode goes on to snippetChosen, and an empty
    // answer means nothing was chosen.
    if (chosen == "mode:auto") mode = 0;
    else if (chosen == "mode:manual") mode = 1;
    else snippet = chosen;
    bar.Add(more);
    // The free room is the spacer's width plus the button the tools would replace. With tools of
    // 300, a gap of 290 and a button of 28 give 318, which is over 316 and unfolds them.
    fit.Room(f, box, more.LastRect().W, gap.LastRect().W + more.LastRect().W);
  } else {
    auto seg =
        kit::SegmentedSmall(f, "Transaction mode", &mode, {{"Autocommit"}, {"Manual commit", "lock"}}).Key("mode");
    kit::Tip(f, seg,
             "Autocommit commits each statement as it runs; with manual commit they run in a transaction you commit "
             "or roll back");
    bar.Add(seg);
    auto s = f.Scope("snippets");
    auto sn = kit::Button(f, "Snippets", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "chevron-down"});
    std::vector<platform::MenuItem> items = snippetMenu(app::Workspace::Of(*oc).Snippets(), oc->Profile.Name, qv.saving);
    snippet = kit::DropMenu(f, sn, "menu", items, platform::Placement::BelowEnd);
    bar.Add(sn);
    // Recorded only when both were laid out, as a half-measured width would unfold the bar too
    // early. It is set before Overran, which needs it to fold.
    if (seg.LastRect().W > 0 && sn.LastRect().W > 0) fit.width = seg.LastRect().W + 8 + sn.LastRect().W + explainW;
    fit.Overran(f, box, sn.LastRect().Right());
  }
  // Stored only on a real change, so that merely drawing the bar does not mark the mode as set by
  // hand.
  if (mode != was) {
    app::Runs::Of(*oc).manualSet = true;
    app::Runs::Of(*oc).manual = mode == 1;
  }
  if (!snippet.empty()) qv.pending = [this, snippet, oc, t, &qv] { snippetChosen(snippet, oc, t, qv); };
  into.Add(bar);
  return act;
}

// ---------------------------------------------------------------------------
// Results.

void QueryPart::results(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                   const std::shared_ptr<app::Tab>& t, queryView& qv) {
  // Draws the lower pane: the hints while nothing was run, else the strip of results and the body
  // of the one shown. What a click here starts is put in qv.pending, because a new run would
  // replace the one being drawn.
  const auto& run = t->Run();
  if (!run || run->Results.empty()) {
    auto col = f.Column().Key("nothing-run").Grow().AlignItems(Align::Center).JustifyContent(Justify::Center)
                   .Padding(24).Gap(14);
    col.Add(kit::EmptyState(f, "Nothing run yet", "Results show up here, a tab for each statement you run."));
    col.Add(kit::ShortcutList(f, {{{"Ctrl", "↵"}, "Run the statement under the cursor"},
                                  {{"Ctrl", "Shift", "↵"}, "Run all"},
                                  {{"Ctrl", "Shift", "E"}, "Explain, without running"},
                                  {{"Ctrl", "."}, "Cancel"}})
                .Key("shortcuts"));
    // The two buttons side by side, or one above the other where the work
    // area is narrower than the two.
    struct buttonsFit {
      bool stacked = false;
      float wide = 0;  // their width side by side, when last shown so
    };
    buttonsFit& fit = col.State<buttonsFit>("buttons");
    col.WatchSize();
    // The 48 is the column's padding of 24 on both sides. Buttons that take 298 need a column of
    // 346 to stand side by side; the arrangement changes only when this test and the present state
    // disagree.
    if (const float room = col.LastRect().W - 48; fit.wide > 0 && room > 0 && (fit.wide > room) != fit.stacked) {
      fit.stacked = !fit.stacked;
      f.Redraw();
    }
    auto buttons = (fit.stacked ? f.Column() : f.Row()).Key("buttons").Gap(8).AlignItems(Align::Center);
    float wide = 8;  // the buttons' own widths (their row is cut to the room)
    {
      auto s = f.Scope("open-snippet");
      auto open = kit::Button(f, "Open a snippet", {.Small = true, .Icon = "chevron-down"});
      std::vector<platform::MenuItem> items = openSnippetMenu(app::Workspace::Of(*oc).Snippets(), oc->Profile.Name);
      std::string chosen = kit::DropMenu(f, open, "menu", items);
      if (!chosen.empty()) qv.pending = [this, chosen, oc, t, &qv] { snippetChosen(chosen, oc, t, qv); };
      buttons.Add(open);
      wide += open.LastRect().W;
    }
    {
      auto s = f.Scope("from-log");
      auto log = kit::Button(f, "From the query log", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "log"});
      kit::Tip(f, log, "Show the query log: Open in query tab reopens a statement");
      if (log.Clicked()) ShowDebugTab("queries");
      buttons.Add(log);
      // Both widths must be known, else the sum is dropped by setting 0. With 130 and 160 it is 8
      // + 130 + 160 = 298.
      wide = log.LastRect().W > 0 && wide > 8 ? wide + log.LastRect().W : 0;
    }
    // The stacking above was decided with the old width, so a new one asks for another frame.
    if (wide > 0 && wide != fit.wide) {
      fit.wide = wide;
      f.Redraw();
    }
    col.Add(buttons);
    into.Add(col);
    return;
  }
  // The view holds on to the run it last drew, which allows comparing its statements with the new
  // one's and keeps the results alive that the grids were filled from.
  if (qv.gridsOf != run) {
    // A re-run of the same statements keeps the grids; another run starts fresh.
    if (!sameStatements(qv.gridsOf.get(), run.get())) {
      qv.grids.clear();
      // Lets shownResult choose the result again; a tab picked in the old run says nothing about
      // different statements.
      qv.picked = false;
    }
    qv.gridsOf = run;
  }
  if (run->Restored) {
    auto s = f.Scope("restored");
    if (kit::Banner(f, into, 1, restoredText(*run, WallClock()), "Run"))
      qv.pending = [this, t, &qv] { runQuery(t, qv, false); };
  }
  int shown = shownResult(run->Results, qv.pick, qv.picked);
  std::vector<kit::ResultTab> tabs;
  tabs.reserve(run->Results.size());
  const bool open = app::Runs::Of(*oc).Tx().Status != driver::TxStatus::Idle;
  for (const auto& r : run->Results) tabs.push_back(stripTab(*r, open));
  bool rerunOff = run->Running() || oc->State != app::ConnOpen || !oc->WorkBusy().empty();
  int picked = shown;
  kit::ResultTabsResult strip = kit::ResultTabs(f, into, tabs, &picked, runSummary(*run), !run->Restored, rerunOff);
  // The choice shows in the next frame: the body below is still drawn for shown, which was settled
  // before the strip.
  if (strip.Changed) {
    qv.pick = picked;
    qv.picked = true;
  }
  if (strip.Rerun) qv.pending = [this, t, &qv] { startPlan(runs().PlanRerun(t), qv); };
  if (shown < 0) return;
  // Each result gets a scope by its index, so the find box, menus and grid of one do not pass
  // their state to the next when the strip is switched.
  auto s = f.Scope(uint64_t(shown));
  auto body = f.Column().Key("body").Grow().MinHeight(0);
  resultBody(f, tk, body, oc, t, *run, size_t(shown), qv);
  into.Add(body);
}

// Draws one result by its state. States with nothing to tabulate draw a card or plan and return;
// those with rows, even of a running, cancelled or failed statement, break out of the switch to
// the shared part: notices, toolbar, grid, copy, edits and footer, in that order.
void QueryPart::resultBody(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                      const std::shared_ptr<app::Tab>& t, const app::Run& run, size_t i, queryView& qv) {
  const auto& rp = run.Results[i];
  app::RunResult& r = *rp;
  auto card = [&](std::string title, std::string detail, std::string note = {}) {
    // The offsets are copied into the action, so it does not depend on the result still being
    // there at the end of the frame. The card offers the jump only if showInEditor allows it for
    // the version the editor holds.
    if (kit::ResultSummary(f, into, title, detail, note, showInEditor(run, qv.modelVersion)))
      qv.pending = [&qv, from = r.Start, to = r.Start + int64_t(r.SQL.size())] { selectInEditor(qv, from, to); };
  };
  // Known columns are enough: a query that returned no rows still gets its grid, while a command
  // without columns gets a card.
  bool hasRows = r.Rows && !r.Rows->Columns().empty();
  switch (r.State) {
    case app::ResultWaiting: card(r.Verb, fmt::format("waiting for statement {}", r.N - 1)); return;
    case app::ResultRunning:
      if (!hasRows) {
        card(r.Verb, "running · Ctrl+. cancels");
        return;
      }
      break;
    case app::ResultNotRun: card(r.Verb, notRun(run)); return;
    case app::ResultFailed:
      if (r.Err && cancelledErr(*r.Err)) {
        if (!hasRows || r.Rows->Len() == 0) {
          card(r.Verb, stoppedText(oc->Profile.Engine == conn::EngineSQLite, r.Took));
          return;
        }
        // The rows read before the cancel stay in view, told as kept.
        auto s = f.Scope("cancelled");
        kit::Banner(f, into, kit::BannerInfo, cancelledKept(r.Took, r.Rows->Len()), "");
        break;
      }
      resultError(f, tk, into, oc, run, r, qv);
      if (!hasRows) return;
      break;
    case app::ResultDone:
      if (r.IsPlan) {
        resultGrid& rg = qv.gridAt(i);
        // The findings are copied once for each result, recognised by its address, and not on
        // every frame.
        if (rg.findingsOf != &r) {
          rg.findings.clear();
          for (const auto& fd : r.Findings) rg.findings.push_back({fd.Line, fd.Text});
          rg.findingsOf = &r;
        }
        auto s = f.Scope("plan");
        into.Add(kit::PlanView(f, r.Plan, rg.findings));
        return;
      }
      if (!hasRows) {
        std::string cmd = commandOf(r);
        std::string detail = doneDetail(r, app::Runs::Of(*oc).Tx().Status != driver::TxStatus::Idle);
        std::string note;
        if (r.Writes && r.InTx && app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Active)
          note = "What it changed is in the open transaction only: other sessions see the old values until you "
                 "commit, and Roll back gives them back.";
        card(cmd, detail, note);
        if (kit::ResultFooter(f, into, {duration(r.Took)}, r.Messages, r.N)) ShowDebugTab("messages");
        return;
      }
      break;
  }
  // Rows.
  if (r.Paused()) {
    auto s = f.Scope("pause");
    auto [more, stop] = kit::AskBar(f, into, "Paused at 10,000 rows",
                                    "The query has more rows. Load more reads up to 200,000; or stop here and add a LIMIT.",
                                    "Load more", "Stop here");
    // Either answer lets the waiting statement go on: true to read further, false to end with the
    // rows it has.
    if (more) r.Resume(true);
    else if (stop) r.Resume(false);
  } else if (r.Rows->Truncated()) {
    auto s = f.Scope("cap");
    std::string text = r.Stopped ? "Stopped at " + group(r.Rows->Len()) +
                                       " rows; the query had more. Add a filter or a LIMIT to see the rest."
                                 : "200,000 rows loaded, the most one tab keeps. Add a filter or a LIMIT to see the rest.";
    kit::Banner(f, into, 0, text, "");
  }
  resultGrid& rg = qv.gridAt(i);
  app::Rows* rows = r.Rows.get();
  // Columns can arrive after the rows object was made, so the count is compared along with the
  // address. Otherwise the grid's columns are kept as they are.
  if (rg.colsOf != rows || rg.colsN != rows->Columns().size()) {
    rg.colsOf = rows;
    rg.colsN = rows->Columns().size();
    rg.cols = GridColumns(rows->Columns());
  }
  // The result toolbar: whether the rows can be edited, find in the loaded
  // rows, and the table they come from.
  app::ResultEdit edit = tableData().ResultEdit(t, rp);
  auto tools = f.Row().Key("rtool").Height(38).Shrink(0).Padding(10, 0, 10, 0).Gap(8).AlignItems(Align::Center);
  kit::EdgeLine(tools, kit::Edge::Bottom, 1, tk.Line);
  if (!edit.Short.empty()) {
    auto s = f.Scope("edit");
    auto pill = kit::Pill(f, edit.Table ? "key" : "lock", edit.Short, edit.Table != nullptr);
    // In a narrow bar the pill gives up room first (its text ends in an
    // ellipsis; the whole of it is its label and tooltip).
    pill.SetRole(Role::Status).Label(edit.Short).Shrink(1).MinWidth(48);
    if (!edit.Why.empty()) kit::Tip(f, pill, edit.Why);
    tools.Add(pill);
  }
  std::string findLabel = fmt::format("Find in result {}", r.N);
  auto field = f.TextInput("find", rg.findText, "Find in " + rowsText(rows->Len()));
  field.El.Label(findLabel).Width(240).MinWidth(120).Shrink(1).FontSize(12);
  kit::styleInput(f, field.El, field.El.Focused()).Height(26);
  tools.Add(field.El);
  rg.find.Set(rg.findText);
  if (rg.find.Active()) {
    // Searches for one slice of time per frame, so a large result does not hold up the window. The
    // count shown grows until the scan is done.
    bool done = rg.find.Step(*rows, FindBudget, [] { return std::chrono::steady_clock::now(); });
    std::string state = group(int64_t(rg.find.Found().size())) + " of " + rowsText(rows->Len());
    if (!done) {
      state += " · searching…";
      f.Redraw();  // the scan goes on in the next frame
    }
    tools.Add(f.Text(state).Key("found").Font(kit::Figures(12)).TextColor(tk.Muted).SetRole(Role::Status).Label(state));
  }
  auto gap = f.Spacer();
  gap.Key("gap");
  tools.Add(gap);
  const std::string n = std::to_string(i + 1);
  // The tools at the right: Copy as, Save and Open <table>. Where they do
  // not fit beside the find box at its narrowest (a narrow window beside
  // the assistant), they are the items of one menu instead; they come back
  // when there is room for them again.
  barFold& fit = tools.State<barFold>("fit");
  tools.WatchSize();
  auto endMark = f.Row().Key("end").Width(0).Shrink(0);
  platform::Rect bar = tools.LastRect();
  // The end mark has no width of its own; it sits one gap of 8 behind the last tool, so its left
  // edge less 8 is where the tools ended in the last frame.
  fit.Overran(f, bar, endMark.LastRect().X - 8);
  bool complete = resultComplete(run, r);
  bool source = !edit.Source.Name.empty();
  int copyKind = 0;
  std::optional<app::ResultFormat> saveAs;
  bool openTable = false;
  const std::string openLabel = "Open " + edit.Source.Name;
  if (fit.folded) {
    auto more = kit::Button(f, "", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "more",
                                    .AccessibleLabel = "More tools for result " + n});
    more.Key("more");
    kit::Tip(f, more, "Copy, save or open the rows");
    std::vector<platform::MenuItem> items = {platform::MenuItem::Action("Copy as CSV"),
                                             platform::MenuItem::Action("Copy as JSON")};
    if (complete) {
      items.push_back(platform::MenuItem::Separator());
      items.push_back(platform::MenuItem::Action("Save as CSV\u2026"));
      items.push_back(platform::MenuItem::Action("Save as JSON\u2026"));
    }
    if (source) {
      items.push_back(platform::MenuItem::Separator());
      items.push_back(platform::MenuItem::Action(openLabel));
    }
    std::string chosen = kit::DropMenu(f, more, "more-menu", items, platform::Placement::BelowEnd);
    tools.Add(more);
    // These menus answer with the item's label, as the items carry no Id. The texts compared here
    // must therefore change together with the labels above.
    if (chosen == "Copy as CSV") copyKind = int(grid::GridCopyKind::CSV);
    else if (chosen == "Copy as JSON") copyKind = int(grid::GridCopyKind::JSON);
    else if (chosen.starts_with("Save as ")) saveAs = chosen.starts_with("Save as JSON") ? app::FormatJSON : app::FormatCSV;
    else if (source && chosen == openLabel) openTable = true;
    // Room again (the find box back at its widest, the gap wide enough):
    // the tools side by side.
    fit.Room(f, bar, more.LastRect().W,
             gap.LastRect().W + std::max(0.0f, field.El.LastRect().W - 120) + more.LastRect().W);
  } else {
    auto acts = f.Row().Key("acts").Gap(8).Shrink(0).AlignItems(Align::Center);
    // Copying the chosen cells, or every row shown, as CSV or JSON.
    {
      auto copy = kit::Button(f, "Copy as", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "copy",
                                             .AccessibleLabel = "Copy result " + n + " as"});
      copy.Key("copy");
      kit::Tip(f, copy, "Copy the cells chosen, or every row shown when none are");
      std::vector<platform::MenuItem> kinds = {platform::MenuItem::Action("Copy as CSV"),
                                               platform::MenuItem::Action("Copy as JSON")};
      std::string chosen = kit::DropMenu(f, copy, "copy-menu", kinds, platform::Placement::BelowEnd);
      acts.Add(copy);
      if (chosen == "Copy as CSV") copyKind = int(grid::GridCopyKind::CSV);
      else if (chosen == "Copy as JSON") copyKind = int(grid::GridCopyKind::JSON);
    }
    // Saving every row to a file, only once the result is whole and its own.
    if (complete) {
      auto save = kit::Button(f, "Save", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "save",
                                          .AccessibleLabel = "Save result " + n});
      save.Key("save");
      kit::Tip(f, save, "Save every row of the result to a file");
      std::vector<platform::MenuItem> formats = {platform::MenuItem::Action("Save as CSV\u2026"),
                                                 platform::MenuItem::Action("Save as JSON\u2026")};
      std::string chosen = kit::DropMenu(f, save, "save-menu", formats, platform::Placement::BelowEnd);
      acts.Add(save);
      if (!chosen.empty()) saveAs = chosen.starts_with("Save as JSON") ? app::FormatJSON : app::FormatCSV;
    }
    if (source) {
      auto s = f.Scope("open-table");
      acts.Add(f.Row().Width(1).Height(16).Shrink(0).Background(tk.Line));
      auto open = kit::Button(f, openLabel, {.Style = kit::ButtonBorderless, .Small = true, .Icon = "table"});
      kit::Tip(f, open, "Open " + edit.Source.String() + " in a table tab, filtered to these rows");
      openTable = open.Clicked();
      acts.Add(open);
    }
    if (float w = acts.LastRect().W; w > 0) fit.width = w;
    tools.Add(acts);
  }
  if (saveAs) review_->saveResult(qv, run, r, *saveAs);
  if (openTable)
    qv.pending = [this, t, rp, &qv] {
      // Runs at the end of the frame, as opening a table changes the tabs while this one is being
      // drawn. A failure is told in this tab's notice.
      if (auto opened = tableData().OpenResultTable(t, rp); !opened) qv.notice = sentence(opened.error().Message());
    };
  if (oc->Changes && oc->Changes->Len() > 0) review_->changesButton(f, tools, oc, &qv.discardAsk);
  tools.Add(endMark);
  into.Add(tools);
  if (!qv.saveErr.empty() && kit::Banner(f, into, kit::BannerDanger, qv.saveErr, "Dismiss")) qv.saveErr.clear();
  // What reads the found rows (a copy, a delete) completes the scan first,
  // so it acts on every row found.
  if (rg.find.Active())
    for (const platform::Event& e : f.Events())
      if (e.Type == platform::EventType::KeyDown && platform::Has(e.Mods, Mods::Ctrl) &&
          (e.Key == platform::KeyChar('c') || e.Key == Key::Backspace))
        rg.find.Finish(*rows);
  // Points at the live list and is no copy: when Finish adds rows later in this frame, the grid's
  // source and the copy below see them too.
  const std::vector<int>* only = rg.find.Active() ? &rg.find.Found() : nullptr;
  grid::GridRows* src = &rg.src;
  rg.grid.Editable = edit.Table != nullptr;
  rg.grid.NoSort = true;
  rg.grid.NoDetail = true;
  rg.grid.NoDuplicate = true;
  rg.grid.CopyAs = {{grid::GridCopyKind::CSV, ""}, {grid::GridCopyKind::JSON, ""}};
  // Both sources live in the grid's state, so the pointer stays valid for the grid. The unused
  // table is let go when the result cannot be edited, and only narrows either source to the rows
  // found.
  if (edit.Table) {
    rg.edit.e = edit.Table;
    rg.edit.only = only;
    src = &rg.edit;
  } else {
    rg.edit.e.reset();
    rg.src.rows = rows;
    rg.src.only = only;
  }
  grid::DataGridResult gr = grid::DataGrid(f, rg.grid, rg.cols, src);
  gr.El.Key("grid").Grow().MinHeight(0);
  into.Add(gr.El);
  if (gr.Copied > 0) Toast("Copied " + (gr.Copied == 1 ? std::string("1 cell") : group(gr.Copied) + " cells") + " as TSV");
  if (!gr.CopyFailed.empty()) Toast(gr.CopyFailed);
  // The grid's menu copies its block (the cursor cell at least); the
  // toolbar's copies the cells chosen, or every row shown when none are.
  bool fromMenu = gr.CopyAs == grid::GridCopyKind::CSV || gr.CopyAs == grid::GridCopyKind::JSON;
  // The grid's own menu wins over the toolbar, and it also decides below that its block is taken
  // even if no cells were selected.
  if (fromMenu) copyKind = int(gr.CopyAs);
  if (copyKind != 0) {
    // Rows are the result's; every row found first.
    if (only) rg.find.Finish(*rows);
    std::pair<std::vector<int>, std::vector<int>> block;
    if (fromMenu || rg.grid.SelectedCells() > 0) block = rg.grid.Block();
    auto& [chosen, cols] = block;
    // No block means every row shown and every column. The length is taken after the scan was
    // finished, so it covers all matches.
    if (chosen.empty() || cols.empty()) {
      chosen.resize(size_t(src->Len()));
      for (size_t k = 0; k < chosen.size(); k++) chosen[k] = int(k);
      cols.resize(rows->Columns().size());
      for (size_t k = 0; k < cols.size(); k++) cols[k] = int(k);
    }
    const int kind = copyKind;
    const std::string format(copyFormatName(kind));
    // Grid positions become result rows here. With rows 4, 7 and 8 found and nothing selected, the
    // positions 0, 1, 2 turn into 4, 7, 8.
    auto out = app::CopyRows(rows, kind, resultRowsOf(chosen, only), cols);
    if (!out) Toast("Could not copy as " + format + ": " + sentence(out.error().Message()));
    else Toast(kit::CopyText(out->Text, copiedToast(out->Rows, 0, format), "as " + format).Toast);
  }
  if (edit.Table && gr.Edit.Kind != grid::GridEditKind::None) {
    if (gr.Edit.Kind == grid::GridEditKind::Delete && only) rg.find.Finish(*rows);
    std::string refused = applyResultEdit(*edit.Table, rg.edit, gr.Edit);
    // An edit that went through clears an old notice, while a frame in which the grid reports
    // another kind leaves it alone.
    bool acted = gr.Edit.Kind == grid::GridEditKind::Set || gr.Edit.Kind == grid::GridEditKind::Null ||
                 gr.Edit.Kind == grid::GridEditKind::Delete || gr.Edit.Kind == grid::GridEditKind::Restore;
    if (!refused.empty()) qv.notice = refused;
    else if (acted) qv.notice.clear();
  }
  // The order decides: a paused statement is asked for first so it does not read as loading, and a
  // cancelled one before the general failure, which it also is.
  std::string state = r.Paused()                      ? "paused · Ctrl+. cancels"
                      : r.State == app::ResultRunning ? "loading… Ctrl+. cancels"
                      : r.State == app::ResultFailed && r.Err && cancelledErr(*r.Err) ? "cancelled"
                      : r.State == app::ResultFailed  ? "read before it failed"
                                                      : duration(r.Took);
  int64_t cells = rg.grid.SelectedCells();
  std::string chosen = cells > 1 ? group(cells) + " cells chosen" : "";
  if (kit::ResultFooter(f, into, {resultRowsText(r, &rg.find), state, chosen}, r.Messages, r.N))
    ShowDebugTab("messages");
}

// Expects a result that failed, with its error set. Errors from the server bring a message, detail
// and hint of their own; for others only the general message is shown.
void QueryPart::resultError(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                       const app::Run& run, const app::RunResult& r, queryView& qv) {
  (void)tk;
  kit::ResultErrorProps p;
  p.N = r.N;
  const auto* se = As<driver::ServerError>(*r.Err);
  p.Message = se ? std::string_view(se->Message) : std::string_view(r.Err->Message());
  p.View = &qv.errView;
  if (se) p.Detail = se->Detail, p.Hint = se->Hint;
  // A negative position means the error names no place. For a restored run the place is still
  // told, but without the jump.
  if (r.ErrPos >= 0) {
    p.Position = fmt::format("at line {}, column {}", r.ErrLine, r.ErrCol);
    if (!run.Restored) p.GoTo = fmt::format("Go to line {}", r.ErrLine);
  }
  bool txFailed = r.InTx && app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Failed;
  if (txFailed) p.Action = "Roll back";
  int first = 0, last = 0;
  // Results carry numbers from 1, so 0 can mean that none was found. With 3, 4 and 5 not run,
  // first is 3 and last is 5, and the note says "Statements 3–5 were not run."
  for (const auto& x : run.Results)
    if (x->State == app::ResultNotRun) {
      if (!first) first = x->N;
      last = x->N;
    }
  if (first)
    p.Note = first == last ? fmt::format("Statement {} was not run.", first)
                           : fmt::format("Statements {}–{} were not run.", first, last);
  p.Copy = true;
  kit::ResultErrorResult res = kit::ResultError(f, into, p);
  if (res.Action && txFailed) endTx(oc, false);
  if (res.GoTo)
    // The server's offset while the editor holds the text that ran; its
    // line and column once the text moved on.
    qv.pending = [&qv, pos = r.ErrPos, line = r.ErrLine, col = r.ErrCol, same = showInEditor(run, qv.modelVersion)] {
      if (!qv.ed.Buffer) return;
      auto& b = *qv.ed.Buffer;
      int64_t at = pos;
      if (!same) {
        size_t l = std::min(b.LineCount() - 1, size_t(std::max(1, line) - 1));
        at = int64_t(b.Offset({l, std::min(b.Line(l).size(), size_t(std::max(1, col) - 1))}));
      }
      selectInEditor(qv, at, at);
    };
  if (res.Copy) {
    // The whole message: the error's own text holds only the head of a huge one.
    const bool huge = se && se->Message.size() > driver::ErrorTextBytes;
    Toast(kit::CopyText(huge ? se->Text() : r.Err->Message(), "Copied the error", "the error").Toast);
  }
}

// ---------------------------------------------------------------------------
// The commit bar and the questions.

void QueryPart::commitBar(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                     queryView& qv) {
  (void)tk;
  // The bar is built from the connection's transaction on every frame and keeps nothing itself.
  // Cancel, reconnect and rollback act at once; only a commit to production stops for a question.
  const app::TxState& tx = app::Runs::Of(*oc).Tx();
  kit::CommitBarProps p;
  p.Name = oc->Profile.Name;
  p.Env = oc->Profile.Env == conn::EnvProduction ? "production"
          : oc->Profile.Env == conn::EnvStaging  ? "staging"
          : oc->Profile.Env == conn::EnvDev      ? "dev"
                                                 : "local";
  p.Writes = tx.Writes;
  p.Failed = tx.Status == driver::TxStatus::Failed;
  p.Busy = !oc->WorkBusy().empty();
  // The transaction itself holds the connection's work while it is being ended, which tells this
  // apart from a statement that keeps the connection busy.
  p.Ending = oc->work == app::WorkHolder::Tx;
  p.Unknown = app::Runs::Of(*oc).Unknown();
  // A failed or unknown transaction shows no running time, so it asks for no frames to move it.
  if (!p.Failed && !p.Unknown) {
    // The clock ticks once a second while the transaction is open.
    TxClock clock = txClock(tx.Since, WallClock());
    p.Clock = clock.Text;
    f.RedrawAfter(clock.Delay);
  }
  if (p.Ending && !p.Unknown) {
    // A COMMIT or ROLLBACK that waits long says the server is not answering.
    TxClock quiet = noAnswer(oc->Profile.Name, app::Runs::Of(*oc).endingAt, WallClock());
    p.NoAnswer = quiet.Text;
    f.RedrawAfter(quiet.Delay);
  }
  kit::CommitBarResult r = kit::CommitBar(f, into, p);
  if (r.Cancel) runs().CancelEndTx(oc);
  if (r.Reconnect) connecting().Reconnect(oc->ID());
  if (r.RollBack) endTx(oc, false);
  if (r.Commit) {
    // The question is drawn by queryDialogs later in the same frame, which ends the transaction
    // when it is confirmed.
    if (p.Env == "production") qv.commitAsk = true;
    else endTx(oc, true);
  }
}

void QueryPart::endTx(const std::shared_ptr<app::OpenConn>& oc, bool commit) {
  // The name is copied for the callback, which runs when the server has answered and so does not
  // need the connection to be around.
  std::string name = oc->Profile.Name;
  runs().EndTx(oc, commit, [this, commit, name](std::chrono::nanoseconds took, std::optional<Error> err) {
    if (err) return;  // the model keeps the error for the banner
    Toast(commit ? "Committed the transaction to " + name + " · " + duration(took)
                 : "Rolled back: nothing was written to " + name + ".");
  });
}

void QueryPart::queryDialogs(Frame& f, const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t,
                        queryView& qv) {
  review_->discardAlert(f, oc, &qv.discardAsk);
  if (qv.ask) {
    const app::Confirm& c = *qv.ask->Confirm;
    const std::string& conn = oc->Profile.Name;
    auto answer = kit::AlertDialog(f, "ask-run", &qv.asking, kit::ShownNameIn(c.Title, conn),
                                   kit::ShownNameIn(c.Message, conn),
                                   {{c.Button, kit::ButtonProduction}, {"Cancel", kit::ButtonDefault}});
    // Closing the dialog without a button counts as a no: the plan is dropped in both cases and
    // starts only for the first button. Taking it out of the view first keeps it from being
    // started twice.
    if (answer || !qv.asking) {
      auto plan = std::exchange(qv.ask, std::nullopt);
      if (answer && *answer == 0) runs().StartRun(*plan);
    }
  }
  // The connection's name as every question draws it.
  const std::string name = kit::ShownName(oc->Profile.Name);
  if (qv.commitAsk) {
    auto answer = kit::AlertDialog(f, "ask-commit", &qv.commitAsk, "Commit to " + name + "?",
                                   "The transaction's " + writesText(app::Runs::Of(*oc).Tx().Writes) + " will be written to " +
                                       name + ", a production database. This can't be undone.",
                                   {{"Commit to production", kit::ButtonProduction}, {"Keep it open", kit::ButtonDefault}});
    // The dialog clears commitAsk through the pointer it is given; every answer but the first
    // leaves the transaction open.
    if (answer && *answer == 0) endTx(oc, true);
  }
  if (qv.snippet.Open) {
    auto s = f.Scope("save-snippet");
    kit::DialogResult r = kit::PromptDialog(f, qv.snippet, "Save as snippet", "Name",
                                            "Snippets are saved with " + name + ": open them from Snippets in its query tabs.",
                                            qv.snippetErr, replacing(qv) ? "Replace" : "Save", qv.saving);
    if (r.Cancelled) qv.snippet.Open = false;
    else if (r.Submitted) saveSnippet(oc, t, qv);
  }
  if (qv.deleteAsk) {
    std::string what = "“" + kit::ShownName(qv.deleting.Name) + "”";
    auto answer = kit::AlertDialog(f, "ask-delete", &qv.deleteAsk, "Delete snippet " + what + "?",
                                   "Query tabs open on it keep their text. You can't undo this.",
                                   {{"Cancel", kit::ButtonDefault}, {"Delete", kit::ButtonWarn}});
    // Cancel comes first in this dialog, so 1 confirms here, while 0 does in the two questions
    // above.
    if (answer && *answer == 1) {
      // The tab may be closed before the deletion is answered, and the view with it. The callback
      // asks this weak pointer before it touches the view; the toast does not need the view and is
      // shown regardless.
      std::weak_ptr<int> life = qv.life;
      workspace().DeleteSnippet(oc, qv.deleting.ID, [this, life, &qv, what](std::optional<Error> err) {
        if (err) {
          if (!life.expired()) qv.notice = "Could not delete snippet " + what + ": " + err->Message() + ".";
          return;
        }
        Toast("Deleted snippet " + what);
      });
    }
  }
}

// Acts on the Ids made by snippetMenu and openSnippetMenu; the 5 and 7 below are the lengths of
// "open:" and "delete:". Any other text is ignored.
void QueryPart::snippetChosen(std::string_view key, const std::shared_ptr<app::OpenConn>& oc,
                         const std::shared_ptr<app::Tab>& t, queryView& qv) {
  if (key == "save") {
    askSnippetName(*t, qv);
  } else if (key.starts_with("open:")) {
    workspace().OpenSnippet(std::string(key.substr(5)));
  } else if (key.starts_with("delete:")) {
    // The snippet may have gone since the menu was drawn, and then nothing is asked. It is copied,
    // so the dialog keeps its name and ID even if the list changes while it is open.
    if (const store::Snippet* sn = app::Workspace::Of(*oc).Snippet(key.substr(7))) {
      qv.deleting = *sn;
      qv.deleteAsk = true;
    }
  }
}

void QueryPart::saveSnippet(const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t, queryView& qv) {
  // One save at a time: the flag is set before the call and cleared in its answer, and it also
  // disables the menu item and is passed to the dialog.
  if (qv.saving) return;
  std::string name(TrimUnicodeSpace(qv.snippet.Value));
  // Settled before the call, from the name as submitted. The first attempt thus goes out without
  // leave to replace, and only a second submit of the refused name carries it.
  bool replace = replacing(qv);
  qv.saving = true;
  qv.snippetErr.clear();
  std::weak_ptr<int> life = qv.life;
  workspace().SaveSnippet(t, name, replace, [this, life, &qv, name, profile = oc->Profile.Name](std::optional<Error> err) {
    // With the tab closed there is no dialog left to update, and the view must not be touched. A
    // success is still told by the toast, which the window shows.
    if (life.expired()) {
      if (!err) Toast("Saved snippet “" + name + "” for " + profile);
      return;
    }
    qv.saving = false;
    if (err && Is(*err, store::ErrSnippetExists)) {
      // Remembering the refused name makes replacing() true, which turns the dialog's button into
      // Replace. The dialog stays open, so the next submit overwrites, or saves under another name
      // if it was edited.
      qv.replace = name;
      qv.snippetErr = "A snippet named “" + name + "” exists for " + profile + ". Replace puts this tab's text in it.";
    } else if (err) {
      qv.snippetErr = sentence(err->Message());
    } else {
      qv.snippet.Open = false;
      Toast("Saved snippet “" + name + "” for " + profile);
    }
  });
}

}  // namespace bexlune::ui::mainwin
