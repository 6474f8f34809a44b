// Back-projection through the Fourier domain (gridding): the slice that
// the direct back-projection makes, at a fraction of its cost.
//
// What it computes.  The direct method sums, over the views, each filtered
// row interpolated linearly at x cos theta + y sin theta.  A linearly
// interpolated row is the row's samples convolved with a triangle of one
// sample each side, so its transform is the samples' transform (periodic in
// frequency, one period per cycle per sample) times sinc^2.  By the central
// slice theorem the sum of the views is, in the Fourier domain, the sum of
// those transforms laid along lines through the origin at the views'
// angles; the pixel grid then folds every frequency beyond half a cycle per
// pixel back into the grid's band.  This method builds exactly that: each
// view's transform at frequencies up to kBandReach cycles per pixel (the
// row's own band, to half a cycle, and beyond it the images of that band
// which the linear interpolation lets through, weighted by sinc^2), folded
// into the band and summed on a Cartesian grid, then one inverse
// transform.  Without the
// images beyond half a cycle (a band-limited interpolation), the slice
// would differ from the direct method's by about 0.9 % (RMS) at sharp
// edges; with them up to 1.5 cycles, by about 0.13 %, the rest being the
// images further out.
//
// How.  Each row's transform comes from one transform of length L >= the
// row's samples + 1 (so that the row's period leaves no copy of it inside
// the reconstruction circle), its samples at spacing 1 / L along the view's
// line.  Each sample is spread onto a grid oversampled by about 1.25 with a
// Kaiser-Bessel kernel 6 cells wide (tabulated, interpolated linearly
// between 256 points per cell); the grid's inverse transform
// (fft/half_plane_inverse.h) is divided by the kernel's transform, which
// undoes the spreading inside the slice and leaves the images of the
// spread outside it below 1e-3 of the slice at the circle's edge and far
// less inside.  A real slice has a Hermitian transform, so only the
// half-plane v >= 0 is gridded: a sample that falls below it goes in
// mirrored and conjugated.
//
// The same bits whatever the number of threads and the instruction set:
// the grid is built in stripes, the even ones at the same time and then the
// odd ones, each stripe alone summing the samples whose kernel centres lie
// in it, in a fixed order; every other step works on blocks of its own.
//
// Geometry, orientation and scale are those of recon/back_projection.h:
// the same slice, pixels outside the reconstruction circle 0.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "fft/half_plane_inverse.h"
#include "parallel/parallel.h"
#include "recon/back_projection.h"
#include "recon/ramp_filter.h"

namespace recon {

// Cycles per pixel up to which each view's transform is laid on the grid.
constexpr double kBandReach = 1.5;

// Everything about a slice's back-projection that does not depend on the
// values: sizes, the kernel and its transform, the views' lines and where
// they wrap, the transforms' tables.  Built once and shared by every layer
// of the same width, views and start angle, and by their threads.  It also
// keeps the grids of back-projections that are done, for the next ones:
// memory used again needs clearing, but not the system's work of handing
// out fresh pages, which on a virtual machine costs more than the
// transform (as many grids as back-projections ran at once).
class FourierPlan {
 public:
  // theta0 in degrees.  `kernel` picks the instructions (kScalar: the
  // baseline ones, for the tests; every choice gives the same bits).
  // Throws fault::Fault for sizes out of range.
  FourierPlan(int width, int rows, double theta0_degrees, Kernel kernel = Kernel::kAuto);

  int width() const { return width_; }
  int rows() const { return rows_; }
  double theta0() const { return theta0_; }
  // The bytes one back-projection of this size needs beside its input and
  // its slice (with one thread; each further thread adds a few hundred KiB).
  static std::uint64_t WorkBytes(int width, int rows);

  // A run of a view's samples that wrap alike onto the grid.
  struct Piece {
    int first, end;           // samples first .. end - 1
    double u_shift, v_shift;  // whole grid periods taken off u and v
    bool mirrored;            // below the half-plane: mirrored and conjugated
  };
  struct View {
    double du, dv;      // grid cells per sample along u and v
    double phase_step;  // turns per sample: the row's sub-sample offset
    std::vector<Piece> pieces;
  };

 private:
  friend class FourierRun;

  // A grid of zeros: a kept one cleared by `threads`, or a new one.
  parallel::LargeArray TakeGrid(unsigned threads) const;
  void GiveBackGrid(parallel::LargeArray grid) const;

  int width_, rows_;
  double theta0_;
  Kernel instructions_;  // kScalar, kAvx2 or kAvx512, as this machine has them
  std::size_t samples_;  // per filtered row
  std::size_t length_;   // L, of each row's transform
  int reach_;            // the last sample used, kBandReach x L
  int shift_;            // where the row's sample 0 goes in its transform
  std::size_t grid_;     // m, the grid's size
  std::size_t grid_rows_, row_floats_;
  long x0_, y0_;                // the slice's first column and row in grid units
  std::vector<float> weights_;  // per sample: sinc^2 and the quadrature weight
  std::vector<float> kernel_;   // the kernel's weights, each twice, per table point
  std::vector<float> row_scale_, column_scale_;  // the kernel's transform undone
  std::vector<View> views_;
  fft::BatchFft row_fft_;
  fft::HalfPlaneInverse inverse_;
  mutable std::mutex spare_mutex_;
  mutable std::vector<parallel::LargeArray> spare_grids_;
};

// The slice of `filtered` (checked by CheckFilteredValues), made with
// `plan`, which must be of its width and views.  threads 0: the machine's
// hardware threads.
Slice FourierBackProject(const FourierPlan& plan, const FilteredSinogram& filtered,
                         unsigned threads = 0);

}  // namespace recon
