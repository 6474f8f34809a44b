// The TIFF header and the first image file directory: what they say about
// the image, checked, and the strip tables looked up in them.  The reader's
// own header, like tiff/strip_source.h: only tiff/ and its tests include it.
// Kept apart from the rows because the directory is read and checked the
// same way for every call, whatever rows it then asks for.
#pragma once

#include <cstdint>

#include "tiff/strip_source.h"
#include "tiff/tiff_reader.h"

// The header and the attributes of the open file, all checked.
struct TiffDirectory {
  bool little_endian = false;    // "II" file; decides 16-bit values and 16-bit samples
  std::uint32_t ifd_offset = 0;  // offset of the first IFD
  std::uint32_t width = 0;       // both below 2^31
  std::uint32_t height = 0;
  std::uint32_t bits = 0;  // 0 to 16
  TiffSampleFormat format = TiffSampleFormat::kUnsigned;
  bool reversed = false;                // FillOrder 2
  std::uint32_t predictor_mask = 0;     // not 0: horizontal differencing on samples of this mask
  const StripSource* source = nullptr;  // chosen by Compression
};

// Reads the header and the directory from the start of `file`, in the order
// whose first failure names the fault, and throws that fault.
TiffDirectory ReadDirectory(StripStream& file);

// RowsPerStrip, or the image height when the tag is absent or unusable; 0
// is returned as read.
std::uint32_t ReadRowsPerStrip(StripStream& file, const TiffDirectory& directory);

// One value of a strip table: found, the tag absent (or of an unusable
// type), or a table of another size than the image's strips.
enum class ElementOutcome { kFound, kNotFound, kBadCount };
struct TagElement {
  ElementOutcome outcome = ElementOutcome::kNotFound;
  std::uint32_t value = 0;
};

// The offset, and the byte count, of strip `index` of `strips`.
TagElement ReadStripOffset(StripStream& file, const TiffDirectory& directory, std::uint64_t strips,
                           std::uint64_t index);
TagElement ReadStripByteCount(StripStream& file, const TiffDirectory& directory,
                              std::uint64_t strips, std::uint64_t index);
