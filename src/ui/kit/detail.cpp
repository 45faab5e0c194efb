#include "ui/kit/detail.h"

#include <sys/random.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/jsontext.h"
#include "ui/kit/sql.h"
#include "ui/platform/linebreak.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::FontStyle;
using platform::Key;
using platform::MenuItem;
using platform::Mods;
using platform::Role;

std::string group(int64_t n) {
  // The magnitude as unsigned, so the most negative number has one too.
  uint64_t m = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string digits = std::to_string(m);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (n < 0) out.push_back('-');
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

namespace {

int64_t chars(std::string_view s) { return int64_t(CountCodePoints(s)); }

std::string count(int64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? "1 " + std::string(one) : group(n) + " " + std::string(many);
}

// "12 characters", with " · 3 lines" when there is more than one line.
std::string textMeta(std::string_view text) {
  const int64_t n = chars(text);
  const int64_t lines = 1 + std::count(text.begin(), text.end(), '\n');
  std::string m = count(n, "character", "characters");
  if (lines > 1) m += " \u00b7 " + group(lines) + " lines";
  return m;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a "\x…" text, or false when it is not one.
bool decodeHex(std::string_view text, std::string& out) {
  if (!text.starts_with("\\x")) return false;
  std::string_view h = text.substr(2);
  if (h.size() % 2 != 0) return false;
  out.clear();
  out.reserve(h.size() / 2);
  for (size_t i = 0; i < h.size(); i += 2) {
    int a = nibble(h[i]), b = nibble(h[i + 1]);
    if (a < 0 || b < 0) return false;
    out.push_back(static_cast<char>(a << 4 | b));
  }
  return true;
}

}  // namespace

std::string HexDump(std::string_view bytes) {
  if (bytes.empty()) return {};
  static constexpr char digits[] = "0123456789abcdef";
  size_t last = bytes.size() - 1;
  int width = 4;
  for (size_t v = last >> 16; v > 0; v >>= 4) width++;
  std::string out;
  size_t lines = (bytes.size() + 7) / 8;
  out.reserve(lines * (size_t(width) + 36));
  for (size_t at = 0; at < bytes.size(); at += 8) {
    if (at > 0) out.push_back('\n');
    for (int d = width - 1; d >= 0; d--) out.push_back(digits[(at >> (d * 4)) & 0xF]);
    out.push_back(' ');
    for (size_t k = 0; k < 8; k++) {
      out.push_back(' ');
      if (at + k < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[at + k]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
      } else {
        out.append("  ");
      }
    }
    out.append("  ");
    for (size_t k = at; k < std::min(at + 8, bytes.size()); k++) {
      auto b = static_cast<unsigned char>(bytes[k]);
      out.push_back(b >= 32 && b <= 126 ? char(b) : '.');
    }
  }
  return out;
}

std::pair<std::string, std::string> DetailFormat(uint8_t kind, bool null, std::string_view text) {
  if (null) return {std::string(), "NULL"};
  if (kind == DetailJSON) {
    std::string meta = "JSON \u00b7 " + count(chars(text), "character", "characters");
    if (auto shown = IndentJSON(text)) return {std::move(*shown), std::move(meta)};
    // Too deep or too large to lay out: shown as stored, still JSON.
    if (ValidJSON(text)) return {std::string(text), std::move(meta)};
  }
  if (kind == DetailBinary) {
    std::string bytes;
    if (decodeHex(text, bytes)) {
      std::string meta = "Binary \u00b7 " + count(int64_t(bytes.size()), "byte", "bytes");
      std::string_view dumped = bytes;
      if (bytes.size() > HexDumpLimit) {
        meta += " \u00b7 the first " + group(int64_t(HexDumpLimit)) + " shown";
        dumped = dumped.substr(0, HexDumpLimit);
      }
      return {HexDump(dumped), std::move(meta)};
    }
  }
  return {std::string(text), textMeta(text)};
}

float FitMonoSize(float size, float room, size_t columns) {
  float perEm = platform::MeasureWidth(MonoFont(100), "0") / 100;
  if (perEm <= 0 || columns == 0 || room <= 0) return size;
  return std::max(8.0f, std::min(size, std::floor(room / (perEm * float(columns)) * 4) / 4));
}

std::string detailMeta(uint8_t kind, std::string_view text) {
  if (kind == DetailJSON && ValidJSON(text)) return "JSON \u00b7 " + count(chars(text), "character", "characters");
  return textMeta(text);
}

std::string currentText(std::chrono::system_clock::time_point t, int form, bool zone) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out;
  if (form == 1) {
    out = fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    out = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (form == 2) out += fmt::format(" {:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (form == 3) out += " 00:00:00";
  }
  if (zone && form != 0) {
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, off % 3600 / 60);
  }
  return out;
}

bool randomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += size_t(r);
  }
  return true;
}

std::string newUUID() {
  unsigned char b[16];
  if (!randomBytes(b, sizeof b)) {
    // A UUID from no randomness would repeat: better no value at all.
    throw std::runtime_error("kit: no random numbers: the system's secure random source failed");
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0xF]);
  }
  return out;
}

// ---- the pane's state ----

bool DetailPaneState::sync(const DetailPaneProps& p) {
  if (p.Row != row) {
    drafts.clear();
    menus.clear();
    fields.clear();
    row = p.Row;
  }
  if (p.Version == 0 || p.Version != fieldsOf) {
    fields.clear();
    fieldsOf = p.Version;
  }
  if (focus > 0) {
    if (focusAt < 0) {
      focusAt = p.Cursor;
      focusRow = p.Row;
    } else if (p.Cursor != focusAt || p.Row != focusRow) {
      focus = 0;
    }
  }
  if (shown && atRow == p.Row && at == p.Cursor) return false;
  shown = true;
  atRow = p.Row;
  at = p.Cursor;
  return true;
}

detailDraft& DetailPaneState::draft(int i, const DetailField& fd) {
  detailDraft& d = drafts[i];
  if (d.of.set && d.of.kind == fd.Kind && d.of.def == fd.Default && fd.Holds(d.of.value)) return d;
  if (d.pushedOK && d.base.kind == fd.Kind && fd.Holds(d.pushed)) {
    // The echo of the user's own typing: the draft stays as typed. A large
    // value is not kept twice: what was reported becomes what was seen.
    if (d.large) {
      d.of = detailOf{fd.Kind, std::move(d.pushed), fd.Default, true};
      d.pushed = Cell{};
      d.pushedOK = false;
      return d;
    }
    d.of = detailOf{fd.Kind, fd.Copy(), fd.Default, true};
    return d;
  }
  // Changed from outside: an editor over the old value is dropped (one
  // being typed into is made again from the new value).
  d.big.reset();
  d.large = !fd.Value.Null && fd.Kind != DetailBinary && fd.Text().size() > LongTextBytes;
  if (d.large) {
    // Shown as stored, from the value itself: no copy in draft or text, no
    // re-indenting; typed into through the code editor (see field).
    d.meta = fd.Kind == DetailJSON && ValidJSON(fd.Text())
                 ? "JSON \u00b7 " + count(chars(fd.Text()), "character", "characters")
                 : textMeta(fd.Text());
    // Not copied: the pane shows the described field's own text, and a
    // new description is formatted again (until an editor is opened over
    // it, which keeps the value it was made from here).
    d.of = detailOf{fd.Kind, Cell{fd.Value.Null, std::string()}, fd.Default, true};
    d.base = detailOf{fd.Kind, Cell{}, fd.Default, true};
    d.draft.clear();
    d.sent.clear();
    d.text.clear();
    d.pushedOK = false;
    d.reload = true;
    return d;
  }
  detailOf now{fd.Kind, fd.Copy(), fd.Default, true};
  d.of = now;
  d.base = std::move(now);
  auto [text, meta] = DetailFormat(fd.Kind, fd.Value.Null, fd.Text());
  d.draft = text;
  d.sent = text;
  d.text = std::move(text);
  d.meta = std::move(meta);
  d.pushedOK = false;
  d.reload = true;
  return d;
}

void DetailPaneState::push(int i, detailDraft& d) {
  if (d.draft == d.sent) return;
  d.sent = d.draft;
  DetailStage s{i, Cell{false, d.draft}, false};
  if (d.draft == d.text) {
    // The shown text typed back: exactly what the database has (NULL,
    // DEFAULT, compact JSON).
    s.Value = d.base.value;
    s.Default = d.base.def;
  }
  d.pushed = s.Value;
  d.pushedOK = true;
  d.meta = detailMeta(d.base.kind, d.draft);
  autoStages.push_back(std::move(s));
}

std::vector<valueItem> DetailPaneState::valueMenu(int i, const DetailField& fd) const {
  std::vector<valueItem> items;
  auto separate = [&] {
    if (!items.empty()) items.push_back({MenuItem::Separator(), nullptr});
  };
  // A fixed value, disabled when the field holds exactly it.
  auto fixed = [&](std::string id, std::string label, bool null, std::string text) {
    MenuItem m = MenuItem::Action(std::move(label));
    m.Id = std::move(id);
    m.Disabled = !fd.Default && fd.Holds(Cell{null, text});
    items.push_back({std::move(m), [i, null, text] { return DetailStage{i, Cell{null, text}, false}; }});
  };
  auto now = [&](std::string id, std::string label, int form) {
    MenuItem m = MenuItem::Action(std::move(label));
    m.Id = std::move(id);
    bool zone = fd.Zone;
    items.push_back({std::move(m), [i, form, zone] {
                       return DetailStage{i, Cell{false, currentText(detailClock(), form, zone)}, false};
                     }});
  };
  {
    MenuItem m = MenuItem::Action("Set to NULL");
    m.Id = "null";
    m.Disabled = fd.NotNull || (fd.Value.Null && !fd.Default);
    items.push_back({std::move(m), [i] { return DetailStage{i, Cell{true, {}}, false}; }});
  }
  if (fd.Quick & QuickEmpty) {
    separate();
    fixed("empty", "Set to empty", false, "");
  }
  if (fd.Quick & (QuickBoolTF | QuickBoolDigit)) {
    separate();
    bool digits = fd.Quick & QuickBoolDigit;
    fixed("true", "Set to true", false, digits ? "1" : "t");
    fixed("false", "Set to false", false, digits ? "0" : "f");
  }
  if (fd.Quick & QuickZero) {
    separate();
    fixed("zero", "Set to 0", false, "0");
  }
  if (fd.Quick & QuickJSON) {
    separate();
    fixed("object", "Set to {}", false, "{}");
    fixed("array", "Set to []", false, "[]");
    fixed("json-null", "Set to JSON null", false, "null");
  }
  if (fd.Quick & QuickUUID) {
    separate();
    MenuItem m = MenuItem::Action("Set to new UUID");
    m.Id = "uuid";
    items.push_back({std::move(m), [i] { return DetailStage{i, Cell{false, detailUUID()}, false}; }});
  }
  switch (fd.Now) {
    case NowDate:
      separate();
      now("date", "Set to current date", 0);
      break;
    case NowTime:
      separate();
      now("time", "Set to current time", 1);
      break;
    case NowDateTime:
      separate();
      now("datetime", "Set to current date and time", 2);
      now("day", "Set to current date", 3);
      break;
    default:
      break;
  }
  if (fd.Quick & QuickDefault) {
    separate();
    MenuItem m = MenuItem::Action("Set to default");
    m.Id = "default";
    m.Disabled = fd.Default;
    items.push_back({std::move(m), [i] { return DetailStage{i, Cell{}, true}; }});
  }
  return items;
}

std::vector<DetailStage> DetailPaneState::take() {
  std::vector<DetailStage> out = std::move(autoStages);
  out.insert(out.end(), std::make_move_iterator(menuStages.begin()), std::make_move_iterator(menuStages.end()));
  autoStages.clear();
  menuStages.clear();
  return out;
}

// ---- the pane ----

namespace {

FontStyle mono(float size, float weight = 400) { return MonoFont(size, weight); }

// A value over LongTextBytes being typed into: the code editor over a copy
// made once, laid out by the lines in view. Every change is reported as
// the whole text (one copy per change, none per frame). Returns the
// editor's element; it is added to `holder`.
Element bigEditor(Frame& f, DetailPaneState& st, detailDraft& d, int i, const DetailField& fd, Element& holder) {
  const auto& tk = theme::Of(f);
  if (!d.big) {
    d.big = std::make_shared<editor::EditorState>();
    d.big->Buffer = std::make_shared<editor::TextBuffer>(fd.Text());
    // What it was made from, so that a caller describing the field each
    // frame does not have it dropped as changed from outside.
    d.of.value = fd.Copy();
    d.big->LineNumbers = false;
    d.big->IndentGuides = false;
    d.big->Folding = false;
    d.big->HighlightActiveLine = false;
    d.big->ScrollPastEnd = false;
    d.big->LineHeight = 1.35f;
    // Enter (or Ctrl+Enter) saves the row and Shift+Enter starts a new
    // line; Tab moves on to the next field, as from the other value
    // editors.
    d.big->KeyBindings = {
        {Key::Enter, Mods::None}, {Key::Enter, Mods::Ctrl}, {Key::Tab, Mods::None}, {Key::Tab, Mods::Shift}};
    d.focusEditor = true;
  }
  editor::EditorState& ed = *d.big;
  ed.Font = mono(theme::CellFontSize);
  ed.AccessibleLabel = fd.Column + " value";
  ed.Theme = editorTheme(f, tk);
  ed.Theme.Background = tk.Milk;
  editor::EditorResult r = editor::CodeEditor(f, ed);
  r.El.ClaimTab(false);
  r.El.Height(std::round(ed.Font.Size * ed.LineHeight) * 10 + 8).Grow(1);
  if (d.focusEditor) {
    r.El.Focus();
    d.focusEditor = false;
    d.editing = 2;
    f.Redraw();
  } else if (!r.El.Focused()) {
    // Left: back to the view once it has been away a frame.
    if (--d.editing <= 0) d.editing = 0;
    f.Redraw();
  } else {
    d.editing = 2;
  }
  if (st.focus > 0 && st.focusAt == i) d.focusEditor = !r.El.Focused();
  if (r.Changed) {
    std::string text = ed.Buffer->Text();
    d.meta = detailMeta(d.base.kind, text);
    DetailStage s{i, Cell{false, std::move(text)}, false};
    d.pushed = s.Value;
    d.pushedOK = true;
    st.autoStages.push_back(std::move(s));
    f.Redraw();
  }
  holder.Add(r.El);
  return r.El;
}

Element field(Frame& f, DetailPaneState& st, const DetailPaneProps& p, int i) {
  const auto& tk = theme::Of(f);
  // Described afresh unless the caller's version says nothing changed.
  auto kept = p.Version != 0 ? st.fields.find(i) : st.fields.end();
  bool fresh = kept == st.fields.end();
  if (fresh) kept = st.fields.insert_or_assign(i, p.Field(i)).first;
  const DetailField& fd = kept->second;
  detailDraft& d = fresh || !st.drafts.contains(i) ? st.draft(i, fd) : st.drafts[i];
  bool cursor = i == p.Cursor;
  bool editable = fd.Editable && fd.Kind != DetailBinary;
  bool typeable = editable;
  auto box = f.Column().Padding(12, 6, 12, 6).Gap(2).Shrink(0).SetRole(Role::ListItem).Label(fd.Column);
  if (cursor) box.Background(tk.SelectSoft);
  auto scope = f.Scope(uint64_t(i));

  // A large value being typed into goes to the code editor.
  bool bigEdit = d.large && typeable && (d.editing > 0 || (st.focus > 0 && st.focusAt == i));
  // The value editor first, to know whether the focus is inside the field.
  std::string placeholder = fd.Value.Null ? "NULL" : fd.Default ? "DEFAULT" : "";
  platform::TextInputOptions opts;
  opts.Disabled = !typeable;
  platform::Frame::TextField ed;
  platform::Element typing;  // the element that has the focus while typing
  if (bigEdit) {
    ed.El = f.Column().Key("value");
    typing = bigEditor(f, st, d, i, fd, ed.El);
  } else if (d.large) {
    ed.El = f.Column();
    ed.El.Key("value").SetRole(Role::Text);
    ed.El.Add(LongText(f, "rows", d.view, fd.Text(), mono(theme::CellFontSize), 10));
    if (typeable) {
      ed.El.Focusable();
      if (ed.El.Clicked() || ed.El.Focused()) {
        d.editing = 2;
        d.focusEditor = true;
        f.Redraw();
      }
    }
  } else {
    ed = f.TextArea("value", d.draft, 1, 10, placeholder, opts);
    typing = ed.El;
    if (d.focusEditor) {
      ed.El.Focus();
      d.focusEditor = false;
    } else if (d.editing > 0 && !ed.El.Focused()) {
      // Left: back to the wrapped view once it has been away a frame.
      d.editing--;
      f.Redraw();
    } else if (d.editing > 0) {
      d.editing = 2;
    }
  }
  if (float w = ed.El.LastRect().W; w > 0) d.room = w;
  if (d.reload) {
    // The value changed from outside: the editor shows it, also mid-edit.
    if (ed.State) ed.SetText(d.draft);
    d.reload = false;
  }
  bool active = cursor || (p.Types == TypesActive && ed.El.Focused());
  FontStyle font = mono(theme::CellFontSize);
  if (fd.Kind == DetailBinary && d.meta.starts_with("Binary")) {
    // A dump's lines are as wide as they are: at a large grid font the
    // dump takes a smaller size so that a whole line fits the editor.
    size_t widest = d.text.find('\n');
    if (widest == std::string::npos) widest = d.text.size();
    float room = ed.El.LastRect().W > 0 ? ed.El.LastRect().W : 340 - 24;
    font.Size = FitMonoSize(font.Size, room - (8 + 28 + 12), widest);  // less the padding and text inset
  }
  ed.El.Key("value").Font(font).Background(tk.Milk).Radius(5).MinHeight(0).Padding(8, 4, 28, 4)
      .Border(1, fd.Staged ? tk.Butter : cursor ? tk.Select : tk.LineStrong)
      .TextColor(tk.Hide);
  if (!bigEdit) ed.El.Label(fd.Column + " value");  // else the editor inside carries it
  if (!typeable) ed.El.Opacity(1);
  if (st.focus > 0 && st.focusAt == i) {
    st.focus--;
    if (typeable && !bigEdit) ed.El.Focus();
  }

  auto name = f.Row().Gap(8).AlignItems(Align::Center);
  name.Add(f.Text(OneLineText(fd.Column).first, mono(12.5f, 600)).Ellipsis().Shrink(1).MinWidth(0));
  name.Add(f.Spacer());
  if (p.Types == TypesAll || (p.Types == TypesActive && active)) {
    name.Add(f.Text(fd.Type, mono(11)).TextColor(tk.Muted).Ellipsis().Shrink(1).MinWidth(0));
  }
  box.Add(name);

  auto holder = f.Column();  // the editor with the menu button over its corner
  holder.Add(ed.El);
  if (typeable) {
    if (d.draft != d.sent) {
      st.push(i, d);
      f.Redraw();
    }
    // Enter activates the field as in a form: the row is saved, never a
    // line break staged unseen; Shift+Enter starts a new line (the field
    // grows to show it).
    f.KeyHook(typing.Valid() ? typing : ed.El, {Key::Enter}, [&](Key k, Mods m) {
      if (k != Key::Enter || (m != Mods::Ctrl && m != Mods::None)) return false;
      st.save = true;
      f.Redraw();
      return true;
    });
  }
  if (editable) {
    auto menu = Button(f, "", {.Style = ButtonBorderless, .Small = true, .Icon = "chevron-down",
                               .AccessibleLabel = "Set " + fd.Column + " to\u2026"});
    menu.Key("menu").Absolute(std::nullopt, 3, 3);
    platform::MenuState& ms = st.menus[i];
    if (menu.Clicked()) ms.Open = !ms.Open;
    holder.Add(menu);
    if (ms.Open) {
      std::vector<valueItem> items = st.valueMenu(i, fd);
      std::vector<MenuItem> shown;
      shown.reserve(items.size());
      for (const auto& it : items) shown.push_back(it.Item);
      auto r = platform::Menu(f, menu, ms, shown, platform::Placement::BelowEnd);
      if (!r.Chosen.empty()) {
        for (const auto& it : items) {
          if (it.Item.Key() == r.Chosen && it.Make) st.menuStages.push_back(it.Make());
        }
      }
    }
  }
  box.Add(holder);

  // A column left to its default has no text of its own to describe.
  if (fd.Staged ||
      (!fd.Value.Null && !fd.Default && (fd.Kind != DetailText || d.large || d.draft.find('\n') != std::string::npos))) {
    auto meta = f.Row().Gap(6).AlignItems(Align::Center).FontSize(11.5f).TextColor(tk.Muted);
    meta.Add(f.Text(d.meta).Ellipsis().Shrink(1).MinWidth(0));
    if (fd.Staged) meta.Add(f.Text("\u00b7 staged, not committed").TextColor(tk.ButterInk).Shrink(0));
    box.Add(meta);
  }
  if (!fd.Why.empty()) box.Add(f.Text(fd.Why).FontSize(11.5f).TextColor(tk.Muted).Wrap());
  return box;
}

}  // namespace

DetailPaneResult DetailPane(Frame& f, Element& into, DetailPaneState& st, const DetailPaneProps& p) {
  const auto& tk = theme::Of(f);
  DetailPaneResult res;
  bool reveal = st.sync(p);
  auto pane = f.Column().Key("detail-pane").Width(340).Shrink(0).AlignSelf(Align::Stretch)
                  .Background(tk.Sunken).SetRole(Role::Group).Label("Detail pane");
  EdgeLine(pane, Edge::Left, 1, tk.Line);

  auto head = f.Row().Height(38).Padding(12, 0, 4, 0).Gap(6).AlignItems(Align::Center).Background(tk.Chrome)
                  .Shrink(0);
  EdgeLine(head, Edge::Bottom, 1, tk.Line);
  head.Add(f.Text(p.Title).FontWeight(600).Shrink(0));
  if (!p.Subtitle.empty()) head.Add(f.Text(p.Subtitle, mono(11)).TextColor(tk.Muted).Ellipsis().Shrink(1).MinWidth(0));
  head.Add(f.Spacer());
  auto close = Button(f, "", {.Style = ButtonBorderless, .Small = true, .Icon = "close",
                              .AccessibleLabel = "Close detail pane"});
  close.Key("close");
  res.Close = close.Clicked();
  head.Add(close);
  pane.Add(head);

  if (!p.Note.empty()) {
    auto note = f.Column().Padding(8, 12).Shrink(0);
    EdgeLine(note, Edge::Bottom, 1, tk.Line);
    note.Add(f.Text(p.Note).FontSize(12).TextColor(tk.Muted).Wrap());
    pane.Add(note);
  }

  // The fields list builds only the fields in view; the others are spacers
  // as tall as they were measured (or guessed) to be.
  auto list = f.ScrollY("fields").Grow().MinHeight(0).SetRole(Role::List).Label("Fields of " + p.Title);
  size_t n = size_t(std::max(p.Count, 0));
  platform::Rect view = list.LastRect();
  if (st.heightsRow != p.Row || st.heights.size() != n || st.heightsW != view.W) {
    st.heights.assign(n, 0);
    st.heightsRow = p.Row;
    st.heightsW = view.W;
  }
  auto height = [&](size_t i) { return st.heights[i] > 0 ? st.heights[i] : FieldEstimate; };
  float& off = f.ScrollOffset("fields");
  float viewH = view.H > 0 ? view.H : f.Size().Y;
  if (reveal) st.reveal = true;
  if (st.reveal && p.Cursor >= 0 && size_t(p.Cursor) < n) {
    // The cursor's field into view, again once it has been measured.
    float top = 0;
    for (size_t i = 0; i < size_t(p.Cursor); i++) top += height(i);
    float h = height(size_t(p.Cursor));
    if (top < off) off = top;
    else if (top + h > off + viewH) off = top + h - viewH;
    if (st.heights[size_t(p.Cursor)] > 0 && view.H > 0) st.reveal = false;
    else f.Redraw();
  }
  float y = 0, before = 0, after = 0;
  std::vector<std::pair<size_t, Element>> built;
  for (size_t i = 0; i < n; i++) {
    float h = height(i);
    if (y + h <= off) before += h;
    else if (y >= off + viewH) after += h;
    else built.emplace_back(i, field(f, st, p, int(i)));
    y += h;
  }
  if (before > 0) list.Add(f.Column().Height(before).Shrink(0));
  bool moved = false;
  for (auto& [i, el] : built) {
    float h = el.LastRect().H;
    if (h > 0 && std::abs(h - st.heights[i]) > 0.5f) {
      st.heights[i] = h;
      moved = true;
    }
    list.Add(el);
  }
  if (after > 0) list.Add(f.Column().Height(after).Shrink(0));
  if (moved) f.Redraw();
  pane.Add(list);

  if (p.Editable) {
    auto foot = f.Row().Padding(8, 12).Gap(8).AlignItems(Align::Center).Shrink(0);
    EdgeLine(foot, Edge::Top, 1, tk.Line);
    auto revert = Button(f, "Revert", {.Style = ButtonBorderless, .Small = true, .Disabled = !p.Changed});
    revert.Key("revert");
    Tip(f, revert, "Give this row back what the database has");
    res.Revert = revert.Clicked() && p.Changed;
    auto save = Button(f, "Save this row", {.Style = p.Production ? ButtonProduction : ButtonButter, .Small = true,
                                            .Keys = {"Ctrl", "\u21b5"}, .Disabled = !p.Changed});
    save.Key("save");
    Tip(f, save, "Commit this row's change now, without review; other staged changes stay staged");
    res.Save = save.Clicked() && p.Changed;
    foot.Add({revert, f.Spacer(), save});
    pane.Add(foot);
  }

  into.Add(pane);
  res.Stages = st.take();
  if (st.save) {
    st.save = false;
    res.Save = res.Save || p.Changed;
  }
  return res;
}

}  // namespace bexlune::ui::kit
