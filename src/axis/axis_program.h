// The axis finders: "layer [from to]" on the command line, the scan folder
// read as the builders read it, and the estimate of the rotation axis from
// the views half a turn apart.
#pragma once

#include "rows/row_reader.h"

// Names the finder prints in its advice: the builder of the same image
// format and its sweep-script generator.
struct AxisFinderNames {
  const char* builder;  // "halfscan_tagged"
  const char* sweep;    // "sweepbatch_tagged"
};

// One run.  Returns the exit status: 0 with an estimate (warnings
// included), 1 when none can be made; every fault is reported.
int RunAxisFinder(int argc, char** argv, RowReader& reader, const AxisFinderNames& names);
