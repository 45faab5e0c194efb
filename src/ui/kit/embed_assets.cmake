# Turns the kit's resource files into C++ byte arrays. Run at build time:
#   cmake -DNPM_DIR=... -DASSETS=... -DOUT=... -P embed_assets.cmake
# The four engine marks come from the npm package simple-icons (installed by
# scripts/bootstrap); the program's own mark is in assets/.

set(files
  "EnginePostgreSQL|${NPM_DIR}/simple-icons/icons/postgresql.svg"
  "EngineMySQL|${NPM_DIR}/simple-icons/icons/mysql.svg"
  "EngineMariaDB|${NPM_DIR}/simple-icons/icons/mariadb.svg"
  "EngineSQLite|${NPM_DIR}/simple-icons/icons/sqlite.svg"
  "Mark|${ASSETS}/mark.svg")

set(body "// Generated from the kit's resource files; do not edit.\n#include <cstdint>\n#include <span>\n\n#include \"ui/kit/assets.h\"\n\nnamespace bexlune::ui::kit::assets {\n")
foreach(entry IN LISTS files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "kit assets: ${path} is missing; run scripts/bootstrap (the npm package simple-icons)")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR bytes "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," arr "${hex}")
  set(body "${body}\nstatic const uint8_t k${name}[${bytes}] = {${arr}};\nextern const std::span<const uint8_t> ${name}(k${name}, ${bytes});\n")
endforeach()
set(body "${body}\n}  // namespace bexlune::ui::kit::assets\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
