// The seam between the pipeline and the image files: every program that
// reads a scan folder hands in the row reader of its image format, and the
// dark row, the normalisation and the axis finders read through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fault/fault.h"

// Capacity of every per-pixel buffer of a builder (dark, reference and
// sample rows, interpolation coefficients).
constexpr int kRowCapacity = 8001;

using DetectorCount = std::uint16_t;

// How the 16-bit samples of a row are taken as counts.  Each file says so
// for itself, so a scan may mix files of both kinds.  (Samples of fewer
// bits lie below 2^15 and read the same either way.)
enum class CountSign : std::uint8_t {
  kUnsigned,  // 0 to 65535, as detectors count
  kSigned,    // two's complement, -32768 to 32767 (TIFF SampleFormat 2)
};

// What a reader keeps of one image between two bands of rows; only the
// reader that made it knows what is inside.
class BandResume {
 public:
  virtual ~BandResume() = default;
};

class RowReader {
 public:
  virtual ~RowReader() = default;

  // "dark.tif" or "dark.img".
  virtual const char* DarkName() const = 0;
  // Extension of every projection image: ".tif" or ".img".
  virtual const char* Extension() const = 0;
  // The once-per-frame warning for a pixel whose sample count does not
  // exceed the dark count, line end included, for standard output.  The run
  // goes on, so the walk prints it where it happens, between the rows
  // around it.
  virtual std::string DarkAboveSampleWarning(const char* image_name, int pixel, double i0,
                                             int sample, int dark, int layer) const = 0;

  // Reads row `layer` of `name` into `row`, which holds kRowCapacity counts,
  // and sets `row_len` to the row's length and `sign` to how its samples
  // read as counts.  `expected_width` is the dark row's length, or -1 while
  // the dark row itself is read; a row of another width is a fault.  Every
  // fault throws fault::Fault in the reader's words, its status the reader's
  // code; whoever reads the row adds the line that says which image it was,
  // unless the reader's words are complete.
  virtual void ReadRow(const char* name, DetectorCount* row, std::int32_t layer, int expected_width,
                       std::int16_t& row_len, CountSign& sign) = 0;
  // The same row, and where it lies: in `row`, or in memory the reader
  // holds and leaves unchanged while it lives (a reader that keeps a band
  // of layers hands out its own row rather than a copy).
  virtual const DetectorCount* RowAt(const char* name, DetectorCount* row, std::int32_t layer,
                                     int expected_width, std::int16_t& row_len, CountSign& sign) {
    ReadRow(name, row, layer, expected_width, row_len, sign);
    return row;
  }

  // Rows `first` to `first + count - 1` of `name` in one open, row i at
  // rows + i * width, for a reader that takes a band of layers from each
  // image at once.  `width` is the dark row's: every row must have it.
  // `sign` is set to how the image's samples read as counts.
  // True when every row was read; false when any could not be, or the
  // reader has no such read.  The rows are then undefined and the caller
  // reads them one by one with ReadRow, which words each fault as a
  // single-row read does.
  //
  // `resume` (may be null) is the caller's slot for this image, kept from
  // one band to the next: a reader that must decode an image from the top
  // to reach a row keeps there where the band ended, so that the next band
  // goes on from it.  Empty at first; the reader fills it.
  virtual bool ReadRows(const char* /*name*/, DetectorCount* /*rows*/, std::int32_t /*first*/,
                        int /*count*/, int /*width*/, CountSign& /*sign*/,
                        std::unique_ptr<BandResume>* /*resume*/) {
    return false;
  }
  // The most memory one such slot takes, for a caller's budget (0: the
  // reader keeps nothing).
  virtual std::uint64_t BandResumeBytes() const { return 0; }

  // A reader of the same format with state of its own, so that another
  // thread can read images beside this one; null when the reader cannot be
  // copied (then a layer is read by one thread).
  virtual std::unique_ptr<RowReader> Clone() const { return nullptr; }
};

// `reader` and up to count - 1 clones of it, one per thread that reads
// images side by side; fewer when the reader cannot be copied.  The clones
// live as long as the set.
struct ReaderSet {
  std::vector<std::unique_ptr<RowReader>> clones;
  std::vector<RowReader*> readers;  // `reader` first, then the clones
};

inline ReaderSet CloneReaders(RowReader& reader, int count) {
  ReaderSet set;
  set.readers.push_back(&reader);
  for (int i = 1; i < count; ++i) {
    std::unique_ptr<RowReader> clone = reader.Clone();
    if (!clone) break;
    set.readers.push_back(clone.get());
    set.clones.push_back(std::move(clone));
  }
  return set;
}
