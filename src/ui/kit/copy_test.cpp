/*
 * Runs CopyText against a replaced clipboard writer, once per table row, and checks the text that
 * reached the writer, the Ok flag and the exact toast. The rows cover success with and without
 * words, and failures whose message lacks a full stop, has one, or is empty.
 */
#include "ui/kit/copy.h"

#include <gtest/gtest.h>

#include <string>

#include "base/override.h"
#include "ui/platform/window.h"

namespace bexlune::ui::kit {
namespace {

// The toast says what happened: the site's own words when the text went,
// else what could not be copied and why, as a sentence.
TEST(CopyText, GivesTheToastToShow) {
  struct Case {
    const char* name;
    Status board;  // what the clipboard answers
    const char* done;
    const char* what;
    bool ok;
    std::string toast;
  } cases[] = {
      {"copied", Ok(), "Copied the error", "the error", true, "Copied the error"},
      {"copied, nothing to say", Ok(), "", "the port", true, ""},
      {"refused", Fail(Errorf("clipboard: no owner answered")), "Copied the error", "the error", false,
       "Could not copy the error: Clipboard: no owner answered."},
      {"refused with a sentence", Fail(Errorf("The display is gone.")), "Copied", "as CSV", false,
       "Could not copy as CSV: The display is gone."},
      {"refused without words", Fail(Errorf("")), "Copied", "the SQL", false,
       "Could not copy the SQL: The clipboard did not take it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copied;
    // Declared inside the loop so each case has its own writer, which records the text and answers
    // with that case's status.
    Override<platform::ClipboardWriter> board{platform::WriteClipboard, [&](std::string_view t) {
                                                copied = std::string(t);
                                                return c.board;
                                              }};
    // Tabs, line breaks and multi-byte characters would expose a copy that trims or re-encodes.
    Copied out = CopyText("id\t名前\n1\tadа 😀", c.done, c.what);
    EXPECT_EQ(copied, "id\t名前\n1\tadа 😀") << "the text as given, byte for byte";
    EXPECT_EQ(out.Ok, c.ok);
    EXPECT_EQ(out.Toast, c.toast);
  }
}

}  // namespace
}  // namespace bexlune::ui::kit
