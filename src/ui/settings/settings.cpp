// The settings window's frame: the sidebar with the search and the pages,
// the bar, the page or the search results, and the restore confirmation.

#include "ui/settings/settings.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/copy.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/status.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::settings {

namespace {

// Draws the settings window anew each frame and passes edits on to the model. A frame takes a copy
// of the current Settings, lets the rows write straight into it, and at the end compares it with
// an untouched copy; a difference is what triggers Apply and the callbacks. The page, the search
// and the open question live in the View between frames. For a search, the query is split into
// lower-case words and find() returns pointers into the view's sections, which must therefore stay
// unchanged while a frame uses them.
std::vector<std::string> words(std::string_view q) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : q) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += char(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

platform::FontStyle text(float size, float weight = 400) {
  platform::FontStyle fs;
  fs.Size = size;
  fs.Weight = weight;
  return fs;
}

}  // namespace

// True as soon as one entry differs from the defaults. Entries without the hook, such as the
// preview, are passed over. Hidden entries do count, in step with restore(), which resets them
// too.
bool Section::changed(const Settings& s, const Settings& d) const {
  for (const auto& b : blocks) {
    for (const auto& e : b.entries) {
      if (e.changed && e.changed(s, d)) return true;
    }
  }
  return false;
}

// Only edits the Settings it is given; nothing is saved here. The caller has to run it before
// comparing and applying.
void Section::restore(Settings& s, const Settings& d) const {
  for (const auto& b : blocks) {
    for (const auto& e : b.entries) {
      if (e.reset) e.reset(s, d);
    }
  }
}

// Keeps the order of sections and entries, and leaves out sections with no match. The results
// point into the given sections, so they are valid only while that vector lives unchanged. A query
// without words finds nothing rather than everything.
std::vector<Result> find(const std::vector<Section>& sections, std::string_view query, const Settings& s) {
  std::vector<Result> out;
  auto ws = words(query);
  if (ws.empty()) return out;
  std::string hay;
  for (const auto& sec : sections) {
    Result r{.sec = &sec};
    for (const auto& b : sec.blocks) {
      for (const auto& e : b.entries) {
        // Rows that are hidden under the present settings are skipped here as they are in rows(),
        // so the counts in the sidebar agree with what is drawn.
        if (!e.shown(s)) continue;
        hay.clear();
        for (std::string_view part : {std::string_view(e.label), std::string_view(e.help), std::string_view(e.keywords),
                                      std::string_view(b.title), std::string_view(sec.title)}) {
          // The space stops a word from matching across two texts: without it, "Theme" followed by
          // "System" would match "mesys".
          if (!hay.empty()) hay += ' ';
          hay += part;
        }
        // The query's words are already lower case, so this makes the match ignore case. The cast
        // is needed because tolower() is undefined for negative char values, which UTF-8 bytes can
        // be.
        for (char& c : hay) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Each word may match in a different text, and as part of a longer word. "log days" finds
        // "Keep entries for": "days" is in its keywords and "log" in the section's title.
        bool all = std::all_of(ws.begin(), ws.end(), [&](const std::string& w) { return hay.find(w) != std::string::npos; });
        if (all) r.rows.push_back(&e);
      }
    }
    if (!r.rows.empty()) out.push_back(std::move(r));
  }
  return out;
}

// While searching, the matching sections go under one heading with their row counts, and no match
// gives an empty list. Otherwise the sections are grouped by their headings.
std::vector<kit::SettingsNavGroup> navGroups(const std::vector<Section>& sections, const std::vector<Result>& results,
                                             bool searching) {
  std::vector<kit::SettingsNavGroup> out;
  if (searching) {
    if (results.empty()) return out;
    kit::SettingsNavGroup g{.Title = "Matches"};
    for (const auto& r : results)
      g.Items.push_back({.ID = r.sec->id, .Label = r.sec->title, .Icon = r.sec->icon, .Count = int(r.rows.size())});
    out.push_back(std::move(g));
    return out;
  }
  for (size_t i = 0; i < sections.size(); i++) {
    const auto& sec = sections[i];
    // An empty group, or the same one again, continues the heading before it: Tables opens Data,
    // and Query tabs and Query log join it. The first section always opens a group, since
    // out.back() needs one to exist.
    if (i == 0 || (!sec.group.empty() && sec.group != out.back().Title)) out.push_back({.Title = sec.group});
    out.back().Items.push_back({.ID = sec.id, .Label = sec.title, .Icon = sec.icon});
  }
  return out;
}

// Copies the shared sections, so the ones added here belong to this view alone. The body reads
// model because m has been moved from.
View::View(Model m, const std::vector<kit::ShortcutGroup>& groups) : model(std::move(m)) {
  sections = staticSections();
  sections.push_back(assistantSection());
  sections.push_back(shortcutsSection(groups));
  keyRow().account = model.Account;
}

// An unknown id changes nothing. The query is cleared because a search would otherwise hide the
// page asked for.
void View::Show(std::string_view id) {
  if (!section(id)) return;
  page = std::string(id);
  search.Query.clear();
  search.reload = true;
}

// Returns null for an unknown id. The pointer leads into the view's own vector and holds until
// that is changed.
const Section* View::section(std::string_view id) const {
  for (const auto& s : sections) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Element View::operator()(Frame& f) {
  const auto& tk = theme::Apply(f);
  Settings s = model.Current ? model.Current() : app::DefaultSettings();
  // The untouched copy for the comparison at the end. Controls write directly into s, so this has
  // to be taken before anything is drawn.
  const Settings before = s;
  theme::SetFontSizes(s.GridFontSize, s.EditorFontSize);
  theme::SetGridStripes(s.StripedRows);
  const Settings d = app::DefaultSettings();
  // Names what is on show, so that a copy failure stays until the page or the query changes. The
  // line break keeps the two parts distinct.
  const std::string where = page + '\n' + search.Query;
  if (auto failed = f.TakeCopyFailure()) {
    copyFailed = kit::CopyFailedToast(*failed, "the text");
    copyFailedOn_ = where;
  } else if (!copyFailed.empty() && copyFailedOn_ != where) {
    copyFailed.clear();
  }

  // The window opens with its first control, the search, focused (once
  // the search has been built and can be named).
  if (!opened_ && search.input.Id != 0) {
    opened_ = true;
    // Tried only once, and a focus already held by something else is left alone.
    if (f.FocusedId() == 0) search.Focus(f);
  }
  if (!search.Focused(f) && f.Shortcut(platform::KeyChar('/'))) {
    search.Focus(f);
    // The key that moved the focus may also arrive in the box as text. For this frame and the next
    // three, a query that is exactly "/" is taken for that and cleared; afterwards a typed slash
    // stays.
    slash = 4;
  }
  if (slash > 0) {
    slash--;
    if (search.Query == "/") {
      search.Query.clear();
      search.reload = true;
    }
  }
  // Tests the raw query, so one made of blanks is cleared too. It must come before the Escape
  // check at the end, which closes the window.
  if (!search.Query.empty() && f.Shortcut(platform::Key::Escape)) {
    search.Query.clear();
    search.reload = true;
    f.Redraw();
  }
  std::string q(TrimSpace(search.Query));
  bool searching = !q.empty();
  std::vector<Result> results;
  if (searching) results = find(sections, q, s);
  // A page id that matches no section falls back to the first, which exists because the
  // constructor adds sections.
  const Section* sec = section(page);
  if (!sec) {
    page = sections.front().id;
    sec = &sections.front();
  }

  auto root = f.Row();
  root.Grow().AlignItems(platform::Align::Stretch);
  // The sidebar may change the page, but sec and results were settled above, so this frame
  // finishes with the old page and the redraw it asks for shows the new one.
  root.Add(sidebar(f, results, searching));

  auto column = f.Column();
  column.Grow().MinHeight(0).Background(kit::SettingsPane(f));
  column.Add(bar(f, *sec, s, d, searching));
  // Each page, and its search view, has its own scroll id, so they do not share one scrolling
  // area.
  auto scroll = f.ScrollY("page-" + sec->id + (searching ? "true" : "false"));
  scroll.Grow().Shrink(1).MinHeight(0);
  auto content = f.Column();
  content.MaxWidth(640).Gap(24).Padding(24, 32).Grow();
  if (std::optional<Error> err = model.Failure ? model.Failure() : std::nullopt) {
    auto scope = f.Scope("err");
    kit::Banner(f, content, kit::BannerDanger, "Settings are not being kept: " + err->Message() + ".", "");
  }
  if (!searching) {
    for (const auto& b : sec->blocks) {
      // The section id is needed as well as the title, because Appearance and Tables both have a
      // block called "Data grid".
      auto scope = f.Scope(sec->id + "/" + b.title);
      std::vector<const Entry*> es;
      for (const auto& e : b.entries) es.push_back(&e);
      content.Add(kit::SettingsSection(f, b.title, [&](Element& into) { rows(f, into, es, s, d, ""); }));
    }
  } else if (!results.empty()) {
    // Results exist only if the query had a word, so front() is valid. Only the first word is
    // highlighted: "grid" for "grid font".
    std::string first = words(q).front();
    for (const auto& r : results) {
      auto scope = f.Scope("found/" + r.sec->id);
      content.Add(kit::SettingsSection(f, r.sec->title, [&](Element& into) { rows(f, into, r.rows, s, d, first); }));
    }
  } else {
    content.Add(f.Text("No settings match “" + q + "”.", text(13)).TextColor(tk.Muted).Wrap());
  }
  scroll.Add(content);
  column.Add(scroll);
  root.Add(column);

  std::string title = sec->title;
  // Remembered before the dialog runs, since the dialog can clear confirm. Without it, the Escape
  // that closes the question could close the window in the same frame.
  const bool asking = confirm;
  auto chosen = kit::AlertDialog(f, "restore", &confirm, "Restore " + title + " defaults?",
                                 "Every setting in " + title + " goes back to its default. The other sections keep theirs.",
                                 {{"Cancel", kit::ButtonDefault}, {"Restore", kit::ButtonPrimary}});
  // Index 1 is Restore, so the order of the buttons above matters. It writes to s in time for the
  // comparison below.
  if (chosen && *chosen == 1) sec->restore(s, d);
  // Escape that nothing else took (the search clears itself first, a menu
  // or the question closes first) closes the window.
  if (!asking && !confirm && f.Shortcut(platform::Key::Escape) && OnClose) OnClose();

  // One comparison catches edits by controls, resets of single rows and the section restore.
  // Without Apply the edits are dropped, as the next frame starts from the model again.
  if (!(s == before) && model.Apply) {
    // Other windows drawn before this one's next frame already follow.
    Settings now = model.Apply(s);
    theme::SetFontSizes(now.GridFontSize, now.EditorFontSize);
    theme::SetGridStripes(now.StripedRows);
    // Called only if this frame changed the theme, after Apply and before OnChange.
    if (s.Theme != before.Theme && OnTheme) OnTheme(s.Theme);
    if (OnChange) OnChange();
    f.Redraw();
  }
  return root;
}

Element View::sidebar(Frame& f, const std::vector<Result>& results, bool searching) {
  const auto& tk = theme::Of(f);
  auto side = f.Column();
  side.Width(224).Background(tk.Sunken).Padding(12).Gap(12);
  kit::EdgeLine(side, kit::Edge::Right, 1, tk.Line);
  {
    auto scope = f.Scope("search");
    side.Add(kit::SearchBox(f, search, "Search settings", "Search settings", "/"));
  }
  std::string selected = page;
  // While searching, the first match is marked instead of the open page; it is also the one that
  // submitting the search opens.
  if (searching && !results.empty()) selected = results.front().sec->id;
  std::string picked = selected;
  if (kit::SettingsNav(f, side, nav, navGroups(sections, results, searching), &picked) && picked != selected) {
    page = picked;
    search.Query.clear();
    search.reload = true;
    f.Redraw();
  }
  if (search.Submitted() && searching && !results.empty()) {
    page = results.front().sec->id;
    search.Query.clear();
    search.reload = true;
    f.Redraw();
  }
  std::string hint = "Changes apply at once.";
  if (searching) {
    hint = !results.empty() && results.size() < sections.size() ? "Other sections have no match. Esc clears."
                                                                  : "Esc clears.";
  }
  side.Add(f.Text(hint, text(12)).TextColor(tk.Muted).Wrap());
  if (!copyFailed.empty())
    side.Add(f.Text(copyFailed, text(12)).TextColor(tk.Danger).Wrap().SetRole(platform::Role::Status).Label(copyFailed));
  return side;
}

Element View::bar(Frame& f, const Section& sec, const Settings& s, const Settings& d, bool searching) {
  const auto& tk = theme::Of(f);
  auto b = f.Row();
  b.Height(38).Shrink(0).Padding(0, 32).Gap(6).AlignItems(platform::Align::Center);
  kit::EdgeLine(b, kit::Edge::Bottom, 1, tk.Line);
  b.Add(f.Text("Settings /", text(13)).TextColor(tk.Muted).Ellipsis());
  b.Add(f.Text(searching ? "Search results" : sec.title, text(13, 500)).Ellipsis());
  b.Add(f.Spacer());
  // Results can come from several sections, so there is no single one to restore.
  if (searching) return b;
  if (!sec.note.empty()) {
    b.Add(f.Text(sec.note, text(12)).TextColor(tk.Muted).Ellipsis());
    return b;
  }
  auto scope = f.Scope("restore-defaults");
  auto btn = kit::Button(f, "Restore defaults", {.Small = true, .Icon = "reset", .Disabled = !sec.changed(s, d)});
  // Only raises the question. The dialog is drawn later in the same frame and does the restoring
  // if confirmed.
  if (btn.Clicked() && !btn.IsDisabled()) {
    confirm = true;
    f.Redraw();
  }
  b.Add(btn);
  return b;
}

// Serves both the pages and the search results. Whether a row is shown is judged on the Settings
// being edited, so an edit higher up can reveal or hide a row further down in the same frame.
void View::rows(Frame& f, Element& into, const std::vector<const Entry*>& entries, Settings& s, const Settings& d,
                std::string_view highlight) {
  for (const Entry* e : entries) {
    if (!e->shown(s)) continue;
    // In a search, matches from all blocks of a section share one scope, so an entry's id must be
    // unique in its section and not just in its block.
    auto scope = f.Scope("row-" + e->id);
    // Read before the control runs, so an edit made now is marked in the next frame.
    bool changed = e->changed && e->changed(s, d);
    bool reset = kit::SettingsRow(f, into, e->label, e->help, highlight, changed, e->plain, [&](Element& control) {
      if (e->control) e->control(f, control, s);
    });
    // Runs after the control, so the default wins over anything the control wrote in this frame.
    if (reset && e->reset) {
      e->reset(s, d);
      f.Redraw();
    }
  }
}

}  // namespace bexlune::ui::settings
