#pragma once
// The kit's resource files, embedded at build time (embed_assets.cmake):
// the four engines' marks from simple-icons and the program's own mark
// (assets/mark.svg), as SVG bytes.

#include <cstdint>
#include <span>

namespace bexlune::ui::kit::assets {

extern const std::span<const uint8_t> EnginePostgreSQL;
extern const std::span<const uint8_t> EngineMySQL;
extern const std::span<const uint8_t> EngineMariaDB;
extern const std::span<const uint8_t> EngineSQLite;
extern const std::span<const uint8_t> Mark;

}  // namespace bexlune::ui::kit::assets
