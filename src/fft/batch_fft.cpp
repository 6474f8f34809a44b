#include "fft/batch_fft.h"

#include <cmath>
#include <cstdint>

#include "fault/fault.h"
#include "fft/rows.h"

namespace fft {
namespace {

using rows::Lanes;
using rows::Load;
using rows::Row;
using rows::Store;

// r times (wr + i wi), stored at p.
FFT_INLINE void StoreTurned(float* p, const Row& r, float wr, float wi) {
  Row t;
  t.re = r.re * wr - r.im * wi;
  t.im = r.re * wi + r.im * wr;
  Store(p, t);
}

FFT_INLINE void Add(const Row& a, const Row& b, Row& out) {
  out.re = a.re + b.re;
  out.im = a.im + b.im;
}

FFT_INLINE void Sub(const Row& a, const Row& b, Row& out) {
  out.re = a.re - b.re;
  out.im = a.im - b.im;
}

// a - i b (forward) or a + i b (inverse), into lo; the other sign into hi.
template <bool kInverse>
FFT_INLINE void TurnPair(const Row& a, const Row& b, Row& lo, Row& hi) {
  if (kInverse) {
    lo.re = a.re - b.im;
    lo.im = a.im + b.re;
    hi.re = a.re + b.im;
    hi.im = a.im - b.re;
  } else {
    lo.re = a.re + b.im;
    lo.im = a.im - b.re;
    hi.re = a.re - b.im;
    hi.im = a.im + b.re;
  }
}

// sin(2 pi / 3), and the cosines and sines of 2 pi / 5 and 4 pi / 5.
constexpr float kSin3 = 0.866025403784438646763723170752936183f;
constexpr float kCos5a = 0.309016994374947424102293417182819059f;
constexpr float kCos5b = -0.809016994374947424102293417182819059f;
constexpr float kSin5a = 0.951056516295153572116439333379382143f;
constexpr float kSin5b = 0.587785252292473129168705954639072769f;

// The passes.  Pass of radix r over m groups of stride s: the rows
// a_j = x[q + s (p + j m)], j < r, of butterfly (p, q) give
// b_k = sum_j a_j exp(-+2 pi i j k / r), stored turned by the pass's twiddle
// w_p^k at y[q + s (r p + k)].  The rows live in named variables, which the
// compiler keeps in registers (an array of them it would copy through
// memory).

// The twiddle factor k of group p (conjugated for the inverse).
template <bool kInverse>
FFT_INLINE void Twiddle(const float* w, int k, float& wr, float& wi) {
  wr = w[2 * (k - 1)];
  wi = kInverse ? -w[2 * (k - 1) + 1] : w[2 * (k - 1) + 1];
}

#define FFT_ROW(j) (x + (q + s * (p + (j)*m)) * kRowFloats)

template <bool kInverse>
FFT_INLINE void Pass2(const float* x, float* y, std::size_t m, std::size_t s, const float* tw) {
  for (std::size_t p = 0; p < m; ++p) {
    float w1r, w1i;
    Twiddle<kInverse>(tw + 2 * p, 1, w1r, w1i);
    for (std::size_t q = 0; q < s; ++q) {
      Row a0, a1, b0, b1;
      Load(FFT_ROW(0), a0);
      Load(FFT_ROW(1), a1);
      Add(a0, a1, b0);
      Sub(a0, a1, b1);
      float* out = y + (q + s * 2 * p) * kRowFloats;
      Store(out, b0);
      StoreTurned(out + s * kRowFloats, b1, w1r, w1i);
    }
  }
}

template <bool kInverse>
FFT_INLINE void Pass3(const float* x, float* y, std::size_t m, std::size_t s, const float* tw) {
  for (std::size_t p = 0; p < m; ++p) {
    float w1r, w1i, w2r, w2i;
    Twiddle<kInverse>(tw + 4 * p, 1, w1r, w1i);
    Twiddle<kInverse>(tw + 4 * p, 2, w2r, w2i);
    for (std::size_t q = 0; q < s; ++q) {
      Row a0, a1, a2, sum, diff, mid, turned, b0, b1, b2;
      Load(FFT_ROW(0), a0);
      Load(FFT_ROW(1), a1);
      Load(FFT_ROW(2), a2);
      Add(a1, a2, sum);
      Sub(a1, a2, diff);
      Add(a0, sum, b0);
      mid.re = a0.re - sum.re * 0.5f;
      mid.im = a0.im - sum.im * 0.5f;
      turned.re = diff.re * kSin3;
      turned.im = diff.im * kSin3;
      TurnPair<kInverse>(mid, turned, b1, b2);
      float* out = y + (q + s * 3 * p) * kRowFloats;
      Store(out, b0);
      StoreTurned(out + s * kRowFloats, b1, w1r, w1i);
      StoreTurned(out + 2 * s * kRowFloats, b2, w2r, w2i);
    }
  }
}

template <bool kInverse>
FFT_INLINE void Pass4(const float* x, float* y, std::size_t m, std::size_t s, const float* tw) {
  for (std::size_t p = 0; p < m; ++p) {
    float w1r, w1i, w2r, w2i, w3r, w3i;
    Twiddle<kInverse>(tw + 6 * p, 1, w1r, w1i);
    Twiddle<kInverse>(tw + 6 * p, 2, w2r, w2i);
    Twiddle<kInverse>(tw + 6 * p, 3, w3r, w3i);
    for (std::size_t q = 0; q < s; ++q) {
      Row a0, a1, a2, a3, t0, t1, t2, t3, b0, b1, b2, b3;
      Load(FFT_ROW(0), a0);
      Load(FFT_ROW(1), a1);
      Load(FFT_ROW(2), a2);
      Load(FFT_ROW(3), a3);
      Add(a0, a2, t0);
      Sub(a0, a2, t1);
      Add(a1, a3, t2);
      Sub(a1, a3, t3);
      Add(t0, t2, b0);
      Sub(t0, t2, b2);
      TurnPair<kInverse>(t1, t3, b1, b3);
      float* out = y + (q + s * 4 * p) * kRowFloats;
      Store(out, b0);
      StoreTurned(out + s * kRowFloats, b1, w1r, w1i);
      StoreTurned(out + 2 * s * kRowFloats, b2, w2r, w2i);
      StoreTurned(out + 3 * s * kRowFloats, b3, w3r, w3i);
    }
  }
}

template <bool kInverse>
FFT_INLINE void Pass5(const float* x, float* y, std::size_t m, std::size_t s, const float* tw) {
  for (std::size_t p = 0; p < m; ++p) {
    float w1r, w1i, w2r, w2i, w3r, w3i, w4r, w4i;
    Twiddle<kInverse>(tw + 8 * p, 1, w1r, w1i);
    Twiddle<kInverse>(tw + 8 * p, 2, w2r, w2i);
    Twiddle<kInverse>(tw + 8 * p, 3, w3r, w3i);
    Twiddle<kInverse>(tw + 8 * p, 4, w4r, w4i);
    for (std::size_t q = 0; q < s; ++q) {
      Row a0, a1, a2, a3, a4, s14, s23, d14, d23, r1, r2, i1, i2, b0, b1, b2, b3, b4;
      Load(FFT_ROW(0), a0);
      Load(FFT_ROW(1), a1);
      Load(FFT_ROW(2), a2);
      Load(FFT_ROW(3), a3);
      Load(FFT_ROW(4), a4);
      Add(a1, a4, s14);
      Add(a2, a3, s23);
      Sub(a1, a4, d14);
      Sub(a2, a3, d23);
      b0.re = a0.re + s14.re + s23.re;
      b0.im = a0.im + s14.im + s23.im;
      r1.re = a0.re + s14.re * kCos5a + s23.re * kCos5b;
      r1.im = a0.im + s14.im * kCos5a + s23.im * kCos5b;
      r2.re = a0.re + s14.re * kCos5b + s23.re * kCos5a;
      r2.im = a0.im + s14.im * kCos5b + s23.im * kCos5a;
      i1.re = d14.re * kSin5a + d23.re * kSin5b;
      i1.im = d14.im * kSin5a + d23.im * kSin5b;
      i2.re = d14.re * kSin5b - d23.re * kSin5a;
      i2.im = d14.im * kSin5b - d23.im * kSin5a;
      TurnPair<kInverse>(r1, i1, b1, b4);
      TurnPair<kInverse>(r2, i2, b2, b3);
      float* out = y + (q + s * 5 * p) * kRowFloats;
      Store(out, b0);
      StoreTurned(out + s * kRowFloats, b1, w1r, w1i);
      StoreTurned(out + 2 * s * kRowFloats, b2, w2r, w2i);
      StoreTurned(out + 3 * s * kRowFloats, b3, w3r, w3i);
      StoreTurned(out + 4 * s * kRowFloats, b4, w4r, w4i);
    }
  }
}

#undef FFT_ROW

struct PassView {
  int radix;
  std::size_t m, s;
  const float* twiddles;
};

template <bool kInverse>
FFT_INLINE void RunAll(const PassView* passes, std::size_t count, float*& x, float*& y) {
  for (std::size_t i = 0; i < count; ++i) {
    const PassView& p = passes[i];
    switch (p.radix) {
      case 2:
        Pass2<kInverse>(x, y, p.m, p.s, p.twiddles);
        break;
      case 3:
        Pass3<kInverse>(x, y, p.m, p.s, p.twiddles);
        break;
      case 4:
        Pass4<kInverse>(x, y, p.m, p.s, p.twiddles);
        break;
      default:
        Pass5<kInverse>(x, y, p.m, p.s, p.twiddles);
        break;
    }
    float* t = x;
    x = y;
    y = t;
  }
}

void RunBaseline(const PassView* passes, std::size_t count, bool inverse, float*& x, float*& y) {
  if (inverse)
    RunAll<true>(passes, count, x, y);
  else
    RunAll<false>(passes, count, x, y);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void RunAvx2(const PassView* passes, std::size_t count,
                                             bool inverse, float*& x, float*& y) {
  if (inverse)
    RunAll<true>(passes, count, x, y);
  else
    RunAll<false>(passes, count, x, y);
}
#else
void RunAvx2(const PassView* passes, std::size_t count, bool inverse, float*& x, float*& y) {
  RunBaseline(passes, count, inverse, x, y);
}
#endif

}  // namespace

bool rows::HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool IsSmooth(std::size_t n) {
  if (n == 0) return false;
  for (const std::size_t f : {2u, 3u, 5u}) {
    while (n % f == 0) n /= f;
  }
  return n == 1;
}

std::size_t SmoothAtLeast(std::size_t n) {
  if (n == 0) n = 1;
  while (!IsSmooth(n)) ++n;
  return n;
}

BatchFft::BatchFft(std::size_t n, Instructions instructions)
    : n_(n), avx2_(instructions == Instructions::kBest && rows::HasAvx2()) {
  if (!IsSmooth(n)) throw fault::Internal("transform length must be a product of 2, 3 and 5");
  // Radix 4 as long as it goes, then 2, 3 and 5.
  std::vector<int> radices;
  std::size_t rest = n;
  while (rest % 4 == 0) {
    radices.push_back(4);
    rest /= 4;
  }
  for (const int r : {2, 3, 5}) {
    while (rest % static_cast<std::size_t>(r) == 0) {
      radices.push_back(r);
      rest /= static_cast<std::size_t>(r);
    }
  }
  const double kTwoPi = 6.283185307179586476925286766559;
  std::size_t length = n, stride = 1;
  for (const int r : radices) {
    Pass pass;
    pass.radix = r;
    pass.groups = length / static_cast<std::size_t>(r);
    pass.stride = stride;
    pass.twiddles.resize(2 * static_cast<std::size_t>(r - 1) * pass.groups);
    for (std::size_t p = 0; p < pass.groups; ++p) {
      for (int k = 1; k < r; ++k) {
        // The phase within one turn, from exact integers.
        const std::size_t turn = (p * static_cast<std::size_t>(k)) % length;
        const double phase = kTwoPi * static_cast<double>(turn) / static_cast<double>(length);
        float* w = &pass.twiddles[2 * (static_cast<std::size_t>(r - 1) * p +
                                       static_cast<std::size_t>(k - 1))];
        w[0] = static_cast<float>(std::cos(phase));
        w[1] = static_cast<float>(-std::sin(phase));
      }
    }
    passes_.push_back(std::move(pass));
    length /= static_cast<std::size_t>(r);
    stride *= static_cast<std::size_t>(r);
  }
}

float* BatchFft::Transform(float* rows, float* work, Direction direction) const {
  if (reinterpret_cast<std::uintptr_t>(rows) % 32 != 0 ||
      reinterpret_cast<std::uintptr_t>(work) % 32 != 0)
    throw fault::Internal("transform rows must start on 32-byte boundaries");
  PassView views[64];
  const std::size_t count = passes_.size();
  for (std::size_t i = 0; i < count; ++i) {
    views[i] = {passes_[i].radix, passes_[i].groups, passes_[i].stride, passes_[i].twiddles.data()};
  }
  float* x = rows;
  float* y = work;
  const bool inverse = direction == Direction::kInverse;
  if (avx2_)
    RunAvx2(views, count, inverse, x, y);
  else
    RunBaseline(views, count, inverse, x, y);
  return x;
}

}  // namespace fft
