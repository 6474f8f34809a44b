// Command-line numbers, as every program reads them: atoi and atof, but
// defined for every text, and narrowed to single precision as IEEE rounds.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "args/arguments.h"

namespace {

TEST(ArgToInt, ReadsLikeAtoiAndSaturates) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"512", 512},
      {"  -7", -7},
      {"+12", 12},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgToInt(c.text), c.value) << c.text;
}

TEST(ArgToSingle, RoundsToTheNearestFloatAsIeeeDoes) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"600.5", 600.5f},
      {"0.1", 0.1f},
      {"3.4028234663852886e38", FLT_MAX},  // the largest float itself
      {"3.4028235e38", FLT_MAX},           // just above it, below the midpoint to 2^128
      {"-3.4028235e38", -FLT_MAX},
      {"3.4028236e38", inf},  // past the midpoint
      {"1e39", inf},
      {"-1e400", -inf},
      {"junk", 0.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgToSingle(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(ArgToSingle("nan")));
  EXPECT_FALSE(std::signbit(ArgToSingle("nan")));
  EXPECT_TRUE(std::signbit(ArgToSingle("-nan")));
}

}  // namespace
