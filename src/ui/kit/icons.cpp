/*
 * Turns a fixed table of path strings into shared, parsed drawings and hands them out by name. The
 * table is constant data; its names are copied into a second array at compile time, so listing
 * them parses nothing. The first lookup parses the whole table into a map, and later lookups only
 * read that map. An element is then built from whatever the lookup gives, a null drawing included.
 */
#include "ui/kit/icons.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

namespace bexlune::ui::kit {

namespace {

struct IconDef {
  // The lookup key. A name used twice would be listed twice, while the later drawing would replace
  // the earlier one in the map.
  std::string_view name;
  // Path data in SVG syntax: capital letters take absolute coordinates, small ones offsets from
  // the current point. "M3 8h10" starts at (3, 8) and draws a line to (13, 8).
  std::string_view path;
};

// Own drawings on the 16-unit grid; strokes are 1.5 units wide.
constexpr std::array<IconDef, 50> kIcons = {{
    {"table", "M2.5 3.5h11v9h-11z M2.5 6.5h11 M2.5 9.5h11 M6.5 6.5v6"},
    {"view", "M2.5 3.5h11v9h-11z M2.5 6.5h11 M5 9h6 M5 11h3.5"},
    {"func", "M11.5 3.3c-1.6-.6-3.1 0-3.5 1.9L6.6 11c-.4 1.8-1.9 2.4-3.6 1.8 M5.2 7h5.3"},
    {"chevron-right", "M6 3.5l4.5 4.5L6 12.5"},
    {"chevron-down", "M3.5 6l4.5 4.5L12.5 6"},
    {"plus", "M8 3v10 M3 8h10"},
    {"minus", "M3 8h10"},
    {"close", "M4 4l8 8 M12 4l-8 8"},
    {"search", "M7 2.75a4.25 4.25 0 1 0 0 8.5a4.25 4.25 0 1 0 0-8.5z M10.25 10.25l3.25 3.25"},
    {"filter", "M2.5 3.5h11L9.25 8.5v4l-2.5 1.25V8.5z"},
    {"play", "M5 3.5v9l7-4.5z"},
    {"stop", "M4.5 4.5h7v7h-7z"},
    {"refresh", "M13 8a5 5 0 1 1-1.46-3.54 M11.75 1.9v2.75H9"},
    {"key", "M2.5 8a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0-5 0z M7.5 8h6 M11.5 8v2.25 M13.5 8v1.75"},
    {"lock", "M3.5 7.5h9v6h-9z M5.5 7.5V5.5a2.5 2.5 0 0 1 5 0v2 M8 10v1"},
    {"sparkle", "M8 2c.5 3.2 1.8 4.9 5.5 6c-3.7 1.1-5 2.8-5.5 6c-.5-3.2-1.8-4.9-5.5-6c3.7-1.1 5-2.8 5.5-6z"},
    {"log", "M3 4.5h10 M3 8h10 M3 11.5h6"},
    {"check", "M3.5 8.5l3 3l6-7"},
    {"alert", "M8 2.5l6 10.5H2z M8 6.5v3 M8 11.5v.01"},
    {"info", "M8 2.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11z M8 7.5v3.5 M8 5.25v.01"},
    {"db", "M3 4c0-1 2.2-1.75 5-1.75s5 .75 5 1.75v8c0 1-2.2 1.75-5 1.75S3 13 3 12z M3 4c0 1 2.2 1.75 5 1.75S13 5 13 4 "
           "M3 8c0 1 2.2 1.75 5 1.75S13 9 13 8"},
    {"query", "M2.5 3h11v10h-11z M5 6.5l2 1.5l-2 1.5 M8.5 10h2.5"},
    {"columns", "M2.5 3.5h11v9h-11z M6.17 3.5v9 M9.83 3.5v9"},
    {"arrow-up", "M8 13V3 M4 7l4-4l4 4"},
    {"arrow-down", "M8 3v10 M4 9l4 4l4-4"},
    {"dot", "M8 6a2 2 0 1 0 0 4a2 2 0 1 0 0-4z"},
    {"undo", "M6 3.5L3 6.5l3 3 M3 6.5h6.5a3.25 3.25 0 0 1 0 6.5H7"},
    {"ban", "M8 2.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11z M4.1 4.1l7.8 7.8"},
    {"send", "M13.75 2.25L2.25 6.75l4.75 2.25l2.25 4.75z M13.75 2.25L7 9"},
    {"copy", "M5.5 5.5h8v8h-8z M10.5 5.5v-3h-8v8h3"},
    {"terminal", "M3 4.5l3.5 3.5L3 11.5 M8 12h5"},
    {"ring", "M8 2.5a5.5 5.5 0 1 1-5.5 5.5"},
    {"more", "M3.5 7a1 1 0 1 0 0 2a1 1 0 1 0 0-2z M8 7a1 1 0 1 0 0 2a1 1 0 1 0 0-2z M12.5 7a1 1 0 1 0 0 2a1 1 0 1 0 0-2z"},
    {"reset", "M3 8a5 5 0 1 0 1.46-3.54 M4.25 1.9v2.75H7"},
    {"sliders", "M2.5 5h2 M7.5 5h6 M6 3.5a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3z M2.5 11h6 M11.5 11h2 "
                "M10 9.5a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3z"},
    {"sort", "M3 4.5h10 M3 8h7 M3 11.5h4"},
    {"keyboard", "M1.5 4.5h13v7h-13z M4.25 7h.01 M8 7h.01 M11.75 7h.01 M5 9.25h6"},
    {"save", "M2.5 2.5h9l2 2v9h-11z M5 2.5v3h5v-3 M5 13.5v-4h6v4"},
    {"panel", "M2.5 3.5h11v9h-11z M9.5 3.5v9"},
    {"panel-bottom", "M2.5 3.5h11v9h-11z M2.5 9.5h11"},
    {"pin", "M5.5 2.5h5 M6.5 2.5v4L4 9.5h8L9.5 6.5v-4 M8 9.5v4"},
    {"pin-off", "M5.5 2.5h5 M6.5 2.5v4L4 9.5h8L9.5 6.5v-4 M8 9.5v4 M2.5 2.5l11 11"},
    {"unplug", "M1 8h1.5 M2.5 5.5h3.5v5H2.5z M6 6.75h2 M6 9.25h2 M10 5.5h3.5v5H10z M13.5 8H15"},
    {"history", "M8 2.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11z M8 5v3l2 1.5"},
    {"book", "M8 4.5C6.5 3.3 4.5 3 2.5 3.5v9c2-.5 4-.2 5.5 1c1.5-1.2 3.5-1.5 5.5-1v-9c-2-.5-4-.2-5.5 1z M8 4.5v9"},
    {"chart", "M2.5 2.5h11v11h-11z M5.5 10.5v-3 M8 10.5v-5 M10.5 10.5v-2"},
    {"edit", "M10.75 2.75l2.5 2.5L5.5 13H3v-2.5z M9.25 4.25l2.5 2.5"},
    {"person", "M8 2.5a2.75 2.75 0 1 0 0 5.5a2.75 2.75 0 1 0 0-5.5z M3 13.5c.5-2.5 2.5-4 5-4s4.5 1.5 5 4"},
    {"pause", "M5.5 3.5v9 M10.5 3.5v9"},
    {"link", "M6.5 9.5l3-3 M7.25 5.25l1.5-1.5a2.47 2.47 0 0 1 3.5 3.5l-1.5 1.5 M8.75 10.75l-1.5 1.5a2.47 2.47 0 0 1-3.5-3.5l1.5-1.5"},
}};

// The length has to follow that of kIcons. With a longer kIcons the loop would write past the end,
// which a constant expression refuses to compile; with a shorter one the last names would stay
// empty.
constexpr std::array<std::string_view, 50> kNames = [] {
  std::array<std::string_view, 50> n{};
  for (size_t i = 0; i < kIcons.size(); i++) n[i] = kIcons[i].name;
  return n;
}();

// The keys are views of the string literals in kIcons, so they stay valid as long as the map does.
const std::map<std::string_view, std::shared_ptr<const platform::VectorPath>>& Documents() {
  static std::once_flag once;
  static std::map<std::string_view, std::shared_ptr<const platform::VectorPath>> docs;
  // Callers arriving during the first parse wait here until the map is full; after that nothing
  // writes to it, so reading needs no lock.
  std::call_once(once, [] {
    for (const IconDef& d : kIcons) {
      auto parsed = platform::ParsePath(d.path);
      // A path that fails to parse gets no entry, so its name is then answered like an unknown
      // one.
      if (parsed) docs[d.name] = std::make_shared<const platform::VectorPath>(std::move(*parsed));
    }
  });
  return docs;
}

}  // namespace

std::span<const std::string_view> IconNames() { return kNames; }

std::shared_ptr<const platform::VectorPath> SVG(IconName name) {
  const auto& docs = Documents();
  auto it = docs.find(name);
  // The caller shares ownership of the map's drawing; the path itself is not copied.
  return it == docs.end() ? nullptr : it->second;
}

platform::Element Icon(platform::Frame& f, IconName name) { return f.Icon(SVG(name), 16, 1.5f).FontSize(16); }

}  // namespace bexlune::ui::kit
