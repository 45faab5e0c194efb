#pragma once
// Frames painted without a GPU, for the frame benchmarks: the platform's
// headless ImGui context and texture stand-ins.

#include "ui/platform/headless.h"

namespace bexlune::bench {

using ui::platform::HeadlessImGui;
using ui::platform::NoTextures;

}  // namespace bexlune::bench
