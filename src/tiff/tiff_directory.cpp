// The header and the first image file directory of a TIFF file: read, and
// the image's attributes checked, in the order whose first failure names
// the fault.  Every read goes through the byte stream (tiff/tiff_stream.cpp);
// the rows (tiff/tiff_rows.cpp) ask here what the image is and where its
// strips lie.
//
// File layout read (offsets from the start of the file, multi-byte values
// in the file's byte order):
//
//   0  2  byte-order mark "II" (little-endian) or "MM" (big-endian)
//   2  2  42
//   4  4  offset of the first image file directory (IFD)
//
// IFD: a 16-bit entry count n, then n entries of 12 bytes; the link to a
// next IFD is never followed.
//
//   0  2  tag
//   2  2  field type: 3 SHORT (16-bit), 4 LONG (32-bit); others are unusable
//   4  4  count of values
//   8  4  the values when they fit in 4 bytes (from the field's first byte),
//         else the 32-bit offset of the values
//
// Tags, in the order they are examined:
//
//   256 ImageWidth, 257 ImageLength   SHORT or LONG, not 0, below 2^31
//   262 PhotometricInterpretation     0, 1, 3 or 4 (validated only)
//   277 SamplesPerPixel               at most 1, default 1
//   258 BitsPerSample                 0 to 16, default 1
//   339 SampleFormat                  1 unsigned or 2 signed integer, default 1
//   284 PlanarConfiguration           1, default 1
//   266 FillOrder                     1 (bits from 0x80 down) or 2 (from 0x01 up)
//   259 Compression                   1 none, 5 LZW, 32773 PackBits
//   317 Predictor                     1 none, 2 horizontal differencing
//   278 RowsPerStrip                  SHORT or LONG, default the image height
//   273 StripOffsets, 279 StripByteCounts
//                                     SHORT or LONG, one value per strip
//
// Single-valued tags must have count 1; an entry of another type or count is
// treated as absent.  Of two entries with the same tag the first counts.
#include "tiff/tiff_directory.h"

#include <optional>

namespace {

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometricInterpretation = 262;
constexpr std::uint16_t kFillOrder = 266;
constexpr std::uint16_t kSampleFormat = 339;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kRowsPerStrip = 278;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kPlanarConfiguration = 284;
constexpr std::uint16_t kPredictor = 317;

constexpr std::uint32_t kTopBit = 0x80000000u;

// The open file and what is known of its directory so far.
struct Reading {
  StripStream& file;
  const TiffDirectory& directory;
};

// Header and directory reads fetch this much at a time: a whole directory
// and its arrays usually come in one read.
constexpr std::uint64_t kDirectoryAhead = 4096;

int ReadByte(const Reading& state) { return ReadFileByte(state.file, kDirectoryAhead); }

std::uint16_t ReadU16(const Reading& state) {
  const auto first = static_cast<std::uint16_t>(ReadByte(state));
  const auto second = static_cast<std::uint16_t>(ReadByte(state));
  return state.directory.little_endian ? static_cast<std::uint16_t>(first | (second << 8))
                                       : static_cast<std::uint16_t>((first << 8) | second);
}

std::uint32_t ReadU32(const Reading& state) {
  const std::uint32_t first = ReadU16(state);
  const std::uint32_t second = ReadU16(state);
  return state.directory.little_endian ? (first | (second << 16)) : ((first << 16) | second);
}

// The field type of the first entry with `tag`, the stream left at its count
// field; 0 when no entry has the tag.
std::uint16_t FindTag(const Reading& state, std::uint16_t tag) {
  SeekFile(state.file, state.directory.ifd_offset);
  const std::uint16_t entries = ReadU16(state);
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (ReadU16(state) == tag) return ReadU16(state);
    // Read, not seek, over the rest: an IFD cut short is a fault.
    for (int skip = 0; skip < 10; ++skip) ReadByte(state);
  }
  return 0;
}

// The single value of `tag`, or nothing when it is absent or unusable.
std::optional<std::uint32_t> ReadTagScalar(const Reading& state, std::uint16_t tag,
                                           bool long_allowed) {
  const std::uint16_t type = FindTag(state, tag);
  if (type == kShort) {
    if (ReadU32(state) != 1) return std::nullopt;
    return ReadU16(state);
  }
  if (type == kLong && long_allowed) {
    if (ReadU32(state) != 1) return std::nullopt;
    return ReadU32(state);
  }
  return std::nullopt;
}

std::uint32_t ReadTagScalarOr(const Reading& state, std::uint16_t tag, std::uint32_t fallback) {
  return ReadTagScalar(state, tag, false).value_or(fallback);
}

// Value number `index` of `tag`, which must hold `expected_count` values.
TagElement ReadTagElement(const Reading& state, std::uint16_t tag, std::uint64_t expected_count,
                          std::uint64_t index) {
  const std::uint16_t type = FindTag(state, tag);
  if (type != kShort && type != kLong) return {};
  if (ReadU32(state) != expected_count) return {ElementOutcome::kBadCount, 0};
  const std::uint64_t size = type == kShort ? 2 : 4;
  if (expected_count * size > 4) {
    // 64-bit sum: an offset near 2^32 plus the index must not wrap.
    SeekFile(state.file, ReadU32(state) + index * size);
  } else {
    // The values lie in the entry; index is 0, or 1 for the second SHORT.
    for (std::uint64_t i = 0; i < index; ++i) ReadU16(state);
  }
  return {ElementOutcome::kFound, type == kShort ? ReadU16(state) : ReadU32(state)};
}

}  // namespace

TiffDirectory ReadDirectory(StripStream& file) {
  TiffDirectory d;
  const Reading state{file, d};
  // Header: byte-order mark, 42, the first directory.
  const int mark = ReadByte(state);
  if (mark != 'I' && mark != 'M') TiffFail(state.file, "bad magic number.");
  d.little_endian = mark == 'I';
  if (ReadByte(state) != mark) TiffFail(state.file, "bad magic number.");
  if (ReadU16(state) != 42) TiffFail(state.file, "bad magic number.");
  d.ifd_offset = ReadU32(state);

  // Image size and photometric interpretation.
  d.width = ReadTagScalar(state, kImageWidth, true).value_or(0);
  if (d.width == 0) TiffFail(state.file, "primary image attribute not found.");
  d.height = ReadTagScalar(state, kImageLength, true).value_or(0);
  if (d.height == 0) TiffFail(state.file, "primary image attribute not found.");
  const std::optional<std::uint32_t> photometric =
      ReadTagScalar(state, kPhotometricInterpretation, false);
  if (!photometric) TiffFail(state.file, "primary image attribute not found.");
  if ((d.width & kTopBit) != 0 || (d.height & kTopBit) != 0)
    TiffFail(state.file, "too large image size.");
  if (*photometric != 0 && *photometric != 1 && *photometric != 3 && *photometric != 4)
    TiffFail(state.file, "bad photometric interpretation.");

  // Sample layout: one sample of at most 16 bits, integer samples,
  // contiguous planes, fill order, compression and predictor.
  if (ReadTagScalarOr(state, kSamplesPerPixel, 1) > 1)
    TiffFail(state.file, "too many samples per pixel.");
  d.bits = ReadTagScalarOr(state, kBitsPerSample, 1);
  if (d.bits > 16) TiffFail(state.file, "too many bits per sample.");
  // Samples are read as integer counts: a floating-point (or undefined)
  // sample's bit pattern would pass for a plausible but wrong count.
  const std::uint32_t sample_format = ReadTagScalarOr(state, kSampleFormat, 1);
  if (sample_format != 1 && sample_format != 2) TiffFail(state.file, "unsupported sample format.");
  if (sample_format == 2) d.format = TiffSampleFormat::kSigned;
  if (ReadTagScalarOr(state, kPlanarConfiguration, 1) != 1)
    TiffFail(state.file, "bad planar configuration.");
  const std::uint32_t fill_order = ReadTagScalarOr(state, kFillOrder, 1);
  if (fill_order != 1 && fill_order != 2) TiffFail(state.file, "bad fill order.");
  d.reversed = fill_order == 2;
  switch (ReadTagScalarOr(state, kCompression, 1)) {
    case 1:
      d.source = &kRawStripSource;
      break;
    case 5:
      d.source = &kLzwStripSource;
      break;
    case 32773:
      d.source = &kPackBitsStripSource;
      break;
    default:
      TiffFail(state.file, "unknown image compression method.");
  }
  switch (ReadTagScalarOr(state, kPredictor, 1)) {
    case 1:
      break;
    case 2:
      d.predictor_mask = (1u << d.bits) - 1u;
      break;
    default:
      TiffFail(state.file, "unknown differencing predictor.");
  }
  return d;
}

std::uint32_t ReadRowsPerStrip(StripStream& file, const TiffDirectory& directory) {
  return ReadTagScalar(Reading{file, directory}, kRowsPerStrip, true).value_or(directory.height);
}

TagElement ReadStripOffset(StripStream& file, const TiffDirectory& directory, std::uint64_t strips,
                           std::uint64_t index) {
  return ReadTagElement(Reading{file, directory}, kStripOffsets, strips, index);
}

TagElement ReadStripByteCount(StripStream& file, const TiffDirectory& directory,
                              std::uint64_t strips, std::uint64_t index) {
  return ReadTagElement(Reading{file, directory}, kStripByteCounts, strips, index);
}
