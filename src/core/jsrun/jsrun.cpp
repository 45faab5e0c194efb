// The script sandbox: a fresh QuickJS runtime per run, a watchdog thread
// that interrupts it, and the prelude that gives scripts query_select and
// turns their value into a result table.

#include "core/jsrun/jsrun.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "quickjs.h"

namespace bexlune::jsrun {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kDefaultCPU = 10s;
constexpr std::chrono::milliseconds kDefaultWall = 300s;
constexpr std::int64_t kDefaultMemory = 256LL << 20;
constexpr int kDefaultMaxQueries = 100;
constexpr int kDefaultMaxRows = 300;
constexpr auto kTick = 10ms;
constexpr const char* kPromiseMessage =
    "the script returned a Promise: query_select is synchronous, so write the script without async and await";

// Defines query_select for scripts and __bexlune_out for the sandbox. The
// host function __bexlune_query is registered before this runs.
// Newer built-ins this engine lacks, added where missing so scripts may use
// what current JavaScript offers. Syntax the engine lacks stays an error.
constexpr const char* kPolyfills = R"JS(
(function () {
  function define(obj, name, fn) {
    if (typeof obj[name] !== "function")
      Object.defineProperty(obj, name, { value: fn, writable: true, configurable: true, enumerable: false });
  }
  function toIndex(len, i) { i = Math.trunc(Number(i)) || 0; return i < 0 ? len + i : i; }
  define(Object, "hasOwn", function hasOwn(o, k) { return Object.prototype.hasOwnProperty.call(Object(o), k); });
  define(Object, "groupBy", function groupBy(items, fn) {
    var out = Object.create(null), i = 0;
    for (var v of items) { var k = fn(v, i++); k = typeof k === "symbol" ? k : String(k); (out[k] || (out[k] = [])).push(v); }
    return out;
  });
  define(Map, "groupBy", function groupBy(items, fn) {
    var out = new Map(), i = 0;
    for (var v of items) { var k = fn(v, i++); if (!out.has(k)) out.set(k, []); out.get(k).push(v); }
    return out;
  });
  var A = Array.prototype;
  define(A, "at", function at(i) { var n = this.length >>> 0; i = toIndex(n, i); return i < 0 || i >= n ? undefined : this[i]; });
  define(String.prototype, "at", function at(i) { var s = String(this); i = toIndex(s.length, i); return i < 0 || i >= s.length ? undefined : s[i]; });
  define(A, "findLast", function findLast(fn, t) { for (var i = (this.length >>> 0) - 1; i >= 0; i--) if (fn.call(t, this[i], i, this)) return this[i]; return undefined; });
  define(A, "findLastIndex", function findLastIndex(fn, t) { for (var i = (this.length >>> 0) - 1; i >= 0; i--) if (fn.call(t, this[i], i, this)) return i; return -1; });
  define(A, "toSorted", function toSorted(cmp) { return Array.from(this).sort(cmp); });
  define(A, "toReversed", function toReversed() { return Array.from(this).reverse(); });
  define(A, "toSpliced", function toSpliced() { var c = Array.from(this); A.splice.apply(c, arguments); return c; });
  define(A, "with", function (i, v) {
    var c = Array.from(this); var k = toIndex(c.length, i);
    if (k < 0 || k >= c.length) throw new RangeError("Invalid index : " + i);
    c[k] = v; return c;
  });
  var S = Set.prototype;
  function keysOf(other) { return other instanceof Set || other instanceof Map ? Array.from(other.keys()) : Array.from(other.keys()); }
  define(S, "union", function union(o) { var r = new Set(this); for (var k of keysOf(o)) r.add(k); return r; });
  define(S, "intersection", function intersection(o) { var r = new Set(); for (var k of this) if (o.has(k)) r.add(k); return r; });
  define(S, "difference", function difference(o) { var r = new Set(); for (var k of this) if (!o.has(k)) r.add(k); return r; });
  define(S, "symmetricDifference", function symmetricDifference(o) {
    var r = new Set(this); for (var k of keysOf(o)) { if (this.has(k)) r.delete(k); else r.add(k); } return r;
  });
  define(S, "isSubsetOf", function isSubsetOf(o) { for (var k of this) if (!o.has(k)) return false; return true; });
  define(S, "isSupersetOf", function isSupersetOf(o) { for (var k of keysOf(o)) if (!this.has(k)) return false; return true; });
  define(S, "isDisjointFrom", function isDisjointFrom(o) { for (var k of this) if (o.has(k)) return false; return true; });
  // Iterator helpers, on the prototype every built-in iterator shares.
  var I = Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]()));
  define(I, "map", function* map(fn) { var i = 0; for (var v of this) yield fn(v, i++); });
  define(I, "filter", function* filter(fn) { var i = 0; for (var v of this) if (fn(v, i++)) yield v; });
  define(I, "take", function* take(n) { if (n <= 0) return; var i = 0; for (var v of this) { yield v; if (++i >= n) return; } });
  define(I, "drop", function* drop(n) { var i = 0; for (var v of this) if (i++ >= n) yield v; });
  define(I, "flatMap", function* flatMap(fn) { var i = 0; for (var v of this) yield* fn(v, i++); });
  define(I, "toArray", function toArray() { return Array.from(this); });
  define(I, "forEach", function forEach(fn) { var i = 0; for (var v of this) fn(v, i++); });
  define(I, "some", function some(fn) { var i = 0; for (var v of this) if (fn(v, i++)) return true; return false; });
  define(I, "every", function every(fn) { var i = 0; for (var v of this) if (!fn(v, i++)) return false; return true; });
  define(I, "find", function find(fn) { var i = 0; for (var v of this) if (fn(v, i++)) return v; return undefined; });
  define(I, "reduce", function reduce(fn, acc) {
    var i = 0, first = arguments.length < 2;
    for (var v of this) { if (first) { acc = v; first = false; } else acc = fn(acc, v, i); i++; }
    if (first) throw new TypeError("Reduce of empty iterator with no initial value");
    return acc;
  });
})();
)JS";

constexpr const char* kPrelude = R"JS(
(function () {
  const host = globalThis.__bexlune_query;
  globalThis.query_select = function query_select(sql) {
    if (typeof sql !== "string")
      throw new TypeError("query_select takes one SQL statement, as a string");
    let text;
    try {
      text = host(sql);
    } catch (e) {
      throw new Error(e && e.message !== undefined ? String(e.message) : String(e));
    }
    const r = JSON.parse(text);
    const names = r.columns.map(function (c) { return c.name; });
    const out = r.rows.map(function (row) {
      const o = {};
      for (let i = 0; i < names.length; i++) o[names[i]] = i < row.length ? row[i] : null;
      return o;
    });
    Object.defineProperty(out, "columns", {
      value: r.columns.map(function (c) { return { name: c.name, kind: c.kind }; }),
      enumerable: false,
    });
    Object.defineProperty(out, "truncated", { value: !!r.truncated, enumerable: false });
    return out;
  };

  function isPlain(v) {
    if (v === null || typeof v !== "object" || Array.isArray(v)) return false;
    const p = Object.getPrototypeOf(v);
    return p === Object.prototype || p === null;
  }
  function cut(t) {
    if (t.length <= 1000) return t;
    const cps = Array.from(t);
    return cps.length > 1000 ? cps.slice(0, 999).join("") + "\u2026" : t;
  }
  function cellText(v) {
    if (v === null || v === undefined) return null;
    switch (typeof v) {
      case "string": return cut(v);
      case "number": case "boolean": case "bigint": return String(v);
    }
    if (v instanceof Date) return isNaN(v.getTime()) ? "Invalid Date" : v.toISOString();
    let t;
    try {
      t = JSON.stringify(v, function (k, x) { return typeof x === "bigint" ? x.toString() : x; });
    } catch (e) {
      t = undefined;
    }
    if (t === undefined) {
      try { t = String(v); } catch (e) { t = Object.prototype.toString.call(v); }
    }
    return cut(t);
  }
  function cellKind(v) {
    if (v === null || v === undefined) return "";
    if (typeof v === "number" || typeof v === "bigint") return "number";
    if (typeof v === "boolean") return "bool";
    return "text";
  }

  globalThis.__bexlune_out = function __bexlune_out(value, max) {
    if (value === undefined)
      return JSON.stringify({ none: true, columns: [], kinds: [], truncated: false, rows: [] });
    if (value !== null && typeof value.then === "function")
      throw new Error("the script returned a Promise: query_select is synchronous, so write the script without async and await");
    let items = Array.isArray(value) ? value : [value];
    const truncated = items.length > max;
    if (truncated) items = items.slice(0, max);

    const index = new Map();
    const columns = [];
    const kinds = [];
    function column(name) {
      let i = index.get(name);
      if (i === undefined) {
        i = columns.length;
        index.set(name, i);
        columns.push(name);
        kinds.push(null);
      }
      return i;
    }
    const cells = items.map(function (item) {
      const row = [];
      if (isPlain(item)) {
        for (const k of Object.keys(item)) row.push([column(k), item[k]]);
      } else if (Array.isArray(item)) {
        for (let i = 0; i < item.length; i++) row.push([column("column" + (i + 1)), item[i]]);
      } else {
        row.push([column("value"), item]);
      }
      return row;
    });
    const rows = cells.map(function (row) {
      const out = new Array(columns.length).fill(null);
      for (const [i, v] of row) {
        out[i] = cellText(v);
        const k = cellKind(v);
        if (k === "") continue;
        if (kinds[i] === null) kinds[i] = k;
        else if (kinds[i] !== k) kinds[i] = "text";
      }
      return out;
    });
    return JSON.stringify({
      none: false,
      columns: columns,
      kinds: kinds.map(function (k) { return k === null ? "" : k; }),
      truncated: truncated,
      rows: rows,
    });
  };
})();
)JS";

// Whether word stands in text as a word of its own.
bool HasWord(std::string_view text, std::string_view word) {
  auto part = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$'; };
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    size_t end = at + word.size();
    if ((at == 0 || !part(text[at - 1])) && (end >= text.size() || !part(text[end]))) return true;
  }
  return false;
}

// What the host function and the watchdog share, under mu.
struct Guard {
  std::mutex mu;
  Clock::time_point start;
  int n = 0;
  std::optional<Clock::time_point> inQuery;
  Clock::duration spent{0};
  std::optional<ScriptError> reason;
  int failedN = 0;
  std::string failedSQL;
  std::string failedAs;

  // JavaScript time at t: everything but the time inside queries.
  Clock::duration JSTimeLocked(Clock::time_point t) const {
    auto d = (t - start) - spent;
    if (inQuery) d -= t - *inQuery;
    return d;
  }
};

struct RunState {
  const Context* ctx = nullptr;  // the run's own context (wall deadline)
  const Options* opt = nullptr;
  Guard guard;
  std::atomic<bool> interrupt{false};

  // The clock JavaScript time is measured on.
  Clock::time_point now() const { return opt->Now ? opt->Now() : Clock::now(); }
};

// Owns a JSValue of one context.
class Value {
 public:
  Value(JSContext* c, JSValue v) : c_(c), v_(v) {}
  ~Value() { JS_FreeValue(c_, v_); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  JSValue get() const { return v_; }
  bool IsException() const { return JS_IsException(v_); }

 private:
  JSContext* c_;
  JSValue v_;
};

std::string ToStdString(JSContext* c, JSValueConst v) {
  size_t len = 0;
  const char* s = JS_ToCStringLen(c, &len, v);
  if (s == nullptr) {
    // Converting threw (a Symbol, a throwing toString): drop that exception.
    JS_FreeValue(c, JS_GetException(c));
    return {};
  }
  std::string out(s, len);
  JS_FreeCString(c, s);
  return out;
}

// A property read as text; empty when absent or undefined.
std::string PropText(JSContext* c, JSValueConst obj, const char* name) {
  Value v(c, JS_GetPropertyStr(c, obj, name));
  if (v.IsException()) {
    JS_FreeValue(c, JS_GetException(c));
    return {};
  }
  if (JS_IsUndefined(v.get()) || JS_IsNull(v.get())) return {};
  return ToStdString(c, v.get());
}

int PropInt(JSContext* c, JSValueConst obj, const char* name) {
  Value v(c, JS_GetPropertyStr(c, obj, name));
  if (v.IsException()) {
    JS_FreeValue(c, JS_GetException(c));
    return 0;
  }
  int32_t n = 0;
  if (!JS_IsNumber(v.get()) || JS_ToInt32(c, &n, v.get()) != 0) return 0;
  return n;
}

JSValue ThrowMessage(JSContext* c, const std::string& message) {
  JSValue err = JS_NewError(c);
  JS_SetPropertyStr(c, err, "message", JS_NewStringLen(c, message.data(), message.size()));
  return JS_Throw(c, err);
}

JSValue HostQuery(JSContext* c, JSValueConst, int argc, JSValueConst* argv) {
  auto* run = static_cast<RunState*>(JS_GetContextOpaque(c));
  try {
    const Options& opt = *run->opt;
    if (!opt.Query) return ThrowMessage(c, "query_select is not available here");
    std::string sql = argc > 0 ? ToStdString(c, argv[0]) : std::string();
    Guard& g = run->guard;
    int n = 0;
    {
      std::lock_guard lock(g.mu);
      if (g.n >= opt.MaxQueries)
        return ThrowMessage(c, fmt::format("query_select can run at most {} queries in one script", opt.MaxQueries));
      n = ++g.n;
      g.inQuery = run->now();
    }
    Result<QueryRows> rows = [&] {
      Defer endQuery([&] {
        std::lock_guard lock(g.mu);
        g.spent += run->now() - *g.inQuery;
        g.inQuery.reset();
      });
      if (opt.OnProgress) opt.OnProgress(Progress{n, sql});
      return opt.Query(*run->ctx, sql);
    }();
    if (opt.OnProgress) opt.OnProgress(Progress{n, ""});
    if (!rows) {
      std::string text = rows.error().Message();
      {
        std::lock_guard lock(g.mu);
        g.failedN = n;
        g.failedSQL = sql;
        g.failedAs = text;
      }
      return ThrowMessage(c, text);
    }
    std::string json = RowsJSON(*rows);
    return JS_NewStringLen(c, json.data(), json.size());
  } catch (const std::exception& e) {
    return ThrowMessage(c, fmt::format("query_select failed: {}", e.what()));
  }
}

int InterruptHandler(JSRuntime*, void* opaque) {
  return static_cast<RunState*>(opaque)->interrupt.load(std::memory_order_relaxed) ? 1 : 0;
}

// Owns the runtime and its one context.
struct Machine {
  JSRuntime* rt = nullptr;
  JSContext* c = nullptr;
  ~Machine() {
    if (c != nullptr) JS_FreeContext(c);
    if (rt != nullptr) JS_FreeRuntime(rt);
  }
};

// Runs until stopped: interrupts the machine when the run's context ends or
// its JavaScript time passes the limit, and again on every tick after that.
class Watchdog {
 public:
  Watchdog(RunState& run, std::chrono::milliseconds cpu) : run_(run), cpu_(cpu) {
    reg_ = run_.ctx->OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    thread_ = std::jthread([this] { loop(); });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
    reg_.Reset();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    bool interrupted = false;
    while (!stop_) {
      cv_.wait_for(lock, kTick, [&] { return stop_ || (!interrupted && run_.ctx->Done()); });
      if (stop_) return;
      if (run_.ctx->Done()) {
        interrupted = true;
      } else if (!interrupted) {
        std::lock_guard g(run_.guard.mu);
        if (run_.guard.JSTimeLocked(run_.now()) > cpu_) {
          run_.guard.reason = ScriptError{
              .Message = fmt::format("the script ran JavaScript for more than {} (its queries not counted) and was stopped",
                                     FormatDuration(cpu_))};
          interrupted = true;
        }
      }
      if (interrupted) run_.interrupt.store(true, std::memory_order_relaxed);
    }
  }

  RunState& run_;
  std::chrono::milliseconds cpu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  DoneRegistration reg_;
  std::jthread thread_;
};

Result<Output> RunIn(const Context& ctx, const std::string& code, const Options& opt, Clock::time_point started) {
  auto [runCtx, release] = WithDeadline(ctx, started + opt.Wall);
  Defer releaseRun([&] { release(); });

  Machine m;
  m.rt = JS_NewRuntime();
  if (m.rt == nullptr) return Fail(ScriptError{.Message = "the script engine failed: no runtime"}.AsError());
  m.c = JS_NewContext(m.rt);
  if (m.c == nullptr) return Fail(ScriptError{.Message = "the script engine failed: no context"}.AsError());
  JS_SetMemoryLimit(m.rt, static_cast<size_t>(opt.Memory));

  RunState run;
  run.ctx = &runCtx;
  run.opt = &opt;
  run.guard.start = run.now();
  JS_SetContextOpaque(m.c, &run);
  JS_SetInterruptHandler(m.rt, InterruptHandler, &run);

  JSContext* c = m.c;
  {
    Value global(c, JS_GetGlobalObject(c));
    if (JS_SetPropertyStr(c, global.get(), "__bexlune_query", JS_NewCFunction(c, HostQuery, "__bexlune_query", 1)) < 0) {
      JS_FreeValue(c, JS_GetException(c));
      return Fail(ScriptError{.Message = "the script engine failed: registering query_select"}.AsError());
    }
  }
  for (const char* prelude : {kPolyfills, kPrelude}) {
    Value r(c, JS_Eval(c, prelude, std::char_traits<char>::length(prelude), "<prelude>", JS_EVAL_TYPE_GLOBAL));
    if (r.IsException()) {
      Value ex(c, JS_GetException(c));
      return Fail(ScriptError{.Message = "the script engine failed: " + ToStdString(c, ex.get())}.AsError());
    }
  }

  Watchdog dog(run, opt.CPU);

  // Turns the failure of an evaluation into the run's error.
  auto fail = [&](bool script) -> Error {
    Value ex(c, JS_GetException(c));
    ScriptError se;
    {
      std::lock_guard lock(run.guard.mu);
      se.Queries = run.guard.n;
      if (run.guard.reason) {
        ScriptError r = *run.guard.reason;
        r.Queries = run.guard.n;
        return r.AsError();
      }
    }
    if (runCtx.Done()) {
      if (ctx.Done()) return *ctx.Err();
      se.Message = fmt::format("the script ran longer than {} and was stopped", FormatDuration(opt.Wall));
      return se.AsError();
    }
    auto outOfMemory = [&] {
      se.Name.clear();
      se.Message = fmt::format("the script ran out of memory ({} MB)", opt.Memory / 1048576);
      se.Line = 0;
      return se.AsError();
    };
    if (JS_IsNull(ex.get())) return outOfMemory();
    if (JS_IsError(c, ex.get())) {
      se.Name = PropText(c, ex.get(), "name");
      se.Message = PropText(c, ex.get(), "message");
      if ((se.Name.empty() && se.Message.empty()) || se.Message.find("out of memory") != std::string::npos)
        return outOfMemory();
      // This engine has no top-level await: the word reads as a syntax
      // error, which is the async script's mistake and gets its message.
      if (script && se.Name == "SyntaxError" && HasWord(code, "await")) {
        se.Name = "Error";
        se.Message = kPromiseMessage;
        return se.AsError();
      }
      if (script) {
        se.Line = PropInt(c, ex.get(), "lineNumber");
        if (se.Line == 0) se.Line = StackLine(PropText(c, ex.get(), "stack"));
        se.Line = std::max(se.Line - 1, 0);
        std::lock_guard lock(run.guard.mu);
        if (run.guard.failedN > 0 && se.Message == run.guard.failedAs) {
          se.Query = run.guard.failedN;
          se.SQL = run.guard.failedSQL;
        }
      }
      return se.AsError();
    }
    se.Message = ToStdString(c, ex.get());
    if (se.Message.find("out of memory") != std::string::npos) return outOfMemory();
    return se.AsError();
  };

  if (runCtx.Done()) {
    JS_Throw(c, JS_UNDEFINED);
    return Fail(fail(false));
  }
  // The script starts on the source's second line: QuickJS leaves out the
  // line of a frame whose failing expression shares the line that opens its
  // function, so the script gets a line of its own and lines are told one
  // lower.
  std::string source = "globalThis.__bexlune_result = (function () {\n" + code + "\n})(); undefined";
  {
    Value r(c, JS_Eval(c, source.data(), source.size(), "<eval>", JS_EVAL_TYPE_GLOBAL));
    if (r.IsException()) return Fail(fail(true));
    if (runCtx.Done()) {
      JS_Throw(c, JS_UNDEFINED);
      return Fail(fail(false));
    }
  }
  std::string outExpr = fmt::format("__bexlune_out(globalThis.__bexlune_result, {})", opt.MaxRows);
  Value out(c, JS_Eval(c, outExpr.data(), outExpr.size(), "<out>", JS_EVAL_TYPE_GLOBAL));
  if (out.IsException()) return Fail(fail(false));
  if (!JS_IsString(out.get())) return Fail(ScriptError{.Message = "the script's result could not be read"}.AsError());
  std::string text = ToStdString(c, out.get());

  Output o;
  try {
    auto j = nlohmann::json::parse(text);
    o.None = j.value("none", false);
    o.Truncated = j.value("truncated", false);
    auto names = j.value("columns", std::vector<std::string>{});
    auto kinds = j.value("kinds", std::vector<std::string>{});
    for (size_t i = 0; i < names.size(); ++i) {
      driver::Column col{.Name = names[i], .DBType = "script", .Kind = driver::Kind::Text, .Nullable = true};
      std::string k = i < kinds.size() ? kinds[i] : "";
      if (k == "number") col.Kind = driver::Kind::Float;
      else if (k == "bool") col.Kind = driver::Kind::Bool;
      o.Columns.push_back(std::move(col));
    }
    if (auto it = j.find("rows"); it != j.end() && !it->is_null()) {
      for (const auto& row : *it) {
        std::vector<std::optional<std::string>> r;
        r.reserve(row.size());
        for (const auto& cell : row) {
          if (cell.is_null()) r.emplace_back(std::nullopt);
          else r.emplace_back(cell.get<std::string>());
        }
        o.Rows.push_back(std::move(r));
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail(ScriptError{.Message = fmt::format("the script's result could not be read: {}", e.what())}.AsError());
  }
  {
    std::lock_guard lock(run.guard.mu);
    o.Queries = run.guard.n;
  }
  return o;
}

bool ParseFinite(std::string_view s, double* out) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

bool ParseInt64(std::string_view s, std::int64_t* out) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  *out = v;
  return true;
}

// Significant digits of a decimal text: signs, then leading zeros and
// points, go; the exponent is cut; points are dropped; the rest counts.
size_t SignificantDigits(std::string_view s) {
  while (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  while (!s.empty() && (s[0] == '0' || s[0] == '.')) s.remove_prefix(1);
  if (auto e = s.find_first_of("eE"); e != std::string_view::npos) s = s.substr(0, e);
  size_t n = 0;
  for (char ch : s)
    if (ch != '.') ++n;
  return n;
}

nlohmann::json Cell(driver::Kind kind, const std::string& text) {
  constexpr std::int64_t kMaxExact = std::int64_t{1} << 53;
  switch (kind) {
    case driver::Kind::Int:
    case driver::Kind::Float:
    case driver::Kind::Decimal: {
      std::string_view t = TrimSpace(text);
      double d = 0;
      if (!ParseFinite(t, &d)) return text;
      if (kind == driver::Kind::Int) {
        std::int64_t v = 0;
        if (ParseInt64(t, &v) && v >= -kMaxExact && v <= kMaxExact) return v;
        return text;
      }
      if (kind == driver::Kind::Decimal && SignificantDigits(t) > 15) return text;
      return d;
    }
    case driver::Kind::Bool:
      if (EqualFoldASCII(text, "t") || EqualFoldASCII(text, "true")) return true;
      if (EqualFoldASCII(text, "f") || EqualFoldASCII(text, "false")) return false;
      return text;
    default:
      return text;
  }
}

}  // namespace

std::string ScriptError::Text() const {
  std::string s;
  if (Query > 0) s = fmt::format("query {} failed: {}", Query, Message);
  else if (!Name.empty()) s = Name + ": " + Message;
  else s = Message;
  if (Line > 0) s += fmt::format(" (line {})", Line);
  return s;
}

std::string RowsJSON(const QueryRows& rows) {
  nlohmann::json cols = nlohmann::json::array();
  for (const auto& c : rows.Columns) cols.push_back({{"name", c.Name}, {"kind", driver::String(c.Kind)}});
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows.Rows) {
    nlohmann::json r = nlohmann::json::array();
    for (size_t i = 0; i < row.size(); ++i) {
      if (!row[i]) {
        r.push_back(nullptr);
        continue;
      }
      driver::Kind k = i < rows.Columns.size() ? rows.Columns[i].Kind : driver::Kind::Other;
      r.push_back(Cell(k, *row[i]));
    }
    out.push_back(std::move(r));
  }
  nlohmann::json j = {{"columns", std::move(cols)}, {"rows", std::move(out)}, {"truncated", rows.Truncated}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int StackLine(const std::string& stack) {
  std::string_view rest = stack;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("at ")) line = TrimSpace(line.substr(3));
    std::string_view name, loc;
    if (size_t p = line.find(" ("); p != std::string_view::npos) {
      name = line.substr(0, p);
      loc = line.substr(p + 2);
    } else {
      loc = line;
    }
    // The sandbox's own frames, and the global code that calls the script.
    if (name == "query_select" || name.starts_with("__bexlune") || name == "<eval>") continue;
    if (loc.ends_with(")")) loc.remove_suffix(1);
    if (!loc.starts_with("<eval>:")) continue;
    loc.remove_prefix(7);
    std::string_view digits = loc.substr(0, loc.find(':'));
    int n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && p == digits.data() + digits.size() && !digits.empty()) return n;
  }
  return 0;
}

Result<Output> Run(const Context& ctx, const std::string& code, Options opt) {
  if (opt.CPU <= 0ms) opt.CPU = kDefaultCPU;
  if (opt.Wall <= 0ms) opt.Wall = kDefaultWall;
  if (opt.Memory <= 0) opt.Memory = kDefaultMemory;
  if (opt.MaxQueries <= 0) opt.MaxQueries = kDefaultMaxQueries;
  if (opt.MaxRows <= 0) opt.MaxRows = kDefaultMaxRows;
  auto started = Clock::now();
  Result<Output> r = [&]() -> Result<Output> {
    try {
      return RunIn(ctx, code, opt, started);
    } catch (const std::exception& e) {
      return Fail(ScriptError{.Message = fmt::format("the script engine failed: {}", e.what())}.AsError());
    }
  }();
  if (r) r->Took = Clock::now() - started;
  return r;
}

}  // namespace bexlune::jsrun
