// A whole volume in one pass over the images: for every layer of a range,
// what the layer-range script leaves (the sinogram "s%04d.sin", built as a
// builder builds it, and the slice "slice%04d.tif", filtered, back-projected
// and exported as rowfilter, slicebuild and sliceexport do), but each image
// is opened once per band of layers and decoded once, down to the band's
// last row.
#pragma once

#include "rows/row_reader.h"

// The program: "from axis1 to axis2 [delta [theta0]] [options]" in the
// scan folder.  `reader` is the format's row reader.  Returns the exit
// status: 0 when every layer was done, 1 after a refusal or when a layer
// could not be done (each is reported and the run goes on), and the
// builders' status when an image cannot be read (that ends the run).
int RunVolumeScan(int argc, char** argv, RowReader& reader);
