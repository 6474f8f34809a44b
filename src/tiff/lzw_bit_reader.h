// The bit reader under the LZW strip source, on its own: it is fed bytes
// (a pointer and a length), hands out codes of any width from 1 to 12 bits,
// and answers "need more bytes" instead of reaching for them.  It knows
// nothing of files, windows or strip budgets and never throws, so it can be
// tested over a plain byte span, and whoever feeds it decides what running
// out means (tiff/strip_lzw.cpp turns it into the strip's faults).
//
// Codes are packed most significant bit first: bytes enter a 64-bit buffer
// at the low end and a code is taken from the top of the bits not yet
// consumed.  Bytes may be taken ahead of need; DropWholeBytes hands the
// whole ones back to the feeder, which puts them back where they came from.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

class LzwBitReader {
 public:
  enum class Status : bool { kOk, kNeedBytes };

  // The bytes to read from now on: [bytes, bytes + size), in place of what
  // is left of the previous span (those bytes are simply not taken).  The
  // bits already held stay.
  void Feed(const unsigned char* bytes, std::size_t size) {
    begin_ = bytes;
    next_ = bytes;
    end_ = bytes + size;
  }

  // Bytes taken from the span since it was fed.
  std::size_t Taken() const { return static_cast<std::size_t>(next_ - begin_); }
  // Bits held and not yet consumed.
  int Held() const { return count_; }

  // Takes bytes from the span until at least `need` bits (1 to 56) are
  // held: kOk then.  kNeedBytes when the span ends first; every byte of it
  // has been taken, and feeding more and asking again goes on from there.
  // One round of taking is always enough: with 8 bytes left it takes seven
  // (one 8-byte load, and no shift reaches 64 bits), which makes 56 bits
  // from none held and 57 or more from one; with fewer left it takes all
  // that fit.  A loop here would cost the decoder time on every refill.
  Status Fill(int need) {
    assert(need >= 1 && need <= 56);
    if (count_ >= need) return Status::kOk;
    const auto left = static_cast<std::size_t>(end_ - next_);
    if (left >= 8) {
      const int n = std::min(7, (64 - count_) / 8);
      std::uint64_t eight = 0;
      for (int i = 0; i < 8; ++i) eight = (eight << 8) | next_[i];
      buffer_ = (buffer_ << (8 * n)) | (eight >> (64 - 8 * n));
      count_ += 8 * n;
      next_ += n;
    } else {
      const std::size_t n = std::min(left, static_cast<std::size_t>((64 - count_) / 8));
      for (std::size_t i = 0; i < n; ++i) buffer_ = (buffer_ << 8) | next_[i];
      count_ += static_cast<int>(8 * n);
      next_ += n;
    }
    return count_ >= need ? Status::kOk : Status::kNeedBytes;
  }

  // The `width` bits (1 to 12) after the first `skip` held bits, consuming
  // nothing; they must be held.
  int Peek(int skip, int width) const {
    assert(width >= 1 && width <= 12 && skip >= 0 && skip + width <= count_);
    return static_cast<int>((buffer_ >> (count_ - skip - width)) & ((1u << width) - 1u));
  }

  // The next `width` bits (1 to 12), consumed; they must be held.
  int Take(int width) {
    assert(width >= 1 && width <= 12 && width <= count_);
    count_ -= width;
    return static_cast<int>((buffer_ >> count_) & ((1u << width) - 1u));
  }

  // Consumes `bits` held bits unread.
  void Skip(int bits) {
    assert(bits >= 0 && bits <= count_);
    count_ -= bits;
  }

  // Drops the whole bytes held beyond the partial byte of the unconsumed
  // bits, the ones taken last, and says how many: the feeder gives them
  // back, so that fewer than 8 bits stay held.
  int DropWholeBytes() {
    const int bytes = count_ / 8;
    buffer_ >>= 8 * bytes;
    count_ -= 8 * bytes;
    return bytes;
  }

  // The held bits as a number (the last taken lowest), and a reader holding
  // them again: for keeping a decoder's place between two reads.
  std::uint64_t HeldBits() const {
    return count_ == 0 ? 0 : buffer_ & (~std::uint64_t{0} >> (64 - count_));
  }
  void Hold(std::uint64_t bits, int count) {
    assert(count >= 0 && count <= 64);
    buffer_ = bits;
    count_ = count;
  }

 private:
  std::uint64_t buffer_ = 0;              // bytes taken, the latest lowest
  int count_ = 0;                         // unconsumed bits at the low end of buffer_, 0 to 64
  const unsigned char* begin_ = nullptr;  // the span fed last
  const unsigned char* next_ = nullptr;   // its first byte not taken
  const unsigned char* end_ = nullptr;
};
