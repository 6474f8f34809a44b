#include "recon/tiff_out.h"

#include "fault/fault.h"

namespace recon {
namespace {

// Tag numbers and field types of baseline TIFF.
enum : std::uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kImageDescription = 270,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfig = 284,
  kSampleFormat = 339
};
enum : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4 };

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFFu);
  out += static_cast<char>((v >> 8) & 0xFFu);
}
void Put32(std::string& out, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFFu);
}

}  // namespace

std::string EncodeTiff(std::uint32_t width, std::uint32_t height, SampleType type,
                       const std::string& samples, const std::string& description) {
  const std::uint32_t bytes_per_sample = type == SampleType::kUint8    ? 1
                                         : type == SampleType::kUint16 ? 2
                                                                       : 4;
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(width) * height * bytes_per_sample;
  if (width == 0 || height == 0 || data_bytes != samples.size())
    throw fault::Internal("image size and samples disagree");
  constexpr int kEntries = 12;
  const std::uint64_t ifd_offset = 8;
  const std::uint64_t text_offset = ifd_offset + 2 + 12 * kEntries + 4;
  const std::uint64_t text_bytes = description.size() + 1;
  const std::uint64_t data_offset = (text_offset + text_bytes + 15) / 16 * 16;
  if (data_offset + data_bytes > 0xFFFFFFFFull)
    throw fault::Refusal("the image would not fit into a TIFF file (4 GiB)");

  std::string out;
  out.reserve(static_cast<std::size_t>(data_offset + data_bytes));
  out += "II";
  Put16(out, 42);
  Put32(out, static_cast<std::uint32_t>(ifd_offset));
  Put16(out, kEntries);
  auto entry = [&out](std::uint16_t tag, std::uint16_t field, std::uint32_t count,
                      std::uint32_t value) {
    Put16(out, tag);
    Put16(out, field);
    Put32(out, count);
    if (field == kShort && count == 1) {  // left-justified in the value field
      Put16(out, value);
      Put16(out, 0);
    } else {
      Put32(out, value);
    }
  };
  entry(kImageWidth, kLong, 1, width);
  entry(kImageLength, kLong, 1, height);
  entry(kBitsPerSample, kShort, 1, 8 * bytes_per_sample);
  entry(kCompression, kShort, 1, 1);
  entry(kPhotometric, kShort, 1, 1);  // BlackIsZero
  entry(kImageDescription, kAscii, static_cast<std::uint32_t>(text_bytes),
        static_cast<std::uint32_t>(text_offset));
  entry(kStripOffsets, kLong, 1, static_cast<std::uint32_t>(data_offset));
  entry(kSamplesPerPixel, kShort, 1, 1);
  entry(kRowsPerStrip, kLong, 1, height);
  entry(kStripByteCounts, kLong, 1, static_cast<std::uint32_t>(data_bytes));
  entry(kPlanarConfig, kShort, 1, 1);
  entry(kSampleFormat, kShort, 1, type == SampleType::kFloat32 ? 3 : 1);
  Put32(out, 0);  // no further image
  out += description;
  out += '\0';
  out.append(static_cast<std::size_t>(data_offset) - out.size(), '\0');
  out += samples;
  return out;
}

}  // namespace recon
