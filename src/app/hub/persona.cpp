/*
 * Matches a name against PersonaNames, ignoring ASCII case and surrounding space; anything else
 * gives an empty string.
 */
#include "app/hub/persona.h"

#include "base/text.h"

namespace bexlune::app {

std::string ParsePersona(std::string_view name) {
  std::string_view t = TrimSpace(name);
  if (t.size() > 16) return "";
  std::string lower = ToLowerASCII(t);
  for (std::string_view p : PersonaNames)
    if (lower == p) return lower;
  return "";
}

}  // namespace bexlune::app
