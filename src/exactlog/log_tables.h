// The tables the vector logarithms read, built at run time from c alone (no
// stored digits): for each subinterval of the reduced argument z, a
// multiplier c near 1/z and -log(c) to about 100 bits, plus ln 2 split so
// that k * ln2_hi is exact.  The AVX2 kernel gathers from 128 subintervals;
// the AVX-512 kernel keeps 16 in registers and looks them up by permutes.
#pragma once

#include <cstdint>

struct LogTables {
  // x = 2^k * z with z in [0.6875, 1.375): z's bit pattern is the pattern of
  // x moved by a whole number of exponents so that it lands at or above
  // kZLowBits.  The subinterval is the top kIndexBits bits of z's fraction
  // counted from kZLowBits (width 1/256 below 1, 1/128 above), so 1.0 starts
  // subinterval kOneIndex.
  static constexpr std::uint64_t kZLowBits = 0x3FE6000000000000;  // 0.6875
  static constexpr int kIndexBits = 7;
  static constexpr int kSize = 1 << kIndexBits;
  static constexpr int kOneIndex = 80;

  double c[kSize] = {};
  // -log(c) = minus_log_hi + minus_log_lo, with minus_log_hi a multiple of
  // 2^-42 so that k * ln2_hi + minus_log_hi is exact for every k.
  double minus_log_hi[kSize] = {};
  double minus_log_lo[kSize] = {};
  // ln 2 = ln2_hi + ln2_lo, ln2_hi a multiple of 2^-42 (42 significant bits,
  // so k * ln2_hi is exact for |k| < 2^11).
  double ln2_hi = 0;
  // The AVX-512 kernel's reduction: x = 2^k z with z in [63/64, 63/32), cut
  // where 1 + (2j - 1)/32 (j = 1 .. 15) lies: subinterval j is centred on
  // 1 + j/16 and has c = 16 / (16 + j); subinterval 0, z in [63/64, 33/32),
  // has c = 1.  Its index is the top four fraction bits of x's pattern plus
  // kShortShift (1/32 of a binade), and the exponent of that sum is k.
  static constexpr int kShortSize = 16;
  static constexpr std::uint64_t kShortShift = std::uint64_t{1} << 47;
  double short_c[kShortSize] = {};
  double short_minus_log_hi[kShortSize] = {};  // multiples of 2^-42, as above
  double short_minus_log_lo[kShortSize] = {};
  double ln2_lo = 0;
};

// Fills `t`.  The two subintervals on either side of z = 1 get c = 1 exactly,
// so that near x = 1 the result is log1p of an exact r with nothing to cancel.
void BuildLogTables(LogTables& t);
