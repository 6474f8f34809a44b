// LZW strips: codes of 9 to 12 bits packed most significant bit first; 256
// clears the table, 257 ends the strip, 258 and up are table entries.  The
// width grows one code early: to 10 bits when the next entry would be 511,
// to 11 at 1023 and to 12 at 2047.  A strip must start with a clear code and,
// when its last row is read, end with the end code and nothing after it.
#include "tiff/strip_source.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstTableCode = 258;
constexpr int kTableSize = 4096;
constexpr int kMaxCodeWidth = 12;

constexpr std::uint32_t Entry(int prefix, unsigned char suffix, std::size_t length) {
  return static_cast<std::uint32_t>(prefix) | (std::uint32_t{suffix} << 12) |
         (static_cast<std::uint32_t>(length) << 20);
}
constexpr int PrefixOf(std::uint32_t entry) { return static_cast<int>(entry & 0xfffu); }
constexpr unsigned char SuffixOf(std::uint32_t entry) {
  return static_cast<unsigned char>((entry >> 12) & 0xffu);
}
constexpr std::size_t LengthOf(std::uint32_t entry) { return entry >> 20; }

struct LzwState {
  int code_width = 9;                 // bits per code, 9 to 12
  int next_code = kFirstTableCode;    // code of the next table entry, 258 to 4096
  std::uint32_t bit_buffer = 0;       // bits taken from the strip; bytes enter at the low end
  int bit_count = 0;                  // unconsumed bits at the low end of bit_buffer
  int prev_code = 0;                  // the code read before the current one
  int stack_depth = 0;                // decoded bytes still waiting in output_stack
  // The rest of a string that did not fit the bytes asked for, reversed:
  // its last byte at 0.
  unsigned char output_stack[kTableSize + 1];
  // Each entry in one word, so that making one is one store: the code of
  // its string without the last byte (12 bits), that last byte (8 bits) and
  // the string's length (12 bits; at most 4095 - 256).
  std::uint32_t entries[kTableSize];
  // Where the code's string stands whole: a literal's in `literals`, an
  // entry's in the bytes the current call has written.  An entry's is
  // looked at only in the call that made it (see ReadStripBytes).
  const unsigned char* source[kTableSize];
  // Every byte value at its own index, and room for an 8-byte copy from the
  // last of them.
  unsigned char literals[256 + 8];

  LzwState() {
    for (int i = 0; i < 256; ++i) {
      literals[i] = static_cast<unsigned char>(i);
      source[i] = literals + i;
      entries[i] = Entry(0, 0, 1);  // literal codes are never table entries
    }
  }
};

// The tables are reused from strip to strip; only entries written since the
// latest clear code are ever looked up (codes below next_code).
LzwState lzw;

// Takes bytes until at least `bits` unconsumed bits are held (at most 21, so
// the 32-bit buffer never loses one); never takes more than the budget.
void FillBits(StripStream& file, int bits) {
  while (lzw.bit_count < bits) {
    if (file.strip_budget == 0) TiffFail(file, "LZW too few codes.");
    const std::uint64_t ahead = file.strip_budget--;
    lzw.bit_buffer = (lzw.bit_buffer << 8) | static_cast<std::uint32_t>(ReadFileByte(file, ahead));
    lzw.bit_count += 8;
  }
}

// The `width` bits that follow the first `skip` unconsumed bits, without
// consuming them; the caller has filled at least skip + width bits.
int PeekBits(int skip, int width) {
  const std::uint32_t mask = (1u << width) - 1u;
  return static_cast<int>((lzw.bit_buffer >> (lzw.bit_count - skip - width)) & mask);
}

void StartStrip(StripStream& file, std::uint32_t offset, std::uint32_t byte_count) {
  SeekFile(file, offset);
  file.strip_budget = byte_count;
  lzw.code_width = 9;
  lzw.bit_count = 0;
  lzw.bit_buffer = 0;
  FillBits(file, 9);
  // The clear code stays unconsumed: the first byte asked for reads it again.
  if (PeekBits(0, 9) != kClearCode) TiffFail(file, "LZW missing first clear code.");
  lzw.next_code = kFirstTableCode;
  lzw.stack_depth = 0;
}

// Eight bytes from `from` to `to`.  The ranges may overlap (a string just
// written, and the bytes after it): all eight are loaded before any is
// stored.
inline void CopyEight(unsigned char* to, const unsigned char* from) {
  std::uint64_t eight;
  std::memcpy(&eight, from, sizeof eight);
  std::memcpy(to, &eight, sizeof eight);
}

// Pushes the string of `code` onto the stack from index `depth`, last byte
// first; returns the new depth.
int PushString(int code, int depth) {
  while (code >= kFirstTableCode) {
    lzw.output_stack[depth++] = SuffixOf(lzw.entries[code]);
    code = PrefixOf(lzw.entries[code]);
  }
  lzw.output_stack[depth++] = static_cast<unsigned char>(code);
  return depth;
}

// Takes bytes into `buffer` until it holds at least `need` unconsumed bits:
// first as many as the read-ahead window has and the 64-bit buffer takes,
// in one loop, then byte by byte through the file.  Never takes more than
// the strip's budget.  Bytes taken ahead of need are given back at the end of
// ReadStripBytes.
inline void Refill(StripStream& file, std::uint64_t& buffer, int& bits, std::uint32_t& budget,
                   int need) {
  const std::uint64_t at = file.position - file.window_start;
  if (at < file.window_size) {
    const unsigned char* bytes = file.window + at;
    const std::uint64_t in_window = file.window_size - at;
    if (in_window >= 8 && budget >= 8) {
      // Seven bytes at most, so that no shift reaches 64 bits; one 8-byte
      // load instead of a loop.
      const int n = std::min(7, (64 - bits) / 8);
      std::uint64_t eight = 0;
      for (int i = 0; i < 8; ++i) eight = (eight << 8) | bytes[i];
      buffer = (buffer << (8 * n)) | (eight >> (64 - 8 * n));
      bits += 8 * n;
      budget -= static_cast<std::uint32_t>(n);
      file.position += static_cast<std::uint64_t>(n);
    } else {
      std::uint64_t n = std::min<std::uint64_t>(in_window, budget);
      n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(64 - bits) / 8);
      for (std::uint64_t i = 0; i < n; ++i) buffer = (buffer << 8) | bytes[i];
      bits += static_cast<int>(8 * n);
      budget -= static_cast<std::uint32_t>(n);
      file.position += n;
    }
  }
  while (bits < need) {
    if (budget == 0) TiffFail(file, "LZW too few codes.");
    const std::uint64_t ahead = budget--;
    buffer = (buffer << 8) | static_cast<std::uint64_t>(ReadFileByte(file, ahead));
    bits += 8;
  }
}

// Decodes code after code.  A string that fits the bytes still asked for is
// written straight into `out`; one that does not goes onto the stack, whose
// bytes come out first in the following calls.
//
// The bit reader and the table counters live in locals for the call: `out`
// may alias anything, so state kept in the globals would be stored and
// reloaded around every byte written.  Bytes are taken from the window
// several at a time; at the end of the call the whole bytes not yet needed
// go back to the file, so that the stream, the budget and the bits held are
// what a byte-at-a-time reader leaves (fewer than 8 bits after a code).
//
// Image data compresses poorly, so most codes stand for one or two bytes and
// the cost per code is what counts.  An entry made in this call stands whole
// in `out` already (the previous string followed by the first byte of the
// string after it), so its bytes are copied from there, as are literal bytes
// from a table of them, without walking the prefix chain one dependent load
// per byte; strings of up to 8 bytes move in one 8-byte copy whose surplus
// the strings that follow overwrite (it may read bytes of `out` that this
// call has not written yet, which is why `out` must be initialised memory).  The call's first entry does not
// qualify, as its previous string came from an earlier call, nor does any
// entry made before the call.
void ReadStripBytes(StripStream& file, unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  if (lzw.stack_depth > 0) {
    const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(lzw.stack_depth));
    for (std::size_t i = 0; i < n; ++i) out[i] = lzw.output_stack[--lzw.stack_depth];
    done = n;
  }
  if (done == count) return;

  std::uint64_t buffer = lzw.bit_buffer;
  int bits = lzw.bit_count;
  // The budget stays in `file`: only a refill, every few codes, needs it.
  std::uint32_t& budget = file.strip_budget;
  int width = lzw.code_width;
  int width_step = (1 << width) - 1;  // next_code that widens the codes
  int next_code = lzw.next_code;
  int prev_code = lzw.prev_code;
  std::size_t prev_length = LengthOf(lzw.entries[prev_code]);
  std::size_t prev_at = 0;  // where the previous string starts in `out`, once it is there
  int copy_from = next_code + 1;
  std::uint32_t* const entries = lzw.entries;
  const unsigned char** const source = lzw.source;
  const auto read_code = [&](int code_width) {
    if (bits < code_width) Refill(file, buffer, bits, budget, code_width);
    bits -= code_width;
    return static_cast<int>((buffer >> bits) & ((1u << code_width) - 1u));
  };

  while (done < count) {
    const int code = read_code(width);
    if ((code & ~1) == kClearCode) {
      if (code == kEndCode) TiffFail(file, "LZW unexpected end of code.");
      width = 9;
      width_step = 511;
      next_code = kFirstTableCode;
      copy_from = kFirstTableCode;
      const int first = read_code(9);
      if (first == kEndCode) TiffFail(file, "LZW unexpected end of code.");
      if (first > 255) TiffFail(file, "LZW unknown code after clear code.");
      prev_code = first;
      prev_length = 1;
      prev_at = done;
      out[done++] = static_cast<unsigned char>(first);
      continue;
    }

    // A code equal to next_code is not in the table yet: the previous
    // string followed by its own first byte.
    const bool known = code < next_code;
    if (!known && code != next_code) TiffFail(file, "LZW too large code.");
    if (next_code == kTableSize) TiffFail(file, "LZW code table overflow.");
    const std::size_t length = known ? LengthOf(entries[code]) : prev_length + 1;
    unsigned char* const to = out + done;
    const bool fits = length <= count - done;
    // Literals, and entries made in this call (those from copy_from on), and
    // the previous string when it is in `out`: unsigned arithmetic puts the
    // codes below 256 above every table code.
    const bool copyable =
        known ? static_cast<unsigned>(code - kClearCode) >= static_cast<unsigned>(copy_from - kClearCode)
              : next_code >= copy_from;
    unsigned char first = 0;
    if (copyable && length <= 8 && done + 8 <= count) {
      const unsigned char* from = known ? source[code] : to - prev_length;
      CopyEight(to, from);
      first = *from;
      if (!known) to[length - 1] = first;
    } else if (copyable && fits) {
      const unsigned char* from = known ? source[code] : to - prev_length;
      for (std::size_t i = 0; i + 1 < length; ++i) to[i] = from[i];
      first = *from;
      to[length - 1] = known ? from[length - 1] : first;
    } else if (fits) {
      unsigned char* end = to + length;
      int c = known ? code : prev_code;
      if (!known) --end;
      while (c >= kFirstTableCode) {
        const std::uint32_t entry = entries[c];
        *--end = SuffixOf(entry);
        c = PrefixOf(entry);
      }
      *--end = static_cast<unsigned char>(c);
      first = static_cast<unsigned char>(c);
      if (!known) to[length - 1] = first;
    } else {
      int depth = 0;
      if (known) {
        depth = PushString(code, 0);
      } else {
        depth = PushString(prev_code, 1);
        lzw.output_stack[0] = lzw.output_stack[depth - 1];
      }
      first = lzw.output_stack[depth - 1];
      // It is longer than what is still asked for: the call ends with it.
      while (done < count) out[done++] = lzw.output_stack[--depth];
      lzw.stack_depth = depth;
    }

    entries[next_code] = Entry(prev_code, first, prev_length + 1);
    source[next_code] = out + prev_at;
    ++next_code;
    if (next_code == width_step && width < kMaxCodeWidth) {
      ++width;
      width_step = (1 << width) - 1;
    }
    prev_code = code;
    prev_length = length;
    if (fits) {
      prev_at = done;
      done += length;
    }
  }

  // Whole bytes taken ahead of need go back (they are still in the window).
  const int ahead = bits / 8;
  buffer >>= 8 * ahead;
  bits -= 8 * ahead;
  budget += static_cast<std::uint32_t>(ahead);
  file.position -= static_cast<std::uint64_t>(ahead);
  lzw.bit_buffer = static_cast<std::uint32_t>(buffer);
  lzw.bit_count = bits;
  lzw.code_width = width;
  lzw.next_code = next_code;
  lzw.prev_code = prev_code;
}

// The end code read at `width` bits, or the 9-bit code after a clear code
// there; sets `bits` to the bits that takes.  Consumes nothing, so the caller
// can look again at another width from the same bit position.
int PeekEndCode(StripStream& file, int width, int& bits) {
  FillBits(file, width);
  bits = width;
  int code = PeekBits(0, width);
  if (code == kClearCode) {
    FillBits(file, width + 9);
    code = PeekBits(width, 9);
    bits += 9;
  }
  return code;
}

void EndStrip(StripStream& file) {
  // The end code is written at the width in force before the last entry was
  // added, so step back when that entry raised the width.  Some writers count
  // an entry for the strip's last code as well and write the end code one bit
  // wider; accept that width when the narrow one does not give the end code.
  const int width = lzw.code_width;
  int end_width = width;
  if (lzw.next_code == (1 << (width - 1)) - 1) end_width = width - 1;
  int bits = 0;
  int code = PeekEndCode(file, end_width, bits);
  if (code != kEndCode && end_width != width) code = PeekEndCode(file, width, bits);
  if (code != kEndCode) TiffFail(file, "LZW missing end of codes.");
  lzw.bit_count -= bits;
  if (lzw.stack_depth != 0 || file.strip_budget != 0) TiffFail(file, "LZW too many codes.");
}

}  // namespace

const StripSource kLzwStripSource = {StartStrip, NextByteThrough<ReadStripBytes>, EndStrip,
                                     ReadStripBytes, SkipThrough<ReadStripBytes>};
