#include "exactlog/log_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double FromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

std::uint64_t LogInputs::Bits() {
  state_ += 0x9E3779B97F4A7C15;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

double LogInputs::Unit() { return static_cast<double>(Bits() >> 11) * 0x1p-53; }

double LogInputs::Ratio() {
  const std::uint64_t bits = Bits();
  const double first = static_cast<double>(1 + bits % 65535);
  const double second = static_cast<double>(1 + (bits >> 16) % 65535);
  const double i0 = first + (second - first) * Unit();
  double count;
  if ((bits >> 63) != 0) {
    count = static_cast<double>(1 + (bits >> 32) % 65535);
  } else {
    count = std::clamp(std::nearbyint(i0 * std::exp(-8.0 * Unit())), 1.0, 65535.0);
  }
  return i0 / count;
}

double LogInputs::AnyPositive() { return FromBits(Bits() >> 1); }

double LogInputs::NearOne() {
  const std::uint64_t bits = Bits();
  const double magnitude = std::ldexp(1.0 + Unit(), -4 - static_cast<int>(bits % 50));
  return 1.0 + ((bits >> 63) != 0 ? -magnitude : magnitude);
}

double LogInputs::AnyBitPattern() { return FromBits(Bits()); }
