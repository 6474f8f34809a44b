// The body of a vector logarithm kernel, included once per instruction set
// by log_kernels.cpp inside that set's namespace (so no include guard).  The
// includer defines
//   VD, VI          vectors of kLanes doubles and of kLanes uint64 (GNU
//                   vector types: + - * & | >> == >= work lane by lane)
//   kLanes
//   EXACTLOG_TARGET the target attribute of every function here
//   Fma (exact fused multiply-add: the build never fuses on its own),
//   Gather (table[idx] per lane) and LaneBits (bit j set when lane j of a
//   comparison result is all ones).
//
// How a lane is computed, for x a positive normal number:
//   x = 2^k z, z in [0.6875, 1.375); c from the table (c = 1 in the two
//   subintervals touching z = 1), r = z c - 1, so
//   log x = k ln2 + (-log c) + log1p(r)   exactly.
//   p = fl(z c) lies in [0.5, 2], so rh = p - 1 is exact (Sterbenz) and
//   e = fma(z, c, -p) is the product's exact rounding error: r = rh + e
//   with no error at all (e = 0 where c = 1).  |r| < 2^-7 where c = 1,
//   |r| < 2^-8 elsewhere.
//   log1p(r) = r - r^2/2 + r^3 P(r), P the Taylor series 1/3 - r/4 + ...
//   to r^6/9 (log1p to the r^9 term); rh^2 is split exactly with an fma.
//   The large parts are summed exactly: k ln2_hi + (-log c)_hi is exact (both
//   on the grid of 2^-42, below 2^10), and two TwoSum steps add rh and
//   -rh^2/2 keeping their rounding errors.  Everything else (the low parts of
//   ln 2 and -log c, those rounding errors, e(1 - rh), the low half of rh^2/2
//   and r^3 P) goes into lo.  y = fl(hi + lo) and err = hi + lo - y exactly.
//
// Error of hi + lo against log x, relative to |log x|:
//   - where k = 0 and c = 1 (x in [1 - 2^-8, 1 + 2^-7)), log x = log1p(r):
//     the series stops at r^9, leaving < |r|^10/10 / (1 - |r|), relative
//     < 2^-66; r^3 P is computed with at most ~8 roundings of 2^-53 on a
//     term below 2^-15.5 of the result: < 2^-65; summing lo, a few roundings
//     of 2^-53 on partial sums below 2^-15 of the result: < 2^-65.
//   - elsewhere |log x| >= 2^-8 (k = 0 and z outside those two
//     subintervals) or >= 0.31 (k != 0), and |r| < 2^-8: truncation
//     < 2^-83 absolute; ln 2 and -log c are known to about 2^-96 absolute
//     (times |k| <= 1024 for ln 2); r^3 P below 2^-25 absolute, computed
//     to 2^-50 of that; lo's partial sums below 2^-24, each rounding within
//     2^-53 of that; e^2/2 (dropped) < 2^-107.  Together < 2^-63 relative.
//   So |hi + lo - log x| < 2^-62 |log x| <= 2^-9 ulp(y) < 0.002 ulp(y)
//   (|y| < 2^53 ulp(y)).
//
// Why the kept lanes equal the C library's result: a lane is kept only if
// |err| < (15/32) ulp(y) and y is not a power of two (or zero), where the
// spacing of doubles changes.  Then |log x - y| < (15/32 + 0.002) ulp(y)
// < 0.471 ulp(y), and every other double lies at least 0.529 ulp(y) from
// log x (its neighbours are y +- ulp(y), and log x lies in y's binade).
// The C library's log is documented to err by less than about 0.52 ulp
// (glibc: below 0.52 ulp in round-to-nearest), so the only double it can
// return is y.  The threshold leaves room: it holds for any libm whose log
// errs by less than 0.529 ulp.  The rest, about 2 x 1/32 = 6% of uniformly
// spread results, plus inputs that are zero, negative, subnormal, infinite
// or NaN, are computed by std::log.  This assumes the default rounding mode
// (round to nearest), which nothing in the project changes.

constexpr int kLanes = static_cast<int>(sizeof(VD) / sizeof(double));

EXACTLOG_TARGET inline VD SplatD(double v) { return VD{} + v; }
EXACTLOG_TARGET inline VI SplatI(std::uint64_t v) { return VI{} + v; }
EXACTLOG_TARGET inline VD LoadD(const double* p) {
  VD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
EXACTLOG_TARGET inline void StoreD(double* p, VD v) { std::memcpy(p, &v, sizeof v); }
EXACTLOG_TARGET inline VD Bits(VI v) { return __builtin_bit_cast(VD, v); }
EXACTLOG_TARGET inline VI Pattern(VD v) { return __builtin_bit_cast(VI, v); }

// y = log(x) for every lane of x in [in, in + kLanes) into out; returns the
// lanes (as bits) that were computed by std::log instead.
EXACTLOG_TARGET inline unsigned LogBlock(const LogTables& t, const double* in, double* out) {
  const VD x = LoadD(in);
  const VI ix = Pattern(x);
  // Positive normal finite: ix - bits(DBL_MIN) below bits(inf) - bits(DBL_MIN).
  const VI unfit = __builtin_bit_cast(
      VI, (ix - SplatI(0x0010000000000000)) >= SplatI(0x7FE0000000000000));
  // Moves the exponent boundary from z = 1 to z = 0.6875: u's exponent
  // field is k + 1023 and its fraction is z's fraction counted from 0.6875.
  const VI u = ix + SplatI(0x3FF0000000000000 - LogTables::kZLowBits);
  const VI idx = (u >> (52 - LogTables::kIndexBits)) & SplatI(LogTables::kSize - 1);
  const VD z = Bits((u & SplatI(0x000FFFFFFFFFFFFF)) + SplatI(LogTables::kZLowBits));
  // k as a double: the exponent field placed in the low bits of 2^52.
  const VD k = Bits((u >> 52) | SplatI(0x4330000000000000)) - SplatD(0x1p52 + 1023.0);

  const VD c = Gather(t.c, idx);
  const VD p = z * c;
  const VD e = Fma(z, c, -p);
  const VD rh = p - SplatD(1.0);
  const VD r = rh + e;

  // hi: k ln2_hi + (-log c)_hi (exact), then + rh and - rh^2/2 by TwoSum.
  const VD s1 = Fma(k, SplatD(t.ln2_hi), Gather(t.minus_log_hi, idx));
  const VD s2 = s1 + rh;
  const VD b2 = s2 - s1;
  const VD t2 = (s1 - (s2 - b2)) + (rh - b2);
  const VD sq = rh * rh;
  const VD half_sq = SplatD(-0.5) * sq;
  const VD half_sq_lo = SplatD(-0.5) * Fma(rh, rh, -sq);
  const VD s3 = s2 + half_sq;
  const VD b3 = s3 - s2;
  const VD t3 = (s2 - (s3 - b3)) + (half_sq - b3);

  VD poly = SplatD(1.0 / 9);
  poly = Fma(poly, r, SplatD(-1.0 / 8));
  poly = Fma(poly, r, SplatD(1.0 / 7));
  poly = Fma(poly, r, SplatD(-1.0 / 6));
  poly = Fma(poly, r, SplatD(1.0 / 5));
  poly = Fma(poly, r, SplatD(-1.0 / 4));
  poly = Fma(poly, r, SplatD(1.0 / 3));
  // lo, smallest first.
  VD lo = Fma((r * r) * r, poly, Gather(t.minus_log_lo, idx));
  lo = Fma(k, SplatD(t.ln2_lo), lo);
  lo = lo + Fma(-rh, e, e);  // e (1 - rh): the cross term of r - r^2/2
  lo = lo + half_sq_lo;
  lo = lo + t3;
  lo = lo + t2;

  const VD y = s3 + lo;
  const VD err = lo - (y - s3);  // exact: |lo| is far below |s3|
  const VI exponent = Pattern(y) & SplatI(0x7FF0000000000000);
  // (15/32) ulp(y): |y| >= 2^-54, so the exponent field is far above 52.
  const VD limit = Bits(exponent - SplatI(std::uint64_t{52} << 52)) * SplatD(15.0 / 32);
  const VI abs_err = Pattern(err) & SplatI(0x7FFFFFFFFFFFFFFF);
  const VI near_midpoint = __builtin_bit_cast(VI, Bits(abs_err) >= limit);
  const VI power_of_two =
      __builtin_bit_cast(VI, (Pattern(y) & SplatI(0x000FFFFFFFFFFFFF)) == SplatI(0));
  const unsigned library = LaneBits(unfit | near_midpoint | power_of_two);

  StoreD(out, y);
  if (library != 0) {
    double xs[kLanes];
    StoreD(xs, x);
    for (int j = 0; j < kLanes; ++j) {
      if ((library >> j) & 1U) out[j] = std::log(xs[j]);
    }
  }
  return library;
}

EXACTLOG_TARGET inline std::size_t LogArray(const LogTables& t, const double* in, double* out,
                                            std::size_t n) {
  std::size_t from_library = 0;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    from_library += static_cast<std::size_t>(__builtin_popcount(LogBlock(t, in + i, out + i)));
  }
  if (i < n) {
    // The tail through a full block; the unused lanes hold 2 (any positive
    // normal number would do) and are not counted.
    double block[kLanes];
    const std::size_t rest = n - i;
    for (std::size_t j = 0; j < kLanes; ++j) block[j] = j < rest ? in[i + j] : 2.0;
    const unsigned library = LogBlock(t, block, block) & ((1U << rest) - 1);
    for (std::size_t j = 0; j < rest; ++j) out[i + j] = block[j];
    from_library += static_cast<std::size_t>(__builtin_popcount(library));
  }
  return from_library;
}
