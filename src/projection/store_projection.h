// Normalisation of one layer and its fold into the offset-scan sinogram.
#pragma once

#include <cstdint>

#include "row_reader.h"
#include "run_state.h"

// Return codes of StoreProjection.
constexpr int kStoreOk = 0;
constexpr int kStoreCannotCreate = -10;  // the sinogram file cannot be created
constexpr int kStoreWriteFailed = 2;     // a sinogram row did not reach the file
constexpr int kStoreNoMemory = -12;      // the projection table cannot be allocated

// Builds "s%04d.sin" for `layer` from the images the table lists, reading
// them through `reader`, and adds the TA sums to `state`.  An image that
// cannot be read ends the run (RunExit) after its messages.
int StoreProjection(int layer, RunState& state, RowReader& reader);

// Number of frames lying strictly between consecutive reference frames: the
// rows the normalisation fills.
std::int64_t CountFramesBetweenReferences(const ScanTable& table);

// Where the normalisation puts the rows of a layer.  Row t is the t-th frame
// processed: frame-number order within each reference pair, the pairs in
// log order, so that row t + nshot is the view half a turn after row t.
class NormalisedRows {
 public:
  virtual ~NormalisedRows() = default;
  // Storage for row t: as many doubles as the dark row has pixels.  t runs
  // from 0 up to CountFramesBetweenReferences() - 1, each value once.
  virtual double* Row(std::uint64_t t) = 0;
  // Row t is written.  `zeroed`: a pixel's sample count did not exceed its
  // dark count, so the warning was printed and the row holds 0.0 throughout.
  virtual void Done(std::uint64_t /*t*/, bool /*zeroed*/) {}
};

// The walk StoreProjection makes over the scan: row `layer` of every
// reference image and of every image between two references, each sample
// row dark-corrected and divided into the reference interpolated in coord
// between the two references around it, as ln(I0 / I), and handed to
// `rows`.  Sets the TA sums in `state` and `row_len` to the last row read;
// the dark row must be in `state`.  An image that cannot be read ends the
// run (RunExit) after its messages.
void NormaliseLayer(int layer, RunState& state, RowReader& reader, NormalisedRows& rows);
