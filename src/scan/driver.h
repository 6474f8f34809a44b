// The run driver shared by both sinogram builders.
#pragma once

#include <cstdint>

#include "row_reader.h"
#include "run_state.h"

// One builder run: "layer offset" on the command line, "output.log", the
// dark row, StoreProjection, the statistics and "sino.tmp".  Returns the exit
// status (0 after a complete run, 1 after a failure, -1 when an image read
// ends the run that way).
int RunBuilder(int argc, char** argv, RowReader& reader, RunState& state);

// The start of every run over a scan folder, after the command line: reads
// and checks "output.log" into state.table (printing the count line) and
// row state.layer of the dark frame into state.dark and state.row_len.
// Returns 0, or 1 after the builders' message for the fault; a reader that
// ends the run itself throws RunExit.
int ReadScanAndDark(RowReader& reader, RunState& state);

// The layer argument as the builders read it: a leading decimal integer,
// 0 when there is none, saturated to the 32-bit range.
std::int32_t LayerArgument(const char* text);
