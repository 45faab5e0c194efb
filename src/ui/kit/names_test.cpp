#include "ui/kit/names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/platform/text.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

const std::string FSI = "\u2068", LRI = "\u2066", PDI = "\u2069";
std::string markOf(const char* code) { return LRI + "\u2039U+" + code + "\u203A" + PDI; }

TEST(Names, NamesAreIsolatedAndHiddenCharactersShown) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"printable ASCII is drawn as it is", "orders_2024", "orders_2024"},
      {"a right-to-left override", "orders\u202Etxt.exe", FSI + "orders" + markOf("202E") + "txt.exe" + PDI},
      {"an isolate the name opens", "a\u2066b", FSI + "a" + markOf("2066") + "b" + PDI},
      {"a zero-width space", "shop\u200B", FSI + "shop" + markOf("200B") + PDI},
      {"direction marks and the Arabic letter mark", "\u200E\u200F\u061C",
       FSI + markOf("200E") + markOf("200F") + markOf("061C") + PDI},
      {"joiners, word joiner and byte order mark", "a\u200C\u200D\u2060\uFEFFb",
       FSI + "a" + markOf("200C") + markOf("200D") + markOf("2060") + markOf("FEFF") + "b" + PDI},
      {"a tag character", "x\U000E0041", FSI + "x" + markOf("E0041") + PDI},
      {"a line feed in a name", "two\nlines", FSI + "two" + markOf("000A") + "lines" + PDI},
      {"Hebrew: isolated, nothing marked", "שלום", FSI + "שלום" + PDI},
      {"accents and emoji stay", "café ☕", FSI + "café ☕" + PDI},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownName(c.in), c.want) << c.name;
}

// A question's sentence draws each place that names the connection by
// the rule, and nothing else changes.
TEST(Names, ASentenceDrawsTheNameItHolds) {
  struct Case {
    const char* name;
    std::string text, conn, want;
  };
  const std::string spoof = "atk5_shop\u202Eprod";
  const std::string shown = FSI + "atk5_shop" + markOf("202E") + "prod" + PDI;
  const Case cases[] = {
      {"a plain name: the sentence as it is", "Run 1 write on shop without a transaction?", "shop",
       "Run 1 write on shop without a transaction?"},
      {"every place that names it", "Run 2 writes on " + spoof + "? " + spoof + " is tagged production.", spoof,
       "Run 2 writes on " + shown + "? " + shown + " is tagged production."},
      {"at the start and at the end", spoof + " and " + spoof, spoof, shown + " and " + shown},
      {"a sentence that does not name it", "Nothing here \u2014 at all", spoof, "Nothing here \u2014 at all"},
      {"no name", "Commit?", "", "Commit?"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownNameIn(c.text, c.conn), c.want) << c.name;
}

TEST(Names, StatementsIsolateTheirNamesValuesAndComments) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"plain SQL is unchanged", "UPDATE \"public\".\"t\" SET \"v\" = 42\n WHERE \"id\" = 1;",
       "UPDATE \"public\".\"t\" SET \"v\" = 42\n WHERE \"id\" = 1;"},
      {"a quoted name with an override: isolated inside its quotes",
       "UPDATE \"public\".\"orders\u202Etxt.exe\" SET \"v\" = 42",
       "UPDATE \"public\".\"" + FSI + "orders" + markOf("202E") + "txt.exe" + PDI + "\" SET \"v\" = 42"},
      {"a string in Hebrew", "SET name = 'שלום'", "SET name = '" + FSI + "שלום" + PDI + "'"},
      {"a doubled quote stays inside", "'it''s ש'", "'" + FSI + "it''s ש" + PDI + "'"},
      {"a MySQL name", "`ש` = 1", "`" + FSI + "ש" + PDI + "` = 1"},
      {"a bare word in Hebrew", "SELECT שם FROM t", "SELECT " + FSI + "שם" + PDI + " FROM t"},
      {"a comment in Arabic", "-- مرحبا\nSELECT 1", FSI + "-- مرحبا" + PDI + "\nSELECT 1"},
      {"a zero-width space between words", "DELETE\u200B FROM t", "DELETE" + FSI + markOf("200B") + PDI + " FROM t"},
      {"a control outside quotes", "SELECT\x01 1", "SELECT" + markOf("0001") + " 1"},
      {"line feeds and tabs in a string stay", "'a\n\tb'", "'a\n\tb'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownSQL(c.in), c.want) << c.name;
}

// What is drawn, selected and copied is the exact text again: the
// isolates go, every mark turns back into its character; a text that
// merely looks like a mark stays as it is.
TEST(Names, ADrawnTextCopiesAsItIs) {
  const std::string texts[] = {
      "UPDATE \"public\".\"orders\u202Etxt\u2066exe\u200B7\" SET \"v\" = 42 WHERE \"id\" = 1;",
      "SET name = '\u05e9\u05dc\u05d5\u05dd' -- \u0645\u0631\u062d\u0628\u0627\nSELECT \u05e9\u05dd FROM t",
      "a\u2068b\u2069c\u2066d",
      "x\U000E0041\x01\u00AD\uFEFF",
      "caf\u00e9 \u2615 plain",
      "looks like \u2039U+202E\u203A but is text",
      "'a\n\tb'",
  };
  for (const std::string& t : texts) {
    EXPECT_EQ(ExactText(ShownSQL(t)), t) << t;
    EXPECT_EQ(ExactText(ShownName(t)), t) << t;
    EXPECT_EQ(ExactText(VisibleMarks(t)), t) << t;
  }
  // A piece cut inside a mark keeps the rest of it as text, no isolate.
  EXPECT_EQ(ExactText("U+202E\u203A" + PDI + "txt"), "U+202E\u203Atxt");
  EXPECT_EQ(ExactText("ab" + LRI + "\u2039U+20"), "ab\u2039U+20");
  // A mark of a character the rule leaves alone is not one of its marks.
  EXPECT_EQ(ExactText(markOf("0041")), "\u2039U+0041\u203A");
}

// The text layer honours the isolates: a Hebrew name pulls the statement's
// "= 42" to its left when drawn as it is (the spoof), and leaves it after
// the name, in reading order, once isolated.
TEST(Names, AnIsolatedNameMovesNothingAroundIt) {
  ASSERT_TRUE(theme::RegisterFonts());
  auto xOf = [](const std::string& text, std::string_view piece) {
    platform::FontStyle style;
    platform::Span span{text};
    auto layout = platform::LayoutText(style, std::span<const platform::Span>(&span, 1), -1);
    size_t at = text.find(piece);
    float x = -1;
    for (const auto& g : layout.Lines.at(0).Glyphs)
      if (g.Cluster == at) x = g.X;
    return x;
  };
  const std::string raw = "UPDATE t SET \"שלום\" = 42";
  const std::string shown = ShownSQL(raw);
  ASSERT_NE(shown, raw);
  EXPECT_LT(xOf(raw, "42"), xOf(raw, "ש")) << "drawn as it is, the number comes before the name";
  EXPECT_GT(xOf(shown, "42"), xOf(shown, "ש")) << "isolated, the name is read before the number";
  EXPECT_LT(xOf(shown, "SET"), xOf(shown, "ש"));
  // Marks of the isolate characters themselves take no room.
  platform::FontStyle style;
  EXPECT_NEAR(platform::MeasureWidth(style, FSI + "ab" + PDI), platform::MeasureWidth(style, "ab"), 0.5f);
}

}  // namespace
}  // namespace bexlune::ui::kit
