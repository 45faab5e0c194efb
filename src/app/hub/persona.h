#pragma once
// The assistant's roles, by name.

#include <string>
#include <string_view>

namespace bexlune::app {

// The persona names, in the order the settings offer them.
inline constexpr std::string_view PersonaNames[] = {"bi", "data", "developer", "ceo", "cfo", "coo"};
inline constexpr std::string_view DefaultPersona = "developer";

// The name trimmed and lower-cased when it names a persona; otherwise "".
std::string ParsePersona(std::string_view name);

}  // namespace bexlune::app
