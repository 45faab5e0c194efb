/*
 * Writes text to the clipboard and words the outcome as a toast: CopyText hands a failure to
 * CopyFailedToast, which finishes the reason with sentence().
 */
#include "ui/kit/copy.h"

#include <cctype>

#include "ui/platform/window.h"

namespace bexlune::ui::kit {

std::string sentence(std::string_view text) {
  std::string s(text);
  if (s.empty()) return s;
  // The cast matters: toupper is undefined for a negative char, which a UTF-8 byte can be.
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  if (s.back() != '.') s += '.';
  return s;
}

std::string CopyFailedToast(const Error& err, std::string_view what) {
  const std::string& why = err.Message();
  return "Could not copy " + std::string(what) + ": " + sentence(why.empty() ? "the clipboard did not take it" : why);
}

Copied CopyText(std::string_view text, std::string_view done, std::string_view what) {
  if (Status st = platform::SetClipboardText(text); !st) return {false, CopyFailedToast(st.error(), what)};
  return {true, std::string(done)};
}

}  // namespace bexlune::ui::kit
