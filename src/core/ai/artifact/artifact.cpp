// The assistant page document and its "/lib/" files.

#include "core/ai/artifact/artifact.h"

#include <openssl/evp.h>

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "core/ai/artifact/assets.h"

namespace bexlune::ai::artifact {

// The 'self' sources let the page reach its "/lib/" files, and 'unsafe-inline' admits the style
// blocks and the fragment's own scripts. With connect-src 'none' a script in the page cannot
// fetch. The in-app test holds this text word for word, so both change together.
const std::string_view InAppPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src data: blob:; connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; "
    "worker-src 'none'; form-action 'none'; base-uri 'none'";

namespace {

// Views the bytes without copying, so the result lasts only as long as they do.
std::string_view Text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A JSON string in the form the page's data block needs: "<", ">" and "&"
// and the two line separators escaped, invalid UTF-8 replaced.
void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Unsigned, so that bytes from 0x80 up miss the ASCII branch instead of comparing as negative
    // numbers.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    // A length of 0 means no valid sequence starts here. One byte is then replaced by U+FFFD and
    // the scan resumes at the next, so a lone 0xff costs only itself.
    size_t n = DecodeUTF8(s.substr(i), &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void AppendStringList(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    AppendJSONString(out, list[i]);
  }
  out += ']';
}

// Without this a title holding "</title>" would end its element. Bytes of multi-byte characters
// match no case and pass through unchanged.
std::string EscapeTitle(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds the value of a script's integrity attribute: the hash name, a dash and the Base64 of the
// raw digest.
std::string Integrity(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha384(), nullptr);
  // EVP_EncodeBlock writes 4 characters for every 3 bytes, then a NUL. For the 48 bytes of SHA-384
  // that is 4 * 16 + 1 = 65, and the resize below drops the NUL to leave 64.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md.data(), static_cast<int>(len));
  b64.resize(static_cast<size_t>(n));
  return "sha384-" + b64;
}

// Writes both forms in one pass, so they differ only where standalone is tested. The order
// matters: the libraries and the data block stand before the kit script, and the kit before the
// fragment, because plain scripts run as the parser meets them.
std::string page(std::string_view body, bool standalone, const PageData& data) {
  const auto& th = data.Theme;
  const char* scheme = th.Dark ? "dark" : "light";
  std::string out;
  // Only an estimate to save regrowth; the extra 64 KiB leaves room for the inlined kit. A larger
  // page still grows as needed.
  out.reserve(body.size() + 4096 + (standalone ? 64 * 1024 : 0) + data.Rows.size() * 64);
  out += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";

  // A policy in a meta element governs only what follows it, so it comes before the first style
  // and script.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  if (standalone) {
    // A saved file has no "/lib/" to load from, so 'self' is left out and the exact library URLs
    // are named. They come from the same list as the script tags below, which keeps the two in
    // step.
    std::string scripts = "script-src 'unsafe-inline'";
    for (const auto& lib : CDNLibs()) scripts += " " + lib.URL;
    out += "default-src 'none'; " + scripts +
           "; style-src 'unsafe-inline'; font-src 'none'; img-src data: blob:; connect-src 'none'; "
           "media-src 'none'; object-src 'none'; frame-src 'none'; worker-src 'none'; form-action 'none'; "
           "base-uri 'none'";
  } else {
    out += InAppPolicy;
  }
  out += "\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += fmt::format("<meta name=\"color-scheme\" content=\"{}\">\n", scheme);
  out += "<title>" + EscapeTitle(data.Title) + "</title>\n";
  // The standalone policy forbids fonts, so there the font lists below fall back to what the
  // reader's system has.
  if (!standalone) {
    out +=
        "<style>"
        "@font-face{font-family:\"Instrument Sans\";src:url(\"/lib/fonts/InstrumentSans.ttf\") format(\"truetype\");"
        "font-weight:400 700;font-style:normal}"
        "@font-face{font-family:\"JetBrains Mono\";src:url(\"/lib/fonts/JetBrainsMono.ttf\") format(\"truetype\");"
        "font-weight:100 800;font-style:normal}"
        "@font-face{font-family:\"JetBrains Mono\";src:url(\"/lib/fonts/JetBrainsMono-Italic.ttf\") format(\"truetype\");"
        "font-weight:100 800;font-style:italic}"
        "</style>\n";
  }
  out += "<style>:root{";
  // The map iterates in name order, so equal themes give equal text.
  for (const auto& [name, value] : th.Vars) out += "--" + name + ":" + value + ";";
  out += "--font-ui:\"Instrument Sans\",-apple-system,BlinkMacSystemFont,\"Segoe UI\",system-ui,sans-serif;";
  out += "--font-mono:\"JetBrains Mono\",ui-monospace,\"SF Mono\",Menlo,Consolas,monospace;color-scheme:";
  out += scheme;
  out += "}</style>\n";
  if (standalone) {
    out += "<style>";
    out += Text(assets::KitStyle());
    out += "</style>\n";
    for (const auto& lib : CDNLibs())
      out += fmt::format("<script src=\"{}\" integrity=\"{}\" crossorigin=\"anonymous\"></script>\n", lib.URL, lib.Integrity);
  } else {
    out += "<link rel=\"stylesheet\" href=\"/lib/bexlune.css\">\n";
    out += "<script src=\"/lib/d3.js\"></script>\n";
    out += "<script src=\"/lib/plot.js\"></script>\n";
  }
  out += "<script type=\"application/json\" id=\"bx-data\">";
  out += DataJSON(data);
  out += "</script>\n";
  if (standalone) {
    out += "<script>";
    out += Text(assets::KitScript());
    out += "</script>\n";
  } else {
    out += "<script src=\"/lib/bexlune.js\"></script>\n";
  }
  // The root element precedes the fragment so that an inline script in it already finds the
  // element.
  out += "</head><body><div id=\"root\"></div>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

}  // namespace

// Keeps a stack of path parts: a name is pushed and ".." pops one. "/lib/fonts/../d3.js" pushes
// "lib" and "fonts", drops "fonts", and ends as "/lib/d3.js".
std::string CleanPath(std::string_view p) {
  bool rooted = p.starts_with('/');
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound is inclusive: at i == size the part is empty and skipped, and i then moves past the
  // end.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // In a rooted path a ".." with nothing to pop is dropped. In a relative one it is kept, and
      // a kept ".." is not popped by the next, so "../../a" stays whole.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out.append(parts[k]);
  }
  // Reached by relative paths that cancel out, such as "" or "a/..".
  if (out.empty()) out = ".";
  return out;
}

// Cells stay strings whatever the column's kind, and each row is an array in column order. Turning
// them into numbers, dates and booleans is left to the page.
std::string DataJSON(const PageData& data) {
  const auto& th = data.Theme;
  std::string out = "{\"title\":";
  AppendJSONString(out, data.Title);
  out += ",\"columns\":[";
  for (size_t i = 0; i < data.Columns.size(); ++i) {
    if (i) out += ',';
    out += "{\"name\":";
    AppendJSONString(out, data.Columns[i].Name);
    out += ",\"kind\":";
    AppendJSONString(out, data.Columns[i].Kind);
    out += '}';
  }
  out += "],\"rows\":[";
  for (size_t r = 0; r < data.Rows.size(); ++r) {
    if (r) out += ',';
    out += '[';
    const auto& row = data.Rows[r];
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      // SQL NULL becomes a bare null, which keeps it apart from the empty string "".
      if (row[i]) AppendJSONString(out, *row[i]);
      else out += "null";
    }
    out += ']';
  }
  out += "],\"theme\":{\"dark\":";
  out += th.Dark ? "true" : "false";
  for (auto [key, value] : {std::pair{"milk", &th.Milk}, {"hide", &th.Hide}, {"muted", &th.Muted},
                            {"line", &th.Line}, {"chrome", &th.Chrome}}) {
    out += fmt::format(",\"{}\":", key);
    AppendJSONString(out, *value);
  }
  out += ",\"chart\":";
  AppendStringList(out, th.Chart);
  out += ",\"sequential\":";
  AppendStringList(out, th.Sequential);
  out += "}}";
  return out;
}

// Built on the first call and kept, so the digests are computed once and the reference stays
// valid. The digests come from the embedded copies: a URL must name exactly those bytes, or the
// browser refuses the script. D3 stands first because Plot's UMD build expects it to be loaded.
const std::vector<CDNLib>& CDNLibs() {
  static const std::vector<CDNLib> libs = {
      {"https://cdn.jsdelivr.net/npm/d3@7.9.0/dist/d3.min.js", Integrity(assets::D3())},
      {"https://cdn.jsdelivr.net/npm/@observablehq/plot@0.6.17/dist/plot.umd.min.js", Integrity(assets::Plot())},
  };
  return libs;
}

std::string Page(std::string_view body, const PageData& data) { return page(body, false, data); }
std::string Standalone(std::string_view body, const PageData& data) { return page(body, true, data); }

// Compares the cleaned path exactly, case included. "/lib/../etc/passwd" cleans to "/etc/passwd"
// and matches nothing, as does "lib/d3.js" without its leading slash. The bytes returned are a
// view, not a copy.
std::optional<LibFile> Lib(std::string_view path) {
  static constexpr std::string_view kJS = "text/javascript; charset=utf-8";
  static constexpr std::string_view kCSS = "text/css; charset=utf-8";
  std::string p = CleanPath(path);
  if (p == "/lib/fonts/InstrumentSans.ttf") return LibFile{assets::InstrumentSans(), "font/ttf"};
  if (p == "/lib/fonts/JetBrainsMono.ttf") return LibFile{assets::JetBrainsMono(), "font/ttf"};
  if (p == "/lib/fonts/JetBrainsMono-Italic.ttf") return LibFile{assets::JetBrainsMonoItalic(), "font/ttf"};
  if (p == "/lib/d3.js") return LibFile{assets::D3(), std::string(kJS)};
  if (p == "/lib/plot.js") return LibFile{assets::Plot(), std::string(kJS)};
  if (p == "/lib/bexlune.js") return LibFile{assets::KitScript(), std::string(kJS)};
  if (p == "/lib/bexlune.css") return LibFile{assets::KitStyle(), std::string(kCSS)};
  return std::nullopt;
}

}  // namespace bexlune::ai::artifact
