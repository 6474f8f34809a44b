// The byte sources behind the TIFF row reader: the open file with the byte
// budget of the current strip and the decoders' state, and the three strip
// sources (uncompressed, LZW, PackBits) that turn a strip's stored bytes
// into its image bytes.  This header is the reader's own: only tiff/, its
// unit tests and the strip fuzzers include it.
//
// The sources work on any StripStream, not only on the one the reader opened,
// so tests and fuzzers can drive a source on a stream of their own: open a
// std::FILE* in byte mode, call StartStrip with an offset and a byte count,
// then NextStripByte (or ReadStripBytes) as often as needed and EndStrip
// once.  Every fault throws TiffFault with the stream's file name.
//
// The file is read through a window of read-ahead bytes, so that taking a
// byte is a memory access, not a call into the C library.  The reader's own
// file is a descriptor read with pread (no seeks: a file position is just a
// number); a caller's std::FILE* is read with fread, and never beyond the
// bytes the current strip's budget still allows, so a stream stays where a
// byte-at-a-time source would have left it or before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tiff/tiff_reader.h"

// Bytes of read-ahead; also the most a strip source decodes in one piece
// of a row.
constexpr std::size_t kWindowBytes = 32 * 1024;
// The most a strip source decodes in one piece of bytes it passes over.
constexpr std::size_t kSkipBytes = 128 * 1024;

// LZW codes: 256 clears the table, 257 ends the strip, 258 and up are table
// entries, at most 4096 of them.
constexpr int kLzwTableSize = 4096;
constexpr int kLzwFirstEntry = 258;

// The LZW bit reader: codes are packed most significant bit first, so bytes
// enter `buffer` at the low end and a code is taken from the top of the
// unconsumed bits.  Between calls of a strip source it holds fewer than 8
// bits: whole bytes not yet needed are given back to the file.
struct LzwBits {
  std::uint64_t buffer = 0;  // bytes taken from the strip, the latest lowest
  int count = 0;             // unconsumed bits at the low end of buffer, 0 to 64
};

// The LZW decoder of the current strip.  The tables are reused from strip to
// strip; only entries written since the latest clear code are ever looked up
// (codes below next_code).
struct LzwState {
  LzwBits bits;
  int code_width = 9;   // bits per code, 9 to 12
  int next_code = 258;  // code of the next table entry, 258 to 4096
  int prev_code = 0;    // the code read before the current one
  int stack_depth = 0;  // decoded bytes still waiting in output_stack
  // The rest of a string that did not fit the bytes asked for, reversed:
  // its last byte at 0.
  unsigned char output_stack[kLzwTableSize + 1];
  // Each entry in one word, so that making one is one store: the code of
  // its string without the last byte (12 bits), that last byte (8 bits) and
  // the string's length (12 bits; at most 4095 - 256).
  std::uint32_t entries[kLzwTableSize];
  // Where the code's string stands whole: a literal's in `literals`, an
  // entry's in the bytes the current call has written.  An entry's is
  // looked at only in the call that made it.
  const unsigned char* source[kLzwTableSize];
  // Every byte value at its own index, and room for an 8-byte copy from the
  // last of them.
  unsigned char literals[256 + 8];

  LzwState();
  // `source` points into the record itself.
  LzwState(const LzwState&) = delete;
  LzwState& operator=(const LzwState&) = delete;
};

// The PackBits decoder of the current strip: runs may cross row boundaries.
struct PackBitsState {
  int run = 0;          // > 0: literal bytes left; < 0: repeats left, negated; 0: a header is next
  int repeat_byte = 0;  // the byte of the current replicate run
};

// The file the reader and its strip sources take their bytes from, and the
// decoders' state: everything a strip read changes lives here, owned by the
// caller, so that readers never share state.
struct StripStream {
  std::FILE* stream = nullptr;     // a caller's stream, opened for reading in byte mode
  std::string file_name;           // only for fault messages
  std::uint32_t strip_budget = 0;  // bytes of the current strip not yet taken from the file
  bool reverse_bits = false;       // FillOrder 2: each byte's bits reversed as it is read

  // The reader's own file (stream is then null), and its size when opened.
  int fd = -1;
  std::uint64_t file_size = 0;

  // Read-ahead: window[0, window_size) are the file's bytes from
  // window_start on; position is the file position of the next byte taken.
  std::uint64_t position = 0;
  std::uint64_t window_start = 0;
  std::size_t window_size = 0;
  unsigned char window[kWindowBytes];

  LzwState lzw;
  PackBitsState packbits;
  // Bytes a source decodes only to pass over them, kSkipBytes once used.
  // Large, because an LZW string can be copied from the decoded bytes only
  // while they are still there: with small pieces, long strings made in an
  // earlier piece would be rebuilt a byte at a time from the table.
  std::vector<unsigned char> scratch;
};

// Throws TiffFault{file.file_name, message}; never returns.
[[noreturn]] void TiffFail(const StripStream& file, const char* message);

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
};

extern const StripSource kRawStripSource;       // Compression 1
extern const StripSource kLzwStripSource;       // Compression 5
extern const StripSource kPackBitsStripSource;  // Compression 32773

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
