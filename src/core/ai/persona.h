#pragma once
// The assistant's roles: the goal, point of view and voice a chat answers
// in. A `Persona` is the role's id; an id without a row in the table is no
// role and gives empty texts.

#include <array>
#include <string>
#include <string_view>

namespace bexlune::ai {

class Persona {
 public:
  Persona() = default;
  Persona(std::string id) : id_(std::move(id)) {}      // NOLINT: a named text
  Persona(std::string_view id) : id_(id) {}            // NOLINT
  Persona(const char* id) : id_(id ? id : "") {}       // NOLINT

  const std::string& String() const { return id_; }
  bool Empty() const { return id_.empty(); }
  bool operator==(const Persona&) const = default;

  // The display name, the one-line description and the role's instructions;
  // empty for an id without a row.
  std::string_view Name() const;
  std::string_view Brief() const;
  std::string_view prompt() const;

 private:
  std::string id_;
};

inline const Persona PersonaBI{"bi"};
inline const Persona PersonaData{"data"};
inline const Persona PersonaDeveloper{"developer"};
inline const Persona PersonaCEO{"ceo"};
inline const Persona PersonaCFO{"cfo"};
inline const Persona PersonaCOO{"coo"};

// The six roles in the order the settings list them.
const std::array<Persona, 6>& Personas();

// The role a text names (trimmed, any case), or an empty Persona.
Persona ParsePersona(std::string_view text);

}  // namespace bexlune::ai
