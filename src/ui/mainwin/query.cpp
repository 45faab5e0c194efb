// The query tab: the SQL editor over the tab's text, the toolbar that
// runs and cancels, the result strip and the body of the result shown,
// the commit bar of the editor's transaction and the run question.

#include "ui/mainwin/query.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/driver/driver.h"
#include "ui/kit/chrome.h"
#include "ui/kit/choice.h"
#include "ui/kit/controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/icons.h"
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

resultGrid& queryView::gridAt(size_t i) {
  while (grids.size() <= i) grids.push_back(std::make_unique<resultGrid>());
  return *grids[i];
}

// ---------------------------------------------------------------------------
// Texts.

std::string kitClock(std::chrono::nanoseconds d) {
  long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  if (s < 3600) return fmt::format("{}:{:02d}", s / 60, s % 60);
  return fmt::format("{}:{:02d}:{:02d}", s / 3600, (s / 60) % 60, s % 60);
}

std::string writesText(int n) {
  if (n == 0) return "statements";
  if (n == 1) return "1 write";
  return std::to_string(n) + " writes";
}

bool defaultTitle(std::string_view title) {
  if (!title.starts_with("Query ")) return false;
  std::string_view n = title.substr(6);
  if (!n.empty() && (n[0] == '+' || n[0] == '-')) n.remove_prefix(1);
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string duration(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1) return "<1 ms";
  if (ms < 1000) return std::to_string(ms) + " ms";
  if (ms < 60000) return fmt::format("{:.2f} s", double(ms) / 1000);
  return kitClock(d);
}

RunningText runningText(const app::Run* run, std::chrono::steady_clock::time_point now) {
  if (!run) return {"Running", 1000ms};
  std::string text = "Running";
  int n = 0;
  for (const auto& r : run->Results)
    if (r->State == app::ResultRunning || r->State == app::ResultDone || r->State == app::ResultFailed) n = r->N;
  if (run->Results.size() >= 2 && n > 0) text += fmt::format(" statement {} of {}", n, run->Results.size());
  auto el = std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(now - run->started));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(el);
  if (el < 60s) {
    text += fmt::format(" · {:.1f} s", double(ms.count() / 100) / 10);
    return {text, std::chrono::milliseconds(100 - ms.count() % 100)};
  }
  text += " · " + kitClock(el);
  return {text, std::chrono::milliseconds(1000 - ms.count() % 1000)};
}

bool cancelledErr(const Error& err) {
  if (Is(err, ErrCanceled) || Is(err, driver::ErrStatementCanceled)) return true;
  const auto* se = As<driver::ServerError>(err);
  return se && se->Canceled;
}

int shownResult(const std::vector<std::shared_ptr<app::RunResult>>& rs, int pick, bool picked) {
  if (rs.empty()) return -1;
  if (picked && pick >= 0 && pick < int(rs.size())) return pick;
  for (size_t i = 0; i < rs.size(); i++)
    if (rs[i]->State == app::ResultFailed) return int(i);
  for (size_t i = 0; i < rs.size(); i++)
    if (rs[i]->Rows && !rs[i]->Rows->Columns().empty()) return int(i);
  for (size_t i = 0; i < rs.size(); i++)
    if (rs[i]->State == app::ResultRunning) return int(i);
  return int(rs.size()) - 1;
}

namespace {

bool countsAffected(std::string_view cmd) {
  for (std::string_view v : {"MERGE", "DELETE", "INSERT", "UPDATE", "REPLACE"})
    if (cmd == v) return true;
  return false;
}

// The interface font with tabular figures, for texts that tick.
platform::FontStyle figures(float size) {
  platform::FontStyle s;
  s.Family = theme::kInterfaceFamily;
  s.Size = size;
  s.Features = "tnum";
  return s;
}

std::string rowsText(int64_t n) { return n == 1 ? "1 row" : group(n) + " rows"; }

std::string commandOf(const app::RunResult& r) {
  std::string c = r.Command();
  return c.empty() ? r.Verb : c;
}

}  // namespace

ResultTabText resultTab(const app::RunResult& r) {
  switch (r.State) {
    case app::ResultWaiting: return {r.Verb, "waiting"};
    case app::ResultRunning: {
      if (r.Rows && r.Rows->Len() > 0) return {r.Verb, rowsText(r.Rows->Len()) + " · loading"};
      return {r.Verb, "running"};
    }
    case app::ResultDone: {
      if (r.IsPlan) return {"EXPLAIN", "plan"};
      std::string head = commandOf(r);
      if (r.Rows && !r.Rows->Columns().empty()) return {head, rowsText(r.Rows->Len())};
      if (countsAffected(head)) return {head, group(r.Affected) + " affected"};
      return {head, duration(r.Took)};
    }
    case app::ResultFailed:
      if (r.Err && cancelledErr(*r.Err)) return {r.Verb, "cancelled"};
      return {r.Verb, "failed", true};
    case app::ResultNotRun: return {r.Verb, "not run"};
  }
  return {r.Verb, ""};
}

std::string notRun(const app::Run& run) {
  for (const auto& r : run.Results)
    if (r->State == app::ResultFailed && !(r->Err && cancelledErr(*r->Err)))
      return fmt::format("not run: statement {} failed", r->N);
  return "not run: the run was cancelled";
}

bool sameStatements(const app::Run* a, const app::Run* b) {
  if (!a || !b || a->Explain != b->Explain || a->Results.size() != b->Results.size()) return false;
  for (size_t i = 0; i < a->Results.size(); i++)
    if (a->Results[i]->SQL != b->Results[i]->SQL) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Find.

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool foldedHas(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (hay.size() < needle.size()) return false;
  const char first = needle[0];
  for (size_t i = 0, end = hay.size() - needle.size(); i <= end; i++) {
    if (fold(hay[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && fold(hay[i + k]) == needle[k]) k++;
    if (k == needle.size()) return true;
  }
  return false;
}

void rowFind::Set(std::string_view text) {
  if (text == raw_) return;
  raw_ = std::string(text);
  text_.clear();
  for (char c : raw_) text_ += fold(c);
  of_ = nullptr;
  next_ = 0;
  found_.clear();
}

bool rowFind::Step(const app::Rows& rows, std::chrono::nanoseconds budget, const Now& now) {
  if (of_ != &rows) {
    of_ = &rows;
    next_ = 0;
    found_.clear();
  }
  if (text_.empty()) return true;
  const int n = rows.Len();
  const int cols = int(rows.Columns().size());
  const auto until = now() + budget;
  // The clock is read once per block of cells, not per cell.
  constexpr int block = 2048;
  int cells = 0;
  while (next_ < n) {
    for (int c = 0; c < cols; c++) {
      app::CellView v = rows.View(next_, c);
      if (!v.Null && foldedHas(v.Text, text_)) {
        found_.push_back(next_);
        break;
      }
    }
    next_++;
    cells += std::max(cols, 1);
    if (cells >= block) {
      cells = 0;
      if (now() >= until) break;
    }
  }
  return next_ >= n;
}

void rowFind::Finish(const app::Rows& rows) {
  Step(rows, std::chrono::hours(24), [] { return std::chrono::steady_clock::now(); });
}

// ---------------------------------------------------------------------------
// Running.

std::pair<std::shared_ptr<app::Tab>, queryView*> View::activeQuery() {
  if (!a) return {};
  auto oc = a->ActiveConn();
  if (!oc) return {};
  auto t = oc->ActiveTab();
  if (!t || t->Kind != app::TabQuery) return {};
  tabView& tv = conn(oc->ID()).tab(t->ID);
  if (!tv.query) tv.query = std::make_unique<queryView>();
  return {t, tv.query.get()};
}

void View::RunStatement(bool all) {
  if (auto [t, qv] = activeQuery(); t) runQuery(t, *qv, all);
}

void View::ExplainStatement() {
  if (auto [t, qv] = activeQuery(); t) explainQuery(t, *qv);
}

void View::startPlan(Result<app::RunPlan> plan, queryView& qv) {
  if (!plan) {
    qv.notice = plan.error().Message();
    return;
  }
  qv.notice.clear();
  if (plan->Confirm) {
    qv.ask = std::move(*plan);
    qv.asking = true;
    return;
  }
  a->StartRun(*plan);
}

void View::runQuery(const std::shared_ptr<app::Tab>& t, queryView& qv, bool all) { startPlan(a->PlanRun(t, all), qv); }

void View::explainQuery(const std::shared_ptr<app::Tab>& t, queryView& qv) { startPlan(a->PlanExplain(t), qv); }

// ---------------------------------------------------------------------------
// The tab's frame.

namespace {

// The model's text into the editor's buffer when the model changed it
// (a snippet opened, the first frame), and the editor's edits and
// selection back into the model.
void textIn(app::Tab& t, queryView& qv) {
  if (!qv.ed.Buffer) qv.ed.Buffer = std::make_shared<editor::TextBuffer>();
  auto& b = *qv.ed.Buffer;
  if (t.Editor.Version == qv.modelVersion) return;
  b.SetText(t.Editor.Text);
  qv.ed.Sel.Anchor = b.At(size_t(std::max<int64_t>(0, t.Editor.SelStart)));
  qv.ed.Sel.Caret = b.At(size_t(std::max<int64_t>(0, t.Editor.SelEnd)));
  qv.modelVersion = t.Editor.Version;
  qv.bufVersion = b.Version();
}

void textOut(app::Tab& t, queryView& qv) {
  auto& b = *qv.ed.Buffer;
  if (b.Version() != qv.bufVersion) {
    t.Editor.SetText(b.Text());
    qv.bufVersion = b.Version();
    qv.modelVersion = t.Editor.Version;
  }
  t.Editor.Select(int64_t(b.Offset(qv.ed.Sel.Anchor)), int64_t(b.Offset(qv.ed.Sel.Caret)));
}

// The model's error marks of the current text as the editor's gutter marks.
void marksIn(const app::Tab& t, queryView& qv) {
  qv.ed.Marks.clear();
  if (t.Editor.MarksVersion != t.Editor.Version) return;
  for (const app::EditorMark& m : t.Editor.Marks) {
    editor::Pos p = qv.ed.Buffer->At(size_t(std::max<int64_t>(0, m.Start)));
    qv.ed.Marks[p.Line] = {editor::MarkKind::Error, m.Message};
  }
}

}  // namespace

void View::queryTab(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                    const std::shared_ptr<app::Tab>& t, tabView& tv) {
  if (!tv.query) tv.query = std::make_unique<queryView>();
  queryView& qv = *tv.query;
  if (qv.split == 0) qv.split = 42;
  if (qv.ed.KeyBindings.empty()) {
    qv.ed.KeyBindings = {{Key::Enter, Mods::Ctrl}, {Key::Enter, Mods::Ctrl | Mods::Shift}, {platform::KeyChar('e'), Mods::Ctrl | Mods::Shift}};
    qv.ed.AccessibleLabel = "SQL editor";
  }
  if (auto src = a->CompletionSourceOf(oc); src != qv.completer) {
    qv.completer = src;
    qv.ed.Completer = src.get();
  }
  textIn(*t, qv);
  marksIn(*t, qv);

  // The run keys; the editor leaves them to the tab.
  std::optional<int> keyed;
  if (f.Shortcut(Key::Enter, Mods::Ctrl)) keyed = 0;
  else if (f.Shortcut(Key::Enter, Mods::Ctrl | Mods::Shift)) keyed = 1;
  else if (f.Shortcut(platform::KeyChar('e'), Mods::Ctrl | Mods::Shift)) keyed = 2;

  auto col = f.Column().Key("query").Grow().MinHeight(0);
  std::optional<int> act = queryToolbar(f, tk, col, oc, t, qv);
  if (!qv.notice.empty()) {
    auto s = f.Scope("notice");
    if (kit::Banner(f, col, 1, qv.notice, "Dismiss")) qv.notice.clear();
  }
  if (oc->TxErr()) {
    auto s = f.Scope("tx-err");
    kit::Banner(f, col, 2, sentence(oc->TxErr()->Message()), "");
  }

  // The editor takes its share of the height of the two panes together,
  // as laid out in the last frame (the first frame grows both).
  auto top = f.Column().Key("sql").MinHeight(0).Shrink(1);
  auto bottom = f.Column().Key("results").MinHeight(0).Grow().Shrink(1);
  float total = top.LastRect().H + bottom.LastRect().H;
  if (total > 0) top.Height(std::max(60.0f, total * qv.split / 100));
  else top.Grow(qv.split), bottom.Grow(100 - qv.split);
  editor::EditorResult er = kit::SQLEditor(f, qv.ed);
  er.El.Grow().MinHeight(0);
  top.Add(er.El);
  col.Add(top);
  auto divider = f.Column().Key("split").Height(5).Shrink(0).JustifyContent(Justify::Center).SetRole(Role::Group)
                     .Label("Resize the editor").PointerCursor(platform::Cursor::ResizeV);
  divider.Add(f.Row().Height(1).Background(divider.Hovered() || divider.Pressed() ? tk.Select : tk.Line));
  if (divider.DoubleClicked()) qv.split = 42;
  if (auto d = divider.DragDelta(); d.Y != 0 && total > 0)
    qv.split = std::clamp(qv.split + d.Y / total * 100, 10.0f, 90.0f);
  col.Add(divider);
  results(f, tk, bottom, oc, t, qv);
  col.Add(bottom);
  if (oc->State == app::ConnOpen && oc->Tx().Status != driver::TxStatus::Idle) commitBar(f, tk, col, oc, qv);
  into.Add(col);

  textOut(*t, qv);
  a->EditorChanged(t);
  if (!keyed) keyed = act;
  if (keyed) {
    if (*keyed == 2) explainQuery(t, qv);
    else runQuery(t, qv, *keyed == 1);
  }
  queryDialogs(f, oc, qv);
}

std::optional<int> View::queryToolbar(Frame& f, const theme::Tokens& tk, Element& into,
                                      const std::shared_ptr<app::OpenConn>& oc, const std::shared_ptr<app::Tab>& t,
                                      queryView& qv) {
  std::optional<int> act;
  auto bar = f.Row().Key("toolbar").Height(38).Shrink(0).Padding(10, 0, 10, 0).Gap(8).AlignItems(Align::Center)
                 .Background(tk.Chrome);
  kit::EdgeLine(bar, kit::Edge::Bottom, 1, tk.Line);
  if (t->Running()) {
    auto cancel = kit::Button(f, "Cancel", {.Small = true, .Icon = "stop", .Keys = {"Ctrl", "."}});
    kit::Tip(f, cancel, "Cancel the running statement on the server");
    if (cancel.Clicked()) a->CancelActive();
    bar.Add(cancel);
    bar.Add(kit::Spinner(f, 14, tk.Select).SetRole(Role::Image).Label("Running"));
    RunningText rt = runningText(t->Run().get(), f.Now());
    bar.Add(f.Text(rt.Text).Key("running").Font(figures(12)).TextColor(tk.Muted));
    f.RedrawAfter(rt.Delay);
  } else {
    std::string busy = oc->WorkBusy();
    bool blocked = oc->State != app::ConnOpen || !busy.empty();
    auto run = kit::Button(f, "Run", {.Style = kit::ButtonPrimary, .Small = true, .Icon = "play", .Keys = {"Ctrl", "↵"},
                                      .Disabled = blocked});
    kit::Tip(f, run, "Run the statement under the cursor, or the selection");
    if (run.Clicked() && !blocked) act = 0;
    bar.Add(run);
    auto all = kit::Button(f, "Run all", {.Style = kit::ButtonBorderless, .Small = true, .Disabled = blocked});
    kit::Tip(f, all, "Run every statement of the text (Ctrl+Shift+↵)");
    if (all.Clicked() && !blocked) act = 1;
    bar.Add(all);
    auto ex = kit::Button(f, "Explain", {.Style = kit::ButtonBorderless, .Small = true, .Disabled = blocked});
    kit::Tip(f, ex, "Show the plan without running the statement (Ctrl+Shift+E)");
    if (ex.Clicked() && !blocked) act = 2;
    bar.Add(ex);
    if (!busy.empty()) {
      bar.Add(f.Text(busy).FontSize(12).TextColor(tk.Muted).Shrink(1).MinWidth(0));
    } else if (auto target = a->RunTarget(t); target && target->Count > 0) {
      bar.Add(f.Row().Width(1).Height(16).Background(tk.Line));
      std::string hint = target->N > 0 ? fmt::format("statement {} of {}", target->N, target->Of)
                                       : plural(target->Count, "statement selected", "statements selected");
      bar.Add(f.Text(hint).Key("target").FontSize(12).TextColor(tk.Muted));
    }
  }
  bar.Add(f.Spacer());
  int mode = oc->ManualCommit() ? 1 : 0;
  int was = mode;
  bar.Add(kit::SegmentedSmall(f, "Transaction mode", &mode, {{"Autocommit"}, {"Manual commit", "lock"}}).Key("mode"));
  if (mode != was) {
    oc->manualSet = true;
    oc->manual = mode == 1;
  }
  into.Add(bar);
  return act;
}

// ---------------------------------------------------------------------------
// Results.

void View::results(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                   const std::shared_ptr<app::Tab>& t, queryView& qv) {
  const auto& run = t->Run();
  if (!run || run->Results.empty()) {
    auto col = f.Column().Key("nothing-run").Grow().AlignItems(Align::Center).JustifyContent(Justify::Center)
                   .Padding(24).Gap(14);
    col.Add(kit::EmptyState(f, "Nothing run yet", "Results show up here, a tab for each statement you run."));
    auto list = f.Column().Gap(6).Key("shortcuts");
    struct hint {
      std::vector<std::string> keys;
      const char* text;
    };
    for (const hint& h : {hint{{"Ctrl", "↵"}, "Run the statement under the cursor"}, hint{{"Ctrl", "Shift", "↵"}, "Run all"},
                          hint{{"Ctrl", "Shift", "E"}, "Explain, without running"}, hint{{"Ctrl", "."}, "Cancel"}}) {
      auto row = f.Row().Gap(10).AlignItems(Align::Center);
      row.Add(f.Row().Width(72).JustifyContent(Justify::End).Add(kit::Kbd(f, h.keys)));
      row.Add(f.Text(h.text).FontSize(12.5f).TextColor(tk.Muted));
      list.Add(row);
    }
    col.Add(list);
    into.Add(col);
    return;
  }
  if (qv.gridsOf != run) {
    // A re-run of the same statements keeps the grids; another run starts fresh.
    if (!sameStatements(qv.gridsOf.get(), run.get())) {
      qv.grids.clear();
      qv.picked = false;
    }
    qv.gridsOf = run;
  }
  int shown = shownResult(run->Results, qv.pick, qv.picked);
  auto strip = f.Row().Key("strip").Height(34).Shrink(0).Padding(6, 0, 10, 0).Gap(2).AlignItems(Align::Center)
                   .Background(tk.Chrome).SetRole(Role::Group).Label("Results");
  kit::EdgeLine(strip, kit::Edge::Bottom, 1, tk.Line);
  for (size_t i = 0; i < run->Results.size(); i++) {
    const auto& r = *run->Results[i];
    ResultTabText rt = resultTab(r);
    auto s = f.Scope(uint64_t(i));
    bool on = int(i) == shown;
    auto tab = f.Row().Key("result").Height(26).Padding(8, 0, 8, 0).Gap(6).AlignItems(Align::Center).Radius(5)
                   .SetRole(Role::Tab).Label(fmt::format("{} {} {}", r.N, rt.Head, rt.Meta)).Selected(on);
    if (on) tab.Background(tk.Milk);
    else if (tab.Hovered()) tab.Background(tk.Sunken);
    tab.Add(f.Text(std::to_string(r.N)).FontSize(11).TextColor(tk.Muted));
    tab.Add(f.Text(rt.Head).FontSize(12).FontWeight(600).TextColor(rt.Failed ? tk.Danger : tk.Hide));
    tab.Add(f.Text(rt.Meta).FontSize(11.5f).TextColor(rt.Failed ? tk.Danger : tk.Muted));
    if (tab.Clicked()) {
      qv.pick = int(i);
      qv.picked = true;
    }
    strip.Add(tab);
  }
  strip.Add(f.Spacer());
  if (!run->Running()) {
    std::string sum = run->Results.size() > 1 ? fmt::format("{} statements · {}", run->Results.size(), duration(run->Took))
                                              : duration(run->Took);
    if (run->Explain) sum = "the plan, without running the statement · " + duration(run->Took);
    strip.Add(f.Text(sum).Key("summary").FontSize(11.5f).TextColor(tk.Muted));
  }
  into.Add(strip);
  if (shown < 0) return;
  auto s = f.Scope(uint64_t(shown));
  auto body = f.Column().Key("body").Grow().MinHeight(0);
  resultBody(f, tk, body, oc, *run, size_t(shown), qv);
  into.Add(body);
}

void View::resultBody(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                      const app::Run& run, size_t i, queryView& qv) {
  const auto& rp = run.Results[i];
  app::RunResult& r = *rp;
  auto card = [&](std::string title, std::string detail, std::string note = {}) {
    auto box = f.Column().Key("summary").Padding(20).Gap(6).SetRole(Role::Group).Label(title);
    box.Add(f.Text(title).FontSize(15).FontWeight(600).TextColor(tk.Hide));
    box.Add(f.Text(detail).FontSize(12.5f).TextColor(tk.Muted).Selectable());
    if (!note.empty()) box.Add(f.Text(note).FontSize(12.5f).TextColor(tk.Muted).Wrap());
    into.Add(box);
  };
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
        card(r.Verb, "stopped: cancelled on the server after " + duration(r.Took));
        return;
      }
      resultError(f, tk, into, oc, run, r);
      if (!hasRows) return;
      break;
    case app::ResultDone:
      if (r.IsPlan) {
        auto box = f.Column().Key("plan").Grow().MinHeight(0).Padding(16).Gap(8).SetRole(Role::Group).Label("Plan");
        for (const auto& fd : r.Findings)
          box.Add(f.Text(fmt::format("Line {}: {}", fd.Line, fd.Text)).FontSize(12.5f).TextColor(tk.ButterInk).Wrap());
        box.Add(kit::Mono(f, r.Plan).Selectable());
        into.Add(box);
        return;
      }
      if (!hasRows) {
        std::string cmd = commandOf(r);
        std::string detail = duration(r.Took);
        bool open = oc->Tx().Status != driver::TxStatus::Idle;
        if (r.InTx) detail += open ? " · inside the open transaction" : " · in a transaction";
        if (countsAffected(cmd)) detail = (r.Affected == 1 ? "1 row affected" : group(r.Affected) + " rows affected") + " · " + detail;
        std::string note;
        if (r.Writes && r.InTx && oc->Tx().Status == driver::TxStatus::Active)
          note = "What it changed is in the open transaction only: other sessions see the old values until you "
                 "commit, and Roll back gives them back.";
        card(cmd, detail, note);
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
  if (rg.colsOf != rows || rg.colsN != rows->Columns().size()) {
    rg.colsOf = rows;
    rg.colsN = rows->Columns().size();
    rg.cols = GridColumns(rows->Columns());
  }
  // The result toolbar: find in the loaded rows.
  auto tools = f.Row().Key("tools").Height(36).Shrink(0).Padding(10, 0, 10, 0).Gap(8).AlignItems(Align::Center);
  kit::EdgeLine(tools, kit::Edge::Bottom, 1, tk.Line);
  auto field = f.TextInput("find", rg.findText, "Find in results");
  field.El.Label("Find in results").Width(240).FontSize(12);
  kit::styleInput(f, field.El, field.El.Focused()).Height(26);
  tools.Add(field.El);
  rg.find.Set(rg.findText);
  if (rg.find.Active()) {
    bool done = rg.find.Step(*rows, FindBudget, [&f] { return std::chrono::steady_clock::now(); });
    std::string state = group(int64_t(rg.find.Found().size())) + " of " + rowsText(rows->Len());
    if (!done) {
      state += " · searching…";
      f.Redraw();  // the scan goes on in the next frame
    }
    tools.Add(f.Text(state).Key("found").Font(figures(12)).TextColor(tk.Muted).SetRole(Role::Status).Label(state));
  }
  tools.Add(f.Spacer());
  // Saving the loaded rows to a file, and the connection's staged changes.
  {
    auto save = kit::Button(f, "Save", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "save",
                                        .AccessibleLabel = "Save the rows as"});
    save.Key("save");
    std::vector<platform::MenuItem> formats = {platform::MenuItem::Action("CSV…"),
                                               platform::MenuItem::Action("JSON…")};
    std::string chosen = kit::DropMenu(f, save, "save-menu", formats, platform::Placement::BelowEnd);
    tools.Add(save);
    if (!chosen.empty()) saveResult(qv, run, r, chosen.starts_with("JSON") ? app::FormatJSON : app::FormatCSV);
  }
  if (oc->Changes && oc->Changes->Len() > 0) changesButton(f, tools, oc, &qv.discardAsk);
  into.Add(tools);
  if (!qv.saveErr.empty() && kit::Banner(f, into, kit::BannerDanger, qv.saveErr, "Dismiss")) qv.saveErr.clear();
  // A copy reads the found rows: the scan completes first.
  if (rg.find.Active())
    for (const platform::Event& e : f.Events())
      if (e.Type == platform::EventType::KeyDown && platform::Has(e.Mods, Mods::Ctrl) && e.Key == platform::KeyChar('c'))
        rg.find.Finish(*rows);
  rg.src.rows = rows;
  rg.src.only = rg.find.Active() ? &rg.find.Found() : nullptr;
  grid::DataGridResult gr = grid::DataGrid(f, rg.grid, rg.cols, &rg.src);
  gr.El.Key("grid").Grow().MinHeight(0);
  into.Add(gr.El);
  if (gr.Copied > 0) toast = "Copied " + (gr.Copied == 1 ? std::string("1 cell") : group(gr.Copied) + " cells") + " as TSV";
  auto foot = f.Row().Key("foot").Height(28).Shrink(0).Padding(12, 0, 12, 0).Gap(8).AlignItems(Align::Center)
                  .Background(tk.Chrome).TextColor(tk.Muted);
  kit::EdgeLine(foot, kit::Edge::Top, 1, tk.Line);
  std::string shownRows = rowsText(rows->Len());
  if (rg.find.Active()) shownRows = group(int64_t(rg.find.Found().size())) + " of " + shownRows;
  foot.Add(f.Text(shownRows).Font(figures(12)));
  std::string state = r.Paused()                         ? "paused · Ctrl+. cancels"
                      : r.State == app::ResultRunning    ? "loading… Ctrl+. cancels"
                      : r.State == app::ResultFailed     ? "read before it failed"
                                                         : duration(r.Took);
  foot.Add(f.Text("·").FontSize(12));
  foot.Add(f.Text(state).FontSize(12));
  into.Add(foot);
}

void View::resultError(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                       const app::Run& run, const app::RunResult& r) {
  auto box = f.Column().Key("error").Padding(20).Gap(6).SetRole(Role::Group).Label("Statement failed");
  std::string head = fmt::format("Statement {} failed", r.N);
  if (r.ErrPos >= 0) head += fmt::format(" at line {}, column {}", r.ErrLine, r.ErrCol);
  box.Add(f.Text(head).FontSize(13).FontWeight(600).TextColor(tk.Danger));
  const auto* se = As<driver::ServerError>(*r.Err);
  box.Add(f.Text(se ? se->Message : r.Err->Message()).FontSize(12.5f).TextColor(tk.Hide).Wrap().Selectable());
  if (se && !se->Detail.empty()) box.Add(f.Text("Detail: " + se->Detail).FontSize(12).TextColor(tk.Muted).Wrap());
  if (se && !se->Hint.empty()) box.Add(f.Text("Hint: " + se->Hint).FontSize(12).TextColor(tk.Muted).Wrap());
  int first = 0, last = 0;
  for (const auto& x : run.Results)
    if (x->State == app::ResultNotRun) {
      if (!first) first = x->N;
      last = x->N;
    }
  if (first) {
    std::string s = first == last ? fmt::format("Statement {} was not run.", first)
                                  : fmt::format("Statements {}–{} were not run.", first, last);
    box.Add(f.Text(s).FontSize(12).TextColor(tk.Muted));
  }
  auto buttons = f.Row().Gap(8);
  if (r.InTx && oc->Tx().Status == driver::TxStatus::Failed) {
    auto rb = kit::Button(f, "Roll back", {.Small = true});
    if (rb.Clicked()) a->EndTx(oc, false);
    buttons.Add(rb);
  }
  auto copy = kit::Button(f, "Copy error", {.Style = kit::ButtonBorderless, .Small = true});
  if (copy.Clicked()) {
    if (auto st = platform::SetClipboardText(r.Err->Message()); !st) toast = sentence(st.error().Message());
    else toast = "Copied the error";
  }
  buttons.Add(copy);
  box.Add(buttons);
  into.Add(box);
}

// ---------------------------------------------------------------------------
// The commit bar and the questions.

void View::commitBar(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                     queryView& qv) {
  const app::TxState& tx = oc->Tx();
  bool failed = tx.Status == driver::TxStatus::Failed;
  bool busy = !oc->WorkBusy().empty();
  auto bar = f.Row().Key("commit-bar").Height(40).Shrink(0).Padding(12, 0, 10, 0).Gap(6).AlignItems(Align::Center)
                 .Background(failed ? tk.DangerSoft : tk.ButterSoft).SetRole(Role::Group).Label("Transaction");
  kit::EdgeLine(bar, kit::Edge::Top, 1, tk.Line);
  bar.Add(kit::Icon(f, failed ? "alert" : "lock").FontSize(14).TextColor(failed ? tk.Danger : tk.ButterInk));
  if (failed) {
    bar.Add(f.Text("Transaction failed").FontSize(12.5f).FontWeight(600).TextColor(tk.Danger).Shrink(0));
    bar.Add(f.Text("·").FontSize(12.5f).TextColor(tk.Muted));
    bar.Add(f.Text("roll back to go on").FontSize(12.5f).TextColor(tk.Hide).Shrink(1).MinWidth(0));
  } else {
    auto open = std::chrono::system_clock::now() - tx.Since;
    bar.Add(f.Text("Transaction open").FontSize(12.5f).FontWeight(600).TextColor(tk.ButterInk).Shrink(0));
    bar.Add(f.Text("·").FontSize(12.5f).TextColor(tk.Muted));
    bar.Add(f.Text(kit::writes(tx.Writes)).FontSize(12.5f).TextColor(tk.Hide).Shrink(0));
    bar.Add(f.Text("·").FontSize(12.5f).TextColor(tk.Muted));
    bar.Add(f.Text(kit::clock(open) + ".").Key("clock").FontSize(12.5f).TextColor(tk.Hide).Font(figures(12.5f))
                .Shrink(0).SetRole(Role::Status).Label(kit::clock(open)));
    bar.Add(f.Text("Nothing reaches " + oc->Profile.Name + " until you commit.").FontSize(12.5f).TextColor(tk.Hide)
                .Shrink(1).MinWidth(0));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(open).count();
    f.RedrawAfter(std::chrono::milliseconds(1000 - std::max<long long>(0, ms) % 1000));
  }
  bar.Add(f.Spacer());
  auto rb = kit::Button(f, "Roll back", {.Small = true, .Disabled = busy});
  if (rb.Clicked() && !busy) endTx(oc, false);
  bar.Add(rb);
  bool prod = oc->Profile.Env == conn::EnvProduction;
  auto cm = kit::Button(f, prod ? "Commit to production" : "Commit",
                        {.Style = prod ? kit::ButtonProduction : kit::ButtonPrimary, .Small = true,
                         .Disabled = busy || failed});
  if (cm.Clicked() && !busy && !failed) {
    if (prod) qv.commitAsk = true;
    else endTx(oc, true);
  }
  bar.Add(cm);
  into.Add(bar);
}

void View::endTx(const std::shared_ptr<app::OpenConn>& oc, bool commit) {
  std::string name = oc->Profile.Name;
  a->EndTx(oc, commit, [this, commit, name](std::chrono::nanoseconds took, std::optional<Error> err) {
    if (err) return;  // the model keeps the error for the banner
    toast = (commit ? "Committed to " : "Rolled back on ") + name + " · " + duration(took);
  });
}

void View::queryDialogs(Frame& f, const std::shared_ptr<app::OpenConn>& oc, queryView& qv) {
  discardAlert(f, oc, &qv.discardAsk);
  if (qv.ask) {
    const app::Confirm& c = *qv.ask->Confirm;
    auto answer = kit::AlertDialog(f, "ask-run", &qv.asking, c.Title, c.Message,
                                   {{c.Button, kit::ButtonProduction}, {"Cancel", kit::ButtonDefault}});
    if (answer || !qv.asking) {
      auto plan = std::exchange(qv.ask, std::nullopt);
      if (answer && *answer == 0) a->StartRun(*plan);
    }
  }
  if (qv.commitAsk) {
    const std::string& name = oc->Profile.Name;
    auto answer = kit::AlertDialog(f, "ask-commit", &qv.commitAsk, "Commit to " + name + "?",
                                   "The transaction's " + writesText(oc->Tx().Writes) + " will be written to " + name +
                                       ", a production database. This can't be undone.",
                                   {{"Commit to production", kit::ButtonProduction}, {"Keep it open", kit::ButtonDefault}});
    if (answer && *answer == 0) endTx(oc, true);
  }
}

}  // namespace bexlune::ui::mainwin
