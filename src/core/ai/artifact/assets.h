#pragma once
// The files built into the program for assistant pages (see CMakeLists.txt).

#include <cstdint>
#include <span>

namespace bexlune::ai::artifact::assets {

std::span<const std::uint8_t> D3();          // D3 7.9.0, minified
std::span<const std::uint8_t> Plot();        // Observable Plot 0.6.17, UMD build
std::span<const std::uint8_t> KitScript();   // the page kit's script
std::span<const std::uint8_t> KitStyle();    // the page kit's style sheet
std::span<const std::uint8_t> InstrumentSans();
std::span<const std::uint8_t> JetBrainsMono();
std::span<const std::uint8_t> JetBrainsMonoItalic();

}  // namespace bexlune::ai::artifact::assets
