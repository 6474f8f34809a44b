#include "recon/back_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RECON_X86 1
#endif

#include "recon/recon_error.h"

namespace recon {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Views summed per pass over a pixel run: their sum stays in a register.
constexpr int kViewBlock = 16;
// The slice rows are worked on with this many spare pixels, so that the
// vector loops may run past the circle's end without a tail loop.
constexpr int kSpare = 16;
// Floats a vector kernel loads from one table row per view: two registers
// of 16 for AVX-512, whose 16 pixels need at most 17 consecutive samples.
constexpr int kWindow = 32;
// One sample per pixel and |cos| <= 1 keep the samples of 16 neighbouring
// pixels within 17; more samples per pixel would need a wider window.
static_assert(kSamplesPerPixel == 1, "the vector kernels' window holds 16 pixels' samples");
// Below this width every column number is exact in single precision and
// rounding moves an index by far less than a sample, so the window argument
// holds; wider slices (far beyond any memory) take the scalar kernel.
constexpr int kWindowWidthLimit = 1 << 24;

// Everything the kernels share.  View t has two table rows: sample k of the
// filtered row, and the step to sample k + 1 (0 after the last), so that an
// interpolation is value + fraction x step.  Each row has kWindow - 1 spare
// floats after its last sample: a vector kernel loads a window of kWindow
// floats from any index up to the last and picks its lanes from it.
struct Job {
  int width = 0;
  int rows = 0;
  int last_index = 0;            // samples - 1: every index is clamped to it
  std::size_t table_stride = 0;  // floats per table row: the samples and spare
  std::vector<float> value, step;
  std::vector<double> cos_t, sin_t;
  std::size_t row_stride = 0;    // floats per working slice row
  std::vector<float> work;       // width rows of row_stride
};

// First and last column of row i inside the reconstruction circle; false
// when the row misses it.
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

// Sample index of column j in view t for row i: base + j x step, both
// rounded to single precision here, in one place for every kernel.
void RowLines(const Job& job, int i, int view0, int count, float* base, float* step) {
  const double r = 0.5 * job.width;
  const double y = r - i - 0.5;
  const double x0 = 0.5 - r;
  for (int v = 0; v < count; ++v) {
    const double c = job.cos_t[static_cast<std::size_t>(view0 + v)];
    const double s = job.sin_t[static_cast<std::size_t>(view0 + v)];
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
          const std::size_t at =
              static_cast<std::size_t>(view0 + v) * job.table_stride + static_cast<std::size_t>(idx);
          acc = acc + (job.value[at] + fraction * job.step[at]);
        }
        row[j] = acc;
      }
    }
  }
}

// The lane of a run whose sample index is the smallest: k grows with the
// column when the step is positive and shrinks when it is negative, and
// rounding and the clamp keep that order, so it is the first or the last.
void LowestLanes(const float* step, int count, int lanes, int* lane) {
  for (int v = 0; v < count; ++v) lane[v] = step[v] < 0.0f ? lanes - 1 : 0;
}

#ifdef RECON_X86
// Table entries of 8 indices that lie within 16 of the first, from the 16
// floats at `window` (the entry of the smallest index): pick holds
// index - smallest.  Two in-register permutes and a blend on bit 3 of pick
// instead of a gather.
__attribute__((target("avx2"))) inline __m256 PickFrom16(const float* window, __m256i pick) {
  const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(pick, 28));
  return _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(window), pick),
                          _mm256_permutevar8x32_ps(_mm256_loadu_ps(window + 8), pick), upper);
}

__attribute__((target("avx2"))) void RowsAvx2(Job& job, unsigned first_row, unsigned row_step) {
  float base[kViewBlock], step[kViewBlock];
  int low_lane[kViewBlock];
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(job.last_index);
  for (int view0 = 0; view0 < job.rows; view0 += kViewBlock) {
    const int count = std::min(kViewBlock, job.rows - view0);
    const std::size_t table0 = static_cast<std::size_t>(view0) * job.table_stride;
    for (int i = static_cast<int>(first_row); i < job.width; i += static_cast<int>(row_step)) {
      int first = 0, last = -1;
      if (!CircleSpan(job.width, i, first, last)) continue;
      RowLines(job, i, view0, count, base, step);
      LowestLanes(step, count, 8, low_lane);
      float* row = &job.work[static_cast<std::size_t>(i) * job.row_stride];
      for (int j = first; j <= last; j += 8) {
        __m256 acc = _mm256_loadu_ps(row + j);
        const __m256 jf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(j), lanes));
        const float* values = &job.value[table0];
        const float* steps = &job.step[table0];
        for (int v = 0; v < count; ++v) {
          const __m256 k = _mm256_add_ps(_mm256_set1_ps(base[v]),
                                         _mm256_mul_ps(jf, _mm256_set1_ps(step[v])));
          __m256i idx = _mm256_cvttps_epi32(k);
          idx = _mm256_min_epi32(_mm256_max_epi32(idx, zero), top);
          const __m256 fraction = _mm256_sub_ps(k, _mm256_cvtepi32_ps(idx));
#ifdef BP_GATHER
          const __m256 a = _mm256_i32gather_ps(values, idx, 4);
          const __m256 b = _mm256_i32gather_ps(steps, idx, 4);
#else
          const __m256i low = _mm256_permutevar8x32_epi32(idx, _mm256_set1_epi32(low_lane[v]));
          const auto m = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(low)));
          const __m256i pick = _mm256_sub_epi32(idx, low);
          const __m256 a = PickFrom16(values + m, pick);
          const __m256 b = PickFrom16(steps + m, pick);
#endif
          acc = _mm256_add_ps(acc, _mm256_add_ps(a, _mm256_mul_ps(fraction, b)));
          values += job.table_stride;
          steps += job.table_stride;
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
// As PickFrom16 for 16 indices within 32 of the first: one two-register
// permute.
__attribute__((target("avx512f"))) inline __m512 PickFrom32(const float* window, __m512i pick) {
  return _mm512_permutex2var_ps(_mm512_loadu_ps(window), pick, _mm512_loadu_ps(window + 16));
}

__attribute__((target("avx512f"))) void RowsAvx512(Job& job, unsigned first_row,
                                                    unsigned row_step) {
  float base[kViewBlock], step[kViewBlock];
  int low_lane[kViewBlock];
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i top = _mm512_set1_epi32(job.last_index);
  for (int view0 = 0; view0 < job.rows; view0 += kViewBlock) {
    const int count = std::min(kViewBlock, job.rows - view0);
    const std::size_t table0 = static_cast<std::size_t>(view0) * job.table_stride;
    for (int i = static_cast<int>(first_row); i < job.width; i += static_cast<int>(row_step)) {
      int first = 0, last = -1;
      if (!CircleSpan(job.width, i, first, last)) continue;
      RowLines(job, i, view0, count, base, step);
      LowestLanes(step, count, 16, low_lane);
      float* row = &job.work[static_cast<std::size_t>(i) * job.row_stride];
      for (int j = first; j <= last; j += 16) {
        __m512 acc = _mm512_loadu_ps(row + j);
        const __m512 jf = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(j), lanes));
        const float* values = &job.value[table0];
        const float* steps = &job.step[table0];
        for (int v = 0; v < count; ++v) {
          const __m512 k = _mm512_add_ps(_mm512_set1_ps(base[v]),
                                         _mm512_mul_ps(jf, _mm512_set1_ps(step[v])));
          __m512i idx = _mm512_cvttps_epi32(k);
          idx = _mm512_min_epi32(_mm512_max_epi32(idx, zero), top);
          const __m512 fraction = _mm512_sub_ps(k, _mm512_cvtepi32_ps(idx));
          const __m512i low = _mm512_permutexvar_epi32(_mm512_set1_epi32(low_lane[v]), idx);
          const auto m = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(low)));
          const __m512i pick = _mm512_sub_epi32(idx, low);
          const __m512 a = PickFrom32(values + m, pick);
          const __m512 b = PickFrom32(steps + m, pick);
          acc = _mm512_add_ps(acc, _mm512_add_ps(a, _mm512_mul_ps(fraction, b)));
          values += job.table_stride;
          steps += job.table_stride;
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
    case Kernel::kAuto: return "auto";
    case Kernel::kScalar: return "scalar";
    case Kernel::kAvx2: return "AVX2";
    case Kernel::kAvx512: return "AVX-512";
  }
  return "?";
}

Slice BackProject(const FilteredSinogram& filtered, double theta0_degrees, unsigned threads,
                  Kernel kernel) {
  const int width = filtered.width;
  if (width < 1 || filtered.rows < 1 || filtered.samples != FilteredRowLength(width) ||
      filtered.values.size() / filtered.samples != static_cast<std::size_t>(filtered.rows)) {
    throw ReconError("internal: a filtered sinogram of the wrong size reached the back-projector");
  }
  if (!std::isfinite(theta0_degrees)) throw ReconError("internal: the start angle is not finite");
  if (kernel == Kernel::kAuto) kernel = BestKernel();
#ifndef RECON_X86
  kernel = Kernel::kScalar;
#endif
  if (width >= kWindowWidthLimit) kernel = Kernel::kScalar;

  Job job;
  job.width = width;
  job.rows = filtered.rows;
  job.last_index = static_cast<int>(filtered.samples) - 1;
  job.table_stride = (filtered.samples + kWindow - 1 + 15) / 16 * 16;
  const std::size_t views = static_cast<std::size_t>(filtered.rows);
  job.value.assign(views * job.table_stride, 0.0f);
  job.step.assign(views * job.table_stride, 0.0f);
  for (std::size_t t = 0; t < views; ++t) {
    const float* in = &filtered.values[t * filtered.samples];
    float* value = &job.value[t * job.table_stride];
    float* step = &job.step[t * job.table_stride];
    for (std::size_t k = 0; k < filtered.samples; ++k) {
      value[k] = in[k];
      step[k] = k + 1 < filtered.samples ? in[k + 1] - in[k] : 0.0f;
    }
  }
  // The start angle within one turn first, so that a large one keeps its
  // precision.
  const double theta0 = std::fmod(theta0_degrees, 360.0);
  job.cos_t.resize(views);
  job.sin_t.resize(views);
  for (std::size_t t = 0; t < views; ++t) {
    const double theta =
        (theta0 + 180.0 * static_cast<double>(t) / static_cast<double>(views)) * kPi / 180.0;
    job.cos_t[t] = std::cos(theta);
    job.sin_t[t] = std::sin(theta);
  }
  job.row_stride = (static_cast<std::size_t>(width) + kSpare + 15) / 16 * 16;
  job.work.assign(static_cast<std::size_t>(width) * job.row_stride, 0.0f);

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min({threads, 64u, static_cast<unsigned>(width)});
  auto run = [&job, kernel](unsigned first_row, unsigned row_step) {
    switch (kernel) {
#ifdef RECON_X86
      case Kernel::kAvx512: RowsAvx512(job, first_row, row_step); break;
      case Kernel::kAvx2: RowsAvx2(job, first_row, row_step); break;
#endif
      default: RowsScalar(job, first_row, row_step); break;
    }
  };
  // Rows dealt out in turn: every thread gets long and short circle rows.
  // A thread that cannot be started leaves its rows to this one.
  std::vector<std::thread> pool;
  unsigned started = 1;
  try {
    for (; started < threads; ++started) pool.emplace_back(run, started, threads);
  } catch (const std::system_error&) {
  }
  for (unsigned k = started; k < threads; ++k) run(k, threads);
  run(0, threads);
  for (std::thread& t : pool) t.join();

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
