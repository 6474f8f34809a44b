// PackBits strips: one run-length stream over the whole strip, so runs may
// cross row boundaries and the decoder keeps its place between calls.
//
// Header byte h (unsigned):  0..127   literal run, the next h + 1 bytes
//                            128      no operation, another header follows
//                            129..255 replicate run, the next byte 257 - h times
#include <algorithm>
#include <cstring>

#include "tiff/strip_source.h"

namespace {

// One stored byte of the strip; header and data bytes alike cost budget.
int TakeByte(StripStream& file) {
  if (file.strip_budget == 0) TiffFail(file, "MPB too few codes.");
  const std::uint64_t ahead = file.strip_budget--;
  return ReadFileByte(file, ahead);
}

void StartStrip(StripStream& file, std::uint32_t offset, std::uint32_t byte_count) {
  SeekFile(file, offset);
  file.packbits.run = 0;
  file.strip_budget = byte_count;
}

// `count` literal bytes straight from the file: those within the budget
// first (the file's end among them is "unexpected end of file."), then a
// shortfall is "MPB too few codes.", as byte after byte would meet them.
void CopyLiteral(StripStream& file, unsigned char* out, std::size_t count) {
  const std::uint64_t ahead = file.strip_budget;
  const std::size_t allowed = std::min<std::size_t>(count, file.strip_budget);
  file.strip_budget -= static_cast<std::uint32_t>(allowed);
  ReadFileBytes(file, out, allowed, ahead);
  if (allowed < count) TiffFail(file, "MPB too few codes.");
}

void ReadStripBytes(StripStream& file, unsigned char* out, std::size_t count) {
  PackBitsState& packbits = file.packbits;
  std::size_t done = 0;
  while (done < count) {
    const std::size_t wanted = count - done;
    if (packbits.run > 0) {
      const std::size_t n = std::min<std::size_t>(wanted, static_cast<std::size_t>(packbits.run));
      packbits.run -= static_cast<int>(n);
      CopyLiteral(file, out + done, n);
      done += n;
    } else if (packbits.run < 0) {
      const std::size_t n = std::min<std::size_t>(wanted, static_cast<std::size_t>(-packbits.run));
      packbits.run += static_cast<int>(n);
      std::memset(out + done, packbits.repeat_byte, n);
      done += n;
    } else {
      int header = TakeByte(file);
      while (header == 128) header = TakeByte(file);
      if (header < 128) {
        packbits.run = header;
        out[done++] = static_cast<unsigned char>(TakeByte(file));
      } else {
        packbits.run = header - 256;
        packbits.repeat_byte = TakeByte(file);
        out[done++] = static_cast<unsigned char>(packbits.repeat_byte);
      }
    }
  }
}

void EndStrip(StripStream& file) {
  if (file.packbits.run != 0 || file.strip_budget != 0) TiffFail(file, "MPB too many codes.");
}

}  // namespace

const StripSource kPackBitsStripSource = {StartStrip, NextByteThrough<ReadStripBytes>, EndStrip,
                                          ReadStripBytes, SkipThrough<ReadStripBytes>};
