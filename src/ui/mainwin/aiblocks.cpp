// The SQL and script blocks of assistant replies with their results.

#include "ui/mainwin/aiblocks.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/diagnostics/diagnostics.h"
#include "app/assistant/ai.h"
#include "app/hub/openconn.h"
#include "ui/kit/status.h"
#include "ui/mainwin/query.h"
#include "ui/mainwin/structedit.h"
#include "ui/mainwin/view.h"
#include "ui/platform/window.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;
using namespace std::chrono_literals;

namespace {

// For a truncated result the number is that of the rows held, not of all rows the query would
// give: 500 held rows read "first 500 rows".
std::string rowsText(const app::AIResult& r) {
  const int64_t n = int64_t(r.Rows.size());
  if (r.Truncated) return "first " + group(n) + " rows";
  return plural(n, "row", "rows");
}

// Tabs and newlines become blanks one for one, so a value cannot split its column or row: "a",
// tab, "b" turns into "a b".
std::string tsvCell(std::string_view v) {
  std::string s(v);
  for (char& c : s) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  return s;
}

}  // namespace

// The order of the checks matters: a running result shows no time or rows yet, and an error wins
// over the counts. A finished script that returned nothing says so in place of a row count.
std::string aiResultLine(const app::AIResult& r) {
  const std::string head = "Result " + std::to_string(r.Query) + " · ";
  if (r.Running) return head + "running…";
  if (r.Err) return head + (Cancelled(r.Err) ? "cancelled" : "failed");
  const std::string took = kit::RoundTrip(r.Took);
  if (r.Script) {
    std::string queries = r.Queries == 1 ? "1 query" : group(r.Queries) + " queries";
    return head + "script · " + queries + " · " + (r.None ? "returned nothing" : rowsText(r)) + " · " + took;
  }
  return head + "read-only · " + rowsText(r) + " · " + took;
}

// Returns the line together with the time until its seconds change, so the caller can plan the
// next redraw.
RunningLine scriptRunningLine(const app::AIResult& r, std::chrono::system_clock::time_point now) {
  auto e = std::chrono::duration_cast<std::chrono::nanoseconds>(now - r.At);
  // The system clock can be set back, which would make the elapsed time negative.
  if (e < 0ns) e = 0ns;
  std::string progress;
  // While a query is current, Queries is shown as that query's number; between queries it is shown
  // as the count already run. With 3 this reads "running query 3" or "3 queries run".
  if (!r.Current.empty()) progress = "running query " + group(r.Queries);
  else if (r.Queries == 1) progress = "1 query run";
  else if (r.Queries >= 2) progress = group(r.Queries) + " queries run";
  else progress = "running";
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(e);
  std::string elapsed = secs < 60s ? std::to_string(secs.count()) + " s" : kitClock(e);
  // At 12.3 s elapsed the line says "12 s" and the wait is 0.7 s. On a full second the wait is 1
  // s, so it is never zero, which callers take as no redraw.
  return {"Result " + std::to_string(r.Query) + " · script · " + progress + " · " + elapsed, 1s - e % 1s};
}

// Writes a header line, then one line per row, each ended by a newline. An unset cell becomes
// NULL, while an empty text stays empty.
std::string resultTSV(const app::AIResult& r) {
  std::string out;
  for (size_t i = 0; i < r.Columns.size(); ++i) {
    if (i) out += '\t';
    out += tsvCell(r.Columns[i].Name);
  }
  out += '\n';
  for (const auto& row : r.Rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += '\t';
      out += row[i] ? tsvCell(*row[i]) : "NULL";
    }
    out += '\n';
  }
  return out;
}

// Combines the message's records for this block with the connection state in c. Replace is offered
// only for a reading block with statements to fix, Committed only for a writing one or after an
// automatic commit.
panes::AISQLBlockProps sqlBlockProps(const app::ChatMessage& m, bool fenceOpen, const ai::Block& b,
                                     const aiBlockContext& c) {
  const int n = b.Query;
  auto r = m.Result(n);
  panes::AISQLBlockProps p{
      .SQL = b.Code,
      .Read = c.reads,
      .Streaming = fenceOpen,
      .Running = r && r->Running,
      .Staged = m.Staged(n),
      .CanRun = c.open,
      .Query = n,
      .RunTip = c.open ? "" : c.name + " is not connected",
      .Replace = c.reads && !c.fixes.empty(),
      .Committed = !c.reads && c.written,
  };
  if (auto au = m.Auto(n)) {
    // The "Not committed" error applies only to a writing block; a reading block with an error
    // takes this branch instead, where a note appears only if Committed or Staged is set.
    if (!au->Err || c.reads) {
      if (au->Committed) {
        p.Committed = true;
        p.Note = "Committed automatically · " + kit::RoundTrip(au->Took);
      } else if (!au->Staged.empty()) {
        p.Note = "Staged, not run automatically: " + au->Staged + ".";
      }
    } else {
      p.Err = "Not committed: " + au->Err->Message() + " It stays staged; the queries after it did not run.";
    }
  }
  return p;
}

panes::AIScriptBlockProps scriptBlockProps(const app::ChatMessage& m, bool fenceOpen, const ai::Block& b,
                                           const aiBlockContext& c) {
  auto r = m.Result(b.Query);
  return {
      .Code = b.Code,
      .Streaming = fenceOpen,
      .Running = r && r->Running,
      .CanRun = c.open,
      .Query = b.Query,
      .RunTip = c.open ? "" : c.name + " is not connected",
  };
}

// A running script gets the ticking line and a redraw time; in other cases redraw keeps its
// default. A result with an error passes on no columns or rows.
aiResultView resultProps(const app::AIResult& r, const app::AIAuto* au, bool script,
                         std::chrono::system_clock::time_point now) {
  aiResultView v;
  auto& p = v.props;
  if (script && r.Running) {
    RunningLine l = scriptRunningLine(r, now);
    p.Line = std::move(l.Text);
    p.Current = oneLine(r.Current, std::string::npos);
    v.redraw = l.Next;
  } else {
    p.Line = aiResultLine(r);
  }
  if (au && au->Ran) p.Line += " · ran automatically";
  if (r.Err) {
    p.Err = Cancelled(r.Err) ? "Cancelled." : r.ErrText();
  } else {
    for (const auto& col : r.Columns) {
      p.Columns.push_back(col.Name);
      p.Numeric.push_back(driver::Numeric(col.Kind));
    }
    // Only the rows the table shows are copied: this runs every frame.
    const size_t shown = std::min(r.Rows.size(), panes::AIResultShown);
    // Rows may be cut to the shown limit, but Count below still gives the full number held.
    p.Rows.assign(r.Rows.begin(), r.Rows.begin() + std::ptrdiff_t(shown));
    p.Count = int64_t(r.Rows.size());
  }
  p.Shared = r.Shared;
  p.Running = r.Running;
  p.Query = r.Query;
  p.Script = script;
  return v;
}

namespace {

// For a script only the name and the open state are filled in; the other fields keep their
// defaults.
aiBlockContext blockContext(const app::OpenConn& oc, const app::ChatMessage& m, const ai::Block& b, bool sql) {
  aiBlockContext c;
  c.name = oc.Profile.Name;
  c.open = oc.State == app::ConnOpen && oc.Conn != nullptr;
  if (!sql) return c;
  c.reads = app::AIBlockReads(oc.Profile.Engine, b.Code);
  if (c.reads && oc.ai) c.fixes = oc.ai->Fixes(&m);
  // A block counts as written when its query number leads to a staged change ID and that ID is in
  // the connection's written set.
  if (!c.reads && oc.Changes) {
    auto id = m.stagedID.find(b.Query);
    c.written = id != m.stagedID.end() && oc.Changes->written.contains(id->second);
  }
  return c;
}

// The table of block n's result under the block once it has run; Share
// goes to the model, and Open (SQL blocks: code given) opens a query tab.
void resultTable(Frame& f, Element& col, app::AI& ai, app::Diagnostics& diag, const std::shared_ptr<app::OpenConn>& oc,
                 const std::shared_ptr<app::ChatMessage>& m, int n, const std::string* code) {
  auto r = m->Result(n);
  if (!r) return;
  auto au = m->Auto(n);
  aiResultView v = resultProps(*r, au.get(), code == nullptr, std::chrono::system_clock::now());
  // Rounded up, so the redraw does not come before the second has turned: 299.6 ms becomes 300 ms,
  // not 299.
  if (v.redraw > 0ns) f.RedrawAfter(std::chrono::ceil<std::chrono::milliseconds>(v.redraw));
  auto _ = f.Scope("result");
  auto res = panes::AIResultTable(f, col, v.props);
  if (res.Share) ai.ShareAIResult(oc, m, n);
  if (res.Open && code) diag.OpenQueryText(*code);
}

}  // namespace

// Draws the block, carries out the one action it reports, then draws the result below. The result
// is looked up after the action, while the block's own props were taken before it, so those
// reflect a click from the next frame on.
void AssistantPart::aiSQL(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                 const std::shared_ptr<app::ChatMessage>& m, bool fenceOpen, const ai::Block& b) {
  if (!oc || !m || !a) return;
  const int n = b.Query;
  auto _ = f.Scope("sql");
  auto __ = f.Scope(uint64_t(n));
  const aiBlockContext c = blockContext(*oc, *m, b, true);
  const panes::AISQLBlockProps props = sqlBlockProps(*m, fenceOpen, b, c);
  auto col = f.Column().Gap(8).Shrink(0);
  switch (panes::AISQLBlock(f, col, props)) {
    case panes::AIBlockInsert: {
      // Both tabs are read before the insertion, which may change them. The toast appears only
      // when the click came from an assistant tab and the context tab is a query.
      auto active = oc->ActiveTab();
      const bool fromTab = active && active->Kind == app::TabKind::Assistant;
      auto ctx = oc->ContextTab();
      ai().InsertAIBlock(oc, b.Code);
      if (fromTab && ctx && ctx->Kind == app::TabKind::Query) Toast("Inserted into " + ctx->Title);
      break;
    }
    case panes::AIBlockRun:
      ai().RunAIBlock(oc, m, n);
      break;
    case panes::AIBlockStage:
      ai().StageAIBlock(oc, *m, n);
      Toast("Staged 1 change. Review it with Ctrl+S.");
      break;
    case panes::AIBlockCancel:
      ai().CancelAIBlock(*m, n);
      break;
    case panes::AIBlockReplace: {
      auto ctx = oc->ContextTab();
      // Replacing fails when the statement is no longer found in the editor; the code is then
      // inserted, so the click still has an effect.
      if (ai().ReplaceAIBlock(oc, c.fixes, b.Code)) {
        Toast("Replaced the statement in " + (ctx ? ctx->Name() : std::string()));
      } else {
        ai().InsertAIBlock(oc, b.Code);
        Toast("The statement that failed is no longer in the editor: inserted instead.");
      }
      break;
    }
    default:
      break;
  }
  resultTable(f, col, ai(), diagnostics(), oc, m, n, &b.Code);
  into.Add(col);
}

// Works like the SQL block, but only running and cancelling are handled. The null code passed to
// the result table marks it as a script's and turns off opening a query tab.
void AssistantPart::aiScript(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                    const std::shared_ptr<app::ChatMessage>& m, bool fenceOpen, const ai::Block& b) {
  if (!oc || !m || !a) return;
  const int n = b.Query;
  auto _ = f.Scope("script");
  auto __ = f.Scope(uint64_t(n));
  const aiBlockContext c = blockContext(*oc, *m, b, false);
  auto col = f.Column().Gap(8).Shrink(0);
  switch (panes::AIScriptBlock(f, col, scriptBlockProps(*m, fenceOpen, b, c))) {
    case panes::AIBlockRun:
      ai().RunAIBlock(oc, m, n);
      break;
    case panes::AIBlockCancel:
      ai().CancelAIBlock(*m, n);
      break;
    default:
      break;
  }
  resultTable(f, col, ai(), diagnostics(), oc, m, n, nullptr);
  into.Add(col);
}

}  // namespace bexlune::ui::mainwin
