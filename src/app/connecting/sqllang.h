#pragma once
// Syntax colouring of SQL for the code editor: the editor's language record
// for an engine's flavour, whose line tokenizer runs the program's own lexer
// (PostgreSQL dollar quotes, MySQL backticks and comments, SQLite bracket
// names) with the lexer state carried from line to line.

#include <memory>
#include <string_view>

#include "editorlang/language.h"

namespace bexlune::app {

// The language of an engine's flavour (flavorOf): a copy of the editor's
// built-in "sql" language with the flavour's tokenizer, made once per
// flavour on first use and shared by every editor of that flavour.
std::shared_ptr<const editorlang::Language> SQLLanguage(std::string_view engine);

}  // namespace bexlune::app
