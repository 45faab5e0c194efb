/*
 * Checks that settings come back from the store complete and in range, whatever the saved text
 * holds. The tests follow a record along its path: a persona name is parsed, the defaults are
 * encoded to exact JSON, changed settings are encoded and decoded again, and values out of range
 * are normalised. The loading tests then put raw text under the key "app" in a store in a
 * temporary directory and read it through LoadSettings, which covers decoding, normalising and the
 * fall-back to defaults together. The last test races numbered saves against each other and looks
 * at what the store holds in the end.
 */
#include "app/hub/settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/hub/persona.h"
#include "testing/process.h"

namespace bexlune::app {
namespace {

// Space around the name is dropped and letter case is ignored, so "  CFO " gives "cfo". Space
// inside stays: "c f o" gives the empty string, just as the unknown "boss" does.
TEST(Persona, Parse) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"developer", "developer"}, {"  CFO ", "cfo"}, {"Bi", "bi"},  {"data", "data"},
      {"coo\n", "coo"},           {"ceo", "ceo"},    {"boss", ""},  {"", ""},
      {"c f o", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePersona(c.in), c.want) << c.in;
}

// The exact text pins the key order, the number format and which keys are left out. Empty strings
// are missing, and so are false flags such as DetailAutoOpen, yet "safeMode" and "readOnly" are
// written even when false.
TEST(Settings, DefaultsAndTheirJSON) {
  Settings d = DefaultSettings();
  EXPECT_EQ(d.LogDays, 30);
  EXPECT_EQ(d.LogEntries, 100000);
  EXPECT_EQ(d.Retention().MaxAge, store::DefaultRetention.MaxAge);
  EXPECT_EQ(d.Retention().MaxPerConnection, store::DefaultRetention.MaxPerConnection);
  // The defaults must already be in range, or saving and loading them unchanged would give other
  // settings.
  EXPECT_EQ(d.Normalize(), d);
  EXPECT_EQ(EncodeSettings(d),
            R"({"gridFontSize":12,"editorFontSize":13,"stripedRows":true,"pageSize":500,"safeMode":false,)"
            R"("readOnly":false,"logDays":30,"logEntries":100000,"rememberResults":true,"aiCharts":true,)"
            R"("aiArtifacts":true,"aiChatDays":30,"aiConfirmShare":true,"aiPersona":"developer"})");
}

// A field is only tested here if it differs from its default: back starts from the defaults, so a
// key lost on the way would go unnoticed for a field left alone.
TEST(Settings, EncodeRoundTrip) {
  Settings s = DefaultSettings();
  s.Theme = "dark";
  // 13.3 has no exact binary form. Written as a widened double it would read 13.300000190734863,
  // so the test asks for the short text that still decodes to the same float.
  s.GridFontSize = 13.3f;
  s.EditorFontSize = 21.5f;
  s.DetailAutoOpen = true;
  s.DetailTypes = "hidden";
  s.PinKeys = "all";
  s.ServerWarnings = true;
  s.AIProvider = "openai";
  s.AIModel = "m";
  s.AIBaseURL = "http://x/v1";
  s.AIWorkspaceID = "w";
  s.AISampleRows = true;
  s.AIRunMode = "reads";
  s.AIPersona = "cfo";
  std::string text = EncodeSettings(s);
  EXPECT_NE(text.find(R"("gridFontSize":13.3,)"), std::string::npos) << text;
  Settings back = DefaultSettings();
  ASSERT_TRUE(DecodeSettings(text, back));
  EXPECT_EQ(back, s);
}

// Numbers move to the nearest bound, while a string that is not an exact match becomes empty:
// "Dark" is not taken for "dark". The persona is the exception, being trimmed and lowercased first
// and falling back to "developer". NaN compares false with both bounds, so a plain clamp would let
// it through; it has to become the default 12.
TEST(Settings, NormalizeClampsAndReplaces) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> set;
    std::function<void(Settings&)> want;
  } cases[] = {
      {"theme", [](Settings& s) { s.Theme = "Dark"; }, [](Settings& s) { s.Theme = ""; }},
      {"fonts low", [](Settings& s) { s.GridFontSize = 2, s.EditorFontSize = -1; },
       [](Settings& s) { s.GridFontSize = 10, s.EditorFontSize = 11; }},
      {"fonts high", [](Settings& s) { s.GridFontSize = 99, s.EditorFontSize = 23; },
       [](Settings& s) { s.GridFontSize = 18, s.EditorFontSize = 22; }},
      {"font NaN", [](Settings& s) { s.GridFontSize = NAN; }, [](Settings& s) { s.GridFontSize = 12; }},
      {"page size", [](Settings& s) { s.PageSize = 20; }, [](Settings& s) { s.PageSize = 100; }},
      {"page size high", [](Settings& s) { s.PageSize = 20000; }, [](Settings& s) { s.PageSize = 10000; }},
      {"log", [](Settings& s) { s.LogDays = -5, s.LogEntries = INT64_MAX; },
       [](Settings& s) { s.LogDays = 0, s.LogEntries = 10000000; }},
      {"log days high", [](Settings& s) { s.LogDays = 99999; }, [](Settings& s) { s.LogDays = 3650; }},
      {"provider", [](Settings& s) { s.AIProvider = "anthropic"; }, [](Settings& s) { s.AIProvider = ""; }},
      {"provider ok", [](Settings& s) { s.AIProvider = "chatgpt"; }, [](Settings& s) { s.AIProvider = "chatgpt"; }},
      {"chat days", [](Settings& s) { s.AIChatDays = 4000; }, [](Settings& s) { s.AIChatDays = 3650; }},
      {"run mode", [](Settings& s) { s.AIRunMode = "All"; }, [](Settings& s) { s.AIRunMode = ""; }},
      {"persona", [](Settings& s) { s.AIPersona = " CFO "; }, [](Settings& s) { s.AIPersona = "cfo"; }},
      {"persona unknown", [](Settings& s) { s.AIPersona = "boss"; }, [](Settings& s) { s.AIPersona = "developer"; }},
      {"persona empty", [](Settings& s) { s.AIPersona = ""; }, [](Settings& s) { s.AIPersona = "developer"; }},
      {"detail/pin", [](Settings& s) { s.DetailTypes = "x", s.PinKeys = "none"; },
       [](Settings& s) { s.DetailTypes = "", s.PinKeys = "none"; }},
  };
  for (const auto& c : cases) {
    // Both sides start from the defaults, so the comparison also shows that Normalize leaves the
    // other fields alone.
    Settings in = DefaultSettings(), want = DefaultSettings();
    c.set(in);
    c.want(want);
    EXPECT_EQ(in.Normalize(), want) << c.name;
  }
}

// The limits are tested at the edge: 9223372036854775807 still fits a 64-bit integer and is then
// cut to 10000000, while one more fails the whole record. 1e39 fails because a 32-bit float ends
// near 3.4e38.
TEST(Settings, Decode) {
  struct Case {
    const char* text;
    bool ok;
    std::function<void(Settings&)> want;
  } cases[] = {
      {R"({"pageSize":20,"theme":"sepia"})", true, [](Settings& s) { s.PageSize = 100; }},
      {R"({"logDays":-5})", true, [](Settings& s) { s.LogDays = 0; }},
      {R"({"logDays":99999})", true, [](Settings& s) { s.LogDays = 3650; }},
      {R"({"PAGESIZE":700,"Theme":"light","unknown":{"a":[1]}})", true,
       [](Settings& s) { s.PageSize = 700, s.Theme = "light"; }},
      {R"({"aiPersona":"  CFO "})", true, [](Settings& s) { s.AIPersona = "cfo"; }},
      {R"({"aiPersona":"boss"})", true, [](Settings& s) { s.AIPersona = "developer"; }},
      {R"({"aiProvider":"anthropic"})", true, [](Settings& s) { s.AIProvider = ""; }},
      {R"({"gridFontSize":14.5,"stripedRows":false})", true,
       [](Settings& s) { s.GridFontSize = 14.5f, s.StripedRows = false; }},
      {R"({"theme":null})", true, [](Settings&) {}},
      {R"({"logEntries":9223372036854775807})", true, [](Settings& s) { s.LogEntries = 10000000; }},
      // Fractions and numbers no 64-bit integer holds are never truncated.
      {R"({"pageSize":100.5})", false, nullptr},
      {R"({"pageSize":9223372036854775808})", false, nullptr},
      {R"({"logEntries":1e30})", false, nullptr},
      {R"({"gridFontSize":1e39})", false, nullptr},
      {R"({"stripedRows":"yes"})", false, nullptr},
      {R"({"theme":1})", false, nullptr},
      {R"([1,2])", false, nullptr},
      {"not json", false, nullptr},
  };
  testing::TempDir dir;
  auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
  ASSERT_TRUE(st);
  for (const auto& c : cases) {
    // Each case overwrites the record of the one before, so one store serves them all.
    ASSERT_TRUE(st->SetSetting(Context::Background(), "app", c.text));
    LoadedSettings got = LoadSettings(Context::Background(), *st);
    Settings want = DefaultSettings();
    // Failing cases have no want function, and calling an empty std::function throws. For them the
    // expected value is the untouched defaults, even though decoding may have changed some fields
    // before it failed.
    if (c.want) c.want(want);
    EXPECT_EQ(got.Value, want) << c.text;
    if (c.ok) {
      EXPECT_TRUE(got.Loaded) << c.text << ": " << got.Loaded.error().Message();
    } else {
      ASSERT_FALSE(got.Loaded) << c.text;
      // Just the start of the message is fixed, since the reason after it may differ from case to
      // case.
      EXPECT_TRUE(got.Loaded.error().Message().starts_with("the saved settings could not be read: "))
          << got.Loaded.error().Message();
    }
  }
}

// A missing record is the normal first start and must not be reported as a failure.
TEST(Settings, NothingSavedIsDefaultsWithoutError) {
  testing::TempDir dir;
  auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
  ASSERT_TRUE(st);
  LoadedSettings got = LoadSettings(Context::Background(), *st);
  EXPECT_TRUE(got.Loaded);
  EXPECT_EQ(got.Value, DefaultSettings());
}

TEST(Settings, SavesRacingEndWithTheNewest) {
  testing::TempDir dir;
  auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
  ASSERT_TRUE(st);
  SettingsSaves saves;
  // The numbers are 1, 2 and 3. Once 3 is written, 1 and 2 are below it, so their writes are
  // skipped but still report success.
  uint64_t a = saves.Next(), b = saves.Next(), c = saves.Next();
  // The tasks run in the reverse order: the older ones write nothing.
  ASSERT_TRUE(saves.Write(Context::Background(), *st, c, "third"));
  ASSERT_TRUE(saves.Write(Context::Background(), *st, a, "first"));
  ASSERT_TRUE(saves.Write(Context::Background(), *st, b, "second"));
  EXPECT_EQ(*st->Setting(Context::Background(), "app"), "third");

  // Many saves on many threads: whatever the order, the newest wins.
  std::vector<uint64_t> ns;
  // All the numbers are taken on this thread before any other starts, because Next has no lock.
  for (int i = 0; i < 16; ++i) ns.push_back(saves.Next());
  std::vector<std::thread> ts;
  // Starting with the newest save gives the older ones a good chance to arrive late, which is the
  // case the numbers guard against. Each lambda copies i, as the loop goes on changing it.
  for (int i = 15; i >= 0; --i)
    // the order the saves land in is checked, not each outcome
    ts.emplace_back([&, i] { (void)saves.Write(Context::Background(), *st, ns[i], "save " + std::to_string(i)); });
  // The store may be read only after every save has finished, and a thread still joinable when
  // destroyed would end the program.
  for (auto& t : ts) t.join();
  EXPECT_EQ(*st->Setting(Context::Background(), "app"), "save 15");
}

}  // namespace
}  // namespace bexlune::app
