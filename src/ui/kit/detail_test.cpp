/*
 * Checks the detail pane from the inside out: first the functions that turn values into text, then
 * the draft and menu steps of DetailPaneState called directly, then the whole pane built frame by
 * frame through a test driver. The draft tests play both sides of a loop: a typed text comes out
 * as a stage, the stage is written back into the field as the caller's overlay would, and the next
 * frame must recognise that echo as its own. The pane tests hold props and fields in a fixture,
 * change them between frames and read the result of the latest frame, so a result must be looked
 * at before the next run replaces it.
 */
#include "ui/kit/detail.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "ui/kit/controls.h"
#include "ui/kit/kit_testing.h"
#include "ui/platform/text.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

TEST(Group, ThousandsSeparators) {
  // INT64_MIN is here because its magnitude, 9,223,372,036,854,775,808, is one more than int64_t
  // can hold: code that simply negates the number before grouping overflows on this case.
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {200000, "200,000"}, {1234567, "1,234,567"},
      {-1234, "-1,234"}, {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (auto [n, want] : cases) EXPECT_EQ(group(n), want) << n;
}

TEST(HexDump, EightBytesALine) {
  EXPECT_EQ(HexDump(""), "");
  // Missing bytes keep their place so that the printable column lines up: three absent bytes take
  // 3 × 3 = 9 spaces, and 2 more separate the hex from the text.
  EXPECT_EQ(HexDump("Hello"), "0000  48 65 6c 6c 6f" + std::string(9 + 2, ' ') + "Hello");
  // The length 11 is given because the bytes start with a NUL, which would end a plain C string at
  // once. The literal is split after \x01 since a hex escape runs on as long as hex digits follow,
  // and would swallow "ABCDEF". The last line holds 3 bytes, so 5 × 3 + 2 spaces pad it; 7f and 80
  // both print as a dot.
  EXPECT_EQ(HexDump(std::string("\x00\x01" "ABCDEF" "\x7f\x80 ", 11)),
            "0000  00 01 41 42 43 44 45 46  ..ABCDEF\n"
            "0008  7f 80 20" + std::string(5 * 3 + 2, ' ') + ".. ");
  // Offsets widen past four digits only when the last offset needs it.
  std::string big(65536 + 8, 'x');
  // The 8 bytes past 65536 make one more line, at offset 0x10000. That needs five digits, so the
  // first line's offset is widened to 00000 as well.
  std::string dump = HexDump(big);
  EXPECT_TRUE(dump.starts_with("00000  78")) << dump.substr(0, 20);
  EXPECT_NE(dump.find("\n10000  78"), std::string::npos);
}

// The meta line describes the stored value, not the text shown: {"a":1} counts 7 characters though
// its indented form has 12.
TEST(DetailFormat, ShownTextAndMeta) {
  struct Case {
    uint8_t kind;
    bool null;
    std::string text;
    std::string shown, meta;
  };
  const Case cases[] = {
      {DetailText, true, "", "", "NULL"},
      {DetailJSON, true, "", "", "NULL"},
      {DetailJSON, false, R"({"a":1})", "{\n  \"a\": 1\n}", "JSON \u00b7 7 characters"},
      {DetailJSON, false, "{oops", "{oops", "5 characters"},
      // Nested past the indenting limit: shown as stored, still JSON.
      {DetailJSON, false, std::string(3000, '[') + std::string(3000, ']'), std::string(3000, '[') + std::string(3000, ']'),
       "JSON \u00b7 6,000 characters"},
      {DetailBinary, false, "\\x48656C6c6f", "0000  48 65 6c 6c 6f" + std::string(11, ' ') + "Hello", "Binary \u00b7 5 bytes"},
      {DetailBinary, false, "\\x00", "0000  00" + std::string(7 * 3 + 2, ' ') + ".", "Binary \u00b7 1 byte"},
      {DetailBinary, false, "\\x4", "\\x4", "3 characters"},
      {DetailBinary, false, "\\xzz", "\\xzz", "4 characters"},
      {DetailText, false, "ab\ncd", "ab\ncd", "5 characters \u00b7 2 lines"},
      {DetailText, false, "\u00e9", "\u00e9", "1 character"},
      {DetailText, false, "", "", "0 characters"},
  };
  // Failure messages carry at most 80 bytes of the text, as one case is 6,000 long.
  for (const auto& c : cases) {
    auto [shown, meta] = DetailFormat(c.kind, c.null, c.text);
    EXPECT_EQ(shown, c.shown) << c.text.substr(0, 80);
    EXPECT_EQ(meta, c.meta) << c.text.substr(0, 80);
  }
}

// A dump line (39 characters) fits the pane's editor at any grid font.
TEST(DetailFormat, DumpFitsTheEditorAtLargeFonts) {
  // The widths below are measured with the real font, so the fonts must be registered first.
  ASSERT_TRUE(theme::RegisterFonts());
  const size_t line = HexDump("12345678").size();
  // A full line is 4 offset digits, 2 spaces, 23 characters of hex (8 pairs and 7 gaps), 2 spaces
  // and 8 printable characters: 39.
  ASSERT_EQ(line, 39u);
  // Comes to 268 pixels, which leaves about 6.87 for each of the 39 characters.
  const float room = 340 - 24 - (8 + 28 + 12);
  for (float size : {10.0f, 12.0f, 16.0f, 20.0f}) {
    float got = FitMonoSize(size, room, line);
    // Fitting may shrink the grid's size but not enlarge it, even where there is room to spare.
    EXPECT_LE(got, size);
    EXPECT_LE(platform::MeasureWidth(MonoFont(got), std::string(line, '0')), room + 0.5f) << size;
  }
  EXPECT_EQ(FitMonoSize(12, 1000, line), 12) << "room enough: the grid's size";
}

TEST(DetailFormat, LargeBinaryDumpsTheFirst65536Bytes) {
  std::string text = "\\x" + std::string(70000 * 2, 'a');
  auto [shown, meta] = DetailFormat(DetailBinary, false, text);
  EXPECT_EQ(meta, "Binary \u00b7 70,000 bytes \u00b7 the first 65,536 shown");
  // The dump stops at 65,536 bytes, and at 8 a line that is 8,192 lines. The last one has no line
  // break after it, hence the + 1.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n') + 1, 8192);
  // The last line starts at 65,536 - 8 = 65,528, which is fff8, so four offset digits still
  // suffice.
  EXPECT_TRUE(shown.substr(shown.rfind('\n') + 1).starts_with("fff8  aa"));
}

// An editable, nullable field with no quick values; tests switch on what they need. The column
// "name" also makes up the labels the pane tests search for, such as "name value" and "Set name
// to…".
DetailField textField(Cell v) {
  DetailField fd;
  fd.Column = "name";
  fd.Type = "text";
  fd.Value = std::move(v);
  fd.Editable = true;
  return fd;
}

// Types into field 0 of a pane state as the editor would, and echoes the
// stage as the caller's overlay does.
std::vector<DetailStage> type(DetailPaneState& st, DetailField& fd, std::string_view text) {
  // Fetching the draft first matters: it lets the state compare the field, which may hold the echo
  // of the previous call, with what it last reported before new text is put in.
  detailDraft& d = st.draft(0, fd);
  d.draft = std::string(text);
  st.push(0, d);
  auto out = st.take();
  // Both the value and the default flag are echoed. Without this the next draft() would see a
  // field that differs from the last reported value and take it for a change from outside.
  for (const auto& s : out) {
    fd.Value = s.Value;
    fd.Default = s.Default;
  }
  return out;
}

// The draft remembers the value it was loaded from. Typing its shown text again stages that value
// itself, which is how an empty editor can mean NULL here: the field was loaded as NULL and shown
// as "".
TEST(DetailDrafts, EveryKeystrokeStagesAndTypingBackGivesTheStoredValue) {
  DetailPaneState st;
  st.sync({.Row = 3, .Count = 1});
  DetailField fd = textField({true, ""});
  EXPECT_EQ(st.draft(0, fd).meta, "NULL");
  st.draft(0, fd).reload = false;  // as the editor takes it
  EXPECT_EQ(type(st, fd, "a"), (std::vector<DetailStage>{{0, {false, "a"}, false}}));
  EXPECT_EQ(type(st, fd, "ab"), (std::vector<DetailStage>{{0, {false, "ab"}, false}}));
  EXPECT_EQ(type(st, fd, "abc"), (std::vector<DetailStage>{{0, {false, "abc"}, false}}));
  // The echo keeps the draft as typed (no reload into the editor).
  EXPECT_EQ(st.draft(0, fd).draft, "abc");
  // A reload at this point would put the text back into the editor while the user is typing in it.
  EXPECT_FALSE(st.draft(0, fd).reload);
  EXPECT_EQ(st.draft(0, fd).meta, "3 characters");
  // Back to the empty text: the loaded NULL, not the empty string.
  EXPECT_EQ(type(st, fd, ""), (std::vector<DetailStage>{{0, {true, ""}, false}}));
  // Nothing changed, nothing staged.
  EXPECT_TRUE(type(st, fd, "").empty());

  // A change from outside replaces the draft.
  fd.Value = {false, "from elsewhere"};
  // This value equals neither the loaded one nor the last one reported, so it counts as foreign:
  // the draft is replaced and the editor is told to take it again.
  detailDraft& d = st.draft(0, fd);
  EXPECT_EQ(d.draft, "from elsewhere");
  EXPECT_TRUE(d.reload);

  // Another row drops every draft.
  st.sync({.Row = 4, .Count = 1});
  EXPECT_TRUE(st.drafts.empty());
}

// JSON is edited in its indented form but stored compactly. Retyping the indented text exactly
// must give back the stored bytes, so that a change undone by hand leaves no whitespace difference
// behind.
TEST(DetailDrafts, ShownJSONTypedBackStagesTheCompactText) {
  DetailPaneState st;
  DetailField fd = textField({false, R"({"a":1})"});
  fd.Kind = DetailJSON;
  detailDraft& d = st.draft(0, fd);
  EXPECT_EQ(d.draft, "{\n  \"a\": 1\n}");
  EXPECT_EQ(d.meta, "JSON \u00b7 7 characters");
  // Once the text differs from the one loaded it is staged as typed, line breaks included, and the
  // meta line then counts those 12 characters.
  EXPECT_EQ(type(st, fd, "{\n  \"a\": 2\n}"), (std::vector<DetailStage>{{0, {false, "{\n  \"a\": 2\n}"}, false}}));
  EXPECT_EQ(st.draft(0, fd).meta, "JSON \u00b7 12 characters");
  EXPECT_EQ(type(st, fd, "{\n  \"a\": 1\n}"), (std::vector<DetailStage>{{0, {false, R"({"a":1})"}, false}}));
  // A default typed back is the default again.
  DetailField def = textField({false, ""});
  def.Default = true;
  DetailPaneState st2;
  // The echo of "x" clears the field's default flag, so the flag in the next stage has to come
  // from the remembered base value, not from the field.
  type(st2, def, "x");
  EXPECT_EQ(type(st2, def, ""), (std::vector<DetailStage>{{0, {false, ""}, true}}));
}

TEST(DetailDrafts, FocusRequestLastsThreeFramesOnItsFieldAndRow) {
  DetailPaneState st;
  st.RequestFocus();
  // The request names no field when it is made; the first sync ties it to the cursor's field and
  // the row of that frame.
  EXPECT_TRUE(st.sync({.Row = 1, .Count = 3, .Cursor = 2}));
  EXPECT_EQ(st.focusAt, 2);
  EXPECT_EQ(st.focusRow, 1);
  EXPECT_FALSE(st.sync({.Row = 1, .Count = 3, .Cursor = 2})) << "no scroll again for the same cell";
  // sync by itself does not use up the three frames of the request.
  EXPECT_EQ(st.focus, 3);
  st.sync({.Row = 1, .Count = 3, .Cursor = 1});
  EXPECT_EQ(st.focus, 0) << "another field drops the request";
  st.Hide();
  // Row 1 and cursor 1 were already seen by the sync before, so it is Hide() alone that makes this
  // one ask for a scroll.
  EXPECT_TRUE(st.sync({.Row = 1, .Count = 3, .Cursor = 1})) << "a hidden pane scrolls again";
}

// Flattens a value menu into one string per item: label, "(off)" when disabled, then what choosing
// it would stage. A default is tested before NULL, since a default stage need not say anything
// through its value.
std::vector<std::string> menuOf(const DetailField& fd) {
  DetailPaneState st;
  std::vector<std::string> out;
  for (const auto& it : st.valueMenu(0, fd)) {
    // Separators are passed over before Make is called, as they have nothing to stage.
    if (it.Item.Type == platform::MenuItem::Kind::Separator) {
      out.push_back("--");
      continue;
    }
    std::string s = it.Item.Label;
    if (it.Item.Disabled) s += " (off)";
    // Disabled items are made as well, so the table also pins the stage behind an item that is
    // switched off.
    DetailStage got = it.Make();
    s += got.Default ? " =DEFAULT" : got.Value.Null ? " =NULL" : " =" + got.Value.Text;
    out.push_back(s);
  }
  return out;
}

// Replaces the process-wide clock, UUID maker and time zone, and puts them back at the end. The
// checks in between must stay EXPECT: an ASSERT would return early and leave the replacements to
// later tests.
TEST(DetailValueMenu, ItemsByQuickBitsAndClock) {
  auto clock = detailClock;
  auto uuid = detailUUID;
  // 1700000000 is 2023-11-14 22:13:20 in UTC. Two hours further east it is already 00:13:20 on the
  // 15th, so a date or time taken in UTC instead of local time would show up in the expected
  // texts.
  detailClock = [] { return std::chrono::system_clock::from_time_t(1700000000); };
  detailUUID = [] { return std::string("0f0e0d0c-0b0a-4908-8706-050403020100"); };
  const char* tz = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  std::string oldTZ = tz ? tz : "";
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();

  struct Case {
    std::string name;
    DetailField fd;
    std::vector<std::string> want;
  };
  auto with = [](Cell v, uint8_t quick, uint8_t now = NowNone, bool zone = false, bool notNull = false,
                 bool def = false) {
    DetailField fd = textField(std::move(v));
    fd.Quick = quick;
    fd.Now = now;
    fd.Zone = zone;
    fd.NotNull = notNull;
    fd.Default = def;
    return fd;
  };
  // An item is off when the field already holds its value, so "1" switches off "Set to true" while
  // "5" leaves both choices open. A field shown as its default is different: even with a matching
  // "t" the explicit value can still be chosen, and only the default item is off. With both
  // boolean bits set the digits win. A date and time field gets a second item for the start of the
  // day, which keeps the offset when the field has a zone.
  const Case cases[] = {
      {"text", with({false, "x"}, QuickEmpty), {"Set to NULL =NULL", "--", "Set to empty =", }},
      {"not null", with({false, ""}, QuickEmpty, NowNone, false, true),
       {"Set to NULL (off) =NULL", "--", "Set to empty (off) ="}},
      {"null value", with({true, ""}, 0), {"Set to NULL (off) =NULL"}},
      {"tinyint(1)", with({false, "1"}, QuickBoolDigit),
       {"Set to NULL =NULL", "--", "Set to true (off) =1", "Set to false =0"}},
      {"both bool bits", with({false, "5"}, QuickBoolTF | QuickBoolDigit),
       {"Set to NULL =NULL", "--", "Set to true =1", "Set to false =0"}},
      {"boolean holding t", with({false, "t"}, QuickBoolTF),
       {"Set to NULL =NULL", "--", "Set to true (off) =t", "Set to false =f"}},
      {"shown as default", with({false, "t"}, QuickBoolTF | QuickDefault, NowNone, false, false, true),
       {"Set to NULL =NULL", "--", "Set to true =t", "Set to false =f", "--", "Set to default (off) =DEFAULT"}},
      {"integer", with({false, "0"}, QuickZero), {"Set to NULL =NULL", "--", "Set to 0 (off) =0"}},
      {"json", with({false, "[]"}, QuickJSON),
       {"Set to NULL =NULL", "--", "Set to {} ={}", "Set to [] (off) =[]", "Set to JSON null =null"}},
      {"uuid", with({false, "x"}, QuickUUID),
       {"Set to NULL =NULL", "--", "Set to new UUID =0f0e0d0c-0b0a-4908-8706-050403020100"}},
      {"date", with({false, "x"}, 0, NowDate, false), {"Set to NULL =NULL", "--", "Set to current date =2023-11-15"}},
      {"time with zone", with({false, "x"}, 0, NowTime, true),
       {"Set to NULL =NULL", "--", "Set to current time =00:13:20+02:00"}},
      {"timestamptz", with({false, "x"}, 0, NowDateTime, true),
       {"Set to NULL =NULL", "--", "Set to current date and time =2023-11-15 00:13:20+02:00",
        "Set to current date =2023-11-15 00:00:00+02:00"}},
      {"new row", with({false, ""}, QuickEmpty | QuickDefault),
       {"Set to NULL =NULL", "--", "Set to empty (off) =", "--", "Set to default =DEFAULT"}},
  };
  for (const auto& c : cases) EXPECT_EQ(menuOf(c.fd), c.want) << c.name;

  // An unset TZ and an empty one are not the same to the C library, so a variable that was missing
  // is removed again rather than set to "". tz serves just as the sign of which it was.
  if (tz) setenv("TZ", oldTZ.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  detailClock = clock;
  detailUUID = uuid;
}

TEST(NewUUID, VersionFourInLowerCaseHex) {
  // The variant digit has four allowed values out of sixteen, so a single random UUID could pass
  // by luck; fifty could hardly do so.
  for (int i = 0; i < 50; i++) {
    std::string u = newUUID();
    // Stops the test on a wrong length, since the lines below index into the string.
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[13], '-');
    EXPECT_EQ(u[14], '4');
    // The variant's two top bits are 10, which leaves 8, 9, a or b for this digit.
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos) << u;
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos) << u;
  }
  EXPECT_NE(newUUID(), newUUID());
}

// The pane in frames without a window.
struct PaneFixture {
  testing::Driver drv;
  DetailPaneState st;
  DetailPaneProps props;
  std::vector<DetailField> fields;
  DetailPaneResult last;

  // Presses a button and returns what the pane reported in that frame.
  DetailPaneResult press(std::string_view label) {
    // The result is copied before the extra run, because that run builds a new frame and
    // overwrites `last`. After press() returns, `last` therefore belongs to the frame after the
    // press.
    drv.Tap(label, platform::Role::Button);
    DetailPaneResult r = last;
    drv.Run();
    return r;
  }

  int asked = 0;  // how often a field was described

  PaneFixture() {
    drv.size = {360, 600};
    // The callbacks hold `this`, so a fixture must stay where it was made: a copy would go on
    // building from the original's fields and props.
    drv.build = [this](platform::Frame& f) {
      // Taken anew on each frame, so a test may replace `fields` between runs without keeping the
      // count in step.
      props.Count = int(fields.size());
      props.Field = [this](int i) {
        asked++;
        return fields[size_t(i)];
      };
      auto root = f.Row();
      last = DetailPane(f, root, st, props);
      root.Add(f.Column().Grow().Height(600));
      return root;
    };
  }
};

// A value of megabytes shows at once through a view that lays out only the
// rows in view; its meta line counts the whole value, and the value menu
// still sets it.
TEST(DetailPane, LongValuesAreLaidOutOnlyInView) {
  PaneFixture p;
  p.props = {.Row = 0, .Title = "Row 1", .Subtitle = "docs", .Editable = true, .Cursor = 0};
  std::string big;
  while (big.size() < (4u << 20)) big += "word" + std::to_string(big.size() % 97) + (big.size() % 5 ? " " : "\n");
  // 3,000 levels are past the limit for indenting, so this JSON has to be shown as stored, as one
  // long line.
  std::string deep = std::string(3000, '[') + "1" + std::string(3000, ']');
  DetailField body = textField({false, big});
  body.Column = "body";
  DetailField doc = textField({false, deep});
  doc.Column = "doc";
  doc.Kind = DetailJSON;
  p.fields = {body, doc};
  for (int i = 0; i < 3; i++) p.drv.Run();
  // Adds up the text of the accessibility entries as a measure of what the frame holds: under 64
  // KiB for a value of more than 4 MiB.
  size_t bytes = 0;
  for (const auto& a : p.drv.access) bytes += a.Label.size() + a.Value.size();
  EXPECT_LT(bytes, 64u * 1024) << "the frame holds only the rows in view";
  EXPECT_NE(p.drv.Find("body value", platform::Role::Text), nullptr);
  EXPECT_NE(p.drv.Find(DetailFormat(DetailText, false, big).second), nullptr) << "the meta line counts it all";
  EXPECT_NE(p.drv.Find("doc value"), nullptr);
  p.drv.Click("Set body to\u2026", platform::Role::Button);
  p.drv.Tap("Set to NULL");
  DetailPaneResult r = p.last;
  ASSERT_EQ(r.Stages.size(), 1u);
  EXPECT_TRUE(r.Stages[0].Value.Null);
}

// A value lent by the caller is shown as the same value copied, and stays
// alive while the pane keeps its field, though the caller lets it go.
TEST(DetailPane, LentValuesShowAsCopiedOnes) {
  // Ten bytes over the limit takes the path for large values, while the short text takes the
  // ordinary draft path. The line break gives the long text a second line to count.
  std::string big(LongTextBytes + 10, 'x');
  big[100] = '\n';
  for (const std::string& text : {std::string("first\nsecond"), big}) {
    PaneFixture copied, lent;
    copied.props = lent.props = {.Row = 0, .Title = "Row 1", .Editable = true, .Cursor = 0, .Version = 5};
    copied.fields = {textField({false, text})};
    auto keep = std::make_shared<const std::string>(text);
    // Value.Text stays empty on purpose: with Keep set, Text() reads Lent, so a pane that looked
    // at Value.Text would show an empty field and fail the comparisons.
    DetailField fd = textField({false, ""});
    fd.Lent = *keep;
    fd.Keep = keep;
    lent.fields = {fd};
    copied.drv.Run();
    lent.drv.Run();
    const detailDraft &a = lent.st.drafts[0], &b = copied.st.drafts[0];
    EXPECT_EQ(a.large, b.large) << text.size();
    EXPECT_EQ(a.draft, b.draft) << text.size();
    EXPECT_EQ(a.meta, b.meta) << text.size();
    // Under an unchanged version the caller's new description must go unnoticed: the pane keeps
    // showing the lent text, and the field has been described just once.
    lent.fields = {textField({false, "other"})};
    keep.reset();
    lent.drv.Run();  // the version holds: the lent text is read again
    EXPECT_EQ(lent.st.fields[0].Text(), text);
    EXPECT_EQ(lent.st.drafts[0].meta, b.meta) << text.size();
    EXPECT_EQ(lent.asked, 1);
  }
}

// With a version from the caller, fields are described once while it
// holds, and again once it moves (or the row does).
TEST(DetailPane, VersionSparesDescribingFieldsAgain) {
  PaneFixture p;
  p.props = {.Row = 0, .Title = "Row 1", .Editable = true, .Cursor = 0, .Version = 7};
  p.fields = {textField({false, "one"})};
  int& asked = p.asked;
  for (int i = 0; i < 4; i++) p.drv.Run();
  EXPECT_EQ(asked, 1);
  p.fields[0].Value.Text = "two";
  p.drv.Run();
  EXPECT_EQ(asked, 1) << "the version holds: the kept description stands";
  p.props.Version = 8;
  p.drv.Run();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(p.st.drafts[0].draft, "two");
  p.props.Version = 0;  // none: asked every frame
  p.drv.Run();
  p.drv.Run();
  // There is one field, so each frame without a version asks once: 2 before, and 2 more from the
  // last two runs.
  EXPECT_EQ(asked, 4);
}

// Enter in a value activates it as a form's field does: the row is saved
// and no line break is staged; Shift+Enter starts a new line, staged and
// shown (the field grows a line).
TEST(DetailPane, EnterSavesTheRowAndShiftEnterStartsALine) {
  struct Case {
    platform::Mods mods;
    bool save;
    const char* staged;  // the value staged after the key
    bool grows;
  };
  for (const Case& c : std::vector<Case>{
           {platform::Mods::None, true, "annie", false},
           {platform::Mods::Ctrl, true, "annie", false},
           {platform::Mods::Shift, false, "annie\n", true},
       }) {
    SCOPED_TRACE(int(c.mods));
    PaneFixture p;
    p.props = {.Row = 0, .Title = "Row 1", .Subtitle = "users", .Editable = true, .Cursor = 0};
    p.fields = {textField({false, "ann"})};
    bool saved = false;
    std::string staged;
    // Save and stages last one frame, so they are gathered across runs. Stages are echoed into the
    // field as a caller does, and Changed is set with them, because the pane reports no save for a
    // row without changes.
    auto run = [&](std::vector<platform::Event> events = {}) {
      p.drv.Run(std::move(events));
      saved = saved || p.last.Save;
      for (const auto& st : p.last.Stages) {
        staged = st.Value.Text;
        p.fields[0].Value = st.Value;
        p.props.Changed = true;  // as the caller reports its staged edit
      }
    };
    run();
    run();
    p.drv.Click("name value");
    ASSERT_TRUE(p.drv.FocusedOn("name value"));
    // Moves the caret behind "ann" wherever the click put it, so that the typed "ie" gives
    // "annie".
    run({platform::Event::KeyPress(platform::Key::End)});
    run({platform::Event::Typed("ie")});
    run();
    ASSERT_EQ(staged, "annie");
    float before = p.drv.Find("name value")->Bounds.H;
    run({platform::Event::KeyPress(platform::Key::Enter, c.mods)});
    run();
    run();
    EXPECT_EQ(saved, c.save);
    EXPECT_EQ(staged, c.staged);
    const auto* field = p.drv.Find("name value");
    ASSERT_NE(field, nullptr);
    // The height must grow by more than 4 pixels to count as a new line, so a slight shift in
    // layout is not mistaken for one.
    EXPECT_EQ(field->Bounds.H > before + 4, c.grows) << before << " -> " << field->Bounds.H;
  }
}

TEST(DetailPane, FootBinaryFieldsAndTypes) {
  PaneFixture p;
  p.props = {.Row = 0, .Title = "Row 1", .Subtitle = "users", .Editable = true, .Cursor = 0, .Types = TypesActive};
  DetailField bin = textField({false, "\\x48656c6c6f"});
  bin.Column = "blob";
  bin.Type = "bytea";
  bin.Kind = DetailBinary;
  bin.Why = "Binary values are shown here, not edited: edit the \\x\u2026 text in the cell.";
  DetailField name = textField({false, "ann"});
  name.Type = "varchar(20)";
  p.fields = {name, bin};
  p.drv.Run();
  p.drv.Run();
  EXPECT_NE(p.drv.Find("Fields of Row 1"), nullptr);
  EXPECT_NE(p.drv.Find("Set name to\u2026"), nullptr);
  EXPECT_EQ(p.drv.Find("Set blob to\u2026"), nullptr) << "a binary field has no value menu";
  const auto* save = p.drv.Find("Save this row", platform::Role::Button);
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->Disabled);
  // The shortcut without changes sets nothing.
  p.st.save = true;
  p.drv.Run();
  EXPECT_FALSE(p.last.Save);
  // The button is pressed while there is nothing to revert, and the press must have no effect.
  EXPECT_FALSE(p.press("Revert").Revert);

  p.props.Changed = true;
  p.drv.Run();
  EXPECT_TRUE(p.press("Save this row").Save);
  EXPECT_FALSE(p.last.Save) << "a result holds one frame";
  EXPECT_TRUE(p.press("Revert").Revert);
  p.st.save = true;  // what Ctrl+Enter in a value editor sets
  p.drv.Run();
  EXPECT_TRUE(p.last.Save);

  // A pane that cannot be edited shows its note and no foot.
  p.props.Editable = false;
  p.props.Note = "users has no primary key, so its rows can't be changed here.";
  p.drv.Run();
  EXPECT_EQ(p.drv.Find("Save this row", platform::Role::Button), nullptr);
  EXPECT_NE(p.drv.Find(p.props.Note), nullptr);
  // Closing stays possible on a pane that cannot be edited.
  EXPECT_TRUE(p.press("Close detail pane").Close);
}

}  // namespace
}  // namespace bexlune::ui::kit

namespace bexlune::ui::kit {
namespace {

TEST(DetailPane, BuildsOnlyTheFieldsInViewAndScrollsToTheCursor) {
  PaneFixture p;
  for (int i = 0; i < 500; i++) {
    DetailField fd = textField({false, "value " + std::to_string(i)});
    fd.Column = "col" + std::to_string(i);
    p.fields.push_back(fd);
  }
  int asked = 0;
  p.props = {.Row = 7, .Title = "Row 8", .Editable = true, .Cursor = 400};
  // Replaces the fixture's build with one that has its own counter. Version is left at 0, so
  // fields are asked for again on each frame and the count shows which ones a frame needs.
  p.drv.build = [&p, &asked](platform::Frame& f) {
    p.props.Count = int(p.fields.size());
    p.props.Field = [&p, &asked](int i) {
      asked++;
      return p.fields[size_t(i)];
    };
    auto root = f.Row();
    p.last = DetailPane(f, root, p.st, p.props);
    return root;
  };
  // Heights are estimates until a field has been laid out, and the scroll to field 400 depends on
  // them. Several frames let both settle before the counter is cleared and one frame is counted.
  for (int i = 0; i < 4; i++) p.drv.Run();
  asked = 0;
  p.drv.Run();
  EXPECT_GT(asked, 3);
  // At the estimated 64 pixels a field, 600 pixels hold about nine; 40 leaves room for fields
  // built just outside the view, yet is far below the 500 there are.
  EXPECT_LT(asked, 40) << "fields out of view are not asked for";
  EXPECT_NE(p.drv.Find("col400 value"), nullptr) << "the cursor's field is in view";
  EXPECT_EQ(p.drv.Find("col0 value"), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::kit
