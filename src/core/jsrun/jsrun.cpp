// The script sandbox: a fresh QuickJS runtime per run, a watchdog thread
// that interrupts it, and the prelude that gives scripts query_select and
// turns their value into a result table.

#include "core/jsrun/jsrun.h"
#include "core/jsrun/engine.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unordered_map>

#include "base/text.h"
#include "base/task.h"
#include "quickjs.h"

namespace bexlune::jsrun {

namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 10ms;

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
    try {
      return host(sql);
    } catch (e) {
      throw new Error(e && e.message !== undefined ? String(e.message) : String(e));
    }
  };

  // The text of a cell that is not a string, number, boolean or null (the
  // sandbox converts those itself): dates in ISO form, other objects as
  // JSON, the rest as String gives them; at most 1000 characters.
  globalThis.__bexlune_cell = function __bexlune_cell(v) {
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
    return t;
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
  const RowsFunc* rows = nullptr;  // serves query_select instead of opt->Query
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

// A query cell as the script sees it: a number when the text reads as one
// exactly (integers up to 2^53, decimals of at most 15 significant digits),
// a boolean for t/true/f/false, the text otherwise.
JSValue CellValue(JSContext* c, driver::Kind kind, std::string_view text) {
  constexpr std::int64_t kMaxExact = std::int64_t{1} << 53;
  switch (kind) {
    case driver::Kind::Int:
    case driver::Kind::Float:
    case driver::Kind::Decimal: {
      std::string_view t = TrimSpace(text);
      double d = 0;
      if (!ParseFinite(t, &d)) break;
      if (kind == driver::Kind::Int) {
        std::int64_t v = 0;
        if (ParseInt64(t, &v) && v >= -kMaxExact && v <= kMaxExact) return JS_NewInt64(c, v);
        break;
      }
      if (kind == driver::Kind::Decimal && SignificantDigits(t) > 15) break;
      return JS_NewFloat64(c, d);
    }
    case driver::Kind::Bool:
      if (EqualFoldASCII(text, "t") || EqualFoldASCII(text, "true")) return JS_TRUE;
      if (EqualFoldASCII(text, "f") || EqualFoldASCII(text, "false")) return JS_FALSE;
      break;
    default:
      break;
  }
  return JS_NewStringLen(c, text.data(), text.size());
}

// The atoms of a list of names, released with it.
class Atoms {
 public:
  explicit Atoms(JSContext* c) : c_(c) {}
  ~Atoms() {
    for (JSAtom a : atoms_) JS_FreeAtom(c_, a);
  }
  Atoms(const Atoms&) = delete;
  Atoms& operator=(const Atoms&) = delete;
  // Adds a name; false when the machine is out of memory.
  bool Add(std::string_view name) {
    JSAtom a = JS_NewAtomLen(c_, name.data(), name.size());
    if (a == JS_ATOM_NULL) return false;
    atoms_.push_back(a);
    return true;
  }
  JSAtom operator[](size_t i) const { return atoms_[i]; }

 private:
  JSContext* c_;
  std::vector<JSAtom> atoms_;
};

// The cells of QueryRows, row by row.
class QueryRowsCells : public CellSource {
 public:
  explicit QueryRowsCells(const QueryRows& rows) : rows_(rows) {}
  size_t Cells() override {
    row_ = &rows_.Rows[next_++];
    cell_ = 0;
    return row_->size();
  }
  std::optional<std::string_view> Cell() override {
    const auto& c = (*row_)[cell_++];
    if (!c) return std::nullopt;
    return std::string_view(*c);
  }

 private:
  const QueryRows& rows_;
  const std::vector<std::optional<std::string>>* row_ = nullptr;
  size_t next_ = 0, cell_ = 0;
};

}  // namespace

// The rows of a query as the script gets them: an array of objects keyed by
// column name (a NULL is null, a missing cell too), with `columns` (name and
// kind) and `truncated` on the array where enumeration skips them. Built
// with the engine's own calls: no text crosses on the way.
JSValue RowsValue(JSContext* c, const std::vector<driver::Column>& columns, bool truncated, size_t rows,
                  CellSource& cells) {
  Atoms names(c);
  for (const auto& col : columns)
    if (!names.Add(col.Name)) return JS_EXCEPTION;
  Value arr(c, JS_NewArray(c));
  if (arr.IsException()) return JS_EXCEPTION;
  for (size_t i = 0; i < rows; ++i) {
    size_t n = cells.Cells();
    JSValue o = JS_NewObject(c);
    if (JS_IsException(o)) return JS_EXCEPTION;
    for (size_t j = 0; j < std::max(n, columns.size()); ++j) {
      std::optional<std::string_view> cell = j < n ? cells.Cell() : std::nullopt;
      if (j >= columns.size()) continue;  // a cell beyond the columns
      JSValue v = cell ? CellValue(c, columns[j].Kind, *cell) : JS_NULL;
      if (JS_IsException(v) || JS_DefinePropertyValue(c, o, names[j], v, JS_PROP_C_W_E) < 0) {
        JS_FreeValue(c, o);
        return JS_EXCEPTION;
      }
    }
    if (JS_DefinePropertyValueUint32(c, arr.get(), static_cast<uint32_t>(i), o, JS_PROP_C_W_E) < 0) return JS_EXCEPTION;
  }
  JSValue cols = JS_NewArray(c);
  if (JS_IsException(cols)) return JS_EXCEPTION;
  for (size_t j = 0; j < columns.size(); ++j) {
    std::string kind = driver::String(columns[j].Kind);
    JSValue d = JS_NewObject(c);
    auto field = [&](const char* name, JSValue v) {
      return !JS_IsException(v) && JS_DefinePropertyValueStr(c, d, name, v, JS_PROP_C_W_E) >= 0;
    };
    bool ok = !JS_IsException(d) && field("name", JS_AtomToString(c, names[j])) &&
              field("kind", JS_NewStringLen(c, kind.data(), kind.size()));
    if (!ok) JS_FreeValue(c, d);
    if (!ok || JS_DefinePropertyValueUint32(c, cols, static_cast<uint32_t>(j), d, JS_PROP_C_W_E) < 0) {
      JS_FreeValue(c, cols);
      return JS_EXCEPTION;
    }
  }
  if (JS_DefinePropertyValueStr(c, arr.get(), "columns", cols, 0) < 0 ||
      JS_DefinePropertyValueStr(c, arr.get(), "truncated", JS_NewBool(c, truncated), 0) < 0)
    return JS_EXCEPTION;
  return JS_DupValue(c, arr.get());
}

namespace {

JSValue HostQuery(JSContext* c, JSValueConst, int argc, JSValueConst* argv) {
  auto* run = static_cast<RunState*>(JS_GetContextOpaque(c));
  try {
    const Options& opt = *run->opt;
    if (!opt.Query && !run->rows) return ThrowMessage(c, "query_select is not available here");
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
    Result<JSValue> rows = [&]() -> Result<JSValue> {
      Defer endQuery([&] {
        std::lock_guard lock(g.mu);
        g.spent += run->now() - *g.inQuery;
        g.inQuery.reset();
      });
      if (opt.OnProgress) opt.OnProgress(Progress{n, sql});
      if (run->rows) return (*run->rows)(c, sql);
      auto got = opt.Query(*run->ctx, sql);
      if (!got) return Fail(got.error());
      QueryRowsCells cells(*got);
      return RowsValue(c, got->Columns, got->Truncated, got->Rows.size(), cells);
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
    return *rows;
  } catch (const std::exception& e) {
    return ThrowMessage(c, fmt::format("query_select failed: {}", e.what()));
  }
}

int InterruptHandler(JSRuntime*, void* opaque) {
  return static_cast<RunState*>(opaque)->interrupt.load(std::memory_order_relaxed) ? 1 : 0;
}


// Runs until stopped: interrupts the machine when the run's context ends or
// its JavaScript time passes the limit, and again on every tick after that.
class Watchdog {
 public:
  Watchdog(RunState& run, std::chrono::milliseconds cpu) : run_(run), cpu_(cpu) {
    reg_ = run_.ctx->OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    thread_.Go([this](const Context&) { loop(); });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.Wait();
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
          run_.guard.reason = JavaScriptLimitError(cpu_);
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
  TaskGroup thread_;
};

// A number as JavaScript's String(number) writes it: the shortest digits
// that read back as the same double, in plain notation for exponents from
// -7 to 20 and in e-notation beyond.
std::string JSNumberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  if (d == 0) return "0";
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));  // [-]d[.ddd]e[+-]dd
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e))
    if (ch != '.') digits += ch;
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  int k = static_cast<int>(digits.size());
  int n = exp + 1;  // where the point goes, counted from the first digit
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

constexpr size_t kMaxCellChars = 1000;

// A cell's text as the result table keeps it: at most 1000 characters (the
// last an ellipsis when cut) and valid UTF-8 (a lone surrogate of the
// script's string becomes U+FFFD).
void KeepCellText(std::string& t) {
  if (t.size() > kMaxCellChars) {
    size_t chars = 0, cut = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      if ((static_cast<unsigned char>(t[i]) & 0xc0) == 0x80) continue;
      if (chars == kMaxCellChars - 1) cut = i;
      if (++chars > kMaxCellChars) {
        t.resize(cut);
        t += "\u2026";
        break;
      }
    }
  }
  if (ValidUTF8(t)) return;
  // The engine writes a lone surrogate as the three bytes of its code
  // unit: each becomes one U+FFFD, as does any other byte that is not
  // UTF-8.
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    char32_t cp;
    size_t n = DecodeUTF8(std::string_view(t).substr(i), &cp);
    if (n > 0) {
      out.append(t, i, n);
      i += n;
      continue;
    }
    bool surrogate = i + 2 < t.size() && static_cast<unsigned char>(t[i]) == 0xed &&
                     (static_cast<unsigned char>(t[i + 1]) & 0xe0) == 0xa0 &&
                     (static_cast<unsigned char>(t[i + 2]) & 0xc0) == 0x80;
    out += "\uFFFD";
    i += surrogate ? 3 : 1;
  }
  t = std::move(out);
}

// The result table's columns, by the atom of their name: a key of a plain
// object and an array's "column1" or a lone value's "value" meet in one
// column when their names are the same.
class OutColumns {
 public:
  explicit OutColumns(JSContext* c) : c_(c) {}
  ~OutColumns() {
    for (const auto& [atom, i] : index_) JS_FreeAtom(c_, atom);
  }
  OutColumns(const OutColumns&) = delete;
  OutColumns& operator=(const OutColumns&) = delete;

  // The column of a name, added at the end when new.
  size_t Of(JSAtom name) {
    auto [it, added] = index_.try_emplace(name, names_.size());
    if (added) {
      JS_DupAtom(c_, name);
      const char* text = JS_AtomToCString(c_, name);
      names_.emplace_back(text != nullptr ? text : "");
      if (text != nullptr) JS_FreeCString(c_, text);
      kinds_.push_back(Seen::None);
    }
    return it->second;
  }

  enum class Seen { None, Number, Bool, Text };
  // Records a cell's kind: a column keeps one kind only when every cell
  // that is not null has it.
  void Saw(size_t i, Seen k) {
    if (k == Seen::None) return;
    if (kinds_[i] == Seen::None) kinds_[i] = k;
    else if (kinds_[i] != k) kinds_[i] = Seen::Text;
  }

  size_t size() const { return names_.size(); }
  std::vector<driver::Column> Columns() const {
    std::vector<driver::Column> out;
    for (size_t i = 0; i < names_.size(); ++i) {
      driver::Kind k = kinds_[i] == Seen::Number ? driver::Kind::Float
                       : kinds_[i] == Seen::Bool ? driver::Kind::Bool
                                                 : driver::Kind::Text;
      out.push_back(driver::Column{.Name = ToValidUTF8(names_[i]), .DBType = "script", .Kind = k, .Nullable = true});
    }
    return out;
  }

 private:
  JSContext* c_;
  std::unordered_map<JSAtom, size_t> index_;
  std::vector<std::string> names_;
  std::vector<Seen> kinds_;
};

// Own property names of an object, released with them.
class PropertyNames {
 public:
  explicit PropertyNames(JSContext* c) : c_(c) {}
  ~PropertyNames() {
    for (uint32_t i = 0; i < n_; ++i) JS_FreeAtom(c_, tab_[i].atom);
    if (tab_ != nullptr) js_free(c_, tab_);
  }
  PropertyNames(const PropertyNames&) = delete;
  PropertyNames& operator=(const PropertyNames&) = delete;
  // The enumerable string keys, in Object.keys order; false when it threw.
  bool Read(JSValueConst obj) {
    return JS_GetOwnPropertyNames(c_, &tab_, &n_, obj, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) == 0;
  }
  uint32_t size() const { return n_; }
  JSAtom operator[](uint32_t i) const { return tab_[i].atom; }

 private:
  JSContext* c_;
  JSPropertyEnum* tab_ = nullptr;
  uint32_t n_ = 0;
};

// The result table as an Output's rows and columns.
class OutputTable : public TableSink {
 public:
  explicit OutputTable(Output& o) : o_(o) {}
  void Reserve(size_t rows) override { o_.Rows.reserve(rows); }
  void Row() override {
    if (!o_.Rows.empty()) width_ = std::max(width_, o_.Rows.back().size());
    o_.Rows.emplace_back();
  }
  void Cell(size_t col, std::string& text) override {
    auto& row = o_.Rows.back();
    if (row.size() <= col) row.resize(std::max(col + 1, width_));
    row[col] = std::move(text);
  }
  void End(std::vector<driver::Column> columns) override {
    for (auto& row : o_.Rows) row.resize(columns.size());
    o_.Columns = std::move(columns);
  }

 private:
  Output& o_;
  size_t width_ = 0;
};

// Reads the script's value into a result table: an array gives a row an
// item (at most MaxRows of them), anything else one row; a plain object's
// keys, an array's positions (column1, column2, ...) or the item itself
// ("value") give the columns. Cells are texts: strings, numbers, booleans
// and big integers as String gives them, other values through the
// prelude's __bexlune_cell. When the script's code throws on the way (a
// getter) or the run is stopped, the exception is left pending and thrown()
// gives the run's error; the texts kept count against the memory limit.
// The rows and columns go to table, else into the Output.
Result<Output> ReadOutput(JSContext* c, RunState& run, JSValueConst value, const std::function<Error()>& thrown,
                          TableSink* table) {
  const Options& opt = *run.opt;
  Output o;
  OutputTable own(o);
  TableSink& out = table != nullptr ? *table : own;
  if (JS_IsUndefined(value)) {
    o.None = true;
    return o;
  }
  if (!JS_IsNull(value)) {
    Value then(c, JS_GetPropertyStr(c, value, "then"));
    if (then.IsException()) return Fail(thrown());
    if (JS_IsFunction(c, then.get())) {
      std::lock_guard lock(run.guard.mu);
      return Fail(ScriptError{.Message = kPromiseMessage, .Queries = run.guard.n}.AsError());
    }
  }
  int isArray = JS_IsArray(c, value);
  if (isArray < 0) return Fail(thrown());
  int64_t items = 1;
  if (isArray) {
    Value len(c, JS_GetPropertyStr(c, value, "length"));
    if (len.IsException() || JS_ToInt64(c, &items, len.get()) < 0) return Fail(thrown());
    o.Truncated = items > opt.MaxRows;
    items = std::clamp<int64_t>(items, 0, opt.MaxRows);
  }

  Value global(c, JS_GetGlobalObject(c));
  Value cellFn(c, JS_GetPropertyStr(c, global.get(), "__bexlune_cell"));
  Value plain(c, JS_NewObject(c));
  if (cellFn.IsException() || plain.IsException()) return Fail(thrown());
  Value objectProto(c, JS_GetPrototype(c, plain.get()));
  JSAtom valueAtom = JS_NewAtom(c, "value");
  if (valueAtom == JS_ATOM_NULL) return Fail(thrown());
  Defer freeValueAtom([&] { JS_FreeAtom(c, valueAtom); });

  OutColumns cols(c);
  std::int64_t bytes = 0;
  // Whether reading may go on: false, with an exception pending, once the
  // run was stopped or the texts kept pass the memory limit (a null
  // exception reads as the machine's own out-of-memory).
  auto keep = [&]() -> bool {
    if (run.interrupt.load(std::memory_order_relaxed)) {
      JS_Throw(c, JS_UNDEFINED);
      return false;
    }
    if (bytes > opt.Memory) {
      JS_Throw(c, JS_NULL);
      return false;
    }
    return true;
  };
  // Sets the cell at column i of the current row from v (which it frees);
  // false when the script's code threw. width is the row's as a table of
  // its own would have it, counted against the memory limit.
  std::string text;
  size_t width = 0;
  auto put = [&](size_t i, JSValue v) -> bool {
    Value owned(c, v);
    if (JS_IsException(v)) return false;
    if (!keep()) return false;
    if (width <= i) width = cols.size();
    using Seen = OutColumns::Seen;
    Seen kind = Seen::Text;
    switch (JS_VALUE_GET_NORM_TAG(v)) {
      case JS_TAG_NULL:
      case JS_TAG_UNDEFINED:
        return true;
      case JS_TAG_BOOL:
        text = JS_VALUE_GET_BOOL(v) ? "true" : "false";
        out.Cell(i, text);
        cols.Saw(i, Seen::Bool);
        bytes += 5;
        return true;
      case JS_TAG_INT: {
        char buf[16];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, JS_VALUE_GET_INT(v));
        text.assign(buf, end);
        kind = Seen::Number;
        break;
      }
      case JS_TAG_FLOAT64:
        text = JSNumberText(JS_VALUE_GET_FLOAT64(v));
        kind = Seen::Number;
        break;
      case JS_TAG_BIG_INT:
        kind = Seen::Number;
        [[fallthrough]];
      case JS_TAG_STRING: {
        size_t len = 0;
        const char* s = JS_ToCStringLen(c, &len, v);
        if (s == nullptr) return false;
        text.assign(s, len);
        JS_FreeCString(c, s);
        break;
      }
      default: {
        Value t(c, JS_Call(c, cellFn.get(), JS_UNDEFINED, 1, &v));
        if (t.IsException()) return false;
        size_t len = 0;
        const char* s = JS_ToCStringLen(c, &len, t.get());
        if (s == nullptr) return false;
        text.assign(s, len);
        JS_FreeCString(c, s);
      }
    }
    if (kind == Seen::Text) KeepCellText(text);
    cols.Saw(i, kind);
    bytes += static_cast<std::int64_t>(text.size());
    out.Cell(i, text);
    return true;
  };

  out.Reserve(static_cast<size_t>(items));
  for (int64_t n = 0; n < items; ++n) {
    if (!keep()) return Fail(thrown());
    Value item(c, isArray ? JS_GetPropertyUint32(c, value, static_cast<uint32_t>(n)) : JS_DupValue(c, value));
    if (item.IsException()) return Fail(thrown());
    out.Row();
    width = 0;
    JSValueConst it = item.get();
    int itemIsArray = JS_IsObject(it) ? JS_IsArray(c, it) : 0;
    if (itemIsArray < 0) return Fail(thrown());
    bool isPlain = false;
    if (JS_IsObject(it) && !itemIsArray) {
      Value proto(c, JS_GetPrototype(c, it));
      if (proto.IsException()) return Fail(thrown());
      isPlain = JS_IsNull(proto.get()) || JS_VALUE_GET_PTR(proto.get()) == JS_VALUE_GET_PTR(objectProto.get());
    }
    if (isPlain) {
      PropertyNames keys(c);
      if (!keys.Read(it)) return Fail(thrown());
      for (uint32_t k = 0; k < keys.size(); ++k) {
        size_t col = cols.Of(keys[k]);
        if (!put(col, JS_GetProperty(c, it, keys[k]))) return Fail(thrown());
      }
    } else if (itemIsArray) {
      Value len(c, JS_GetPropertyStr(c, it, "length"));
      int64_t cells = 0;
      if (len.IsException() || JS_ToInt64(c, &cells, len.get()) < 0) return Fail(thrown());
      for (int64_t k = 0; k < cells; ++k) {
        std::string name = fmt::format("column{}", k + 1);
        JSAtom atom = JS_NewAtomLen(c, name.data(), name.size());
        if (atom == JS_ATOM_NULL) return Fail(thrown());
        size_t col = cols.Of(atom);
        JS_FreeAtom(c, atom);
        if (!put(col, JS_GetPropertyUint32(c, it, static_cast<uint32_t>(k)))) return Fail(thrown());
      }
    } else {
      if (!put(cols.Of(valueAtom), JS_DupValue(c, it))) return Fail(thrown());
    }
    bytes += static_cast<std::int64_t>(width * sizeof(std::optional<std::string>));
  }
  // Every row gets every column: rows with keys of their own can make the
  // table far larger than the texts.
  bytes += static_cast<std::int64_t>(static_cast<size_t>(items) * cols.size() * sizeof(std::optional<std::string>));
  if (!keep()) return Fail(thrown());
  out.End(cols.Columns());
  return o;
}

Result<Output> RunIn(Machine& m, const Context& ctx, const std::string& code, const Options& opt,
                     const RowsFunc* rows, TableSink* table, Clock::time_point started) {
  auto [runCtx, release] = WithDeadline(ctx, started + opt.Wall);
  Defer releaseRun([&] { release(); });

  if (m.failed) return Fail(m.failed->AsError());
  JS_SetMemoryLimit(m.rt, static_cast<size_t>(opt.Memory));

  RunState run;
  run.ctx = &runCtx;
  run.opt = &opt;
  run.rows = rows;
  run.guard.start = run.now();
  JS_SetContextOpaque(m.c, &run);
  JS_SetInterruptHandler(m.rt, InterruptHandler, &run);
  JSContext* c = m.c;

  Watchdog dog(run, opt.CPU);

  // The pending exception as the run's error, before the limits are looked
  // at: a query's error is matched to its call by fail.
  bool thrownError = false;  // the last error read was an Error object
  auto readError = [&](bool script) -> ScriptError {
    Value ex(c, JS_GetException(c));
    ScriptError se;
    thrownError = false;
    auto outOfMemory = [&] {
      return ScriptError{.Message = fmt::format("the script ran out of memory ({} MB)", opt.Memory / 1048576)};
    };
    if (JS_IsNull(ex.get())) return outOfMemory();
    if (JS_IsError(c, ex.get())) {
      thrownError = true;
      se.Name = PropText(c, ex.get(), "name");
      se.Message = PropText(c, ex.get(), "message");
      // The engine's own out-of-memory error, and the empty InternalError it
      // leaves when it ran out while building one.
      if ((se.Name.empty() && se.Message.empty()) || (se.Name == "InternalError" && se.Message.empty()) ||
          se.Message.find("out of memory") != std::string::npos)
        return outOfMemory();
      // This engine has no top-level await: the word reads as a syntax
      // error, which is the async script's mistake and gets its message.
      if (script && se.Name == "SyntaxError" && HasWord(code, "await")) return ScriptError{.Message = kPromiseMessage};
      if (script) {
        se.Line = PropInt(c, ex.get(), "lineNumber");
        if (se.Line == 0) se.Line = StackLine(PropText(c, ex.get(), "stack"));
        se.Line = std::max(se.Line - 1, 0);
      }
      return se;
    }
    se.Message = ToStdString(c, ex.get());
    if (se.Message.find("out of memory") != std::string::npos) return outOfMemory();
    return se;
  };
  // Turns the failure of an evaluation into the run's error. Reading the
  // error may run the script's own code (a message getter, a toString) that
  // never returns until the watchdog stops it: the watchdog's reason and the
  // end of the context are looked at once the error has been read.
  auto fail = [&](bool script) -> Error {
    ScriptError se = readError(script);
    std::lock_guard lock(run.guard.mu);
    se.Queries = run.guard.n;
    if (run.guard.reason) {
      ScriptError r = *run.guard.reason;
      r.Queries = run.guard.n;
      return r.AsError();
    }
    if (runCtx.Done()) {
      if (ctx.Done()) return *ctx.Err();
      ScriptError wall = WallLimitError(opt.Wall);
      wall.Queries = run.guard.n;
      return wall.AsError();
    }
    if (script && thrownError && run.guard.failedN > 0 && se.Message == run.guard.failedAs) {
      se.Query = run.guard.failedN;
      se.SQL = run.guard.failedSQL;
    }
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
  Value global(c, JS_GetGlobalObject(c));
  Value result(c, JS_GetPropertyStr(c, global.get(), "__bexlune_result"));
  if (result.IsException()) return Fail(fail(false));
  auto read = ReadOutput(c, run, result.get(), [&] { return fail(false); }, table);
  if (!read) return read;
  Output o = std::move(*read);
  {
    std::lock_guard lock(run.guard.mu);
    o.Queries = run.guard.n;
  }
  return o;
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

ScriptError JavaScriptLimitError(std::chrono::milliseconds cpu) {
  return ScriptError{.Message = fmt::format(
                         "the script ran JavaScript for more than {} (its queries not counted) and was stopped",
                         FormatDuration(cpu))};
}

ScriptError WallLimitError(std::chrono::milliseconds wall) {
  return ScriptError{.Message = fmt::format("the script ran longer than {} and was stopped", FormatDuration(wall))};
}

Options WithDefaults(Options opt) {
  if (opt.CPU <= 0ms) opt.CPU = DefaultCPU;
  if (opt.Wall <= 0ms) opt.Wall = DefaultWall;
  if (opt.Memory <= 0) opt.Memory = DefaultMemory;
  if (opt.MaxQueries <= 0) opt.MaxQueries = kDefaultMaxQueries;
  if (opt.MaxRows <= 0) opt.MaxRows = kDefaultMaxRows;
  return opt;
}

Machine::Machine() {
  rt = JS_NewRuntime();
  if (rt == nullptr) {
    failed = ScriptError{.Message = "the script engine failed: no runtime"};
    return;
  }
  c = JS_NewContext(rt);
  if (c == nullptr) {
    failed = ScriptError{.Message = "the script engine failed: no context"};
    return;
  }
  {
    Value global(c, JS_GetGlobalObject(c));
    if (JS_SetPropertyStr(c, global.get(), "__bexlune_query", JS_NewCFunction(c, HostQuery, "__bexlune_query", 1)) < 0) {
      JS_FreeValue(c, JS_GetException(c));
      failed = ScriptError{.Message = "the script engine failed: registering query_select"};
      return;
    }
  }
  for (const char* prelude : {kPolyfills, kPrelude}) {
    Value r(c, JS_Eval(c, prelude, std::char_traits<char>::length(prelude), "<prelude>", JS_EVAL_TYPE_GLOBAL));
    if (r.IsException()) {
      Value ex(c, JS_GetException(c));
      failed = ScriptError{.Message = "the script engine failed: " + ToStdString(c, ex.get())};
      return;
    }
  }
}

Machine::~Machine() {
  if (c != nullptr) JS_FreeContext(c);
  if (rt != nullptr) JS_FreeRuntime(rt);
}

Result<Output> RunInProcess(const Context& ctx, const std::string& code, Options opt, RowsFunc rows,
                            Machine* prepared, TableSink* table) {
  opt = WithDefaults(std::move(opt));
  auto started = Clock::now();
  Result<Output> r = [&]() -> Result<Output> {
    try {
      std::unique_ptr<Machine> own = prepared ? nullptr : std::make_unique<Machine>();
      return RunIn(prepared ? *prepared : *own, ctx, code, opt, rows ? &rows : nullptr, table, started);
    } catch (const std::exception& e) {
      return Fail(ScriptError{.Message = fmt::format("the script engine failed: {}", e.what())}.AsError());
    }
  }();
  if (r) r->Took = Clock::now() - started;
  return r;
}

}  // namespace bexlune::jsrun
