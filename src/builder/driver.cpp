#include "builder/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "args/arguments.h"
#include "builder/run_state.h"
#include "fault/report.h"
#include "fileio/output_file.h"
#include "fold/store_projection.h"
#include "summary/run_summary.h"

namespace {

// Wall-clock seconds since `start`, in whole milliseconds.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<double>(ms.count()) / 1000.0;
}

void WriteRunSummary(const BuilderArguments& args, const ScanTable& table,
                     const RunResults& results) {
  const char* name = "sino.tmp";
  std::FILE* f = std::fopen(name, "w");
  if (!f) throw fault::Fault(fault::Code::kSummaryCannotOpen, {name});
  std::fputs(RunSummaryText(args, table, results).c_str(), f);
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    // A half-written summary would mark a run as complete.
    std::remove(name);
    throw fault::Fault(fault::Code::kSummaryWrite, {name});
  }
}

// The command line: "layer offset".
BuilderArguments ReadArguments(int argc, char** argv) {
  if (argc != 3) throw fault::Fault(fault::Code::kUsage, {InvocationName(argc, argv)});
  return LayerAndOffset(argv[1], argv[2]);
}

int Run(int argc, char** argv, RowReader& reader, RunState& state) {
  state.args = ReadArguments(argc, argv);
  const BuilderArguments& args = state.args;
  RemovePreviousSummary();
  ReadScanAndDark(reader, args.layer, state.table, state.dark);
  CheckOffsetOnRow(args, argv[2], state.dark, reader);

  const auto start = std::chrono::steady_clock::now();
  state.results.sino_name = SinogramName(args.layer);
  state.results.ta = StoreProjection(args.layer, FoldShape{args.offset_px, args.sino_width},
                                     state.table, state.dark, reader);
  ComputeStatistics(state.table.nsample, state.results);
  const RunResults& results = state.results;
  std::fprintf(stderr, " TA mean\t%s\tTASD\t%s\n", FormatFixed(results.ta_mean).c_str(),
               FormatFixed(results.ta_sd).c_str());
  std::fprintf(stderr, " TASD/TA mean\t%s\n", FormatFixed(results.ta_sd / results.ta_mean).c_str());
  std::fprintf(stderr, " Store Sinogram \t%s / sec\n", FormatFixed(SecondsSince(start)).c_str());

  WriteRunSummary(args, state.table, results);
  return 0;
}

}  // namespace

// "sino.tmp" says that the sinogram of its layer is complete, and the
// reconstruction commands after a builder take it as the layer to work on.
// A run that goes on to read the scan removes the summary of the previous
// run first, so that when this run fails, is stopped or is killed, no
// summary of another layer stays behind for them to take (the range
// script would re-make the previous layer's slice, at this layer's axis).
// Only a regular file that could be written again is removed: anything
// else under the name (a folder, a link, a write-protected file) is the
// user's, and the end of the run reports that it cannot be written.
void RemovePreviousSummary() {
  struct stat st;
  if (::lstat("sino.tmp", &st) == 0 && S_ISREG(st.st_mode) && ::access("sino.tmp", W_OK) == 0)
    ::unlink("sino.tmp");
}

std::int32_t LayerArgument(const char* text) { return ArgToInt(text); }

BuilderArguments LayerAndOffset(const char* layer_text, const char* offset_text) {
  BuilderArguments args;
  args.offset = ArgToSingle(offset_text);
  args.layer = ArgToInt(layer_text);
  // The fold needs the axis on the detector row; beyond the row buffers, or
  // negative or not a number, no sinogram can be built (and turning such a
  // value into a pixel index would be undefined).
  if (!(args.offset >= 0.0f && args.offset < static_cast<float>(kRowCapacity))) {
    throw fault::Fault(fault::Code::kBadOffset, {offset_text, "it must be at least 0 and below " +
                                                                  std::to_string(kRowCapacity)});
  }
  args.sino_width = static_cast<std::int16_t>(1.0f + args.offset + args.offset);
  args.offset_px = static_cast<std::int32_t>(args.offset);
  return args;
}

void CheckOffsetOnRow(const BuilderArguments& args, const char* offset_text, const DarkRow& dark,
                      const RowReader& reader) {
  if (args.offset_px >= dark.width) {
    throw fault::Fault(fault::Code::kBadOffset,
                       {offset_text, "the detector row has " + std::to_string(dark.width) +
                                         " pixels (" + reader.DarkName() + ")"});
  }
}

void ComputeStatistics(std::int32_t nsample, RunResults& results) {
  if (nsample == 0) {
    results.ta_mean = results.ta_sd = std::nan("");
    return;
  }
  const double ns = nsample;
  results.ta_mean = results.ta.sum / ns;
  const double variance = results.ta.sq_sum / ns - results.ta_mean * results.ta_mean;
  // Rounding can take the variance of nearly equal values below zero.
  results.ta_sd = variance < 0 ? 0.0 : std::sqrt(variance);
}

std::string RunSummaryText(const BuilderArguments& args, const ScanTable& table,
                           const RunResults& results) {
  SummaryLines lines;
  lines.sino_width = args.sino_width;
  lines.nshot = table.nshot;
  lines.layer = args.layer;
  lines.offset = args.offset;
  lines.ta_mean = results.ta_mean;
  lines.ta_sd = results.ta_sd;
  return FormatRunSummary(lines);
}

void ReadScanTable(ScanTable& table) {
  ReadScanLog(table);
  CheckScanTable(table);
  std::fprintf(stderr, " nshot = %d, NI0 = %d, total = %d \n", table.nshot, table.NI0, table.total);
}

void ReadScanAndDark(RowReader& reader, std::int32_t layer, ScanTable& table, DarkRow& dark) {
  ReadScanTable(table);
  ReadDarkRow(reader, layer, dark);
}

int RunBuilder(int argc, char** argv, RowReader& reader) {
  IgnoreFileSizeSignal();
  // The run's records are large (the scan table alone is over 100 KiB):
  // one allocation, owned here.
  const auto state = std::make_unique<RunState>();
  return fault::RunReporting({InvocationName(argc, argv)}, stdout, stderr,
                             [&] { return Run(argc, argv, reader, *state); });
}
