/*
 * Finds the fenced blocks in a reply, mends closing fences that run into text, and decodes chart
 * requests. Blocks and RepairFences walk the text with Lines and share the same fence tests, so a
 * change to openingFence or closingFence moves both. The fence helpers pass views into the
 * caller's text; what the public functions return is copied. To see mended blocks, a caller runs
 * RepairFences before Blocks. ParseChart works apart from these: ChartReader fills a ChartSpec
 * during the parse, then the values are checked.
 */
#include "core/ai/blocks.h"

#include <fmt/format.h>

#include <charconv>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "base/text.h"
#include "core/ai/fold.h"

namespace bexlune::ai {

namespace {

// ---------------------------------------------------------------------------
// Lines and fences.

// Walks a text line by line, each line with its own line feed; a last line
// without one is a line too.
class Lines {
 public:
  // Keeps only a view, so the text must outlive the walker and each line it hands out.
  explicit Lines(std::string_view text) : text_(text) {}
  bool Next(std::string_view* line, size_t* at) {
    if (pos_ >= text_.size()) return false;
    size_t nl = text_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? text_.size() : nl + 1;
    *line = text_.substr(pos_, end - pos_);
    *at = pos_;
    pos_ = end;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string_view dropLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The line less at most 3 leading spaces, or nullopt for a line indented
// further.
std::optional<std::string_view> unindent(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') n++;
  // Only spaces count, so a tab stays at the front and a fence behind it isn't recognised.
  if (n > 3) return std::nullopt;
  return line.substr(n);
}

size_t runOf(std::string_view s, char c) {
  size_t n = 0;
  while (n < s.size() && s[n] == c) n++;
  return n;
}

struct Fence {
  char c = 0;
  size_t n = 0;
  std::string_view info;
};

std::optional<Fence> openingFence(std::string_view line) {
  auto rest = unindent(dropLineEnd(line));
  if (!rest || rest->size() < 3 || ((*rest)[0] != '`' && (*rest)[0] != '~')) return std::nullopt;
  char c = (*rest)[0];
  size_t n = runOf(*rest, c);
  if (n < 3) return std::nullopt;
  std::string_view info = Trim(rest->substr(n));
  // A later backtick on the line means inline code such as ```inline```, which opens no block.
  if (c == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
  return Fence{c, n, info};
}

// The run must use the opener's character and be at least as long, with only blanks after it: ````
// closes a ``` block, but ``` is code inside a ```` one.
bool closingFence(std::string_view line, char c, size_t n) {
  auto rest = unindent(dropLineEnd(line));
  if (!rest) return false;
  size_t run = runOf(*rest, c);
  return run >= n && Trim(rest->substr(run)).empty();
}

struct Glued {
  std::string_view run;   // the fence run, without the leading spaces
  std::string_view text;  // the rest of the line, line end included
};

// Doesn't drop the line end, because RepairFences writes the returned text out as it stands.
std::optional<Glued> fenceThenText(std::string_view line, char c, size_t n) {
  auto rest = unindent(line);
  if (!rest) return std::nullopt;
  size_t run = runOf(*rest, c);
  if (run < n || Trim(rest->substr(run)).empty()) return std::nullopt;
  return Glued{rest->substr(0, run), rest->substr(run)};
}

// Whether one of the info string's words after the first is exactly word.
bool hasWord(std::string_view info, std::string_view word) {
  auto ws = Fields(info);
  for (size_t i = 1; i < ws.size(); i++)
    if (ws[i] == word) return true;
  return false;
}

std::string firstWordLower(std::string_view s) {
  auto ws = Fields(s);
  return ws.empty() ? "" : Lower(ws.front());
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks.

bool KnownFenceLanguage(std::string_view lang) {
  // The names are lower-case and looked up exactly, so a caller lowers the word first, as
  // RepairFences does.
  static const std::unordered_set<std::string_view> known = {
      "sql",  "js",   "javascript", "chart", "html", "rules", "json", "text", "txt",
      "bash", "sh",   "python",     "go",    "yaml", "xml",   "csv",  "diff"};
  return known.contains(lang);
}

// Lang is lower-cased but Info keeps its case, so "HTML artifact" counts and "html Artifact"
// doesn't.
bool Block::IsArtifact() const { return Lang == "html" && hasWord(Info, "artifact"); }
bool Block::IsScript() const { return Lang == "js" && hasWord(Info, "run"); }

int Block::From() const {
  std::string v = InfoAttr(Info, "from");
  std::string_view s(v);
  // from_chars takes a minus sign but no plus, so one plus is dropped first.
  if (s.starts_with('+')) s.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole value must be used up: 2abc stops at the a and gives 0, as do an overflow, a 0 and a
  // negative number.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n <= 0) return 0;
  return n;
}

std::string Block::Title() const {
  std::string t(Trim(InfoAttr(Info, "title")));
  return t.empty() ? "Artifact" : t;
}

// The inner loop draws from the same Lines as the outer one, so a fence inside a block is plain
// code and the search for the next opener resumes after the closing fence.
std::vector<Block> Blocks(std::string_view text) {
  std::vector<Block> out;
  Lines lines(text);
  std::string_view line;
  size_t at = 0;
  int query = 0;
  while (lines.Next(&line, &at)) {
    auto f = openingFence(line);
    if (!f) continue;
    Block b;
    b.Info = std::string(f->info);
    b.Lang = firstWordLower(b.Info);
    b.Open = true;
    // Offsets into text. In "```sql\nSELECT 1\n```\n" the opener takes 7 bytes, so the code starts
    // at 7, the closing fence is found at 16, and the 9 bytes between lose their line feed. With
    // no closing fence the end stays at the end of the text.
    size_t codeStart = at + line.size(), codeEnd = text.size();
    while (lines.Next(&line, &at)) {
      if (closingFence(line, f->c, f->n)) {
        b.Open = false;
        codeEnd = at;
        break;
      }
    }
    std::string_view code = text.substr(codeStart, codeEnd - codeStart);
    if (code.ends_with('\n')) code.remove_suffix(1);
    b.Code = std::string(code);
    // An unclosed block is numbered too, so its number holds once the closing fence is added.
    // Chart and plain js blocks stay at 0.
    if (b.Lang == "sql" || b.IsScript()) b.Query = ++query;
    out.push_back(std::move(b));
  }
  return out;
}

std::string RepairFences(std::string_view text) {
  std::string out;
  bool mended = false;
  std::optional<Fence> open;
  Lines lines(text);
  std::string_view line;
  size_t at = 0;
  bool again = false;
  // again is tested first so that Next isn't called and line still holds the glued line.
  while (again || lines.Next(&line, &at)) {
    again = false;
    if (!open) {
      out += line;
      open = openingFence(line);
      continue;
    }
    if (closingFence(line, open->c, open->n)) {
      out += line;
      open.reset();
      continue;
    }
    // Ends the block at a line that Blocks would read as code. The run goes out alone with a blank
    // line after it; then "```sql" is read once more as an opener, while "```Here it is." leaves
    // its sentence as text.
    if (auto g = fenceThenText(line, open->c, open->n)) {
      mended = true;
      open.reset();
      out += g->run;
      out += "\n\n";
      if (KnownFenceLanguage(firstWordLower(g->text))) {
        again = true;  // the same line opens the next block
      } else {
        std::string_view rest = g->text;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        out += rest;
      }
      continue;
    }
    out += line;
  }
  return mended ? out : std::string(text);
}

std::string InfoAttr(std::string_view info, std::string_view key) {
  std::string needle = std::string(key) + "=";
  std::string_view s = info;
  for (;;) {
    size_t pos = s.find(needle);
    if (pos == std::string_view::npos) return "";
    std::string_view after = s.substr(pos + needle.size());
    // A hit inside a longer word is passed over: in "html xfrom=2 from=5" the first one follows an
    // x, so the search goes on behind it and returns 5.
    if (pos == 0 || s[pos - 1] == ' ' || s[pos - 1] == '\t') {
      if (after.starts_with('"')) {
        size_t end = after.find('"', 1);
        return std::string(after.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
      }
      return std::string(after.substr(0, after.find_first_of(" \t")));
    }
    s = after;
  }
}

// ---------------------------------------------------------------------------
// Chart requests.

namespace {

enum class Field { None, From, Mark, X, Y, Series, Title };

// chartKey and keyName both read this table. A new text key needs an entry here and a case in
// ChartReader::string.
constexpr std::pair<std::string_view, Field> kChartKeys[] = {{"from", Field::From}, {"mark", Field::Mark},
                                                            {"x", Field::X},        {"y", Field::Y},
                                                            {"series", Field::Series}, {"title", Field::Title}};

Field chartKey(std::string_view k) {
  for (auto [name, f] : kChartKeys)
    if (k == name) return f;
  for (auto [name, f] : kChartKeys)
    if (EqualFold(k, name)) return f;
  return Field::None;
}

std::string_view keyName(Field f) {
  for (auto [name, g] : kChartKeys)
    if (g == f) return name;
  return "";
}

// Decodes the first JSON value into a ChartSpec as it is read, refusing
// other keys and values of the wrong type.
class ChartReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ChartReader(ChartSpec& spec) : spec_(spec) {}
  std::string err;

  // null leaves a field, or the whole request, as it is.
  bool null() override { return true; }
  bool boolean(bool) override { return wrong("a boolean"); }
  bool number_integer(number_integer_t v) override { return integer(static_cast<long double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return integer(static_cast<long double>(v)); }
  bool number_float(number_float_t, const string_t&) override {
    // 1.0 is refused like 1.5, since the parser reports both as floats.
    if (depth_ == 1 && field_ == Field::From) return fail("\"from\" must be a whole number");
    return wrong("a number");
  }
  bool string(string_t& v) override {
    if (depth_ != 1) return wrong("a string");
    std::string* dst = nullptr;
    switch (field_) {
      case Field::Mark: dst = &spec_.Mark; break;
      case Field::X: dst = &spec_.X; break;
      case Field::Y: dst = &spec_.Y; break;
      case Field::Series: dst = &spec_.Series; break;
      case Field::Title: dst = &spec_.Title; break;
      default: return wrong("a string");
    }
    *dst = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return wrong("binary data"); }
  bool start_object(std::size_t) override {
    // Nested objects and arrays are refused, so depth_ is 0 outside the request and 1 inside it,
    // never more.
    if (depth_ != 0) return wrong("an object");
    depth_ = 1;
    return true;
  }
  bool key(string_t& k) override {
    // The key comes before its value, so field_ tells the value callbacks where to store what
    // arrives next.
    field_ = chartKey(k);
    if (field_ == Field::None) return fail(fmt::format("unknown key {}", Quote(k)));
    return true;
  }
  bool end_object() override {
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override { return wrong("an array"); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view m = ex.what();
    // Cuts the library's tag, such as "[json.exception.parse_error.101] ", and keeps the readable
    // rest.
    if (auto cut = m.find("] "); m.starts_with("[json.exception") && cut != std::string_view::npos)
      m.remove_prefix(cut + 2);
    return fail(std::string(m));
  }

 private:
  bool integer(long double v) {
    if (depth_ != 1 || field_ != Field::From) return wrong("a number");
    // Must come before the cast, which is undefined for a value outside the range of int.
    if (v > INT_MAX || v < INT_MIN) return fail("\"from\" is out of range");
    spec_.From = static_cast<int>(v);
    return true;
  }
  bool wrong(std::string_view what) {
    if (depth_ == 0) return fail(fmt::format("the chart request must be an object, not {}", what));
    return fail(fmt::format("\"{}\" can't be {}", keyName(field_), what));
  }
  // A callback that returns false stops the parser, so err keeps the first reason and the spec
  // keeps what was stored before it.
  bool fail(std::string m) {
    err = std::move(m);
    return false;
  }

  ChartSpec& spec_;
  int depth_ = 0;
  Field field_ = Field::None;
};

}  // namespace

ParsedChart ParseChart(std::string_view code) {
  ParsedChart out;
  std::string text = ToValidUTF8(code);
  ChartReader reader(out.Spec);
  bool ok = false;
  try {
    // The last argument turns strict mode off, so text after the first value is ignored.
    ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, false);
  } catch (const std::exception& e) {
    reader.err = e.what();
  }
  if (!ok) {
    out.Parsed = Fail(Error(fmt::format("the chart spec is not valid JSON: {}", reader.err)));
    return out;
  }
  // Changes the returned spec too: " LiNe " becomes line. X and Y stay as written, because Check
  // compares column names exactly.
  out.Spec.Mark = Lower(Trim(out.Spec.Mark));
  const auto& s = out.Spec;
  // A bare null parses without error and leaves the spec untouched, so it is From, still 0, that
  // refuses it here.
  if (s.From <= 0) {
    out.Parsed = Fail(Error("the chart spec needs \"from\": the number of the query it draws"));
  } else if (s.Mark != "bar" && s.Mark != "line" && s.Mark != "area" && s.Mark != "point") {
    out.Parsed = Fail(Error(fmt::format("can't draw a {} chart: the marks are bar, line, area and point", Quote(s.Mark))));
  } else if (s.X.empty() || s.Y.empty()) {
    out.Parsed = Fail(Error("the chart spec needs \"x\" and \"y\" columns"));
  }
  return out;
}

Status ChartSpec::Check(const std::vector<std::string>& columns) const {
  std::vector<std::string> missing;
  for (const std::string* c : {&X, &Y, &Series})
    if (!c->empty() && std::find(columns.begin(), columns.end(), *c) == columns.end()) missing.push_back(*c);
  if (missing.empty()) return Ok();
  return Fail(Error(fmt::format("result {} has no {} {}. It has {}", From, missing.size() == 1 ? "column" : "columns",
                                bexlune::Join(missing, ", "), bexlune::Join(columns, ", "))));
}

std::string ChartSpec::JSON() const {
  // ordered_json writes the keys in the order they are set; plain json would sort them.
  nlohmann::ordered_json j;
  j["from"] = From;
  j["mark"] = Mark;
  j["x"] = X;
  j["y"] = Y;
  if (!Series.empty()) j["series"] = Series;
  if (!Title.empty()) j["title"] = Title;
  // Compact, with non-ASCII text left unescaped. Invalid UTF-8 is replaced, where the default
  // handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace bexlune::ai
