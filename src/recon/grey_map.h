// The linear mapping from values to 16-bit or 8-bit grey levels that every
// export of a scan folder shares, so that a stack of slices, or the images
// of an axis sweep, compare grey for grey.  It lives in a small text file in
// the scan folder: the first export that needs it chooses it from its own
// data and writes it; every later export reads it.  A user may edit the
// file, or write their own before the first export.
//
//   # comment lines
//   low  <value shown as grey 0>
//   high <value shown as the top grey level, 65535 or 255>
//
// grey = round((value - low) / (high - low) x top), clipped to 0 .. top;
// NaN and -infinity give 0, +infinity the top level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recon {

struct GreyMap {
  double low = 0;
  double high = 1;
};

// Parses the file's text; throws fault::Fault naming `name` and the line.
GreyMap ParseGreyMap(const std::string& text, const std::string& name);

// The file's text, with `heading` as its comment.
std::string FormatGreyMap(const GreyMap& map, const std::string& heading);

// A mapping for data like `values`: the range from the 0.01 % to the
// 99.99 % quantile of the finite values, widened by a fifth of its span
// below and by half of it above, so that later layers with a little more
// or less in them do not clip, while the data still spans most grey levels.
GreyMap ChooseGreyMap(const std::vector<float>& values);

// Grey level of one value, for top level 65535 or 255.
inline std::uint32_t GreyLevel(double value, const GreyMap& map, std::uint32_t top) {
  const double g = (value - map.low) / (map.high - map.low) * top;
  if (!(g > 0)) return 0;  // also NaN
  if (g >= top) return top;
  return static_cast<std::uint32_t>(g + 0.5);
}

// Value per grey level.
inline double GreyStep(const GreyMap& map, std::uint32_t top) { return (map.high - map.low) / top; }

}  // namespace recon
