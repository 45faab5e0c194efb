/*
 * Holds the engine-neutral helpers that the drivers and the layers above them share: building and
 * classifying errors, turning values into text and back, looking things up in the schema model,
 * and wording the connection-test steps. Errors carry a typed record as payload and sometimes a
 * sentinel joined to it, and the classifiers read both again through As and Is. The row-reading
 * defaults stack on one another: NextPacked reads through NextInto, which reads through Next, so a
 * driver that overrides one of the lower steps changes those above it too. Nothing here keeps
 * state between calls.
 */
#include "core/driver/driver.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "core/driver/cells.h"

namespace bexlune::driver {

bexlune::Error NetError(std::string op, int errnum, std::string_view message) {
  // The text must be built before op is moved into the payload on the next line; the other way
  // round it would read a moved-from string.
  std::string msg = fmt::format("{}: {}", op, message);
  return bexlune::Error::WithPayload(std::move(msg), NetOpError{std::move(op), errnum});
}

std::string String(Kind k) {
  switch (k) {
    case Kind::Other: return "other";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Decimal: return "decimal";
    case Kind::Text: return "text";
    case Kind::Bool: return "bool";
    case Kind::Time: return "time";
    case Kind::JSON: return "json";
    case Kind::Bytes: return "bytes";
  }
  // Reached only by a number outside the enumerators, for example one cast from an integer, which
  // then shows as its number. The switch has no default.
  return fmt::format("Kind({})", static_cast<int>(k));
}

bool Numeric(Kind k) { return k == Kind::Int || k == Kind::Float || k == Kind::Decimal; }

std::string String(TxStatus s) {
  switch (s) {
    case TxStatus::Idle: return "idle";
    case TxStatus::Active: return "active";
    case TxStatus::Failed: return "failed";
  }
  return fmt::format("TxStatus({})", static_cast<int>(s));
}

std::string String(HopState s) {
  switch (s) {
    case HopState::OK: return "ok";
    case HopState::Failed: return "failed";
    case HopState::Skipped: return "skipped";
  }
  return fmt::format("HopState({})", static_cast<int>(s));
}

std::string String(DDLKind k) {
  switch (k) {
    case DDLKind::AddColumn: return "add column";
    case DDLKind::RenameColumn: return "rename column";
    case DDLKind::DropColumn: return "drop column";
    case DDLKind::ChangeType: return "change type";
    case DDLKind::SetNullable: return "set nullability";
    case DDLKind::SetDefault: return "set default";
    case DDLKind::AddIndex: return "add index";
    case DDLKind::DropIndex: return "drop index";
    case DDLKind::RenameTable: return "rename table";
    case DDLKind::Truncate: return "truncate";
    case DDLKind::DropTable: return "drop table";
    case DDLKind::SetNextValue: return "set next value";
  }
  return "DDLKind(?)";
}

std::string ServerError::Text() const {
  std::string out;
  // The 5 covers the punctuation: two bytes for ": ", two for " (" and one for ")".
  out.reserve(Severity.size() + Message.size() + Code.size() + 5);
  if (!Severity.empty()) out += Severity + ": ";
  out += Message;
  if (!Code.empty()) out += " (" + Code + ")";
  return out;
}

bexlune::Error ToError(ServerError rec) {
  // Read before rec is moved into the payload; the choice below must not depend on a moved-from
  // record.
  bool canceled = rec.Canceled;
  // A server's message may be many megabytes: the record keeps it whole
  // (for the views that show it and for copying it), the error's text only
  // its head.
  std::string msg;
  if (rec.Message.size() <= ErrorTextBytes) {
    msg = rec.Text();
  } else {
    // Only the parts that Text() prints are copied, so the huge message is not duplicated just to
    // shorten it.
    ServerError head{.Severity = rec.Severity, .Code = rec.Code};
    std::string_view kept = TruncateUTF8(rec.Message, ErrorTextBytes);
    // The remainder is counted from what was really kept, not from the limit, because the cut may
    // fall short of the limit to keep a character whole.
    head.Message = fmt::format("{} … ({} more bytes)", kept, rec.Message.size() - kept.size());
    msg = head.Text();
  }
  if (!canceled) return bexlune::Error::WithPayload(std::move(msg), std::move(rec));
  // msg is copied here, not moved, because the joined error below uses the same text.
  auto e = bexlune::Error::WithPayload(msg, std::move(rec));
  // A cancelled statement's record also matches ErrStatementCanceled by identity.
  return bexlune::Error::Joining({e, ErrStatementCanceled}, std::move(msg));
}

std::optional<bexlune::Error> NulRefusal(std::string_view sql) {
  const size_t at = sql.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view head = sql.substr(0, at);
  const size_t line = 1 + static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
  const size_t nl = head.rfind('\n');
  // Without a newline the whole head is the current line; otherwise only what follows the last
  // newline counts towards the column.
  const size_t column = 1 + CountCodePoints(nl == std::string_view::npos ? head : head.substr(nl + 1));
  ServerError rec{.Message = fmt::format("Not sent: the statement holds a NUL character (U+0000) at byte offset {} "
                                         "(line {}, column {} of the statement), where the server would cut it "
                                         "short. Remove it and run the statement again.",
                                         at, line, column),
                  .Position = static_cast<int>(1 + CountCodePoints(head))};
  std::string msg = rec.Text();
  return bexlune::Error::Joining({bexlune::Error::WithPayload(msg, std::move(rec)), ErrNulInStatement}, msg);
}

// The record is checked as well as the sentinels, so a ServerError that was wrapped without
// ToError still counts as cancelled when its flag is set.
bool IsCanceled(const bexlune::Error& err) {
  if (Is(err, ErrStatementCanceled) || Is(err, bexlune::ErrCanceled) || Is(err, ErrDeadlineExceeded)) return true;
  const ServerError* rec = As<ServerError>(err);
  return rec != nullptr && rec->Canceled;
}

// The order of the tests decides mixed errors. Cancellation comes first, so a cancelled call is
// not reported as a lost connection even when a network error is joined to it.
bool ConnLost(const bexlune::Error& err) {
  if (IsCanceled(err)) return false;
  if (Is(err, ErrConnLost) || Is(err, ErrBadConn) || Is(err, ErrUnexpectedEOF) || Is(err, ErrNetClosed)) return true;
  const NetOpError* net = As<NetOpError>(err);
  // These codes mean the peer or the system dropped the stream, so they count even when a server
  // record is present too.
  if (net != nullptr && (net->Errno == ECONNRESET || net->Errno == ECONNABORTED || net->Errno == EPIPE)) return true;
  // A server record shows that the server answered, so another network error beside it is not
  // taken as a loss. With no such record, a NetOpError of whatever number is.
  if (As<ServerError>(err) != nullptr) return false;
  return net != nullptr;
}

bool ConnLost(const std::optional<bexlune::Error>& err) { return err.has_value() && ConnLost(*err); }

Value ValueOf(const Cell& c) {
  if (c.Null) return std::monostate{};
  return c.Text;
}

std::string HexText(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 + bytes.size() * 2);
  out += "\\x";
  // The bytes are taken as unsigned: with a signed char, a byte from 0x80 up would shift to a
  // negative index into digits.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts either case of the "x" and of the digits. "\x4a" gives one byte, 4 * 16 + 10 = 74, and a
// bare "\x" gives an empty string, which differs from nullopt. An odd number of digits or one bad
// digit refuses the whole text.
std::optional<std::string> ParseHexText(std::string_view s) {
  if (s.size() < 2 || s[0] != '\\' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  s.remove_prefix(2);
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::optional<std::string> ScalarText(const Value& v) {
  struct Visitor {
    std::optional<std::string> operator()(std::monostate) const { return "NULL"; }
    std::optional<std::string> operator()(bool b) const { return b ? "true" : "false"; }
    std::optional<std::string> operator()(std::int64_t i) const { return fmt::format("{}", i); }
    std::optional<std::string> operator()(std::uint64_t u) const { return fmt::format("{}", u); }
    std::optional<std::string> operator()(double d) const { return FormatFloat(d); }
    std::optional<std::string> operator()(const std::string&) const { return std::nullopt; }
    std::optional<std::string> operator()(const Bytes&) const { return std::nullopt; }
  };
  return std::visit(Visitor{}, v);
}

std::string FormatValue(const Value& v) {
  if (auto t = ScalarText(v)) return *t;
  // ScalarText has nothing for bytes and text alone, so once bytes are handled here the std::get
  // below can only meet a string.
  if (const auto* b = std::get_if<Bytes>(&v)) return HexText(b->Data);
  std::string out = "'";
  for (char c : std::get<std::string>(v)) {
    // A quote inside the text is doubled: it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string TableRef::String() const { return Schema.empty() ? Name : Schema + "." + Name; }

// The pointer leads into Columns, so it holds only while that vector is neither changed nor
// destroyed.
const TableColumn* Table::Column(std::string_view name) const {
  for (const auto& c : Columns)
    if (c.Name == name) return &c;
  return nullptr;
}

std::string Table::SelectList(const Dialect& d) const {
  // Also true for a table with no columns, which therefore reads "*" and not an empty list.
  bool plain = std::all_of(Columns.begin(), Columns.end(), [](const TableColumn& c) { return c.ReadAs.empty(); });
  if (plain) return "*";
  std::string out;
  for (const auto& c : Columns) {
    if (c.Invisible) continue;  // as "*" leaves them out
    if (!out.empty()) out += ", ";
    const std::string q = d.QuoteIdent(c.Name);
    // The alias gives the function's result the column's own name, so readers can still match
    // result columns to the table by name.
    out += c.ReadAs.empty() ? q : ReadForm(c, q) + " AS " + q;
  }
  return out;
}

// The primary key wins; otherwise the first unique key whose columns are all known and not
// nullable. A nullable column rules a key out because unique constraints commonly admit several
// rows with NULL there, so the key might not single out one row.
std::vector<std::string> Table::EditKey() const {
  if (!PrimaryKey.empty()) return PrimaryKey;
  for (const auto& key : UniqueKeys) {
    // all_of is true for an empty list, so without this an empty key would be taken as usable and
    // hide a later real one.
    if (key.empty()) continue;
    bool usable = std::all_of(key.begin(), key.end(), [&](const std::string& name) {
      const TableColumn* c = Column(name);
      return c != nullptr && !c->Nullable;
    });
    if (usable) return key;
  }
  return {};
}

// Only the leading column counts: with an index on (a, b), a gives true and b alone gives false.
bool Table::Indexed(std::string_view column) const {
  if (!PrimaryKey.empty() && PrimaryKey.front() == column) return true;
  for (const auto& ix : Indexes)
    if (!ix.Columns.empty() && ix.Columns.front() == column) return true;
  return false;
}

const driver::Table* Schema::Table(const TableRef& ref) const {
  for (const auto& t : Tables)
    if (t.Ref.Schema == ref.Schema && t.Ref.Name == ref.Name) return &t;
  return nullptr;
}

std::vector<Referrer> Schema::ReferencedBy(const TableRef& ref) const {
  std::vector<Referrer> out;
  for (const auto& t : Tables)
    for (const auto& fk : t.ForeignKeys)
      if (fk.Ref == ref) out.push_back(Referrer{t.Ref, fk});
  // Keys that tie on schema, table and name stay in the order of the model, so the same schema
  // lists them the same way each time.
  std::stable_sort(out.begin(), out.end(), [](const Referrer& a, const Referrer& b) {
    if (a.Table.Schema != b.Table.Schema) return a.Table.Schema < b.Table.Schema;
    if (a.Table.Name != b.Table.Name) return a.Table.Name < b.Table.Name;
    return a.Key.Name < b.Key.Name;
  });
  return out;
}

Result<std::optional<std::int64_t>> ParseCount(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return std::optional<std::int64_t>{};
  std::int64_t v = 0;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // std::from_chars takes a minus but no plus, so the plus is stepped over here.
  if (*first == '+') ++first;  // a leading sign is part of base-10 syntax
  auto [p, ec] = std::from_chars(first, last, v);
  // Trailing characters leave p short of last, and a number beyond 64 bits sets ec. The last test
  // refuses "+-5", which would otherwise pass as -5 once the plus is skipped; first == last is
  // tested before it so that a lone "+" is never read past its end.
  if (ec != std::errc{} || p != last || first == last || (first != t.data() && *first == '-'))
    return Fail(Errorf("not a whole number: {}", t));
  return std::optional<std::int64_t>{v};
}

Status RawRows::NextInto(const Context& ctx, int max, std::vector<Row>& batch) {
  auto rows = Next(ctx, max);
  if (!rows) {
    // The caller's batch may still hold the previous rows, which must not pass for new ones after
    // an error or the end.
    batch.clear();
    return Fail(rows.error());
  }
  batch = std::move(*rows);
  return Ok();
}

Status RawRows::NextPacked(const Context& ctx, int max, CellWriter& w) {
  std::vector<Row>& batch = w.Scratch();
  if (auto st = NextInto(ctx, max, batch); !st) return st;
  for (const Row& r : batch) {
    w.Cells(r);
    if (!w.EndRow()) break;
  }
  return Ok();
}

Result<std::optional<std::string>> FirstText(const Context& ctx, RawSession& raw, std::string_view sql,
                                              const Args& args) {
  auto rows = raw.Query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  std::optional<std::string> first;
  // Reads on after the first row is found, so that the result is read to its end and the session
  // is free for the next statement. An error in a later batch, or from Close, therefore fails the
  // call even though the text was already found.
  for (;;) {
    auto batch = (*rows)->Next(ctx, 100);
    if (!batch) {
      if (Is(batch.error(), ErrEOF)) break;
      (void)(*rows)->Close();  // the read failed already; that error is the one reported
      return Fail(batch.error());
    }
    // A NULL cell has empty text, so it comes back as an empty string; nullopt is kept for a
    // result without rows.
    if (!first && !batch->empty() && !(*batch)[0].empty()) first = (*batch)[0][0].Text;
  }
  if (auto c = (*rows)->Close(); !c) return Fail(c.error());
  return first;
}

Status CheckNext(std::int64_t next) {
  if (next < 1) return Fail("the next value must be 1 or more");
  return Ok();
}

std::string String(HopKind k) {
  switch (k) {
    case HopKind::Transport: return "transport";
    case HopKind::TCP: return "tcp";
    case HopKind::TLS: return "tls";
    case HopKind::Auth: return "auth";
    case HopKind::File: return "file";
    case HopKind::Open: return "open";
    case HopKind::Version: return "version";
  }
  return fmt::format("HopKind({})", static_cast<int>(k));
}

std::string HopLabel(HopKind kind, std::string_view tlsMode, std::string_view transportKind) {
  switch (kind) {
    case HopKind::TCP: return "TCP open";
    case HopKind::TLS: return fmt::format("TLS ({})", tlsMode);
    case HopKind::Auth: return "Auth";
    case HopKind::File: return "File";
    case HopKind::Open: return "Open";
    case HopKind::Version: return "Server version";
    case HopKind::Transport:
      if (transportKind == "ssh") return "SSH";
      if (transportKind == "direct") return "Direct";
      if (transportKind == "zidizud") return "zidizud";
      if (transportKind == "tailscale") return "Tailscale";
      if (transportKind == "cloudflare") return "Cloudflare Access";
      return "Transport";
  }
  // Only a number outside the enumerators gets here, as the cases above all return.
  return String(kind);
}

std::string TLSDetail(std::string_view version, int level, std::string_view mode, std::string_view address) {
  std::string out = std::string(version) + " \xC2\xB7 ";
  if (level == 1) return out + "certificate chain verified, host name not checked";
  if (level == 2) {
    std::string_view host = address;
    // A bracketed IPv6 address loses its brackets and port: "[::1]:5432" has close at 4, so three
    // characters, "::1", remain.
    if (!host.empty() && host.front() == '[') {
      size_t close = host.find(']');
      if (close != std::string_view::npos) host = host.substr(1, close - 1);
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(':') == colon) {
      host = host.substr(0, colon);
    }
    return out + "certificate verified for " + std::string(host);
  }
  return out + fmt::format("certificate not verified ({})", mode);
}

bexlune::Error ConnectTimedOut(const bexlune::Error& deadline, Clock::duration limit, std::string_view step) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and a limit of 200 ms reads as 1 s
  // rather than 0.
  long long secs = (ms + 999) / 1000;
  return Wrapf(deadline, "no answer within {} s {}", secs, step);
}

}  // namespace bexlune::driver
