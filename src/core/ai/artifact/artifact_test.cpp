/*
 * Checks the page builder as text, without a browser. A small data set goes through the in-app and
 * standalone builders, and the output is compared whole or by fragments, covering element order,
 * escaping of data and the order of theme variables. The standalone checks recompute the library
 * digests from the files the in-app lookup returns, which ties the two forms together. The last
 * test drives that lookup with clean, untidy and unknown paths.
 */
#include "core/ai/artifact/artifact.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bexlune::ai::artifact {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The short values such as "#a" are markers to find in the output, not real colours. Feb has a
// missing total, so the expected text includes a null.
PageData SmallData() {
  PageData d;
  d.Title = "Sales";
  d.Columns = {{"month", "text"}, {"total", "number"}};
  d.Rows = {{"Jan", "12.5"}, {"Feb", std::nullopt}};
  d.Theme.Dark = true;
  d.Theme.Vars = {{"milk", "#111"}, {"hide", "#eee"}};
  d.Theme.Milk = "#111";
  d.Theme.Hide = "#eee";
  d.Theme.Muted = "#999";
  d.Theme.Line = "#333";
  d.Theme.Chrome = "#222";
  d.Theme.Chart = {"#a", "#b"};
  d.Theme.Sequential = {"#1", "#2"};
  return d;
}

// Compares the whole document byte for byte, so a change of order, spacing or policy in the
// builder must be repeated here. "--hide" comes before "--milk" although the data sets them the
// other way round, because the variables sit in a sorted map.
TEST(Page, InAppDocumentIsWrittenInOrder) {
  std::string want =
      "<!doctype html>\n"
      "<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'self' 'unsafe-inline'; "
      "style-src 'self' 'unsafe-inline'; font-src 'self'; img-src data: blob:; connect-src 'none'; media-src 'none'; "
      "object-src 'none'; frame-src 'none'; worker-src 'none'; form-action 'none'; base-uri 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"dark\">\n"
      "<title>Sales</title>\n"
      "<style>@font-face{font-family:\"Instrument Sans\";src:url(\"/lib/fonts/InstrumentSans.ttf\") format(\"truetype\");"
      "font-weight:400 700;font-style:normal}@font-face{font-family:\"JetBrains Mono\";"
      "src:url(\"/lib/fonts/JetBrainsMono.ttf\") format(\"truetype\");font-weight:100 800;font-style:normal}"
      "@font-face{font-family:\"JetBrains Mono\";src:url(\"/lib/fonts/JetBrainsMono-Italic.ttf\") format(\"truetype\");"
      "font-weight:100 800;font-style:italic}</style>\n"
      "<style>:root{--hide:#eee;--milk:#111;--font-ui:\"Instrument Sans\",-apple-system,BlinkMacSystemFont,\"Segoe UI\","
      "system-ui,sans-serif;--font-mono:\"JetBrains Mono\",ui-monospace,\"SF Mono\",Menlo,Consolas,monospace;"
      "color-scheme:dark}</style>\n"
      "<link rel=\"stylesheet\" href=\"/lib/bexlune.css\">\n"
      "<script src=\"/lib/d3.js\"></script>\n"
      "<script src=\"/lib/plot.js\"></script>\n"
      "<script type=\"application/json\" id=\"bx-data\">{\"title\":\"Sales\",\"columns\":[{\"name\":\"month\",\"kind\":"
      "\"text\"},{\"name\":\"total\",\"kind\":\"number\"}],\"rows\":[[\"Jan\",\"12.5\"],[\"Feb\",null]],\"theme\":"
      "{\"dark\":true,\"milk\":\"#111\",\"hide\":\"#eee\",\"muted\":\"#999\",\"line\":\"#333\",\"chrome\":\"#222\","
      "\"chart\":[\"#a\",\"#b\"],\"sequential\":[\"#1\",\"#2\"]}}</script>\n"
      "<script src=\"/lib/bexlune.js\"></script>\n"
      "</head><body><div id=\"root\"></div>\n"
      "<script type=\"module\">bx.mount(bx.page('Hi'))</script>\n"
      "</body></html>\n";
  EXPECT_EQ(Page("<script type=\"module\">bx.mount(bx.page('Hi'))</script>", SmallData()), want);
}

TEST(Page, DataCannotEndItsScriptElement) {
  PageData d;
  d.Title = "a<b \"c\" & d";
  d.Columns = {{"v", "text"}};
  // One cell for each hard case: a closing script tag, the two line separators with a tab and a
  // control character, and a byte that is not valid UTF-8.
  d.Rows = {{"</script><script>alert(1)</script>"}, {"line\u2028sep\u2029 tab\t \x01"}, {"bad \xff byte"}};
  std::string page = Page("", d);
  EXPECT_THAT(page, HasSubstr("<title>a&lt;b &quot;c&quot; &amp; d</title>"));
  EXPECT_THAT(page, HasSubstr("{\"title\":\"a\\u003cb \\\"c\\\" \\u0026 d\""));
  EXPECT_THAT(page, HasSubstr("[[\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\"],"
                              "[\"line\\u2028sep\\u2029 tab\\t \\u0001\"],[\"bad \xEF\xBF\xBD byte\"]]"));
  // The data block holds no closing tag of its own.
  auto start = page.find("id=\"bx-data\">");
  // The slice runs from the block's id to the first closing tag after it. An unescaped "<" from
  // the title would show up inside.
  auto end = page.find("</script>", start);
  EXPECT_EQ(page.substr(start, end - start).find('<'), std::string::npos);

  // Default data must still give empty arrays, not null or absent keys.
  PageData empty;
  EXPECT_THAT(DataJSON(empty), HasSubstr("\"columns\":[],\"rows\":[]"));
  EXPECT_THAT(DataJSON(empty), HasSubstr("\"chart\":[],\"sequential\":[]"));
}

// "line" sorts before "line-strong" because it is a prefix of it. Dark is left at its default,
// which gives the light colour scheme.
TEST(Page, ThemeVariablesComeInNameOrder) {
  PageData d;
  d.Theme.Vars = {{"stripe", "1"}, {"danger", "2"}, {"line-strong", "3"}, {"line", "4"}};
  EXPECT_THAT(Page("", d), HasSubstr("<style>:root{--danger:2;--line:4;--line-strong:3;--stripe:1;--font-ui:"));
  EXPECT_THAT(Page("", d), HasSubstr("<meta name=\"color-scheme\" content=\"light\">"));
}

// Computes the integrity value separately from the builder, so the two can be compared. The
// 128-byte buffer is ample for the 64 characters and NUL that a SHA-384 digest needs.
std::string Digest(std::span<const std::uint8_t> b) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(b.data(), b.size(), md, &n, EVP_sha384(), nullptr);
  unsigned char out[128];
  int len = EVP_EncodeBlock(out, md, static_cast<int>(n));
  return "sha384-" + std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len));
}

TEST(Standalone, PinsTheLibrariesServedInApp) {
  // Built twice to show that equal input gives an equal file.
  std::string a = Standalone("<p>hi</p>", SmallData());
  std::string b = Standalone("<p>hi</p>", SmallData());
  EXPECT_EQ(a, b);
  const auto& libs = CDNLibs();
  // ASSERT, because the lines below index both entries.
  ASSERT_EQ(libs.size(), 2u);
  // Hashes the bytes served in-app, so a saved page is pinned to the same library builds that the
  // application runs.
  EXPECT_EQ(libs[0].Integrity, Digest(Lib("/lib/d3.js")->Bytes));
  EXPECT_EQ(libs[1].Integrity, Digest(Lib("/lib/plot.js")->Bytes));
  // "sha384-" is 7 characters, and 48 / 3 * 4 = 64.
  EXPECT_EQ(libs[0].Integrity.size(), 7u + 64u);  // 48 bytes in Base64

  EXPECT_THAT(a, HasSubstr("content=\"default-src 'none'; script-src 'unsafe-inline' " + libs[0].URL + " " + libs[1].URL +
                           "; style-src 'unsafe-inline'; font-src 'none'; img-src data: blob:; connect-src 'none';"));
  for (const auto& lib : libs)
    EXPECT_THAT(a, HasSubstr("<script src=\"" + lib.URL + "\" integrity=\"" + lib.Integrity + "\" crossorigin=\"anonymous\"></script>\n"));
  // The kit comes inline, and nothing is loaded from the scheme.
  std::string kit(reinterpret_cast<const char*>(Lib("/lib/bexlune.js")->Bytes.data()), Lib("/lib/bexlune.js")->Bytes.size());
  // The kit script is the last thing in the head, so the closing tag must follow it directly.
  EXPECT_THAT(a, HasSubstr("<script>" + kit + "</script>\n</head>"));
  // Searches the whole document, so the inlined kit script and style sheet may not contain "/lib/"
  // either, even in a comment.
  EXPECT_THAT(a, Not(HasSubstr("/lib/")));
  EXPECT_THAT(a, Not(HasSubstr("@font-face")));
}

TEST(Lib, ServesTheKnownFilesOnly) {
  struct Case {
    std::string path;
    std::string type;  // empty: not found
  };
  // The second and third paths need cleaning: ".." removes "fonts", and the doubled slash and "."
  // vanish. The last path lacks its leading slash and is not found, since cleaning does not add
  // one.
  const Case cases[] = {
      {"/lib/d3.js", "text/javascript; charset=utf-8"},
      {"/lib/fonts/../d3.js", "text/javascript; charset=utf-8"},
      {"//lib/./plot.js", "text/javascript; charset=utf-8"},
      {"/lib/bexlune.js", "text/javascript; charset=utf-8"},
      {"/lib/bexlune.css", "text/css; charset=utf-8"},
      {"/lib/fonts/InstrumentSans.ttf", "font/ttf"},
      {"/lib/fonts/JetBrainsMono.ttf", "font/ttf"},
      {"/lib/fonts/JetBrainsMono-Italic.ttf", "font/ttf"},
      {"/lib/fonts/Other.ttf", ""},
      {"/lib/", ""},
      {"/lib/../etc/passwd", ""},
      {"lib/d3.js", ""},
  };
  // SCOPED_TRACE adds the path to a failure message, which tells the cases apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = Lib(c.path);
    if (c.type.empty()) {
      EXPECT_FALSE(f.has_value());
      continue;
    }
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->ContentType, c.type);
    // A floor that catches an empty or stub file without fixing the exact size.
    EXPECT_GT(f->Bytes.size(), 1000u);
  }
  // The fonts are TrueType files.
  auto ttf = Lib("/lib/fonts/JetBrainsMono-Italic.ttf")->Bytes;
  // The length is given because the literal contains NUL bytes; without it the string would end
  // before the first.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ttf.data()), 4), std::string("\0\1\0\0", 4));
}

}  // namespace
}  // namespace bexlune::ai::artifact
