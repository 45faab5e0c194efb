#pragma once
// The review sheet: the modal dialog in which every staged change of one
// connection is read before it is committed. One card per change with its
// statement, tags and, for row updates, each changed column's old and new
// value; banners for destructive statements, statements that run after the
// transaction, a commit that cannot start, and a failure; the check for
// concurrent edits; the typed confirmation of a production database; and
// the buttons that copy the SQL, close the sheet or commit.
//
// Thousands of changes may be staged: only the cards in view are built,
// each card's coloured SQL is kept until the caller's version of the list
// or the theme changes, and long values keep their comparison while drawn.
// The caller owns the state, passes plain data and acts on the result.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/editor/diff.h"
#include "ui/kit/detail.h"
#include "ui/kit/longtext.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::kit {

// The tag of a card (the kit's own order).
enum ChangeKind : uint8_t { ChangeUpdate = 0, ChangeInsert = 1, ChangeDelete = 2, ChangeDDL = 3 };
std::string_view changeKindTag(uint8_t kind);

struct DiffLine {
  std::string Column;
  Cell Before;
  Cell After;
};

struct ReviewChange {
  std::string ID;
  uint8_t Kind = ChangeUpdate;
  std::string Target;
  std::string Detail;
  std::string SQL;   // the text shown
  std::string Copy;  // the full text "Copy SQL" takes; empty: SQL
  std::vector<DiffLine> Diff;
  bool Destructive = false;
  std::vector<std::string> Notes;
  bool Outside = false;
  std::string Tag;        // the card's label when not its kind's: a written statement's verb
  bool EveryRow = false;  // an UPDATE or DELETE without WHERE
};

struct ReviewSheetProps {
  const std::vector<ReviewChange>* Changes = nullptr;  // the cards, in the order they run
  std::string Env;
  std::string Title;
  std::string Connection;
  std::string Database;
  std::string StructureNote;
  std::string OutsideNote;
  bool Committing = false;
  std::string Error;
  // The changes cannot be planned into statements (Error says why): no
  // commit can be asked for.
  bool Unplanned = false;
  std::string Blocked;
  // "A commit is on its way to NAME: it may still be written.", or empty.
  std::string InFlight;
  bool InFlightGivenUp = false;  // it went out on a session given up before its answer
  // Moves whenever the list of changes is rebuilt: the cards' coloured SQL
  // is kept until it or the theme changes.
  uint64_t Version = 0;
};

struct ReviewSheetResult {
  bool Commit = false;
  bool Cancel = false;  // stop the commit that runs
  int Discard = -1;
  bool Copied = false;
  std::string CopyFailed;  // the toast of a "Copy SQL" the clipboard refused
};

// A kept comparison of one long value.
struct valueDiff {
  Cell before, after;
  std::string beforeText, afterText;  // diffText of each
  editor::DiffState state;
  // Either value is longer than LongTextBytes: both are shown as they are,
  // one above the other, through views that lay out only what is in view.
  bool large = false;
  LongTextState beforeView, afterView;
  // For a large comparison the values are not copied: they are known by
  // where their texts live (the changes list keeps them between frames).
  const char* beforeAt = nullptr;
  const char* afterAt = nullptr;
  size_t beforeSize = 0, afterSize = 0;
  std::string afterLines;  // lines of the new value, counted once
};

// A card's coloured statement, kept between frames; a statement longer
// than LongTextBytes is shown plain through a view instead.
struct cardSQL {
  std::string sql;
  std::vector<platform::Span> spans;
  LongTextState view;
};

struct ReviewSheetState {
  bool Open = false;
  bool DetectConcurrent = false;
  std::string Confirm;
  bool Outside = false;

  // ---- kept between frames ----
  std::map<std::string, std::unique_ptr<valueDiff>> diffs;  // by change ID, NUL, column
  std::map<std::string, bool> used;
  bool commit = false;
  std::map<std::string, cardSQL> sqls;  // by change ID
  uint64_t sqlsOf = ~uint64_t(0);
  int sqlsDark = -1;
  std::vector<float> heights;  // measured card heights, 0 while unknown
  uint64_t heightsOf = ~uint64_t(0);
  size_t heightsN = 0;
  float width = 0;

  void beginDiffs() { used.clear(); }
  void endDiffs();
  // The coloured SQL of a card, made when missing (after dropping every
  // kept one when the version or the theme moved).
  const std::vector<platform::Span>& spansOf(const theme::Tokens& tk, bool dark, uint64_t version,
                                             const ReviewChange& c);
  valueDiff& diffOf(const std::string& id, const std::string& column, const Cell& before, const Cell& after);
};

// Why a commit cannot be asked for now (Allowed when it can).
enum class ReviewGate : uint8_t { Allowed, Empty, Committing, Blocked, Unplanned, Confirm, Outside };
ReviewGate reviewGate(const ReviewSheetProps& p, const ReviewSheetState& st);
// The line under a production sheet's sentence while the typed name is not
// the database's.
std::string ConfirmMismatch(std::string_view database);

ReviewSheetResult ReviewSheet(platform::Frame& f, ReviewSheetState& st, const ReviewSheetProps& p);

// The text of one value in a comparison: "NULL\n"; JSON re-indented by
// tokens plus "\n"; other text plus "\n"; "" for the empty text.
std::string diffText(const Cell& v);
// "NULL", "3 lines" or "12 characters".
std::string lines(const Cell& v);
// Longer than 80 bytes or holding a line break (never NULL).
bool longValue(const Cell& v);
// What "Copy SQL" puts on the clipboard.
std::string copyText(const std::vector<ReviewChange>& changes);
// An estimate of a card's height before it was ever laid out.
float cardEstimate(const ReviewChange& c);

// A production commit asked outside the review: the typed database name
// guards it the same way. Drawn while *open; true in the frame the user
// confirmed (then *open is cleared).
bool ProductionConfirm(platform::Frame& f, std::string_view key, bool* open, std::string* typed,
                       std::string_view title, std::string_view connection, std::string_view database,
                       std::string_view action);

}  // namespace bexlune::ui::kit
