#pragma once
// The settings window: every user setting on a few pages, a search over
// all rows, the list of pages, "Restore defaults" per page. Each control
// changes a copy of the App's settings taken at the start of the frame;
// when the copy differs at the end of the frame it goes back to the App,
// which normalises and saves it. Pages and rows are data (sections, blocks,
// entries), so the search, the navigation and the restore work on all of
// them alike.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hub/settings.h"
#include "base/error.h"
#include "ui/kit/choice.h"
#include "ui/kit/icons.h"
#include "ui/kit/settings.h"
#include "ui/platform/frame.h"

namespace bexlune::app {
class AIAccount;
}

namespace bexlune::ui::settings {

using platform::Element;
using platform::Frame;
using app::Settings;

// One row of a page.
struct Entry {
  std::string id;        // the row's key is "row-" + id, its control's the id
  std::string label;
  std::string help;
  std::string keywords;  // searched, never shown
  bool plain = false;    // the label in the regular weight
  std::function<bool(const Settings& s, const Settings& d)> changed;
  std::function<void(Settings& s, const Settings& d)> reset;
  std::function<void(Frame& f, Element& into, Settings& s)> control;  // adds the control to `into`
  std::function<bool(const Settings& s)> hidden;

  bool shown(const Settings& s) const { return !hidden || !hidden(s); }
};

struct Block {
  std::string title;
  std::vector<Entry> entries;
};

struct Section {
  std::string id, title, group;
  kit::IconName icon;
  std::vector<Block> blocks;
  std::string note;  // shown in the bar instead of "Restore defaults"

  // Any row (hidden ones too) differs from its default.
  bool changed(const Settings& s, const Settings& d) const;
  // Every row (hidden ones too) back to its default, in page order.
  void restore(Settings& s, const Settings& d) const;
};

// The matching rows of one section.
struct Result {
  const Section* sec = nullptr;
  std::vector<const Entry*> rows;
};

// ---- control builders ----
// A row with its texts and nothing bound yet.
Entry row(std::string id, std::string label, std::string help, std::string keywords);


// A row bound to one field: changed, reset and control over it.
template <typename T>
using FieldControl = std::function<void(Frame&, Element& into, T* field)>;

template <typename T>
Entry bind(Entry e, T Settings::*field, FieldControl<T> control) {
  e.changed = [field](const Settings& s, const Settings& d) { return !(s.*field == d.*field); };
  e.reset = [field](Settings& s, const Settings& d) { s.*field = d.*field; };
  e.control = [field, control = std::move(control)](Frame& f, Element& into, Settings& s) {
    control(f, into, &(s.*field));
  };
  return e;
}

FieldControl<bool> onOff(std::string id, std::string label);
FieldControl<int64_t> choose(std::string id, std::string label, std::vector<int64_t> values,
                             std::function<std::string(int64_t)> name);
FieldControl<std::string> dropDown(std::string id, std::string label, std::vector<kit::Option<std::string>> options,
                                   float width = 104);
// Whole points: a fractional size becomes its whole part while shown.
FieldControl<float> fontSize(std::string id, std::string label, std::vector<int64_t> sizes);
// A monospaced text field.
FieldControl<std::string> textField(std::string id, std::string label, std::string placeholder, float width);

// The options of a number list: the values in order, or, when the current
// value is not among them, the values and it sorted ascending.
std::vector<kit::Option<int64_t>> intOptions(const std::vector<int64_t>& values,
                                             const std::function<std::string(int64_t)>& name, int64_t current);
std::string points(int64_t n);
std::string days(int64_t n);
std::string group(int64_t n);
std::string entries(int64_t n);
std::string chatDaysLabel(int64_t n);

// ---- the pages ----
// The five static pages: Appearance, Tables, Query tabs, Query log, New
// connections.
const std::vector<Section>& staticSections();
Section assistantSection();
Section shortcutsSection(const std::vector<kit::ShortcutGroup>& groups);

// The API key and ChatGPT rows' state: one for the program, so a typed key
// or the last outcome is still there when the window opens again. The
// typed key is wiped from memory when it is emptied.
struct KeyRow {
  app::AIAccount* account = nullptr;
  std::string draft;
  bool busy = false;
  std::string status;

  void clearDraft();
  void control(Frame& f, Element& into);
  void chatgpt(Frame& f, Element& into);
};
KeyRow& keyRow();

// The search over rows shown for s: every word of the query (any case)
// occurs in the row's label, help, keywords, block title or page title.
std::vector<Result> find(const std::vector<Section>& sections, std::string_view query, const Settings& s);
// The navigation: the pages grouped, or while searching one "Matches"
// group of the pages with results.
std::vector<kit::SettingsNavGroup> navGroups(const std::vector<Section>& sections, const std::vector<Result>& results,
                                             bool searching);

// What the window shows and changes, handed over by the shell: the
// settings in force, the last failure to read or save them, the change
// (normalised, applied and saved; the normalised record comes back) and
// the account of the API key and ChatGPT rows. Empty: the defaults, and
// nothing changes.
struct Model {
  std::function<Settings()> Current;
  std::function<std::optional<Error>()> Failure;
  std::function<Settings(Settings)> Apply;
  app::AIAccount* Account = nullptr;
};

class View {
 public:
  View(Model model, const std::vector<kit::ShortcutGroup>& groups);

  // Opens a page by id (an unknown id changes nothing) and ends a search.
  void Show(std::string_view page);
  Element operator()(Frame& f);
  const Section* section(std::string_view id) const;

  // Called with the new theme mode after a change of it.
  std::function<void(const std::string&)> OnTheme;
  // Called after any change reached the App: other windows draw again so
  // that font sizes and stripes apply everywhere at once.
  std::function<void()> OnChange;
  // Escape with nothing else to close: the window is to close.
  std::function<void()> OnClose;

  Model model;
  std::vector<Section> sections;
  std::string page = "appearance";
  kit::SearchBoxState search;
  kit::SettingsNavState nav;
  bool confirm = false;
  int slash = 0;
  // A copy from a text field that the clipboard refused: shown under the
  // navigation until the page or the search changes.
  std::string copyFailed;

 private:
  Element sidebar(Frame& f, const std::vector<Result>& results, bool searching);
  Element bar(Frame& f, const Section& sec, const Settings& s, const Settings& d, bool searching);
  void rows(Frame& f, Element& into, const std::vector<const Entry*>& entries, Settings& s, const Settings& d,
            std::string_view highlight);

  std::string copyFailedOn_;  // the page and search the refused copy was made on
  bool opened_ = false;       // the window's first control has had the focus
};

}  // namespace bexlune::ui::settings
