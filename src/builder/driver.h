// The run of a sinogram builder, from the command line to "sino.tmp", and
// the first steps every program over a scan folder shares.
#pragma once

#include <cstdint>
#include <string>

#include "builder/run_state.h"
#include "normalise/normalise.h"
#include "rows/row_reader.h"
#include "scanlog/scan_log.h"

// One builder run: "layer offset" on the command line, "output.log", the
// dark row, StoreProjection, the statistics and "sino.tmp".  Returns the
// exit status (0 after a complete run, 1 after a failure, -1 when an image
// other than the dark frame cannot be read); every fault is reported.
int RunBuilder(int argc, char** argv, RowReader& reader);

// The start of every run over a scan folder, after the command line: reads
// and checks "output.log" into `table`, prints the count line, and reads row
// `layer` of the dark frame into `dark`.  Throws the fault of the step that
// fails.
void ReadScanAndDark(RowReader& reader, std::int32_t layer, ScanTable& table, DarkRow& dark);

// The first part of that: "output.log" read and checked into `table`, and
// the count line.
void ReadScanTable(ScanTable& table);

// The layer argument as the builders read it: a leading decimal integer,
// 0 when there is none, saturated to the 32-bit range.
std::int32_t LayerArgument(const char* text);

// "layer offset" as the builders read them, and what follows from them:
// sino_width and offset_px.  An offset off every detector row throws
// fault::Fault (kBadOffset) naming `offset_text`.
BuilderArguments LayerAndOffset(const char* layer_text, const char* offset_text);

// The builders' check that the axis pixel lies on the dark row; throws
// fault::Fault (kBadOffset).
void CheckOffsetOnRow(const BuilderArguments& args, const char* offset_text, const DarkRow& dark,
                      const RowReader& reader);

// The TA mean and standard deviation over the `nsample` sample frames.
void ComputeStatistics(std::int32_t nsample, RunResults& results);

// Removes the "sino.tmp" of an earlier run, before a run that may fail
// (see driver.cpp).
void RemovePreviousSummary();

// The six lines of "sino.tmp".
std::string RunSummaryText(const BuilderArguments& args, const ScanTable& table,
                           const RunResults& results);
