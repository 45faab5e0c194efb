#pragma once
// The Markdown view: md4c parses, our text layer draws. Paragraphs wrap,
// emphasis, strong text, code spans and links are styled spans of one rich
// text (selectable and copyable), headings, nested lists, block quotes,
// tables, rules and code blocks are elements. A fenced code block is first
// offered to the caller's view for its language (the assistant puts its
// live blocks there); a view that declines leaves the default code card.
//
// Parsing is cached in the view's element state per text: the text is cut
// into chunks at top-level block boundaries, and a chunk whose bytes did
// not change keeps its parse, so a reply that grows while it streams costs
// a parse of its last chunk per new piece of text (of a long table, its
// last rows). A long reply is parsed over several frames, the part not
// parsed yet drawn as the space its text would take.
//
// Drawing costs what lies near the window: blocks, list items, table rows
// and pieces of long paragraphs that lay more than a window's height away
// in the last frame are left out as empty space of the height they had.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Color;
using platform::Element;
using platform::Frame;

// ---- The parsed document ----

enum MdStyle : uint8_t {
  MdEm = 1,
  MdStrong = 2,
  MdCode = 4,
  MdStrike = 8,
  MdLink = 16,
};

// A run of inline text in one style.
struct MdInline {
  std::string Text;
  uint8_t Style = 0;  // MdStyle bits
  int Link = -1;      // index into the document's links when MdLink
  friend bool operator==(const MdInline&, const MdInline&) = default;
};

// Pending: text a cache has not parsed yet (Unparsed bytes of it), drawn
// as empty space of the height its text would take.
enum class MdKind : uint8_t { Paragraph, Heading, Code, List, Item, Quote, Rule, Table, Row, Cell, Pending };

// Lists and quotes nest at most this deep in a parsed document; what a
// reply nests deeper is drawn as text of the deepest level, each text
// after the mark of its own item or quote ("• ", "3. ", "> "). Everything
// that walks the document (its teardown included) therefore stays shallow.
inline constexpr int MdMaxNesting = 8;

struct MdBlock {
  MdBlock() = default;
  MdBlock(const MdBlock&) = default;
  MdBlock(MdBlock&&) noexcept = default;
  MdBlock& operator=(const MdBlock&) = default;
  MdBlock& operator=(MdBlock&&) noexcept = default;
  // Tears the children down without recursing, however deep they go.
  ~MdBlock();

  MdKind Kind = MdKind::Paragraph;
  std::vector<MdInline> Inlines;  // paragraphs, headings, cells
  std::vector<MdBlock> Children;  // lists (items), items, quotes, tables (rows), rows (cells)
  int Level = 0;                  // heading level 1 to 6
  bool Ordered = false;           // lists
  int Start = 1;                  // the first number of an ordered list
  int Task = 0;                   // items: 0 none, 1 open box, 2 ticked box
  bool Head = false;              // rows of a table's header
  uint8_t Align = 0;              // cells: 0 default, 1 left, 2 centre, 3 right
  // Code blocks.
  std::string Lang, Info, Code;
  bool Fenced = false;
  bool Open = false;  // a fence that no closing fence follows (yet)
  size_t Unparsed = 0;  // pending text
  friend bool operator==(const MdBlock&, const MdBlock&) = default;
};

struct MdDocument {
  std::vector<MdBlock> Blocks;
  std::vector<std::string> Links;  // link targets, as written
  friend bool operator==(const MdDocument&, const MdDocument&) = default;
};

// Parses a whole text in one go; lists and quotes nest at most
// MdMaxNesting deep.
MdDocument ParseMarkdown(std::string_view text);

// The plain text of a run of inlines (accessible names, measuring).
std::string PlainText(const std::vector<MdInline>& in);

// Where the text may be cut into chunks that parse alone: the byte offsets
// of the lines that start a top-level block after a blank line, outside a
// fence, and not a continuation of a list, quote, table or indented block.
std::vector<size_t> MarkdownChunks(std::string_view text);

// Whether the text ends inside a fenced code block.
bool EndsInFence(std::string_view text);

// The parse of a text kept between frames: chunks that did not change
// keep their parse.
class MarkdownCache {
 public:
  // Brings the document up to `text`; true when anything was parsed.
  // With a budget, chunks after about that many bytes parsed in this call
  // are left for the next calls (with the same text), the document ending
  // in one Pending block for them.
  bool Update(std::string_view text, size_t budget = SIZE_MAX);
  const MdDocument& Doc() const { return doc_; }
  // Whether part of the text is still to be parsed.
  bool Pending() const { return pending_; }
  // Chunks parsed since the cache was made (for tests and benchmarks).
  size_t Parsed() const { return parsed_; }
  // Bytes of text parsed since the cache was made (the same).
  size_t ParsedBytes() const { return parsedBytes_; }

 private:
  struct chunk {
    size_t from = 0, to = 0;
    MdDocument doc;
    std::vector<chunk> parts;  // a long table's rows, parsed in parts
  };
  bool kept(const chunk& c, std::string_view text, size_t from, size_t to) const;
  MdDocument parse(std::string_view text, size_t from, size_t to, chunk* was, std::vector<chunk>& parts);
  std::string text_;
  std::vector<chunk> chunks_;
  MdDocument doc_;
  size_t parsed_ = 0, parsedBytes_ = 0;
  bool made_ = false;
  bool pending_ = false;
};

// The text shown while a reply streams: a last line that is still
// arriving is held back when it would change what the blocks above it
// are (a fence being opened, a table row).
std::string_view RevealedText(std::string_view text);

// ---- The theme and the options ----

struct MarkdownHeading {
  float Size = 1;      // relative to the body size
  float Weight = 600;
  std::optional<Color> Ink;  // the text colour when not the default
  float Above = 1.2f, Below = 0.4f;  // in spacing units
};

// What the view draws with. Spacings are in units of the body size; the
// table's cell padding is across then down.
struct MarkdownTheme {
  std::string BodyFamily = "Instrument Sans";
  float BodySize = 13;
  float BodyLineHeight = 1.35f;  // times the size
  std::string CodeFamily = "JetBrains Mono";
  float CodeLineHeight = 4.0f / 3;  // times the code size
  float CodeSize = 0.88f;           // relative to the body size
  Color Text{30, 30, 30, 255};
  Color Muted{110, 110, 110, 255};
  Color Link{20, 110, 220, 255};
  float LinkWeight = 500;
  Color Strong{30, 30, 30, 255};
  float StrongWeight = 600;
  Color InlineCode{30, 30, 30, 255};
  Color InlineCodeBackground{0, 0, 0, 18};
  float InlineCodeSize = 0.86f;
  float BlockSpacing = 1;
  float ListItemSpacing = 0.35f;
  float ListIndent = 1.6f;
  Color QuoteBar{200, 200, 200, 255};
  float QuoteBarWidth = 3;
  Color QuoteText{110, 110, 110, 255};
  Color Rule{220, 220, 220, 255};
  Color CodeBackground{248, 248, 248, 255};
  Color CodeBorder{220, 220, 220, 255};
  float CodeRadius = 8;
  float CodePadding = 0.9f;
  Color CodeText{30, 30, 30, 255};
  // Coloured spans of a code block's text by its language; empty, or an
  // empty answer, draws it plain.
  std::function<std::vector<platform::Span>(std::string_view lang, std::string_view code)> Highlight;
  Color TableBorder{220, 220, 220, 255};
  Color TableHeader{244, 244, 244, 255};
  Color TableStripe{0, 0, 0, 9};
  float CellPaddingX = 0.7f, CellPaddingY = 0.45f;
  float WidestColumn = 280;
  std::array<MarkdownHeading, 6> Headings{{
      {1.7f, 700, {}, 1.4f, 0.7f},
      {1.36f, 700, {}, 1.4f, 0.6f},
      {1.18f, 600, {}, 1.25f, 0.5f},
      {1.0f, 600, {}, 1.2f, 0.4f},
      {1.0f, 600, {}, 1.2f, 0.4f},
      {1.0f, 600, {}, 1.2f, 0.4f},
  }};
};

// A fenced code block as a code view is given it.
struct MdCodeBlock {
  std::string_view Lang;  // the info string's first word, lower-cased
  std::string_view Info;  // the whole info string
  std::string_view Code;
  bool Open = false;  // its closing fence has not arrived
  int Index = 0;      // its place among the document's fenced blocks
};

// What a code view made of a block: nothing of its own (the default code
// card is drawn), its own card (drawn into the holder it was given), or
// nothing at all (the block takes no room in the text).
enum class MdCodeShown : uint8_t { Default, Card, Nothing };
using MdCodeView = std::function<MdCodeShown(Frame& f, Element& into, const MdCodeBlock& b)>;

struct MarkdownOptions {
  MarkdownTheme Theme;
  // While streaming, hold back a last line that is still arriving when it
  // would change the blocks above it (see RevealedText).
  bool Reveal = true;
  bool WrapCode = true;  // code lines wrap rather than scroll across
  std::map<std::string, MdCodeView, std::less<>> CodeViews;  // by language
  // Opens a link (http and https only reach it); empty uses OpenLink.
  std::function<void(const std::string& url)> Open;
};

// The platform's opener of web links, set by the program at start-up;
// tests set it to record. A link that is not http or https is never
// handed to it.
inline std::function<void(const std::string& url)> OpenLink;

// Whether a link target may be opened: an http or https address.
bool WebLink(std::string_view url);

// Draws `text` under the element key `key`. While `streaming` the view
// reveals the text as it arrives; the last fenced block may still be open.
Element Markdown(Frame& f, std::string_view key, std::string_view text, const MarkdownOptions& o,
                 bool streaming = false);

// Draws an already parsed document (benchmarks and tests). Containers
// nested deeper than MdMaxNesting (which ParseMarkdown never makes) are
// left out.
Element MarkdownDoc(Frame& f, const MdDocument& doc, const MarkdownOptions& o);

}  // namespace bexlune::ui::kit
