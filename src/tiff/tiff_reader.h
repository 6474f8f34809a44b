// Row reader for single-channel, strip-organised TIFF images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A fault in a TIFF file.  The reader prints nothing; whoever ends the run
// prints "<file name> : <message>" and exits with status 1.
struct TiffFault {
  std::string file_name;
  std::string message;  // e.g. "bad magic number."
};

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

// Reads the attributes of `name` and, when `row_out` is not null, row `line`
// (counted from 0) as 16-bit samples in a buffer allocated with new[] that
// the caller owns and releases with delete[].  Null output pointers are
// skipped.  Returns the status of closing the file (0 on success); every
// fault throws TiffFault.
int ReadTiffLine(TiffReader& reader, const char* name, int* width_out, int* height_out,
                 int* bits_out, std::uint16_t** row_out, int line);

// Called by ReadTiffRow once the attributes are valid, with the caller's
// context, the file name and the image width; refuses the image by throwing
// TiffFault.
using TiffAttributesCheck = void (*)(void* context, const char* name, int width);

// A builder's two calls in one pass over the file: what
//   ReadTiffLine(reader, name, &width, &height, nullptr, nullptr, 0);
//   check(context, name, width);
//   ReadTiffLine(reader, name, nullptr, nullptr, nullptr, &row, line);
// do, with the same faults in the same order, but the file is opened and its
// header and directory read once, and the row goes straight into `row`,
// which holds `capacity` samples (a wider image is the allocation fault).
// Sets *width_out (when not null) and returns the status of closing the file.
int ReadTiffRow(TiffReader& reader, const char* name, int line, TiffAttributesCheck check,
                void* context, std::uint16_t* row, std::size_t capacity, int* width_out);

// Rows `first` to `first + count - 1` in one open, row i into
// rows + i * stride (`stride` samples each at least; a wider image is the
// allocation fault): the header and directory are read once and each strip
// is decoded once, from the first row's strip down to the last row, so that
// a band of rows costs about what its last row alone costs.  The first
// fault met throws TiffFault; a caller that must word each row's fault as a
// single-row read would reads the rows one by one then.
int ReadTiffRows(TiffReader& reader, const char* name, int first, int count,
                 TiffAttributesCheck check, void* context, std::uint16_t* rows,
                 std::size_t stride, int* width_out);
