// Back-projection of a filtered sinogram into a square slice.
//
// Geometry.  The slice is width x width pixels of the detector's size, the
// rotation axis at its centre.  Pixel (row i, column j) has its centre at
// x = j + 0.5 - width / 2 (to the right), y = width / 2 - i - 0.5 (up).
// View t looks along the angle theta_t = theta0 + 180 degrees x t / rows and
// sees at detector position s (relative to the axis, increasing with the
// sinogram column) the ray {x cos theta_t + y sin theta_t = s}.
//
// Each pixel inside the reconstruction circle (the centre within width / 2
// of the slice centre, where every view saw it) is the sum over the views
// of the filtered row, interpolated linearly between its samples; pixels
// outside the circle are 0.
//
// Speed.  Every pixel row is clipped to the circle; the views are taken in
// blocks whose sums stay in registers for a run of pixels; the row tables
// are built so that the inner loop needs no bounds check; pixel rows are
// shared out among threads.  With AVX2 or AVX-512 the inner loop does 8 or
// 16 interpolations at once.  AVX2 gathers each pixel's sample and step as
// one 64-bit pair; AVX-512 needs no gather: one sample per pixel and
// |cos| <= 1 keep the samples of 16 neighbouring pixels within two aligned
// blocks of 16, which it loads whole and permutes into place.  Every path
// does the same floating-point operations in the same order, so the slice
// is the same bit for bit whatever the vector width and the number of
// threads.
#pragma once

#include <vector>

#include "recon/ramp_filter.h"

namespace recon {

enum class Kernel { kAuto, kScalar, kAvx2, kAvx512 };

struct Slice {
  int width = 0;
  std::vector<float> values;  // width x width, row 0 at the top
};

// A filtered sinogram that rowfilter wrote back-projects into finite
// values: its rows come from values within +-1e30, scaled by pi / rows.
// Anything else (a damaged file, or one written by another program) is
// refused with fault::Fault rather than summed into infinities: each view
// adds at most twice its largest value (the sample and the step to the
// next one).
void CheckFilteredValues(const FilteredSinogram& filtered);

// What the back-projection of every layer of one width, number of views
// and start angle (in degrees) shares: the kernel for this machine and each
// view's cosine and sine.  Built once, read by every thread.
class DirectPlan {
 public:
  // Throws fault::Fault for sizes below 1 or an angle that is not finite.
  DirectPlan(int width, int rows, double theta0_degrees, Kernel kernel = Kernel::kAuto);

  int width() const { return width_; }
  int rows() const { return rows_; }
  double theta0() const { return theta0_; }
  Kernel kernel() const { return kernel_; }

 private:
  friend Slice BackProject(const DirectPlan& plan, const FilteredSinogram& filtered,
                           unsigned threads);
  int width_, rows_;
  double theta0_;
  Kernel kernel_;
  std::vector<double> cos_t_, sin_t_;
};

// `filtered` must be of the plan's width and views.  threads 0: the
// machine's hardware threads.
Slice BackProject(const DirectPlan& plan, const FilteredSinogram& filtered, unsigned threads = 0);

// The same with a plan of its own: theta0 in degrees.
Slice BackProject(const FilteredSinogram& filtered, double theta0_degrees, unsigned threads = 0,
                  Kernel kernel = Kernel::kAuto);

// First and last column of slice row i inside the reconstruction circle
// (the pixel centres within width / 2 of the slice centre); false when the
// row misses it.
bool CircleSpan(int width, int i, int& first, int& last);

// The kernel kAuto picks on this machine.
Kernel BestKernel();
const char* KernelName(Kernel kernel);

}  // namespace recon
