#pragma once
// The one reader of a model's reply: its fenced blocks, numbered the way
// the whole program names a block's result, the attributes of a fence's
// info string, the mending of closing fences glued to the following text,
// and the chart requests of chart blocks. Pure functions over text; any
// input is accepted.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bexlune::ai {

// One fenced block of a reply.
struct Block {
  std::string Lang;   // the first word of the info string, lower-cased
  std::string Info;   // the whole info string, trimmed, case kept
  std::string Code;   // the lines between the fences, less one final line feed
  bool Open = false;  // no closing fence follows (yet)
  int Query = 0;      // the query number of a sql or script block, else 0

  // An "html" block whose info string has the word "artifact".
  bool IsArtifact() const;
  // A "js" block whose info string has the word "run".
  bool IsScript() const;
  // The from attribute as a number above 0, else 0.
  int From() const;
  // The title attribute trimmed, or "Artifact".
  std::string Title() const;

  friend bool operator==(const Block&, const Block&) = default;
};

// The fenced blocks of a reply in order; empty when it has none.
std::vector<Block> Blocks(std::string_view text);

// The reply with closing fences that were glued to text mended; the same
// text when nothing needed mending.
std::string RepairFences(std::string_view text);

// The value of key=value (or key="value") in an info string, or "".
std::string InfoAttr(std::string_view info, std::string_view key);

// The languages a glued fence may open again.
bool KnownFenceLanguage(std::string_view lang);

// The request of a chart block.
struct ChartSpec {
  int From = 0;
  std::string Mark;
  std::string X;
  std::string Y;
  std::string Series;
  std::string Title;

  // The request as JSON, "series" and "title" left out when empty.
  std::string JSON() const;
  // An error naming the columns the chart asks for that the result lacks.
  Status Check(const std::vector<std::string>& columns) const;

  friend bool operator==(const ChartSpec&, const ChartSpec&) = default;
};

struct ParsedChart {
  ChartSpec Spec;  // as far as it was decoded, even with an error
  Status Parsed;
};

// Reads a chart block's code: the first JSON value only, the six keys in
// any case, then the checks of from, mark, x and y.
ParsedChart ParseChart(std::string_view code);

}  // namespace bexlune::ai
