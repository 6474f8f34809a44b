// axisfind_hipic layer [from to]: the rotation axis of a scan of HiPic images.
#include "axis/axis_program.h"
#include "rows/hipic_rows.h"

int main(int argc, char** argv) {
  HiPicRowReader reader;
  return RunAxisFinder(argc, argv, reader, {"halfscan_hipic", "sweepbatch_hipic"});
}
