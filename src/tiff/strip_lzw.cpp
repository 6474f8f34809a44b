// LZW strips: codes of 9 to 12 bits packed most significant bit first; 256
// clears the table, 257 ends the strip, 258 and up are table entries.  The
// width grows one code early: to 10 bits when the next entry would be 511,
// to 11 at 1023 and to 12 at 2047.  A strip must start with a clear code and,
// when its last row is read, end with the end code and nothing after it.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "tiff/strip_source.h"

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstTableCode = kLzwFirstEntry;
constexpr int kTableSize = kLzwTableSize;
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

// The bit reader (LzwBits).  Four operations, each with what it promises:
//
// Refill takes bytes into `bits` until it holds at least `need` unconsumed
// bits: first as many as the read-ahead window has and the 64-bit buffer
// takes, in one step, then byte by byte through the file.  It never takes
// more than the strip's budget, and it throws "LZW too few codes." when the
// budget ends first.  Bytes taken ahead of need stay in the window, so that
// GiveBack can return them.
inline void Refill(StripStream& file, LzwBits& bits, int need) {
  // A byte more must never push an unconsumed bit out of the buffer.
  assert(need >= 1 && need <= 57 && bits.count >= 0 && bits.count < need);
  std::uint32_t& budget = file.strip_budget;
  const std::uint64_t at = file.position - file.window_start;
  if (at < file.window_size) {
    const unsigned char* bytes = file.window + at;
    const std::uint64_t in_window = file.window_size - at;
    if (in_window >= 8 && budget >= 8) {
      // Seven bytes at most, so that no shift reaches 64 bits; one 8-byte
      // load instead of a loop.
      const int n = std::min(7, (64 - bits.count) / 8);
      std::uint64_t eight = 0;
      for (int i = 0; i < 8; ++i) eight = (eight << 8) | bytes[i];
      bits.buffer = (bits.buffer << (8 * n)) | (eight >> (64 - 8 * n));
      bits.count += 8 * n;
      budget -= static_cast<std::uint32_t>(n);
      file.position += static_cast<std::uint64_t>(n);
    } else {
      std::uint64_t n = std::min<std::uint64_t>(in_window, budget);
      n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(64 - bits.count) / 8);
      for (std::uint64_t i = 0; i < n; ++i) bits.buffer = (bits.buffer << 8) | bytes[i];
      bits.count += static_cast<int>(8 * n);
      budget -= static_cast<std::uint32_t>(n);
      file.position += n;
    }
  }
  while (bits.count < need) {
    if (budget == 0) TiffFail(file, "LZW too few codes.");
    const std::uint64_t ahead = budget--;
    bits.buffer = (bits.buffer << 8) | static_cast<std::uint64_t>(ReadFileByte(file, ahead));
    bits.count += 8;
  }
}

// PeekBits: the `width` bits that follow the first `skip` unconsumed bits,
// consuming nothing.  The caller has refilled skip + width bits.
inline int PeekBits(const LzwBits& bits, int skip, int width) {
  assert(width >= 1 && width <= kMaxCodeWidth && skip >= 0 && skip + width <= bits.count);
  return static_cast<int>((bits.buffer >> (bits.count - skip - width)) & ((1u << width) - 1u));
}

// TakeCode: the next `width`-bit code, refilling as needed.
inline int TakeCode(StripStream& file, LzwBits& bits, int width) {
  if (bits.count < width) Refill(file, bits, width);
  bits.count -= width;
  return static_cast<int>((bits.buffer >> bits.count) & ((1u << width) - 1u));
}

// GiveBack: the whole bytes held beyond the unconsumed bits' last partial
// byte go back to the file, so that the stream and the budget are what a
// byte-at-a-time reader leaves (fewer than 8 bits held).  They were taken
// last, from the window, and are read again from there.
inline void GiveBack(StripStream& file, LzwBits& bits) {
  const int ahead = bits.count / 8;
  assert(file.position - file.window_start >= static_cast<std::uint64_t>(ahead) &&
         file.position - file.window_start <= file.window_size);
  bits.buffer >>= 8 * ahead;
  bits.count -= 8 * ahead;
  file.strip_budget += static_cast<std::uint32_t>(ahead);
  file.position -= static_cast<std::uint64_t>(ahead);
}

void StartStrip(StripStream& file, std::uint32_t offset, std::uint32_t byte_count) {
  LzwState& lzw = file.lzw;
  SeekFile(file, offset);
  file.strip_budget = byte_count;
  lzw.code_width = 9;
  lzw.bits = LzwBits{};
  Refill(file, lzw.bits, 9);
  // The clear code stays unconsumed: the first byte asked for reads it again.
  if (PeekBits(lzw.bits, 0, 9) != kClearCode) TiffFail(file, "LZW missing first clear code.");
  GiveBack(file, lzw.bits);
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
int PushString(LzwState& lzw, int code, int depth) {
  while (code >= kFirstTableCode) {
    lzw.output_stack[depth++] = SuffixOf(lzw.entries[code]);
    code = PrefixOf(lzw.entries[code]);
  }
  lzw.output_stack[depth++] = static_cast<unsigned char>(code);
  return depth;
}

// Decodes code after code.  A string that fits the bytes still asked for is
// written straight into `out`; one that does not goes onto the stack, whose
// bytes come out first in the following calls.
//
// The bit reader and the table counters live in locals for the call: `out`
// may alias anything, so state kept in the decoder's record would be stored
// and reloaded around every byte written.  Bytes are taken from the window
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
// call has not written yet, which is why `out` must be initialised memory).
// The call's first entry does not qualify, as its previous string came from
// an earlier call, nor does any entry made before the call.
void ReadStripBytes(StripStream& file, unsigned char* out, std::size_t count) {
  LzwState& lzw = file.lzw;
  std::size_t done = 0;
  if (lzw.stack_depth > 0) {
    const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(lzw.stack_depth));
    for (std::size_t i = 0; i < n; ++i) out[i] = lzw.output_stack[--lzw.stack_depth];
    done = n;
  }
  if (done == count) return;

  LzwBits bits = lzw.bits;
  int width = lzw.code_width;
  int width_step = (1 << width) - 1;  // next_code that widens the codes
  int next_code = lzw.next_code;
  int prev_code = lzw.prev_code;
  std::size_t prev_length = LengthOf(lzw.entries[prev_code]);
  std::size_t prev_at = 0;  // where the previous string starts in `out`, once it is there
  int copy_from = next_code + 1;
  std::uint32_t* const entries = lzw.entries;
  const unsigned char** const source = lzw.source;
  const auto read_code = [&](int code_width) { return TakeCode(file, bits, code_width); };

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
    const bool copyable = known ? static_cast<unsigned>(code - kClearCode) >=
                                      static_cast<unsigned>(copy_from - kClearCode)
                                : next_code >= copy_from;
    unsigned char first = 0;
    if (copyable && length <= 8 && done + 8 <= count) {
      const unsigned char* from = known ? source[code] : to - prev_length;
      CopyEight(to, from);
      first = *from;
      if (!known) to[length - 1] = first;
    } else if (copyable && fits) {
      const unsigned char* from = known ? source[code] : to - prev_length;
      // The string stands whole before `to`: the ranges never overlap.
      std::memcpy(to, from, length - 1);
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
        depth = PushString(lzw, code, 0);
      } else {
        depth = PushString(lzw, prev_code, 1);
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

  GiveBack(file, bits);
  lzw.bits = bits;
  lzw.code_width = width;
  lzw.next_code = next_code;
  lzw.prev_code = prev_code;
}

// The end code read at `width` bits, or the 9-bit code after a clear code
// there; sets `bits` to the bits that takes.  Consumes nothing, so the caller
// can look again at another width from the same bit position.
int PeekEndCode(StripStream& file, int width, int& bits) {
  LzwBits& held = file.lzw.bits;
  if (held.count < width) Refill(file, held, width);
  bits = width;
  int code = PeekBits(held, 0, width);
  if (code == kClearCode) {
    if (held.count < width + 9) Refill(file, held, width + 9);
    code = PeekBits(held, width, 9);
    bits += 9;
  }
  return code;
}

void EndStrip(StripStream& file) {
  LzwState& lzw = file.lzw;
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
  lzw.bits.count -= bits;
  GiveBack(file, lzw.bits);
  if (lzw.stack_depth != 0 || file.strip_budget != 0) TiffFail(file, "LZW too many codes.");
}

}  // namespace

LzwState::LzwState() {
  for (int i = 0; i < 256; ++i) {
    literals[i] = static_cast<unsigned char>(i);
    source[i] = literals + i;
    entries[i] = Entry(0, 0, 1);  // literal codes are never table entries
  }
}

const StripSource kLzwStripSource = {StartStrip, NextByteThrough<ReadStripBytes>, EndStrip,
                                     ReadStripBytes, SkipThrough<ReadStripBytes>};
