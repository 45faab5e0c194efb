/*
 * Serves labels and column sets from compile-time arrays and flattens cell texts to a single line.
 * The views and spans handed out point at constants that last as long as the program, so callers
 * may keep them without copying. Text is built only in AppendOneLine, which OneLine runs on an
 * empty string.
 */
#include "ui/kit/tables.h"

#include <array>

namespace bexlune::ui::kit {

namespace {
// Both engine arrays are indexed by the value of Engine, so their order must follow the enum:
// MariaDB is 2 and finds the third entry in each.
constexpr std::array<std::string_view, 4> kEngineFiles = {"postgresql", "mysql", "mariadb", "sqlite"};
constexpr std::array<std::string_view, 4> kEngineNames = {"PostgreSQL", "MySQL", "MariaDB", "SQLite"};
// Statement has to stay last, since the narrow set is simply the first four columns.
constexpr std::array<DiagColumn, 5> kServerMessages = {{{"Time", 100},
                                                        {"Severity", 88},
                                                        {"Code", 64},
                                                        {"Message", 200, false, true},
                                                        {"Statement", 260}}};
constexpr std::array<DiagColumn, 7> kQueryLog = {{{"Time", 100},
                                                  {"Source", 84},
                                                  {"SQL", 160, false, true},
                                                  {"Database", 96},
                                                  {"Duration", 80, true},
                                                  {"Rows", 64, true},
                                                  {"Status", 80}}};
// The query log's set without its fourth column, Database.
constexpr std::array<DiagColumn, 6> kQueryLogNarrow = {kQueryLog[0], kQueryLog[1], kQueryLog[2],
                                                       kQueryLog[4], kQueryLog[5], kQueryLog[6]};
}  // namespace

std::string_view EngineFile(Engine e) {
  auto i = size_t(e);
  return i < kEngineFiles.size() ? kEngineFiles[i] : std::string_view();
}

std::string_view EngineName(Engine e) {
  auto i = size_t(e);
  return i < kEngineNames.size() ? kEngineNames[i] : std::string_view();
}

std::string_view EnvLabel(theme::Env env) {
  if (env == "local") return "Local";
  if (env == "dev") return "Dev";
  if (env == "staging") return "Staging";
  if (env == "production") return "Production";
  return {};
}

// Turns "a\r\n\tb" into "a↵ b". The text must not be a view into out, whose buffer may move while
// it grows.
void AppendOneLine(std::string_view text, std::string& out) {
  // A starting size only: the mark takes three bytes in UTF-8, so "a\nb" grows from 3 bytes to 5.
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') i++;
      out += "\u21b5";
    } else if (c == '\n') {
      out += "\u21b5";
    } else if (c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
}

std::string OneLine(std::string_view text) {
  std::string out;
  AppendOneLine(text, out);
  return out;
}

std::span<const DiagColumn> ServerMessageColumns() { return kServerMessages; }
std::span<const DiagColumn> ServerMessageColumnsNarrow() { return std::span(kServerMessages).first(4); }
std::span<const DiagColumn> QueryLogColumns() { return kQueryLog; }
std::span<const DiagColumn> QueryLogColumnsNarrow() { return kQueryLogNarrow; }

}  // namespace bexlune::ui::kit
