#pragma once
// The one way a view puts a text on the clipboard: what it gives back is
// the toast that tells the user how it went.

#include <string>
#include <string_view>

#include "base/error.h"

namespace bexlune::ui::kit {

// How a copy went, in the words of the toast that says so.
struct [[nodiscard]] Copied {
  bool Ok = false;
  std::string Toast;  // the success text, or why the text is not on the clipboard
};

// Puts `text` on the clipboard. The toast is `done` when the text went
// (empty when the view confirms nothing), else "Could not copy " + `what`
// + ": " and the failure as a sentence.
Copied CopyText(std::string_view text, std::string_view done, std::string_view what);

// A message as a toast's sentence: first letter upper-cased, a full stop
// added unless present.
std::string sentence(std::string_view text);

// The toast of a copy that failed with `err` ("Could not copy the text:
// The clipboard is not there.").
std::string CopyFailedToast(const Error& err, std::string_view what);

}  // namespace bexlune::ui::kit
