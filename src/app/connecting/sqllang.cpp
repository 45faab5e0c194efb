/*
 * Builds one language record per SQL flavour, on first request, and hands out the shared copy.
 * std::call_once makes simultaneous first callers wait for a single build.
 */
#include "app/connecting/sqllang.h"

#include <mutex>

#include "app/hub/hub.h"

namespace bexlune::app {

std::shared_ptr<const editorlang::Language> SQLLanguage(std::string_view engine) {
  static std::once_flag once[3];
  static std::shared_ptr<const editorlang::Language> langs[3];
  sqltext::Flavor f = flavorOf(engine);
  std::call_once(once[f], [f] {
    auto l = std::make_shared<editorlang::Language>(*editorlang::BuiltinLanguage("sql"));
    l->Tokenize = editorlang::SQLTokenizer(f);
    langs[f] = std::move(l);
  });
  return langs[f];
}

}  // namespace bexlune::app
