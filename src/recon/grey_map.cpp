/*
 * Reads, writes and chooses the folder's grey map. ParseGreyMap turns the file's text into low and
 * high, refusing any line but those two keys with finite numbers. FormatGreyMap writes them back
 * with six significant digits. ChooseGreyMap picks them from data and then rounds them through the
 * same six-digit form, so a map it chooses equals the map read back from the file written for it.
 */
#include "recon/grey_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "args/arguments.h"
#include "fault/fault.h"

namespace recon {

// Lines are split on '\n' and tabs and carriage returns become spaces, so a file with CRLF line
// ends parses alike. Blank lines and lines whose first non-space is '#' are skipped. A key given
// twice keeps its later value.
GreyMap ParseGreyMap(const std::string& text, const std::string& name) {
  bool have_low = false, have_high = false;
  GreyMap map;
  std::size_t start = 0;
  int line_number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // When the last line has no '\n', end is text.size(), so start passes the end and the loop
    // stops after that line.
    start = end + 1;
    ++line_number;
    for (char& c : line) {
      if (c == '\t' || c == '\r') c = ' ';
    }
    const std::size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos || line[b] == '#') continue;
    const std::size_t key_end = line.find(' ', b);
    const std::string key =
        line.substr(b, key_end == std::string::npos ? std::string::npos : key_end - b);
    std::string value;
    if (key_end != std::string::npos) {
      const std::size_t vb = line.find_first_not_of(' ', key_end);
      const std::size_t ve = line.find_last_not_of(' ');
      // The value runs from the first to the last non-space after the key, so trailing blanks are
      // dropped. A key with nothing after it leaves the value empty.
      if (vb != std::string::npos) value = line.substr(vb, ve - vb + 1);
    }
    const std::string where = name + ": line " + std::to_string(line_number) + ": ";
    double v = 0;
    if (key != "low" && key != "high")
      throw fault::Refusal(where + "expected 'low <number>' or 'high <number>'");
    if (!ParseFiniteNumber(value.c_str(), v))
      throw fault::Refusal(where + "'" + key + "' needs a finite number");
    (key == "low" ? map.low : map.high) = v;
    (key == "low" ? have_low : have_high) = true;
  }
  if (!have_low || !have_high) throw fault::Refusal(name + ": it must give both 'low' and 'high'");
  // The difference must be finite as well, since GreyLevel and GreyStep divide by it. For example,
  // low -1e308 with high 1e308 is refused. Equal ends fail the first test.
  if (!(map.high > map.low) || !std::isfinite(map.high - map.low))
    throw fault::Refusal(name + ": 'high' must be above 'low'");
  return map;
}

// The heading comes first and should end in a newline. The fixed comment lines follow, then the
// two numbers at six significant digits, so 0.1234567 is written as 0.123457.
std::string FormatGreyMap(const GreyMap& map, const std::string& heading) {
  char line[160];
  std::string text = heading;
  text +=
      "# grey = (value - low) / (high - low) x 65535 (16-bit) or x 255 (8-bit), rounded\n"
      "# and clipped.  Edit low and high to set your own; delete the file to let the\n"
      "# next export choose again.\n";
  std::snprintf(line, sizeof line, "low %.6g\nhigh %.6g\n", map.low, map.high);
  return text + line;
}

namespace {

// A value as "%.6g" writes it in the file and reading the file gives back.
double AsWritten(double v) {
  // Six significant digits need at most about a dozen characters, well within the buffer.
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return std::strtod(text, nullptr);
}

}  // namespace

// With no finite value the map stays {0, 1}. The two quantile positions are n / 10000 from each
// end: for n = 1,000,000 they are 100 and 999,899, and for n below 10000 they are the minimum and
// the maximum.
GreyMap ChooseGreyMap(const std::vector<float>& values) {
  std::vector<float> finite;
  finite.reserve(values.size());
  for (float v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  GreyMap map{0.0, 1.0};
  if (finite.empty()) return map;
  const std::size_t n = finite.size();
  const std::size_t lo_at = n / 10000, hi_at = n - 1 - n / 10000;
  std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(lo_at),
                   finite.end());
  const double lo = finite[lo_at];
  // The second nth_element reorders the whole vector again, so finite[hi_at] is the right order
  // statistic whatever the first call left.
  std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(hi_at),
                   finite.end());
  const double hi = finite[hi_at];
  double span = hi - lo;
  // For constant data the span becomes |hi|, or 1 when hi is 0. All values 2 give span 2, so low
  // is 1.6 and high is 3.
  if (!(span > 0)) span = std::fabs(hi) > 0 ? std::fabs(hi) : 1.0;
  map.low = lo - 0.2 * span;
  map.high = hi + 0.5 * span;
  // As the file will show them: the images use the map the file holds.
  map.low = AsWritten(map.low);
  map.high = AsWritten(map.high);
  // Data so nearly constant that both ends round to one number: the top
  // goes one step of the sixth digit up, a step that the file can show.
  for (int digit = 5; !(map.high > map.low) && digit >= 0; --digit) {
    // Example: values from 1 to 1.0000001 give low 0.99999998 and high 1.00000005, and both are
    // written as 1. At digit 5 the magnitude is 1, so the step is 1e-5 and high becomes 1.00001. A
    // low of 0 uses a tiny magnitude instead, so log10 stays finite.
    const double magnitude = map.low != 0 ? std::fabs(map.low) : 1e-30;
    const double step = std::pow(10.0, std::floor(std::log10(magnitude)) - digit);
    map.high = AsWritten(map.low + step);
  }
  return map;
}

}  // namespace recon
