#include "ui/kit/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/platform/linebreak.h"
#include "ui/platform/paint.h"

namespace bexlune::ui::kit {

using platform::FontStyle;
using platform::Span;

namespace {

// ---- parsing ----

std::string_view attr(const MD_ATTRIBUTE& a) { return a.text ? std::string_view(a.text, a.size) : std::string_view{}; }

// HTML's named character references: {name, text}, sorted by name.
constexpr std::pair<std::string_view, std::string_view> kNamedEntities[] = {
#include "md_entities.inc"
};

// An entity as md4c hands it ("&amp;", "&#38;", "&#x26;"): every named
// one HTML defines and every numeric one; others stay as written.
std::string entity(std::string_view e) {
  if (e.size() > 2 && e[1] != '#') {
    std::string_view name = e.substr(1, e.size() - 2);
    auto it = std::lower_bound(std::begin(kNamedEntities), std::end(kNamedEntities), name,
                               [](const auto& a, std::string_view b) { return a.first < b; });
    if (it != std::end(kNamedEntities) && it->first == name) return std::string(it->second);
    return std::string(e);
  }
  if (e.size() > 3 && e[1] == '#') {
    bool hex = e[2] == 'x' || e[2] == 'X';
    uint32_t cp = 0;
    for (size_t i = hex ? 3 : 2; i + 1 < e.size(); i++) {
      char c = e[i];
      int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0 || cp > 0x10FFFF) return std::string(e);
      cp = cp * (hex ? 16 : 10) + uint32_t(d);
    }
    std::string out;
    AppendUTF8(out, cp == 0 ? kReplacementChar : char32_t(cp));
    return out;
  }
  return std::string(e);
}

struct builder {
  MdDocument doc;
  MdBlock root;
  std::vector<MdBlock*> stack;
  std::vector<uint8_t> styles;
  std::vector<int> links;
  bool head = false;
  // Lists and quotes nested deeper than MdMaxNesting are not blocks of
  // their own: their blocks go into the deepest block that is, the mark of
  // the innermost item or quote written before the text that follows it
  // (an item that holds only a list shows no mark of its own).
  int depth = 0;                       // lists and quotes on the stack
  std::vector<bool> entered;           // per block entered: whether it is on the stack
  std::vector<std::pair<bool, int>> flatLists;  // ordered, the next number
  int flat = 0;                        // lists and quotes not on the stack
  std::string marks;                   // written before the next text (one mark)
  bool apart = false;                  // the next text starts a paragraph

  builder() { stack.push_back(&root); }
  MdBlock& top() { return *stack.back(); }
  uint8_t style() const { return styles.empty() ? 0 : styles.back(); }

  void push(MdBlock b) {
    top().Children.push_back(std::move(b));
    stack.push_back(&top().Children.back());
  }
  // The marks waiting for text, as a paragraph of their own.
  void marksApart() {
    if (marks.empty()) return;
    MdBlock p;
    p.Inlines.push_back({std::move(marks), 0, -1});
    top().Children.push_back(std::move(p));
    marks.clear();
  }

  // Inline text lands in the block being filled; a tight list item holds
  // its text without a paragraph, so one is made for it.
  void text(std::string_view t) {
    MdBlock* b = &top();
    if (b->Kind == MdKind::Code) {
      b->Code += t;
      return;
    }
    if (b->Kind == MdKind::Item || b->Kind == MdKind::Quote) {
      if (std::exchange(apart, false) || b->Children.empty() || b->Children.back().Kind != MdKind::Paragraph ||
          b->Children.back().Level != -1) {
        MdBlock p;
        p.Level = -1;  // made for the item's loose text
        b->Children.push_back(std::move(p));
      }
      b = &b->Children.back();
    }
    if (!marks.empty()) {
      b->Inlines.push_back({std::move(marks), 0, -1});
      marks.clear();
    }
    uint8_t s = style();
    int link = (s & MdLink) && !links.empty() ? links.back() : -1;
    if (!b->Inlines.empty() && b->Inlines.back().Style == s && b->Inlines.back().Link == link) {
      b->Inlines.back().Text += t;
    } else {
      b->Inlines.push_back({std::string(t), s, link});
    }
  }

  // A list, item or quote too deep to nest; false when it nests.
  bool flatten(MD_BLOCKTYPE type, void* detail) {
    bool container = type == MD_BLOCK_UL || type == MD_BLOCK_OL || type == MD_BLOCK_QUOTE;
    if (!(container && depth >= MdMaxNesting) && !(type == MD_BLOCK_LI && flat > 0)) return false;
    switch (type) {
      case MD_BLOCK_QUOTE:
        marks = "> ";
        break;
      case MD_BLOCK_UL:
        flatLists.push_back({false, 1});
        break;
      case MD_BLOCK_OL:
        flatLists.push_back({true, int(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start)});
        break;
      default: {  // an item
        auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        auto& [ordered, next] = flatLists.back();
        marks = d->is_task ? (d->task_mark == 'x' || d->task_mark == 'X' ? "☑ " : "☐ ")
                : ordered  ? std::to_string(next) + ". "
                           : "• ";
        next++;
        break;
      }
    }
    if (container) flat++;
    apart = true;
    entered.push_back(false);
    return true;
  }
  void leaveFlat(MD_BLOCKTYPE type) {
    if (type == MD_BLOCK_LI) return;
    if (type != MD_BLOCK_QUOTE) flatLists.pop_back();
    if (--flat == 0) marks.clear();  // an item that held nothing
  }
};

int enterBlock(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& b = *static_cast<builder*>(user);
  if (type == MD_BLOCK_DOC || type == MD_BLOCK_THEAD || type == MD_BLOCK_TBODY) {
    if (type != MD_BLOCK_DOC) b.head = type == MD_BLOCK_THEAD;
    return 0;
  }
  if (b.flatten(type, detail)) return 0;
  MdBlock n;
  switch (type) {
    case MD_BLOCK_QUOTE:
      n.Kind = MdKind::Quote;
      break;
    case MD_BLOCK_UL:
      n.Kind = MdKind::List;
      break;
    case MD_BLOCK_OL:
      n.Kind = MdKind::List;
      n.Ordered = true;
      n.Start = int(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start);
      break;
    case MD_BLOCK_LI: {
      auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
      n.Kind = MdKind::Item;
      if (d->is_task) n.Task = (d->task_mark == 'x' || d->task_mark == 'X') ? 2 : 1;
      break;
    }
    case MD_BLOCK_HR:
      n.Kind = MdKind::Rule;
      break;
    case MD_BLOCK_H:
      n.Kind = MdKind::Heading;
      n.Level = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
      break;
    case MD_BLOCK_CODE: {
      auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
      n.Kind = MdKind::Code;
      n.Fenced = d->fence_char != 0;
      n.Info = std::string(attr(d->info));
      n.Lang = std::string(attr(d->lang));
      std::transform(n.Lang.begin(), n.Lang.end(), n.Lang.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      break;
    }
    case MD_BLOCK_HTML:
    case MD_BLOCK_P:
      break;
    case MD_BLOCK_TABLE:
      n.Kind = MdKind::Table;
      break;
    case MD_BLOCK_DOC:
    case MD_BLOCK_THEAD:
    case MD_BLOCK_TBODY:
      break;  // above
    case MD_BLOCK_TR:
      n.Kind = MdKind::Row;
      n.Head = b.head;
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      n.Kind = MdKind::Cell;
      n.Align = uint8_t(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
      break;
  }
  if (b.flat > 0) {
    // A block inside lists or quotes too deep to nest: the marks before it
    // start its text, or stand before it.
    if (n.Kind == MdKind::Paragraph || n.Kind == MdKind::Heading) {
      if (!b.marks.empty()) n.Inlines.push_back({std::exchange(b.marks, {}), 0, -1});
    } else {
      b.marksApart();
    }
  }
  if (n.Kind == MdKind::List || n.Kind == MdKind::Quote) b.depth++;
  b.entered.push_back(true);
  b.push(std::move(n));
  return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void*, void* user) {
  auto& b = *static_cast<builder*>(user);
  if (type == MD_BLOCK_DOC || type == MD_BLOCK_THEAD || type == MD_BLOCK_TBODY || b.entered.empty()) return 0;
  bool onStack = b.entered.back();
  b.entered.pop_back();
  if (!onStack) {
    b.leaveFlat(type);
    return 0;
  }
  if (b.stack.size() > 1) {
    MdBlock& t = b.top();
    if (t.Kind == MdKind::Code && !t.Code.empty() && t.Code.back() == '\n') t.Code.pop_back();
    if (t.Kind == MdKind::List || t.Kind == MdKind::Quote) b.depth--;
    b.stack.pop_back();
  }
  return 0;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
  auto& b = *static_cast<builder*>(user);
  uint8_t s = b.style();
  switch (type) {
    case MD_SPAN_EM:
      s |= MdEm;
      break;
    case MD_SPAN_STRONG:
      s |= MdStrong;
      break;
    case MD_SPAN_CODE:
      s |= MdCode;
      break;
    case MD_SPAN_DEL:
      s |= MdStrike;
      break;
    case MD_SPAN_A:
      s |= MdLink;
      b.links.push_back(int(b.doc.Links.size()));
      b.doc.Links.emplace_back(attr(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
      break;
    default:
      break;
  }
  b.styles.push_back(s);
  return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* user) {
  auto& b = *static_cast<builder*>(user);
  if (!b.styles.empty()) b.styles.pop_back();
  if (type == MD_SPAN_A && !b.links.empty()) b.links.pop_back();
  return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto& b = *static_cast<builder*>(user);
  std::string_view t(text, size);
  switch (type) {
    case MD_TEXT_NULLCHAR:
      b.text("\uFFFD");
      break;
    case MD_TEXT_BR:
      b.text("\n");
      break;
    case MD_TEXT_SOFTBR:
      b.text(b.top().Kind == MdKind::Code ? "\n" : " ");
      break;
    case MD_TEXT_ENTITY:
      b.text(entity(t));
      break;
    default:
      b.text(t);
      break;
  }
  return 0;
}

// The last fenced code block in the order of the text: blocks are taken
// from a stack that holds each level in order, so the last comes first.
MdBlock* lastFenced(std::vector<MdBlock>& blocks) {
  std::vector<MdBlock*> todo;
  for (auto& b : blocks) todo.push_back(&b);
  while (!todo.empty()) {
    MdBlock* b = todo.back();
    todo.pop_back();
    if (b->Kind == MdKind::Code && b->Fenced) return b;
    for (auto& c : b->Children) todo.push_back(&c);
  }
  return nullptr;
}

// One line of the text at a time, with its end (past the line feed).
template <typename Fn>
void eachLine(std::string_view text, Fn&& fn) {
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    fn(at, text.substr(at, end - at));
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Follows fences line by line: the line with block-quote marks and
// indentation taken off.
struct fenceScan {
  char ch = 0;
  size_t len = 0;

  bool in() const { return ch != 0; }
  void line(std::string_view l) {
    size_t i = 0;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t' || l[i] == '>')) i++;
    std::string_view s = l.substr(i);
    if (s.empty() || (s[0] != '`' && s[0] != '~')) return;
    size_t n = s.find_first_not_of(s[0]);
    if (n == std::string_view::npos) n = s.size();
    if (n < 3) return;
    std::string_view rest = s.substr(n);
    if (!in()) {
      if (s[0] == '`' && rest.find('`') != std::string_view::npos) return;
      ch = s[0];
      len = n;
    } else if (s[0] == ch && n >= len && blank(rest)) {
      ch = 0;
      len = 0;
    }
  }
};

}  // namespace

MdBlock::~MdBlock() {
  if (Children.empty()) return;
  std::vector<MdBlock> rest = std::move(Children);
  while (!rest.empty()) {
    MdBlock b = std::move(rest.back());
    rest.pop_back();
    for (auto& c : b.Children) rest.push_back(std::move(c));
    b.Children.clear();  // moved from: nothing below them
  }
}

MdDocument ParseMarkdown(std::string_view text) {
  builder b;
  MD_PARSER p{};
  p.abi_version = 0;
  p.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEURLAUTOLINKS |
            MD_FLAG_PERMISSIVEWWWAUTOLINKS | MD_FLAG_NOHTML;
  p.enter_block = enterBlock;
  p.leave_block = leaveBlock;
  p.enter_span = enterSpan;
  p.leave_span = leaveSpan;
  p.text = onText;
  md_parse(text.data(), MD_SIZE(text.size()), &p, &b);
  b.doc.Blocks = std::move(b.root.Children);
  if (EndsInFence(text)) {
    if (MdBlock* c = lastFenced(b.doc.Blocks)) c->Open = true;
  }
  return std::move(b.doc);
}

std::string PlainText(const std::vector<MdInline>& in) {
  std::string out;
  for (const auto& i : in) out += i.Text;
  return out;
}

bool EndsInFence(std::string_view text) {
  fenceScan fs;
  eachLine(text, [&](size_t, std::string_view l) { fs.line(l); });
  return fs.in();
}

std::vector<size_t> MarkdownChunks(std::string_view text) {
  std::vector<size_t> out;
  fenceScan fs;
  bool prevBlank = false;
  eachLine(text, [&](size_t at, std::string_view l) {
    bool wasIn = fs.in();
    if (!wasIn && prevBlank && at > 0 && !blank(l)) {
      unsigned char c = static_cast<unsigned char>(l[0]);
      bool continues = c == ' ' || c == '\t' || c == '-' || c == '*' || c == '+' || c == '>' || c == '|' ||
                       c == '[' || std::isdigit(c);
      if (!continues) out.push_back(at);
    }
    fs.line(l);
    prevBlank = !wasIn && !fs.in() ? blank(l) : false;
  });
  return out;
}

}  // namespace bexlune::ui::kit
