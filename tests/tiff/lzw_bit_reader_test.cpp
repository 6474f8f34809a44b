// The LZW bit reader on its own, over byte spans, against a model that
// writes the bytes out as a string of '0' and '1' characters and reads a
// code as the number its characters spell.  The reader must give the
// model's codes however the bytes are cut into spans, say "need more bytes"
// exactly when the bytes fed so far hold fewer bits than asked for, and give
// back whole bytes so that reading on from them loses no bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tiff/lzw_bit_reader.h"

namespace {

using Status = LzwBitReader::Status;
using Bytes = std::vector<unsigned char>;

// The model: every bit of the bytes, most significant first.
std::string BitsOf(const Bytes& bytes) {
  std::string bits;
  for (const unsigned char byte : bytes)
    for (int bit = 7; bit >= 0; --bit) bits += ((byte >> bit) & 1) != 0 ? '1' : '0';
  return bits;
}

// The number spelt by bits[at, at + width).
int Spell(const std::string& bits, std::size_t at, int width) {
  return std::stoi(bits.substr(at, static_cast<std::size_t>(width)), nullptr, 2);
}

Bytes TestBytes(std::size_t count, std::uint32_t seed) {
  Bytes bytes;
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<unsigned char>(state >> 16));
  }
  return bytes;
}

// Code widths and span sizes taken in turn; a span of 0 bytes is fed too.
struct Reading {
  const char* name;
  std::vector<int> widths;
  std::vector<std::size_t> spans;
};

const std::vector<Reading> kReadings = {
    {"9 bits, all bytes at once", {9}, {1000}},
    {"12 bits, a byte at a time", {12}, {1}},
    {"9 to 12 bits, spans of 1 to 9 bytes", {9, 10, 11, 12}, {3, 1, 0, 7, 2, 9, 5, 8}},
    {"12 then 9, spans of 8 and 16", {12, 9, 9, 11}, {8, 16, 8, 0}},
    {"10 and 11 bits, 2-byte spans", {10, 11, 11, 10, 10}, {2}},
    {"1 to 12 bits, spans of 3", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {3}},
};

// Codes of every width straddle byte boundaries at every offset; each code
// is the model's, and each "need more bytes" comes exactly when the bytes
// fed so far run short, with every byte of the span taken.
TEST(LzwBitReader, CodesAcrossSpansAreTheModels) {
  const Bytes bytes = TestBytes(120, 3);
  const std::string model = BitsOf(bytes);
  for (const Reading& r : kReadings) {
    SCOPED_TRACE(r.name);
    LzwBitReader reader;
    std::size_t fed = 0;       // bytes handed to the reader so far
    std::size_t span = 0;      // the current span's size
    std::size_t consumed = 0;  // bits taken as codes
    std::size_t turn = 0, spans_fed = 0;
    int codes = 0;
    for (;; ++turn) {
      const int width = r.widths[turn % r.widths.size()];
      Status status = reader.Fill(width);
      while (status == Status::kNeedBytes && fed < bytes.size()) {
        EXPECT_LT(8 * fed - consumed, static_cast<std::size_t>(width)) << "asked for bytes early";
        EXPECT_EQ(reader.Taken(), span) << "a span left unfinished";
        span = std::min(r.spans[spans_fed++ % r.spans.size()], bytes.size() - fed);
        reader.Feed(bytes.data() + fed, span);
        fed += span;
        status = reader.Fill(width);
      }
      const bool enough = 8 * fed - consumed >= static_cast<std::size_t>(width);
      ASSERT_EQ(status, enough ? Status::kOk : Status::kNeedBytes) << "code " << codes;
      if (!enough) break;
      ASSERT_GE(reader.Held(), width);
      EXPECT_EQ(reader.Peek(0, width), Spell(model, consumed, width)) << "code " << codes;
      ASSERT_EQ(reader.Take(width), Spell(model, consumed, width)) << "code " << codes;
      consumed += static_cast<std::size_t>(width);
      ++codes;
    }
    // The span's end: every bit was given out but fewer than a code's.
    EXPECT_EQ(fed, bytes.size());
    EXPECT_EQ(reader.Held(), static_cast<int>(model.size() - consumed));
    EXPECT_GT(codes, 70);
  }
}

// A span that holds a code exactly is enough; one bit short is not, and
// the next span makes up the rest.
TEST(LzwBitReader, StatusAtTheSpansEnd) {
  const Bytes bytes = {0xA5, 0x3C, 0xF0};
  const std::string model = BitsOf(bytes);
  LzwBitReader reader;
  reader.Feed(bytes.data(), 1);
  EXPECT_EQ(reader.Fill(8), Status::kOk);
  EXPECT_EQ(reader.Fill(9), Status::kNeedBytes);
  EXPECT_EQ(reader.Taken(), 1u);
  EXPECT_EQ(reader.Take(3), Spell(model, 0, 3));
  EXPECT_EQ(reader.Fill(6), Status::kNeedBytes);  // 5 bits held
  reader.Feed(bytes.data() + 1, 0);
  EXPECT_EQ(reader.Fill(6), Status::kNeedBytes);
  reader.Feed(bytes.data() + 1, 2);
  EXPECT_EQ(reader.Fill(21), Status::kOk);
  EXPECT_EQ(reader.Fill(22), Status::kNeedBytes);
  EXPECT_EQ(reader.Take(12), Spell(model, 3, 12));
  EXPECT_EQ(reader.Peek(0, 9), Spell(model, 15, 9));
  EXPECT_EQ(reader.Peek(4, 5), Spell(model, 19, 5));
  EXPECT_EQ(reader.Take(9), Spell(model, 15, 9));
  EXPECT_EQ(reader.Held(), 0);
  EXPECT_EQ(reader.Fill(1), Status::kNeedBytes);
  // The widest fill, 56 bits, from none held and from one: one bit short of
  // it with bytes still in the span is never "need more bytes".
  const Bytes nine(9, 0xFF);
  for (const int held : {0, 1}) {
    LzwBitReader wide;
    if (held > 0) {
      wide.Feed(nine.data(), 1);
      ASSERT_EQ(wide.Fill(1), Status::kOk);
      wide.Skip(8 - held);
    }
    wide.Feed(nine.data() + 1, 8);
    EXPECT_EQ(wide.Fill(56), Status::kOk) << held << " held";
    EXPECT_GE(wide.Held(), 56);
  }
}

// Whole bytes held beyond what the codes used go back: the bytes the reader
// keeps are those its unread bits lie in, and reading on from the first byte
// given back, with the bits still held, gives the model's codes.  The held
// bits also carry over to a reader of their own.
TEST(LzwBitReader, GivenBackBytesAreReadAgainWithoutLoss) {
  const Bytes bytes = TestBytes(64, 11);
  const std::string model = BitsOf(bytes);
  for (const int first_codes : {1, 2, 3, 5, 8}) {
    for (const int width : {9, 10, 11, 12}) {
      SCOPED_TRACE(std::to_string(first_codes) + " codes of " + std::to_string(width));
      LzwBitReader reader;
      reader.Feed(bytes.data(), bytes.size());
      std::size_t consumed = 0;
      for (int i = 0; i < first_codes; ++i) {
        ASSERT_EQ(reader.Fill(width), Status::kOk);
        EXPECT_EQ(reader.Take(width), Spell(model, consumed, width));
        consumed += static_cast<std::size_t>(width);
      }
      const std::size_t dropped = static_cast<std::size_t>(reader.DropWholeBytes());
      EXPECT_LT(reader.Held(), 8);
      // The bytes kept end where the consumed bits' last byte ends.
      const std::size_t kept = reader.Taken() - dropped;
      EXPECT_EQ(kept, (consumed + 7) / 8);
      EXPECT_EQ(static_cast<std::size_t>(reader.Held()), 8 * kept - consumed);

      LzwBitReader carried;
      carried.Hold(reader.HeldBits(), reader.Held());
      for (LzwBitReader* on : {&reader, &carried}) {
        on->Feed(bytes.data() + kept, bytes.size() - kept);
        std::size_t at = consumed;
        for (int i = 0; i < 6; ++i) {
          ASSERT_EQ(on->Fill(width), Status::kOk);
          EXPECT_EQ(on->Take(width), Spell(model, at, width));
          at += static_cast<std::size_t>(width);
        }
      }
    }
  }
}

}  // namespace
