#include "exactlog/log_tables.h"

#include <cmath>
#include <cstring>

namespace {

// Double-double arithmetic, enough for one series at start-up: values are
// hi + lo with |lo| <= ulp(hi) / 2.
struct Dd {
  double hi;
  double lo;
};

Dd TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

Dd Normalise(double hi, double lo) {
  const double s = hi + lo;
  return {s, lo - (s - hi)};
}

Dd Add(Dd a, Dd b) {
  const Dd s = TwoSum(a.hi, b.hi);
  return Normalise(s.hi, s.lo + (a.lo + b.lo));
}

Dd Mul(Dd a, Dd b) {
  const double p = a.hi * b.hi;
  const double e = std::fma(a.hi, b.hi, -p);
  return Normalise(p, e + (a.hi * b.lo + a.lo * b.hi));
}

// a / b: the quotient of the leading parts, then one correction from the
// exact remainder.
Dd Div(Dd a, Dd b) {
  const double q = a.hi / b.hi;
  const Dd qb = Mul(b, {q, 0.0});
  const Dd rem = Add(a, {-qb.hi, -qb.lo});
  return Normalise(q, rem.hi / b.hi);
}

// log(c) for c in [0.5, 2] as 2 atanh(s), s = (c - 1) / (c + 1), |s| <= 1/3:
// the terms s^(2j+1) / (2j+1) shrink by at least 9 each, all of one sign, so
// the double-double sum keeps about 100 bits.
Dd LogDd(double c) {
  const Dd s = Div({c - 1.0, 0.0}, TwoSum(c, 1.0));  // c - 1 exact (Sterbenz)
  const Dd s2 = Mul(s, s);
  Dd power = s;
  Dd sum = s;
  for (int j = 1; j < 40; ++j) {
    power = Mul(power, s2);
    const Dd term = Div(power, {2.0 * j + 1.0, 0.0});
    sum = Add(sum, term);
    if (std::fabs(term.hi) <= std::fabs(sum.hi) * 0x1p-110) break;
  }
  return {2.0 * sum.hi, 2.0 * sum.lo};
}

// v = hi + lo with hi on the grid of 2^-42 and lo the rest rounded once.
void SplitOnGrid(Dd v, double& hi, double& lo) {
  hi = std::nearbyint(v.hi * 0x1p42) * 0x1p-42;
  lo = (v.hi - hi) + v.lo;  // v.hi - hi is exact: a few ulps of v.hi
}

double FromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

void BuildLogTables(LogTables& t) {
  SplitOnGrid(LogDd(2.0), t.ln2_hi, t.ln2_lo);
  for (int i = 0; i < LogTables::kSize; ++i) {
    const std::uint64_t step = std::uint64_t{1} << (52 - LogTables::kIndexBits);
    const double low = FromBits(LogTables::kZLowBits + static_cast<std::uint64_t>(i) * step);
    const double high = FromBits(LogTables::kZLowBits + static_cast<std::uint64_t>(i + 1) * step);
    const bool touches_one = i == LogTables::kOneIndex || i == LogTables::kOneIndex - 1;
    t.c[i] = touches_one ? 1.0 : 2.0 / (low + high);
    const Dd log_c = LogDd(t.c[i]);
    SplitOnGrid({-log_c.hi, -log_c.lo}, t.minus_log_hi[i], t.minus_log_lo[i]);
  }
  for (int j = 0; j < LogTables::kShortSize; ++j) {
    t.short_c[j] = 16.0 / (16.0 + j);  // 1 for j = 0
    const Dd log_c = LogDd(t.short_c[j]);
    SplitOnGrid({-log_c.hi, -log_c.lo}, t.short_minus_log_hi[j], t.short_minus_log_lo[j]);
  }
}
