// The search on made-up cost curves: where the minimum is, how it is
// refined, and when it is not to be trusted.  Then the whole estimator on
// rows made from a known profile, and the comparison of the parts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <vector>

#include "axis/axis_search.h"
#include "axis/mirror_curve.h"

namespace {

// Points of a row of `width` whose cost at the candidate a = k / 2 is
// cost(a); a negative cost makes the point one without contrast.
std::vector<MirrorPoint> Curve(int width, const std::function<double(double)>& cost) {
  std::vector<MirrorPoint> points(2 * static_cast<std::size_t>(width) - 1);
  for (std::size_t k = 0; k < points.size(); ++k) {
    const long kk = static_cast<long>(k);
    points[k].pixels = static_cast<int>(std::min(kk, 2L * (width - 1) - kk) + 1);
    const double c = cost(static_cast<double>(k) / 2.0);
    points[k].spread = c < 0 ? 0.0 : 2.0;
    points[k].difference = c < 0 ? 1.0 : 2.0 * c;
    points[k].squares = 10.0;
  }
  return points;
}

TEST(MirrorCost, IsTheDifferenceOverTheSpreadWhereTheValuesVary) {
  struct Case {
    const char* name;
    MirrorPoint point;
    double cost;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // pixels, difference, spread, squares
  const Case cases[] = {
      {"ratio", {10, 0.5, 2.0, 5.0}, 0.25},
      {"perfect mirror", {10, 0.0, 2.0, 5.0}, 0.0},
      {"unrelated", {10, 4.0, 2.0, 5.0}, 2.0},
      {"small values", {10, 1e-20, 4e-20, 1e-19}, 0.25},
      {"no pixels", {0, 0.5, 2.0, 5.0}, -1.0},
      {"values that do not vary", {10, 0.0, 0.0, 5.0}, -1.0},
      {"rows of zeros", {10, 0.0, 0.0, 0.0}, -1.0},
      // A uniform value: difference and spread are both rounding.
      {"a spread within rounding of the squares", {10, 1e-15, 1e-14, 5.0}, -1.0},
      {"not finite", {10, nan, 2.0, 5.0}, -1.0},
      {"infinite spread", {10, 1.0, inf, inf}, -1.0},
      {"infinite squares", {10, 1.0, 2.0, inf}, -1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(MirrorCost(c.point), c.cost) << c.name;
}

struct SearchCase {
  const char* name;
  int width;
  std::function<double(double)> cost;
  double from, to;
  double axis;  // expected estimate
  int offset;
  bool at_range_end, too_little_overlap, flat, second_minimum;
  double second_axis;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsRefinesAndJudgesTheMinimum) {
  const SearchCase& c = GetParam();
  const AxisSearch s = SearchAxis(Curve(c.width, c.cost), c.from, c.to);
  ASSERT_TRUE(s.found);
  EXPECT_DOUBLE_EQ(s.axis, c.axis);
  EXPECT_EQ(s.offset, c.offset);
  EXPECT_EQ(s.at_range_end, c.at_range_end);
  EXPECT_EQ(s.too_little_overlap, c.too_little_overlap);
  EXPECT_EQ(s.flat, c.flat);
  EXPECT_EQ(s.second_minimum, c.second_minimum);
  if (c.second_minimum) {
    EXPECT_DOUBLE_EQ(s.second_axis, c.second_axis);
  }
}

// A valley with straight sides, 1 from 10 pixels away on.
double Vee(double a, double at) { return std::min(1.0, 0.1 * std::fabs(a - at)); }

INSTANTIATE_TEST_SUITE_P(
    MadeUpCurves, Search,
    testing::Values(
        // A symmetric valley on a grid point: no sub-pixel shift.
        SearchCase{"ValleyOnTheGrid", 64, [](double a) { return Vee(a, 40.0); }, 4, 59, 40.0, 40,
                   false, false, false, false, 0},
        // A parabola: its vertex between grid points, exactly.
        SearchCase{"ParabolaBetweenGridPoints", 64,
                   [](double a) { return std::min(1.0, 0.1 + 0.05 * (a - 40.3) * (a - 40.3)); },
                   4, 59, 40.3, 40, false, false, false, false, 0},
        // Half a pixel rounds up for the fold; the estimate is that of the
        // reported hundredth (40.4951 reads 40.50, hence 41).
        SearchCase{"HalfPixelRoundsUp", 64,
                   [](double a) { return std::min(1.0, 0.1 + 0.05 * (a - 40.4951) * (a - 40.4951)); },
                   4, 59, 40.5, 41, false, false, false, false, 0},
        SearchCase{"BelowHalfRoundsDown", 64,
                   [](double a) { return std::min(1.0, 0.1 + 0.05 * (a - 40.49) * (a - 40.49)); },
                   4, 59, 40.49, 40, false, false, false, false, 0},
        // Still falling at the end of the range: the minimum lies beyond it.
        SearchCase{"FallingAtTheRangeEnd", 64, [](double a) { return Vee(a, 40.0); }, 10, 38,
                   38.0, 38, true, false, false, false, 0},
        SearchCase{"FallingAtTheRangeStart", 64, [](double a) { return Vee(a, 40.0); }, 42, 59,
                   42.0, 42, true, false, false, false, 0},
        // The minimum on the end point itself, the curve rising beyond it.
        SearchCase{"MinimumOnTheRangeEnd", 64, [](double a) { return Vee(a, 30.0); }, 10, 30,
                   30.0, 30, false, false, false, false, 0},
        // Rising beyond, with the last point of the row as the end.
        SearchCase{"MinimumOnTheLastPixel", 64, [](double a) { return Vee(a, 63.0); }, 50, 63,
                   63.0, 63, true, true, false, false, 0},
        // Candidate 60 on a row of 64: a band of 2 * 3 + 1 = 7 pixels.
        SearchCase{"NarrowBand", 64, [](double a) { return Vee(a, 60.0); }, 50, 62, 60.0, 60,
                   false, true, false, false, 0},
        // Candidate 59.5: a band of 8 pixels, just enough.
        SearchCase{"EightPixelBand", 64, [](double a) { return Vee(a, 59.5); }, 50, 62, 59.5, 60,
                   false, false, false, false, 0},
        // Hardly a dip: sharpness 1 - 0.8 / 1 = 0.2.
        SearchCase{"Flat", 64, [](double a) { return a == 30.0 ? 0.8 : 1.0; }, 4, 59, 30.0, 30,
                   false, false, true, false, 0},
        // Sharpness 1 - 0.45 / 1 = 0.55: not flat yet.
        SearchCase{"JustNotFlat", 64, [](double a) { return a == 30.0 ? 0.45 : 1.0; }, 4, 59,
                   30.0, 30, false, false, false, false, 0},
        // A second valley reaching below half the depth of the first.
        SearchCase{"TwoValleys", 64,
                   [](double a) { return std::min(Vee(a, 20.0), 0.3 + Vee(a, 45.0)); }, 4, 59,
                   20.0, 20, false, false, false, true, 45.0},
        // A second valley that stays above half the depth: no warning.
        SearchCase{"ShallowSecondValley", 64,
                   [](double a) { return std::min(Vee(a, 20.0), 0.6 + Vee(a, 45.0)); }, 4, 59,
                   20.0, 20, false, false, false, false, 0},
        // Two dips in one valley whose ridge stays below the level: one minimum.
        SearchCase{"RippleInTheValley", 64,
                   [](double a) {
                     return std::min(1.0, 0.05 * std::fabs(a - 30.0) +
                                              (a == 31.0 ? 0.2 : 0.0) + (a == 32.5 ? -0.05 : 0.0));
                   },
                   4, 59, 30.0, 30, false, false, false, false, 0},
        // Points without contrast are passed over: the valley at 20 has none.
        SearchCase{"PointsWithoutContrastAreSkipped", 64,
                   [](double a) { return std::fabs(a - 20.0) < 3 ? -1.0 : Vee(a, 40.0); }, 4, 59,
                   40.0, 40, false, false, false, false, 0}),
    [](const testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

// The typical cost is the median over every candidate with a band of at
// least 8 pixels, whatever range is searched.
TEST(Search, ReportsTheMedianOfTheWellOverlappedCandidates) {
  // Row of 20: bands of 8 or more for a = 3.5 .. 15.5.  No contrast below
  // a = 6; 0.5 from 6 to 10.5 (10 points), 1 from 11 to 15.5 (10 points),
  // and 5 on the narrow bands beyond, which must not count: the median of
  // the 20 is 0.75.
  const auto steps = [](double a) { return a < 6 ? -1.0 : a < 11 ? 0.5 : a <= 15.5 ? 1.0 : 5.0; };
  AxisSearch s = SearchAxis(Curve(20, steps), 6, 19);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.candidates, 27);
  EXPECT_DOUBLE_EQ(s.best_cost, 0.5);
  EXPECT_DOUBLE_EQ(s.typical_cost, 0.75);
  EXPECT_DOUBLE_EQ(s.sharpness, 1.0 / 3.0);
  // A range of poor candidates only: the same typical cost, no sharpness.
  s = SearchAxis(Curve(20, steps), 11, 15);
  ASSERT_TRUE(s.found);
  EXPECT_DOUBLE_EQ(s.typical_cost, 0.75);
  EXPECT_EQ(s.sharpness, 0.0);
  EXPECT_TRUE(s.flat);
}

TEST(Search, FindsNothingWithoutContrastOrCandidates) {
  EXPECT_FALSE(SearchAxis(Curve(64, [](double) { return -1.0; }), 4, 59).found);
  EXPECT_FALSE(SearchAxis(Curve(64, [](double a) { return Vee(a, 40); }), 70, 80).found);
  EXPECT_FALSE(SearchAxis(Curve(64, [](double a) { return Vee(a, 40); }), 30.2, 30.4).found);
}

// A projection of a few ellipses, with edges as sharp as the simulated
// scans': the view at angle theta and the view half a turn later sampled
// on a row whose axis is at `axis`.
double Profile(double s, double theta) {
  const double shift = 9.0 * std::cos(theta) + 4.0 * std::sin(2.0 * theta);
  double v = 0;
  const double centres[] = {0.0, 14.0, -11.0};
  const double halves[] = {30.0, 5.0, 3.5};
  const double mu[] = {0.02, 0.1, -0.05};
  for (int e = 0; e < 3; ++e) {
    const double d = s - centres[e] - (e == 0 ? 0.3 * shift : shift);
    const double q = halves[e] * halves[e] - d * d;
    if (q > 0) v += mu[e] * 2.0 * std::sqrt(q);
  }
  return v;
}

void AddProfilePairs(MirrorCurve& curve, double axis, int pairs, int part,
                     double later_axis_shift = 0.0) {
  const int width = curve.width();
  std::vector<double> view(static_cast<std::size_t>(width)), later(view.size());
  for (int p = 0; p < pairs; ++p) {
    const double theta = 3.14159265358979 * p / pairs;
    for (int c = 0; c < width; ++c) {
      // Pixel c of the view sees the ray s = c - axis; of the later view the
      // ray half a turn on, that is s = axis - c at the same angle.
      view[static_cast<std::size_t>(c)] = Profile(c - axis, theta);
      later[static_cast<std::size_t>(c)] = Profile(axis + later_axis_shift - c, theta);
    }
    curve.AddPair(view.data(), later.data(), part);
  }
}

TEST(Search, EstimatesTheAxisOfAKnownProfileToAFewHundredths) {
  for (double axis : {60.0, 60.1, 60.25, 60.5, 60.7, 60.9, 75.35}) {
    MirrorCurve curve(96, 1);
    AddProfilePairs(curve, axis, 40, 0);
    const AxisSearch s = SearchAxis(curve.Points(), 3.5, 91.5);
    ASSERT_TRUE(s.found) << axis;
    EXPECT_NEAR(s.axis, axis, 0.05);
    EXPECT_FALSE(s.flat || s.second_minimum || s.at_range_end || s.too_little_overlap) << axis;
    EXPECT_GT(s.sharpness, 0.9) << axis;
  }
}

TEST(CompareParts, AgreesOnASteadyScanAndNotOnAMovedOne) {
  MirrorCurve steady(96, 4);
  for (int part = 0; part < 4; ++part) AddProfilePairs(steady, 60.3, 10, part);
  PartEstimates e = CompareParts(steady, 3.5, 91.5);
  ASSERT_EQ(e.found.size(), 4u);
  for (int part = 0; part < 4; ++part) {
    EXPECT_TRUE(e.found[static_cast<std::size_t>(part)]);
    EXPECT_NEAR(e.axis[static_cast<std::size_t>(part)], 60.3, 0.05);
  }
  EXPECT_LT(e.spread, 0.1);
  EXPECT_FALSE(e.disagree);

  // The later views of the last two parts shifted by 2 pixels: their axis
  // reads 1 pixel further on.
  MirrorCurve moved(96, 4);
  for (int part = 0; part < 4; ++part) AddProfilePairs(moved, 60.3, 10, part, part < 2 ? 0.0 : 2.0);
  e = CompareParts(moved, 3.5, 91.5);
  EXPECT_NEAR(e.axis[3], 61.3, 0.05);
  EXPECT_NEAR(e.spread, 1.0, 0.1);
  EXPECT_TRUE(e.disagree);

  // A part with too few pairs is left out, and so is one without any.
  MirrorCurve thin(96, 4);
  AddProfilePairs(thin, 60.3, 10, 0);
  AddProfilePairs(thin, 70.3, static_cast<int>(kMinPartPairs) - 1, 1);
  AddProfilePairs(thin, 60.3, 10, 2);
  e = CompareParts(thin, 3.5, 91.5);
  EXPECT_TRUE(e.found[0]);
  EXPECT_FALSE(e.found[1]);
  EXPECT_TRUE(e.found[2]);
  EXPECT_FALSE(e.found[3]);
  EXPECT_FALSE(e.disagree);

  // A single part found cannot disagree with itself.
  MirrorCurve single(96, 4);
  AddProfilePairs(single, 60.3, 10, 1);
  e = CompareParts(single, 3.5, 91.5);
  EXPECT_FALSE(e.disagree);
  EXPECT_EQ(e.spread, 0.0);
}

}  // namespace
