/*
 * Turns query-log entries into text, either as commented SQL or as one JSON object per line, and
 * streams a whole log to a file. The SQL side rests on two helpers: one puts "-- " before each
 * line that is not a statement, the other closes a statement so that the next cannot run into it.
 * The export loop asks its page function for entries after a given id, writes them one at a time
 * and stops at an empty page. It is run as the write step of the atomic file writer, so an error
 * it returns leaves the target untouched.
 */
#include "app/diagnostics/logexport.h"

#include <nlohmann/json.hpp>

#include "app/hub/hub.h"
#include "core/querylog/json.h"

namespace bexlune::app {

std::string_view Ext(LogFormat f) { return f == LogFormat::JSONLines ? "jsonl" : "sql"; }

std::string Parameters(std::string_view engine, const std::vector<std::string>& args) {
  sqltext::Flavor f = flavorOf(engine);
  std::string out = "parameters: ";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    if (f == sqltext::FlavorMySQL) {
      out += "? = ";
    } else if (f == sqltext::FlavorSQLite) {
      out += fmt::format("?{} = ", i + 1);
    } else {
      out += fmt::format("${} = ", i + 1);
    }
    out += args[i];
  }
  return out;
}

// Splits at each newline, so a multi-line server error or parameter stays inside comments.
// Trailing newlines go first: "a\r\nb\n\n" gives two lines, while a blank line in the middle stays
// as "-- ". Empty text still gives one "-- " line.
std::string commented(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "-- ";
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string terminated(sqltext::Flavor f, std::string_view sql) {
  size_t end = sql.find_last_not_of(" \t\r\n");
  std::string_view text = end == std::string_view::npos ? std::string_view() : sql.substr(0, end + 1);
  // Lexing by flavor tells a closing ";" from one inside a string or comment. Text of blanks alone
  // yields no tokens and becomes ";".
  std::vector<sqltext::Token> toks = sqltext::Lex(f, text);
  if (toks.empty()) return ";";
  const sqltext::Token& last = toks.back();
  std::string_view lt = last.Text(text);
  if (last.kind == sqltext::KindPunct && lt == ";") return std::string(text);
  // On the same line as a "--" or "#" comment the ";" would be part of the comment.
  if (last.open || (last.kind == sqltext::KindComment && (lt.starts_with("--") || lt.starts_with("#"))))
    return std::string(text) + "\n;";
  return std::string(text) + ";";
}

std::string LogText(std::string_view engine, const std::vector<querylog::Entry>& entries) {
  std::string out;
  sqltext::Flavor f = flavorOf(engine);
  for (size_t i = 0; i < entries.size(); ++i) {
    const querylog::Entry& e = entries[i];
    if (i > 0) out += "\n\n";
    if (!e.Args.empty()) out += commented(Parameters(engine, e.Args));
    // A single entry is copied as it was logged, with no ";" added; several need one each to run
    // as a script.
    out += entries.size() == 1 ? e.SQL : terminated(f, e.SQL);
  }
  return out;
}

std::string filterNote(const LogFilter& f) {
  std::string out;
  // A chosen source outranks the Internal flag, which is then not mentioned.
  if (f.Source) {
    out = "source " + std::string(querylog::String(*f.Source));
  } else if (!f.Internal) {
    out = "every source but internal";
  } else {
    out = "every source";
  }
  if (f.Status) out += ", status " + std::string(querylog::String(*f.Status));
  if (!f.Text.empty()) out += ", SQL containing " + Quote(f.Text);
  return out;
}

std::string sqlHead(const ExportHead& h) {
  std::string first = "Bexlune query log: " + h.Connection;
  if (!h.Database.empty()) first += " (database " + h.Database + ")";
  std::string text = first + "\n" + "Exported " + LogWhen(h.At) + ", oldest first.\n" + "Filter: " +
                     filterNote(h.Filter) + ".\n" +
                     "Each statement is as it ran. Its parameters, if any, are in the comment\n" +
                     "above it, as they were logged; they are not written into the statement.";
  return commented(text) + "\n";
}

namespace {

const char* kDot = " \u00b7 ";

std::string rowsText(int64_t n) { return n == 1 ? "1 row" : Group(n) + " rows"; }

}  // namespace

// The details are joined first and commented together, so each line of the error gets its own "--
// ". Unlike the clipboard text, a lone statement is closed here too.
std::string SQLEntry(std::string_view engine, const querylog::Entry& e) {
  std::string text =
      LogWhen(e.At) + kDot + std::string(querylog::String(e.Source)) + kDot + std::string(querylog::String(e.Status));
  if (!e.Database.empty()) text += kDot + e.Database;
  text += kDot + LogDuration(e.Duration) + kDot + rowsText(e.Rows);
  if (!e.Error.empty()) text += "\n" + e.Error;
  if (!e.Args.empty()) text += "\n" + Parameters(engine, e.Args);
  return commented(text) + terminated(flavorOf(engine), e.SQL) + "\n\n";
}

WriteOutcome writeLog(const Context& ctx, FileWriter& w, LogFormat format, const LogPageFunc& page,
                      const ExportHead& head) {
  WriteOutcome out;
  if (format == LogFormat::SQL) {
    if (auto r = w.Write(sqlHead(head)); !r) return {0, r};
  }
  int64_t after = 0;
  std::string line;
  while (true) {
    auto entries = page(after);
    if (!entries) {
      out.Written = Fail(entries.error());
      return out;
    }
    if (entries->empty()) break;
    for (const querylog::Entry& e : *entries) {
      if (format == LogFormat::JSONLines) {
        // With the default handler, dump throws on invalid UTF-8; replace substitutes U+FFFD.
        // Newlines in the SQL are escaped, so an entry stays on one line.
        line = querylog::ToJSON(e).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        line += '\n';
      } else {
        line = SQLEntry(head.Engine, e);
      }
      if (auto r = w.Write(line); !r) {
        out.Written = r;
        return out;
      }
      ++out.Count;
    }
    // The last id is the cursor for the next page, so pages must come in rising id order or
    // entries would be repeated or skipped.
    after = entries->back().ID;
    // Checked after each page, so even a one-page export that was cancelled ends with the error.
    if (auto r = ctx.Check(); !r) {
      out.Written = r;
      return out;
    }
  }
  if (format == LogFormat::SQL) {
    // Reached only after an empty page, so a script with this line holds the full run of entries.
    std::string footer = "-- End of the export: " + (out.Count == 1 ? std::string("1 entry") : Group(out.Count) + " entries") + ".\n";
    if (auto r = w.Write(footer); !r) out.Written = r;
  }
  return out;
}

WriteOutcome exportFile(const Context& ctx, const std::string& path, const WriteStep& write) {
  return WriteFileAtomic(ctx, path, 0600, write);
}

}  // namespace bexlune::app
