// axisfind_hipic layer [from to]: the rotation axis of a scan of HiPic images.
#include "axis_program.h"
#include "hipic_rows.h"

namespace {
RunState state;
}  // namespace

int main(int argc, char** argv) {
  HiPicRowReader reader;
  return RunAxisFinder(argc, argv, reader, state, {"halfscan_hipic", "sweepbatch_hipic"});
}
