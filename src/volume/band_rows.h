// A band of layers held in memory: rows `first` to `first + count - 1` of
// the dark frame and of every image the walk over the scan reads, each image
// opened once for the whole band.  A BandReader then serves the walk of any
// layer of the band from memory, through the same RowReader seam the
// builders read the files through, so that every sinogram, message and
// warning is the one a builder run on that layer gives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fault/fault.h"
#include "normalise/normalise.h"
#include "rows/row_reader.h"
#include "scanlog/scan_log.h"

// The memory of the bands' image rows: one block for the whole run, asked
// of the system once, in huge pages where the system gives them (a band is
// a gigabyte or more, and faulting it in a page of 4 KiB at a time costs
// seconds on a virtual machine), and reused by every band.
class BandMemory {
 public:
  // At least `count` counts, their values undefined; throws std::bad_alloc.
  DetectorCount* Take(std::uint64_t count);

 private:
  struct Free {
    void operator()(void* p) const;
  };
  std::unique_ptr<DetectorCount[], Free> block_;
  std::uint64_t size_ = 0;
};

class BandRows {
 public:
  // What the readers keep of each image from one band to the next: slot i
  // for names[i], the last one for the dark frame.
  using Resumes = std::vector<std::unique_ptr<BandResume>>;

  // Reads the band with `readers` (at least one; one thread each).  The dark
  // frame's rows come first: their width is every image's.  A row that
  // cannot be read is kept as its fault, worded as a single-row read words
  // it, and thrown when a layer asks for it.  `resumes` (null, or one slot
  // per image and one for the dark frame) lets a band go on where the
  // previous band of the run ended.
  // The images' rows are kept in `memory`.  Throws std::bad_alloc.
  BandRows(const std::vector<std::string>& names, const std::vector<RowReader*>& readers,
           std::int32_t first, int count, Resumes* resumes, BandMemory& memory);

  std::int32_t first() const { return first_; }
  int count() const { return count_; }
  // Image reads made (the dark frame included).
  std::uint64_t images() const { return names_->size() + 1; }

  // Whether any row of the band could not be read: its layer ends the run,
  // so such a band is worked through one layer after another, as the
  // builders would, and no later layer is written before it.
  bool HasFaults() const;

  // Row `layer` of the dark frame; throws its fault (no pair member).
  void Dark(std::int32_t layer, DarkRow& dark) const;

  // Row `layer` of image `name`, where the band holds it (its width in
  // `row_len`, how its samples read in `sign`); null when the band holds no
  // such row.  Throws the row's fault.
  const DetectorCount* Image(const std::string& name, std::int32_t layer, std::int16_t& row_len,
                             CountSign& sign) const;

 private:
  struct Stored {
    DetectorCount* rows = nullptr;       // count x width
    std::map<int, fault::Fault> faults;  // by row of the band
    std::int16_t width = 0;
    CountSign sign = CountSign::kUnsigned;  // the image's, as its file says
  };
  // Reads one image's band, falling back to single-row reads when the band
  // read fails, so that each row's fault is worded as the builders word it.
  // `out.rows` holds count x width counts.
  // The band's rows of the dark frame, row by row where the band cannot be
  // read whole, each row with its own fault; returns the width.
  std::int16_t ReadDark(RowReader& reader, std::int32_t first, int count,
                        std::unique_ptr<BandResume>* resume);
  static void ReadImage(RowReader& reader, const char* name, std::int32_t first, int count,
                        int expected_width, std::unique_ptr<BandResume>* resume, Stored& out);
  const Stored* Find(const std::string& name) const;

  const std::vector<std::string>* names_;
  std::int32_t first_;
  int count_;
  std::vector<DetectorCount> dark_rows_;
  Stored dark_;
  std::vector<Stored> images_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The row reader the walk of one layer of a band reads through: every row
// from the band, the names, counts and warnings of the format's own reader.
class BandReader : public RowReader {
 public:
  BandReader(const BandRows& band, const RowReader& format) : band_(band), format_(format) {}
  const char* DarkName() const override { return format_.DarkName(); }
  const char* Extension() const override { return format_.Extension(); }
  std::string DarkAboveSampleWarning(const char* image_name, int pixel, double i0, int sample,
                                     int dark, int layer) const override {
    return format_.DarkAboveSampleWarning(image_name, pixel, i0, sample, dark, layer);
  }
  void ReadRow(const char* name, DetectorCount* row, std::int32_t layer, int expected_width,
               std::int16_t& row_len, CountSign& sign) override;
  // The band's own row: the walk reads it where it lies, with no copy.
  const DetectorCount* RowAt(const char* name, DetectorCount* row, std::int32_t layer,
                             int expected_width, std::int16_t& row_len, CountSign& sign) override;
  std::unique_ptr<RowReader> Clone() const override {
    return std::make_unique<BandReader>(band_, format_);
  }

 private:
  const BandRows& band_;
  const RowReader& format_;
};
