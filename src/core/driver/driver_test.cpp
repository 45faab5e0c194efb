/*
 * Checks the parts of the driver layer that work without a server. Errors are built with ToError
 * and Wrap and then searched with Is and As, which decides whether a failure counts as a cancel or
 * as a lost connection. The schema tests fill Table and Schema values by hand and query them for
 * keys and references. The rest pins the exact texts and bytes that counts, hop labels, enums and
 * cell values turn into. The tests share no state, and the tables of cases print the name or input
 * of the row that failed.
 */
#include "core/driver/driver.h"

#include <cerrno>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "core/driver/cells.h"

namespace bexlune::driver {
namespace {

// Text leaves out what is not set along with its punctuation: a lone Message has no colon and no
// brackets, and a Code without a Severity still goes in brackets at the end. As must find the
// record through the layer that Wrap adds, so a caller can read the Code of an error that was
// passed up.
TEST(DriverError, Text) {
  EXPECT_EQ(ServerError{.Message = "boom"}.Text(), "boom");
  EXPECT_EQ((ServerError{.Severity = "ERROR", .Code = "42P01", .Message = "relation \"x\" does not exist"}.Text()),
            "ERROR: relation \"x\" does not exist (42P01)");
  bexlune::Error e = ToError(ServerError{.Code = "SQLITE_ERROR", .Message = "no such table: t"});
  EXPECT_EQ(e.Message(), "no such table: t (SQLITE_ERROR)");
  ASSERT_NE(As<ServerError>(Wrap(e, "outer")), nullptr);
  EXPECT_EQ(As<ServerError>(Wrap(e, "outer"))->Code, "SQLITE_ERROR");
}

TEST(DriverError, ConnLostTable) {
  // The optional matters: no error at all is a valid input to ConnLost and answers false.
  struct Case {
    const char* name;
    std::optional<bexlune::Error> err;
    bool lost;
  };
  // Setting Canceled makes the record match ErrStatementCanceled under Is, while its own message
  // and fields stay readable through As. The checks after the table hold both sides of that.
  bexlune::Error canceledRec = ToError(ServerError{.Message = "stopped", .Canceled = true});
  std::vector<Case> cases = {
      {"none", std::nullopt, false},
      {"wrapped canceled", Wrap(ErrStatementCanceled, "pg"), false},
      {"canceled record", Wrap(canceledRec, "pg"), false},
      {"canceled wrapping conn lost", bexlune::Error::Wrapping(Wrap(ErrConnLost, "x"), "y"), true},
      {"conn lost", Wrap(ErrConnLost, "mysql"), true},
      {"bad conn", ErrBadConn, true},
      {"unexpected eof", Wrap(ErrUnexpectedEOF, "read"), true},
      {"net closed", ErrNetClosed, true},
      {"reset", Wrap(NetError("read", ECONNRESET, "connection reset by peer"), "pg"), true},
      {"pipe", NetError("write", EPIPE, "broken pipe"), true},
      {"aborted", NetError("read", ECONNABORTED, "software caused connection abort"), true},
      {"server error", Wrap(ToError(ServerError{.Message = "syntax"}), "pg"), false},
      {"other net op", NetError("dial", ECONNREFUSED, "connection refused"), true},
      {"plain", bexlune::Error("something"), false},
  };
  // A refused dial is on the lost side as well, so NetError counts whatever its operation, while
  // an error the server itself reported does not: the connection that brought it still works.
  for (const auto& c : cases) EXPECT_EQ(ConnLost(c.err), c.lost) << c.name;
  // A cancel that also broke the connection still counts as a cancel.
  EXPECT_FALSE(ConnLost(bexlune::Error::Wrapping(ErrStatementCanceled, "statement cancelled: connection reset")));
  EXPECT_TRUE(IsCanceled(canceledRec));
  EXPECT_TRUE(Is(canceledRec, ErrStatementCanceled));
  EXPECT_EQ(canceledRec.Message(), "stopped");
  ASSERT_NE(As<ServerError>(canceledRec), nullptr);
  EXPECT_TRUE(As<ServerError>(canceledRec)->Canceled);
  // Without the flag a record must not match the sentinel, or each server error would pass for a
  // cancel.
  EXPECT_FALSE(Is(ToError(ServerError{.Message = "x"}), ErrStatementCanceled));
}

// One predicate answers "was it cancelled" for a statement's cancel and a
// context's end alike; the two sentinels keep their own texts.
TEST(DriverError, IsCanceledTable) {
  struct Case {
    const char* name;
    bexlune::Error err;
    bool canceled;
  };
  std::vector<Case> cases = {
      {"statement", Wrap(ErrStatementCanceled, "pg"), true},
      {"record", ToError(ServerError{.Message = "stopped", .Canceled = true}), true},
      {"context", Wrap(bexlune::ErrCanceled, "mysql"), true},
      {"deadline", Wrap(ErrDeadlineExceeded, "sqlite"), true},
      {"both", bexlune::Error::Both(ErrStatementCanceled, bexlune::ErrCanceled), true},
      {"server error", ToError(ServerError{.Message = "syntax"}), false},
      {"conn lost", ErrConnLost, false},
      {"plain", bexlune::Error("cancel"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCanceled(c.err), c.canceled) << c.name;
  // The spellings differ on purpose of the check: two l's for the statement, one for the context.
  // Code has to compare the sentinels, not search the message for a word.
  EXPECT_EQ(ErrStatementCanceled.Message(), "statement cancelled");
  EXPECT_EQ(bexlune::ErrCanceled.Message(), "context canceled");
}

// Values outside an enum still give a text instead of failing. Kind, TxStatus and HopState show
// the number, DDLKind a question mark; for DDLKind both 0 and 13 are outside, so a zeroed
// operation is not taken for a real one.
TEST(DriverEnums, Strings) {
  EXPECT_EQ(String(Kind::Bytes), "bytes");
  EXPECT_EQ(String(static_cast<Kind>(9)), "Kind(9)");
  EXPECT_TRUE(Numeric(Kind::Decimal));
  EXPECT_FALSE(Numeric(Kind::Text));
  EXPECT_EQ(String(TxStatus::Failed), "failed");
  EXPECT_EQ(String(static_cast<TxStatus>(7)), "TxStatus(7)");
  EXPECT_EQ(String(HopState::Skipped), "skipped");
  EXPECT_EQ(String(static_cast<HopState>(3)), "HopState(3)");
  EXPECT_EQ(String(DDLKind::SetNullable), "set nullability");
  EXPECT_EQ(String(DDLKind::SetNextValue), "set next value");
  EXPECT_EQ(String(static_cast<DDLKind>(0)), "DDLKind(?)");
  EXPECT_EQ(String(static_cast<DDLKind>(13)), "DDLKind(?)");
  EXPECT_EQ((TableRef{"public", "t"}.String()), "public.t");
  EXPECT_EQ((TableRef{"", "t"}.String()), "t");
  // Either the table's name or its OID is enough to know an origin.
  EXPECT_TRUE((Origin{.Table = "t"}.Known()));
  EXPECT_TRUE((Origin{.TableOID = 5}.Known()));
  EXPECT_FALSE(Origin{}.Known());
}

// EditKey picks the columns that identify one row. Of the unique keys it takes the first usable
// one: the empty key is passed over, "a" is nullable and so may repeat as NULL, and "missing" is
// no column of the table. That leaves {"b", "c"}, which wins over the shorter {"c"} because it
// comes earlier.
TEST(SchemaModel, EditKey) {
  Table t;
  t.Columns = {{.Name = "a", .Nullable = true}, {.Name = "b"}, {.Name = "c"}};
  EXPECT_TRUE(t.EditKey().empty());
  t.UniqueKeys = {{}, {"a"}, {"b", "missing"}, {"b", "c"}, {"c"}};
  EXPECT_EQ(t.EditKey(), (std::vector<std::string>{"b", "c"}));
  // A primary key goes before the unique keys, and its columns are not tested for Nullable: "a"
  // was refused above and is taken here.
  t.PrimaryKey = {"a"};
  EXPECT_EQ(t.EditKey(), (std::vector<std::string>{"a"}));
}

// A column counts as indexed when it leads the primary key or an index, as "id" and "x" do. The
// second places, "y" and "z", do not count.
TEST(SchemaModel, IndexedAndColumn) {
  Table t;
  t.Columns = {{.Name = "id"}, {.Name = "x"}, {.Name = "x"}};
  t.PrimaryKey = {"id", "y"};
  t.Indexes = {{.Name = "i", .Columns = {"x", "z"}}};
  EXPECT_TRUE(t.Indexed("id"));
  EXPECT_TRUE(t.Indexed("x"));
  EXPECT_FALSE(t.Indexed("y"));
  EXPECT_FALSE(t.Indexed("z"));
  // With two columns of one name the first is returned, as a pointer into Columns itself. Names
  // compare by case, so "X" finds nothing.
  EXPECT_EQ(t.Column("x"), &t.Columns[1]);
  EXPECT_EQ(t.Column("X"), nullptr);
}

// ReferencedBy sorts by table and then by key name, and keys of equal name keep their order in the
// table. Here that gives a.c with y, then s.b with k (first), k (second) and z. Key "o" is left
// out because its reference has an empty schema, which is not the same table as s.parent.
TEST(SchemaModel, TableAndReferencedBy) {
  TableRef target{"s", "parent"};
  Schema s;
  s.Tables = {
      {.Ref = {"s", "parent"}},
      {.Ref = {"s", "b"},
       .ForeignKeys = {{.Name = "z", .Ref = target}, {.Name = "k", .Ref = target, .Def = "first"},
                       {.Name = "k", .Ref = target, .Def = "second"}, {.Name = "o", .Ref = {"", "parent"}}}},
      {.Ref = {"a", "c"}, .ForeignKeys = {{.Name = "y", .Ref = target}}},
  };
  ASSERT_NE(s.Table({"s", "b"}), nullptr);
  EXPECT_EQ(s.Table({"", "b"}), nullptr);
  auto refs = s.ReferencedBy(target);
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0].Table.String(), "a.c");
  EXPECT_EQ(refs[1].Key.Def, "first");
  EXPECT_EQ(refs[2].Key.Def, "second");
  EXPECT_EQ(refs[3].Key.Name, "z");
}

// ParseCount has three outcomes: a number, no value for blank input, and an error that quotes the
// input. Too many digits for 64 bits give the same error as letters do, not a clipped number.
TEST(Counts, ParseCountAndCheckNext) {
  struct Case {
    const char* in;
    std::optional<int64_t> value;
    const char* err;
  };
  std::vector<Case> cases = {
      {"   ", std::nullopt, nullptr}, {"", std::nullopt, nullptr},     {" 42 ", 42, nullptr},
      {"-5", -5, nullptr},           {"+7", 7, nullptr},              {"12a", std::nullopt, "not a whole number: 12a"},
      {"1.5", std::nullopt, "not a whole number: 1.5"},               {"+-1", std::nullopt, "not a whole number: +-1"},
      {"99999999999999999999", std::nullopt, "not a whole number: 99999999999999999999"},
  };
  for (const auto& c : cases) {
    auto r = ParseCount(c.in);
    // A null err marks a row that must parse; its value may still be empty, which differs from a
    // failure.
    if (c.err) {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(*r, c.value) << c.in;
    }
  }
  EXPECT_EQ(CheckNext(0).error().Message(), "the next value must be 1 or more");
  EXPECT_TRUE(CheckNext(1).has_value());
}

// The second argument only shows in the TLS label and the third only picks the transport's name;
// an unknown transport falls back to the plain word.
TEST(Hops, Labels) {
  EXPECT_EQ(HopLabel(HopKind::TCP, "", ""), "TCP open");
  EXPECT_EQ(HopLabel(HopKind::TLS, "verify-full", ""), "TLS (verify-full)");
  EXPECT_EQ(HopLabel(HopKind::Version, "", ""), "Server version");
  EXPECT_EQ(HopLabel(HopKind::Transport, "", "cloudflare"), "Cloudflare Access");
  EXPECT_EQ(HopLabel(HopKind::Transport, "", "ssh"), "SSH");
  EXPECT_EQ(HopLabel(HopKind::Transport, "", "other"), "Transport");
  EXPECT_EQ(HopLabel(HopKind::File, "", ""), "File");
  // Each kind has its own text.
  std::set<std::string> texts;
  // A set drops duplicates, so two kinds sharing a text would leave fewer than seven entries. The
  // list is written by hand: a new kind has to be added here too.
  for (HopKind k : {HopKind::Transport, HopKind::TCP, HopKind::TLS, HopKind::Auth, HopKind::File, HopKind::Open,
                    HopKind::Version})
    texts.insert(String(k));
  EXPECT_EQ(texts, (std::set<std::string>{"transport", "tcp", "tls", "auth", "file", "open", "version"}));
}

TEST(Values, HexAndFormat) {
  // The length is given because the bytes start with a zero, where a plain C string would end.
  EXPECT_EQ(HexText(std::string("\x00\xff\x10", 3)), "\\x00ff10");
  EXPECT_EQ(ParseHexText("\\x00FF10"), std::string("\x00\xff\x10", 3));
  // Parsing needs the \x prefix, whole pairs of digits and hex digits only; upper case is
  // accepted.
  EXPECT_EQ(ParseHexText("\\x0"), std::nullopt);
  EXPECT_EQ(ParseHexText("\\xzz"), std::nullopt);
  EXPECT_EQ(ParseHexText("00"), std::nullopt);
  EXPECT_EQ(FormatValue(Value{}), "NULL");
  // A quote inside a text is doubled, so the result reads as an SQL literal.
  EXPECT_EQ(FormatValue(Value{std::string("it's")}), "'it''s'");
  EXPECT_EQ(FormatValue(Value{int64_t{-3}}), "-3");
  EXPECT_EQ(FormatValue(Value{Bytes{"\x01"}}), "\\x01");
  EXPECT_EQ(ValueOf(Cell::NullCell()), Value{});
  EXPECT_EQ(ValueOf(Cell::Of("x")), Value{std::string("x")});
}

// The one text of a NULL, a boolean or a number, wherever an argument is
// shown; text and bytes are left to the caller.
TEST(Values, ScalarText) {
  struct Case {
    Value v;
    std::optional<std::string> want;
  } cases[] = {
      {Value{}, "NULL"},
      {Value{true}, "true"},
      {Value{false}, "false"},
      {Value{int64_t{-3}}, "-3"},
      {Value{uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {Value{2.5}, "2.5"},
      {Value{std::string("7")}, std::nullopt},
      {Value{Bytes{"\x01"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScalarText(c.v), c.want) << FormatValue(c.v);
    // Where ScalarText has an answer, FormatValue must give the same one, so a value looks alike
    // in both places.
    if (c.want) {
      EXPECT_EQ(FormatValue(c.v), *c.want);
    }
  }
}

// An integer cell keeps the fewest bytes that give its value back: the
// signed bounds of each length, on both sides.
TEST(Values, IntegerCellBytes) {
  constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t x;
    size_t bytes;
  };
  // Each length ends at a signed bound. Three bytes reach down to -8388608, so -8388609 takes
  // four; 1 << 31 is one past the four-byte maximum and takes five. The lowest seven-byte value is
  // -(1 << 55), while its positive twin needs eight.
  for (auto c : std::vector<Case>{{0, 1},
                                  {1, 1},
                                  {-1, 1},
                                  {127, 1},
                                  {-128, 1},
                                  {128, 2},
                                  {-129, 2},
                                  {32767, 2},
                                  {-32768, 2},
                                  {32768, 3},
                                  {1000000, 3},
                                  {-8388609, 4},
                                  {int64_t{1} << 31, 5},
                                  {-(int64_t{1} << 55), 7},
                                  {int64_t{1} << 55, 8},
                                  {hi, 8},
                                  {lo, 8}}) {
    EXPECT_EQ(IntBytes(c.x), c.bytes) << c.x;
    char b[NumberBytes];
    // The low bytes come first on a little-endian machine, so the first c.bytes of b are the
    // shortened cell.
    std::memcpy(b, &c.x, NumberBytes);
    // Reading back has to extend the sign: -1 is kept as the single byte 0xff and must not return
    // as 255.
    EXPECT_EQ(IntOfBytes(b, c.bytes), c.x) << c.x;
    char text[FloatChars];
    EXPECT_EQ(std::string_view(text, NumberText(text, std::string_view(b, c.bytes), false)), std::to_string(c.x));
  }
  // An empty cell reads as 0, without a byte of its neighbour.
  EXPECT_EQ(IntOfBytes(nullptr, 0), 0);
}

}  // namespace
}  // namespace bexlune::driver
