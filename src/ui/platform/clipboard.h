#pragma once
// The X11 clipboard of our own: the CLIPBOARD and PRIMARY selections served
// and read on a connection and thread of its own, with incremental (INCR)
// transfers both ways, so that texts of any size (a select-all copy of a
// large grid runs to a hundred megabytes) go through in chunks the server
// accepts.
// Every failure (no owner answering, a transfer that stops, an X error) is
// a message; nothing ends the program.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bexlune::ui::platform {

// X11's STRING form is Latin-1: characters beyond it become "?"; an
// invalid byte of UTF-8 becomes "?" too.
std::string Latin1FromUTF8(std::string_view s);
std::string UTF8FromLatin1(std::string_view s);

class X11Clipboard {
 public:
  // The clipboard, or the primary selection (the text last selected, which
  // a middle click pastes).
  enum class Selection { Clipboard, Primary };

  // Connects to the display (nullptr: $DISPLAY).
  static Result<std::unique_ptr<X11Clipboard>> Open(const char* display = nullptr);
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Takes the selection with this text; other programs read it from us
  // for as long as we hold it.
  Status Set(std::string text, Selection which = Selection::Clipboard);
  // The selection's text: ours, or read from the program that holds it
  // (empty when nobody does or it holds no text).
  Result<std::string> Get(Selection which = Selection::Clipboard);
  // Whether we hold the selection.
  bool Owns(Selection which = Selection::Clipboard);

  // How long the holder of the clipboard may take to answer, or to send the
  // next chunk of an incremental transfer; and how long an abandoned
  // transfer of ours is kept.
  static inline std::chrono::milliseconds AnswerTimeout{5000};
  static inline std::chrono::milliseconds AbandonAfter{30000};

 private:
  X11Clipboard() = default;
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace bexlune::ui::platform
