/*
 * Writes result rows to a byte sink as CSV or JSON, builds file names for them, and saves a result
 * to disk. SaveRows freezes the rows and starts background work, which calls WriteRows; that picks
 * one of two writers, and both fill a shared buffer type that passes on large chunks and remembers
 * the first write error. Numbers are written bare in JSON only if a double can hold them without
 * changing their value. Cancellation and write errors are looked at every so many rows, not after
 * each one.
 */
#include "app/tabledata/export.h"

#include "app/hub/hub.h"
#include "app/diagnostics/logexport.h"
#include "app/tabledata/tabledata.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.h"
#include "core/copyfmt/copyfmt.h"

namespace bexlune::app {

namespace {

constexpr size_t kBufferCap = 0x9000;   // the buffer's first size
// Lower than the first size by 0x1000, so a row that crosses this mark has 4096 bytes to spare
// before the buffer must grow.
constexpr size_t kFlushAt = 0x8000;     // hand it on from this size
constexpr int kCheckEvery = 1024;       // rows between cancellation checks

// The buffer both writers append to, and the first write error.
struct out {
  // A reference, so the sink must outlive this object.
  const ByteSink& w;
  std::string buf;
  Status err = Ok();

  explicit out(const ByteSink& sink) : w(sink) { buf.reserve(kBufferCap); }
  void flush() {
    // Once a write has failed, nothing more is sent, but the buffer is still emptied so that it
    // does not grow until the next check stops the rows.
    if (err && !buf.empty()) err = w(buf);
    buf.clear();
  }
  void maybeFlush() {
    if (buf.size() >= kFlushAt) flush();
  }
  // The error that stops the rows at a check.
  Status check(const Context& ctx) {
    // Cancellation is reported ahead of an earlier write error.
    if (auto e = ctx.Err()) return Fail(*e);
    return err;
  }
};

// A decimal text as sign, significant digits and the exponent of a value
// 0.d1d2... × 10^exp. Texts of numberSyntax (or to_chars) only.
struct decimalParts {
  bool neg = false;
  std::string digits;
  int64_t exp = 0;
  bool ok = true;
  friend bool operator==(const decimalParts&, const decimalParts&) = default;
};

// Reduces a number to one form, so that different spellings of a value compare equal. "120.50"
// gives digits 1205 and exp 3; "0.012" has one digit before the point and two leading zeros, so it
// gives digits 12 and exp -1; "1.2e1" and "12" both give digits 12 and exp 2.
decimalParts partsOf(std::string_view s) {
  decimalParts p;
  if (!s.empty() && s[0] == '-') {
    p.neg = true;
    s.remove_prefix(1);
  }
  size_t e = s.find_first_of("eE");
  std::string_view mant = s.substr(0, e);
  int64_t written = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = s.substr(e + 1);
    // std::from_chars does not take a leading plus, which to_chars writes in exponents such as
    // e+01.
    if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(ex.data(), ex.data() + ex.size(), written);
    if (ec != std::errc() || ptr != ex.data() + ex.size()) p.ok = false;  // an exponent past 64 bits
  }
  int64_t before = 0;
  bool dot = false;
  for (char c : mant) {
    if (c == '.') {
      dot = true;
      continue;
    }
    p.digits += c;
    if (!dot) before++;
  }
  size_t lead = p.digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    // Zero has no significant digits, so its exponent is fixed at 0 and "0.00" equals "0e5". The
    // sign is kept, so -0 and 0 differ.
    p.digits.clear();
    p.exp = 0;
    return p;
  }
  p.digits.erase(0, lead);
  p.digits.erase(p.digits.find_last_not_of('0') + 1);
  // Each leading zero dropped moves the point by one place; trailing zeros do not affect the
  // exponent.
  p.exp = written + before - static_cast<int64_t>(lead);
  return p;
}

bool sameDecimal(std::string_view a, std::string_view b) {
  decimalParts pa = partsOf(a), pb = partsOf(b);
  return pa.ok && pb.ok && pa == pb;
}

// A value whose text does not fit its kind falls out of the switch and is written as a JSON
// string, so the output stays valid and the text is still there. A Bool of "yes", for example,
// becomes the string "yes".
void appendJSONValue(std::string& out, driver::Kind kind, CellView v) {
  if (v.Null) {
    out += "null";
    return;
  }
  switch (kind) {
    case driver::Kind::Int:
    case driver::Kind::Float:
    case driver::Kind::Decimal:
      if (exactNumber(v.Text)) {
        out += v.Text;
        return;
      }
      break;
    case driver::Kind::Bool:
      if (v.Text == "t" || v.Text == "true") {
        out += "true";
        return;
      }
      if (v.Text == "f" || v.Text == "false") {
        out += "false";
        return;
      }
      break;
    case driver::Kind::JSON:
      // The text goes in without quotes, so it must parse on its own first; otherwise it would
      // break the whole document.
      if (ValidUTF8(v.Text) && nlohmann::json::accept(v.Text)) {
        copyfmt::AppendCompactJSON(out, v.Text);
        return;
      }
      break;
    default:
      break;
  }
  appendJSONString(out, v.Text);
}

RowsWritten writeCSV(const Context& ctx, const ByteSink& w, const ExportSource& src) {
  out o(w);
  const auto& cols = src.Columns();
  const int nc = static_cast<int>(cols.size());
  for (int c = 0; c < nc; c++) {
    if (c) o.buf += ',';
    appendCSVField(o.buf, cols[static_cast<size_t>(c)].Name);
  }
  o.buf += "\r\n";
  const int n = src.Len();
  for (int r = 0; r < n; r++) {
    if (r % kCheckEvery == 0) {
      // Also runs at row 0, so a context cancelled beforehand stops a result that has rows before
      // the header leaves the buffer. The count returned is of rows formatted, and some may still
      // be in the buffer.
      if (Status st = o.check(ctx); !st) return {r, st};
    }
    for (int c = 0; c < nc; c++) {
      if (c) o.buf += ',';
      CellView v = src.Cell(r, c);
      // Null becomes a bare empty field, while an empty string is written as "" by appendCSVField,
      // so a reader can tell them apart.
      if (!v.Null) appendCSVField(o.buf, v.Text);
    }
    o.buf += "\r\n";
    o.maybeFlush();
  }
  o.flush();
  // An error from the writes after the last check is returned here, beside the full row count.
  return {n, o.err};
}

RowsWritten writeJSON(const Context& ctx, const ByteSink& w, const ExportSource& src) {
  out o(w);
  const auto& cols = src.Columns();
  const std::vector<std::string> keys = jsonKeys(cols);
  const int nc = static_cast<int>(cols.size());
  o.buf += '[';
  const int n = src.Len();
  for (int r = 0; r < n; r++) {
    if (r % kCheckEvery == 0) {
      if (Status st = o.check(ctx); !st) return {r, st};
    }
    if (r) o.buf += ',';
    o.buf += "\n  {";
    for (int c = 0; c < nc; c++) {
      if (c) o.buf += ", ";
      // The key already carries its quotes and the ": " after it.
      o.buf += keys[static_cast<size_t>(c)];
      appendJSONValue(o.buf, cols[static_cast<size_t>(c)].Kind, src.Cell(r, c));
    }
    o.buf += '}';
    o.maybeFlush();
  }
  // Without rows the output is "[]" on one line.
  if (n > 0) o.buf += '\n';
  o.buf += "]\n";
  o.flush();
  return {n, o.err};
}

}  // namespace

std::string_view Ext(ResultFormat f) { return f == FormatJSON ? "json" : "csv"; }
std::string_view String(ResultFormat f) { return f == FormatJSON ? "JSON" : "CSV"; }

void appendCSVField(std::string& out, std::string_view t) {
  // The empty test comes first because front() and back() need at least one character. Blanks at
  // the ends are quoted since some readers trim bare fields.
  bool quote = t.empty() || t.front() == ' ' || t.front() == '\t' || t.back() == ' ' || t.back() == '\t';
  if (!quote) {
    for (char c : t) {
      if (c == ',' || c == '"' || c == '\r' || c == '\n') {
        quote = true;
        break;
      }
    }
  }
  if (!quote) {
    out += t;
    return;
  }
  out += '"';
  size_t from = 0;
  // Each piece is copied up to and including a quote, then a second quote is added: a"b becomes
  // "a""b".
  for (size_t q = t.find('"'); q != std::string_view::npos; q = t.find('"', q + 1)) {
    out.append(t.substr(from, q + 1 - from));
    out += '"';
    from = q + 1;
  }
  out.append(t.substr(from));
  out += '"';
}

// Plain bytes are not copied one at a time: run marks where the pending stretch starts, and
// copyRun appends it when something needs escaping and at the end. After an escape, run must move
// past the bytes replaced, or they would be written twice.
void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0, run = 0;  // run: start of bytes copied as they are
  auto copyRun = [&](size_t to) {
    if (to > run) out.append(s.substr(run, to - run));
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      i++;
      continue;
    }
    if (c < 0x80) {
      copyRun(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      run = ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = DecodeUTF8(s.substr(i), &cp);
    if (n == 0) {
      copyRun(i);
      // An invalid byte becomes U+FFFD in UTF-8, one for each byte, and decoding resumes at the
      // next byte.
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    // JSON allows these two line separators as they are, but older JavaScript string literals do
    // not.
    if (cp == 0x2028 || cp == 0x2029) {
      copyRun(i);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      run = i + n;
    }
    i += n;
  }
  copyRun(s.size());
  out += '"';
}

// Reads the text as a double, prints the shortest form that reads back to the same double, and
// compares the two as decimals. "1.10" passes, since 1.1e+00 has the same value;
// "9007199254740993" fails, since the nearest double is 9007199254740992, and so a JSON reader
// using doubles would change it.
bool exactNumber(std::string_view text) {
  if (!copyfmt::NumberSyntax(text)) return false;
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(d)) return false;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (r.ec != std::errc()) return false;
  return sameDecimal(text, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Makes the keys of a row object unique, as a repeated key would hide a value from many readers.
// The first column of a name keeps it and later ones get a number from 2 up.
std::vector<std::string> jsonKeys(const std::vector<driver::Column>& cols) {
  std::set<std::string, std::less<>> names, used;
  for (const auto& c : cols) names.insert(c.Name);
  std::vector<std::string> keys;
  keys.reserve(cols.size());
  for (const auto& c : cols) {
    std::string key = c.Name;
    if (used.contains(key)) {
      for (int i = 2;; i++) {
        std::string cand = fmt::format("{}_{}", c.Name, i);
        // Names of other columns are avoided too, even those further on: id, id, id_2 gives id,
        // id_3, id_2.
        if (!used.contains(cand) && !names.contains(cand)) {
          key = std::move(cand);
          break;
        }
      }
    }
    used.insert(key);
    std::string enc;
    appendJSONString(enc, key);
    enc += ": ";
    keys.push_back(std::move(enc));
  }
  return keys;
}

RowsWritten WriteRows(const Context& ctx, const ByteSink& w, ResultFormat f, const ExportSource& src) {
  return f == FormatJSON ? writeJSON(ctx, w, src) : writeCSV(ctx, w, src);
}

namespace {

bool unsafeChar(char32_t c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

}  // namespace

// Works in three steps: replace unsafe characters with an underscore, strip the ends, then cut to
// 80 characters. A name such as ".." strips down to nothing and gives the fallback, which is
// returned as it was passed.
std::string SafeFileName(std::string_view name, std::string_view fallback) {
  std::string safe;
  safe.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    size_t n = DecodeUTF8(name.substr(i), &cp);
    if (n == 0) {  // an invalid byte stands for itself
      safe += name[i++];
      continue;
    }
    if (unsafeChar(cp)) {
      safe += '_';
    } else {
      safe.append(name.substr(i, n));
    }
    i += n;
  }
  // Blanks and full stops at either end go together, so a blank left
  // between two full stops does not survive.
  std::string_view base = safe;
  for (;;) {
    std::string_view t = TrimUnicodeSpace(base);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    // Stops when a pass removes nothing. ". a ." needs two passes to shrink: the full stops go
    // first, and only then are the blanks at the ends.
    if (t.size() == base.size()) break;
    base = t;
  }
  std::string out;
  if (base.empty()) {
    out = std::string(fallback);
  } else {
    size_t chars = 0, i = 0;
    while (i < base.size() && chars < 80) {
      char32_t cp = 0;
      size_t n = DecodeUTF8(base.substr(i), &cp);
      // Steps over whole characters, so the cut does not split a multi-byte one; an invalid byte
      // counts as one character.
      i += n == 0 ? 1 : n;
      chars++;
    }
    out.assign(base.substr(0, i));
  }
  return out;
}

std::string ResultFileName(std::string_view name, int number, const std::tm& local, ResultFormat f) {
  std::string out = SafeFileName(name, "result");
  // A number of 0 or less adds no part to the name.
  if (number > 0) out += fmt::format("-{}", number);
  // std::tm counts years from 1900 and months from 0, hence the two additions.
  out += fmt::format("-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}.{}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, Ext(f));
  return out;
}

std::string ResultFileName(std::string_view name, int number, std::chrono::system_clock::time_point t,
                           ResultFormat f) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // Fills the caller's struct, unlike localtime, whose shared one another thread could overwrite.
  localtime_r(&tt, &local);
  return ResultFileName(name, number, local, f);
}

}  // namespace bexlune::app

// ---------------------------------------------------------------------------

namespace bexlune::app {

// Refusals call done at once, before this function returns, with zero rows and an error; otherwise
// done is called with the outcome of the work. An empty done is allowed.
void TableData::SaveRows(const std::shared_ptr<app::Rows>& rows, ResultFormat format, std::string path,
                         std::function<void(int, bool, bool, std::optional<Error>)> done) {
  auto refuse = [&](const char* why) {
    if (done) done(0, false, false, Error(why));
  };
  if (!rows || rows->Columns().empty()) return refuse("there are no rows to save");
  if (rows->Loading()) return refuse("the rows are still loading: wait for them, or stop them with Ctrl+.");
  // Rows fetched from here on do not reach the file.
  std::shared_ptr<app::Rows> snap = rows->frozen();
  // The flags are read now and handed to done later, so they describe the result as it was when
  // the save began.
  Saved saved{.Rows = 0, .Cut = rows->Truncated(), .More = rows->More()};
  // Registered work: nothing cancels it, and Close waits for it.
  app_.DoRegistered<int>(
      [snap, format, path = std::move(path)](const Context& ctx) -> Outcome<int> {
        WriteOutcome out = exportFile(ctx, path, [&](FileWriter& w) {
          RowsWritten n = WriteRows(ctx, [&w](std::string_view b) { return w.Write(b); }, format, RowsSource(*snap));
          return WriteOutcome{n.Rows, n.Written};
        });
        // The failed outcome still carries the count of rows reached.
        if (!out.Written) return Outcome<int>(static_cast<int>(out.Count), out.Written.error());
        return static_cast<int>(out.Count);
      },
      [saved, done = std::move(done)](int n, std::optional<Error> err) {
        if (done) done(n, saved.Cut, saved.More, std::move(err));
      });
}

}  // namespace bexlune::app
