#include "fft/fft.h"

#include <cmath>
#include <utility>

#include "fault/fault.h"

PowerOfTwoFft::PowerOfTwoFft(std::size_t size) : size_(size) {
  if (size < 2 || (size & (size - 1)) != 0)
    throw fault::Internal("transform length must be a power of two");
  int bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  swap_with_.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    swap_with_[i] = r;
  }
  // Each twiddle factor straight from cos and sin: a recurrence would let
  // the rounding errors grow along the table.
  const double kTwoPi = 6.283185307179586476925286766559;
  cos_.resize(size / 2);
  sin_.resize(size / 2);
  for (std::size_t k = 0; k < size / 2; ++k) {
    const double phase = kTwoPi * static_cast<double>(k) / static_cast<double>(size);
    cos_[k] = std::cos(phase);
    sin_[k] = -std::sin(phase);
  }
}

namespace {

// The transform on kB interleaved sequences (value j of sequence l at
// j kB + l): for each sequence the same operations in the same order, so
// that kB = 1 is the transform of one sequence and a larger kB gives each
// of its sequences the same bits, one vector lane each.
template <std::size_t kB>
inline __attribute__((always_inline)) void Butterflies(double* re, double* im, std::size_t n,
                                                       const std::size_t* swap_with,
                                                       const double* cos_t, const double* sin_t,
                                                       bool inverse) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = swap_with[i];
    if (i < j) {
      for (std::size_t l = 0; l < kB; ++l) {
        std::swap(re[i * kB + l], re[j * kB + l]);
        std::swap(im[i * kB + l], im[j * kB + l]);
      }
    }
  }
  const double sign = inverse ? -1.0 : 1.0;
  // Radix-2 butterflies, the span doubling at every stage; `stride` steps
  // through the twiddle table for the current span.
  for (std::size_t half = 1, stride = n / 2; half < n; half *= 2, stride /= 2) {
    for (std::size_t start = 0; start < n; start += 2 * half) {
      double* ar = re + start * kB;
      double* ai = im + start * kB;
      double* br = ar + half * kB;
      double* bi = ai + half * kB;
      for (std::size_t j = 0; j < half; ++j) {
        const double wr = cos_t[j * stride], wi = sign * sin_t[j * stride];
        for (std::size_t l = 0; l < kB; ++l) {
          const std::size_t k = j * kB + l;
          const double tr = br[k] * wr - bi[k] * wi;
          const double ti = br[k] * wi + bi[k] * wr;
          br[k] = ar[k] - tr;
          bi[k] = ai[k] - ti;
          ar[k] += tr;
          ai[k] += ti;
        }
      }
    }
  }
}

void BatchBaseline(double* re, double* im, std::size_t n, const std::size_t* swap_with,
                   const double* cos_t, const double* sin_t, bool inverse) {
  Butterflies<PowerOfTwoFft::kBatch>(re, im, n, swap_with, cos_t, sin_t, inverse);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void BatchAvx2(double* re, double* im, std::size_t n,
                                               const std::size_t* swap_with, const double* cos_t,
                                               const double* sin_t, bool inverse) {
  Butterflies<PowerOfTwoFft::kBatch>(re, im, n, swap_with, cos_t, sin_t, inverse);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

void PowerOfTwoFft::Transform(double* re, double* im, bool inverse) const {
  Butterflies<1>(re, im, size_, swap_with_.data(), cos_.data(), sin_.data(), inverse);
}

void PowerOfTwoFft::TransformBatch(double* re, double* im, bool inverse) const {
#if defined(__x86_64__) || defined(__i386__)
  if (HasAvx2()) {
    BatchAvx2(re, im, size_, swap_with_.data(), cos_.data(), sin_.data(), inverse);
    return;
  }
#endif
  BatchBaseline(re, im, size_, swap_with_.data(), cos_.data(), sin_.data(), inverse);
}
