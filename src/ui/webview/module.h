#pragma once
// The web view code is a module of its own (libbexlune-webview.so), opened
// with dlopen when the first page or preview is shown, so that a start of
// the program loads neither GTK nor WebKit. This is what the program and
// the module share: what the module takes from the program (Services) and
// the page objects the program uses (Preview, PageWindow). Nothing here
// names a GTK type. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "ui/platform/window.h"
#include "ui/theme/font_files.h"
#include "ui/theme/tokens.h"
#include "ui/webview/webview.h"

namespace bexlune::ui::webview {

// What the module uses of the program. The module keeps no copy of the
// program's state: the window host's loop, the image ids and the page host
// are the program's own.
struct Services {
  void (*AddSource)(platform::Host& host, std::shared_ptr<platform::LoopSource> source) = nullptr;
  void (*Wake)(platform::Host& host) = nullptr;
  uint64_t (*NextImageId)() = nullptr;
  std::span<const theme::FontFile> Faces;  // the interface faces, for GTK's text
  const theme::Tokens* Light = nullptr;    // the tokens of a window given none
  // The page host and its scheme.
  std::string_view Scheme;
  std::string (*Put)(const std::string& html) = nullptr;
  void (*Own)(const void* page, const std::string& key) = nullptr;
  void (*Drop)(const std::string& key, const void* page) = nullptr;
  std::string (*Address)(const std::string& key) = nullptr;
  SchemeResponse (*Serve)(const SchemeRequest& r) = nullptr;
};

// The services the module's code uses (set by the module's entry, or by a
// test that links the web view code itself).
const Services& services();
void SetServices(const Services& s);

// "#rrggbb" of a colour (alpha not written).
inline std::string hexOf(platform::Color c) { return fmt::format("#{:02x}{:02x}{:02x}", c.R, c.G, c.B); }

// The file name a page window suggests for its title: slashes,
// backslashes, colons, *, ?, ", <, > and | become "-", and ".html" follows.
inline std::string suggestedPageFile(std::string_view title) {
  std::string out;
  for (char c : title) out += std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos ? c : '-';
  return out + ".html";
}

// A page pictured for an SDL window (see preview.h).
class Preview {
 public:
  virtual ~Preview() = default;
  // Shows html (nothing happens when it is the page shown or pictured).
  virtual Status Show(const std::string& html) = 0;
  // Lays the page out at a new size or scale; a new picture follows.
  virtual void Resize(int width, int height, float scale = 1) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The last picture taken, or null before the first.
  virtual std::shared_ptr<const platform::ImageData> Picture() const = 0;
  // Pictures taken so far (tests and benchmarks wait on it).
  virtual int Pictures() const = 0;
  // Whether a web view is up (loading, or until its picture is taken).
  virtual bool Live() const = 0;
  // Called on the UI thread with each new picture.
  std::function<void()> OnPicture;
};

struct ArtifactWindowProps {
  std::string Title;     // the window's title
  std::string Page;      // the in-app page
  std::string Exported;  // the standalone page, for saving
  const theme::Tokens* Tokens = nullptr;
  // "Save as HTML…": the suggested file name and the standalone page.
  std::function<void(const std::string& suggested, const std::string& exported)> OnSave;
  // A web address the user clicked in the page.
  std::function<void(const std::string& uri)> OpenExternal;
  // The window closed (its view is closed already).
  std::function<void()> OnClosed;
};

// A page in a window of its own (see artifact_view.h).
class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // The key of the page shown.
  virtual std::string Key() const = 0;
  // The window's title as the window system has it.
  virtual std::string Title() const = 0;
  // "Save as HTML…" pressed, as the user would.
  virtual void PressSave() = 0;
  virtual bool closed() const = 0;
  // Closes the window as the user would (OnClosed runs).
  virtual void Close() = 0;
};

class Module {
 public:
  virtual Result<std::unique_ptr<Preview>> MakePreview(platform::Host& host, const std::string& html,
                                                       const std::string& bg, int width, int height, float scale) = 0;
  virtual Result<std::unique_ptr<PageWindow>> OpenWindow(platform::Host& host, ArtifactWindowProps props) = 0;

 protected:
  ~Module() = default;
};

// The module's one exported function: sets its services and answers the
// module (one per process).
using ModuleEntry = Module* (*)(const Services* s);
inline constexpr const char* ModuleEntryName = "bexlune_webview_module";
inline constexpr const char* ModuleFile = "libbexlune-webview.so";

}  // namespace bexlune::ui::webview
