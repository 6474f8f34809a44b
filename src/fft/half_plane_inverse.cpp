#include "fft/half_plane_inverse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fault/fault.h"
#include "fft/rows.h"
#include "parallel/parallel.h"

namespace fft {
namespace {

using rows::Lanes;
using rows::Row;

// x modulo m, in 0 .. m - 1, for any x.
std::size_t Wrap(long x, std::size_t m) {
  const long r = x % static_cast<long>(m);
  return static_cast<std::size_t>(r < 0 ? r + static_cast<long>(m) : r);
}

std::size_t Blocks(std::size_t columns) { return (columns + kLanes - 1) / kLanes; }

// The steps of the two passes around their transforms, each compiled for
// the baseline and for AVX2 (FFT_STEP below).

// Pass 1, before: the m grid rows of a block of columns v0 .. v0 + lanes - 1
// as transform rows, u = 0, 1, ..., m/2 - 1, -m/2, ..., -1.
FFT_INLINE void GatherColumns(const float* grid, std::size_t row_floats, std::size_t m,
                              std::size_t v0, std::size_t lanes, float* rows) {
  const std::size_t half = m / 2;
  for (std::size_t i = 0; i < m; ++i) {
    const float* in = grid + (i < half ? i + half : i - half) * row_floats + 2 * v0;
    float* row = rows + i * kRowFloats;
    if (lanes == kLanes) {
      Row r;
      rows::LoadPairs(in, r);
      rows::Store(row, r);
    } else {
      for (std::size_t l = 0; l < kLanes; ++l) {
        row[l] = l < lanes ? in[2 * l] : 0.0f;
        row[kLanes + l] = l < lanes ? in[2 * l + 1] : 0.0f;
      }
    }
  }
}

// Pass 1, after: the transform rows of the output columns of block xb
// (their numbers in `sources`), turned into the block's segments for the
// columns v0 .. v0 + 7, one transpose for the real and one for the
// imaginary parts.
FFT_INLINE void ScatterSegments(const float* result, const std::size_t* sources,
                                float* const* segments) {
  Lanes re[kLanes], im[kLanes], re_t[kLanes], im_t[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) {
    rows::LoadLanes(result + sources[l] * kRowFloats, re[l]);
    rows::LoadLanes(result + sources[l] * kRowFloats + kLanes, im[l]);
  }
  rows::Transpose(re, re_t);
  rows::Transpose(im, im_t);
  for (std::size_t l = 0; l < kLanes; ++l) {
    rows::StoreLanes(segments[l], re_t[l]);
    rows::StoreLanes(segments[l] + kLanes, im_t[l]);
  }
}

// Pass 2, before: the complex sequence of half the length whose inverse
// transform holds the real output's even and odd points:
//   Z[k] = X[k] + conj X[m/2 - k] + i exp(2 pi i k / m) (X[k] - conj X[m/2 - k]).
FFT_INLINE void HalfLength(const float* a_row, const float* c_row, float tr, float ti,
                           float* z_row) {
  Row a, c, z;
  rows::Load(a_row, a);
  rows::Load(c_row, c);
  const Lanes sr = a.re + c.re, si = a.im - c.im, dr = a.re - c.re, di = a.im + c.im;
  // i (tr + i ti) (dr + i di) = -(ti dr + tr di) + i (tr dr - ti di)
  z.re = sr - (ti * dr + tr * di);
  z.im = si + (tr * dr - ti * di);
  rows::Store(z_row, z);
}

// Pass 2, after: output row a's lanes, scaled.
FFT_INLINE void WriteRow(const float* row, float row_scale, const float* column_scale,
                         std::size_t lanes, float* out) {
  if (lanes == kLanes) {
    Lanes v, cs;
    rows::LoadLanes(row, v);
    rows::LoadAnyLanes(column_scale, cs);
    rows::StoreAnyLanes(out, v * row_scale * cs);
  } else {
    for (std::size_t l = 0; l < lanes; ++l) out[l] = row[l] * row_scale * column_scale[l];
  }
}

// The four steps, on the baseline instructions or on AVX2.
struct Steps {
  void (*gather)(const float*, std::size_t, std::size_t, std::size_t, std::size_t, float*);
  void (*scatter)(const float*, const std::size_t*, float*, std::size_t, std::size_t, std::size_t);
  void (*half_length)(const float*, std::size_t, std::size_t, std::size_t, const float*, float*);
  void (*write)(const float*, const std::size_t*, const float*, const float*, std::size_t,
                std::size_t, std::size_t, float*);
};

// The block's segments: for the block of output columns xb, the rows
// v = v0 .. v0 + 7 of the grid's block of columns vb lie in grid rows
// 8 xb .. 8 xb + 7.
#define FFT_STEPS(Name, Target)                                                                   \
  Target void Name##Gather(const float* grid, std::size_t row_floats, std::size_t m,              \
                           std::size_t v0, std::size_t lanes, float* rows) {                      \
    GatherColumns(grid, row_floats, m, v0, lanes, rows);                                          \
  }                                                                                               \
  Target void Name##Scatter(const float* result, const std::size_t* sources, float* grid,         \
                            std::size_t row_floats, std::size_t vb, std::size_t x_blocks) {       \
    for (std::size_t xb = 0; xb < x_blocks; ++xb) {                                               \
      float* segments[kLanes];                                                                    \
      for (std::size_t l = 0; l < kLanes; ++l)                                                    \
        segments[l] = grid + (xb * kLanes + l) * row_floats + vb * kRowFloats;                    \
      ScatterSegments(result, sources + xb * kLanes, segments);                                   \
    }                                                                                             \
  }                                                                                               \
  Target void Name##HalfLength(const float* grid, std::size_t row_floats, std::size_t xb,         \
                               std::size_t half, const float* turn, float* rows) {                \
    const auto segment = [&](std::size_t v) {                                                     \
      return grid + (xb * kLanes + v % kLanes) * row_floats + (v / kLanes) * kRowFloats;          \
    };                                                                                            \
    for (std::size_t k = 0; k < half; ++k)                                                        \
      HalfLength(segment(k), segment(half - k), turn[2 * k], turn[2 * k + 1],                     \
                 rows + k * kRowFloats);                                                          \
  }                                                                                               \
  Target void Name##Write(const float* result, const std::size_t* row_at, const float* row_scale, \
                          const float* column_scale, std::size_t lanes, std::size_t n,            \
                          std::size_t b0, float* out) {                                           \
    for (std::size_t a = 0; a < n; ++a)                                                           \
      WriteRow(result + row_at[a], row_scale[a], column_scale + b0, lanes, out + a * n + b0);     \
  }

FFT_STEPS(Baseline, )
#if defined(__x86_64__) || defined(__i386__)
FFT_STEPS(Avx2, __attribute__((target("avx2"))))
constexpr Steps kAvx2Steps{Avx2Gather, Avx2Scatter, Avx2HalfLength, Avx2Write};
#else
constexpr Steps kAvx2Steps{BaselineGather, BaselineScatter, BaselineHalfLength, BaselineWrite};
#endif
constexpr Steps kBaselineSteps{BaselineGather, BaselineScatter, BaselineHalfLength, BaselineWrite};

}  // namespace

HalfPlaneInverse::HalfPlaneInverse(std::size_t m, std::size_t n, Instructions instructions)
    : m_(m),
      n_(n),
      avx2_(instructions == Instructions::kBest && rows::HasAvx2()),
      down_u_(IsSmooth(m) ? m : 1, instructions),
      down_v_(m % 2 == 0 && IsSmooth(m / 2) ? m / 2 : 1, instructions) {
  if (m < 2 || m % 2 != 0 || !IsSmooth(m / 2) || n < 1 || Blocks(n) * kLanes > m)
    throw fault::Internal("a half-plane grid needs an even size m, m / 2 smooth, n <= m");
  const double kTwoPi = 6.283185307179586476925286766559;
  turn_.resize(m);
  for (std::size_t k = 0; k < m / 2; ++k) {
    const double phase = kTwoPi * static_cast<double>(k) / static_cast<double>(m);
    turn_[2 * k] = static_cast<float>(std::cos(phase));
    turn_[2 * k + 1] = static_cast<float>(std::sin(phase));
  }
}

std::size_t HalfPlaneInverse::RowRoom() const { return Blocks(m_ / 2 + 1) * kLanes; }

void HalfPlaneInverse::Run(float* grid, std::size_t row_floats, long x0, long y0,
                           const float* row_scale, const float* column_scale, float* out,
                           unsigned threads) const {
  const std::size_t m = m_, n = n_, half = m / 2;
  const std::size_t v_count = half + 1, x_blocks = Blocks(n);
  if (row_floats < 2 * RowRoom()) throw fault::Internal("grid rows too short");
  if (reinterpret_cast<std::uintptr_t>(grid) % 32 != 0 || row_floats % 8 != 0)
    throw fault::Internal("grid rows must start on 32-byte boundaries");
  const Steps& steps = avx2_ ? kAvx2Steps : kBaselineSteps;
  // The transform row that feeds each output column (row 0 for the lanes
  // past the last column), and where in the second pass's result each
  // output row lies.
  std::vector<std::size_t> sources(x_blocks * kLanes, 0), row_at(n);
  for (std::size_t b = 0; b < n; ++b) sources[b] = Wrap(x0 + static_cast<long>(b), m);
  for (std::size_t a = 0; a < n; ++a) {
    const std::size_t y = Wrap(y0 - static_cast<long>(a), m);
    row_at[a] = (y / 2) * kRowFloats + (y % 2 == 0 ? 0 : kLanes);
  }
  // The column scales, padded to whole blocks.
  std::vector<float> columns(column_scale, column_scale + n);
  columns.resize(x_blocks * kLanes, 0.0f);

  threads = parallel::ThreadCount(threads);
  // Two buffers of m rows for each thread's transforms.
  std::vector<parallel::LargeArray> scratch;
  for (unsigned t = 0; t < threads; ++t) scratch.emplace_back(2 * m * kRowFloats);

  // Pass 1: down u, for blocks of 8 columns v.  A block's results go back
  // into its own columns of the grid, which it has read whole.
  parallel::ParallelFor(threads, Blocks(v_count), [&](std::size_t vb, unsigned worker) {
    float* rows = scratch[worker].data();
    const std::size_t v0 = vb * kLanes;
    steps.gather(grid, row_floats, m, v0, std::min(kLanes, v_count - v0), rows);
    const float* result = down_u_.Transform(rows, rows + m * kRowFloats, Direction::kInverse);
    steps.scatter(result, sources.data(), grid, row_floats, vb, x_blocks);
  });

  // Pass 2: down v for each block of 8 output columns, the real sequence of
  // length m from a complex one of half the length.
  parallel::ParallelFor(threads, x_blocks, [&](std::size_t xb, unsigned worker) {
    float* rows = scratch[worker].data();
    steps.half_length(grid, row_floats, xb, half, turn_.data(), rows);
    const float* result = down_v_.Transform(rows, rows + m * kRowFloats, Direction::kInverse);
    const std::size_t b0 = xb * kLanes;
    steps.write(result, row_at.data(), row_scale, columns.data(), std::min(kLanes, n - b0), n, b0,
                out);
  });
}

}  // namespace fft
