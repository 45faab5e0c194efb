// The App's side of the query-log dock: showing and paging a connection's
// log, opening a logged statement, and exporting the log to a file.

#include "app/diagnostics/diagnostics.h"

#include "app/hub/hub.h"
#include "app/hub/connection.h"
#include "core/querylog/writer.h"

namespace bexlune::app {

// Runs a read job in the background and hands the dock either the lines or the error, along with
// the job they belong to. The callback shares ownership of the dock, so the dock outlives the read
// even if the connection goes away first.
void Diagnostics::readLog(const std::shared_ptr<OpenConn>& oc, LogReadJob job) {
  std::weak_ptr<OpenConn> woc = oc;
  std::shared_ptr<LogDock> dock = Diagnostics::Of(*oc).log;
  auto [ctx, cancel] = WithCancel(app_.BackgroundCtx());
  // Given to the dock before the work is queued, so the read can be cancelled from the start.
  dock->SetCancel(cancel);
  app_.Do<std::vector<LogLine>>(
      ctx, [ql = app_.Store().QueryLog(), job](const Context& ctx) -> Outcome<std::vector<LogLine>> {
        return RunLogRead(ctx, ql, job, std::chrono::system_clock::now());
      },
      [woc, dock, job](std::vector<LogLine> lines, std::optional<Error> err) {
        if (err) {
          dock->Finish(job, Fail(*err));
        } else {
          dock->Finish(job, std::move(lines));
        }
      });
}

// A null connection counts as the empty id: it changes the watch and then stops, so the previous
// connection is no longer watched. The watch is touched only when the id differs.
void Diagnostics::ShowLog(const std::shared_ptr<OpenConn>& oc) {
  std::string id = oc ? oc->ID() : std::string();
  if (id != logWatch_) {
    logWatch_ = id;
    news_->setWatch(id);
  }
  if (!oc) return;
  // The dock decides whether a read is needed; without a job nothing is started.
  if (auto job = Diagnostics::Of(*oc).Log().ShowJob(id, oc->Profile.Engine.String(), *news_)) readLog(oc, std::move(*job));
}

void Diagnostics::MoreLog(const std::shared_ptr<OpenConn>& oc) {
  if (!oc) return;
  if (auto job = Diagnostics::Of(*oc).Log().MoreJob(oc->ID(), oc->Profile.Engine.String(), *news_))
    readLog(oc, std::move(*job));
}

// Does nothing without an active connection. The number in the title comes from the connection's
// running counter, not from its open tabs: with the counter at 2 the new tab is "Query 3".
void Diagnostics::OpenQueryText(std::string text) {
  auto oc = app_.ActiveConn();
  if (!oc) return;
  ++oc->queries;
  oc->Tabs.push_back(app_.queryTab(oc->Profile.Engine, "Query " + std::to_string(oc->queries), std::move(text)));
  app_.SetActiveTab(static_cast<int>(oc->Tabs.size()) - 1);
}

void Diagnostics::ExportLog(const std::shared_ptr<OpenConn>& oc, LogFormat format, std::string path,
                            std::function<void(int64_t, std::optional<Error>)> done) {
  if (!oc) return;
  // Query and header both take the filter now, so changing it in the dock later does not affect a
  // running export. With a null connection, done is not called.
  store::LogQuery q = LogQueryOf(Diagnostics::Of(*oc).Log().Filter, oc->ID());
  ExportHead head{.Connection = oc->Profile.Name,
                  .Database = DatabaseLabel(oc->Profile),
                  .Filter = Diagnostics::Of(*oc).Log().Filter,
                  .At = std::chrono::system_clock::now(),
                  .Engine = oc->Profile.Engine.String()};
  // The export is not cancellable by the user; it ends with the App.
  app_.Do<int64_t>(
      [log = app_.Log(), ql = app_.Store().QueryLog(), q, format, path = std::move(path),
       head = std::move(head)](const Context& ctx) -> Outcome<int64_t> {
        // Entries may still be waiting in the log's writer; without the flush the search could
        // miss the latest ones.
        if (auto r = log->Flush(ctx); !r) return Outcome<int64_t>(0, r.error());
        // Capturing by reference holds because page is used only inside the exportFile call below,
        // which ends before these locals do.
        LogPageFunc page = [&](int64_t after) {
          store::LogQuery p = q;
          p.Oldest = true;
          // Paging by id, not by offset, keeps the place when entries are added during the export.
          p.After = store::CursorAfter(after);
          p.Limit = ExportPage;
          return ql.Search(ctx, p);
        };
        WriteOutcome out = exportFile(ctx, path, [&](FileWriter& w) { return writeLog(ctx, w, format, page, head); });
        if (!out.Written) return Outcome<int64_t>(out.Count, out.Written.error());
        return out.Count;
      },
      [done = std::move(done)](int64_t n, std::optional<Error> err) {
        if (done) done(n, std::move(err));
      });
}

}  // namespace bexlune::app
