// The transforms against the textbook sums: the double-precision
// power-of-two transform of the axis finders and the ramp filter, the
// single-precision column transforms and the half-plane inverse of the
// Fourier back-projection; and the same bits from every instruction set and
// number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fault/fault.h"
#include "fft/batch_fft.h"
#include "fft/fft.h"
#include "fft/half_plane_inverse.h"
#include "parallel/parallel.h"
#include "support/test_values.h"

namespace {

using test_values::Values;
using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

TEST(PowerOfTwoFft, MatchesTheDirectSumBothWays) {
  for (std::size_t n : {2u, 4u, 16u, 256u}) {
    SCOPED_TRACE(n);
    Values v(n);
    std::vector<double> re(n), im(n);
    for (std::size_t j = 0; j < n; ++j) {
      re[j] = v.Next();
      im[j] = v.Next();
    }
    const std::vector<double> re0 = re, im0 = im;
    PowerOfTwoFft fft(n);
    ASSERT_EQ(fft.size(), n);
    fft.Forward(re.data(), im.data());
    for (std::size_t w = 0; w < n; ++w) {
      double sr = 0, si = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const double phase = -2.0 * kPi * static_cast<double>(j * w % n) / static_cast<double>(n);
        sr += re0[j] * std::cos(phase) - im0[j] * std::sin(phase);
        si += re0[j] * std::sin(phase) + im0[j] * std::cos(phase);
      }
      ASSERT_NEAR(re[w], sr, 1e-12 * static_cast<double>(n)) << "w " << w;
      ASSERT_NEAR(im[w], si, 1e-12 * static_cast<double>(n)) << "w " << w;
    }
    // The inverse undoes the forward transform up to the factor n.
    fft.Inverse(re.data(), im.data());
    for (std::size_t j = 0; j < n; ++j) {
      ASSERT_NEAR(re[j] / static_cast<double>(n), re0[j], 1e-14 * static_cast<double>(n));
      ASSERT_NEAR(im[j] / static_cast<double>(n), im0[j], 1e-14 * static_cast<double>(n));
    }
  }
}

// kBatch sequences at once give each sequence's bits alone.
TEST(PowerOfTwoFft, BatchesGiveEachSequencesBits) {
  constexpr std::size_t kB = PowerOfTwoFft::kBatch;
  for (std::size_t n : {2u, 16u, 1024u}) {
    Values v(n + 1);
    std::vector<double> re(n * kB), im(n * kB);
    for (std::size_t i = 0; i < n * kB; ++i) {
      re[i] = v.Next();
      im[i] = v.Next() * 1e3;
    }
    const PowerOfTwoFft fft(n);
    for (const bool inverse : {false, true}) {
      std::vector<double> bre = re, bim = im;
      if (inverse)
        fft.InverseBatch(bre.data(), bim.data());
      else
        fft.ForwardBatch(bre.data(), bim.data());
      for (std::size_t l = 0; l < kB; ++l) {
        std::vector<double> sre(n), sim(n);
        for (std::size_t j = 0; j < n; ++j) {
          sre[j] = re[j * kB + l];
          sim[j] = im[j * kB + l];
        }
        if (inverse)
          fft.Inverse(sre.data(), sim.data());
        else
          fft.Forward(sre.data(), sim.data());
        for (std::size_t j = 0; j < n; ++j) {
          ASSERT_EQ(std::memcmp(&sre[j], &bre[j * kB + l], sizeof(double)), 0)
              << n << " " << l << " " << j;
          ASSERT_EQ(std::memcmp(&sim[j], &bim[j * kB + l], sizeof(double)), 0)
              << n << " " << l << " " << j;
        }
      }
    }
  }
}

TEST(PowerOfTwoFft, RefusesOtherLengths) {
  for (std::size_t n : {0u, 1u, 3u, 12u, 1000u}) {
    EXPECT_THROW(PowerOfTwoFft{n}, fault::Fault) << n;
  }
}

TEST(SmoothSizes, AreTheProductsOfTwoThreeAndFive) {
  for (std::size_t n : {1u, 2u, 3u, 5u, 12u, 2430u, 3600u, 4500u})
    EXPECT_TRUE(fft::IsSmooth(n)) << n;
  for (std::size_t n : {0u, 7u, 14u, 49u, 4499u, 4501u}) EXPECT_FALSE(fft::IsSmooth(n)) << n;
  EXPECT_EQ(fft::SmoothAtLeast(0), 1u);
  EXPECT_EQ(fft::SmoothAtLeast(7), 8u);
  EXPECT_EQ(fft::SmoothAtLeast(4482), 4500u);
  EXPECT_EQ(fft::SmoothAtLeast(3595), 3600u);
  EXPECT_THROW(fft::BatchFft{7}, fault::Fault);
  EXPECT_THROW(fft::BatchFft{0}, fault::Fault);
}

// n rows of kLanes columns, each column its own values.
std::vector<float> Columns(std::size_t n, std::uint64_t seed) {
  Values v(seed);
  std::vector<float> rows(n * fft::kRowFloats);
  for (float& x : rows) x = static_cast<float>(v.Next());
  return rows;
}

// The transform of a block, in the aligned buffers it needs.
std::vector<float> Transformed(const fft::BatchFft& plan, const std::vector<float>& in,
                               fft::Direction d) {
  parallel::LargeArray rows(in.size()), work(in.size());
  std::copy(in.begin(), in.end(), rows.data());
  const float* out = plan.Transform(rows.data(), work.data(), d);
  return std::vector<float>(out, out + in.size());
}

Complex At(const std::vector<float>& rows, std::size_t row, std::size_t lane) {
  return {rows[row * fft::kRowFloats + lane], rows[row * fft::kRowFloats + fft::kLanes + lane]};
}

// Every size made of each radix, both directions, every lane on its own.
TEST(BatchFft, MatchesTheDirectSumInEveryColumn) {
  for (std::size_t n : {1u,  2u,  3u,  4u,  5u,  6u,  8u,  9u,   10u,  12u,  15u,
                        16u, 25u, 27u, 30u, 32u, 60u, 64u, 100u, 125u, 360u, 450u}) {
    for (const fft::Direction d : {fft::Direction::kForward, fft::Direction::kInverse}) {
      SCOPED_TRACE(testing::Message()
                   << n << (d == fft::Direction::kForward ? " forward" : " inverse"));
      const std::vector<float> in = Columns(n, n);
      const fft::BatchFft plan(n);
      ASSERT_EQ(plan.size(), n);
      const std::vector<float> result = Transformed(plan, in, d);
      const double sign = d == fft::Direction::kForward ? -1.0 : 1.0;
      for (std::size_t lane = 0; lane < fft::kLanes; ++lane) {
        for (std::size_t k = 0; k < n; ++k) {
          Complex sum = 0;
          for (std::size_t j = 0; j < n; ++j) {
            sum +=
                At(in, j, lane) * std::polar(1.0, sign * 2 * kPi * static_cast<double>(j * k % n) /
                                                      static_cast<double>(n));
          }
          // Single precision: a few units in the last place of the sum's size.
          const double tolerance =
              2e-6 * std::sqrt(static_cast<double>(n)) * std::log2(2.0 * static_cast<double>(n));
          ASSERT_NEAR(At(result, k, lane).real(), sum.real(), tolerance)
              << "k " << k << " lane " << lane;
          ASSERT_NEAR(At(result, k, lane).imag(), sum.imag(), tolerance)
              << "k " << k << " lane " << lane;
        }
      }
    }
  }
}

TEST(BatchFft, GivesTheSameBitsOnEveryInstructionSet) {
  for (std::size_t n : {60u, 4500u}) {
    const std::vector<float> in = Columns(n, 7);
    EXPECT_EQ(
        Transformed(fft::BatchFft(n), in, fft::Direction::kInverse),
        Transformed(fft::BatchFft(n, fft::Instructions::kBaseline), in, fft::Direction::kInverse))
        << n;
  }
  // Buffers off a 32-byte boundary are refused.
  parallel::LargeArray rows(2 * 12 * fft::kRowFloats + 4);
  EXPECT_THROW(fft::BatchFft(12).Transform(rows.data() + 4, rows.data() + 12 * fft::kRowFloats,
                                           fft::Direction::kForward),
               fault::Fault);
}

// A random Hermitian grid F(u, v), u and v in -m/2 .. m/2 - 1, as the
// half-plane the transform reads and as the whole plane for the direct sum.
struct Grid {
  std::size_t m;
  std::vector<Complex> full;  // (u + m/2) m + (v + m/2)
  std::vector<float> half;    // row u + m/2, columns v = 0 .. m/2, interleaved
  std::size_t row_floats;
  Complex& F(long u, long v) {
    const long h = static_cast<long>(m / 2), ml = static_cast<long>(m);
    u = ((u + h) % ml + ml) % ml - h;
    v = ((v + h) % ml + ml) % ml - h;
    return full[static_cast<std::size_t>((u + h) * ml + (v + h))];
  }
};

Grid HermitianGrid(std::size_t m, std::uint64_t seed) {
  Grid g;
  g.m = m;
  g.full.assign(m * m, 0.0);
  Values values(seed);
  const long h = static_cast<long>(m / 2);
  for (long u = -h; u < h; ++u) {
    for (long v = 0; v <= h; ++v) g.F(u, v) = Complex(values.Next(), values.Next());
  }
  // The whole plane from the half: F(-u, -v) = conj F(u, v); on the rows
  // v = 0 and v = m/2, which are their own mirrors, made so.
  for (long u = -h; u < h; ++u) {
    for (long v = 1; v < h; ++v) g.F(-u, -v) = std::conj(g.F(u, v));
  }
  for (const long v : {0L, h}) {
    for (long u = 0; u <= h; ++u) {
      const Complex mean = 0.5 * (g.F(u, v) + std::conj(g.F(-u, -v)));
      g.F(u, v) = mean;
      g.F(-u, -v) = std::conj(mean);
    }
  }
  // Rows further apart than they need be, with room for the last block.
  g.row_floats = 2 * ((m / 2 + 8) / 8 * 8) + 8;
  g.half.assign(m * g.row_floats, 0.0f);
  for (long u = -h; u < h; ++u) {
    for (long v = 0; v <= h; ++v) {
      float* at =
          &g.half[static_cast<std::size_t>(u + h) * g.row_floats + 2 * static_cast<std::size_t>(v)];
      at[0] = static_cast<float>(g.F(u, v).real());
      at[1] = static_cast<float>(g.F(u, v).imag());
    }
  }
  return g;
}

TEST(HalfPlaneInverse, MatchesTheDirectSumOverTheWholePlane) {
  struct Case {
    std::size_t m, n;
    long x0, y0;
  } cases[] = {{16, 16, -8, 7}, {12, 7, -3, 3},    {20, 9, -4, 4}, {20, 10, -5, 4},
               {30, 17, 2, -1}, {60, 45, -22, 22}, {10, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " n " << c.n);
    Grid g = HermitianGrid(c.m, c.m + c.n);
    std::vector<float> row_scale(c.n), column_scale(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      row_scale[i] = 1.0f + 0.25f * static_cast<float>(i);
      column_scale[i] = 2.0f - 0.125f * static_cast<float>(i % 5);
    }
    std::vector<float> out(c.n * c.n, -1.0f), again(c.n * c.n, -2.0f);
    const fft::HalfPlaneInverse plan(c.m, c.n);
    ASSERT_LE(2 * plan.RowRoom(), g.row_floats);
    // The transform works in the grid, which must be aligned: a copy each time.
    const auto run = [&](const fft::HalfPlaneInverse& p, unsigned threads, std::vector<float>& to) {
      parallel::LargeArray grid(g.half.size());
      std::copy(g.half.begin(), g.half.end(), grid.data());
      p.Run(grid.data(), g.row_floats, c.x0, c.y0, row_scale.data(), column_scale.data(), to.data(),
            threads);
    };
    run(plan, 1, out);
    const long h = static_cast<long>(c.m / 2);
    for (std::size_t a = 0; a < c.n; ++a) {
      for (std::size_t b = 0; b < c.n; ++b) {
        const long x = c.x0 + static_cast<long>(b), y = c.y0 - static_cast<long>(a);
        Complex sum = 0;
        for (long u = -h; u < h; ++u) {
          for (long v = -h; v < h; ++v) {
            sum += g.F(u, v) * std::polar(1.0, 2 * kPi * static_cast<double>(u * x + v * y) /
                                                   static_cast<double>(c.m));
          }
        }
        EXPECT_NEAR(sum.imag(), 0.0, 1e-9);
        const double want = sum.real() * row_scale[a] * column_scale[b];
        ASSERT_NEAR(out[a * c.n + b], want, 3e-5 * static_cast<double>(c.m))
            << "a " << a << " b " << b;
      }
    }
    // The same bits from two threads and from the baseline instructions.
    run(plan, 2, again);
    EXPECT_EQ(again, out);
    run(fft::HalfPlaneInverse(c.m, c.n, fft::Instructions::kBaseline), 3, again);
    EXPECT_EQ(again, out);
  }
}

TEST(HalfPlaneInverse, RefusesSizesItCannotDo) {
  EXPECT_THROW(fft::HalfPlaneInverse(14, 5), fault::Fault);  // m / 2 = 7
  EXPECT_THROW(fft::HalfPlaneInverse(15, 5), fault::Fault);  // odd
  EXPECT_THROW(fft::HalfPlaneInverse(12, 13), fault::Fault);
  EXPECT_THROW(fft::HalfPlaneInverse(12, 12), fault::Fault);  // 16 columns in blocks of 8
  // A grid off a 32-byte boundary, or with rows that are not all on one.
  const fft::HalfPlaneInverse plan(16, 8);
  parallel::LargeArray grid(16 * 40 + 8);
  std::vector<float> out(64), scale(8, 1.0f);
  EXPECT_THROW(plan.Run(grid.data() + 4, 32, 0, 0, scale.data(), scale.data(), out.data(), 1),
               fault::Fault);
  EXPECT_THROW(plan.Run(grid.data(), 36, 0, 0, scale.data(), scale.data(), out.data(), 1),
               fault::Fault);
  EXPECT_THROW(plan.Run(grid.data(), 16, 0, 0, scale.data(), scale.data(), out.data(), 1),
               fault::Fault);  // rows too short for v = 0 .. 8
  EXPECT_THROW(fft::HalfPlaneInverse(12, 0), fault::Fault);
}

TEST(ParallelFor, DoesEveryItemOnceAndPassesOnTheFirstFault) {
  for (unsigned threads : {1u, 2u, 5u}) {
    std::vector<int> done(1000, 0);
    parallel::ParallelFor(threads, done.size(), [&](std::size_t i, unsigned worker) {
      ASSERT_LT(worker, parallel::ThreadCount(threads));
      ++done[i];
    });
    EXPECT_EQ(done, std::vector<int>(1000, 1));
    EXPECT_THROW(parallel::ParallelFor(threads, 100,
                                       [](std::size_t i, unsigned) {
                                         if (i == 37) throw std::runtime_error("item 37");
                                       }),
                 std::runtime_error);
  }
}

// Small arrays and those of a mapping of their own: aligned, zeroed when
// asked, whole after a move, writable to the last float.
TEST(LargeArray, IsAlignedZeroedWhenAskedAndMovesWhole) {
  for (std::size_t floats : {std::size_t{1}, std::size_t{1000}, std::size_t{3} << 20}) {
    parallel::LargeArray a(floats, true);
    ASSERT_EQ(a.size(), floats);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 64, 0u) << floats;
    for (std::size_t i = 0; i < floats; i += 4093) ASSERT_EQ(a.data()[i], 0.0f) << i;
    a.data()[floats - 1] = 7.0f;
    parallel::LargeArray b(std::move(a));
    EXPECT_EQ(b.data()[floats - 1], 7.0f);
    EXPECT_EQ(a.data(), nullptr);
    a = parallel::LargeArray(floats);
    a = std::move(b);
    EXPECT_EQ(a.data()[floats - 1], 7.0f);
  }
}

}  // namespace
