#pragma once
// The store's schema steps: numbered SQL files compiled into the program.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bexlune::store {

// One entry of the embedded migrations directory.
struct EmbeddedFile {
  std::string_view name;
  bool isDir = false;
  std::string_view data;
};

// The entries of the embedded "migrations" directory, sorted by name.
std::span<const EmbeddedFile> EmbeddedMigrations();

// One schema step: version K sets user_version to K.
struct Migration {
  int version = 0;
  std::string name;
  std::string sql;
};

// Validates and orders a directory listing of migration files: only
// "NNNN_name.sql" files count, numbered 1, 2, 3, ... without gaps.
Result<std::vector<Migration>> LoadMigrations(std::span<const EmbeddedFile> entries);

}  // namespace bexlune::store
