// The ramp filter of filtered back-projection, one sinogram row at a time.
//
// Each row is extended with its own edge values to a power of two at least
// twice its width (so that the filter's long tails neither wrap around onto
// the other edge nor see a step to zero at a non-zero edge), transformed,
// multiplied by the ramp and the window, and shifted by a phase ramp so that
// the rotation axis lands exactly on the slice centre, width / 2 in
// pixel-edge coordinates.  With the axis on a pixel edge (a whole builder
// offset) the shift is 0 and the samples are the filtered pixels
// themselves; otherwise they are the filtered row resampled, band-limited,
// on the pixel centres of the shifted row.
//
// The ramp is the transform of the band-limited spatial kernel
// h(0) = 1/4, h(n) = -1/(pi n)^2 for odd n, 0 for even n, which has no error
// at zero frequency, unlike a sampled |f|.  The rows come out scaled by
// pi / (2 rows) times that response (twice the ramp), so that the slice is
// the plain sum of the back-projected views and a uniform disk whose line
// integrals are mu x chord comes back as mu.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fft/fft.h"
#include "sinofix/sinofix.h"

namespace recon {

enum class Window { kRamLak = 0, kSheppLogan = 1, kCosine = 2, kHamming = 3, kHann = 4 };

// "ram-lak", "shepp-logan", "cosine", "hamming", "hann"; false for others.
bool ParseWindow(const std::string& name, Window& window);
const char* WindowName(Window window);

// Guard samples before and after the detector in a filtered row, so that
// the back-projector's interpolation never needs a bounds check.
constexpr int kGuardSamples = 4;
// Filtered samples per detector pixel.
constexpr int kSamplesPerPixel = 1;

// Samples per filtered row of a sinogram `width` values wide: sample k lies
// at (k - kGuardSamples + 0.5) / kSamplesPerPixel in the shifted row's
// edge coordinates, the guard samples beyond both ends of the row.
inline std::size_t FilteredRowLength(int width) {
  return kSamplesPerPixel * static_cast<std::size_t>(width) + 2 * kGuardSamples + 1;
}

struct FilteredSinogram {
  int width = 0;              // of the sinogram row, and of the slice
  int rows = 0;               // views over half a turn
  std::size_t samples = 0;    // FilteredRowLength(width)
  std::vector<float> values;  // rows x samples
};

struct FilterReport {
  std::size_t replaced = 0;  // values that were not finite or beyond +-1e30
  std::size_t padded_length = 0;
};

// What filtering every layer of one width, number of views and window
// shares: the padded length, the ramp's response and the transforms'
// tables.  Built once, read by every thread.
class FilterPlan {
 public:
  // Throws fault::Fault for sizes below 1.
  FilterPlan(int width, int rows, Window window);

  int width() const { return width_; }
  int rows() const { return rows_; }
  Window window() const { return window_; }
  std::size_t padded_length() const { return length_; }

 private:
  friend FilteredSinogram FilterRows(const FilterPlan& plan, const std::vector<double>& sinogram,
                                     double axis, FilterReport* report);
  int width_, rows_;
  Window window_;
  std::size_t length_;
  std::vector<double> ramp_;
  PowerOfTwoFft forward_, inverse_;
};

// Filters the plan's rows of its width from `sinogram`, as below.
FilteredSinogram FilterRows(const FilterPlan& plan, const std::vector<double>& sinogram,
                            double axis, FilterReport* report = nullptr);

// Filters `rows` rows of `width` values.  `axis` is in the row's pixel-edge
// coordinates and within a pixel of the row's centre width / 2 (a builder
// row's axis lies 0 to 0.5 pixel above it); the shift is axis - width / 2.  Values that are NaN,
// infinite or beyond
// +-1e30 are replaced by linear interpolation between their finite
// neighbours in the row (the nearest finite value at an end, 0 in a row
// with none) and counted.
FilteredSinogram FilterRows(const std::vector<double>& sinogram, int width, int rows, double axis,
                            Window window, FilterReport* report = nullptr);

// The corrections of --rings and --zingers on a whole sinogram, before
// FilterRows: first the values that are not finite or beyond +-1e30 are
// replaced as FilterRows replaces them (their count is returned, for the
// warning), then sinofix::Correct.  With both settings off the sinogram is
// left as it is and 0 returned.
std::size_t CorrectSinogram(std::vector<double>& sinogram, int width, int rows, double axis,
                            const sinofix::Settings& settings, sinofix::Report* report = nullptr);

// The frequency response of ramp and window at the padded length, for
// frequency index m = 0 .. length / 2 (f = m / length cycles per sample),
// without the pi / rows scale.  Exposed for the tests.
std::vector<double> RampResponse(std::size_t length, Window window);

}  // namespace recon
