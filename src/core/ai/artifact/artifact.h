#pragma once
// Assistant pages: the whole HTML document around a fragment the model
// wrote, in two forms. The in-app page loads the page kit, the chart
// libraries and the fonts from the assistant pages' scheme under "/lib/";
// the standalone page, saved by the user, carries the kit inline and loads
// the libraries from public CDNs pinned by integrity digests. Pure apart
// from reading the embedded files; safe from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bexlune::ai::artifact {

// A result column as the page sees it: kind is "number", "bool", "time" or "text".
struct Column {
  std::string Name;
  std::string Kind;
};

// The application's colours and look at the time the page was built.
struct PageTheme {
  bool Dark = false;
  // CSS variables by name without the leading "--" (the kit reads "milk",
  // "hide", "muted", "line", "line-strong", "chrome", "raised", "stripe",
  // "faint", "select", "select-soft", "on-select", "ok", "danger", "danger-soft").
  std::map<std::string, std::string> Vars;
  std::string Milk, Hide, Muted, Line, Chrome;
  std::vector<std::string> Chart;       // the 5 series colours
  std::vector<std::string> Sequential;  // the 7 colours of a sequential scale
};

struct PageData {
  std::string Title;
  std::vector<Column> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;  // nullopt is NULL
  PageTheme Theme;
};

// The policy in-app pages run under; the scheme's server sends it as a
// response header too.
extern const std::string_view InAppPolicy;

// The in-app document.
std::string Page(std::string_view body, const PageData& data);
// The standalone document, for saving as a file.
std::string Standalone(std::string_view body, const PageData& data);

// A path cleaned lexically as Go's path.Clean does: ".." cannot climb
// above the root, repeated and trailing slashes and "." go.
std::string CleanPath(std::string_view p);

// One "/lib/" file of the in-app pages.
struct LibFile {
  std::span<const std::uint8_t> Bytes;
  std::string ContentType;
};
// The file a "/lib/" path names (cleaned lexically first); nullopt for any
// other path.
std::optional<LibFile> Lib(std::string_view path);

// The page data block: JSON that cannot end the script element holding it.
std::string DataJSON(const PageData& data);

// A CDN library a standalone page loads, with its integrity digest.
struct CDNLib {
  std::string URL;
  std::string Integrity;  // "sha384-" + Base64 of the embedded copy's digest
};
const std::vector<CDNLib>& CDNLibs();

}  // namespace bexlune::ai::artifact
