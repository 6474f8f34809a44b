// ExactLog against std::log, bit for bit, for every kernel this machine can
// run (a kernel it cannot run is reported as skipped, by name).
#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exactlog/exact_log.h"
#include "exactlog/log_inputs.h"
#include "exactlog/log_tables.h"

namespace {

// The sanitizer build runs every line about ten times slower: fewer random
// inputs there, the same cases.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kRandomCount = 500000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kRandomCount = 500000;
#else
constexpr std::size_t kRandomCount = 2000000;
#endif
#else
constexpr std::size_t kRandomCount = 2000000;
#endif

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t BitsOf(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

double FromBits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

std::string Hex(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (0x%016" PRIx64 ")", d, BitsOf(d));
  return text;
}

// Runs `log` over `in` and returns a description of the first few results
// that differ from std::log in any bit (empty if none).
std::string Mismatches(const ExactLog& log, const std::vector<double>& in) {
  std::vector<double> out(in.size());
  log.Apply(in.data(), out.data(), in.size());
  std::string report;
  int shown = 0;
  for (std::size_t i = 0; i < in.size() && shown < 5; ++i) {
    const double want = std::log(in[i]);
    if (BitsOf(out[i]) != BitsOf(want)) {
      report += "log " + Hex(in[i]) + " at " + std::to_string(i) + ": got " + Hex(out[i]) +
                ", std::log " + Hex(want) + "\n";
      ++shown;
    }
  }
  return report;
}

struct NamedInput {
  const char* name;
  double x;
};

// The inputs a kernel must hand to std::log, the edges of its reduction,
// and results near a change of binade.
std::vector<NamedInput> HardCases() {
  std::vector<NamedInput> v = {
      {"+0", 0.0},
      {"-0", -0.0},
      {"-1", -1.0},
      {"-DBL_MIN", -DBL_MIN},
      {"-inf", -kInf},
      {"smallest subnormal", DBL_TRUE_MIN},
      {"largest subnormal", std::nextafter(DBL_MIN, 0.0)},
      {"DBL_MIN", DBL_MIN},
      {"above DBL_MIN", std::nextafter(DBL_MIN, 1.0)},
      {"DBL_MAX", DBL_MAX},
      {"below DBL_MAX", std::nextafter(DBL_MAX, 0.0)},
      {"+inf", kInf},
      {"quiet NaN", std::numeric_limits<double>::quiet_NaN()},
      {"negative NaN with payload", FromBits(0xFFF8000000000123)},
      {"signalling NaN", FromBits(0x7FF0000000000001)},
      {"1", 1.0},
      {"below 1", std::nextafter(1.0, 0.0)},
      {"above 1", std::nextafter(1.0, 2.0)},
      {"two below 1", std::nextafter(std::nextafter(1.0, 0.0), 0.0)},
      {"1 - 2^-8 (edge of c = 1)", 1.0 - 0x1p-8},
      {"below 1 - 2^-8", std::nextafter(1.0 - 0x1p-8, 0.0)},
      {"1 + 2^-7 (edge of c = 1)", 1.0 + 0x1p-7},
      {"below 1 + 2^-7", std::nextafter(1.0 + 0x1p-7, 0.0)},
      {"0.6875 (edge of the reduction)", 0.6875},
      {"below 0.6875", std::nextafter(0.6875, 0.0)},
      {"1.375", 1.375},
      {"below 1.375", std::nextafter(1.375, 0.0)},
      {"e", std::exp(1.0)},
      {"1/3 of 65535", 65535.0 / 3.0},
      {"1 / 65535", 1.0 / 65535.0},
      {"65535", 65535.0},
      {"0.5", 0.5},
      {"2", 2.0},
      {"2^-1022", 0x1p-1022},
      {"2^1023", 0x1p1023},
  };
  return v;
}

// Inputs swept over a grid: powers of two, x whose log is at or next to a
// power of two, every table subinterval's ends at several exponents.
std::vector<double> SweptCases() {
  std::vector<double> v;
  for (int e = -1074; e <= 1023; ++e) v.push_back(std::ldexp(1.0, e));
  for (int e = -40; e <= 9; ++e) {
    for (double sign : {1.0, -1.0}) {
      double x = std::exp(sign * std::ldexp(1.0, e));
      for (int j = 0; j < 8; ++j) x = std::nextafter(x, 0.0);
      for (int j = 0; j < 17; ++j, x = std::nextafter(x, kInf)) v.push_back(x);
    }
  }
  const std::uint64_t step = std::uint64_t{1} << (52 - LogTables::kIndexBits);
  for (std::uint64_t i = 0; i <= LogTables::kSize; ++i) {
    const double edge = FromBits(LogTables::kZLowBits + i * step);
    for (int k : {-1022, -60, -2, -1, 0, 1, 2, 60, 1023}) {
      for (double x : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2.0)}) {
        const double scaled = std::ldexp(x, k);
        if (std::isfinite(scaled)) v.push_back(scaled);
      }
    }
  }
  // The AVX-512 kernel's subintervals: z = 63/64, 1 + (2j - 1)/32 and
  // 63/32, and the top of the largest binade, which it leaves to std::log.
  std::vector<double> short_edges = {63.0 / 64, 63.0 / 32};
  for (int j = 1; j < LogTables::kShortSize; ++j) short_edges.push_back(1.0 + (2 * j - 1) / 32.0);
  for (double edge : short_edges) {
    for (int k : {-1022, -60, -2, -1, 0, 1, 2, 60, 1022}) {
      for (double x : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2.0)}) {
        v.push_back(std::ldexp(x, k));
      }
    }
  }
  for (double top : {0x1p1023 * (63.0 / 32), std::nextafter(0x1p1023 * (63.0 / 32), 0.0)}) {
    v.push_back(top);
  }
  for (int j = 1; j <= 64; ++j) {
    v.push_back(1.0 + j * 0x1p-52);
    v.push_back(1.0 - j * 0x1p-53);
  }
  for (int n = 1; n <= 65535; n += 97) {
    for (double i0 : {1.0, 1000.5, 4095.25, 65535.0}) v.push_back(i0 / n);
  }
  return v;
}

class EachKernel : public ::testing::TestWithParam<ExactLog::Kernel> {
 protected:
  void SetUp() override {
    if (!ExactLog::Supported(GetParam())) {
      GTEST_SKIP() << "this machine cannot run the " << ExactLog::KernelName(GetParam())
                   << " kernel";
    }
  }
  ExactLog Log() const { return ExactLog(GetParam()); }
};

TEST_P(EachKernel, HardCasesAloneAndInEveryLane) {
  const ExactLog log = Log();
  const std::vector<NamedInput> cases = HardCases();
  // Alone (the tail path), then all of them in one array so that each sits
  // in a different lane next to different neighbours, then shifted by one.
  std::vector<double> all;
  for (const NamedInput& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mismatches(log, {c.x}), "");
    all.push_back(c.x);
  }
  EXPECT_EQ(Mismatches(log, all), "");
  all.insert(all.begin(), 3.0);
  EXPECT_EQ(Mismatches(log, all), "");
}

TEST_P(EachKernel, SweptEdges) { EXPECT_EQ(Mismatches(Log(), SweptCases()), ""); }

TEST_P(EachKernel, RandomInputsOfEachKind) {
  struct Kind {
    const char* name;
    double (LogInputs::*draw)();
  };
  const Kind kinds[] = {{"builder ratios", &LogInputs::Ratio},
                        {"positive bit patterns", &LogInputs::AnyPositive},
                        {"near 1", &LogInputs::NearOne},
                        {"any bit pattern", &LogInputs::AnyBitPattern}};
  const ExactLog log = Log();
  std::uint64_t seed = 1;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    LogInputs inputs(seed++);
    std::vector<double> in(kRandomCount);
    for (double& x : in) x = (inputs.*kind.draw)();
    EXPECT_EQ(Mismatches(log, in), "");
  }
}

TEST_P(EachKernel, InPlaceAndEveryShortLength) {
  const ExactLog log = Log();
  LogInputs inputs(77);
  for (std::size_t n = 0; n <= 20; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<double> in(n);
    for (double& x : in) x = inputs.Ratio();
    // A guard after the end must survive: nothing is written past n.
    std::vector<double> out(n + 1, 42.0);
    log.Apply(in.data(), out.data(), n);
    EXPECT_EQ(out[n], 42.0);
    std::vector<double> same = in;
    same.push_back(42.0);
    log.Apply(same.data(), same.data(), n);
    EXPECT_EQ(same[n], 42.0);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(BitsOf(out[i]), BitsOf(std::log(in[i]))) << "separate, at " << i;
      EXPECT_EQ(BitsOf(same[i]), BitsOf(std::log(in[i]))) << "in place, at " << i;
    }
  }
}

// The sum comes out of ApplySum as the plain loop over the results adds
// them, in index order, across the kernel's stretches and tails, with the
// lanes handed to std::log in their places; so that a row's absorption is
// the same bit for bit.
TEST_P(EachKernel, SumsInIndexOrder) {
  const ExactLog log = Log();
  LogInputs inputs(91);
  for (std::size_t n : {0, 1, 7, 16, 17, 255, 256, 257, 300, 512, 513, 2048, 4099}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<double> in(n);
    // Ratios, with a few inputs no kernel takes (and a NaN sum, once).
    for (std::size_t i = 0; i < n; ++i) in[i] = i % 97 == 50 ? -1.0 : inputs.Ratio();
    if (n == 300) in.assign(n, 2.5);
    double expected = 0;
    for (double x : in) expected += std::log(x);
    std::vector<double> out(n);
    const double separate = log.ApplySum(in.data(), out.data(), n);
    std::vector<double> same = in;
    const double in_place = log.ApplySum(same.data(), same.data(), n);
    EXPECT_EQ(BitsOf(separate), BitsOf(expected));
    EXPECT_EQ(BitsOf(in_place), BitsOf(expected));
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(BitsOf(out[i]), BitsOf(std::log(in[i]))) << i;
      ASSERT_EQ(BitsOf(same[i]), BitsOf(std::log(in[i]))) << i;
    }
  }
}

// The kernels must keep most lanes: handing nearly everything to std::log
// would be correct and useless.  The certification leaves about 6%.
TEST_P(EachKernel, FewRatiosGoToTheLibrary) {
  const ExactLog log = Log();
  LogInputs inputs(5);
  std::vector<double> in(100000);
  for (double& x : in) x = inputs.Ratio();
  const std::size_t library = log.ApplyCounting(in.data(), in.data(), in.size());
  if (GetParam() == ExactLog::Kernel::kLibrary) {
    EXPECT_EQ(library, in.size());
  } else {
    EXPECT_GT(library, in.size() / 50) << "the certification looks too lax";
    EXPECT_LT(library, in.size() / 10);
  }
}

INSTANTIATE_TEST_SUITE_P(ExactLogKernels, EachKernel,
                         ::testing::Values(ExactLog::Kernel::kLibrary, ExactLog::Kernel::kAvx2,
                                           ExactLog::Kernel::kAvx512),
                         [](const ::testing::TestParamInfo<ExactLog::Kernel>& kernel) {
                           switch (kernel.param) {
                             case ExactLog::Kernel::kAvx2:
                               return std::string("Avx2");
                             case ExactLog::Kernel::kAvx512:
                               return std::string("Avx512");
                             case ExactLog::Kernel::kLibrary:
                               break;
                           }
                           return std::string("Library");
                         });

// The checked default takes the fastest kernel the machine has: all of them
// agree with this machine's std::log (the tests above), so the start-up
// check has no reason to refuse one.
TEST(ExactLogChoice, DefaultTakesTheFastestKernel) {
  ExactLog::Kernel best = ExactLog::Kernel::kLibrary;
  if (ExactLog::Supported(ExactLog::Kernel::kAvx2)) best = ExactLog::Kernel::kAvx2;
  if (ExactLog::Supported(ExactLog::Kernel::kAvx512)) best = ExactLog::Kernel::kAvx512;
  const ExactLog log;
  EXPECT_EQ(log.Which(), best) << log.KernelName();
  EXPECT_STREQ(ExactLog::Library().KernelName(), "C library");
}

// The tables: c = 1 where z touches 1, and -log(c) to far better than
// double precision (checked against long double, 64 bits).
TEST(ExactLogTables, EntriesMatchLongDoubleLog) {
  LogTables t;
  BuildLogTables(t);
  EXPECT_EQ(t.c[LogTables::kOneIndex], 1.0);
  EXPECT_EQ(t.c[LogTables::kOneIndex - 1], 1.0);
  const long double ln2 = static_cast<long double>(t.ln2_hi) + t.ln2_lo;
  EXPECT_LE(std::fabs(ln2 - std::log(2.0L)), 0x1p-63L);
  EXPECT_EQ(std::nearbyint(t.ln2_hi * 0x1p42), t.ln2_hi * 0x1p42);
  const std::uint64_t step = std::uint64_t{1} << (52 - LogTables::kIndexBits);
  for (int i = 0; i < LogTables::kSize; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const double low = FromBits(LogTables::kZLowBits + static_cast<std::uint64_t>(i) * step);
    const double high = FromBits(LogTables::kZLowBits + static_cast<std::uint64_t>(i + 1) * step);
    // c z - 1 stays small over the whole subinterval.
    EXPECT_LE(std::fabs(t.c[i] * low - 1.0), 0x1p-7);
    EXPECT_LE(std::fabs(t.c[i] * high - 1.0), 0x1p-7);
    const long double minus_log = static_cast<long double>(t.minus_log_hi[i]) + t.minus_log_lo[i];
    EXPECT_LE(std::fabs(minus_log + std::log(static_cast<long double>(t.c[i]))), 0x1p-64L);
    EXPECT_EQ(std::nearbyint(t.minus_log_hi[i] * 0x1p42), t.minus_log_hi[i] * 0x1p42);
  }
}

// The AVX-512 kernel's 16 entries: c = 16 / (16 + j), -log(c) to far better
// than double precision, and the two conditions its exact sums rest on:
// |c z - 1| < 2^-5 over each subinterval (1/32 at most where c = 1), and
// |k ln2_hi + (-log c)_hi| at least 0.0317, above |v| = |r - r^2/2|, for
// k = -1, 0, 1 except where it is 0 (k = 0, c = 1); larger |k| only adds.
TEST(ExactLogTables, ShortEntriesAndTheirSums) {
  LogTables t;
  BuildLogTables(t);
  const long double ln2 = static_cast<long double>(t.ln2_hi) + t.ln2_lo;
  for (int j = 0; j < LogTables::kShortSize; ++j) {
    SCOPED_TRACE("entry " + std::to_string(j));
    EXPECT_EQ(t.short_c[j], 16.0 / (16 + j));
    const double low = j == 0 ? 63.0 / 64 : 1.0 + (2 * j - 1) / 32.0;
    const double high = j == 0 ? 33.0 / 32 : 1.0 + (2 * j + 1) / 32.0;
    const long double r_max = std::max(std::fabs(static_cast<long double>(t.short_c[j]) * low - 1),
                                       std::fabs(static_cast<long double>(t.short_c[j]) * high - 1));
    EXPECT_LE(r_max, j == 0 ? 0x1p-5L : 0x1p-5L * (1 - 0x1p-6L));
    const long double minus_log =
        static_cast<long double>(t.short_minus_log_hi[j]) + t.short_minus_log_lo[j];
    EXPECT_LE(std::fabs(minus_log + std::log(static_cast<long double>(t.short_c[j]))), 0x1p-64L);
    EXPECT_EQ(std::nearbyint(t.short_minus_log_hi[j] * 0x1p42), t.short_minus_log_hi[j] * 0x1p42);
    for (int k : {-1, 0, 1}) {
      const double a = k * t.ln2_hi + t.short_minus_log_hi[j];
      if (k == 0 && j == 0) {
        EXPECT_EQ(a, 0.0);
        continue;
      }
      EXPECT_GE(std::fabs(a), 0.0317) << "k = " << k;
      EXPECT_GT(std::fabs(a), r_max * (1 + r_max)) << "k = " << k;
    }
  }
  EXPECT_LE(std::fabs(ln2 - std::log(2.0L)), 0x1p-63L);
}

}  // namespace
