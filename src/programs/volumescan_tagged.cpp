// volumescan_tagged from axis1 to axis2 [options]: every layer of a range, its
// sinogram and slice, from one pass over the TIFF images per band of layers.
#include "rows/tagged_rows.h"
#include "volume/volume_scan.h"

int main(int argc, char** argv) {
  TiffRowReader reader;
  return RunVolumeScan(argc, argv, reader);
}
