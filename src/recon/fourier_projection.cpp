#include "recon/fourier_projection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "fault/fault.h"
#include "fft/batch_fft.h"
#include "parallel/parallel.h"
#include "recon/run_inputs.h"

namespace recon {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The grid is at least this much larger than the slice.
constexpr double kOversampling = 1.25;
// The kernel: 6 cells wide.  With the grid 1.25 times the slice its images
// stay below 1e-3 of the slice at the circle's edge and far less inside;
// 8 cells cost a third more spreading and left the slice's difference from
// the direct method where it was (0.127 % on the disk phantom: that
// difference is the interpolation's images beyond kBandReach).
constexpr int kKernelWidth = 6;
constexpr int kKernelBefore = (kKernelWidth - 1) / 2;  // cells before the centre's cell
// Complex cells per footprint row as the vector code holds it: 8 (16
// floats, one AVX-512 register), the last two of weight 0.
constexpr int kRowCells = 8;
static_assert(kKernelWidth <= kRowCells && kKernelWidth % 2 == 0, "a footprint row is one vector");
// Intervals per cell of the kernel's table (interpolated linearly: the
// table stays in the first-level cache, its error near 3e-5).
constexpr int kTable = 256;
// Grid rows per stripe, and the spare rows and columns around the grid for
// the kernels that reach past its edges (folded back before the transform).
constexpr long kStripeRows = 32;
constexpr long kSpare = 8;
static_assert(kStripeRows > kKernelWidth + 2, "even stripes must not touch each other");
// A view's samples are placed kChunk at a time; of those, every kStride-th
// in turn (kStride samples lie at least 1.25 x 12 cells apart).
constexpr int kStride = 12;
constexpr int kChunk = 192;

float Sinc2(double rho) {
  if (rho == 0) return 1.0f;
  const double s = std::sin(kPi * rho) / (kPi * rho);
  return static_cast<float>(s * s);
}

// The Kaiser-Bessel kernel, I0(beta sqrt(1 - (2 d / W)^2)), and its
// transform at xi cycles per cell.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    const double h = x / (2.0 * k);
    term *= h * h;
    sum += term;
  }
  return sum;
}

double KaiserBessel(double d, double beta) {
  const double r = 2.0 * d / kKernelWidth;
  return r * r >= 1.0 ? (r * r == 1.0 ? 1.0 : 0.0) : BesselI0(beta * std::sqrt(1.0 - r * r));
}

double KernelTransform(double xi, double beta) {
  const double a = beta * beta - (kPi * kKernelWidth * xi) * (kPi * kKernelWidth * xi);
  if (a > 1e-12) return kKernelWidth * std::sinh(std::sqrt(a)) / std::sqrt(a);
  if (a < -1e-12) return kKernelWidth * std::sin(std::sqrt(-a)) / std::sqrt(-a);
  return kKernelWidth;
}

// A row of the kernel's footprint: 8 complex cells, interleaved.
typedef float Cells __attribute__((vector_size(2 * kRowCells * sizeof(float))));
// The same bits as 8 pairs (one complex value each).
typedef double Pairs __attribute__((vector_size(2 * kRowCells * sizeof(float))));

#define RECON_INLINE inline __attribute__((always_inline))

RECON_INLINE void LoadCells(const float* p, Cells& c) { std::memcpy(&c, p, sizeof c); }
RECON_INLINE void StoreCells(float* p, const Cells& c) { std::memcpy(p, &c, sizeof c); }

// The kernel's weights at the fraction f of a cell, each twice.
RECON_INLINE void Weights(const float* table, float f, Cells& w) {
  const float at = f * kTable;
  const int i = std::min(static_cast<int>(at), kTable);
  Cells lo, hi;
  LoadCells(table + i * 2 * kRowCells, lo);
  LoadCells(table + (i + 1) * 2 * kRowCells, hi);
  w = lo + (at - static_cast<float>(i)) * (hi - lo);
}

// Where view t's samples cross the edges of the grid's period and of the
// half-plane, as pieces of samples that each wrap the same way.
std::vector<FourierPlan::Piece> Pieces(double du, double dv, int reach, double period) {
  std::vector<double> cuts{0.0, static_cast<double>(reach) + 1.0};
  const auto crossings = [&](double step, double offset) {
    // Samples s where s step = (k + offset) period, 0 < s < reach + 1.
    if (std::fabs(step) * (reach + 1.0) < 1e-9 * period) return;
    const double end = step * (reach + 1.0) / period;
    const double lo = std::min(0.0, end), hi = std::max(0.0, end);
    for (double k = std::ceil(lo - offset); k + offset <= hi; k += 1.0) {
      const double s = (k + offset) * period / step;
      if (s > 0 && s < reach + 1.0) cuts.push_back(s);
    }
  };
  crossings(du, 0.5);
  crossings(dv, 0.5);
  crossings(dv, 0.0);
  std::sort(cuts.begin(), cuts.end());
  std::vector<FourierPlan::Piece> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int first = static_cast<int>(std::ceil(cuts[i]));
    const int end = std::min(reach + 1, static_cast<int>(std::ceil(cuts[i + 1])));
    if (first >= end) continue;
    const double mid = 0.5 * (first + end - 1);
    FourierPlan::Piece p;
    p.first = first;
    p.end = end;
    p.u_shift = std::nearbyint(mid * du / period) * period;
    p.v_shift = std::nearbyint(mid * dv / period) * period;
    p.mirrored = mid * dv - p.v_shift < 0;
    pieces.push_back(p);
  }
  return pieces;
}

// The length of each row's transform: at least the row's samples and one
// more, so that the row's period leaves no copy of it on the slice.
std::size_t TransformLength(int width) { return fft::SmoothAtLeast(FilteredRowLength(width) + 1); }

// The grid: oversampled, even, half of it a product of 2, 3 and 5, and at
// least the slice in whole blocks of 8.
std::size_t GridSize(int width) {
  const double wanted = std::max(
      {std::ceil(kOversampling * width), 8.0 * std::ceil(width / 8.0), 2.0 * kKernelWidth});
  return 2 * fft::SmoothAtLeast(static_cast<std::size_t>(std::ceil(wanted / 2)));
}

// Floats per grid row: kSpare complex values before v = 0, so that v = 0
// starts a cache line, and room for the transform's blocks of 8 and for
// the kernels past v = m / 2; a multiple of 16.
std::size_t RowFloats(std::size_t grid) {
  const std::size_t blocks = (grid / 2 + 1 + fft::kLanes - 1) / fft::kLanes * fft::kLanes;
  const std::size_t columns = kSpare + std::max(blocks, grid / 2 + kSpare + 1);
  return (2 * columns + 15) / 16 * 16;
}

// The instructions asked for, or the best this machine has if it has not
// those.
Kernel Usable(Kernel kernel) {
  const Kernel best = BestKernel();
  const auto rank = [](Kernel k) { return k == Kernel::kAvx512 ? 2 : k == Kernel::kAvx2 ? 1 : 0; };
  return kernel == Kernel::kAuto || rank(kernel) > rank(best) ? best : kernel;
}

fft::Instructions Transforms(Kernel kernel) {
  return kernel == Kernel::kScalar ? fft::Instructions::kBaseline : fft::Instructions::kBest;
}

// The width, once the sizes and the angle are known to be in range.
int CheckedWidth(int width, int rows, double theta0_degrees) {
  if (width < 1 || width > kMaxSinogramWidth || rows < 1 || !std::isfinite(theta0_degrees))
    throw fault::Internal("a slice of the wrong size or angle reached the Fourier plan");
  return width;
}

}  // namespace

FourierPlan::FourierPlan(int width, int rows, double theta0_degrees, Kernel kernel)
    : width_(CheckedWidth(width, rows, theta0_degrees)),
      rows_(rows),
      theta0_(theta0_degrees),
      instructions_(Usable(kernel)),
      samples_(FilteredRowLength(width)),
      length_(TransformLength(width)),
      reach_(static_cast<int>(kBandReach * static_cast<double>(length_))),
      shift_(-kGuardSamples - width / 2),
      grid_(GridSize(width)),
      row_fft_(length_, Transforms(instructions_)),
      inverse_(grid_, static_cast<std::size_t>(width), Transforms(instructions_)) {
  const std::size_t m = grid_;
  grid_rows_ = m + 2 * kSpare;
  row_floats_ = RowFloats(m);
  x0_ = -(width / 2);
  y0_ = width / 2;

  // Per sample along a view's line: sinc^2 (the linear interpolation) and
  // the quadrature weight 1 / L, halved at both ends of the band.
  weights_.resize(static_cast<std::size_t>(reach_) + 1);
  for (int s = 0; s <= reach_; ++s) {
    const double end = (s == 0 || s == reach_) ? 0.5 : 1.0;
    weights_[static_cast<std::size_t>(s)] = Sinc2(s / static_cast<double>(length_)) *
                                            static_cast<float>(end / static_cast<double>(length_));
  }

  // The kernel: beta for the grid's oversampling (Beatty, Nishimura and
  // Pauly, IEEE TMI 24 (2005) 799), tabulated over the fraction of a cell,
  // its peak 1.
  const double sigma = static_cast<double>(m) / width;
  const double w_over_sigma = kKernelWidth / sigma;
  const double beta =
      kPi *
      std::sqrt(std::max(w_over_sigma * w_over_sigma * (sigma - 0.5) * (sigma - 0.5) - 0.8, 1.0));
  const double peak = KaiserBessel(0, beta);
  // Each weight twice, as the real and imaginary parts of a row of
  // complex cells are weighted.
  kernel_.assign((kTable + 2) * 2 * kRowCells, 0.0f);
  for (int i = 0; i <= kTable + 1; ++i) {
    const double f = std::min(i, kTable) / static_cast<double>(kTable);
    for (int j = 0; j < kKernelWidth; ++j) {
      const float w = static_cast<float>(KaiserBessel(j - kKernelBefore - f, beta) / peak);
      kernel_[static_cast<std::size_t>((i * kRowCells + j) * 2)] = w;
      kernel_[static_cast<std::size_t>((i * kRowCells + j) * 2 + 1)] = w;
    }
  }
  // The grid's inverse transform at (x, y) holds the slice times the
  // kernel's transform at x / m and y / m (in the table's units): undone
  // per row and per column.
  row_scale_.resize(static_cast<std::size_t>(width));
  column_scale_.resize(static_cast<std::size_t>(width));
  // (At the grid points the transform is taken at, x0 + k and y0 - k: an
  // even width's pixel centres lie half a pixel from those, a shift the
  // views' phases make.)
  for (int k = 0; k < width; ++k) {
    const double x = static_cast<double>(x0_ + k), y = static_cast<double>(y0_ - k);
    column_scale_[static_cast<std::size_t>(k)] =
        static_cast<float>(peak / KernelTransform(x / static_cast<double>(m), beta));
    row_scale_[static_cast<std::size_t>(k)] =
        static_cast<float>(peak / KernelTransform(y / static_cast<double>(m), beta));
  }

  // The views: angles as the direct method takes them; the grid cells per
  // sample; the row's offset from its transform's origin (whole samples
  // by where the row goes into the transform, the rest as a phase).
  const double theta0 = std::fmod(theta0_degrees, 360.0);
  const double dx = width % 2 == 0 ? 0.5 : 0.0;
  views_.resize(static_cast<std::size_t>(rows));
  const double cells = static_cast<double>(m) / static_cast<double>(length_);
  for (int t = 0; t < rows; ++t) {
    const double theta = (theta0 + 180.0 * t / rows) * kPi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    View& v = views_[static_cast<std::size_t>(t)];
    v.du = cells * c;
    v.dv = cells * s;
    // Sample 0 lies at 0.5 - guard - width / 2 from the axis; the slice's
    // pixel centres lie at (dx, -dx) from whole grid points.
    const double offset = 0.5 - kGuardSamples - 0.5 * width - (dx * c - dx * s);
    v.phase_step = -(offset - shift_) / static_cast<double>(length_);
    v.pieces = Pieces(v.du, v.dv, reach_, static_cast<double>(m));
  }
}

std::uint64_t FourierPlan::WorkBytes(int width, int rows) {
  if (width < 1 || rows < 1) return 0;
  const std::uint64_t m = GridSize(width), length = TransformLength(width);
  const std::uint64_t grid = (m + 2 * kSpare) * RowFloats(m) * 4;
  const std::uint64_t values =
      2 * static_cast<std::uint64_t>(kBandReach * static_cast<double>(length) + 1) *
      static_cast<std::uint64_t>(rows) * 4;
  const std::uint64_t slice =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(width) * 4;
  const std::uint64_t scratch = 2 * (m + length) * fft::kRowFloats * 4;
  return grid + (values > slice ? values : 0) + scratch;
}

namespace {

// What the stripes of one back-projection share.
struct Spreading {
  const FourierPlan::View* views;
  std::size_t view_count;
  const float* values;  // per view reach + 1 complex values
  std::size_t reach;
  const float* kernel;
  float* grid;  // row of u = -m/2 - kSpare, column of v = -kSpare
  std::size_t row_floats;
  long half;  // m / 2
};

// A run of one view's samples that may fall in a stripe.
struct Segment {
  const FourierPlan::View* view;
  const FourierPlan::Piece* piece;
  const float* values;  // the view's
  int first, end;
};

// Stripe `stripe` of the grid: every sample whose kernel centre's cell
// u (floor of its position) has u + m/2 + 1 in [stripe, stripe + 1) x
// kStripeRows, spread over its 6 x 6 cells, the views in order, each view's
// samples in a fixed order.  Only this stripe's samples are summed here,
// but their kernels reach 3 rows into the stripes on either side.
RECON_INLINE void SpreadStripe(const Spreading& job, long stripe, std::vector<Segment>& segments) {
  // The job's fields in locals: the stores into the grid (by memcpy) could
  // otherwise alias them, and they would be read again for every row.
  const std::size_t row_floats = job.row_floats, reach = job.reach;
  const long half = job.half;
  const float* kernel = job.kernel;
  float* const grid = job.grid;
  const long lo = stripe * kStripeRows - half - 1, hi = lo + kStripeRows;
  // First the runs of samples that may fall in the stripe, view by view;
  // then the runs, each one's values fetched from memory while the one
  // two before it is spread (the values of all views are tens of MiB).
  segments.clear();
  for (std::size_t t = 0; t < job.view_count; ++t) {
    const FourierPlan::View& view = job.views[t];
    for (const FourierPlan::Piece& piece : view.pieces) {
      const double sign = piece.mirrored ? -1.0 : 1.0;
      // The samples whose u lies in [lo, hi), give or take one: u is
      // sign (s du - u_shift), linear in s.
      int first = piece.first, end = piece.end;
      const double slope = sign * view.du;
      if (std::fabs(slope) > 1e-9) {
        const double a = (static_cast<double>(lo) + sign * piece.u_shift) / slope;
        const double b = (static_cast<double>(hi) + sign * piece.u_shift) / slope;
        const double from = std::floor(std::min(a, b)) - 1, to = std::ceil(std::max(a, b)) + 2;
        const double top = static_cast<double>(end);
        first = std::max(first, static_cast<int>(std::min(std::max(from, -1.0), top)));
        end = std::min(end, static_cast<int>(std::min(std::max(to, -1.0), top)));
      }
      if (first < end)
        segments.push_back({&view, &piece, job.values + 2 * t * (reach + 1), first, end});
    }
  }
  const auto fetch = [&segments](std::size_t i) {
    if (i >= segments.size()) return;
    const Segment& g = segments[i];
    const char* from = reinterpret_cast<const char*>(g.values + 2 * g.first);
    const char* to = reinterpret_cast<const char*>(g.values + 2 * g.end);
    for (; from < to; from += 64) __builtin_prefetch(from);
  };
  fetch(0);
  fetch(1);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    fetch(i + 2);
    const FourierPlan::View& view = *segments[i].view;
    const FourierPlan::Piece& piece = *segments[i].piece;
    const float* values = segments[i].values;
    const int first = segments[i].first, end = segments[i].end;
    // Mirrored samples go in conjugated.
    Cells conjugate;
    for (int k = 0; k < kRowCells; ++k) {
      conjugate[2 * k] = 1.0f;
      conjugate[2 * k + 1] = piece.mirrored ? -1.0f : 1.0f;
    }
    // First where each sample of a chunk falls (one loop the compiler
    // vectorises), then the samples kStride apart in turn: they lie more
    // than 8 cells apart, so that their kernels share no cell and each
    // sample's sums need not wait for the stores of the one before.
    const double flip = piece.mirrored ? -1.0 : 1.0;
    for (int chunk = first; chunk < end; chunk += kChunk) {
      const int count = std::min(end - chunk, kChunk);
      int u_cells[kChunk], v_cells[kChunk];
      float u_parts[kChunk], v_parts[kChunk];
      for (int k = 0; k < count; ++k) {
        const double at = static_cast<double>(chunk + k);
        const double u = flip * (at * view.du - piece.u_shift);
        const double v = flip * (at * view.dv - piece.v_shift);
        const double u_cell = std::floor(u), v_cell = std::floor(v);
        u_cells[k] = static_cast<int>(u_cell);
        v_cells[k] = static_cast<int>(v_cell);
        u_parts[k] = static_cast<float>(u - u_cell);
        v_parts[k] = static_cast<float>(v - v_cell);
      }
      for (int start = 0; start < kStride && start < count; ++start) {
        for (int k = start; k < count; k += kStride) {
          if (u_cells[k] < lo || u_cells[k] >= hi) continue;
          Cells across, down;
          Weights(kernel, v_parts[k], across);
          Weights(kernel, u_parts[k], down);
          // The sample's complex value in every pair of lanes.
          double pair;
          std::memcpy(&pair, values + 2 * (chunk + k), sizeof pair);
          const Pairs pairs = {pair, pair, pair, pair, pair, pair, pair, pair};
          Cells value;
          std::memcpy(&value, &pairs, sizeof value);
          const Cells spread = across * (value * conjugate);
          float* row =
              grid +
              static_cast<std::size_t>(u_cells[k] - kKernelBefore + half + kSpare) * row_floats +
              2 * static_cast<std::size_t>(v_cells[k] - kKernelBefore + kSpare);
          for (int j = 0; j < kKernelWidth; ++j, row += row_floats) {
            Cells cells;
            LoadCells(row, cells);
            cells += down[2 * j] * spread;
            StoreCells(row, cells);
          }
        }
      }
    }
  }
}

void SpreadBaseline(const Spreading& job, long stripe, std::vector<Segment>& segments) {
  SpreadStripe(job, stripe, segments);
}
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SpreadAvx2(const Spreading& job, long stripe,
                                                std::vector<Segment>& segments) {
  SpreadStripe(job, stripe, segments);
}
__attribute__((target("avx512f"))) void SpreadAvx512(const Spreading& job, long stripe,
                                                     std::vector<Segment>& segments) {
  SpreadStripe(job, stripe, segments);
}
#endif
}  // namespace

// One back-projection: the rows' transforms, the grid, the slice.
class FourierRun {
 public:
  FourierRun(const FourierPlan& plan, const FilteredSinogram& filtered, unsigned threads)
      : p_(plan), in_(filtered), threads_(parallel::ThreadCount(threads)) {}

  Slice Make();

 private:
  void RowTransforms(float scale, float* values) const;
  void Spread(const float* values, float* grid) const;
  void Fold(float* grid) const;

  const FourierPlan& p_;
  const FilteredSinogram& in_;
  unsigned threads_;
};

// Each view's transform at samples 0 .. reach: the row transform (two rows
// of real values as the real and imaginary parts of one complex transform,
// 16 rows in a block of 8 columns), repeated with its period L, times the
// sample's weight and the phase of the row's sub-sample offset.
void FourierRun::RowTransforms(float scale, float* values) const {
  const std::size_t length = p_.length_, samples = p_.samples_;
  const std::size_t reach = static_cast<std::size_t>(p_.reach_);
  const std::size_t views = static_cast<std::size_t>(p_.rows_);
  const std::size_t per_block = 2 * fft::kLanes;
  std::vector<parallel::LargeArray> scratch;
  for (unsigned t = 0; t < threads_; ++t) scratch.emplace_back(2 * length * fft::kRowFloats);
  const long l = static_cast<long>(length);
  const std::size_t start = static_cast<std::size_t>(((p_.shift_ % l) + l) % l);
  parallel::ParallelFor(
      threads_, (views + per_block - 1) / per_block, [&](std::size_t block, unsigned worker) {
        float* rows = scratch[worker].data();
        std::fill(rows, rows + length * fft::kRowFloats, 0.0f);
        const std::size_t first = block * per_block;
        for (std::size_t k = 0; k < per_block && first + k < views; ++k) {
          // Views first + 2 l and first + 2 l + 1 are lane l's real and
          // imaginary parts; sample 0 goes to `start`.
          const float* row = &in_.values[(first + k) * samples];
          float* lane = rows + (k / 2) + (k % 2) * fft::kLanes;
          std::size_t at = start;
          for (std::size_t i = 0; i < samples; ++i) {
            lane[at * fft::kRowFloats] = row[i] * scale;
            at = at + 1 == length ? 0 : at + 1;
          }
        }
        const float* z =
            p_.row_fft_.Transform(rows, rows + length * fft::kRowFloats, fft::Direction::kForward);
        for (std::size_t k = 0; k < per_block && first + k < views; ++k) {
          const std::size_t t = first + k, lane = k / 2;
          const bool second = k % 2 == 1;
          const FourierPlan::View& view = p_.views_[t];
          float* out = values + 2 * t * (reach + 1);
          // The phase exp(2 pi i s step), anew every 256 samples so that the
          // products do not drift.
          const bool turns = view.phase_step != 0;
          double pr = 1, pi = 0, sr = 1, si = 0;
          if (turns) {
            sr = std::cos(2 * kPi * view.phase_step);
            si = std::sin(2 * kPi * view.phase_step);
          }
          std::size_t at = 0;
          for (std::size_t s = 0; s <= reach; ++s) {
            // The row's transform at `at` from the pair's: with Z = A + i B,
            // A = (Z[k] + conj Z[-k]) / 2 and B = (Z[k] - conj Z[-k]) / 2i.
            const float* zk = z + at * fft::kRowFloats + lane;
            const float* zm = z + (at == 0 ? 0 : length - at) * fft::kRowFloats + lane;
            const float zr = zk[0], zi = zk[fft::kLanes], wr = zm[0], wi = zm[fft::kLanes];
            float xr = second ? zi + wi : zr + wr;
            float xi = second ? wr - zr : zi - wi;
            const float w = p_.weights_[s] * 0.5f;
            xr *= w;
            xi *= w;
            if (turns) {
              if (s % 256 == 0) {
                const double phase = 2 * kPi *
                                     (view.phase_step * static_cast<double>(s) -
                                      std::nearbyint(view.phase_step * static_cast<double>(s)));
                pr = std::cos(phase);
                pi = std::sin(phase);
              }
              const float cr = static_cast<float>(pr), ci = static_cast<float>(pi);
              const float tr = xr * cr - xi * ci;
              xi = xr * ci + xi * cr;
              xr = tr;
              const double next = pr * sr - pi * si;
              pi = pr * si + pi * sr;
              pr = next;
            }
            out[2 * s] = xr;
            out[2 * s + 1] = xi;
            at = at + 1 == length ? 0 : at + 1;
          }
        }
      });
}

void FourierRun::Spread(const float* values, float* grid) const {
  const Spreading job{p_.views_.data(),
                      p_.views_.size(),
                      values,
                      static_cast<std::size_t>(p_.reach_),
                      p_.kernel_.data(),
                      grid,
                      p_.row_floats_,
                      static_cast<long>(p_.grid_ / 2)};
  void (*spread)(const Spreading&, long, std::vector<Segment>&) = SpreadBaseline;
#if defined(__x86_64__) || defined(__i386__)
  switch (p_.instructions_) {
    case Kernel::kAvx512:
      spread = SpreadAvx512;
      break;
    case Kernel::kAvx2:
      spread = SpreadAvx2;
      break;
    default:
      break;
  }
#endif
  // The centres' cells u + m/2 + 1 run from 0 to m + 1 (a sample on the
  // grid's edge, give or take rounding).
  const std::size_t stripes = (p_.grid_ + 2) / kStripeRows + 1;
  std::vector<std::vector<Segment>> segments(threads_);
  for (std::size_t parity = 0; parity < 2; ++parity) {
    parallel::ParallelFor(threads_, (stripes + 1 - parity) / 2,
                          [&](std::size_t i, unsigned worker) {
                            spread(job, static_cast<long>(2 * i + parity), segments[worker]);
                          });
  }
}

// The cells the kernels put past the grid's edges, taken back in: rows past
// u = +-m/2 onto the rows a period away, columns below v = 0 and above
// v = m/2 mirrored and conjugated onto the half-plane (the slice is real:
// F(-u, -v) = conj F(u, v)), and the columns v = 0 and v = m/2, which are
// their own mirrors, made Hermitian.
void FourierRun::Fold(float* grid) const {
  const std::size_t m = p_.grid_, rf = p_.row_floats_;
  const long half = static_cast<long>(m / 2);
  const auto row = [&](long u) { return grid + static_cast<std::size_t>(u + half + kSpare) * rf; };
  const auto cell = [&](long u, long v) {
    return row(u) + 2 * static_cast<std::size_t>(v + kSpare);
  };
  for (long u = -half - kSpare; u < -half; ++u) {
    for (std::size_t f = 0; f < rf; ++f) row(u + 2 * half)[f] += row(u)[f];
  }
  for (long u = half; u < half + kSpare; ++u) {
    for (std::size_t f = 0; f < rf; ++f) row(u - 2 * half)[f] += row(u)[f];
  }
  const auto opposite = [half](long u) { return u == -half ? -half : -u; };
  for (long u = -half; u < half; ++u) {
    for (long j = 1; j <= kSpare; ++j) {
      const float* below = cell(u, -j);
      float* to = cell(opposite(u), j);
      to[0] += below[0];
      to[1] -= below[1];
      const float* above = cell(u, half + j);
      to = cell(opposite(u), half - j);
      to[0] += above[0];
      to[1] -= above[1];
    }
  }
  for (const long v : {0L, half}) {
    for (long u = -half; u <= 0; ++u) {
      float* a = cell(u, v);
      float* b = cell(opposite(u), v);
      const float re = a[0] + b[0], im = a[1] - b[1];
      a[0] = re;
      a[1] = im;
      b[0] = re;
      b[1] = -im;
    }
  }
}

Slice FourierRun::Make() {
  const int width = p_.width_;
  const std::size_t n = static_cast<std::size_t>(width);
  // The values scaled by a power of two to at most 1, so that no sum in the
  // grid or the transforms can leave the float range whatever the input;
  // the slice is scaled back at the end (exactly, being a power of two).
  double largest = 0;
  for (const float v : in_.values) largest = std::max(largest, std::fabs(static_cast<double>(v)));
  int exponent = 0;
  if (largest > 0) std::frexp(largest, &exponent);
  exponent = std::max(-100, std::min(exponent, 127));
  const float scale = static_cast<float>(std::ldexp(1.0, -exponent));

  Slice slice;
  slice.width = width;
  // In huge pages where the system gives them: the last pass writes the
  // slice in columns of 8.
  slice.values.reserve(n * n);
  parallel::PreferHugePages(slice.values.data(), n * n * sizeof(float));
  slice.values.resize(n * n);
  // The views' values live in the slice's memory while it is not yet
  // needed, when they fit.
  const std::size_t value_floats = 2 * static_cast<std::size_t>(p_.reach_ + 1) * p_.views_.size();
  parallel::LargeArray own_values;
  float* values = slice.values.data();
  if (value_floats > slice.values.size()) {
    own_values = parallel::LargeArray(value_floats);
    values = own_values.data();
  }
  RowTransforms(scale, values);

  parallel::LargeArray grid = p_.TakeGrid(threads_);
  Spread(values, grid.data());
  own_values = parallel::LargeArray();
  Fold(grid.data());

  // The scale undone half on the rows and half on the columns, so that
  // neither factor leaves the float range.
  std::vector<float> rows = p_.row_scale_, columns = p_.column_scale_;
  for (float& r : rows) r = std::ldexp(r, exponent / 2);
  for (float& c : columns) c = std::ldexp(c, exponent - exponent / 2);
  p_.inverse_.Run(grid.data() + kSpare * p_.row_floats_ + 2 * kSpare, p_.row_floats_, p_.x0_,
                  p_.y0_, rows.data(), columns.data(), slice.values.data(), threads_);
  for (int i = 0; i < width; ++i) {
    int first = 0, last = -1;
    float* row = &slice.values[static_cast<std::size_t>(i) * n];
    if (!CircleSpan(width, i, first, last)) {
      std::fill(row, row + n, 0.0f);
      continue;
    }
    std::fill(row, row + first, 0.0f);
    std::fill(row + last + 1, row + n, 0.0f);
  }
  p_.GiveBackGrid(std::move(grid));
  return slice;
}

parallel::LargeArray FourierPlan::TakeGrid(unsigned threads) const {
  const std::size_t floats = grid_rows_ * row_floats_;
  parallel::LargeArray grid;
  {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (!spare_grids_.empty()) {
      grid = std::move(spare_grids_.back());
      spare_grids_.pop_back();
    }
  }
  if (grid.size() != floats) return parallel::LargeArray(floats, true);
  parallel::ParallelFor(threads, grid_rows_, [&](std::size_t r, unsigned) {
    std::fill(grid.data() + r * row_floats_, grid.data() + (r + 1) * row_floats_, 0.0f);
  });
  return grid;
}

void FourierPlan::GiveBackGrid(parallel::LargeArray grid) const {
  std::lock_guard<std::mutex> lock(spare_mutex_);
  spare_grids_.push_back(std::move(grid));
}

Slice FourierBackProject(const FourierPlan& plan, const FilteredSinogram& filtered,
                         unsigned threads) {
  if (filtered.width != plan.width() || filtered.rows != plan.rows() ||
      filtered.samples != FilteredRowLength(filtered.width) ||
      filtered.values.size() / filtered.samples != static_cast<std::size_t>(filtered.rows)) {
    throw fault::Internal(
        "a filtered sinogram of the wrong size reached the Fourier back-projector");
  }
  return FourierRun(plan, filtered, threads).Make();
}

}  // namespace recon
