/*
 * Builds a minimal 8-bit greyscale PNG in memory. EncodeGreyPng puts a filter byte before each
 * pixel row, wraps the bytes in a zlib stream of uncompressed stored deflate blocks ending with an
 * Adler-32 checksum, then writes the signature and the IHDR, IDAT and IEND chunks. Chunk frames
 * each chunk with a big-endian length and a CRC-32. The CRC table is built once, on first use, and
 * shared by every later call.
 */
#include "sinopng/png_writer.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace sinopng {
namespace {

const std::array<std::uint32_t, 256>& CrcTable() {
  // A function-local static, so the 256 entries are computed on the first call only.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // Eight shift steps per byte value, xoring in the reflected polynomial when the low bit
      // falls out, so Crc32 can consume each byte low bit first.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Big-endian, as PNG needs for lengths, CRCs, IHDR sizes and the zlib Adler trailer: 0x0102
// becomes 00 00 01 02.
void PutU32(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

void Chunk(std::vector<unsigned char>& out, const char* type,
           const std::vector<unsigned char>& data) {
  // PNG caps chunk lengths at 2^31 - 1.
  if (data.size() > 0x7FFFFFFFu) throw std::length_error("PNG chunk too large");
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and data but not the length, so start marks where the type begins.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutU32(out, Crc32(&out[start], out.size() - start));
}

}  // namespace

// The value is inverted before and after the loop. Passing a previous result as crc continues a
// running checksum.
std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc) {
  const auto& table = CrcTable();
  crc ^= 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(const unsigned char* data, std::size_t size) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Reducing at each step keeps a and b below 65521, so the sums never overflow 32 bits.
    a = (a + data[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  // b goes in the high half and a in the low half. Empty input gives 1.
  return (b << 16) | a;
}

std::vector<unsigned char> EncodeGreyPng(std::uint32_t width, std::uint32_t height,
                                         const std::vector<std::uint8_t>& pixels) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    throw std::invalid_argument("PNG sizes must be from 1 to 2^31 - 1");
  if (pixels.size() != static_cast<std::size_t>(width) * height)
    throw std::invalid_argument("pixel count does not match the PNG size");

  // Scanlines, each led by filter type 0 (none).
  std::vector<unsigned char> raw;
  // One filter byte per row, so 3 x 2 pixels need 8 raw bytes.
  raw.reserve((static_cast<std::size_t>(width) + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * width);
    raw.insert(raw.end(), row, row + width);
  }

  // zlib: deflate with a 32 KiB window, no dictionary, fastest level; the
  // header's check bits make 0x7801 a multiple of 31.
  std::vector<unsigned char> z = {0x78, 0x01};
  std::size_t pos = 0;
  do {
    // A stored block holds at most 65535 bytes, so 100000 raw bytes become blocks of 65535 and
    // 34465.
    const std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
    const bool final_block = pos + len == raw.size();
    // Stored blocks are byte-aligned, so this whole byte is the 3-bit block header plus padding.
    z.push_back(final_block ? 1 : 0);  // BFINAL, BTYPE 00: stored
    z.push_back(static_cast<unsigned char>(len & 0xFF));
    z.push_back(static_cast<unsigned char>(len >> 8));
    // LEN and its ones' complement NLEN, little-endian as deflate requires, unlike the PNG fields.
    z.push_back(static_cast<unsigned char>(~len & 0xFF));
    z.push_back(static_cast<unsigned char>((~len >> 8) & 0xFF));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < raw.size());
  // The Adler-32 checksum covers the uncompressed scanlines, filter bytes included.
  PutU32(z, Adler32(raw.data(), raw.size()));

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  PutU32(ihdr, width);
  PutU32(ihdr, height);
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(0);  // colour type: greyscale
  ihdr.push_back(0);  // compression: deflate
  ihdr.push_back(0);  // filter method 0
  ihdr.push_back(0);  // no interlacing
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  // IEND carries no data but still takes 12 bytes: length, type and CRC.
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace sinopng
