// LZW strips: codes of 9 to 12 bits packed most significant bit first; 256
// clears the table, 257 ends the strip, 258 and up are table entries.  The
// width grows one code early: to 10 bits when the next entry would be 511,
// to 11 at 1023 and to 12 at 2047.  A strip must start with a clear code and,
// when its last row is read, end with the end code and nothing after it.
#include <algorithm>
#include <cstring>

#include "tiff/lzw_bit_reader.h"
#include "tiff/strip_source.h"

namespace {

constexpr std::uint32_t Entry(int prefix, unsigned char suffix, std::size_t length) {
  return static_cast<std::uint32_t>(prefix) | (std::uint32_t{suffix} << 12) |
         (static_cast<std::uint32_t>(length) << 20);
}
constexpr int PrefixOf(std::uint32_t entry) { return static_cast<int>(entry & 0xfffu); }
constexpr unsigned char SuffixOf(std::uint32_t entry) {
  return static_cast<unsigned char>((entry >> 12) & 0xffu);
}
constexpr std::size_t LengthOf(std::uint32_t entry) { return entry >> 20; }

// LZW codes: 256 clears the table, 257 ends the strip, 258 and up are table
// entries, at most 4096 of them.
constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstTableCode = 258;
constexpr int kTableSize = 4096;
constexpr int kMaxCodeWidth = 12;

// The decoder of the current strip.  The tables are reused from strip to
// strip; only entries written since the latest clear code are ever looked up
// (codes below next_code).
struct LzwState final : StripDecoder {
  // Between calls it holds fewer than 8 bits and no span: each call feeds
  // it from the window and gives back the whole bytes it did not need.
  LzwBitReader bits;
  int code_width = 9;   // bits per code, 9 to 12
  int next_code = 258;  // code of the next table entry, 258 to 4096
  int prev_code = 0;    // the code read before the current one
  int stack_depth = 0;  // decoded bytes still waiting in output_stack
  // The rest of a string that did not fit the bytes asked for, reversed:
  // its last byte at 0.
  unsigned char output_stack[kTableSize + 1];
  // Each entry in one word, so that making one is one store: the code of
  // its string without the last byte (12 bits), that last byte (8 bits) and
  // the string's length (12 bits; at most 4095 - 256).
  std::uint32_t entries[kTableSize];
  // Where the code's string stands whole: a literal's in `literals`, an
  // entry's in the bytes the current call has written.  An entry's is
  // looked at only in the call that made it.
  const unsigned char* source[kTableSize];
  // Every byte value at its own index, and room for an 8-byte copy from the
  // last of them.
  unsigned char literals[256 + 8];

  LzwState();
  // `source` points into the record itself.
  LzwState(const LzwState&) = delete;
  LzwState& operator=(const LzwState&) = delete;
};

LzwState& State(StripStream& file) { return DecoderFor<LzwState>(file, kLzwStripSource); }

// The strip's bytes in the window from the file's position on: what the bit
// reader may take before the window is read on or the budget ends.
inline void FeedFromWindow(const StripStream& file, LzwBitReader& bits) {
  const std::uint64_t at = file.position - file.window_start;
  if (at >= file.window_size) {
    bits.Feed(file.window, 0);
    return;
  }
  const std::uint64_t in_window = file.window_size - at;
  bits.Feed(file.window + at,
            static_cast<std::size_t>(std::min<std::uint64_t>(in_window, file.strip_budget)));
}

// The bytes the bit reader took from its span leave the strip's budget, and
// the file's position moves past them.
inline void Settle(StripStream& file, LzwBitReader& bits) {
  const std::size_t taken = bits.Taken();
  file.position += taken;
  file.strip_budget -= static_cast<std::uint32_t>(taken);
}

// The bit reader took its whole span and holds fewer than `need` bits: the
// window is read on and fed to it until it holds them.  The strip's end
// first is "LZW too few codes.", the file's "unexpected end of file.".
// Takes and gives the reader by value: its fields stay in registers in the
// decoding loop, which a reference passed out would forbid.
LzwBitReader MoreBytes(StripStream& file, LzwBitReader bits, int need) {
  do {
    Settle(file, bits);
    if (file.strip_budget == 0) TiffFail(file, "LZW too few codes.");
    FillWindow(file, file.strip_budget);
    FeedFromWindow(file, bits);
  } while (bits.Fill(need) != LzwBitReader::Status::kOk);
  return bits;
}

// At least `need` bits held, from the window and the file.
inline void Need(StripStream& file, LzwBitReader& bits, int need) {
  if (bits.Fill(need) != LzwBitReader::Status::kOk) bits = MoreBytes(file, bits, need);
}

// The next `width`-bit code.
inline int TakeCode(StripStream& file, LzwBitReader& bits, int width) {
  if (bits.Held() < width) Need(file, bits, width);
  return bits.Take(width);
}

// The end of a call: the bytes taken are accounted, and the whole bytes held
// beyond the unconsumed bits' last partial byte go back to the file, so that
// the stream, the budget and the bits held are what a byte-at-a-time reader
// leaves (fewer than 8 bits).
inline void GiveBack(StripStream& file, LzwBitReader& bits) {
  Settle(file, bits);
  GiveBackBytes(file, static_cast<std::uint32_t>(bits.DropWholeBytes()));
  bits.Feed(nullptr, 0);
}

void StartStrip(StripStream& file, std::uint32_t offset, std::uint32_t byte_count) {
  LzwState& lzw = State(file);
  SeekFile(file, offset);
  file.strip_budget = byte_count;
  lzw.code_width = 9;
  lzw.bits = LzwBitReader{};
  LzwBitReader bits;
  FeedFromWindow(file, bits);
  Need(file, bits, 9);
  // The clear code stays unconsumed: the first byte asked for reads it again.
  if (bits.Peek(0, 9) != kClearCode) TiffFail(file, "LZW missing first clear code.");
  GiveBack(file, bits);
  lzw.bits = bits;
  lzw.next_code = kFirstTableCode;
  lzw.prev_code = 0;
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
  LzwState& lzw = State(file);
  std::size_t done = 0;
  if (lzw.stack_depth > 0) {
    const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(lzw.stack_depth));
    for (std::size_t i = 0; i < n; ++i) out[i] = lzw.output_stack[--lzw.stack_depth];
    done = n;
  }
  if (done == count) return;

  LzwBitReader bits = lzw.bits;
  FeedFromWindow(file, bits);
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
// there; sets `taken` to the bits that takes.  Consumes nothing, so the
// caller can look again at another width from the same bit position.
int PeekEndCode(StripStream& file, LzwBitReader& bits, int width, int& taken) {
  if (bits.Held() < width) Need(file, bits, width);
  taken = width;
  int code = bits.Peek(0, width);
  if (code == kClearCode) {
    if (bits.Held() < width + 9) Need(file, bits, width + 9);
    code = bits.Peek(width, 9);
    taken += 9;
  }
  return code;
}

void EndStrip(StripStream& file) {
  LzwState& lzw = State(file);
  // The end code is written at the width in force before the last entry was
  // added, so step back when that entry raised the width.  Some writers count
  // an entry for the strip's last code as well and write the end code one bit
  // wider; accept that width when the narrow one does not give the end code.
  const int width = lzw.code_width;
  int end_width = width;
  if (lzw.next_code == (1 << (width - 1)) - 1) end_width = width - 1;
  LzwBitReader bits = lzw.bits;
  FeedFromWindow(file, bits);
  int taken = 0;
  int code = PeekEndCode(file, bits, end_width, taken);
  if (code != kEndCode && end_width != width) code = PeekEndCode(file, bits, width, taken);
  if (code != kEndCode) TiffFail(file, "LZW missing end of codes.");
  bits.Skip(taken);
  GiveBack(file, bits);
  lzw.bits = bits;
  if (lzw.stack_depth != 0 || file.strip_budget != 0) TiffFail(file, "LZW too many codes.");
}

LzwState::LzwState() {
  for (int i = 0; i < 256; ++i) {
    literals[i] = static_cast<unsigned char>(i);
    source[i] = literals + i;
    entries[i] = Entry(0, 0, 1);  // literal codes are never table entries
  }
}

// ---- the decoder kept between two reads ----
//
// The record: seven 32-bit words (the held bits, low and high half, their
// count, the code width, next_code, prev_code, stack_depth), the entries
// from 258 to next_code - 1, then the stack's bytes.  The `source` pointers
// are not kept: they are only looked at in the call that set them.
constexpr std::size_t kHeadWords = 7;
constexpr std::size_t kHeadBytes = kHeadWords * sizeof(std::uint32_t);
constexpr std::size_t kMostRecord =
    kHeadBytes + (kTableSize - kFirstTableCode) * sizeof(std::uint32_t) + kTableSize + 1;
static_assert(kMostRecord <= kMostDecoderRecord, "an LZW record fits a resume point");

// The code width in force while next_code is the next entry: 9 bits after a
// clear code, one more from 511, 1023 and 2047 on.
int WidthAt(int next_code) {
  int width = 9;
  while (width < kMaxCodeWidth && next_code >= (1 << width) - 1) ++width;
  return width;
}

void SaveState(const StripStream& file, DecoderRecord& record) {
  const LzwState* lzw = DecoderOf<LzwState>(file, kLzwStripSource);
  if (lzw == nullptr) {
    record.clear();  // no strip started: nothing a restore could take
    return;
  }
  const std::uint64_t held = lzw->bits.HeldBits();
  const std::uint32_t head[kHeadWords] = {static_cast<std::uint32_t>(held),
                                          static_cast<std::uint32_t>(held >> 32),
                                          static_cast<std::uint32_t>(lzw->bits.Held()),
                                          static_cast<std::uint32_t>(lzw->code_width),
                                          static_cast<std::uint32_t>(lzw->next_code),
                                          static_cast<std::uint32_t>(lzw->prev_code),
                                          static_cast<std::uint32_t>(lzw->stack_depth)};
  const std::size_t entry_bytes =
      static_cast<std::size_t>(lzw->next_code - kFirstTableCode) * sizeof(std::uint32_t);
  const auto stack_bytes = static_cast<std::size_t>(lzw->stack_depth);
  record.assign(kHeadBytes + entry_bytes + stack_bytes, 0);
  std::memcpy(record.data(), head, kHeadBytes);
  std::memcpy(record.data() + kHeadBytes, lzw->entries + kFirstTableCode, entry_bytes);
  std::memcpy(record.data() + kHeadBytes + entry_bytes, lzw->output_stack, stack_bytes);
}

// A record is taken only when it is a state the decoder can be in, so that
// no record can lead it astray: fewer than 8 bits held, the width that
// next_code calls for, a previous code that is a literal or an entry, a
// stack no deeper than the longest string, and every entry a string one
// byte longer than its prefix, which is an earlier code (no chain loops).
bool RestoreState(StripStream& file, const DecoderRecord& record) {
  if (record.size() < kHeadBytes) return false;
  std::uint32_t head[kHeadWords];
  std::memcpy(head, record.data(), kHeadBytes);
  const std::uint32_t count = head[2], width = head[3], next_code = head[4], prev_code = head[5],
                      depth = head[6];
  if (count >= 8 || next_code < kFirstTableCode || next_code > kTableSize ||
      static_cast<int>(width) != WidthAt(static_cast<int>(next_code)) || depth > kTableSize + 1 ||
      (prev_code >= kClearCode && prev_code < kFirstTableCode) || prev_code >= next_code)
    return false;
  const std::size_t entry_bytes = (next_code - kFirstTableCode) * sizeof(std::uint32_t);
  if (record.size() != kHeadBytes + entry_bytes + depth) return false;
  std::uint32_t entries[kTableSize];
  std::memcpy(entries + kFirstTableCode, record.data() + kHeadBytes, entry_bytes);
  for (std::uint32_t code = kFirstTableCode; code < next_code; ++code) {
    const int prefix = PrefixOf(entries[code]);
    if ((prefix >= kClearCode && prefix < kFirstTableCode) || prefix >= static_cast<int>(code))
      return false;
    const std::size_t prefix_length = prefix < kClearCode ? 1 : LengthOf(entries[prefix]);
    if (LengthOf(entries[code]) != prefix_length + 1) return false;
  }

  LzwState& lzw = State(file);
  lzw.bits = LzwBitReader{};
  lzw.bits.Hold((std::uint64_t{head[1]} << 32) | head[0], static_cast<int>(count));
  lzw.code_width = static_cast<int>(width);
  lzw.next_code = static_cast<int>(next_code);
  lzw.prev_code = static_cast<int>(prev_code);
  lzw.stack_depth = static_cast<int>(depth);
  std::memcpy(lzw.entries + kFirstTableCode, entries + kFirstTableCode, entry_bytes);
  std::memcpy(lzw.output_stack, record.data() + kHeadBytes + entry_bytes, depth);
  return true;
}

}  // namespace

const StripSource kLzwStripSource = {StartStrip,     NextByteThrough<ReadStripBytes>, EndStrip,
                                     ReadStripBytes, SkipThrough<ReadStripBytes>,     SaveState,
                                     RestoreState};
