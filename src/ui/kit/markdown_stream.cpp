// The parse cache of a reply that grows while it streams: chunks that did
// not change keep their blocks, and a long table is parsed in parts.

#include "ui/kit/markdown.h"

#include <algorithm>
#include <cstring>

namespace bexlune::ui::kit {

// Whether a chunk parsed from the last text holds the same bytes from
// `from` to `to` of this one. The last chunk of a text has no boundary
// after it yet: it is the same only when it is whole in both.
bool MarkdownCache::kept(const chunk& c, std::string_view text, size_t from, size_t to) const {
  return c.from == from && c.to == to && to <= text_.size() && text.compare(from, to - from, text_, from, to - from) == 0 &&
         (to < text.size()) == (to < text_.size());
}

namespace {

// A table longer than this many rows at the start of a chunk is parsed in
// parts of as many rows, each after the table's header and delimiter
// lines: a streamed table parses its last part again, not all of it.
constexpr size_t kTableRows = 128;

// Where the parts of a chunk's rows start: none unless the chunk starts
// with a table's header and delimiter lines and has more rows than a part.
std::vector<size_t> tableParts(std::string_view c, size_t& head) {
  std::vector<size_t> lines;
  for (size_t at = 0; at < c.size();) {
    lines.push_back(at);
    size_t nl = c.find('\n', at);
    at = nl == std::string_view::npos ? c.size() : nl + 1;
  }
  if (lines.size() < 2 + 2 * kTableRows) return {};
  std::string_view first = c.substr(0, lines[1]), second = c.substr(lines[1], lines[2] - lines[1]);
  if (first.find('|') == std::string_view::npos || first.starts_with(' ') || first.starts_with('\t')) return {};
  if (second.find('-') == std::string_view::npos ||
      second.find_first_not_of("|:- \t\r\n") != std::string_view::npos) {
    return {};
  }
  head = lines[2];
  std::vector<size_t> out;
  for (size_t i = 2; i < lines.size(); i += kTableRows) out.push_back(lines[i]);
  return out;
}

bool hasLinks(const MdBlock& row) {
  for (const auto& c : row.Children) {
    for (const auto& in : c.Inlines) {
      if (in.Link >= 0) return true;
    }
  }
  return false;
}

// Adds `base` to the link numbers in a block and all it holds.
void renumber(MdBlock& top, int base) {
  for (std::vector<MdBlock*> todo{&top}; base > 0 && !todo.empty();) {
    MdBlock* x = todo.back();
    todo.pop_back();
    for (auto& in : x->Inlines) {
      if (in.Link >= 0) in.Link += base;
    }
    for (auto& ch : x->Children) todo.push_back(&ch);
  }
}

}  // namespace

// A chunk's document: a long table's in parts (those that did not change
// kept from `was`), joined; or else the chunk parsed whole.
MdDocument MarkdownCache::parse(std::string_view text, size_t from, size_t to, chunk* was, std::vector<chunk>& parts) {
  std::string_view c = text.substr(from, to - from);
  size_t head = 0;
  std::vector<size_t> starts = tableParts(c, head);
  parts.clear();
  for (size_t k = 0; k < starts.size(); k++) {
    size_t pf = from + starts[k], pt = k + 1 < starts.size() ? from + starts[k + 1] : to;
    chunk* same = nullptr;
    if (was) {
      for (auto& o : was->parts) {
        if (kept(o, text, pf, pt)) same = &o;
      }
    }
    if (same) {
      parts.push_back(std::move(*same));
    } else {
      std::string piece(c.substr(0, head));
      piece += text.substr(pf, pt - pf);
      parts.push_back({pf, pt, ParseMarkdown(piece), {}});
      parsed_++;
      parsedBytes_ += piece.size();
    }
  }
  // Joined only when each part is the table (the last may hold what
  // follows it) and the header holds no link.
  bool fits = !parts.empty();
  for (size_t k = 0; fits && k < parts.size(); k++) {
    const auto& bs = parts[k].doc.Blocks;
    fits = !bs.empty() && bs[0].Kind == MdKind::Table && (bs.size() == 1 || k + 1 == parts.size()) &&
           !bs[0].Children.empty() && bs[0].Children[0].Head && !hasLinks(bs[0].Children[0]);
  }
  if (!fits) {
    parts.clear();
    parsed_++;
    parsedBytes_ += c.size();
    return ParseMarkdown(c);
  }
  MdDocument doc = parts[0].doc;
  for (size_t k = 1; k < parts.size(); k++) {
    const MdDocument& p = parts[k].doc;
    int base = int(doc.Links.size());
    doc.Links.insert(doc.Links.end(), p.Links.begin(), p.Links.end());
    for (size_t b = 0; b < p.Blocks.size(); b++) {
      if (b == 0) {
        for (const MdBlock& row : p.Blocks[0].Children) {
          if (row.Head) continue;
          doc.Blocks[0].Children.push_back(row);
          renumber(doc.Blocks[0].Children.back(), base);
        }
      } else {
        doc.Blocks.push_back(p.Blocks[b]);
        renumber(doc.Blocks.back(), base);
      }
    }
  }
  return doc;
}

bool MarkdownCache::Update(std::string_view text, size_t budget) {
  if (made_ && !pending_ && text == text_) return false;
  made_ = true;
  std::vector<size_t> cuts = MarkdownChunks(text);
  cuts.insert(cuts.begin(), 0);
  std::vector<chunk> next;
  next.reserve(cuts.size());
  size_t old = 0;
  size_t same = 0;  // the leading chunks kept in their places: their part of the document stays
  size_t spent = 0;  // bytes parsed in this call
  size_t rest = text.size();  // where the text left for later starts
  for (size_t i = 0; i < cuts.size(); i++) {
    size_t from = cuts[i], to = i + 1 < cuts.size() ? cuts[i + 1] : text.size();
    while (old < chunks_.size() && chunks_[old].from < from) old++;
    if (old < chunks_.size() && kept(chunks_[old], text, from, to)) {
      if (old == i && same == i) same++;
      next.push_back(std::move(chunks_[old]));
      continue;
    }
    if (spent >= budget) {
      rest = from;
      break;
    }
    spent += to - from;
    chunk c{from, to, {}, {}};
    c.doc = parse(text, from, to, old < chunks_.size() && chunks_[old].from == from ? &chunks_[old] : nullptr, c.parts);
    next.push_back(std::move(c));
  }
  pending_ = rest < text.size();
  chunks_ = std::move(next);
  text_ = std::string(text);
  // The document as far as the kept chunks go, then the others' blocks.
  size_t blocks = 0, links = 0;
  for (size_t i = 0; i < same; i++) {
    blocks += chunks_[i].doc.Blocks.size();
    links += chunks_[i].doc.Links.size();
  }
  doc_.Blocks.resize(std::min(blocks, doc_.Blocks.size()));
  doc_.Links.resize(std::min(links, doc_.Links.size()));
  for (size_t i = same; i < chunks_.size(); i++) {
    const chunk& c = chunks_[i];
    int base = int(doc_.Links.size());
    doc_.Links.insert(doc_.Links.end(), c.doc.Links.begin(), c.doc.Links.end());
    for (MdBlock b : c.doc.Blocks) {
      renumber(b, base);  // the chunk's link numbers follow those of the chunks before it
      doc_.Blocks.push_back(std::move(b));
    }
  }
  if (pending_) {
    MdBlock b;
    b.Kind = MdKind::Pending;
    b.Unparsed = text.size() - rest;
    doc_.Blocks.push_back(std::move(b));
  }
  return true;
}

std::string_view RevealedText(std::string_view text) {
  size_t nl = text.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? text : text.substr(nl + 1);
  size_t i = 0;
  while (i < last.size() && (last[i] == ' ' || last[i] == '>')) i++;
  if (i < last.size() && (last[i] == '|' || last[i] == '`' || last[i] == '~')) {
    return nl == std::string_view::npos ? std::string_view{} : text.substr(0, nl + 1);
  }
  return text;
}

}  // namespace bexlune::ui::kit
