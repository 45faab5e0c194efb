#pragma once
// Figures of a view's frames: the first, the median and worst of the 40
// after it, and the memory the view added, read from /proc/self/status.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "frame.h"
#include "timing.h"

namespace bexlune::bench {

// A field of /proc/self/status ("VmRSS:", "RssAnon:"), in MiB.
inline double StatusMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
  }
  return 0;
}

struct FrameFigures {
  double first = 0, later = 0, worst = 0, growMiB = 0;
};

// Draws view's first frame and 40 more at width × height; memory by key.
template <typename View>
FrameFigures MeasureFrames(View& view, const char* key, float width = 1100, float height = 800) {
  double base = StatusMiB(key);
  HeadlessFrames frames(width, height);
  FrameFigures out;
  out.first = frames.Frame(view);
  std::vector<double> later;
  for (int i = 0, n = Rounds(40); i < n; i++) later.push_back(frames.Frame(view));
  std::sort(later.begin(), later.end());
  out.later = later[later.size() / 2];
  out.worst = later.back();
  out.growMiB = StatusMiB(key) - base;
  return out;
}

}  // namespace bexlune::bench
