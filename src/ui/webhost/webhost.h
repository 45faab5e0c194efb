#pragma once
// Assistant pages from the program's side: the web view module (GTK and
// WebKit) is opened on the first page or preview shown, so that a start
// that shows none loads neither. UI thread only.

#include <memory>
#include <string>

#include "base/error.h"
#include "core/ai/artifact/artifact.h"
#include "ui/platform/window.h"
#include "ui/theme/tokens.h"
#include "ui/webview/module.h"

namespace bexlune::ui::webhost {

using webview::ArtifactWindowProps;
using webview::PageWindow;
using webview::Preview;

// The module, opened on first use: beside the program, in ../lib/bexlune
// from it, or where the build put it. A failure is kept and answered again.
Result<webview::Module*> Module();
// Whether the module is open in this process.
bool Loaded();

// A preview of html, width × height logical pixels, on the background bg
// ("#rrggbb"), pictured at `scale` device pixels a logical pixel.
Result<std::unique_ptr<Preview>> MakePreview(platform::Host& host, const std::string& html, const std::string& bg,
                                             int width, int height, float scale = 1);
// A page window: 1000 × 720, at least 520 × 360, a toolbar ("SANDBOXED ·
// NO NETWORK", the library versions, "Save as HTML…") above the page.
Result<std::unique_ptr<PageWindow>> OpenPageWindow(platform::Host& host, ArtifactWindowProps props);

// What the module takes from the program: this process's window host,
// image ids, fonts and page host.
webview::Services ProgramServices();

// "rgba(r,g,b,a)" with the alpha as a fraction with three decimals.
std::string cssRGBA(platform::Color c);
// The colours a page is built with, from the interface's tokens.
ai::artifact::PageTheme artifactTheme(const theme::Tokens& tk);

}  // namespace bexlune::ui::webhost
