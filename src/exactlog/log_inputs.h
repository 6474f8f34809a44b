// Inputs of the kinds the normalisation takes the logarithm of, from a
// seeded generator: the start-up check, the tests, the checking program and
// the benchmark all draw from it, so they all look where the builders do.
#pragma once

#include <cstdint>

class LogInputs {
 public:
  explicit LogInputs(std::uint64_t seed) : state_(seed) {}

  // Uniform 64 random bits (splitmix64).
  std::uint64_t Bits();
  // I0 / I as the normalisation forms it: I0 a double interpolated between
  // two integer reference counts, I an integer count 1..65535, either drawn
  // uniformly or as I0 attenuated by exp(-mu), mu up to 8.
  double Ratio();
  // A positive double whose bit pattern is uniform: every exponent equally
  // likely, subnormals, infinity and NaN included (rarely).
  double AnyPositive();
  // 1 + d with |d| spread over 2^-53 .. 2^-4 on a logarithmic scale.
  double NearOne();
  // A uniformly random bit pattern: half negative, some NaN.
  double AnyBitPattern();

 private:
  double Unit();  // uniform in [0, 1), 53 bits
  std::uint64_t state_;
};
