// "sino.tmp": every summary a run writes reads back as the run it was, and
// every damaged one is refused with the line at fault.
#include "summary/run_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The words a summary is refused with; empty when it is not.
std::string Refusal(const std::string& text) {
  try {
    ParseRunSummary(text);
  } catch (const fault::Fault& fault) {
    return fault.Text();
  }
  return "";
}

TEST(RunSummary, WhatARunWritesReadsBack) {
  struct Case {
    SummaryLines lines;
    std::string text;
    double axis;
  };
  const std::vector<Case> cases = {
      {{1201, 891, 512, 600.0f, 122.5, 3.25},
       "1201\n891\n0512\n600.500000\n122.500000\n3.250000\n", 600.5},
      // A float offset is written as the float it is.
      {{1025, 900, 100, 512.3f, 0, 0}, "1025\n900\n0100\n512.799988\n0.000000\n0.000000\n",
       512.799988},
      // No sample frames: the statistics are not numbers, whatever their sign.
      {{5, 0, 0, 2.0f, std::nan(""), -std::nan("")}, "5\n0\n0000\n2.500000\nnan\nnan\n", 2.5},
      {{3, 7, -3, 1.0f, 1, 2}, "3\n7\n-003\n1.500000\n1.000000\n2.000000\n", 1.5},
      {{16002, 1000000, 99999, 8000.5f, 1, 2},
       "16002\n1000000\n99999\n8001.000000\n1.000000\n2.000000\n", 8001.0},
  };
  for (const Case& c : cases) {
    const std::string text = FormatRunSummary(c.lines);
    EXPECT_EQ(text, c.text);
    if (c.lines.nshot == 0) {
      EXPECT_EQ(Refusal(text),
                "sino.tmp: the sinogram has no rows (the scan log holds fewer than two sample "
                "frames); there is nothing to reconstruct\n");
      continue;
    }
    const RunSummary run = ParseRunSummary(text);
    EXPECT_EQ(run.width, c.lines.sino_width);
    EXPECT_EQ(run.rows, c.lines.nshot);
    EXPECT_EQ(run.layer, c.lines.layer);
    EXPECT_EQ(run.axis, c.axis);
  }
}

TEST(RunSummary, DamagedSummariesNameTheLineAtFault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "sino.tmp is cut short: line 1 (the sinogram width) is missing"},
      {"41\n24\n0008\n", "sino.tmp is cut short: line 4 (the axis) is missing"},
      {"4x1\n24\n0008\n20.5\n",
       "sino.tmp: line 1 (the sinogram width) reads '4x1'; it must be a whole number from 1 to "
       "16002"},
      {"16003\n24\n0008\n20.5\n",
       "sino.tmp: line 1 (the sinogram width) reads '16003'; it must be a whole number from 1 to "
       "16002"},
      {"41\n-24\n0008\n20.5\n",
       "sino.tmp: line 2 (the number of rows) reads '-24'; it must be a whole number from 1 to "
       "1000000"},
      {"41\n24\nlayer\n20.5\n",
       "sino.tmp: line 3 (the layer) reads 'layer'; it must be a whole number"},
      {"41\n24\n0008\nnan\n", "sino.tmp: line 4 (the axis) reads 'nan'; it must be a number"},
      {"41\n24\n0008\n" + std::string(60, 'x') + "\n",
       "sino.tmp: line 4 (the axis) reads '" + std::string(40, 'x') +
           "...'; it must be a number"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(Refusal(text), message + "\n") << text;
  // Blanks and carriage returns around a value are not part of it.
  const RunSummary run = ParseRunSummary("41 \r\n\t24\n0008\r\n 20.5\t\n");
  EXPECT_EQ(run.width, 41);
  EXPECT_EQ(run.axis, 20.5);
}

}  // namespace
