// Layer-range script: the rotation-axis offset is known at two layers and is
// interpolated on the straight line through them for every layer in between.
#include <cstdint>
#include <cstdio>
#include <string>

#include "args/arguments.h"
#include "batch/batch.h"
#include "fault/report.h"
#include "offsetline/offset_line.h"

namespace {

int Run(int argc, const char* const* argv, const char* builder, std::FILE* out, std::FILE* err) {
  const int arg_count = argc - 1;
  if (arg_count < 4) throw fault::Fault(fault::Code::kRangeUsage, {InvocationName(argc, argv)});
  const std::int32_t from = ArgToInt(argv[1]);
  const float axis1 = ArgToSingle(argv[2]);
  const std::int32_t to = ArgToInt(argv[3]);
  const float axis2 = ArgToSingle(argv[4]);
  // The optional values are only taken with exactly five or six arguments;
  // any other count leaves both at their defaults.
  float delta = 1.0f;
  float theta0 = 0.0f;
  if (arg_count == 5 || arg_count == 6) delta = ArgToSingle(argv[5]);
  if (arg_count == 6) theta0 = ArgToSingle(argv[6]);

  const RangeLine line = MakeRangeLine(from, axis1, to, axis2);
  const float slope = line.slope, intercept = line.intercept;
  std::fprintf(err, "%f\t%f\n", static_cast<double>(slope), static_cast<double>(intercept));

  if (from > to)
    throw fault::Fault(fault::Code::kRangeReversed, {std::to_string(from), std::to_string(to)});

  // A 64-bit layer counter, so that a range ending at INT32_MAX terminates.
  for (std::int64_t layer = from; layer <= to; ++layer) {
    const float offset = RangeOffset(line, static_cast<std::int32_t>(layer));
    std::fprintf(out, "%s %d %f\n", builder, static_cast<int>(layer), static_cast<double>(offset));
    // The filter takes the offset shifted by half a pixel, added in double
    // precision to the single-precision offset.
    std::fprintf(out, "rowfilter %f\n", static_cast<double>(offset) + 0.5);
    std::fprintf(out, "slicebuild %f\n", static_cast<double>(theta0));
    std::fprintf(out, "sliceexport 16 %f\n", static_cast<double>(delta));
  }
  return 0;
}

}  // namespace

int RunRangeBatch(int argc, const char* const* argv, const char* builder, std::FILE* out,
                  std::FILE* err) {
  return fault::RunReporting({InvocationName(argc, argv)}, out, err,
                             [&] { return Run(argc, argv, builder, out, err); });
}
