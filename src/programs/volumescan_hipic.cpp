// volumescan_hipic from axis1 to axis2 [options]: every layer of a range, its
// sinogram and slice, from one pass over the HiPic images per band of layers.
#include "rows/hipic_rows.h"
#include "volume/volume_scan.h"

int main(int argc, char** argv) {
  HiPicRowReader reader;
  return RunVolumeScan(argc, argv, reader);
}
