#include "recon/back_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RECON_X86 1
#endif

#include "fault/fault.h"
#include "parallel/parallel.h"
#include "recon/stage_files.h"

namespace recon {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Views summed per pass over a pixel run: their sum stays in a register.
constexpr int kViewBlock = 16;
// The slice rows are worked on with this many spare pixels, so that the
// vector loops may run past the circle's end without a tail loop.
constexpr int kSpare = 16;
// The AVX-512 kernel fetches the table entries of a run of 16 pixels
// without a gather.  With one sample per pixel and |cos| <= 1 the indices of
// the run lie within 17 consecutive samples, so within two neighbouring
// aligned blocks of 16 floats: two aligned loads and one two-register
// permute on the indices' low bits pick every lane.  (A wider step would
// need more blocks.)  For AVX2 the same picks (two loads, two permutes and a
// blend per 8 lanes) are slower than its 64-bit gathers of (value, step)
// pairs, so it keeps those.
static_assert(kSamplesPerPixel == 1, "a pixel run's samples must fit in two blocks of its width");
// Below this width every index k stays under 2^21 in magnitude, where single
// precision rounds k by at most 1/8, so the indices of a run span at most
// one sample more than the run; wider slices, far beyond any memory, take
// the AVX2 kernel.
constexpr int kVectorWidthLimit = 1 << 20;
// Floats per block, and the alignment of the table in floats.
constexpr std::size_t kBlock = 16;

// Everything the kernels share.  The table holds, per view, sample k of the
// filtered row and the step to sample k + 1 (0 after the last), so that an
// interpolation is value + fraction x step.  It is laid out for the kernel:
// for the AVX2 gathers the pair of sample k is at 2 k, the step next to its
// value; for the others view t has a row of values and then a row of steps,
// each with 2 kBlock - 1 spare floats after the last sample (where the
// block after the last index ends) and starting on a 64-byte boundary.
struct Job {
  int width = 0;
  int rows = 0;
  int last_index = 0;            // samples - 1: every index is clamped to it
  std::size_t view_stride = 0;   // floats per view in the table
  std::size_t entry_stride = 0;  // floats from sample k's value to k + 1's
  std::size_t step_offset = 0;   // floats from a value to its step
  std::vector<float> table_storage;
  float* table = nullptr;         // in table_storage, aligned
  const double* cos_t = nullptr;  // the plan's, per view
  const double* sin_t = nullptr;
  std::size_t row_stride = 0;  // floats per working slice row
  std::vector<float> work;     // width rows of row_stride

  const float* Values(int view) const {
    return table + static_cast<std::size_t>(view) * view_stride;
  }
};

// Sample index of column j in view t for row i: base + j x step, both
// rounded to single precision here, in one place for every kernel.
void RowLines(const Job& job, int i, int view0, int count, float* base, float* step) {
  const double r = 0.5 * job.width;
  const double y = r - i - 0.5;
  const double x0 = 0.5 - r;
  for (int v = 0; v < count; ++v) {
    const double c = job.cos_t[view0 + v];
    const double s = job.sin_t[view0 + v];
    // Sample k sits at (k - guard + 0.5) / per from the row's start, the
    // axis at r.
    const double per = kSamplesPerPixel;
    base[v] = static_cast<float>(kGuardSamples - 0.5 + per * r + per * (x0 * c + y * s));
    step[v] = static_cast<float>(per * c);
  }
}

void RowsScalar(Job& job, unsigned first_row, unsigned row_step) {
  float base[kViewBlock], step[kViewBlock];
  for (int view0 = 0; view0 < job.rows; view0 += kViewBlock) {
    const int count = std::min(kViewBlock, job.rows - view0);
    for (int i = static_cast<int>(first_row); i < job.width; i += static_cast<int>(row_step)) {
      int first = 0, last = -1;
      if (!CircleSpan(job.width, i, first, last)) continue;
      RowLines(job, i, view0, count, base, step);
      float* row = &job.work[static_cast<std::size_t>(i) * job.row_stride];
      for (int j = first; j <= last; ++j) {
        float acc = row[j];
        const float jf = static_cast<float>(j);
        for (int v = 0; v < count; ++v) {
          const float k = base[v] + jf * step[v];
          int idx = static_cast<int>(k);
          idx = std::min(std::max(idx, 0), job.last_index);
          const float fraction = k - static_cast<float>(idx);
          const float* at =
              job.Values(view0 + v) + static_cast<std::size_t>(idx) * job.entry_stride;
          acc = acc + (at[0] + fraction * at[job.step_offset]);
        }
        row[j] = acc;
      }
    }
  }
}

// How far below the index of a run's first pixel the run's indices reach:
// k grows with the column when the step is positive and shrinks when it is
// negative, rounding and the clamp keep that order, and a run of 16 pixels
// spans at most 16 samples beyond its smallest index.
void ReachBelow(const float* step, int count, int* below) {
  for (int v = 0; v < count; ++v) below[v] = step[v] < 0.0f ? static_cast<int>(kBlock) : 0;
}

// The two aligned blocks holding every index of a run whose first pixel has
// index `first_index`: the one with the even block number and the one with
// the odd number, so that bit 4 of an index tells which of them holds it.
// Both end at most 31 floats past the index of the last sample, in the
// row's spare floats.
struct Blocks {
  std::size_t even, odd;
};
inline Blocks BlocksFrom(int first_index, int below) {
  const auto lowest = static_cast<std::size_t>(std::max(first_index - below, 0));
  return {(lowest + kBlock) & ~(2 * kBlock - 1), (lowest & ~(kBlock - 1)) | kBlock};
}

#ifdef RECON_X86
__attribute__((target("avx2"))) void RowsAvx2(Job& job, unsigned first_row, unsigned row_step) {
  float base[kViewBlock], step[kViewBlock];
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(job.last_index);
  for (int view0 = 0; view0 < job.rows; view0 += kViewBlock) {
    const int count = std::min(kViewBlock, job.rows - view0);
    for (int i = static_cast<int>(first_row); i < job.width; i += static_cast<int>(row_step)) {
      int first = 0, last = -1;
      if (!CircleSpan(job.width, i, first, last)) continue;
      RowLines(job, i, view0, count, base, step);
      float* row = &job.work[static_cast<std::size_t>(i) * job.row_stride];
      for (int j = first; j <= last; j += 8) {
        __m256 acc = _mm256_loadu_ps(row + j);
        const __m256 jf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(j), lanes));
        const long long* pairs = reinterpret_cast<const long long*>(job.Values(view0));
        for (int v = 0; v < count; ++v) {
          const __m256 k =
              _mm256_add_ps(_mm256_set1_ps(base[v]), _mm256_mul_ps(jf, _mm256_set1_ps(step[v])));
          __m256i idx = _mm256_cvttps_epi32(k);
          idx = _mm256_min_epi32(_mm256_max_epi32(idx, zero), top);
          const __m256 fraction = _mm256_sub_ps(k, _mm256_cvtepi32_ps(idx));
          // Pairs 0-3 and 4-7, then values and steps apart.
          const __m256 g0 =
              _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(idx), 8));
          const __m256 g1 = _mm256_castsi256_ps(
              _mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(idx, 1), 8));
          const __m256 lo = _mm256_shuffle_ps(g0, g1, 0x88);  // v0 v1 v4 v5 | v2 v3 v6 v7
          const __m256 hi = _mm256_shuffle_ps(g0, g1, 0xDD);
          const __m256 a = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(lo), 0xD8));
          const __m256 b = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(hi), 0xD8));
          acc = _mm256_add_ps(acc, _mm256_add_ps(a, _mm256_mul_ps(fraction, b)));
          pairs += job.view_stride / 2;
        }
        _mm256_storeu_ps(row + j, acc);
      }
    }
  }
}

// GCC 12 takes the deliberately undefined vectors inside its own AVX-512
// headers for uninitialised variables; the warning is about the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The entries of 16 indices from a table row, as Blocks name them: one
// two-register permute on the indices' low 5 bits.
__attribute__((target("avx512f"))) inline __m512 Pick16(const float* row, Blocks blocks,
                                                        __m512i idx) {
  return _mm512_permutex2var_ps(_mm512_load_ps(row + blocks.even), idx,
                                _mm512_load_ps(row + blocks.odd));
}

__attribute__((target("avx512f"))) void RowsAvx512(Job& job, unsigned first_row,
                                                   unsigned row_step) {
  float base[kViewBlock], step[kViewBlock];
  int below[kViewBlock];
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i top = _mm512_set1_epi32(job.last_index);
  for (int view0 = 0; view0 < job.rows; view0 += kViewBlock) {
    const int count = std::min(kViewBlock, job.rows - view0);
    for (int i = static_cast<int>(first_row); i < job.width; i += static_cast<int>(row_step)) {
      int first = 0, last = -1;
      if (!CircleSpan(job.width, i, first, last)) continue;
      RowLines(job, i, view0, count, base, step);
      ReachBelow(step, count, below);
      float* row = &job.work[static_cast<std::size_t>(i) * job.row_stride];
      for (int j = first; j <= last; j += 16) {
        __m512 acc = _mm512_loadu_ps(row + j);
        const __m512 jf = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(j), lanes));
        const float* values = job.Values(view0);
        for (int v = 0; v < count; ++v) {
          const __m512 k =
              _mm512_add_ps(_mm512_set1_ps(base[v]), _mm512_mul_ps(jf, _mm512_set1_ps(step[v])));
          __m512i idx = _mm512_cvttps_epi32(k);
          idx = _mm512_min_epi32(_mm512_max_epi32(idx, zero), top);
          const __m512 fraction = _mm512_sub_ps(k, _mm512_cvtepi32_ps(idx));
          const Blocks blocks =
              BlocksFrom(_mm_cvtsi128_si32(_mm512_castsi512_si128(idx)), below[v]);
          const __m512 a = Pick16(values, blocks, idx);
          const __m512 b = Pick16(values + job.step_offset, blocks, idx);
          acc = _mm512_add_ps(acc, _mm512_add_ps(a, _mm512_mul_ps(fraction, b)));
          values += job.view_stride;
        }
        _mm512_storeu_ps(row + j, acc);
      }
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

bool CircleSpan(int width, int i, int& first, int& last) {
  const double r = 0.5 * width;
  const double y = r - i - 0.5;
  const double h2 = r * r - y * y;
  if (h2 < 0) return false;
  const double h = std::sqrt(h2);
  const double lo = std::ceil(r - 0.5 - h), hi = std::floor(r - 0.5 + h);
  first = static_cast<int>(std::max(0.0, lo));
  last = static_cast<int>(std::min(width - 1.0, hi));
  return first <= last;
}

Kernel BestKernel() {
#ifdef RECON_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return Kernel::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Kernel::kAvx2;
#endif
  return Kernel::kScalar;
}

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kAuto:
      return "auto";
    case Kernel::kScalar:
      return "scalar";
    case Kernel::kAvx2:
      return "AVX2";
    case Kernel::kAvx512:
      return "AVX-512";
  }
  return "?";
}

void CheckFilteredValues(const FilteredSinogram& filtered) {
  const std::string name = StageFileName(StageKind::kFiltered);
  double largest = 0;
  for (const float v : filtered.values) {
    if (!std::isfinite(v))
      throw fault::Refusal(name +
                           " holds values that are not finite, which rowfilter never writes; "
                           "run rowfilter again");
    largest = std::max(largest, std::fabs(static_cast<double>(v)));
  }
  if (largest * 2.0 * filtered.rows > 1e37) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.6g", largest);
    throw fault::Refusal(name + " holds values up to " + shown +
                         ", which rowfilter never writes: "
                         "the sum of " +
                         std::to_string(filtered.rows) +
                         " views would leave the range of 32-bit floats; run rowfilter again");
  }
}

DirectPlan::DirectPlan(int width, int rows, double theta0_degrees, Kernel kernel)
    : width_(width), rows_(rows), theta0_(theta0_degrees) {
  if (width < 1 || rows < 1)
    throw fault::Internal("a slice of the wrong size reached the back-projector");
  if (!std::isfinite(theta0_degrees)) throw fault::Internal("the start angle is not finite");
  if (kernel == Kernel::kAuto) kernel = BestKernel();
#ifndef RECON_X86
  kernel = Kernel::kScalar;
#endif
  if (kernel == Kernel::kAvx512 && width >= kVectorWidthLimit) kernel = Kernel::kAvx2;
  kernel_ = kernel;
  // The start angle within one turn first, so that a large one keeps its
  // precision.
  const double theta0 = std::fmod(theta0_degrees, 360.0);
  const std::size_t views = static_cast<std::size_t>(rows);
  cos_t_.resize(views);
  sin_t_.resize(views);
  for (std::size_t t = 0; t < views; ++t) {
    const double theta =
        (theta0 + 180.0 * static_cast<double>(t) / static_cast<double>(views)) * kPi / 180.0;
    cos_t_[t] = std::cos(theta);
    sin_t_[t] = std::sin(theta);
  }
}

Slice BackProject(const FilteredSinogram& filtered, double theta0_degrees, unsigned threads,
                  Kernel kernel) {
  return BackProject(DirectPlan(filtered.width, filtered.rows, theta0_degrees, kernel), filtered,
                     threads);
}

Slice BackProject(const DirectPlan& plan, const FilteredSinogram& filtered, unsigned threads) {
  const int width = filtered.width;
  if (width < 1 || filtered.rows < 1 || filtered.samples != FilteredRowLength(width) ||
      filtered.values.size() / filtered.samples != static_cast<std::size_t>(filtered.rows) ||
      width != plan.width() || filtered.rows != plan.rows()) {
    throw fault::Internal("a filtered sinogram of the wrong size reached the back-projector");
  }
  const Kernel kernel = plan.kernel();

  Job job;
  job.width = width;
  job.rows = filtered.rows;
  job.last_index = static_cast<int>(filtered.samples) - 1;
  const std::size_t samples = filtered.samples;
  if (kernel == Kernel::kAvx2) {
    job.view_stride = (2 * samples + kBlock - 1) / kBlock * kBlock;
    job.entry_stride = 2;
    job.step_offset = 1;
  } else {
    job.step_offset = (samples + 2 * kBlock - 1 + kBlock - 1) / kBlock * kBlock;
    job.view_stride = 2 * job.step_offset;
    job.entry_stride = 1;
  }
  const std::size_t views = static_cast<std::size_t>(filtered.rows);
  const std::size_t table_floats = views * job.view_stride;
  job.table_storage.assign(table_floats + kBlock - 1, 0.0f);
  void* start = job.table_storage.data();
  std::size_t room = job.table_storage.size() * sizeof(float);
  job.table = static_cast<float*>(
      std::align(kBlock * sizeof(float), table_floats * sizeof(float), start, room));
  if (job.table == nullptr) throw fault::Internal("the interpolation table cannot be aligned");
  for (std::size_t t = 0; t < views; ++t) {
    const float* in = &filtered.values[t * samples];
    float* value = job.table + t * job.view_stride;
    for (std::size_t k = 0; k < samples; ++k, value += job.entry_stride) {
      value[0] = in[k];
      value[job.step_offset] = k + 1 < samples ? in[k + 1] - in[k] : 0.0f;
    }
  }
  job.cos_t = plan.cos_t_.data();
  job.sin_t = plan.sin_t_.data();
  job.row_stride = (static_cast<std::size_t>(width) + kSpare + 15) / 16 * 16;
  job.work.assign(static_cast<std::size_t>(width) * job.row_stride, 0.0f);

  threads = std::min(parallel::ThreadCount(threads), static_cast<unsigned>(width));
  auto run = [&job, kernel](unsigned first_row, unsigned row_step) {
    switch (kernel) {
#ifdef RECON_X86
      case Kernel::kAvx512:
        RowsAvx512(job, first_row, row_step);
        break;
      case Kernel::kAvx2:
        RowsAvx2(job, first_row, row_step);
        break;
#endif
      default:
        RowsScalar(job, first_row, row_step);
        break;
    }
  };
  // Rows dealt out in turn, a share of every threads-th row each: every
  // share gets long and short circle rows, and writes only its own rows.
  parallel::ParallelFor(threads, threads, [&](std::size_t share, unsigned) {
    run(static_cast<unsigned>(share), threads);
  });

  Slice slice;
  slice.width = width;
  slice.values.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(width), 0.0f);
  for (int i = 0; i < width; ++i) {
    int first = 0, last = -1;
    if (!CircleSpan(width, i, first, last)) continue;
    const float* src = &job.work[static_cast<std::size_t>(i) * job.row_stride];
    float* dst = &slice.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(width)];
    std::copy(src + first, src + last + 1, dst + first);
  }
  return slice;
}

}  // namespace recon
