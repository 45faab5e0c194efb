#include "ui/kit/copy.h"

#include <cctype>

#include "ui/platform/window.h"

namespace bexlune::ui::kit {

std::string CopyFailedToast(const Error& err, std::string_view what) {
  std::string why = err.Message();
  if (why.empty()) why = "the clipboard did not take it";
  why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
  if (why.back() != '.') why += '.';
  return "Could not copy " + std::string(what) + ": " + why;
}

Copied CopyText(std::string_view text, std::string_view done, std::string_view what) {
  if (Status st = platform::SetClipboardText(text); !st) return {false, CopyFailedToast(st.error(), what)};
  return {true, std::string(done)};
}

}  // namespace bexlune::ui::kit
