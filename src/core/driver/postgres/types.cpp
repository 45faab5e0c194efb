// PostgreSQL type names and value kinds by type OID.

#include <unordered_map>

#include "core/driver/postgres/internal.h"

namespace bexlune::driver::postgres {

namespace {

// The map is built on the first call and then shared, so later lookups cost a hash find only. The
// included file supplies the initializer entries.
const std::unordered_map<std::uint32_t, std::string>& registry() {
  static const std::unordered_map<std::uint32_t, std::string> names = {
#include "core/driver/postgres/type_names.inc"
  };
  return names;
}

}  // namespace

// An OID with no entry gets its number as text: 600 would give "oid:600".
std::string typeName(std::uint32_t oid) {
  const auto& names = registry();
  auto it = names.find(oid);
  if (it != names.end()) return it->second;
  return "oid:" + std::to_string(oid);
}

// Works apart from the name registry, so an OID may have a name there and still be Kind::Other
// here.
Kind kindOf(std::uint32_t oid) {
  switch (oid) {
    case 16:
      return Kind::Bool;
    case 17:
      return Kind::Bytes;
    case 18: case 19: case 25: case 142: case 705: case 1042: case 1043: case 2950:
      return Kind::Text;
    case 20: case 21: case 23: case 26: case 28: case 29:
      return Kind::Int;
    case 114: case 3802:
      return Kind::JSON;
    case 700: case 701:
      return Kind::Float;
    case 1082: case 1083: case 1114: case 1184: case 1186: case 1266:
      return Kind::Time;
    case 1700:
      return Kind::Decimal;
    default:
      return Kind::Other;
  }
}

}  // namespace bexlune::driver::postgres
