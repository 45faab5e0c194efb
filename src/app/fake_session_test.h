/*
 * Answers queries from a Script instead of a database and records what the caller asked for. A
 * Session copies its Script into each Rows it returns and shares one Record with them, so a test
 * that keeps rec can still read it after the result is gone. Of the statement texts only "fail"
 * changes a query's outcome; row count, width and read failures come from the Script. The Record's
 * mutex guards its fields, so hold it when reading them while a fetch may still run.
 */
#pragma once
// A scriptable session for the application model's tests: a statement's
// text names how many rows it returns ("rows:N"), and the fake records what
// the fetch asked of it.

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/driver/sqlite/sqlite.h"
#include "core/session/session.h"

namespace bexlune::app::fake {

struct Script {
  int rows = 0;              // rows the result has
  int cols = 2;
  // Batches are cut at this row, so the rows before it are still delivered: with 10 rows, failAt 3
  // and a max of 2, Next returns 2 rows, then 1, then fails. When it equals rows, the failure
  // comes in place of the end of data.
  int failAt = -1;           // Next fails once this many rows were read
  // Applies only after a Next has reported the end; closing earlier succeeds.
  bool closeFails = false;   // Close at the end of data fails
  std::string cellText = "";  // when set, every cell has this text
  bool execThrows = false;    // Exec throws (a fault in the caller's task)
};

struct Record {
  std::mutex mu;
  // Pushed before any check, so calls that fail or meet the end are counted too.
  std::vector<int> wants;  // the max of every Next
  // The position of the result that last returned a batch, not a sum over results.
  int read = 0;            // rows handed out
  int closes = 0;
  bool cancelledAtClose = false;
  std::vector<std::string> sql;
};

class Rows final : public session::ResultSet {
 public:
  Rows(Script s, std::shared_ptr<Record> rec, Context ctx) : s_(s), rec_(std::move(rec)), ctx_(std::move(ctx)) {
    for (int c = 0; c < s_.cols; ++c) cols_.push_back(driver::Column{.Name = fmt::format("c{}", c), .DBType = "text"});
  }
  Status Close() override {
    std::lock_guard lk(rec_->mu);
    ++rec_->closes;
    // ctx_ is the context given to Query, not the one given to Next, so this tells whether the
    // query itself was cancelled.
    rec_->cancelledAtClose = ctx_.Done();
    if (atEnd_ && s_.closeFails) return Fail("fake: close failed");
    return Ok();
  }
  const std::vector<driver::Column>& Columns() const override { return cols_; }
  bexlune::Result<std::vector<driver::Row>> Next(const Context& ctx, int max) override {
    std::lock_guard lk(rec_->mu);
    rec_->wants.push_back(max);
    if (auto e = ctx.Err()) return Fail(*e);
    if (s_.failAt >= 0 && next_ >= s_.failAt) return Fail("fake: read failed");
    if (next_ >= s_.rows) {
      atEnd_ = true;
      return Fail(driver::ErrEOF);
    }
    std::vector<driver::Row> out;
    // A max of zero or less still yields one row, so a fetch loop moves on.
    int end = std::min(s_.rows, next_ + std::max(max, 1));
    if (s_.failAt >= 0) end = std::min(end, s_.failAt);
    for (; next_ < end; ++next_) {
      driver::Row r;
      for (int c = 0; c < s_.cols; ++c)
        r.push_back(driver::Cell::Of(s_.cellText.empty() ? fmt::format("r{}c{}", next_, c) : s_.cellText));
      out.push_back(std::move(r));
    }
    rec_->read = next_;
    return out;
  }
  driver::ExecResult Result() const override { return {s_.rows, fmt::format("SELECT {}", s_.rows)}; }

 private:
  Script s_;
  std::shared_ptr<Record> rec_;
  Context ctx_;
  std::vector<driver::Column> cols_;
  int next_ = 0;
  bool atEnd_ = false;
};

class Session final : public session::Session {
 public:
  explicit Session(Script s) : s_(s) {}
  std::shared_ptr<Record> rec = std::make_shared<Record>();

  Result<std::unique_ptr<session::ResultSet>> Query(const Context& ctx, session::Statement st) override {
    {
      std::lock_guard lk(rec->mu);
      // Recorded before the outcome is chosen, so a failing statement is listed as well.
      rec->sql.push_back(st.SQL);
    }
    if (st.SQL == "fail") return Fail("fake: query failed");
    return std::unique_ptr<session::ResultSet>(new fake::Rows(s_, rec, ctx));
  }
  Result<std::optional<driver::AutoIncrement>> AutoIncrement(const Context&, const driver::Table*) override {
    return std::nullopt;
  }
  Result<std::unique_ptr<session::Tx>> Begin(const Context&, session::TxOptions) override { return Fail("fake"); }
  Status Cancel(const Context&) override { return Ok(); }
  Status Close() override { return Ok(); }
  std::shared_ptr<const driver::Dialect> Dialect() const override { return dialect_; }
  driver::Engine Engine() const override { return conn::EngineSQLite; }
  Result<driver::ExecResult> Exec(const Context&, session::Statement st) override {
    {
      std::lock_guard lk(rec->mu);
      rec->sql.push_back(st.SQL);
    }
    // The lock is released by now, and the statement is already on record.
    if (s_.execThrows) throw std::runtime_error("boom");
    return driver::ExecResult{};
  }
  Result<std::string> FunctionDDL(const Context&, const driver::Function&) override { return std::string(); }
  Result<driver::Schema> Schema(const Context&, bool) override { return driver::Schema{}; }
  std::string ServerVersion() override { return "fake"; }
  Result<std::string> TableDDL(const Context&, const driver::TableRef&) override { return std::string(); }
  driver::TxStatus TxStatus() override { return driver::TxStatus::Idle; }

 private:
  Script s_;
  std::shared_ptr<const driver::Dialect> dialect_ = driver::sqlite::Driver().Dialect();
};

}  // namespace bexlune::app::fake
