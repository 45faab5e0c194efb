// Text fields drawn off screen, timed in CPU time: a keystroke in a
// single-line field holding 10,000 characters of mixed scripts (the frame
// that applies it and draws it, then the frame that hands the value back),
// and frames of a multi-line field holding 1 MB of text, idle and with a
// keystroke at its end. Budget: 2 ms each.
//
//   field_bench [rounds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame.h"
#include "ui/theme/theme.h"

using namespace bexlune;
using ui::platform::Event;
using ui::platform::Key;

namespace {

const char* const kWords[] = {"orders", "\u6771\u4eac\u90fd", "\u0418\u0432\u0430\u043d", "\u03b1\u03b8\u03ae\u03bd\u03b1",
                              "Vie\u0323\u0302t", "\U0001F600", "\u05e9\u05dc\u05d5\u05dd", "book_42"};

// Mixed-script text of about `chars` characters, with blanks between words
// and, with `lineEvery` > 0, a line break after every that many words.
std::string Text(size_t bytes, size_t chars, int lineEvery) {
  std::string out;
  size_t n = 0;
  int words = 0;
  while ((chars > 0 && n < chars) || (bytes > 0 && out.size() < bytes)) {
    const char* w = kWords[size_t(words) % std::size(kWords)];
    out += w;
    for (const char* p = w; *p; p++) n += (static_cast<unsigned char>(*p) & 0xc0) != 0x80;
    words++;
    out += lineEvery > 0 && words % lineEvery == 0 ? '\n' : ' ';
    n++;
  }
  return out;
}

struct Timing {
  double median = 0, slowest = 0;
};
Timing Summary(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (!ui::theme::RegisterFonts()) {
    std::printf("fonts missing: frames skipped\n");
    return 0;
  }
  for (int kind = 0; kind < 2; kind++) {
    bool area = kind == 1;
    std::string value = area ? Text(1 << 20, 0, 10) : Text(0, 10000, 0);
    bench::HeadlessFrames frames(900, 600);
    bool focus = true;
    auto view = [&](ui::platform::Frame& f) {
      ui::theme::Apply(f);
      auto field = area ? f.TextArea("v", value, 4, 20) : f.TextInput("v", value);
      field.El.Width(800);
      if (focus) {
        field.El.Focus();
        focus = false;
      }
      return f.Column().Padding(20).Add(field.El);
    };
    frames.Frame(view);
    frames.Frame(view);  // the field takes the keyboard, its caret at the end
    std::vector<double> idle, key, after;
    for (int i = 0; i < rounds; i++) {
      idle.push_back(frames.Frame(view));
      std::vector<Event> typed = {Event::Typed(i % 2 ? "\u00e9" : "x")};
      key.push_back(frames.Frame(view, typed));
      after.push_back(frames.Frame(view));
    }
    Timing a = Summary(idle), k = Summary(key), b = Summary(after);
    std::printf("%s (%zu bytes): idle frame median %.3f ms CPU (slowest %.3f); keystroke frame median %.3f ms "
                "(slowest %.3f); the frame after it median %.3f ms (slowest %.3f); budget 2 ms\n",
                area ? "multi-line field holding 1 MB" : "single-line field holding 10,000 characters", value.size(),
                a.median, a.slowest, k.median, k.slowest, b.median, b.slowest);
  }
  return 0;
}
