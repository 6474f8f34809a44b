#include "summary/run_summary.h"

#include <cstdio>
#include <vector>

#include "args/arguments.h"
#include "fault/fault.h"

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// A shown value stays short, whatever a damaged file holds.
std::string Shown(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 40)) out += (c >= 32 && c < 127) ? c : '?';
  return s.size() > 40 ? out + "..." : out;
}

}  // namespace

std::string FormatRunSummary(const SummaryLines& l) {
  char text[1024];
  std::snprintf(text, sizeof text, "%d\n%d\n%04d\n%f\n%s\n%s\n", l.sino_width, l.nshot, l.layer,
                static_cast<double>(l.offset) + 0.5, FormatFixed(l.ta_mean).c_str(),
                FormatFixed(l.ta_sd).c_str());
  return text;
}

namespace {

bool Parse(const std::string& text, RunSummary& run, std::string& why) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size() && lines.size() < 4) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(Trim(text.substr(start, end - start)));
    start = end + 1;
  }
  static const char* const kWhat[4] = {"the sinogram width", "the number of rows", "the layer",
                                       "the axis"};
  if (lines.size() < 4) {
    why = "sino.tmp is cut short: line " + std::to_string(lines.size() + 1) + " (" +
          kWhat[lines.size()] + ") is missing";
    return false;
  }
  long long v = 0;
  if (!ParseWholeNumber(lines[0], 1, kMaxSinogramWidth, v)) {
    why = "sino.tmp: line 1 (the sinogram width) reads '" + Shown(lines[0]) +
          "'; it must be a whole number from 1 to " + std::to_string(kMaxSinogramWidth);
    return false;
  }
  run.width = static_cast<int>(v);
  if (!ParseWholeNumber(lines[1], 0, kMaxSinogramRows, v)) {
    why = "sino.tmp: line 2 (the number of rows) reads '" + Shown(lines[1]) +
          "'; it must be a whole number from 1 to " + std::to_string(kMaxSinogramRows);
    return false;
  }
  if (v == 0) {
    why =
        "sino.tmp: the sinogram has no rows (the scan log holds fewer than two sample "
        "frames); there is nothing to reconstruct";
    return false;
  }
  run.rows = static_cast<int>(v);
  if (!ParseWholeNumber(lines[2], -999, 999999999, v)) {
    why = "sino.tmp: line 3 (the layer) reads '" + Shown(lines[2]) + "'; it must be a whole number";
    return false;
  }
  run.layer = static_cast<int>(v);
  if (!ParseFiniteNumber(lines[3].c_str(), run.axis)) {
    why = "sino.tmp: line 4 (the axis) reads '" + Shown(lines[3]) + "'; it must be a number";
    return false;
  }
  return true;
}

}  // namespace

RunSummary ParseRunSummary(const std::string& text) {
  RunSummary run;
  std::string why;
  if (!Parse(text, run, why)) throw fault::Refusal(why);
  return run;
}
