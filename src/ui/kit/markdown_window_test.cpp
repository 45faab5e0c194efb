// The Markdown view in a real window: a hostile reply (lists and quotes
// nested thousands deep, a long table, hundreds of paragraphs) in a
// scrolling column as the assistant's side panel shows it, scrolled by the
// wheel to its end and back in one move each.

#include <gtest/gtest.h>

#include "ui/kit/kit_window_testing.h"
#include "ui/kit/markdown.h"
#include "ui/kit/markdown_testing.h"

namespace bexlune::ui::kit {
namespace {

using platform::Align;
using platform::Event;

struct Replies {
  std::string text;
  MarkdownOptions o;

  void Init() {
    text = "## A hostile reply\n\nIt nests lists and quotes far deeper than anyone reads.\n\n";
    text += testing::repeated("- ", 5000) + "deep list\n\n";
    text += testing::repeated(">", 8000) + " deep quote\n\n";
    text += "| id | name | total |\n|---|:--|--:|\n";
    for (int i = 0; i < 300; i++) {
      text += "| " + std::to_string(i) + " | customer **" + std::to_string(i * 7) + "** | " + std::to_string(i * 13) +
              ".50 |\n";
    }
    text += "\n";
    for (int i = 0; i < 300; i++) {
      text += "Paragraph " + std::to_string(i) + " says that orders from the *north* grew by a quarter and that "
              "`status` marks most of them shipped.\n\n";
    }
    text += "The end of the reply.\n";
  }
  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    o.Theme.Text = o.Theme.Strong = o.Theme.InlineCode = tk.Hide;
    o.Theme.Muted = o.Theme.QuoteText = tk.Muted;
    o.Theme.QuoteBar = tk.LineStrong;
    o.Theme.Rule = o.Theme.TableBorder = tk.Line;
    o.Theme.TableHeader = tk.Chrome;
    auto root = f.Column().Background(tk.Milk).AlignItems(Align::Stretch);
    auto thread = f.ScrollY("thread").Grow().MinHeight(0).Padding(12, 16);
    thread.Add(Markdown(f, "md", text, o));
    root.Add(thread);
    return root;
  }
};

class MarkdownWindowTest : public testing::GalleryWindowTest<Replies> {
 protected:
  void SetUp() override {
    g.Init();
    Open("markdown", 380, 640);
  }
  // One turn of the wheel over the reply, far enough to reach an end.
  void WheelTo(float dy) {
    win->Inject(Event::Move(190, 320));
    win->Inject(Event::WheelBy(0, dy));
    Settle();
  }
};

TEST_F(MarkdownWindowTest, HostileReplyScrollsToItsEndAndBack) {
  ASSERT_NE(win->Find("A hostile reply"), nullptr);
  Shot("top");
  WheelTo(-5000);
  EXPECT_NE(win->Find("The end of the reply."), nullptr) << "drawn in the frames the move asked for";
  EXPECT_EQ(win->Find("A hostile reply"), nullptr) << "far above: not built";
  EXPECT_FALSE(win->NeedsDraw(now));
  Shot("end");
  WheelTo(5000);
  EXPECT_NE(win->Find("A hostile reply"), nullptr);
  EXPECT_EQ(win->Find("The end of the reply."), nullptr);
  Idle();
}

}  // namespace
}  // namespace bexlune::ui::kit
