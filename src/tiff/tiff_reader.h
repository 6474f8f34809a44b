// Row reader for single-channel, strip-organised TIFF images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fault/fault.h"

// A fault in a TIFF file is a fault::Fault of code kTiff, whose words
// "<file name> : <message>" are the whole report: the run ends with status 1.
// The reader prints nothing.
fault::Fault MakeTiffFault(const std::string& file_name, const std::string& message);
// The file name and the message of such a fault.
const std::string& TiffFaultFile(const fault::Fault& fault);
const std::string& TiffFaultMessage(const fault::Fault& fault);

// The reader's handle: the open file, the read-ahead window, the strip
// decoders' state and the row buffer all live here, never in the library,
// so that readers can coexist.  One handle serves any number of reads, one
// at a time.
struct TiffReaderState;
class TiffReader {
 public:
  TiffReader();
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;
  TiffReaderState& state() { return *state_; }

 private:
  std::unique_ptr<TiffReaderState> state_;
};

// What a file's samples are, by its SampleFormat tag (339): unsigned
// integers (1, or no tag) or signed ones (2).  The rows come as stored
// either way: a signed 16-bit sample is its two's complement bit pattern in
// a std::uint16_t, for the caller to read as signed.
enum class TiffSampleFormat : std::uint8_t { kUnsigned = 1, kSigned = 2 };

// Reads the attributes of `name` and, when `row_out` is not null, row `line`
// (counted from 0) as 16-bit samples in a buffer allocated with new[] that
// the caller owns and releases with delete[].  Null output pointers are
// skipped.  Returns the status of closing the file (0 on success); every
// fault throws fault::Fault (kTiff).
int ReadTiffLine(TiffReader& reader, const char* name, int* width_out, int* height_out,
                 int* bits_out, std::uint16_t** row_out, int line,
                 TiffSampleFormat* format_out = nullptr);

// Called by ReadTiffRow once the attributes are valid, with the caller's
// context, the file name and the image width; refuses the image by throwing
// fault::Fault (kTiff).
using TiffAttributesCheck = void (*)(void* context, const char* name, int width);

// A builder's two calls in one pass over the file: what
//   ReadTiffLine(reader, name, &width, &height, nullptr, nullptr, 0);
//   check(context, name, width);
//   ReadTiffLine(reader, name, nullptr, nullptr, nullptr, &row, line);
// do, with the same faults in the same order, but the file is opened and its
// header and directory read once, and the row goes straight into `row`,
// which holds `capacity` samples (a wider image is the allocation fault).
// Sets *width_out and *format_out (when not null) and returns the status of
// closing the file.
int ReadTiffRow(TiffReader& reader, const char* name, int line, TiffAttributesCheck check,
                void* context, std::uint16_t* row, std::size_t capacity, int* width_out,
                TiffSampleFormat* format_out = nullptr);

// Which file, and as it was: another file, or this one changed, differs.
struct TiffFileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_s = 0, modified_ns = 0;
  bool operator==(const TiffFileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified_s == o.modified_s &&
           modified_ns == o.modified_ns;
  }
};

// Where a band of an image ended, for the next band to decode on from (see
// ReadTiffRows).  What it keeps (the row, the file, the stream's place and
// the strip decoder's state) is the reader's own business; a caller makes
// one, hands ReadTiffRows a pointer, and may copy it.
struct TiffKept;
class TiffResume {
 public:
  TiffResume();
  ~TiffResume();
  TiffResume(const TiffResume& other);
  TiffResume& operator=(const TiffResume& other);
  TiffResume(TiffResume&& other) noexcept;
  TiffResume& operator=(TiffResume&& other) noexcept;

  // Whether the last band left a place to go on from.
  bool valid = false;

  // The most one holds beyond its own size, for a caller's memory budget.
  static constexpr std::size_t kMostHeld = 4096 * sizeof(std::uint32_t) + 4097;

  // The reader's record (tiff/strip_source.h): null until a band keeps a
  // place; Keep makes it.
  TiffKept* kept() { return kept_.get(); }
  const TiffKept* kept() const { return kept_.get(); }
  TiffKept& Keep();

 private:
  std::unique_ptr<TiffKept> kept_;
};

// Rows `first` to `first + count - 1` in one open, row i into
// rows + i * stride (`stride` samples each at least; a wider image is the
// allocation fault): the header and directory are read once and each strip
// is decoded once, from the first row's strip down to the last row, so that
// a band of rows costs about what its last row alone costs (uncompressed
// 16-bit rows in the host's byte order come in one read for each run of
// strips that follow one another in the file).  The first fault met throws
// fault::Fault (kTiff); a caller that must word each row's fault as a single-row read
// would reads the rows one by one then.
//
// `resume` (may be null) carries a band's end over to the next band of the
// same image: when the band ends inside a strip, the decoder's state is kept
// there, and a later call whose band starts at the next row of the same,
// unchanged file decodes on from it instead of from the strip's start.  A
// volume read band after band thus decodes each strip once in all.  A fault
// leaves `resume` empty.  `format_out` (may be null) gets the samples'
// format.
int ReadTiffRows(TiffReader& reader, const char* name, int first, int count,
                 TiffAttributesCheck check, void* context, std::uint16_t* rows, std::size_t stride,
                 int* width_out, TiffResume* resume = nullptr,
                 TiffSampleFormat* format_out = nullptr);
