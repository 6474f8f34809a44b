// The ramp filter and the back-projectors in-process: the filter's response
// and padding against a direct convolution, the exact sub-pixel axis and
// the mu scale on analytic sinograms, the kernels' bit-for-bit agreement;
// the Fourier method against the direct one, and the plans built once
// against the functions that build their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "recon/back_projection.h"
#include "recon/fourier_projection.h"
#include "recon/projection_plan.h"
#include "recon/ramp_filter.h"
#include "fault/fault.h"

namespace {

using recon::FilteredSinogram;
using recon::Window;

constexpr double kPi = 3.14159265358979323846;

// Sinogram rows of a uniform disk: line integrals mu x chord, with the
// sample of column c at s = c + 0.5 - axis, view t at 180 t / rows degrees
// and the disk's centre at (cx, cy) from the axis.
std::vector<double> DiskSinogram(int width, int rows, double axis, double cx, double cy,
                                 double radius, double mu) {
  std::vector<double> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
  for (int t = 0; t < rows; ++t) {
    const double theta = kPi * t / rows;
    const double centre = cx * std::cos(theta) + cy * std::sin(theta);
    for (int c = 0; c < width; ++c) {
      const double d = c + 0.5 - axis - centre;
      const double q = radius * radius - d * d;
      out[static_cast<std::size_t>(t) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(c)] = q > 0 ? 2.0 * mu * std::sqrt(q) : 0.0;
    }
  }
  return out;
}

// Mean of the slice over pixels within `radius` of (x, y) (x right, y up
// from the slice centre), and the centroid of value x weight there.
struct Region {
  double mean = 0, cx = 0, cy = 0;
};
Region Measure(const recon::Slice& s, double x, double y, double radius, double background) {
  const double c = 0.5 * s.width - 0.5;
  double sum = 0, n = 0, wx = 0, wy = 0, w = 0;
  for (int i = 0; i < s.width; ++i) {
    for (int j = 0; j < s.width; ++j) {
      const double px = j - c, py = c - i;
      const double v = s.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(s.width) +
                                static_cast<std::size_t>(j)];
      const double d = std::hypot(px - x, py - y);
      if (d <= radius) {
        sum += v;
        n += 1;
      }
      if (d <= radius + 6) {
        const double weight = v - background;
        wx += weight * px;
        wy += weight * py;
        w += weight;
      }
    }
  }
  return {sum / n, wx / w, wy / w};
}

TEST(RampResponse, IsTwiceTheRampTimesTheWindow) {
  const std::size_t n = 1024;
  const std::vector<double> ramp = recon::RampResponse(n, Window::kRamLak);
  // Above the lowest frequencies the band-limited kernel's response is 2|f|.
  for (std::size_t m = 16; m <= n / 2; m += 16) {
    const double f = static_cast<double>(m) / n;
    EXPECT_NEAR(ramp[m], 2 * f, 2e-3) << m;
  }
  // At zero frequency it keeps a small positive value (a sampled |f| has 0).
  EXPECT_GT(ramp[0], 0.0);
  EXPECT_LT(ramp[0], 1e-3);
  // Each window's gain at a quarter of the sampling frequency and at the
  // Nyquist frequency, as the windows are published (Shepp-Logan's sinc,
  // the cosine, Hamming's 0.54 / 0.46 and Hann's raised cosine), written
  // out as numbers rather than as the formulas.
  struct Case {
    Window window;
    double at_quarter, at_nyquist;
  };
  const Case cases[] = {
      {Window::kRamLak, 1.0, 1.0},
      {Window::kSheppLogan, 0.9003163161571061, 0.6366197723675814},
      {Window::kCosine, 0.7071067811865476, 0.0},
      {Window::kHamming, 0.54, 0.08},
      {Window::kHann, 0.5, 0.0},
  };
  for (const Case& c : cases) {
    const std::vector<double> r = recon::RampResponse(n, c.window);
    EXPECT_NEAR(r[n / 4], ramp[n / 4] * c.at_quarter, 1e-12) << recon::WindowName(c.window);
    EXPECT_NEAR(r[n / 2], ramp[n / 2] * c.at_nyquist, 1e-12) << recon::WindowName(c.window);
    // Every window passes the lowest frequencies whole and never amplifies.
    EXPECT_EQ(r[0], ramp[0]) << recon::WindowName(c.window);
    for (std::size_t m = 1; m <= n / 2; ++m) {
      ASSERT_LE(r[m], ramp[m] + 1e-15) << recon::WindowName(c.window) << " " << m;
      ASSERT_GE(r[m], -1e-15) << recon::WindowName(c.window) << " " << m;
    }
  }
}

TEST(RampFilter, WindowNamesRoundTrip) {
  for (Window w : {Window::kRamLak, Window::kSheppLogan, Window::kCosine, Window::kHamming,
                   Window::kHann}) {
    Window back = Window::kHann;
    ASSERT_TRUE(recon::ParseWindow(recon::WindowName(w), back));
    EXPECT_EQ(back, w);
  }
  Window w;
  for (const char* bad : {"", "ramp", "Hann", "hann ", "hanning"}) EXPECT_FALSE(recon::ParseWindow(bad, w)) << bad;
}

// With zero edges the filter is a plain linear convolution with the
// kernel over the whole row: padding to twice the width leaves no
// wrap-around, and a width that is itself a power of two is the case where
// too little padding shows.  (The guard samples beyond the row's ends are
// only ever interpolated against by a rounding error; they are not held to
// this.)
TEST(RampFilter, MatchesDirectConvolutionOnRowsWithZeroEdges) {
  for (int width : {64, 100, 257}) {
    const int rows = 3;
    std::vector<double> sino(static_cast<std::size_t>(width * rows), 0.0);
    std::uint32_t state = 12345;
    for (int t = 0; t < rows; ++t) {
      for (int c = 3; c < width - 3; ++c) {
        state = state * 1664525u + 1013904223u;
        sino[static_cast<std::size_t>(t * width + c)] = (state >> 8) / 16777216.0;
      }
    }
    const FilteredSinogram f =
        recon::FilterRows(sino, width, rows, 0.5 * width, Window::kRamLak);
    ASSERT_EQ(f.samples, recon::FilteredRowLength(width));
    for (int t = 0; t < rows; ++t) {
      for (int c = 0; c < width; ++c) {
        const int k = c + recon::kGuardSamples;  // the sample on pixel c
        double direct = 0;
        for (int u = 0; u < width; ++u) {
          const int d = std::abs(c - u);
          const double h = d == 0 ? 0.25 : d % 2 ? -1.0 / (kPi * kPi * d * d) : 0.0;
          direct += h * sino[static_cast<std::size_t>(t * width + u)];
        }
        direct *= kPi / rows;
        EXPECT_NEAR(f.values[static_cast<std::size_t>(t) * f.samples + static_cast<std::size_t>(k)],
                    direct, 1e-6)
            << "width " << width << " row " << t << " sample " << k;
      }
    }
  }
}

// Every sample of a filtered row, the guard samples too, for every small
// width: the filter is the circular convolution of the edge-padded row with
// the kernel sampled at the padded length, so sample k is that convolution
// at pixel k - kGuardSamples, taken modulo the length.  Small rows are where
// the padded transform can come out shorter than the filtered row (8 values
// read 17 samples).
TEST(RampFilter, EverySampleOfSmallRowsIsTheCircularConvolution) {
  for (int width = 1; width <= 64; ++width) {
    const int rows = 3;
    std::vector<double> sino(static_cast<std::size_t>(width * rows));
    std::uint32_t state = 777u + static_cast<std::uint32_t>(width);
    for (double& v : sino) {
      state = state * 1664525u + 1013904223u;
      v = (state >> 8) / 16777216.0;
    }
    recon::FilterReport report;
    const FilteredSinogram f =
        recon::FilterRows(sino, width, rows, 0.5 * width, Window::kRamLak, &report);
    const auto length = static_cast<long>(report.padded_length);
    ASSERT_GE(length, 2 * width) << "width " << width;
    ASSERT_EQ(f.samples, recon::FilteredRowLength(width));
    for (int t = 0; t < rows; ++t) {
      const double* row = &sino[static_cast<std::size_t>(t * width)];
      // The row, its last value up to the middle of the padding, then its
      // first value.
      std::vector<double> padded(static_cast<std::size_t>(length));
      for (long i = 0; i < length; ++i) {
        padded[static_cast<std::size_t>(i)] = i < width ? row[i]
                                              : i < width + (length - width) / 2 ? row[width - 1]
                                                                                 : row[0];
      }
      for (std::size_t k = 0; k < f.samples; ++k) {
        const long at = static_cast<long>(k) - recon::kGuardSamples;
        double direct = 0;
        for (long u = 0; u < length; ++u) {
          long d = ((at - u) % length + length) % length;
          d = std::min(d, length - d);
          const double h = d == 0 ? 0.25 : d % 2 ? -1.0 / (kPi * kPi * double(d) * double(d)) : 0.0;
          direct += h * padded[static_cast<std::size_t>(u)];
        }
        direct *= kPi / rows;
        EXPECT_NEAR(f.values[static_cast<std::size_t>(t) * f.samples + k], direct, 1e-6)
            << "width " << width << " row " << t << " sample " << k;
      }
    }
  }
}

// A row whose edges are not zero (an object wider than the detector) is
// continued with its edge values: a constant row filters to almost
// nothing, where zero padding would leave spikes at both ends (the ring).
TEST(RampFilter, EdgePaddingLeavesNoStepAtTheBorder) {
  const int width = 200, rows = 2;
  const std::vector<double> sino(static_cast<std::size_t>(width * rows), 3.0);
  const FilteredSinogram f = recon::FilterRows(sino, width, rows, 100.0, Window::kRamLak);
  float worst = 0;
  for (float v : f.values) worst = std::max(worst, std::fabs(v));
  // A zero-padded step of 3 gives about 3 x pi / rows x 1/4 at the edge.
  EXPECT_LT(worst, 1e-3 * 3.0 * kPi / rows);
}

TEST(RampFilter, ReplacesValuesThatAreNotFinite) {
  const int width = 32, rows = 3;
  std::vector<double> clean = DiskSinogram(width, rows, 16.0, 0, 0, 10, 0.1);
  std::vector<double> damaged = clean;
  damaged[5] = NAN;                    // row 0: between two finite values
  damaged[width + 0] = INFINITY;       // row 1: at the start
  damaged[width + 1] = -INFINITY;
  damaged[2 * width + 31] = 1e300;     // row 2: at the end, beyond +-1e30
  recon::FilterReport report;
  const FilteredSinogram f = recon::FilterRows(damaged, width, rows, 16.0, Window::kRamLak, &report);
  EXPECT_EQ(report.replaced, 4u);
  for (float v : f.values) ASSERT_TRUE(std::isfinite(v));
  // Every value bad: a row of zeros, and still no failure.
  std::vector<double> all_bad(static_cast<std::size_t>(width), NAN);
  const FilteredSinogram z = recon::FilterRows(all_bad, width, 1, 16.0, Window::kHann, &report);
  EXPECT_EQ(report.replaced, static_cast<std::size_t>(width));
  for (float v : z.values) EXPECT_EQ(v, 0.0f);
}

// A uniform disk whose line integrals are mu x chord comes back as mu, where
// it was put, in the orientation docs/programs.md states.
TEST(BackProjection, UniformDiskComesBackAsMuInPlace) {
  const int width = 201, rows = 300;
  const double mu = 0.02;
  const std::vector<double> sino = DiskSinogram(width, rows, 100.5, 30, -20, 40, mu);
  const FilteredSinogram f = recon::FilterRows(sino, width, rows, 100.5, Window::kRamLak);
  const recon::Slice s = recon::BackProject(f, 0.0, 2);
  ASSERT_EQ(s.width, width);
  const Region r = Measure(s, 30, -20, 36, 0.0);
  EXPECT_NEAR(r.mean, mu, mu * 1e-3);
  EXPECT_NEAR(r.cx, 30, 0.05);
  EXPECT_NEAR(r.cy, -20, 0.05);
  // Outside the reconstruction circle every pixel is 0.
  EXPECT_EQ(s.values[0], 0.0f);
  EXPECT_EQ(s.values.back(), 0.0f);
  // A start angle of 90 degrees turns the slice a quarter turn
  // counter-clockwise: (x, y) goes to (-y, x).
  const recon::Slice turned = recon::BackProject(f, 90.0, 2);
  const Region q = Measure(turned, 20, 30, 36, 0.0);
  EXPECT_NEAR(q.mean, mu, mu * 1e-3);
  EXPECT_NEAR(q.cx, 20, 0.05);
  EXPECT_NEAR(q.cy, 30, 0.05);
}

// The axis between two pixel edges: rows whose samples lie at
// s = c + 0.5 - axis for a fractional axis reconstruct with the disk in
// place and as sharp as with a whole one.
TEST(BackProjection, SubPixelAxisIsExact) {
  for (double fraction : {0.0, 0.1, 0.3, 0.45}) {
    const int width = 201, rows = 300;
    const double axis = 100.5 + fraction;  // a builder row is 0 to 0.5 above its centre
    const std::vector<double> sino = DiskSinogram(width, rows, axis, -25, 35, 30, 0.05);
    const FilteredSinogram f = recon::FilterRows(sino, width, rows, axis, Window::kRamLak);
    const recon::Slice s = recon::BackProject(f, 0.0, 1);
    const Region r = Measure(s, -25, 35, 26, 0.0);
    EXPECT_NEAR(r.mean, 0.05, 0.05 * 1e-3) << fraction;
    EXPECT_NEAR(r.cx, -25, 0.03) << fraction;
    EXPECT_NEAR(r.cy, 35, 0.03) << fraction;
  }
}

// The kernels this machine can run, the scalar one first; says which it
// cannot, so that a run without AVX-512 does not pass for a full check.
std::vector<recon::Kernel> RunnableKernels() {
  std::vector<recon::Kernel> kernels = {recon::Kernel::kScalar};
  const recon::Kernel best = recon::BestKernel();
  if (best == recon::Kernel::kAvx2 || best == recon::Kernel::kAvx512) kernels.push_back(recon::Kernel::kAvx2);
  if (best == recon::Kernel::kAvx512) kernels.push_back(recon::Kernel::kAvx512);
  if (best != recon::Kernel::kAvx512) {
    std::printf("note: this machine cannot run every kernel; compared only up to %s\n",
                recon::KernelName(best));
  }
  return kernels;
}

// A filtered sinogram of noise, guard samples included: every sample and
// every step differs from its neighbours, so a kernel that takes a lane's
// entry from the wrong sample shows in the slice.
FilteredSinogram NoiseRows(int width, int rows, std::uint32_t seed) {
  FilteredSinogram f;
  f.width = width;
  f.rows = rows;
  f.samples = recon::FilteredRowLength(width);
  f.values.resize(f.samples * static_cast<std::size_t>(rows));
  for (float& v : f.values) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>((seed >> 8) / 16777216.0 - 0.5);
  }
  return f;
}

// Every kernel this machine can run, and any number of threads, give the
// same slice bit for bit as the scalar kernel on one thread.  The cases
// reach the kernels' edges: widths that leave runs of every length at the
// circle's ends, steps of exactly +-1 and 0 (views at 0, 90 and 180
// degrees) and within rounding of them, indices that cross a power of two
// (where single precision rounds differently), both signs of the step in
// one view block, and start angles far beyond a turn.
TEST(BackProjection, KernelsAndThreadCountsAgreeBitForBit) {
  struct Case {
    int width, rows;
    double theta0;
  };
  std::vector<Case> cases = {
      {157, 97, 12.5},      // neither a multiple of 16 nor of the view block
      {256, 64, 0.0},       // views at 0, 90 degrees: steps 1, 0
      {256, 64, 90.0},      // views at 90, 180 degrees: steps 0, -1
      {200, 180, -1e-4},    // steps just off +-1, both signs in a block
      {191, 36, 179.9999},  // views just short of a half turn
      {65, 17, 1e6 + 45},   // a start angle far beyond a turn
      {63, 3, -270.0},
  };
  // A width whose indices cross 1024, at angles near the axes: within
  // 0.001 degrees of 0 some runs of 16 pixels span 17 samples.
  for (double theta0 : {0.0, 5e-4, -5e-4, 1e-3, 0.02, 179.9995, 180.001, 44.99})
    cases.push_back({1100, 2, theta0});
  // Slices narrower than a run, and runs cut short at every length.
  for (int width = 1; width <= 20; ++width) {
    for (double theta0 : {0.0, 33.3, 90.0, -135.0}) cases.push_back({width, 5, theta0});
  }
  const std::vector<recon::Kernel> kernels = RunnableKernels();
  std::uint32_t seed = 11;
  for (const Case& c : cases) {
    const FilteredSinogram f = NoiseRows(c.width, c.rows, seed++);
    const recon::Slice reference = recon::BackProject(f, c.theta0, 1, recon::Kernel::kScalar);
    ASSERT_EQ(reference.values.size(), static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.width));
    for (recon::Kernel k : kernels) {
      for (unsigned threads : {1u, 2u, 5u}) {
        const recon::Slice s = recon::BackProject(f, c.theta0, threads, k);
        ASSERT_EQ(s.values.size(), reference.values.size());
        EXPECT_EQ(std::memcmp(s.values.data(), reference.values.data(), s.values.size() * sizeof(float)), 0)
            << recon::KernelName(k) << " with " << threads << " threads, width " << c.width
            << ", " << c.rows << " views from " << c.theta0 << " degrees";
      }
    }
  }
}

// The same through the filter, on a disk with noise: what the programs do.
TEST(BackProjection, KernelsAgreeOnAFilteredDisk) {
  const int width = 157, rows = 97;
  std::vector<double> sino = DiskSinogram(width, rows, 79.0, 10, 5, 50, 0.03);
  std::uint32_t state = 7;
  for (double& v : sino) {
    state = state * 1664525u + 1013904223u;
    v += ((state >> 8) / 16777216.0 - 0.5) * 0.01;
  }
  const FilteredSinogram f = recon::FilterRows(sino, width, rows, 79.0, Window::kSheppLogan);
  const recon::Slice reference = recon::BackProject(f, 12.5, 1, recon::Kernel::kScalar);
  for (recon::Kernel k : RunnableKernels()) {
    const recon::Slice s = recon::BackProject(f, 12.5, 2, k);
    ASSERT_EQ(s.values.size(), reference.values.size());
    EXPECT_EQ(std::memcmp(s.values.data(), reference.values.data(), s.values.size() * sizeof(float)), 0)
        << recon::KernelName(k);
  }
}

TEST(BackProjection, TinySlicesWork) {
  for (int width : {1, 2, 3, 17}) {
    const std::vector<double> sino(static_cast<std::size_t>(width) * 4, 1.0);
    const FilteredSinogram f = recon::FilterRows(sino, width, 4, 0.5 * width, Window::kRamLak);
    const recon::Slice s = recon::BackProject(f, 0.0);
    EXPECT_EQ(s.values.size(), static_cast<std::size_t>(width * width));
    for (float v : s.values) EXPECT_TRUE(std::isfinite(v));
  }
}

// The RMS of a - b over the reconstruction circle, relative to b's RMS
// there; and whether a is exactly 0 outside it.
struct Difference {
  double relative_rms = 0;
  bool zero_outside = true;
};
Difference Compare(const recon::Slice& a, const recon::Slice& b) {
  Difference d;
  double diff = 0, sum = 0;
  for (int i = 0; i < a.width; ++i) {
    int first = 0, last = -1;
    const bool crosses = recon::CircleSpan(a.width, i, first, last);
    for (int j = 0; j < a.width; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(a.width) +
                             static_cast<std::size_t>(j);
      if (!crosses || j < first || j > last) {
        d.zero_outside = d.zero_outside && a.values[at] == 0.0f;
        continue;
      }
      diff += (static_cast<double>(a.values[at]) - b.values[at]) *
              (static_cast<double>(a.values[at]) - b.values[at]);
      sum += static_cast<double>(b.values[at]) * b.values[at];
    }
  }
  d.relative_rms = std::sqrt(diff / sum);
  return d;
}

recon::Slice Fourier(const FilteredSinogram& f, double theta0, unsigned threads = 2,
                     recon::Kernel kernel = recon::Kernel::kAuto) {
  return recon::FourierBackProject(recon::FourierPlan(f.width, f.rows, theta0, kernel), f, threads);
}

// The Fourier method builds the direct method's slice: odd and even widths
// (whose pixel centres lie on whole and on half grid points), start angles
// of every kind, windows sharp and smooth, disks inside the circle and one
// across its edge.  What remains is the linear interpolation's images
// beyond 1.5 cycles per pixel, which the Fourier method leaves out: 0.1 %
// to 0.35 % of these small slices, whose disks have much edge for their
// area (0.13 % on the disk phantom of the chain test; a pixel centre half
// a pixel off gave 1.3 %).
TEST(FourierBackProjection, MakesTheDirectMethodsSlice) {
  struct Case {
    int width, rows;
    double theta0;
    Window window;
  } cases[] = {
      {201, 300, 0.0, Window::kRamLak},       {200, 300, 30.0, Window::kRamLak},
      {256, 400, -90.0, Window::kSheppLogan}, {129, 200, 1e6 + 45, Window::kHann},
      {157, 160, 12.5, Window::kRamLak},
  };
  for (const Case& c : cases) {
    const double axis = 0.5 * c.width;
    std::vector<double> sino = DiskSinogram(c.width, c.rows, axis, 10, -5, 0.3 * c.width, 0.02);
    const std::vector<double> inner =
        DiskSinogram(c.width, c.rows, axis, -0.2 * c.width, 0.2 * c.width, 0.1 * c.width, 0.03);
    const std::vector<double> edge =
        DiskSinogram(c.width, c.rows, axis, 0.45 * c.width, 0, 0.1 * c.width, 0.01);
    for (std::size_t k = 0; k < sino.size(); ++k) sino[k] += inner[k] + edge[k];
    const FilteredSinogram f = recon::FilterRows(sino, c.width, c.rows, axis, c.window);
    const Difference d = Compare(Fourier(f, c.theta0), recon::BackProject(f, c.theta0, 2));
    EXPECT_LT(d.relative_rms, 0.004) << c.width << " x " << c.rows << " from " << c.theta0;
    EXPECT_TRUE(d.zero_outside) << c.width;
  }
}

// The same mu, place and orientation as the direct method.
TEST(FourierBackProjection, UniformDiskComesBackAsMuInPlace) {
  const int width = 201, rows = 300;
  const double mu = 0.02;
  const std::vector<double> sino = DiskSinogram(width, rows, 100.5, 30, -20, 40, mu);
  const FilteredSinogram f = recon::FilterRows(sino, width, rows, 100.5, Window::kRamLak);
  const Region r = Measure(Fourier(f, 0.0), 30, -20, 36, 0.0);
  EXPECT_NEAR(r.mean, mu, mu * 1e-3);
  EXPECT_NEAR(r.cx, 30, 0.05);
  EXPECT_NEAR(r.cy, -20, 0.05);
  const Region q = Measure(Fourier(f, 90.0), 20, 30, 36, 0.0);
  EXPECT_NEAR(q.mean, mu, mu * 1e-3);
  EXPECT_NEAR(q.cx, 20, 0.05);
  EXPECT_NEAR(q.cy, 30, 0.05);
}

// Every instruction set and number of threads gives the slice of the
// baseline instructions on one thread, bit for bit: widths of every
// parity and size (a block of 8 cut short, grids of every factor), views
// fewer than a block of 16, start angles on and off the axes.
TEST(FourierBackProjection, InstructionsAndThreadCountsAgreeBitForBit) {
  struct Case {
    int width, rows;
    double theta0;
  };
  std::vector<Case> cases = {
      {157, 97, 12.5}, {256, 64, 0.0}, {200, 180, -1e-4}, {65, 17, 1e6 + 45}};
  for (int width = 1; width <= 20; ++width) cases.push_back({width, 1 + width % 5, 33.3 * width});
  std::uint32_t seed = 5;
  for (const Case& c : cases) {
    const FilteredSinogram f = NoiseRows(c.width, c.rows, seed++);
    const recon::Slice reference = Fourier(f, c.theta0, 1, recon::Kernel::kScalar);
    for (recon::Kernel k : RunnableKernels()) {
      for (unsigned threads : {1u, 2u, 5u}) {
        const recon::Slice s = Fourier(f, c.theta0, threads, k);
        ASSERT_EQ(s.values.size(), reference.values.size());
        EXPECT_EQ(
            std::memcmp(s.values.data(), reference.values.data(), s.values.size() * sizeof(float)),
            0)
            << recon::KernelName(k) << " with " << threads << " threads, width " << c.width;
      }
    }
  }
}

// Whatever filtered values slicebuild lets through (CheckFilteredValues:
// the sum over the views within 1e37), the slice is finite; a plan of
// another size is refused.
TEST(FourierBackProjection, LargeValuesStayFiniteAndPlansMustFit) {
  for (int width : {1, 2, 9, 40}) {
    FilteredSinogram f = NoiseRows(width, 5, 3);
    for (float& v : f.values) v *= 1.9e36f;
    ASSERT_NO_THROW(recon::CheckFilteredValues(f));
    for (float v : Fourier(f, 10.0).values) ASSERT_TRUE(std::isfinite(v)) << width;
    f = NoiseRows(width, 5, 4);
    for (float& v : f.values) v *= 1e-38f;
    for (float v : Fourier(f, 10.0).values) ASSERT_TRUE(std::isfinite(v)) << width;
  }
  const FilteredSinogram f = NoiseRows(40, 5, 3);
  EXPECT_THROW(recon::FourierBackProject(recon::FourierPlan(41, 5, 0.0), f), fault::Fault);
  EXPECT_THROW(recon::FourierBackProject(recon::FourierPlan(40, 6, 0.0), f), fault::Fault);
  EXPECT_THROW(recon::FourierPlan(0, 5, 0.0), fault::Fault);
  EXPECT_THROW(recon::FourierPlan(40, 5, NAN), fault::Fault);
}

// The plans a volume run builds once and shares give the bytes of the
// functions that build their own: the filter for layers of different axes,
// both back-projections for different layers.
TEST(Plans, GiveTheSameBytesAsTheFunctionsThatBuildTheirOwn) {
  const int width = 101, rows = 60;
  recon::ReconPlans plans(recon::Method::kDirect, Window::kHamming, rows, 30.0);
  recon::ReconPlans fourier_plans(recon::Method::kFourier, Window::kHamming, rows, 30.0);
  for (double axis : {50.5, 50.7, 50.9}) {
    const std::vector<double> sino = DiskSinogram(width, rows, axis, 5, 7, 20, 0.01);
    const FilteredSinogram own = recon::FilterRows(sino, width, rows, axis, Window::kHamming);
    const FilteredSinogram shared = recon::FilterRows(plans.Filter(width), sino, axis);
    EXPECT_EQ(shared.values, own.values) << axis;
    EXPECT_EQ(plans.Projection(width).Project(shared, 2).values,
              recon::BackProject(own, 30.0, 1).values);
    EXPECT_EQ(fourier_plans.Projection(width).Project(shared, 1).values,
              Fourier(own, 30.0, 2).values);
  }
  EXPECT_EQ(&plans.Filter(width), &plans.Filter(width));  // built once
  EXPECT_NE(&plans.Filter(width), &plans.Filter(width + 1));
  EXPECT_EQ(plans.Projection(width + 2).width(), width + 2);
}

TEST(Methods, HaveTheirNames) {
  recon::Method m = recon::Method::kDirect;
  EXPECT_TRUE(recon::ParseMethod("fourier", m));
  EXPECT_EQ(m, recon::Method::kFourier);
  EXPECT_STREQ(recon::MethodName(m), "fourier");
  EXPECT_TRUE(recon::ParseMethod("direct", m));
  EXPECT_EQ(m, recon::Method::kDirect);
  EXPECT_STREQ(recon::MethodName(m), "direct");
  for (const char* name : {"", "Fourier", "fbp", "direct "})
    EXPECT_FALSE(recon::ParseMethod(name, m)) << name;
}

}  // namespace
