// The byte stream behind the TIFF row reader and the strip sources that
// decode it.  This header is the reader's own: only tiff/, its unit tests
// and the strip fuzzers include it.
//
// StripStream is the open file read through a window of read-ahead bytes
// (tiff/tiff_stream.cpp), with the byte budget of the current strip.  A
// strip source (uncompressed, LZW, PackBits: one file each) turns a strip's
// stored bytes into its image bytes; what a source must remember inside a
// strip is its decoder, a state type of its own, defined in its own file
// and held by the stream it decodes, so that streams never share one.  A
// source saves its decoder into an opaque record and restores it from one
// (SaveState, RestoreState): that is how a band's end inside a strip is kept
// for the next band (TiffResume) without the reader knowing any decoder.
//
// The sources work on any StripStream, not only on the one the reader
// opened, so tests and fuzzers can drive a source on a stream of their own:
// open a std::FILE* in byte mode, call StartStrip with an offset and a byte
// count, then NextStripByte (or ReadStripBytes) as often as needed and
// EndStrip once.  Every fault throws the reader's fault (MakeTiffFault) with the
// stream's file name.
//
// Taking a byte is a memory access, not a call into the C library.  The
// reader's own file is a descriptor read with pread (no seeks: a file
// position is just a number); a caller's std::FILE* is read with fread, and
// never beyond the bytes the current strip's budget still allows, so a
// stream stays where a byte-at-a-time source would have left it or before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tiff/tiff_reader.h"

// Bytes of read-ahead; also the most a strip source decodes in one piece
// of a row.
constexpr std::size_t kWindowBytes = 32 * 1024;
// The most a strip source decodes in one piece of bytes it passes over.
constexpr std::size_t kSkipBytes = 128 * 1024;

struct StripSource;

// A strip source's decoder: each source derives its own.
struct StripDecoder {
  virtual ~StripDecoder() = default;
};

// The file the reader and its strip sources take their bytes from, and the
// decoder of the source at work on it: everything a strip read changes
// lives here, owned by the caller, so that readers never share state.
struct StripStream {
  std::FILE* stream = nullptr;     // a caller's stream, opened for reading in byte mode
  std::string file_name;           // only for fault messages
  std::uint32_t strip_budget = 0;  // bytes of the current strip not yet taken from the file
  bool reverse_bits = false;       // FillOrder 2: each byte's bits reversed as it is read

  // The reader's own file (stream is then null), its size when opened and
  // which file it is (`identified` false for a caller's stream).
  int fd = -1;
  std::uint64_t file_size = 0;
  bool identified = false;
  TiffFileIdentity identity;

  // Read-ahead: window[0, window_size) are the file's bytes from
  // window_start on; position is the file position of the next byte taken.
  std::uint64_t position = 0;
  std::uint64_t window_start = 0;
  std::size_t window_size = 0;
  unsigned char window[kWindowBytes];

  // The decoder of `decoder_source`, the source that last started a strip
  // on this stream or resumed one (see DecoderFor); kept from file to file
  // while the source stays the same, so that its tables are made once.
  const StripSource* decoder_source = nullptr;
  std::unique_ptr<StripDecoder> decoder;

  // Bytes a source decodes only to pass over them, kSkipBytes once used.
  // Large, because an LZW string can be copied from the decoded bytes only
  // while they are still there: with small pieces, long strings made in an
  // earlier piece would be rebuilt a byte at a time from the table.
  std::vector<unsigned char> scratch;
};

// The decoder `source` keeps on `file`, of type Decoder, made (fresh) when
// the stream holds none of that source's.
template <class Decoder>
Decoder& DecoderFor(StripStream& file, const StripSource& source) {
  if (file.decoder_source != &source || file.decoder == nullptr) {
    file.decoder = std::make_unique<Decoder>();
    file.decoder_source = &source;
  }
  return static_cast<Decoder&>(*file.decoder);
}
// The same, or null when the stream holds none of that source's.
template <class Decoder>
const Decoder* DecoderOf(const StripStream& file, const StripSource& source) {
  if (file.decoder_source != &source) return nullptr;
  return static_cast<const Decoder*>(file.decoder.get());
}

// ---- the byte stream (tiff/tiff_stream.cpp) ----

// Throws MakeTiffFault(file.file_name, message); never returns.
[[noreturn]] void TiffFail(const StripStream& file, const char* message);

// Opens `name` as the reader's file (a descriptor read with pread; only a
// regular file: a FIFO would hang the run, a device never end), identified,
// with an empty window and bytes as stored.  "file not found." or "not a
// regular file." when it cannot.
void OpenFile(StripStream& file, const char* name);
// Closes the file, whichever kind is open; 0 when that succeeded.
int CloseFile(StripStream& file);

// Reads the window anew at file.position, at most `ahead` bytes (at least
// one; capped at the window's size); throws "unexpected end of file." when
// the file has no byte there (or cannot be read).
void FillWindow(StripStream& file, std::uint64_t ahead);

// The next byte of the file, 0 to 255.  `ahead` is how many bytes from here
// on the caller may still take (this one included): the most a refill of the
// window reads.  The end of the file (or a read error) is the fault
// "unexpected end of file.", never a value.
inline int ReadFileByte(StripStream& file, std::uint64_t ahead = 1) {
  // Unsigned: a position before the window wraps to a large offset and misses.
  if (file.position - file.window_start >= file.window_size) FillWindow(file, ahead);
  const unsigned char byte = file.window[file.position - file.window_start];
  ++file.position;
  return byte;
}

// The next `count` bytes of the file into `out`, as `count` ReadFileByte
// calls would give them: when the file ends first, the bytes before its end
// are in `out` and the fault is "unexpected end of file.".  A refill of the
// window reads at most max(`ahead`, what is still missing) bytes.
void ReadFileBytes(StripStream& file, unsigned char* out, std::size_t count,
                   std::uint64_t ahead = 0);

// Positions the stream `offset` bytes from the start of the file.  A position
// beyond the end is accepted; the next read reports it.  A position the file
// system refuses is "unexpected end of file." at once.
void SeekFile(StripStream& file, std::uint64_t offset);

// Puts back the last `count` bytes taken from the file: the position and the
// strip's budget as before they were taken.  They are read again from the
// window when it still holds them, else from the file.
void GiveBackBytes(StripStream& file, std::uint32_t count);

// ---- the strip sources ----

// A decoder's state as its source saved it: bytes only that source reads.
using DecoderRecord = std::vector<unsigned char>;
// The most any source's record holds (an LZW table and a string): what a
// resume point may hold, less room for the point's own record.
constexpr std::size_t kMostDecoderRecord = TiffResume::kMostHeld - 512;

// One way of decoding strips, chosen by the Compression tag.
struct StripSource {
  // Seeks to the strip's first stored byte, sets strip_budget to the strip's
  // byte count and resets the decoder.
  void (*StartStrip)(StripStream& file, std::uint32_t offset, std::uint32_t byte_count);
  // The next image byte of the strip, 0 to 255; never takes more than
  // strip_budget bytes from the file.
  int (*NextStripByte)(StripStream& file);
  // After a strip's last row: checks that the strip held exactly its rows.
  void (*EndStrip)(StripStream& file);
  // The next `count` image bytes of the strip into `out`: the same bytes,
  // the same decoder state afterwards and the same fault as `count` calls of
  // NextStripByte, in one call.  `out` must be initialised memory: a source
  // may read back and rewrite any of its `count` bytes on the way.
  void (*ReadStripBytes)(StripStream& file, unsigned char* out, std::size_t count);
  // Passes over the next `count` image bytes, as `count` calls of
  // NextStripByte whose bytes are dropped.
  void (*SkipStripBytes)(StripStream& file, std::uint64_t count);
  // Writes the decoder's state inside a strip (after StartStrip, between
  // reads) into `record`, replacing what it held; at most
  // kMostDecoderRecord bytes.  The stream's own place (position, budget) is
  // not part of it.
  void (*SaveState)(const StripStream& file, DecoderRecord& record);
  // Makes the decoder on `file` what SaveState saw; false, and nothing
  // restored, when `record` is not a state this source could have saved.
  bool (*RestoreState)(StripStream& file, const DecoderRecord& record);
};

extern const StripSource kRawStripSource;       // Compression 1
extern const StripSource kLzwStripSource;       // Compression 5
extern const StripSource kPackBitsStripSource;  // Compression 32773

// Where a strip read stands, kept to go on from later: the stream's place
// and the decoder's state, by the source that decodes the strip.
struct StripPlace {
  const StripSource* source = nullptr;
  std::uint64_t position = 0;
  std::uint32_t strip_budget = 0;
  DecoderRecord decoder;
};
// Keeps where `file` stands in a strip `source` decodes.
void KeepPlace(const StripStream& file, const StripSource& source, StripPlace& place);
// Puts `file` back where `place` was kept (its window read anew); false, and
// nothing changed, when `source` did not keep it or refuses its record.
bool ResumePlace(StripStream& file, const StripSource& source, const StripPlace& place);

// What a TiffResume holds (tiff/tiff_rows.cpp keeps and resumes it): the
// strip's place before row `next_row` of the image in `file`, whose strips
// have `rows_per_strip` rows.
struct TiffKept {
  std::uint32_t next_row = 0;
  std::uint32_t rows_per_strip = 0;
  TiffFileIdentity file;
  StripPlace place;
};

// SkipStripBytes for sources that must decode what they skip: reads the
// bytes in pieces into a scratch buffer through ReadStripBytes.
void SkipByDecoding(StripStream& file, std::uint64_t count,
                    void (*read)(StripStream&, unsigned char*, std::size_t));

// The per-byte and skipping operations of a source whose ReadStripBytes does
// all the decoding: one byte through it, and skipped bytes decoded and
// dropped.
template <void (*Read)(StripStream&, unsigned char*, std::size_t)>
int NextByteThrough(StripStream& file) {
  unsigned char byte = 0;
  Read(file, &byte, 1);
  return byte;
}
template <void (*Read)(StripStream&, unsigned char*, std::size_t)>
void SkipThrough(StripStream& file, std::uint64_t count) {
  SkipByDecoding(file, count, Read);
}
