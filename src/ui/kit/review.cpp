/*
 * Draws the modal sheet that lists database changes as cards and asks whether to commit them, and
 * a smaller dialog that wants a database name typed before an action. Neither runs any SQL:
 * commit, cancel and discard go back to the caller in the return value, to be acted on there. One
 * gate function decides whether a commit may go ahead, and the button and both Ctrl+Enter paths
 * obey it. What has to outlast a frame (measured card heights, coloured SQL, value comparisons) is
 * kept in ReviewSheetState, and the caller's Version tells when heights and colours are stale.
 * Cards must be built between beginDiffs and endDiffs, because building a card marks the
 * comparisons it still needs.
 */
#include "ui/kit/review.h"
#include "ui/kit/names.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "ui/kit/choice.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/copy.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/icons.h"
#include "ui/kit/jsontext.h"
#include "ui/kit/sql.h"
#include "ui/kit/status.h"
#include "ui/platform/controls.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Color;
using platform::FontStyle;
using platform::Key;
using platform::Mods;
using platform::Role;
using platform::Span;

// Only three kinds have a case; whatever else comes in, ChangeUpdate included, reads as UPDATE.
std::string_view changeKindTag(uint8_t kind) {
  switch (kind) {
    case ChangeInsert: return "INSERT";
    case ChangeDelete: return "DELETE";
    case ChangeDDL: return "DDL";
    default: return "UPDATE";
  }
}

// The text one side of the line-by-line comparison gets. What it returns ends in a line break, so
// equal last lines compare as equal; the exception is an empty string, which gives no line at all.
// JSON is indented first, so a change to one key of a long one-line object shows as a changed line
// and not as a wholly changed value.
std::string diffText(const Cell& v) {
  if (v.Null) return "NULL\n";
  std::string_view t = v.Text;
  size_t a = t.find_first_not_of(" \t\r\n");
  // Text made only of blanks finds no start and skips the JSON attempt. The trimming serves that
  // attempt alone: plain text is compared with its outer blanks kept.
  if (a != std::string_view::npos) {
    std::string_view trimmed = t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
    if (trimmed.front() == '{' || trimmed.front() == '[') {
      // A leading brace or bracket is only a hint. When IndentJSON gives nothing back, the value
      // goes on as plain text.
      if (auto shown = IndentJSON(trimmed)) {
        shown->push_back('\n');
        // The move is needed because *shown is not itself a local variable, so a plain return
        // would copy the string.
        return std::move(*shown);
      }
    }
  }
  if (t.empty()) return {};
  std::string out;
  out.reserve(t.size() + 1);
  out.append(t);
  out.push_back('\n');
  return out;
}

// The size of a value in words, for the grid row whose comparison stands below it. "a\nb" has one
// line break and reads "2 lines"; a text without a break is counted in code points, not bytes.
std::string lines(const Cell& v) {
  if (v.Null) return "NULL";
  auto k = std::count(v.Text.begin(), v.Text.end(), '\n');
  if (k > 0) return std::to_string(k + 1) + " lines";
  return std::to_string(CountCodePoints(v.Text)) + " characters";
}

// Decides which values leave the Before/After grid for a comparison of their own. The limit is in
// bytes: 80 still fit in the grid, 81 do not, and one line break is enough at whatever length.
// NULL is never long.
bool longValue(const Cell& v) {
  return !v.Null && (v.Text.size() > 80 || v.Text.find_first_of("\r\n") != std::string::npos);
}

// Joins the statements with a blank line between them and one line break at the end: A and B give
// "A\n\nB\n". A change's Copy text, when it has one, takes the place of its SQL.
std::string copyText(const std::vector<ReviewChange>& changes) {
  std::string out;
  for (size_t i = 0; i < changes.size(); i++) {
    if (i > 0) out += "\n\n";
    out += changes[i].Copy.empty() ? changes[i].SQL : changes[i].Copy;
  }
  out += "\n";
  return out;
}

// The test behind this message is a plain ==, so "Orders" typed for "orders" is a mismatch.
std::string ConfirmMismatch(std::string_view database) {
  return fmt::format("The typed name is not {}: type it exactly as shown, letter case included.", database);
}

// Returns the first reason that holds, so the order of the tests ranks them: a blocked production
// commit reports Blocked even while the name is still untyped. A null Changes counts as empty and
// returns at once, which is what makes the dereference in the loop below valid.
ReviewGate reviewGate(const ReviewSheetProps& p, const ReviewSheetState& st) {
  size_t n = p.Changes ? p.Changes->size() : 0;
  if (n == 0) return ReviewGate::Empty;
  if (p.Committing) return ReviewGate::Committing;
  if (!p.Blocked.empty()) return ReviewGate::Blocked;
  if (p.Unplanned) return ReviewGate::Unplanned;
  if (p.Env == "production" && st.Confirm != p.Database) return ReviewGate::Confirm;
  // One change that runs outside the transaction is enough to hold the commit until its checkbox
  // is ticked; once it is, the list need not be searched.
  if (!st.Outside) {
    for (const auto& c : *p.Changes) {
      if (c.Outside) return ReviewGate::Outside;
    }
  }
  return ReviewGate::Allowed;
}

// Drops the comparisons that diffOf did not mark as used, so memory is held only for the cards
// being drawn. A card that scrolls away and returns has its values compared anew.
void ReviewSheetState::endDiffs() {
  for (auto it = diffs.begin(); it != diffs.end();) {
    it = used.contains(it->first) ? std::next(it) : diffs.erase(it);
  }
}

// Colours a statement once and reuses the spans on later frames. They live in the cache, so a
// later call with another version or theme clears what an earlier call returned.
const std::vector<Span>& ReviewSheetState::spansOf(const theme::Tokens& tk, bool dark, uint64_t version,
                                                   const ReviewChange& c) {
  // The spans carry colours of the theme, so a switch between light and dark makes them as stale
  // as a new version does.
  if (version != sqlsOf || int(dark) != sqlsDark) {
    sqls.clear();
    sqlsOf = version;
    sqlsDark = int(dark);
  }
  auto [it, made] = sqls.try_emplace(c.ID);
  // The text is compared as well as the ID, so an entry whose statement differs is coloured again
  // even under the same version.
  if (made || it->second.sql != c.SQL) {
    it->second.sql = c.SQL;
    it->second.spans.clear();
    // The spans are built from the ShownSQL form, while the entry is compared by the raw SQL.
    sqlSpans(tk, ShownSQL(c.SQL), it->second.spans);
  }
  return it->second.spans;
}

// Finds or makes the kept comparison of one column of one change, and marks it as used so that
// endDiffs leaves it. The object sits behind a unique_ptr, so the returned reference holds while
// other entries are added; it ends when endDiffs drops the entry or a changed value replaces it.
valueDiff& ReviewSheetState::diffOf(const std::string& id, const std::string& column, const Cell& before,
                                    const Cell& after) {
  // The zero byte keeps the two parts apart: without it, id "a" with column "bc" and id "ab" with
  // column "c" would share one entry.
  std::string key = id;
  key.push_back('\0');
  key += column;
  used[key] = true;
  auto& slot = diffs[key];
  // One oversized side puts both in the large mode, since the two are drawn in the same way.
  bool large = before.Text.size() > LongTextBytes || after.Text.size() > LongTextBytes;
  // Compares nullness, length and address, so the cost does not grow with the text. The kept cell
  // holds no text in this mode; only its Null is read. Equal content at a new address counts as
  // changed, and the entry is rebuilt.
  auto kept = [](const Cell& was, const char* at, size_t size, const Cell& now) {
    return was.Null == now.Null && size == now.Text.size() && at == now.Text.data();
  };
  // A new entry is a null pointer and fails the first test. The mode has to match too, because the
  // fields filled in for one mode are not those the other reads.
  bool same = slot && (large ? slot->large && kept(slot->before, slot->beforeAt, slot->beforeSize, before) &&
                                   kept(slot->after, slot->afterAt, slot->afterSize, after)
                             : !slot->large && slot->before == before && slot->after == after);
  if (!same) {
    // A fresh object instead of an update, so the view states inside it do not carry over from the
    // old text.
    slot = std::make_unique<valueDiff>();
    slot->large = large;
    slot->afterLines = lines(after);
    if (large) {
      // Known by size and place only (the text itself is drawn from the
      // change): a copy of megabytes per comparison is not made.
      slot->before = Cell{before.Null, std::string()};
      slot->after = Cell{after.Null, std::string()};
      slot->beforeAt = before.Text.data();
      slot->afterAt = after.Text.data();
      slot->beforeSize = before.Text.size();
      slot->afterSize = after.Text.size();
    } else {
      slot->before = before;
      slot->after = after;
      // The JSON indenting happens here, once per changed value; frames that find the entry
      // unchanged reuse the result.
      slot->beforeText = diffText(before);
      slot->afterText = diffText(after);
    }
  }
  return *slot;
}

// Stands in for a card's height until the card has been measured. A one-line statement without
// notes or diff comes to 31 + 16 + 16 + 10 = 73; one short diff row adds 24 for the captions and
// 24 for itself, 121 in all. Wrapped lines are not counted, so the figure may be off, which shifts
// the scroll range only until the real height is known.
float cardEstimate(const ReviewChange& c) {
  float h = 31;  // header
  if (c.SQL.size() > LongTextBytes) h += 16 + 16.0f * 12;  // a statement shown through its view
  else h += 16 + 16.0f * float(1 + std::count(c.SQL.begin(), c.SQL.end(), '\n'));  // statement
  h += 24.0f * float(c.Notes.size());
  if (!c.Diff.empty()) {
    h += 24;  // captions
    for (const auto& d : c.Diff) {
      h += 24;
      if (longValue(d.Before) || longValue(d.After)) h += 40 + 20.0f * 6;
    }
  }
  return h + 2 + 8;  // border, the gap below
}

namespace {

FontStyle mono(float size, float weight = 400) { return MonoFont(size, weight); }

// The widths a long statement and a long value take in the 720-wide sheet,
// so that their rows are set once, in the sheet's first frame.
constexpr float kStatementWidth = 672, kValueWidth = 677;

// The label is for words in capitals that should be read out otherwise; without one the role stays
// unset. The fill is ignored unless filled is true.
Element tag(Frame& f, std::string_view word, Color fill, bool filled, Color border, Color ink,
            std::string_view label) {
  auto t = f.Row().Padding(5, 1, 5, 1).Radius(3).Border(1, border).Shrink(0);
  if (filled) t.Background(fill);
  t.Add(f.Text(word, mono(10.5f, 700)).TextColor(ink));
  if (!label.empty()) t.SetRole(Role::Text).Label(label);
  return t;
}

// Growing from a width of 0 shares the row evenly whatever the texts are, so the cells line up
// under the Before and After captions, which are sized the same way. The minimum of 0 lets a long
// text shrink to an ellipsis.
Element diffCell(Frame& f, std::string_view sign, const Cell& v, Color signColor, Color fill) {
  const auto& tk = theme::Of(f);
  auto c = f.Row().Padding(12, 3, 12, 3).Gap(8).AlignItems(Align::Center).Background(fill).Grow().Shrink(1)
               .MinWidth(0).Width(0);
  c.Add(f.Text(sign, mono(11.5f, 700)).TextColor(signColor).Shrink(0));
  if (v.Null) {
    c.Add(Null(f));
  } else if (v.Text.empty()) {
    // An empty string reads as the grid reads it.
    c.Add(f.Text("\u201c\u201d").FontSize(11.5f).TextColor(tk.Muted).Shrink(0));
  } else {
    c.Add(f.Text(ShownName(v.Text), mono(11.5f)).TextColor(tk.Hide).Ellipsis().Shrink(1).MinWidth(0));
  }
  return c;
}

void valueDiffView(Frame& f, const theme::Tokens& tk, ReviewSheetState& st, Element& into, const std::string& id,
                   const DiffLine& d) {
  // changeCard has already asked for this entry in the same frame to get its line count, so this
  // call finds it and compares nothing anew.
  valueDiff& v = st.diffOf(id, d.Column, d.Before, d.After);
  // Font, line height and colours are set again on each frame because the entry outlives a theme
  // switch. LineHeight is a ratio, hence the division by the font size.
  v.state.Font = mono(theme::SQLFontSize);
  v.state.LineHeight = theme::SQLLineHeight / theme::SQLFontSize;
  v.state.Theme = editorTheme(f, tk);
  v.state.AccessibleLabel = d.Column + ": before and after";
  auto col = f.Column();
  EdgeLine(col, Edge::Top, 1, tk.Line);
  auto cap = f.Row().Padding(12, 3, 12, 3).Background(tk.Chrome);
  cap.Add(f.Text(ShownName(OneLineText(d.Column).first), mono(11.5f)).TextColor(tk.Muted));
  col.Add(cap);
  // The keys used below repeat for each long column of a card; the scope named after the column
  // keeps them apart.
  auto scope = f.Scope(d.Column);
  if (v.large) {
    // Too long to compare line by line on every frame: each value as it
    // is, with only the rows in view laid out.
    auto side = [&](std::string_view key, std::string_view sign, const Cell& value, LongTextState& view,
                    Color ink, Color fill) {
      auto row = f.Row().Key(key).AlignItems(Align::Start).Background(fill);
      row.Add(f.Text(sign, mono(11.5f, 700)).TextColor(ink).Padding(12, 3, 0, 3).Shrink(0));
      if (value.Null) {
        row.Add(f.Row().Padding(8, 3, 12, 3).Add(Null(f)));
      } else {
        row.Add(LongText(f, "text", view, value.Text, mono(theme::SQLFontSize), 8, kValueWidth)
                    .Grow()
                    .Width(0)
                    .MinWidth(0)
                    .SetRole(Role::Text).Label(d.Column + (sign == "+" ? " after" : " before")));
      }
      return row;
    };
    // The texts come from the change, not from v, whose cells are empty in this mode.
    col.Add(side("before", "\u2212", d.Before, v.beforeView, tk.Danger, tk.DangerSoft));
    col.Add(side("after", "+", d.After, v.afterView, tk.Ok, tk.OkSoft));
  } else {
    col.Add(editor::DiffView(f, v.state, v.beforeText, v.afterText).Key("diff"));
  }
  into.Add(col);
}

// One card; true when its "Discard" was pressed.
bool changeCard(Frame& f, const theme::Tokens& tk, ReviewSheetState& st, const ReviewSheetProps& p, Element& into,
                int index, const ReviewChange& c) {
  auto card = f.Column().Radius(8).Border(1, tk.Line).Background(tk.Milk).Clip().Shrink(0);
  auto head = f.Row().Padding(12, 6, 8, 6).Gap(8).AlignItems(Align::Center).Background(tk.Chrome).FontSize(12);
  EdgeLine(head, Edge::Bottom, 1, tk.Line);
  head.Add(f.Text(std::to_string(index + 1), mono(11)).TextColor(tk.Muted).Width(16).Shrink(0));
  // A change's own Tag wins over the word for its kind.
  head.Add(tag(f, c.Tag.empty() ? changeKindTag(c.Kind) : std::string_view(c.Tag), tk.ButterSoft, true, tk.Butter,
               tk.ButterInk, ""));
  if (c.EveryRow) head.Add(tag(f, "EVERY ROW", tk.DangerSoft, true, tk.Danger, tk.Danger, "Every row"));
  if (c.Destructive) head.Add(tag(f, "DESTRUCTIVE", tk.DangerSoft, true, tk.Danger, tk.Danger, "Destructive"));
  if (c.Outside) head.Add(tag(f, "AFTER", tk.Chrome, false, tk.LineStrong, tk.Muted, "Runs after the transaction"));
  head.Add(f.Text(ShownName(c.Target), mono(12)).TextColor(tk.Hide).Ellipsis().Grow().Shrink(1).MinWidth(0));
  if (!c.Detail.empty()) head.Add(f.Text(c.Detail).TextColor(tk.Muted).Ellipsis().Shrink(1).MinWidth(0));
  else head.Add(f.Spacer());
  auto discard = Button(f, "Discard", {.Style = ButtonBorderless, .Small = true, .Icon = "undo",
                                       .Disabled = p.Committing,
                                       .AccessibleLabel = "Discard change " + std::to_string(index + 1)});
  discard.Key("discard");
  // Nothing can be taken out of the list while its commit runs.
  bool pressed = discard.Clicked() && !p.Committing;
  head.Add(discard);
  card.Add(head);

  auto sql = f.Column().Padding(12, 8, 12, 8);
  if (c.SQL.size() > LongTextBytes) {
    // A statement that carries a long value: plain, only its rows in view.
    sql.Add(LongText(f, "sql", st.sqls[c.ID].view, c.SQL, mono(theme::SQLFontSize), 12, kStatementWidth)
                .SetRole(Role::Text).Label("Statement " + std::to_string(index + 1)));
  } else {
    // Drawn with marks, copied as it runs.
    sql.Add(sqlText(f, tk, st.spansOf(tk, f.Dark(), p.Version, c), ExactText).Wrap());
  }
  card.Add(sql);

  for (size_t k = 0; k < c.Notes.size(); k++) {
    auto note = f.Row().Key("note" + std::to_string(k)).Padding(12, 0, 12, 6).Gap(6).AlignItems(Align::Start);
    note.Add(Icon(f, "info").FontSize(13).TextColor(tk.Muted).Padding(0, 1, 0, 0).Shrink(0));
    note.Add(f.Text(c.Notes[k]).FontSize(12).TextColor(tk.Muted).Wrap().Grow().Shrink(1).MinWidth(0));
    card.Add(note);
  }

  if (!c.Diff.empty()) {
    auto grid = f.Column();
    EdgeLine(grid, Edge::Top, 1, tk.Line);
    // The first column as wide as its widest name.
    size_t widest = 8;  // "COLUMN" in spaced capitals
    for (const auto& d : c.Diff) widest = std::max(widest, d.Column.size());
    // The width is 24 for the padding on both sides plus 7 per byte of the longest name.
    // "customer_id" has 11, so 24 + 77 = 101; the least is 24 + 56 = 80, and from 28 bytes on the
    // cap of 220 holds and names end in an ellipsis.
    float first = std::min(24.0f + 7.0f * float(widest), 220.0f);
    auto caption = [&](std::string_view text) {
      return f.Row().Padding(12, 3, 12, 3).Add(Overline(f, text).FontSize(10.5f));
    };
    auto hrow = f.Row().Background(tk.Chrome);
    hrow.Add(caption("Column").Width(first).Shrink(0));
    hrow.Add(caption("Before").Grow().Width(0));
    hrow.Add(caption("After").Grow().Width(0));
    grid.Add(hrow);
    // The rows whose values are compared under the grid, in grid order. The pointers lead into
    // c.Diff, which is not changed here.
    std::vector<const DiffLine*> aside;
    for (const auto& d : c.Diff) {
      auto r = f.Row().AlignItems(Align::Stretch);
      r.Add(f.Row().Padding(12, 3, 12, 3).Width(first).Shrink(0)
                .Add(f.Text(ShownName(OneLineText(d.Column).first), mono(11.5f))
                         .TextColor(tk.Muted)
                         .Ellipsis()
                         .Shrink(1)
                         .MinWidth(0)));
      // One long side sends both away, so a short value is still compared next to its long
      // counterpart.
      if (longValue(d.Before) || longValue(d.After)) {
        aside.push_back(&d);
        r.Add(f.Row().Padding(12, 3, 12, 3).Background(tk.DangerSoft).Grow().Width(0).MinWidth(0)
                  .Add(f.Text("\u2212 compared below", mono(11.5f)).TextColor(tk.Muted).Ellipsis().MinWidth(0)));
        const std::string& counted = st.diffOf(c.ID, d.Column, d.Before, d.After).afterLines;
        r.Add(f.Row().Padding(12, 3, 12, 3).Background(tk.OkSoft).Grow().Width(0).MinWidth(0)
                  .Add(f.Text("+ " + counted, mono(11.5f)).TextColor(tk.Muted).Ellipsis().MinWidth(0)));
      } else {
        r.Add(diffCell(f, "\u2212", d.Before, tk.Danger, tk.DangerSoft));
        r.Add(diffCell(f, "+", d.After, tk.Ok, tk.OkSoft));
      }
      grid.Add(r);
    }
    card.Add(grid);
    // Runs after the grid has joined the card, which puts the full comparisons below it.
    for (const DiffLine* d : aside) valueDiffView(f, tk, st, card, c.ID, *d);
  }
  into.Add(card);
  return pressed;
}

}  // namespace

// Builds one frame of the sheet and reports what was pressed in it. The caller keeps the state
// between frames, carries out the result and sets Committing while the commit runs.
ReviewSheetResult ReviewSheet(Frame& f, ReviewSheetState& st, const ReviewSheetProps& p) {
  ReviewSheetResult res;
  if (!st.Open) return res;
  auto keys = f.ModalKeys(&st.Open);
  const auto& tk = theme::Of(f);
  // Takes the place of a null Changes, so the code below needs no pointer test. It is static
  // because the reference must not outlive its list.
  static const std::vector<ReviewChange> none;
  const std::vector<ReviewChange>& changes = p.Changes ? *p.Changes : none;
  int n = int(changes.size());
  std::string_view word = n == 1 ? "change" : "changes";
  int outside = 0, destructive = 0;
  for (const auto& c : changes) {
    outside += c.Outside;
    destructive += c.Destructive;
  }
  bool production = p.Env == "production";
  // Judged once, before the checkbox and the name field are built, so what they change while being
  // built counts from the next frame.
  bool allowed = reviewGate(p, st) == ReviewGate::Allowed;

  if (f.Shortcut(Key::Enter, Mods::Ctrl) && allowed) res.Commit = true;
  // Set by the key hook on the name field, which also asks for the redraw that leads here. The
  // request is cleared even when the gate is shut; otherwise it would wait and commit by itself as
  // soon as the gate opened.
  if (st.commit) {
    st.commit = false;
    if (allowed) res.Commit = true;
  }

  auto panel = f.Column().Key("review").Width(720).MaxWidth(720).MaxHeight(f.Size().Y * 0.9f).Radius(12)
                   .Background(tk.Raised).TextColor(tk.Hide).Clip().SetRole(Role::Dialog).Label("Review changes");
  tk.ShadowDialog.On(panel);
  auto scope = f.Scope(panel.Id());

  // Header.
  auto head = f.Row().Padding(16, 12).Gap(8).AlignItems(Align::Center).Shrink(0);
  EdgeLine(head, Edge::Bottom, 1, tk.Line);
  head.Add(f.Text(fmt::format("Review {} {}", n, word)).FontSize(15).FontWeight(600).Shrink(0)
               .SetRole(Role::Heading));
  head.Add(envBadge(f, p.Env, 18, 11).Shrink(0));
  head.Add(f.Text(ShownName(p.Title), mono(12)).TextColor(tk.Muted).Ellipsis().Shrink(1).MinWidth(0));
  head.Add(f.Spacer());
  head.Add(f.Text(outside == 0 ? "Runs in this order, in one transaction" : "Runs in this order; AFTER ones run on their own")
               .FontSize(12).TextColor(tk.Muted).Shrink(0));
  panel.Add(head);

  // Banners.
  auto banners = f.Column().Shrink(0);
  // Shown only when at least one change runs outside the transaction.
  if (!p.StructureNote.empty() && outside > 0) Banner(f, banners, BannerDanger, p.StructureNote, "");
  if (!p.Error.empty()) Banner(f, banners, BannerDanger, p.Error, "");
  if (destructive > 0) {
    Banner(f, banners, BannerDanger,
           fmt::format("{} {} data or structure. Once committed, it cannot be undone.", destructive,
                       destructive == 1 ? "statement destroys" : "statements destroy"),
           "");
  }
  if (!p.InFlight.empty()) Banner(f, banners, p.InFlightGivenUp ? BannerDanger : BannerInfo, p.InFlight, "");
  if (!p.Blocked.empty()) Banner(f, banners, BannerQuiet, p.Blocked, "");
  panel.Add(banners);

  // The cards: only those in view are built; the rest are spacers as tall
  // as the cards were measured (or estimated) to be.
  auto scroll = f.ScrollY("cards").Padding(16, 12).Grow().Shrink(1).MinHeight(0);
  // This is the layout of an earlier frame, so it has no height the first time; the window's
  // height is used then, which builds too many cards rather than too few.
  platform::Rect view = scroll.LastRect();
  // Heights hold for one version, one count and one width, since a new width wraps texts
  // differently. A height of 0 means not measured yet and sends the loop to cardEstimate.
  if (st.heightsOf != p.Version || st.heightsN != changes.size() || st.width != view.W) {
    st.heights.assign(changes.size(), 0);
    st.heightsOf = p.Version;
    st.heightsN = changes.size();
    st.width = view.W;
  }
  float off = f.ScrollOffset("cards");
  float viewH = view.H > 0 ? view.H : f.Size().Y;
  // Positions start at 12, the top padding of the scroll area, so that they can be compared with
  // the scroll offset.
  float top = 12, y = 12, before = 0, after = 0;
  std::vector<std::pair<int, Element>> built;
  st.beginDiffs();
  int first = -1;
  for (int i = 0; i < n; i++) {
    float h = st.heights[size_t(i)] > 0 ? st.heights[size_t(i)] : cardEstimate(changes[size_t(i)]);
    // With an offset of 500 and a view 400 high, a card from 300 to 450 goes into the upper
    // spacer, one from 450 to 550 is built because its end shows, and one that starts at 950 goes
    // into the lower spacer.
    if (y + h < off) {
      before += h;
    } else if (y > off + viewH) {
      after += h;
    } else {
      if (first < 0) first = i;
      // Cards use the same keys inside, such as "card" and "discard"; the index tells them apart.
      auto s = f.Scope(uint64_t(i));
      auto item = f.Column().Key("card").Padding(0, 0, 0, 8).Shrink(0);
      if (changeCard(f, tk, st, p, item, i, changes[size_t(i)])) res.Discard = i;
      built.emplace_back(i, item);
    }
    y += h;
  }
  (void)top;
  if (before > 0) scroll.Add(f.Column().Height(before).Shrink(0));
  bool moved = false;
  for (auto& [i, item] : built) {
    // Also a height from an earlier frame: a card that was not laid out before reports 0 and keeps
    // its estimate for now. It includes the gap of 8 below the card, as the estimate does. The
    // tolerance of half a unit keeps rounding from asking for one redraw after another.
    float h = item.LastRect().H;
    if (h > 0 && std::abs(h - st.heights[size_t(i)]) > 0.5f) {
      st.heights[size_t(i)] = h;
      moved = true;
    }
    scroll.Add(item);
  }
  if (after > 0) scroll.Add(f.Column().Height(after).Shrink(0));
  if (moved) f.Redraw();

  if (outside > 0) {
    auto box = f.Column().Padding(12, 8).Gap(2).Radius(8).Background(tk.ButterSoft).Border(1, tk.Butter)
                   .Shrink(0).TextColor(tk.ButterInk);
    std::string label = fmt::format("{} {} after the transaction, on its own", outside,
                                    outside == 1 ? "statement runs" : "statements run");
    // Ticking this is what lets reviewGate get past its Outside answer.
    box.Add(platform::CheckBox(f, label, &st.Outside).FontSize(13).FontWeight(600).TextColor(tk.ButterInk));
    box.Add(f.Text(p.OutsideNote.empty()
                       ? std::string_view("CREATE INDEX CONCURRENTLY cannot run inside a transaction. It starts once "
                                          "the others are committed and cannot be rolled back with them: if it fails, "
                                          "those stay committed and a half-built index is left to drop.")
                       : std::string_view(p.OutsideNote))
                .FontSize(12).TextColor(tk.ButterInk).Wrap().Padding(26, 0, 0, 0));
    scroll.Add(box);
    scroll.Add(f.Column().Height(8).Shrink(0));
  }
  // The check compares the values a row was loaded with: only the grid's
  // UPDATEs have them.
  if (std::any_of(changes.begin(), changes.end(), [](const ReviewChange& c) { return c.Kind == ChangeUpdate; })) {
    auto box = f.Column().Padding(0, 4, 0, 0).Gap(2).Shrink(0);
    box.Add(platform::CheckBox(f, "Detect concurrent edits", &st.DetectConcurrent).FontSize(13));
    box.Add(f.Text("Each UPDATE also checks the values you started from. If a row changed since you loaded it, "
                   "nothing is committed.")
                .FontSize(12).TextColor(tk.Muted).Wrap().Padding(26, 0, 0, 0));
    scroll.Add(box);
  }
  // Has to follow the card loop: run before it, this would drop the comparisons the cards are
  // about to use.
  st.endDiffs();
  panel.Add(scroll);

  if (production) {
    auto row = f.Row().Padding(16, 8).Gap(8).AlignItems(Align::Center).Background(tk.DangerSoft).FontSize(13)
                   .Shrink(0);
    EdgeLine(row, Edge::Top, 1, tk.Line);
    row.Add(Icon(f, "alert").TextColor(tk.Danger).Shrink(0));
    std::string conn = p.Connection.empty() ? p.Title : p.Connection;
    std::vector<Span> spans;
    spans.push_back({.Text = "This commits to "});
    spans.push_back({.Text = ShownName(conn), .Weight = 600});
    spans.push_back({.Text = ", a production database. Type "});
    spans.push_back({.Text = ShownName(p.Database), .Weight = 600, .Family = std::string(theme::kMonoFamily)});
    spans.push_back({.Text = " to confirm."});
    auto says = f.Column().Gap(2).Grow().Shrink(1).MinWidth(0);
    says.Add(f.Rich(std::move(spans)).Wrap());
    // A typed name that is not the database's says why the commit stays off.
    if (!st.Confirm.empty() && st.Confirm != p.Database) {
      says.Add(f.Text(ConfirmMismatch(p.Database)).FontSize(12).TextColor(tk.Danger).Wrap().SetRole(Role::Status));
    }
    row.Add(says);
    auto field = f.TextInput("confirm", st.Confirm);
    field.El.Font(mono(12)).Width(180).Shrink(0).Label("Database name");
    styleInput(f, field.El, field.El.Focused());
    // Only Ctrl+Enter is taken; returning false leaves a plain Enter to the field. The hook does
    // not commit by itself but leaves a request, so the next frame judges the name as it then
    // stands.
    f.KeyHook(field.El, {Key::Enter}, [&](Key k, Mods m) {
      if (k != Key::Enter || m != Mods::Ctrl) return false;
      st.commit = true;
      f.Redraw();
      return true;
    });
    row.Add(field.El);
    panel.Add(row);
  }

  // Footer.
  auto foot = f.Row().Padding(16, 12).Gap(8).AlignItems(Align::Center).Background(tk.Chrome).Shrink(0);
  EdgeLine(foot, Edge::Top, 1, tk.Line);
  // Copying does not depend on the gate: a blocked or unconfirmed list can still be copied, only
  // an empty one cannot.
  auto copy = Button(f, "Copy SQL", {.Style = ButtonBorderless, .Icon = "copy", .Disabled = n == 0});
  copy.Key("copy");
  if (copy.Clicked() && n > 0) {
    std::string text = copyText(changes);
    Copied c = CopyText(text, "", "the SQL");
    res.Copied = c.Ok;
    if (!c.Ok) res.CopyFailed = std::move(c.Toast);
  }
  // While the commit runs, the waiting can be stopped instead.
  auto keep = Button(f, p.Committing ? "Cancel" : "Keep editing", {.Style = ButtonDefault});
  // Two keys make two elements, so Cancel does not take over what was kept for the button it
  // replaces.
  keep.Key(p.Committing ? "cancel" : "keep");
  // The sheet opens with the focus on its safe answer, as a dialog does
  // (Ctrl+Enter still commits); on production the typed name's field has it.
  if (bool& focused = foot.State<bool>("focused"); !focused && !production) {
    keep.Focus();
    focused = true;
  }
  // While a commit runs the sheet stays open and only reports the wish to cancel; otherwise the
  // button closes it.
  if (keep.Clicked()) {
    if (p.Committing) res.Cancel = true;
    else st.Open = false;
  }
  std::string label = p.Committing ? "Committing\u2026" : fmt::format("Commit {} {}", n, word);
  // The gate answers Committing while a commit runs, so this button is off then and cannot start a
  // second one.
  auto commit = Button(f, label, {.Style = production ? ButtonProduction : ButtonPrimary, .Keys = {"Ctrl", "\u21b5"},
                                  .Disabled = !allowed});
  commit.Key("commit");
  if (commit.Clicked() && allowed) res.Commit = true;
  foot.Add({copy, f.Spacer(), keep, commit});
  panel.Add(foot);

  f.Modal(&st.Open, panel, kDialogScrim);
  return res;
}

// Returns true only in the frame where the typed name matches exactly and the button or Enter is
// used; that also closes the dialog. The caller owns both the open flag and the typed text.
bool ProductionConfirm(Frame& f, std::string_view key, bool* open, std::string* typed, std::string_view title,
                       std::string_view connection, std::string_view database, std::string_view action) {
  if (!*open) return false;
  auto keys = f.ModalKeys(open);
  const auto& tk = theme::Of(f);
  bool confirmed = false;
  auto box = f.Column().Key(key).Width(460).MaxWidth(460).Radius(12).Background(tk.Raised).TextColor(tk.Hide)
                 .Clip().SetRole(Role::Dialog).Label(title);
  tk.ShadowDialog.On(box);
  auto scope = f.Scope(box.Id());
  auto body = f.Column().Padding(20, 18, 20, 14).Gap(12);
  body.Add(f.Text(ShownNameIn(title, connection)).FontSize(15).FontWeight(600).SetRole(Role::Heading).Wrap());
  std::vector<Span> spans;
  spans.push_back({.Text = "This commits to "});
  spans.push_back({.Text = ShownName(connection), .Weight = 600});
  spans.push_back({.Text = ", a production database. Type "});
  spans.push_back({.Text = ShownName(database), .Weight = 600, .Family = std::string(theme::kMonoFamily)});
  spans.push_back({.Text = " to confirm."});
  body.Add(f.Rich(std::move(spans)).FontSize(13).Wrap());
  auto field = f.TextInput("confirm", *typed);
  field.El.Font(mono(12)).Label("Database name");
  styleInput(f, field.El, field.El.Focused());
  // Kept with the box across frames, so the field takes the focus once per opening and does not
  // pull it back on every frame.
  bool& focused = box.State<bool>("focused");
  if (!focused) {
    field.El.Focus();
    focused = true;
  }
  bool match = *typed == database;
  body.Add(field.El);
  box.Add(body);
  auto foot = f.Row().Padding(20, 12).Gap(8).AlignItems(Align::Center).Background(tk.Chrome);
  EdgeLine(foot, Edge::Top, 1, tk.Line);
  auto cancel = Button(f, "Cancel");
  cancel.Key("cancel");
  auto go = Button(f, action, {.Style = ButtonProduction, .Disabled = !match});
  go.Key("go");
  foot.Add({f.Spacer(), cancel, go});
  box.Add(foot);
  if (cancel.Clicked()) *open = false;
  // Enter in the field does not go through the disabled button, so the match is tested here for
  // both ways.
  if ((go.Clicked() || field.Submitted) && match) {
    confirmed = true;
    *open = false;
  }
  f.Modal(open, box, kDialogScrim);
  // f.Modal is handed the flag as well, so the test comes after it. Clearing the text makes the
  // next opening ask for the name again, and resetting focused lets the field take the focus
  // again.
  if (!*open) {
    focused = false;
    typed->clear();
  }
  return confirmed;
}

}  // namespace bexlune::ui::kit
