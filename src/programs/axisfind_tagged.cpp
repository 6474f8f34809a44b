// axisfind_tagged layer [from to]: the rotation axis of a scan of TIFF images.
#include "axis_program.h"
#include "tagged_rows.h"

namespace {
RunState state;
}  // namespace

int main(int argc, char** argv) {
  TiffRowReader reader;
  return RunAxisFinder(argc, argv, reader, state, {"halfscan_tagged", "sweepbatch_tagged"});
}
