// "sino.tmp", the summary of the run that made a layer's sinogram: written
// by a builder (and by volumescan, layer after layer) once the sinogram
// "s%04d.sin" is complete, read by the reconstruction commands, which take
// it as the layer to work on.  Six text lines:
//   1  the sinogram width (values per row)                       "%d"
//   2  the number of rows (views over half a turn)               "%d"
//   3  the layer                                                 "%04d"
//   4  the builder's offset plus 0.5: the rotation axis in the
//      row's pixel-edge coordinates (pixel c covers [c, c + 1))  "%f"
//   5  the TA mean                                               "%f"
//   6  the TA standard deviation                                 "%f"
// (NaN reads "nan" whatever its sign.)  The readers need the first four.
#pragma once

#include <cstdint>
#include <string>

#include "fault/fault.h"

// The widest row a builder writes: an offset below 8001 gives at most
// 1 + 8000.99... + 8000.99... = 16002 values.
constexpr int kMaxSinogramWidth = 16002;
// More rows than any scan log can describe (9898 frames) by far; the
// sinogram's size check bounds the memory anyway.
constexpr int kMaxSinogramRows = 1000000;

// What a run writes.
struct SummaryLines {
  int sino_width = 0;
  int nshot = 0;
  std::int32_t layer = 0;
  float offset = 0;  // the builder's offset, as given
  double ta_mean = 0, ta_sd = 0;
};

// The six lines.
std::string FormatRunSummary(const SummaryLines& lines);

// What a reader takes from it.
struct RunSummary {
  int width = 0;
  int rows = 0;
  int layer = 0;
  double axis = 0;  // line 4
};

// Parses the text of "sino.tmp".  Anything that is not a summary of a
// sinogram with rows is refused: fault::Fault (kNamedRefusal) naming the
// line at fault ("sino.tmp: line 1 (the sinogram width) reads ...").
RunSummary ParseRunSummary(const std::string& text);
