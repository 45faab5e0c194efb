# Turns the interface fonts into C++ byte arrays. Run at build time:
#   cmake -DNPM_DIR=... -DWOFF2_DECOMPRESS=... -DFALLBACK=... -DOUT=... -DWORK=... -P embed_fonts.cmake
# The variable WOFF2 files come from the npm font packages (scripts/bootstrap
# installs them); they are converted to TrueType once here, because opening
# a WOFF2 face costs far more than a TrueType one.

set(fonts
  "InstrumentSans|@fontsource-variable/instrument-sans/files/instrument-sans-latin-standard-normal.woff2"
  "JetBrainsMono|@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-wght-normal.woff2"
  "JetBrainsMonoItalic|@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-wght-italic.woff2")

if(NOT WOFF2_DECOMPRESS OR NOT EXISTS "${WOFF2_DECOMPRESS}")
  message(FATAL_ERROR "fonts: woff2_decompress is missing: install the Debian package woff2 (scripts/bootstrap)")
endif()
if(NOT EXISTS "${FALLBACK}")
  message(FATAL_ERROR "fonts: ${FALLBACK} is missing: install the Debian package fonts-dejavu-core (scripts/bootstrap)")
endif()

file(MAKE_DIRECTORY "${WORK}")
set(body "// Generated from the interface font files; do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace bexlune::ui::theme::fontdata {\n")

function(append_array name path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR bytes "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," arr "${hex}")
  set(body "${body}\nalignas(8) static const uint8_t k${name}[${bytes}] = {${arr}};\nextern const std::span<const uint8_t> ${name}(k${name}, ${bytes});\n" PARENT_SCOPE)
endfunction()

foreach(entry IN LISTS fonts)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 rel)
  set(src "${NPM_DIR}/${rel}")
  if(NOT EXISTS "${src}")
    message(FATAL_ERROR "fonts: ${src} is missing: the npm font packages are not installed; run scripts/bootstrap (it needs the npm registry)")
  endif()
  get_filename_component(stem "${src}" NAME_WE)
  configure_file("${src}" "${WORK}/${stem}.woff2" COPYONLY)
  execute_process(COMMAND "${WOFF2_DECOMPRESS}" "${WORK}/${stem}.woff2" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/${stem}.ttf")
    message(FATAL_ERROR "fonts: converting ${src} failed: ${err}")
  endif()
  append_array(${name} "${WORK}/${stem}.ttf")
endforeach()
append_array(Fallback "${FALLBACK}")

set(body "${body}\n}  // namespace bexlune::ui::theme::fontdata\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
