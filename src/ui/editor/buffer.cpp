/*
 * Holds an editor's text as a list of lines without their newlines, with undo history and per-line
 * syntax colouring, and offers character and word movement over UTF-8 bytes. Replace records a
 * step for undo and hands the change to ApplyRaw; Undo and Redo replay recorded steps through
 * ApplyRaw too, without recording new ones. ApplyRaw keeps the byte count, the colour entries and
 * the remembered line start in step with the lines, and marks where colouring must resume. Tokens
 * then recolours lazily, from that mark down to the line asked for.
 */
#include "ui/editor/buffer.h"

#include <algorithm>

namespace bexlune::ui::editor {

namespace {

bool Continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

bool Blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Returns at least one line, even for empty text, and a final newline yields an empty last line:
// "a\r\nb\n" gives "a", "b" and "". A lone CR stays in its line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') end--;  // CRLF files read as lines
    out.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace

// Moves at least one byte, so a loop over malformed text still ends. In "é" (c3 a9) index 0 leads
// to 2.
size_t NextChar(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  i++;
  while (i < s.size() && Continuation(static_cast<unsigned char>(s[i]))) i++;
  return i;
}

size_t PrevChar(std::string_view s, size_t i) {
  if (i == 0) return 0;
  i = std::min(i, s.size());
  i--;
  while (i > 0 && Continuation(static_cast<unsigned char>(s[i]))) i--;
  return i;
}

// Every byte of a multibyte character counts as a word byte, so word movement never stops inside
// one, and non-ASCII letters and symbols alike join words.
bool WordByte(unsigned char c) {
  return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Skips blanks, then one run of the same class, word or punctuation: in "foo  ++" index 7 leads to
// 5, and 5 leads to 0.
size_t WordLeft(std::string_view s, size_t i) {
  i = std::min(i, s.size());
  while (i > 0 && Blank(static_cast<unsigned char>(s[i - 1]))) i--;
  if (i == 0) return 0;
  bool word = WordByte(static_cast<unsigned char>(s[i - 1]));
  while (i > 0 && !Blank(static_cast<unsigned char>(s[i - 1])) &&
         WordByte(static_cast<unsigned char>(s[i - 1])) == word) {
    i--;
  }
  return i;
}

size_t WordRight(std::string_view s, size_t i) {
  while (i < s.size() && Blank(static_cast<unsigned char>(s[i]))) i++;
  if (i >= s.size()) return s.size();
  bool word = WordByte(static_cast<unsigned char>(s[i]));
  while (i < s.size() && !Blank(static_cast<unsigned char>(s[i])) && WordByte(static_cast<unsigned char>(s[i])) == word) {
    i++;
  }
  return i;
}

std::pair<size_t, size_t> WordAt(std::string_view s, size_t i) {
  i = std::min(i, s.size());
  auto is = [&](size_t k) { return WordByte(static_cast<unsigned char>(s[k])); };
  // A position just after a word still belongs to it: in "foo+" index 3 gives 0 to 3, not the plus
  // sign.
  bool onWord = (i < s.size() && is(i)) || (i > 0 && is(i - 1));
  if (!onWord) {
    // A run of blanks, or one punctuation character.
    if (i < s.size() && !Blank(static_cast<unsigned char>(s[i]))) return {i, NextChar(s, i)};
    size_t a = i, b = i;
    while (a > 0 && Blank(static_cast<unsigned char>(s[a - 1]))) a--;
    while (b < s.size() && Blank(static_cast<unsigned char>(s[b]))) b++;
    return {a, b};
  }
  size_t a = i, b = i;
  while (a > 0 && is(a - 1)) a--;
  while (b < s.size() && is(b)) b++;
  return {a, b};
}

TextBuffer::TextBuffer(std::string_view text) : lines_(SplitLines(text)) {
  colours_.resize(lines_.size());
  // One newline between each pair of lines; SplitLines never returns an empty list, so this cannot
  // wrap below zero.
  bytes_ = lines_.size() - 1;
  for (const auto& l : lines_) bytes_ += l.size();
}

std::string TextBuffer::Text() const {
  std::string out;
  TextInto(out);
  return out;
}

void TextBuffer::TextInto(std::string& out) const {
  out.clear();
  out.reserve(Bytes());
  for (size_t i = 0; i < lines_.size(); i++) {
    if (i) out += '\n';
    out += lines_[i];
  }
}

size_t TextBuffer::Bytes() const { return bytes_; }

// Appends to out without clearing it, unlike TextInto. Offsets count the newlines between lines as
// one byte each, and an end past the text is cut to its length.
void TextBuffer::ReadInto(size_t from, size_t to, std::string& out) const {
  to = std::min(to, bytes_);
  if (from >= to) return;
  out.reserve(out.size() + (to - from));
  // Each line is followed by its "\n" but the last: [start, start + size].
  size_t l = near_.at <= from ? near_.line : 0;
  // This also moves near_ to the starting line, so reading on in successive chunks need not walk
  // from the top again.
  size_t start = StartOf(l);
  while (l + 1 < lines_.size() && start + lines_[l].size() < from) start += lines_[l++].size() + 1;
  for (size_t at = from; at < to; l++) {
    const std::string& line = lines_[l];
    size_t in = at - start;  // may be line.size(): the line's "\n"
    if (in < line.size()) {
      size_t n = std::min(line.size() - in, to - at);
      out.append(line, in, n);
      at += n;
    }
    if (at < to) {
      out += '\n';
      at++;
    }
    start += line.size() + 1;
  }
}

std::string TextBuffer::TextIn(Pos from, Pos to) const {
  from = Clamp(from);
  to = Clamp(to);
  if (to < from) std::swap(from, to);
  if (from.Line == to.Line) return lines_[from.Line].substr(from.Col, to.Col - from.Col);
  std::string out = lines_[from.Line].substr(from.Col);
  for (size_t l = from.Line + 1; l < to.Line; l++) {
    out += '\n';
    out += lines_[l];
  }
  out += '\n';
  out += lines_[to.Line].substr(0, to.Col);
  return out;
}

// A line past the last gives the end of the text; a column inside a multibyte character moves back
// to its first byte, so edits never split one.
Pos TextBuffer::Clamp(Pos p) const {
  if (p.Line >= lines_.size()) return End();
  const std::string& l = lines_[p.Line];
  p.Col = std::min(p.Col, l.size());
  while (p.Col > 0 && p.Col < l.size() && Continuation(static_cast<unsigned char>(l[p.Col]))) p.Col--;
  return p;
}

size_t TextBuffer::StartOf(size_t line) const {
  line = std::min(line, lines_.size() - 1);
  if (near_.line >= lines_.size()) near_ = {};
  // From the text's start when that is nearer than the last place looked at.
  if (line < near_.line && line < near_.line - line) near_ = {};
  while (near_.line < line) near_.at += lines_[near_.line++].size() + 1;
  while (near_.line > line) near_.at -= lines_[--near_.line].size() + 1;
  return near_.at;
}

size_t TextBuffer::Offset(Pos p) const {
  p = Clamp(p);
  return StartOf(p.Line) + p.Col;
}

Pos TextBuffer::At(size_t offset) const {
  for (size_t l = 0; l < lines_.size(); l++) {
    if (offset <= lines_[l].size()) return Clamp({l, offset});
    offset -= lines_[l].size() + 1;
  }
  return End();
}

// Makes the change without touching the history and returns the end of the inserted text. The
// removed text is copied out before any line changes.
Pos TextBuffer::ApplyRaw(Pos from, Pos to, std::string_view text, std::string* removed) {
  from = Clamp(from);
  to = Clamp(to);
  if (to < from) std::swap(from, to);
  if (removed) *removed = TextIn(from, to);
  const size_t was = bytes_;
  // Lines from from.Line on change: the place looked at moves back to it.
  if (near_.line > from.Line) StartOf(from.Line);
  if (from.Line == to.Line) {
    bytes_ -= to.Col - from.Col;
  } else {
    bytes_ -= lines_[from.Line].size() - from.Col + to.Col + (to.Line - from.Line);
    for (size_t l = from.Line + 1; l < to.Line; l++) bytes_ -= lines_[l].size();
  }
  const size_t gone = was - bytes_;
  // Must be copied before the first line is cut, since both ends may be on that line.
  std::string tail = lines_[to.Line].substr(to.Col);
  std::vector<std::string> added = SplitLines(text);
  bytes_ += added.size() - 1;
  for (const auto& a : added) bytes_ += a.size();
  std::string& first = lines_[from.Line];
  first.resize(from.Col);
  first += added[0];
  Pos end{from.Line, first.size()};
  // Lines between: the old ones (from.Line+1 .. to.Line) go, the new ones come.
  size_t oldExtra = to.Line - from.Line, newExtra = added.size() - 1;
  if (newExtra > 0) end = {from.Line + newExtra, added.back().size()};
  // Only the difference in line count is erased or inserted; the loop below overwrites the rest.
  // Replacing three line breaks with one drops two lines. colours_ gets the same operation at the
  // same index, so each later line keeps its own colouring.
  if (oldExtra > newExtra) {
    lines_.erase(lines_.begin() + long(from.Line + 1 + newExtra), lines_.begin() + long(from.Line + 1 + oldExtra));
    colours_.erase(colours_.begin() + long(from.Line + 1 + newExtra), colours_.begin() + long(from.Line + 1 + oldExtra));
  } else if (newExtra > oldExtra) {
    lines_.insert(lines_.begin() + long(from.Line + 1 + oldExtra), newExtra - oldExtra, std::string());
    colours_.insert(colours_.begin() + long(from.Line + 1 + oldExtra), newExtra - oldExtra, LineColour{});
  }
  for (size_t k = 1; k <= newExtra; k++) lines_[from.Line + k] = std::move(added[k]);
  lines_[end.Line] += tail;
  for (size_t l = from.Line; l <= end.Line; l++) colours_[l].valid = false;
  // Lines below stay valid but may now start in another state, so Tokens has to check them again
  // from here.
  dirtyFrom_ = std::min(dirtyFrom_, from.Line);
  version_++;
  // Holds just the latest edit: undoing a group of three steps raises version_ by three and leaves
  // the last step's change here. The final value is the number of bytes inserted.
  change_ = Change{version_, from, gone, bytes_ + gone - was};
  return end;
}

// Decides whether a step extends the last undo group. It needs mergeable_ as the previous edit
// left it, so Replace calls it before setting the flag.
bool TextBuffer::Joins(const Step& next) const {
  if (!mergeable_ || undo_.empty() || undo_.back().steps.empty()) return false;
  const Step& last = undo_.back().steps.back();
  if (last.kind != next.kind) return false;
  switch (next.kind) {
    case EditKind::Typing: {
      if (!next.removed.empty() || !last.removed.empty()) return false;
      // Assumes the last text had no newline; after a typed one the next position is on another
      // line, so a new group starts.
      Pos lastEnd{last.at.Line, last.at.Col + last.inserted.size()};
      if (next.at != lastEnd) return false;
      // A word typed after blanks starts a new group.
      bool lastBlank = !last.inserted.empty() && Blank(static_cast<unsigned char>(last.inserted.back()));
      bool nextBlank = !next.inserted.empty() && Blank(static_cast<unsigned char>(next.inserted.front()));
      // A blank stays with the word before it: typing "ab", a space and "c" gives the groups "ab "
      // and "c".
      return !(lastBlank && !nextBlank);
    }
    case EditKind::Backspace:
      // Each backspace must end where the last one began: after one at column 5, removing one byte
      // at column 4 joins, as 4 + 1 = 5.
      return next.inserted.empty() && next.at.Line == last.at.Line &&
             next.at.Col + next.removed.size() == last.at.Col && next.removed.find('\n') == std::string::npos;
    case EditKind::Delete:
      return next.inserted.empty() && next.at == last.at && next.removed.find('\n') == std::string::npos;
    default:
      return false;
  }
}

Pos TextBuffer::Replace(Pos from, Pos to, std::string_view text, EditKind kind, Selection before) {
  from = Clamp(from);
  to = Clamp(to);
  if (to < from) std::swap(from, to);
  // A change of nothing leaves the history, the redo list and the version alone.
  if (from == to && text.empty()) return from;
  Step step;
  step.at = from;
  step.kind = kind;
  step.before = before;
  Pos end = ApplyRaw(from, to, text, &step.removed);
  step.inserted.assign(text);
  // CRLF in pasted text is kept as lines: record what the buffer now holds.
  if (step.inserted.find('\r') != std::string::npos) step.inserted = TextIn(from, end);
  step.after = Selection{end, end};
  if (Joins(step)) {
    undo_.back().steps.push_back(std::move(step));
  } else {
    undo_.push_back(Group{{std::move(step)}});
  }
  mergeable_ = kind == EditKind::Typing || kind == EditKind::Backspace || kind == EditKind::Delete;
  // Undone steps hold positions in the text as it was before this edit, so they can no longer be
  // replayed.
  redo_.clear();
  return end;
}

// The whole text is replaced as one ordinary step, so it can be undone and the redo list is
// dropped.
void TextBuffer::SetText(std::string_view text, Selection before) {
  Replace({0, 0}, End(), text, EditKind::Other, before);
  mergeable_ = false;
}

namespace {
Pos EndOf(Pos at, std::string_view text) {
  size_t nl = text.rfind('\n');
  if (nl == std::string_view::npos) return {at.Line, at.Col + text.size()};
  return {at.Line + size_t(std::count(text.begin(), text.end(), '\n')), text.size() - nl - 1};
}
}  // namespace

std::optional<Selection> TextBuffer::Undo() {
  if (undo_.empty()) return std::nullopt;
  Group g = std::move(undo_.back());
  undo_.pop_back();
  // Last step first, since each step's position refers to the text the earlier ones left.
  for (auto it = g.steps.rbegin(); it != g.steps.rend(); ++it) {
    ApplyRaw(it->at, EndOf(it->at, it->inserted), it->removed, nullptr);
  }
  // The selection from before the group's first step; Redo returns the one after its last.
  Selection sel = g.steps.front().before;
  redo_.push_back(std::move(g));
  mergeable_ = false;
  return sel;
}

std::optional<Selection> TextBuffer::Redo() {
  if (redo_.empty()) return std::nullopt;
  Group g = std::move(redo_.back());
  redo_.pop_back();
  for (const Step& s : g.steps) ApplyRaw(s.at, EndOf(s.at, s.removed), s.inserted, nullptr);
  Selection sel = g.steps.back().after;
  undo_.push_back(std::move(g));
  mergeable_ = false;
  return sel;
}

void TextBuffer::ClearHistory() {
  undo_.clear();
  redo_.clear();
  mergeable_ = false;
}

void TextBuffer::SetLanguage(std::shared_ptr<const editorlang::Language> lang) {
  if (lang == lang_) return;
  lang_ = std::move(lang);
  for (auto& c : colours_) c.valid = false;
  dirtyFrom_ = 0;
}

const std::vector<editorlang::EditorToken>& TextBuffer::Tokens(size_t line) {
  line = std::min(line, lines_.size() - 1);
  // Lines above dirtyFrom_ are already right, so asking for one of them costs nothing.
  for (size_t i = dirtyFrom_; i <= line; i++) {
    LineColour& c = colours_[i];
    editorlang::LineState in = i == 0 ? 0 : colours_[i - 1].out;
    // An edit that leaves a line's end state unchanged stops here for the lines below: they are
    // checked but not tokenized again.
    if (c.valid && c.in == in) continue;
    c.tokens.clear();
    c.in = in;
    const std::string& text = lines_[i];
    if (!lang_ || !lang_->Tokenize || text.size() > kMaxColouredLine) {
      if (!text.empty()) c.tokens.push_back({uint32_t(text.size()), editorlang::ClassPlain});
      // Uncoloured lines hand their starting state on unchanged.
      c.out = in;
    } else {
      c.out = lang_->Tokenize->Tokenize(text, in, c.tokens);
    }
    c.valid = true;
    tokenized_++;
  }
  dirtyFrom_ = std::max(dirtyFrom_, line + 1);
  return colours_[line].tokens;
}

std::optional<editorlang::LineState> TextBuffer::StartState(size_t line) {
  line = std::min(line, lines_.size() - 1);
  if (!lang_ || !lang_->Tokenize) return std::nullopt;
  // Lines too long to colour keep the state they started in, which the
  // language's tokenizer need not.
  for (size_t i = 0; i <= line; i++)
    if (lines_[i].size() > kMaxColouredLine) return std::nullopt;
  // Brings colouring up to date through this line, so its stored starting state is current.
  Tokens(line);
  return colours_[line].in;
}

}  // namespace bexlune::ui::editor
