// Flat-field normalisation of one layer: the dark row, then every sample row
// dark-corrected and divided into the reference interpolated in coord
// between the two references around it, as ln(I0 / I).
//
// The walk over the scan (which images, in which order, read through the
// RowReader seam) is kept apart from the arithmetic, a pure kernel over
// arrays that the walk calls once per reference pair and once per sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exactlog/exact_log.h"
#include "fault/fault.h"
#include "rows/row_reader.h"
#include "scanlog/scan_log.h"

// Row `layer` of the dark frame.
struct DarkRow {
  DetectorCount counts[kRowCapacity] = {};
  std::int16_t width = 0;                 // the row's length; every image must match it
  CountSign sign = CountSign::kUnsigned;  // how the dark file's samples read
};

// Reads row `layer` of the reader's dark frame into `dark`.  Throws the
// reader's fault::Fault, with the line that names the dark frame.
void ReadDarkRow(RowReader& reader, std::int32_t layer, DarkRow& dark);

// Adds to a reader's fault on the dark frame the line that names it, unless
// the reader's words are complete.
void NameDarkFrame(fault::Fault& fault);

// The name of frame `frame`'s image: "q", the frame number in three digits
// or four as the table says, and the reader's extension.
std::string ImageFileName(const ScanTable& table, const RowReader& reader, std::int32_t frame);

// Every frame whose image the walk reads (the references and the frames
// between two of them), each once, in the order the walk first reads it.
std::vector<std::int32_t> FramesRead(const ScanTable& table);

// The sums over the sample frames of TA, a frame's summed absorption, and of
// its square.
struct TaSums {
  double sum = 0;
  double sq_sum = 0;
};

// Number of frames lying strictly between consecutive reference frames: the
// rows the normalisation fills.
std::int64_t CountFramesBetweenReferences(const ScanTable& table);

// Where the normalisation puts the rows of a layer.  Row t is the t-th frame
// processed: frame-number order within each reference pair, the pairs in
// log order, so that row t + nshot is the view half a turn after row t.
//
// With one reader, Row(t), Filled(t) and Done(t) follow each other for each
// t in turn on the calling thread.  With several, the frames of a batch (at
// most MaxBatch() consecutive rows of one reference pair) are read and
// normalised on several threads at once: Row and Filled are then called on
// those threads, each t on one thread, while Done for the previous batch's
// rows runs on the calling thread, in order of t; once those are done, the
// calling thread fills rows of the batch too.  So up to 2 * MaxBatch()
// consecutive rows are in flight at once, and the filling of a batch starts
// only when every row before it has been filled.
class NormalisedRows {
 public:
  virtual ~NormalisedRows() = default;
  // Storage for row t: as many doubles as the dark row has pixels, valid
  // until Done(t) returns.  t runs from 0 up to
  // CountFramesBetweenReferences() - 1, each value once.
  virtual double* Row(std::uint64_t t) = 0;
  // Row t holds its values, on the thread that filled it.
  virtual void Filled(std::uint64_t /*t*/) {}
  // Row t is written.  `zeroed`: a pixel's sample count did not exceed its
  // dark count, so the warning was printed and the row holds 0.0 throughout.
  virtual void Done(std::uint64_t /*t*/, bool /*zeroed*/) {}
  // The most rows in one batch when several readers share the work.
  virtual std::uint64_t MaxBatch() const { return 1; }
};

// What the walk does with a frame that has a pixel whose sample count does
// not exceed its dark count (a dead pixel, or one the beam never reaches).
enum class DeadPixels {
  // The builders' way: the whole row becomes 0.0, with a warning per frame.
  kZeroRow,
  // Only those pixels are mended: their ratios I0 / I are interpolated
  // linearly along the row between the nearest good pixels' (the nearest
  // good one's at a row end) before the logarithm, and the walk warns once
  // per pixel with the number of frames mended there.  A row with no good
  // pixel is still zeroed with its warning.
  kInterpolate,
};

// Where the walk's warnings go.  By default they are printed as they happen:
// the dark-above-sample warning on standard output, the collapsed-coords
// warning on standard error.  A caller that builds several layers at once
// keeps each layer's warnings and prints them in layer order.
class WalkMessages {
 public:
  virtual ~WalkMessages() = default;
  virtual void Out(const std::string& text);
  virtual void Err(const std::string& text);
};

// The walk over the scan: row `layer` of every reference image and of every
// image between two references, each sample row normalised and handed to
// `rows`.  Returns the TA sums.  An image that cannot be read throws the
// reader's fault::Fault, with a line naming the member of the reference
// pair being read (kImageUnreadable); whatever
// threads read, the messages, the warnings and the sums are those of one
// reader going through the frames in order.
TaSums NormaliseLayer(const ScanTable& table, const DarkRow& dark, std::int32_t layer,
                      RowReader& reader, NormalisedRows& rows);

// The same with `readers` (at least one) reading the frames of each batch
// side by side, one thread each.  The first reads the references.
// `messages` null: printed as they happen.  `log` null: a logarithm made
// (and checked) for this walk.  With DeadPixels::kInterpolate the warnings
// about mended pixels go to messages->Err after the last frame, in pixel
// order.
TaSums NormaliseLayer(const ScanTable& table, const DarkRow& dark, std::int32_t layer,
                      const std::vector<RowReader*>& readers, NormalisedRows& rows,
                      WalkMessages* messages = nullptr, const ExactLog* log = nullptr,
                      DeadPixels dead_pixels = DeadPixels::kZeroRow);

// The kernel.  Counts are dark-corrected per pixel; `width` pixels each.
//
// The reference line between reference rows `ref_a` at coord `xa` and
// `ref_b` at `xb`: I0(x) = x * slope + intercept.
void ReferenceLine(const std::int32_t* ref_a, const std::int32_t* ref_b, const std::int32_t* dark,
                   double xa, double xb, int width, double* slope, double* intercept);

// ln(I0(x) / (sample - dark)) for every pixel into `out`.  Returns the first
// pixel whose sample count does not exceed its dark count, whose frame then
// holds 0.0 throughout, or -1 when there is none.  `ta`: the frame's summed
// absorption, the values of `out` added in pixel order.  `log` is the C
// library's log, bit for bit.
//
// `mended` not null: such pixels are mended instead (DeadPixels::
// kInterpolate) and appended to `mended` in pixel order; the row is zeroed
// only when no pixel is good, and -1 is returned otherwise.
int NormaliseRow(const std::int32_t* sample, const std::int32_t* dark, const double* slope,
                 const double* intercept, double x, int width, const ExactLog& log, double* out,
                 double& ta, std::vector<int>* mended = nullptr);
