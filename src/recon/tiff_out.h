// A small baseline TIFF writer: one greyscale image, uncompressed, one
// strip, little-endian; 8 or 16-bit unsigned or 32-bit floating-point
// samples, with an ImageDescription.  That subset opens in every reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recon {

enum class SampleType { kUint8, kUint16, kFloat32 };

// `samples`: width x height values, row 0 first, as raw little-endian bytes
// of the sample type.  Throws fault::Fault when the file would pass 4 GiB.
std::string EncodeTiff(std::uint32_t width, std::uint32_t height, SampleType type,
                       const std::string& samples, const std::string& description);

}  // namespace recon
