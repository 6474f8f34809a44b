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

// The decoder's place in the current run: runs may cross row boundaries.
struct PackBitsState final : StripDecoder {
  int run = 0;          // > 0: literal bytes left; < 0: repeats left, negated; 0: a header is next
  int repeat_byte = 0;  // the byte of the current replicate run
};

// The longest runs, as `run` counts what is left of them once their first
// byte is out.
constexpr int kMostLiteralLeft = 127;
constexpr int kMostRepeatsLeft = 127;

PackBitsState& State(StripStream& file) {
  return DecoderFor<PackBitsState>(file, kPackBitsStripSource);
}

// One stored byte of the strip; header and data bytes alike cost budget.
int TakeByte(StripStream& file) {
  if (file.strip_budget == 0) TiffFail(file, "MPB too few codes.");
  const std::uint64_t ahead = file.strip_budget--;
  return ReadFileByte(file, ahead);
}

void StartStrip(StripStream& file, std::uint32_t offset, std::uint32_t byte_count) {
  SeekFile(file, offset);
  State(file).run = 0;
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
  PackBitsState& packbits = State(file);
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
  if (State(file).run != 0 || file.strip_budget != 0) TiffFail(file, "MPB too many codes.");
}

// The record: the run and the repeated byte, each as 4 bytes.
constexpr std::size_t kRecordBytes = 2 * sizeof(std::int32_t);

void SaveState(const StripStream& file, DecoderRecord& record) {
  const PackBitsState* packbits = DecoderOf<PackBitsState>(file, kPackBitsStripSource);
  if (packbits == nullptr) {
    record.clear();  // no strip started: nothing a restore could take
    return;
  }
  const std::int32_t fields[2] = {packbits->run, packbits->repeat_byte};
  record.assign(kRecordBytes, 0);
  std::memcpy(record.data(), fields, kRecordBytes);
}

bool RestoreState(StripStream& file, const DecoderRecord& record) {
  if (record.size() != kRecordBytes) return false;
  std::int32_t fields[2];
  std::memcpy(fields, record.data(), kRecordBytes);
  if (fields[0] < -kMostRepeatsLeft || fields[0] > kMostLiteralLeft || fields[1] < 0 ||
      fields[1] > 255)
    return false;
  PackBitsState& packbits = State(file);
  packbits.run = fields[0];
  packbits.repeat_byte = fields[1];
  return true;
}

}  // namespace

const StripSource kPackBitsStripSource = {
    StartStrip,     NextByteThrough<ReadStripBytes>, EndStrip,
    ReadStripBytes, SkipThrough<ReadStripBytes>,     SaveState,
    RestoreState};
