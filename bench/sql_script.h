#pragma once
// The SQL script the editor benchmarks type into: about 30 bytes a line of
// everyday SQL.

#include <cstddef>
#include <string>

namespace bexlune::bench {

inline std::string Script(size_t lines) {
  static const char* kLines[] = {
      "SELECT o.id, o.total, c.name",
      "FROM orders o JOIN customers c ON c.id = o.customer_id",
      "WHERE o.created_at > now() - interval '7 days' -- recent",
      "  AND o.status = 'paid' /* settled */",
      "ORDER BY o.total DESC LIMIT 100;",
      "INSERT INTO audit (who, what) VALUES ($1, 'x''y');",
  };
  std::string s;
  for (size_t i = 0; i < lines; i++) {
    s += kLines[i % 6];
    s += '\n';
  }
  return s;
}

}  // namespace bexlune::bench
