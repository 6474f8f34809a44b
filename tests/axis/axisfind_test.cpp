// axisfind_tagged and axisfind_hipic end to end: on simulated scans whose
// axis is known, on scans whose views half a turn apart do not mirror, and
// on every way the command line or the scan folder can be wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "axis/faulty_scan.h"
#include "support/scan_fixture.h"

namespace {

using axis_test::Fault;
using axis_test::FaultyScan;

const char* Finder(const std::string& format) {
  return format == "hipic" ? "axisfind_hipic" : "axisfind_tagged";
}
const char* Builder(const std::string& format) {
  return format == "hipic" ? "halfscan_hipic" : "halfscan_tagged";
}
const char* Sweeper(const std::string& format) {
  return format == "hipic" ? "sweepbatch_hipic" : "sweepbatch_tagged";
}

struct Geometry {
  int width, views;
  std::string axis;  // as typed for simscan
  int seed;
  std::string format;  // of simscan: tiff, tiff-be or hipic
};

// Writes a simulated scan of 3 rows (20 views between references) into
// `dir` with the simulated scan tool itself.
void Simulate(const e2e::WorkDir& dir, const Geometry& g) {
  const e2e::Result r =
      e2e::Run("simscan",
               {"--frames", std::to_string(g.views), "--width", std::to_string(g.width),
                "--height", "3", "--offset", g.axis, "--seed", std::to_string(g.seed),
                "--format", g.format, "."},
               dir);
  ASSERT_EQ(r.status, 0) << r.err;
}

// The count line the scan log of `views` views (a reference every 20) gives.
std::string CountLine(int views) {
  const int references = (views - 1) / 20 + 2;
  const int frames = views + references;
  return " nshot = " + std::to_string(views / 2) + ", NI0 = " + std::to_string(references) +
         ", total = " + std::to_string(frames + 2) + " \n";
}

// The finder's standard output, line by line: the keyword, the value and
// the explanation of each line.
struct Line {
  std::string key, value, note;
};
std::vector<Line> Lines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    const std::size_t tab1 = text.find('\t');
    l.key = text.substr(0, tab1);
    if (tab1 != std::string::npos) {
      const std::size_t tab2 = text.find('\t', tab1 + 1);
      l.value = text.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1);
      if (tab2 != std::string::npos) l.note = text.substr(tab2 + 1);
    }
    lines.push_back(l);
  }
  return lines;
}

struct Estimate {
  std::vector<std::string> keys;  // of every line, in order
  double axis = -1;
  int offset = -1;
  double sharpness = -1;
  int overlap = -1;
  std::string pairs_note;
  std::vector<std::string> parts;
  std::string sweep;
  std::vector<std::string> warnings;
};
Estimate Parse(const std::string& out) {
  Estimate e;
  for (const Line& l : Lines(out)) {
    e.keys.push_back(l.key);
    if (l.key == "axis") e.axis = std::stod(l.value);
    if (l.key == "offset") e.offset = std::stoi(l.value);
    if (l.key == "sharpness") e.sharpness = std::stod(l.value);
    if (l.key == "overlap") {
      e.overlap = std::stoi(l.value);
      e.pairs_note = l.note;
    }
    if (l.key == "parts") {
      std::istringstream in(l.value);
      for (std::string p; in >> p;) e.parts.push_back(p);
    }
    if (l.key == "sweep") e.sweep = l.value;
    if (l.key == "warning") e.warnings.push_back(l.value.substr(0, l.value.find(':')));
  }
  return e;
}

const std::vector<std::string> kEstimateKeys = {"axis",    "offset", "sharpness",
                                                "overlap", "parts",  "sweep"};

std::string SweepLine(const std::string& format, int layer, int offset, int width) {
  const int from = offset - 2 < 0 ? 0 : offset - 2;
  const int to = offset + 2 > width - 1 ? width - 1 : offset + 2;
  return std::string(Sweeper(format)) + " " + std::to_string(layer) + " " + std::to_string(from) +
         " " + std::to_string(to) + " 1 > sweep.bat";
}

// ---------------------------------------------------------------------------
// Accuracy.  The overlap band of an axis a on a row of w pixels is the
// pixels whose mirror 2a - c lies on the row too: 2 min(a, w - 1 - a) + 1.

struct AccuracyCase {
  const char* name;
  Geometry scan;
  int band;  // of the grid candidate nearest the axis
};
void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

class Accuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(Accuracy, EstimatesTheAxisToATenthOfAPixel) {
  const AccuracyCase& c = GetParam();
  e2e::WorkDir dir;
  Simulate(dir, c.scan);
  const auto before = dir.Files();
  const e2e::Result r = e2e::Run(Finder(c.scan.format), {"1"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, CountLine(c.scan.views));
  EXPECT_TRUE(r.files == before) << "the finder writes no file";

  const Estimate e = Parse(r.out);
  EXPECT_EQ(e.keys, kEstimateKeys) << r.out;  // and no warning
  const double truth = std::stod(c.scan.axis);
  EXPECT_NEAR(e.axis, truth, 0.1) << r.out;
  // The fold's pixel: the nearest one, either of two for a half pixel.
  EXPECT_LE(std::fabs(e.offset - truth), 0.5 + 0.1) << r.out;
  EXPECT_EQ(e.offset, static_cast<int>(std::floor(e.axis + 0.5)));
  EXPECT_GT(e.sharpness, 0.9);
  EXPECT_NEAR(e.overlap, c.band, 1);
  EXPECT_EQ(e.pairs_note, "pixels whose mirror lies on the row, compared in " +
                              std::to_string(c.scan.views / 2) + " pairs of views");
  ASSERT_EQ(e.parts.size(), 4u);
  for (const std::string& p : e.parts) EXPECT_NEAR(std::stod(p), truth, 0.5) << r.out;
  EXPECT_EQ(e.sweep, SweepLine(c.scan.format, 1, e.offset, c.scan.width));
}

// Bands from 8 to 400 pixels, whole, half and other fractional axes, exact
// and noisy counts, the three image kinds; an axis left of the middle, one
// near it, few views, and four-digit image names.
INSTANTIATE_TEST_SUITE_P(
    SimulatedScans, Accuracy,
    testing::Values(
        AccuracyCase{"Band8HalfPixel", {128, 360, "123.5", 0, "tiff"}, 8},
        AccuracyCase{"Band8HalfPixelNoisy", {128, 360, "123.5", 5, "hipic"}, 8},
        AccuracyCase{"Band9Whole", {128, 360, "123", 0, "hipic"}, 9},
        AccuracyCase{"Band9WholeNoisy", {128, 360, "123", 11, "tiff"}, 9},
        AccuracyCase{"Band9Fraction", {128, 360, "123.2", 0, "tiff-be"}, 9},
        AccuracyCase{"Band10FractionNoisy", {128, 360, "122.8", 3, "tiff"}, 10},
        AccuracyCase{"Band20HalfPixelNoisy", {128, 360, "117.5", 3, "hipic"}, 20},
        AccuracyCase{"Band41Whole", {256, 360, "235", 0, "hipic"}, 41},
        AccuracyCase{"Band64FractionNoisy", {256, 360, "223.7", 7, "tiff"}, 64},
        AccuracyCase{"Band100Fraction", {256, 360, "205.8", 0, "tiff-be"}, 100},
        AccuracyCase{"Band100FractionNoisy", {256, 360, "205.3", 9, "hipic"}, 100},
        AccuracyCase{"Band127DemoGeometryNoisy", {512, 360, "448", 1, "tiff"}, 127},
        AccuracyCase{"Band200HalfPixel", {512, 360, "411.5", 0, "tiff"}, 200},
        AccuracyCase{"Band200FractionNoisy", {512, 360, "411.9", 2, "hipic"}, 200},
        AccuracyCase{"Band201WholeNoisy", {512, 360, "411", 4, "tiff-be"}, 201},
        AccuracyCase{"Band401Fraction", {512, 360, "311.3", 0, "hipic"}, 401},
        AccuracyCase{"AxisLeftOfTheMiddle", {256, 360, "40.4", 0, "tiff"}, 82},
        AccuracyCase{"AxisNearTheMiddleNoisy", {256, 360, "127.3", 6, "hipic"}, 255},
        AccuracyCase{"SixtyViewsNoisy", {128, 60, "120.25", 8, "tiff"}, 15},
        AccuracyCase{"FourDigitNamesNoisy", {64, 1000, "57.6", 12, "tiff"}, 12}),
    [](const testing::TestParamInfo<AccuracyCase>& i) { return std::string(i.param.name); });

// The whole output of one run, byte for byte, in both formats: the same
// scan in TIFF and HiPic images gives the same estimate.
TEST(Output, IsTheDocumentedTextInBothFormats) {
  for (const std::string format : {"tiff", "hipic"}) {
    SCOPED_TRACE(format);
    e2e::WorkDir dir;
    Simulate(dir, {128, 360, "100.3", 0, format});
    const e2e::Result r = e2e::Run(Finder(format), {"1"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, " nshot = 180, NI0 = 19, total = 381 \n");
    EXPECT_EQ(r.out,
              "axis\t100.31\trotation axis, in pixels from the start of the row\n"
              "offset\t100\tto give " + std::string(Builder(format)) +
                  ": the axis to the nearest whole pixel, as its fold needs\n"
                  "sharpness\t0.997\t1 - cost at the minimum / typical cost (0.0043 / 1.3545)\n"
                  "overlap\t54\tpixels whose mirror lies on the row, compared in 180 pairs of "
                  "views\n"
                  "parts\t100.31 100.31 100.30 100.31\testimates from the four quarters of the "
                  "view pairs, in turn order\n"
                  "sweep\t" + std::string(Sweeper(format)) + " 1 98 102 1 > sweep.bat\n");
  }
}

// The printed sweep is a command line its generator takes, and its script
// builds the sinograms around the estimate.
TEST(Output, SweepLineRunsAsPrinted) {
  e2e::WorkDir dir;
  Simulate(dir, {128, 360, "100.3", 0, "hipic"});
  const Estimate e = Parse(e2e::Run("axisfind_hipic", {"1"}, dir).out);
  std::istringstream words(e.sweep);
  std::string program;
  words >> program;
  std::vector<std::string> args;
  for (std::string w; words >> w && w != ">";) args.push_back(w);
  ASSERT_EQ(program, "sweepbatch_hipic");
  const e2e::Result sweep = e2e::Run(program, args, dir);
  EXPECT_EQ(sweep.status, 0);
  std::string builders;
  for (int o = 98; o <= 102; ++o) builders += "halfscan_hipic 1 " + std::to_string(o) + "\n";
  std::string got;
  std::istringstream lines(sweep.out);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("halfscan_hipic", 0) == 0) got += l + "\n";
  EXPECT_EQ(got, builders);
}

// ---------------------------------------------------------------------------
// Scans whose views half a turn apart do not mirror get a warning.

struct FaultCase {
  const char* name;
  FaultyScan scan;
  std::vector<std::string> warnings;  // that must be among those printed
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

FaultyScan Faulty(Fault fault, std::uint64_t seed, bool hipic = false) {
  FaultyScan s;
  s.axis = 100.3;
  s.fault = fault;
  s.seed = seed;
  s.hipic = hipic;
  return s;
}
FaultyScan Moved(int at, double x, double y) {
  FaultyScan s = Faulty(Fault::kMoved, 5);
  s.moved_at = at;
  s.move_x = x;
  s.move_y = y;
  return s;
}
FaultyScan Turned(double degrees) {
  FaultyScan s = Faulty(Fault::kTurned, 0, true);
  s.turn = degrees;
  return s;
}

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, GetTheWarningNotAConfidentAnswer) {
  const FaultCase& c = GetParam();
  e2e::WorkDir dir;
  axis_test::WriteFaultyScan(dir.path(), c.scan);
  const e2e::Result r = e2e::Run(c.scan.hipic ? "axisfind_hipic" : "axisfind_tagged", {"1"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, CountLine(c.scan.views));
  const Estimate e = Parse(r.out);
  ASSERT_GE(e.keys.size(), kEstimateKeys.size()) << r.out;
  EXPECT_EQ(std::vector<std::string>(e.keys.begin(), e.keys.begin() + 6), kEstimateKeys);
  if (c.warnings.empty()) {
    // The fixture itself is sound: what the faults change is all there is.
    EXPECT_TRUE(e.warnings.empty()) << r.out;
    EXPECT_NEAR(e.axis, c.scan.axis, 0.1) << r.out;
  }
  for (const std::string& w : c.warnings) {
    bool found = false;
    for (const std::string& got : e.warnings) found = found || got == w;
    EXPECT_TRUE(found) << "no warning \"" << w << "\" in\n" << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, Faults,
    testing::Values(
        FaultCase{"SoundExact", Faulty(Fault::kNone, 0), {}},
        FaultCase{"SoundNoisy", Faulty(Fault::kNone, 5, true), {}},
        // A layer with nothing in the beam: nothing to mirror.
        FaultCase{"EmptyLayer", Faulty(Fault::kEmpty, 0), {"flat cost curve"}},
        FaultCase{"EmptyLayerNoisy", Faulty(Fault::kEmpty, 5, true), {"flat cost curve"}},
        // The sample slid 6 pixels along the row three quarters into the turn:
        // the last pairs see another axis than the first.
        FaultCase{"MovedAlongTheRow", Moved(270, 6, 0), {"the parts disagree"}},
        FaultCase{"MovedAcrossTheBeam", Moved(270, 0, 6), {"the parts disagree"}},
        FaultCase{"MovedEarlyByFourPixels", Moved(90, 3, 3), {"the parts disagree"}},
        // The second half turn seen a quarter turn off: no pair mirrors.
        FaultCase{"SecondHalfTurnedAQuarter", Turned(90), {"flat cost curve"}},
        FaultCase{"SecondHalfTurnedTenDegrees", Turned(10), {"the parts disagree"}}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// The sample moved half-way through the second half turn: half the pairs
// give one axis, half another, 3 pixels apart.
TEST(Faults, MoveAtThreeQuartersOfTheTurnShowsTwoMinima) {
  e2e::WorkDir dir;
  axis_test::WriteFaultyScan(dir.path(), Moved(270, 6, 0));
  const Estimate e = Parse(e2e::Run("axisfind_tagged", {"1"}, dir).out);
  ASSERT_EQ(e.parts.size(), 4u);
  EXPECT_NEAR(std::stod(e.parts[0]), 100.3, 0.1);
  EXPECT_NEAR(std::stod(e.parts[1]), 100.3, 0.1);
  EXPECT_GT(std::stod(e.parts[3]), 101.3);
}

// ---------------------------------------------------------------------------
// The searched range.

struct RangeCase {
  const char* name;
  std::string from, to;
  double axis;
  std::vector<std::string> warnings;  // exactly these, in this order
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class Range : public testing::TestWithParam<RangeCase> {};

TEST_P(Range, LimitsTheCandidates) {
  const RangeCase& c = GetParam();
  e2e::WorkDir dir;
  Simulate(dir, {128, 360, "100.3", 0, "tiff"});
  const e2e::Result r = e2e::Run("axisfind_tagged", {"1", c.from, c.to}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Estimate e = Parse(r.out);
  EXPECT_NEAR(e.axis, c.axis, 0.1) << r.out;
  EXPECT_EQ(e.warnings, c.warnings) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, Range,
    testing::Values(
        RangeCase{"AroundTheAxis", "100", "105", 100.3, {}},
        RangeCase{"FractionalBounds", "99.7", "100.8", 100.3, {}},
        // The best candidate is the first one and the cost falls beyond it.
        RangeCase{"AboveTheAxis",
                  "101",
                  "110",
                  101,
                  {"the best match lies at the end of the searched range 101 to 110; the axis may "
                   "lie outside it"}},
        RangeCase{"BelowTheAxis",
                  "90",
                  "100",
                  100,
                  {"the best match lies at the end of the searched range 90 to 100; the axis may "
                   "lie outside it"}},
        // Bands of 7 pixels and fewer only.
        RangeCase{"OnlyNarrowBands",
                  "124",
                  "127",
                  124,
                  {"too little overlap", "flat cost curve", "the parts disagree",
                   "the best match lies at the end of the searched range 124 to 127; the axis "
                   "may lie outside it"}}),
    [](const testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Refusals.

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

// Refused before the scan log is read, so in an empty folder nothing else
// is printed.
TEST_P(Refusals, NameTheFaultAndReadNothing) {
  const RefusalCase& c = GetParam();
  for (const char* program : {"axisfind_tagged", "axisfind_hipic"}) {
    std::string err = c.err;
    const std::size_t at = err.find("%P");
    if (at != std::string::npos) err.replace(at, 2, program);
    const e2e::Result r = e2e::Run(program, c.args);
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.out, "") << program;
    EXPECT_EQ(r.err, err) << program;
    EXPECT_TRUE(r.files.empty()) << program;
  }
}

const char kUsage[] = "parameter was wrong!!!\nusage : %P layer [from to]\n";
std::string BadRange(const std::string& from, const std::string& to) {
  return "bad axis range " + from + " " + to +
         ": from and to must be numbers, 0 <= from, from + 1 <= to, to < 8001\n";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Refusals,
    testing::Values(RefusalCase{"NoArguments", {}, kUsage},
                    RefusalCase{"FromWithoutTo", {"1", "100"}, kUsage},
                    RefusalCase{"FourArguments", {"1", "100", "110", "1"}, kUsage},
                    RefusalCase{"FromNotANumber", {"1", "abc", "110"}, BadRange("abc", "110")},
                    RefusalCase{"ToNotANumber", {"1", "100", "abc"}, BadRange("100", "abc")},
                    RefusalCase{"TrailingLetters", {"1", "100x", "110"}, BadRange("100x", "110")},
                    RefusalCase{"EmptyBound", {"1", "", "110"}, BadRange("", "110")},
                    RefusalCase{"NegativeFrom", {"1", "-1", "110"}, BadRange("-1", "110")},
                    RefusalCase{"ToBeyondTheBuffers", {"1", "100", "8001"}, BadRange("100", "8001")},
                    RefusalCase{"LessThanAPixelApart", {"1", "100", "100.9"}, BadRange("100", "100.9")},
                    RefusalCase{"Reversed", {"1", "110", "100"}, BadRange("110", "100")},
                    RefusalCase{"NotANumberValue", {"1", "nan", "110"}, BadRange("nan", "110")},
                    RefusalCase{"Infinite", {"1", "100", "inf"}, BadRange("100", "inf")},
                    RefusalCase{"TooLarge", {"1", "100", "1e999"}, BadRange("100", "1e999")}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(Refusals, RangeBeyondTheDetectorRow) {
  e2e::WorkDir dir;
  Simulate(dir, {128, 360, "100.3", 0, "tiff"});
  const e2e::Result r = e2e::Run("axisfind_tagged", {"1", "100", "127.5"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, CountLine(360) +
                       "bad axis range 100 127.5: the detector row has 128 pixels (dark.tif)\n");
  // The last pixel itself is a candidate.
  EXPECT_EQ(e2e::Run("axisfind_tagged", {"1", "100", "127"}, dir).status, 0);
}

TEST(Refusals, RowTooShortForTheDefaultRange) {
  // Bands of 8 pixels reach from candidate 3.5 to 3.5 on a row of 8: less
  // than the pixel a range must span.
  e2e::WorkDir dir;
  Simulate(dir, {8, 40, "6", 0, "hipic"});
  const e2e::Result r = e2e::Run("axisfind_hipic", {"1"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, CountLine(40) +
                       "no axis estimate: a row of 8 pixels (dark.img) leaves no axis position "
                       "with an overlap of 8 pixels\n");
  // Nine pixels leave candidates 3.5 to 4.5.
  e2e::WorkDir nine;
  Simulate(nine, {9, 40, "4", 0, "hipic"});
  EXPECT_EQ(e2e::Run("axisfind_hipic", {"1"}, nine).status, 0);
}

// ---------------------------------------------------------------------------
// A scan folder the builders refuse gets the same messages from the finder
// of its format, and exit status 1.

struct DamageCase {
  const char* name;
  std::string format;
  std::function<void(const e2e::WorkDir&)> damage;
  std::string layer = "1";
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class SameFailuresAsTheBuilders : public testing::TestWithParam<DamageCase> {};

TEST_P(SameFailuresAsTheBuilders, SameMessagesNoEstimate) {
  const DamageCase& c = GetParam();
  e2e::WorkDir dir;
  Simulate(dir, {64, 40, "50", 0, c.format});
  c.damage(dir);
  const auto before = dir.Files();
  const e2e::Result finder = e2e::Run(Finder(c.format), {c.layer}, dir);
  EXPECT_TRUE(finder.files == before) << "the finder writes no file";
  const e2e::Result builder = e2e::Run(Builder(c.format), {c.layer, "50"}, dir);
  ASSERT_NE(builder.status, 0) << "the damage must make the builder fail";
  EXPECT_EQ(finder.status, 1);
  EXPECT_EQ(finder.err, builder.err);
  // The builder leaves its HiPic image message without a line end, since
  // it ends there; the finder ends the line.
  const bool open_line = builder.out.find("(II0") != std::string::npos;
  EXPECT_EQ(finder.out, builder.out + (open_line ? "\n" : ""));
}

void Remove(const e2e::WorkDir& dir, const std::string& name) {
  std::remove(dir.PathOf(name).c_str());
}
void Truncate(const e2e::WorkDir& dir, const std::string& name, std::size_t size) {
  dir.Write(name, e2e::ReadFile(dir.PathOf(name)).substr(0, size));
}
// The last log line with the angle 300 instead of 360.
void ShortTurn(const e2e::WorkDir& dir) {
  std::string log = e2e::ReadFile(dir.PathOf("output.log"));
  const std::size_t last = log.rfind('\n', log.size() - 2) + 1;
  const std::string line = log.substr(last);
  const std::size_t angle = line.find("360.000");
  log.replace(last + angle, 7, "300.000");
  dir.Write("output.log", log);
}
// One image replaced by one of another width.
void OtherWidth(const e2e::WorkDir& dir, const std::string& format, const std::string& name) {
  e2e::WorkDir other;
  Simulate(other, {60, 40, "50", 0, format});
  dir.Write(name, e2e::ReadFile(other.PathOf(name)));
}

// The 40-view scans have frames q001 to q043, references q001, q022, q043.
INSTANTIATE_TEST_SUITE_P(
    DamagedScans, SameFailuresAsTheBuilders,
    testing::Values(
        DamageCase{"TaggedNoLog", "tiff", [](const e2e::WorkDir& d) { Remove(d, "output.log"); }},
        DamageCase{"HiPicNoLog", "hipic", [](const e2e::WorkDir& d) { Remove(d, "output.log"); }},
        DamageCase{"TaggedNoFullTurn", "tiff", ShortTurn},
        DamageCase{"HiPicNoFullTurn", "hipic", ShortTurn},
        DamageCase{"TaggedNoDark", "tiff", [](const e2e::WorkDir& d) { Remove(d, "dark.tif"); }},
        DamageCase{"HiPicNoDark", "hipic", [](const e2e::WorkDir& d) { Remove(d, "dark.img"); }},
        DamageCase{"TaggedLayerBeyondTheImage", "tiff", [](const e2e::WorkDir&) {}, "3"},
        DamageCase{"HiPicLayerBeyondTheImage", "hipic", [](const e2e::WorkDir&) {}, "3"},
        DamageCase{"TaggedNegativeLayer", "tiff", [](const e2e::WorkDir&) {}, "-1"},
        DamageCase{"HiPicNegativeLayer", "hipic", [](const e2e::WorkDir&) {}, "-1"},
        DamageCase{"TaggedSampleMissing", "tiff", [](const e2e::WorkDir& d) { Remove(d, "q030.tif"); }},
        DamageCase{"HiPicSampleMissing", "hipic", [](const e2e::WorkDir& d) { Remove(d, "q030.img"); }},
        DamageCase{"HiPicSecondReferenceMissing", "hipic",
                   [](const e2e::WorkDir& d) { Remove(d, "q022.img"); }},
        DamageCase{"TaggedSampleCutShort", "tiff",
                   [](const e2e::WorkDir& d) { Truncate(d, "q010.tif", 200); }},
        DamageCase{"HiPicSampleCutShort", "hipic",
                   [](const e2e::WorkDir& d) { Truncate(d, "q010.img", 200); }},
        DamageCase{"TaggedOtherWidth", "tiff",
                   [](const e2e::WorkDir& d) { OtherWidth(d, "tiff", "q010.tif"); }},
        DamageCase{"HiPicOtherWidth", "hipic",
                   [](const e2e::WorkDir& d) { OtherWidth(d, "hipic", "q010.img"); }}),
    [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Frames the normalisation cannot use.

// Pixel 5 of row 1 of a HiPic image set to 0, below the dark count.
void DarkenPixel(const e2e::WorkDir& dir, const std::string& name, int width) {
  std::string bytes = e2e::ReadFile(dir.PathOf(name));
  const std::size_t comment = static_cast<unsigned char>(bytes[2]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(bytes[3])) << 8;
  const std::size_t at = 64 + comment + 2 * (static_cast<std::size_t>(width) + 5);
  bytes[at] = bytes[at + 1] = 0;
  dir.Write(name, bytes);
}

// The builders' warning, and the pair of that frame left out of the
// comparison; the estimate stands.
TEST(UnusableFrames, AZeroedFrameIsWarnedAboutAndLeftOut) {
  e2e::WorkDir dir;
  Simulate(dir, {128, 360, "100.3", 0, "hipic"});
  DarkenPixel(dir, "q100.img", 128);
  const e2e::Result builder = e2e::Run("halfscan_hipic", {"1", "100"}, dir);
  ASSERT_EQ(builder.status, 0);
  ASSERT_EQ(builder.out.rfind("Warning \tjx=5, ", 0), 0u) << builder.out;
  const e2e::Result r = e2e::Run("axisfind_hipic", {"1"}, dir);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.compare(0, builder.out.size(), builder.out), 0) << r.out;
  const Estimate e = Parse(r.out.substr(builder.out.size()));
  EXPECT_EQ(e.keys, kEstimateKeys);
  EXPECT_NEAR(e.axis, 100.3, 0.1);
  EXPECT_EQ(e.pairs_note, "pixels whose mirror lies on the row, compared in 179 pairs of views");
}

struct NoEstimateCase {
  const char* name;
  std::function<void(const e2e::WorkDir&)> make;
  std::string err_tail;  // after the count line
};
void PrintTo(const NoEstimateCase& c, std::ostream* os) { *os << c.name; }

class NoEstimate : public testing::TestWithParam<NoEstimateCase> {};

TEST_P(NoEstimate, SaysWhyAndExitsWithOne) {
  const NoEstimateCase& c = GetParam();
  e2e::WorkDir dir;
  c.make(dir);
  const e2e::Result r = e2e::Run("axisfind_hipic", {"1"}, dir);
  EXPECT_EQ(r.status, 1);
  const std::size_t line_end = r.err.find('\n');
  ASSERT_NE(line_end, std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind(" nshot = ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(line_end + 1), c.err_tail);
  // Nothing on standard output but the builders' warnings.
  std::istringstream out(r.out);
  for (std::string l; std::getline(out, l);) EXPECT_EQ(l.rfind("Warning \t", 0), 0u) << l;
}

// Ten frames of 12 pixels: references 1, 6 and 10, samples between.
fixture::Scan TenFrameScan(std::function<std::uint16_t(int, int, int)> count) {
  fixture::Scan s;
  s.width = 12;
  s.height = 3;
  s.last_frame = 10;
  s.references = {1, 6, 10};
  s.count = std::move(count);
  return s;
}
bool SmallReference(int f) { return f == 1 || f == 6 || f == 10; }

INSTANTIATE_TEST_SUITE_P(
    Scans, NoEstimate,
    testing::Values(
        // Only the first reference flagged: no frame lies between two.
        NoEstimateCase{"OneReference",
                       [](const e2e::WorkDir& d) {
                         Simulate(d, {64, 40, "50", 0, "hipic"});
                         std::string log = e2e::ReadFile(d.PathOf("output.log"));
                         std::string fixed;
                         std::istringstream in(log);
                         int n = 0;
                         for (std::string l; std::getline(in, l); ++n) {
                           if (n > 0 && l.size() > 2 && l.substr(l.size() - 2) == "\t0")
                             l[l.size() - 1] = '1';
                           fixed += l + "\n";
                         }
                         d.Write("output.log", fixed);
                       },
                       "no axis estimate: no pair of views half a turn apart to compare (of 21 "
                       "pairs, 21 lack a frame, 0 have a frame zeroed by the dark check, 0 have "
                       "values that are not finite)\n"},
        // Every sample at the dark level: every frame zeroed.
        NoEstimateCase{"EveryFrameZeroed",
                       [](const e2e::WorkDir& d) {
                         fixture::WriteHiPicScan(d.path(), TenFrameScan([](int f, int, int) {
                                                   return static_cast<std::uint16_t>(
                                                       f == 0 || !SmallReference(f) ? 100 : 20100);
                                                 }));
                       },
                       "no axis estimate: no pair of views half a turn apart to compare (of 3 "
                       "pairs, 0 lack a frame, 3 have a frame zeroed by the dark check, 0 have "
                       "values that are not finite)\n"},
        // Pixel 4 of every reference at the dark level: ln(0 / I).
        NoEstimateCase{"ReferenceAtTheDark",
                       [](const e2e::WorkDir& d) {
                         fixture::WriteHiPicScan(d.path(), TenFrameScan([](int f, int, int c) {
                                                   if (f == 0) return std::uint16_t{100};
                                                   if (SmallReference(f))
                                                     return static_cast<std::uint16_t>(c == 4 ? 100 : 20100);
                                                   return static_cast<std::uint16_t>(5000 + 100 * c + f);
                                                 }));
                       },
                       "no axis estimate: no pair of views half a turn apart to compare (of 3 "
                       "pairs, 0 lack a frame, 0 have a frame zeroed by the dark check, 3 have "
                       "values that are not finite)\n"},
        // The same absorption everywhere: nothing to line up.
        NoEstimateCase{"NoStructure",
                       [](const e2e::WorkDir& d) {
                         fixture::WriteHiPicScan(d.path(), TenFrameScan([](int f, int, int) {
                                                   return static_cast<std::uint16_t>(
                                                       f == 0 ? 100 : SmallReference(f) ? 20100 : 10100);
                                                 }));
                       },
                       "no axis estimate: the compared values of layer 1 do not vary, so they "
                       "cannot show the axis\n"}),
    [](const testing::TestParamInfo<NoEstimateCase>& i) { return std::string(i.param.name); });

}  // namespace
