/*
 * Turns a listing of embedded files into ordered schema steps, and refuses any set whose numbers
 * do not run 1, 2, 3 and so on.
 */
#include "store/migrations.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace bexlune::store {

Result<std::vector<Migration>> LoadMigrations(std::span<const EmbeddedFile> entries) {
  std::vector<Migration> out;
  for (const EmbeddedFile& f : entries) {
    std::string_view name = f.name;
    if (f.isDir || !name.ends_with(".sql")) continue;
    size_t us = name.find('_');
    std::string_view prefix = us == std::string_view::npos ? std::string_view() : name.substr(0, us);
    int n = 0;
    // Exactly four ASCII digits must precede the first underscore: "0012_x.sql" gives 12, while
    // "12_x.sql" and "0000_x.sql" are refused.
    bool digits = prefix.size() == 4 &&
                  std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) std::from_chars(prefix.data(), prefix.data() + prefix.size(), n);
    if (!digits || n <= 0)
      return Fail(Errorf("store: migration {} is not named NNNN_name.sql", name));
    out.push_back(Migration{n, std::string(name), std::string(f.data)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  // This catches duplicates as well as gaps: versions 1, 2, 2 fail at the third entry, where 3 is
  // expected.
  for (size_t i = 0; i < out.size(); ++i) {
    int want = static_cast<int>(i) + 1;
    if (out[i].version != want)
      return Fail(Errorf("store: migration {} is out of sequence: expected number {:04d}", out[i].name, want));
  }
  return out;
}

}  // namespace bexlune::store
