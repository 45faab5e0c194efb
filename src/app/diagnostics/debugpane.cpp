/*
 * Moves diagnostics from the tasks that report them to the lists on screen, and turns those lists
 * and the pane's state into text. The hub appends to rings under mu_; DebugDock::sync compares
 * sequence numbers, copies only what is newer and puts it in front of the lines it has. Filters,
 * unseen counts and Latest then work on the dock's own newest-first lists without the lock. The
 * pane's state goes to JSON and back, with Normalize to bring odd values into range.
 */
#include "app/diagnostics/debugpane.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/diagnostics/logdock.h"
#include "core/querylog/entry.h"
#include "base/text.h"

namespace bexlune::app {

namespace {

using ojson = nlohmann::ordered_json;

// Indents continuation lines by four spaces, level with the field names in MessagesText.
void replaceNewlines(std::string& out, std::string_view v) {
  for (char c : v) {
    if (c == '\n') {
      out += "\n    ";
    } else {
      out += c;
    }
  }
}

}  // namespace

// ---- the hub ----

diagHub::conn& diagHub::at(const std::string& id) {
  // The caller must hold mu_. The reference stays good when other ids are added, since a std::map
  // does not move its entries.
  auto it = conns_.find(id);
  if (it == conns_.end()) it = conns_.try_emplace(id).first;
  return it->second;
}

void diagHub::Message(const diag::Message& msg) {
  // A server may send a notice of many megabytes: the pane keeps its head,
  // as the query log does.
  diag::Message m = msg;
  // Shortened on the copy and before the lock is taken, so a huge notice does not hold up other
  // reporters.
  for (std::string* t : {&m.Text, &m.Detail, &m.Hint, &m.Where, &m.Statement.SQL})
    if (t->size() > querylog::LoggedErrorBytes) *t = querylog::LoggedError(std::move(*t));
  bool watched;
  {
    std::lock_guard lk(mu_);
    watched = m.ConnectionID == watch_;
    // The call to at() is evaluated before Append's parameter is set up, so the id is read before
    // m is moved from.
    at(m.ConnectionID).msgs.Append(std::move(m));
  }
  // Called after the lock is released, because a callback that asks the hub for anything would
  // otherwise block on mu_ forever.
  if (watched && wake_) wake_();
}

void diagHub::Event(const diag::Event& e) {
  diag::Event ev = e;
  if (ev.Text.size() > querylog::LoggedErrorBytes) ev.Text = querylog::LoggedError(std::move(ev.Text));
  // An event reported without a time gets the present one.
  if (ev.At == diag::Time{}) ev.At = std::chrono::system_clock::now();
  bool watched;
  {
    std::lock_guard lk(mu_);
    watched = ev.ConnectionID == watch_;
    at(ev.ConnectionID).events.Append(std::move(ev));
  }
  if (watched && wake_) wake_();
}

std::pair<uint64_t, uint64_t> diagHub::seqs(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = conns_.find(id);
  // Zeros equal the numbers of a new dock, so its sync returns at once for an id nothing was
  // reported on.
  if (it == conns_.end()) return {0, 0};
  return {it->second.msgs.Seq(), it->second.events.Seq()};
}

// The lists and their numbers are read under one lock, so msgSeq and evSeq belong to the last
// items returned.
diagHub::News diagHub::since(const std::string& id, uint64_t msgSeq, uint64_t evSeq) const {
  std::lock_guard lk(mu_);
  News out;
  auto it = conns_.find(id);
  if (it == conns_.end()) return out;
  out.msgs = it->second.msgs.Since(msgSeq);
  out.events = it->second.events.Since(evSeq);
  out.msgSeq = it->second.msgs.Seq();
  out.evSeq = it->second.events.Seq();
  return out;
}

void diagHub::setWatch(const std::string& id) {
  std::lock_guard lk(mu_);
  watch_ = id;
}

// ---- the dock ----

void DebugDock::sync(const diagHub& hub, const std::string& id, std::string_view engine,
                     std::chrono::system_clock::time_point now) {
  auto [ms, es] = hub.seqs(id);
  // Without news this costs one lookup and copies nothing.
  if (ms == msgSeq_ && es == evSeq_) return;
  diagHub::News n = hub.since(id, msgSeq_, evSeq_);
  if (!n.msgs.empty()) {
    std::vector<MessageLine> lines;
    lines.reserve(std::min<size_t>(n.msgs.size() + msgs_.size(), HubMessages));
    for (size_t k = 0; k < n.msgs.size(); ++k) {
      // The hub's list is oldest first and the dock's newest first, so it is walked from the end.
      // With three new messages and msgSeq 12, the lines get 12, 11 and 10.
      const diag::Message& m = n.msgs[n.msgs.size() - 1 - k];
      MessageLine l{.Msg = m, .Seq = n.msgSeq - k, .Time = LogTime(m.At, now), .When = LogWhen(m.At)};
      if (!m.Statement.SQL.empty()) l.Statement = OneLine(engine, m.Statement.SQL, 300);
      lines.push_back(std::move(l));
    }
    for (auto& l : msgs_) {
      // The oldest lines fall off: 10 new ones on a full list of 1000 leave 990 of the old.
      if (lines.size() >= static_cast<size_t>(HubMessages)) break;
      lines.push_back(std::move(l));
    }
    msgs_ = std::move(lines);
  }
  if (!n.events.empty()) {
    std::vector<EventLine> lines;
    lines.reserve(std::min<size_t>(n.events.size() + events_.size(), HubEvents));
    for (size_t k = 0; k < n.events.size(); ++k) {
      const diag::Event& e = n.events[n.events.size() - 1 - k];
      EventLine l{.Event = e, .Seq = n.evSeq - k, .Time = LogTime(e.At, now)};
      if (e.Took > std::chrono::nanoseconds::zero()) l.Took = LogDuration(e.Took);
      lines.push_back(std::move(l));
    }
    for (auto& l : events_) {
      if (lines.size() >= static_cast<size_t>(HubEvents)) break;
      lines.push_back(std::move(l));
    }
    events_ = std::move(lines);
  }
  // Taken from n and not from the earlier seqs call: records that arrived between the two are
  // already copied and would otherwise be copied again.
  msgSeq_ = n.msgSeq;
  evSeq_ = n.evSeq;
  ++version_;
}

const std::vector<MessageLine>& DebugDock::Messages() {
  if (Severity.empty()) return msgs_;
  // The filtered copy is rebuilt only when the lines or the severity changed. filteredOf_ starts
  // at -1 and version_ at 0, so the first filtered call builds it.
  if (filteredOf_ != version_ || filteredBy_ != Severity) {
    filtered_.clear();
    for (const auto& l : msgs_)
      if (EqualFoldASCII(l.Msg.Severity, Severity)) filtered_.push_back(l);
    filteredOf_ = version_;
    filteredBy_ = Severity;
  }
  return filtered_;
}

const std::vector<EventLine>& DebugDock::Events() {
  if (!Failures) return events_;
  if (evFilteredOf_ != version_) {
    evFiltered_.clear();
    for (const auto& l : events_)
      if (l.Event.Failed) evFiltered_.push_back(l);
    evFilteredOf_ = version_;
  }
  return evFiltered_;
}

int DebugDock::NewMessages() const {
  int n = 0;
  for (const auto& l : msgs_) {
    if (l.Seq <= msgSeen_) break;
    ++n;
  }
  return n;
}

int DebugDock::NewWarnings() const {
  int n = 0;
  for (const auto& l : msgs_) {
    if (l.Seq <= msgSeen_) break;
    if (EqualFoldASCII(l.Msg.Severity, "WARNING")) ++n;
  }
  return n;
}

int DebugDock::NewFailures() const {
  int n = 0;
  for (const auto& l : events_) {
    if (l.Seq <= evSeen_) break;
    if (l.Event.Failed) ++n;
  }
  return n;
}

// msgSeq_ is kept, so the next sync does not bring the cleared messages back; the hub's ring is
// not touched.
void DebugDock::ClearMessages() {
  msgs_.clear();
  msgSeen_ = msgSeq_;
  ++version_;
}

// The list is newest first, so the first match is the newest. It is returned as a copy, which a
// later sync does not disturb.
std::optional<EventLine> DebugDock::Latest(diag::EventKind kind, std::optional<diag::SessionRole> session) const {
  for (const auto& l : events_) {
    if (l.Event.Kind != kind || l.Event.Failed) continue;
    if (session && l.Event.Session != *session) continue;
    return l;
  }
  return std::nullopt;
}

// ---- the pane's state ----

DebugPaneState DebugPaneState::Normalize() const {
  DebugPaneState s = *this;
  if (s.Tab != "queries" && s.Tab != "messages" && s.Tab != "connection") s.Tab = "queries";
  // Comes before the clamp, which would turn an unset 0 into 25 and cannot catch NaN, as
  // comparisons with it are false.
  if (s.Split == 0 || !std::isfinite(s.Split)) s.Split = 68;
  s.Split = std::clamp(s.Split, 25.0f, 85.0f);
  return s;
}

std::string EncodeDebugPane(const DebugPaneState& s) {
  ojson j;
  j["open"] = s.Open;
  if (!s.Tab.empty()) j["tab"] = s.Tab;
  if (s.Split != 0) {
    if (std::floor(s.Split) == s.Split) {
      j["split"] = static_cast<int64_t>(s.Split);
    } else {
      // Goes through the shortest decimal text: 33.3f widened straight to double would be stored
      // as 33.299999 and more digits.
      j["split"] = std::stod(fmt::format("{}", s.Split));
    }
  }
  // Invalid UTF-8 in Tab is replaced; by default dump would throw on it.
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

Result<DebugPaneState> DecodeDebugPane(std::string_view text) {
  // Parsing without exceptions gives a discarded value for bad text. A key that is absent keeps
  // its default, one of the wrong type fails, and ranges are left to Normalize.
  ojson j = ojson::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("the debug pane's state is not a JSON object");
  DebugPaneState s;
  if (auto it = j.find("open"); it != j.end()) {
    if (!it->is_boolean()) return Fail("the debug pane's \"open\" is not true or false");
    s.Open = it->get<bool>();
  }
  if (auto it = j.find("tab"); it != j.end()) {
    if (!it->is_string()) return Fail("the debug pane's \"tab\" is not a text");
    s.Tab = it->get<std::string>();
  }
  if (auto it = j.find("split"); it != j.end()) {
    if (!it->is_number()) return Fail("the debug pane's \"split\" is not a number");
    s.Split = it->get<float>();
  }
  return s;
}

// ---- plain text ----

std::string MessagesText(const std::vector<MessageLine>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    const auto& m = l.Msg;
    if (i) out += "\n";
    out += l.When + "  " + m.Severity;
    if (!m.Code.empty()) out += " " + m.Code;
    out += "  ";
    if (!m.Channel.empty()) out += m.Channel + ": ";
    out += m.Text;
    const std::pair<std::string_view, std::string_view> extra[] = {
        {"detail", m.Detail}, {"hint", m.Hint}, {"where", m.Where}, {"statement", l.Statement}};
    for (const auto& [name, value] : extra) {
      if (value.empty()) continue;
      out += "\n    ";
      out += name;
      out += ": ";
      replaceNewlines(out, value);
    }
  }
  return out;
}

std::string EventsText(const std::vector<EventLine>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    const auto& e = l.Event;
    if (i) out += "\n";
    out += LogWhen(e.At) + "  " + std::string(diag::String(e.Kind));
    if (e.Session != diag::SessionRole::None) out += "  " + std::string(diag::String(e.Session));
    out += "  ";
    // Written before the text, so a failed event reads "failed: " and then what happened.
    if (e.Failed) out += "failed: ";
    out += e.Text;
    if (!l.Took.empty()) out += "  (" + l.Took + ")";
  }
  return out;
}

}  // namespace bexlune::app
