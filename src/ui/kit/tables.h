#pragma once
// Tables the kit builds once: environment labels, engine names, the row
// filter's operators, the grid's one-line form of a cell text, and the
// narrow column sets of the diagnostics tables.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/theme/tokens.h"

namespace bexlune::ui::kit {

// The database engine of a logo or display name.
enum class Engine : uint8_t { PostgreSQL = 0, MySQL = 1, MariaDB = 2, SQLite = 3 };

// "postgresql", "mysql", "mariadb", "sqlite" (empty outside the four).
std::string_view EngineFile(Engine e);
// "PostgreSQL", "MySQL", "MariaDB", "SQLite" (empty outside the four).
std::string_view EngineName(Engine e);

// "Local", "Dev", "Staging", "Production"; empty for any other tag.
std::string_view EnvLabel(theme::Env env);


// A cell text on one grid line: "\r\n", "\n" and "\r" each become "↵" and a
// tab one blank, tried in that order at each position.
std::string OneLine(std::string_view text);
// Appends OneLine(text) to out (the grid reuses one buffer).
void AppendOneLine(std::string_view text, std::string& out);

// A column of a diagnostics table: title, width (the least width when it
// grows), right-aligned, grows into the free room.
struct DiagColumn {
  std::string_view Title;
  float Width = 0;
  bool Right = false;
  bool Grow = false;
};
std::span<const DiagColumn> ServerMessageColumns();        // full set
std::span<const DiagColumn> ServerMessageColumnsNarrow();  // its first four
std::span<const DiagColumn> QueryLogColumns();             // full set
std::span<const DiagColumn> QueryLogColumnsNarrow();       // without Database

// The text fixed at build time behind the grid's accessibility tree.
inline constexpr std::string_view kGridAccessTreeText = "0";
// On only when that text is exactly "1".
inline constexpr bool gridAccessTree = kGridAccessTreeText == "1";

}  // namespace bexlune::ui::kit
