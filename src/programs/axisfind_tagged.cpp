// axisfind_tagged layer [from to]: the rotation axis of a scan of TIFF images.
#include "axis/axis_program.h"
#include "rows/tagged_rows.h"

int main(int argc, char** argv) {
  TiffRowReader reader;
  return RunAxisFinder(argc, argv, reader, {"halfscan_tagged", "sweepbatch_tagged"});
}
