// Uncompressed strips: the image bytes are the stored bytes.  The source has
// no decoder: its place in a strip is the stream's own (the position and the
// strip's budget), so the state it saves is empty.
#include <algorithm>

#include "tiff/strip_source.h"

namespace {

void StartStrip(StripStream& file, std::uint32_t offset, std::uint32_t byte_count) {
  SeekFile(file, offset);
  file.strip_budget = byte_count;
}

// The bytes within the budget come from the file (the file's end before
// them is "unexpected end of file."), then a shortfall is "too few codes.":
// the order in which byte after byte would meet the two faults.
void ReadStripBytes(StripStream& file, unsigned char* out, std::size_t count) {
  const std::size_t allowed = std::min<std::size_t>(count, file.strip_budget);
  file.strip_budget -= static_cast<std::uint32_t>(allowed);
  ReadFileBytes(file, out, allowed);
  if (allowed < count) TiffFail(file, "too few codes.");
}

void SkipStripBytes(StripStream& file, std::uint64_t count) {
  // Bytes that lie within both the budget and the file (its size as opened)
  // need not be read to be passed over.
  if (file.fd >= 0 && count <= file.strip_budget && file.position <= file.file_size &&
      count <= file.file_size - file.position) {
    file.position += count;
    file.strip_budget -= static_cast<std::uint32_t>(count);
    return;
  }
  SkipByDecoding(file, count, ReadStripBytes);
}

void EndStrip(StripStream& file) {
  if (file.strip_budget != 0) TiffFail(file, "too many codes.");
}

void SaveState(const StripStream&, DecoderRecord& record) { record.clear(); }

bool RestoreState(StripStream&, const DecoderRecord& record) { return record.empty(); }

}  // namespace

const StripSource kRawStripSource = {StartStrip,     NextByteThrough<ReadStripBytes>,
                                     EndStrip,       ReadStripBytes,
                                     SkipStripBytes, SaveState,
                                     RestoreState};
