// Columns read in a text form (MySQL's geometry as WKT): what a read
// selects, and how a text of that form is checked and written back.

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "core/driver/driver.h"

namespace bexlune::driver {

namespace {

constexpr std::string_view kSRIDLead = "SRID=";
constexpr int kCollectionDepth = 8;

// The WKT that MySQL and MariaDB both make a geometry of: two coordinates a
// point, closed rings, plain decimal numbers, EMPTY for a collection only.
// MariaDB makes NULL of a text it cannot read (an open ring, a third
// coordinate, "MULTIPOINT((1 2))"), so anything outside this is refused
// before it is sent rather than written as NULL.
class WKT {
 public:
  // base: where s starts in the text the user typed, for the error's place.
  WKT(std::string_view s, size_t base) : s_(s), base_(base) {}

  // Runs once per object, as the position is not reset. On false, err holds the message; white
  // space after the shape is accepted.
  bool Whole() {
    if (!geometry(0)) return false;
    ws();
    return i_ == s_.size() || fail("text after the shape");
  }
  std::string err;

 private:
  using Point = std::pair<double, double>;

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Keeps the first error, so an outer rule that fails later cannot replace the more exact one.
  // Places count from 1 in the typed text: in "SRID=4326;POINT(1)" the second number is missing at
  // base 10 plus index 7, which is reported as character 18.
  bool fail(std::string_view what) {
    if (err.empty()) err = fmt::format("{} at character {}", what, base_ + i_ + 1);
    return false;
  }
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool need(char c) { return eat(c) || fail(fmt::format("expected \"{}\"", c)); }
  std::string word() {
    ws();
    size_t b = i_;
    while (i_ < s_.size() && ((s_[i_] >= 'A' && s_[i_] <= 'Z') || (s_[i_] >= 'a' && s_[i_] <= 'z'))) ++i_;
    std::string w(s_.substr(b, i_ - b));
    for (char& ch : w)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return w;
  }
  bool digits() {
    size_t b = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > b;
  }
  bool number(double* v) {
    ws();
    const size_t b = i_;
    // Only a minus sign may lead, and digits must stand on both sides of a point, so "+1", ".5"
    // and "1." are refused.
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (!digits()) return fail("expected a number");
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return fail("expected a digit after the decimal point");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return fail("expected the exponent's digits");
    }
    auto [p, ec] = std::from_chars(s_.data() + b, s_.data() + i_, *v);
    // The grammar above has already fixed the number's end, so this catches values a double cannot
    // hold, such as 1e999. The position goes back to the number's start so that the error points
    // there.
    if (ec != std::errc() || p != s_.data() + i_ || !std::isfinite(*v)) {
      i_ = b;
      return fail("a number out of range");
    }
    return true;
  }
  bool point(Point* p) { return number(&p->first) && number(&p->second); }
  bool points(std::vector<Point>* out) {
    if (!need('(')) return false;
    do {
      Point p;
      if (!point(&p)) return false;
      out->push_back(p);
    } while (eat(','));
    return need(')');
  }
  bool ring() {
    std::vector<Point> ps;
    const size_t at = i_;
    if (!points(&ps)) return false;
    // The ends are compared as numbers, not as text, so "0 0" closes a ring begun with "0.0 0".
    // "(0 0, 1 0, 1 1, 0 0)" has the smallest size that passes. The error is placed where the ring
    // starts rather than after it.
    if (ps.size() < 4 || ps.front() != ps.back()) {
      i_ = at;
      return fail("a ring that does not end on its first point (four points at least)");
    }
    return true;
  }
  bool polygon() {
    if (!need('(')) return false;
    do
      if (!ring()) return false;
    while (eat(','));
    return need(')');
  }
  // Reads one shape and calls itself for the members of a collection. Keywords match in either
  // case because word() upper-cases them. Coordinates are parsed for checking only; nothing is
  // built from them.
  bool geometry(int depth) {
    const size_t at = i_;
    const std::string w = word();
    std::vector<Point> ps;
    if (w == "POINT") {
      Point p;
      return need('(') && point(&p) && need(')');
    }
    if (w == "LINESTRING" || w == "MULTIPOINT") return points(&ps);
    if (w == "POLYGON") return polygon();
    if (w == "MULTILINESTRING" || w == "MULTIPOLYGON") {
      if (!need('(')) return false;
      do
        if (w == "MULTIPOLYGON" ? !polygon() : !points(&ps)) return false;
      while (eat(','));
      return need(')');
    }
    if (w == "GEOMETRYCOLLECTION") {
      const size_t here = i_;
      // EMPTY is tried first and the position put back if another word or a bracket follows. As
      // this comes before the depth check, an empty collection passes at any depth.
      if (word() == "EMPTY") return true;
      i_ = here;
      // The outermost shape has depth 0, so eight collections may nest and a ninth that is not
      // EMPTY fails. This bounds the recursion on text the user typed.
      if (depth >= kCollectionDepth) return fail("collections nested too deep");
      if (!need('(')) return false;
      do
        if (!geometry(depth + 1)) return false;
      while (eat(','));
      return need(')');
    }
    // Back to before the unknown word, then past the spaces, so that the error points at its first
    // letter.
    i_ = at;
    ws();
    return fail("expected a shape (POINT, LINESTRING, POLYGON, MULTIPOINT, MULTILINESTRING, MULTIPOLYGON or "
                "GEOMETRYCOLLECTION)");
  }

  std::string_view s_;
  size_t base_ = 0;
  size_t i_ = 0;
};

}  // namespace

std::string ReadForm(const TableColumn& c, const std::string& quoted) {
  if (c.ReadAs.empty()) return quoted;
  const std::string text = c.ReadAs + "(" + quoted + ")";
  if (!c.Spatial) return text;
  // A value with the column's own SRID reads as bare WKT; another gets a lead such as
  // "SRID=4326;", which ParseTextForm takes apart again on writing. A NULL value stays NULL, since
  // CONCAT with a NULL argument gives NULL. The quoted name goes into the SQL as it stands, so the
  // caller must have quoted it.
  return fmt::format("IF(ST_SRID({0}) = {1}, {2}, CONCAT('{3}', ST_SRID({0}), ';', {2}))", quoted, c.SRID, text,
                     kSRIDLead);
}

bool HoldsTextForm(const TableColumn& c, const Cell& cell) {
  // A text that ParseHexText can read is not counted as text form, even in a column that has a
  // WriteAs.
  return !c.WriteAs.empty() && !cell.Null && !ParseHexText(cell.Text);
}

Result<TextForm> ParseTextForm(const TableColumn& c, std::string_view text) {
  if (!c.Spatial) return TextForm{std::string(text), 0};
  // Without a lead the column's SRID applies. "srid=4326;POINT(1 2)" gives SRID 4326 and the text
  // "POINT(1 2)".
  TextForm out{.SRID = c.SRID};
  std::string_view wkt = text;
  if (wkt.size() >= kSRIDLead.size() && EqualFoldASCII(wkt.substr(0, kSRIDLead.size()), kSRIDLead)) {
    wkt.remove_prefix(kSRIDLead.size());
    size_t semi = wkt.find(';');
    std::string_view num = wkt.substr(0, semi);
    std::uint32_t srid = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), srid);
    // The whole part before the ";" must be an unsigned 32-bit number: "-1", "4326 " and
    // 4294967296 all fail. The missing ";" must be caught here, because npos + 1 below would wrap
    // to 0 and leave the number in the WKT.
    if (semi == std::string_view::npos || num.empty() || ec != std::errc() || p != num.data() + num.size())
      return Fail(fmt::format("{} takes SRID=<a number from 0 to 4294967295>; before its WKT, as in "
                              "SRID=4326;POINT(1 2)",
                              c.Name));
    out.SRID = srid;
    wkt.remove_prefix(semi + 1);
  }
  // The length already cut off is passed as the base, 10 for "SRID=4326;", so that error places
  // match what the user typed.
  WKT w(wkt, text.size() - wkt.size());
  if (!w.Whole())
    return Fail(fmt::format("{} takes a shape in WKT, as in POINT(1 2) or SRID=4326;POINT(1 2): {}", c.Name, w.err));
  out.Text = std::string(wkt);
  return out;
}

std::string WriteForm(const TableColumn& c, const std::string& arg, const TextForm& v) {
  if (!c.Spatial) return c.WriteAs + "(" + arg + ")";
  // With WriteAs "ST_GeomFromText", arg "?" and SRID 4326 this gives "ST_GeomFromText(?, 4326)".
  // Only the SRID is taken from v; its Text is not put into the SQL here.
  return fmt::format("{}({}, {})", c.WriteAs, arg, v.SRID);
}

}  // namespace bexlune::driver
