// Each strip source's decoder kept in the middle of a strip (KeepPlace: the
// stream's place and the source's own record) and resumed on another stream
// must decode the rest as decoding straight through does; a record goes
// back only to the source that kept it, and no record, however damaged,
// leads a decoder astray.
#include <functional>

#include "tiff/tiff_test_util.h"

namespace {

using namespace tiff_writer;
using Bytes = std::vector<unsigned char>;

struct Strip {
  std::string name;
  const StripSource* source;
  std::string stored;
  std::size_t decoded;
};

// A short pattern over and over: LZW makes ever longer strings of it, so a
// cut falls inside a string that waits on the decoder's stack.
TiffImage Repeating(std::uint32_t width, std::uint32_t height) {
  TiffImage image = tiff_test::Image(width, height, 16);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint16_t>(i % 5 < 3 ? 0 : 700 * (i % 4));
  return image;
}

// Stretches of one value whose two bytes are alike and never 0: PackBits
// codes them as runs of a byte that only the kept state knows.
TiffImage Runs(std::uint32_t width, std::uint32_t height) {
  TiffImage image = tiff_test::Image(width, height, 16);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint16_t>(0x0101 * (1 + (i / 37) % 250));
  return image;
}

// Strips of 48000 decoded bytes: LZW's runs through every code width and
// several clear codes.
std::vector<Strip> Strips() {
  const TiffImage mixed = tiff_test::Image(600, 40, 16);
  const TiffImage repeating = Repeating(600, 40);
  const TiffImage runs = Runs(600, 40);
  const std::size_t decoded = std::size_t{600} * 40 * 2;
  return {
      {"raw", &kRawStripSource, ImageFile(mixed).strips.at(0), decoded},
      {"lzw", &kLzwStripSource, tiff_test::LibtiffStrip(mixed, "lzw"), decoded},
      {"lzw, long strings", &kLzwStripSource, tiff_test::LibtiffStrip(repeating, "lzw"), decoded},
      {"packbits", &kPackBitsStripSource, tiff_test::LibtiffStrip(mixed, "packbits"), decoded},
      {"packbits, long runs", &kPackBitsStripSource, tiff_test::LibtiffStrip(runs, "packbits"),
       decoded},
  };
}

void Start(const Strip& s, tiff_test::MemoryStream& memory) {
  s.source->StartStrip(memory.stream(), 0, static_cast<std::uint32_t>(s.stored.size()));
}

Bytes Read(const Strip& s, tiff_test::MemoryStream& memory, std::size_t count) {
  Bytes bytes(count);
  if (count > 0) s.source->ReadStripBytes(memory.stream(), bytes.data(), count);
  return bytes;
}

// The strip decoded in one call, its end checked.
Bytes Straight(const Strip& s) {
  tiff_test::MemoryStream memory(s.stored);
  Start(s, memory);
  Bytes bytes = Read(s, memory, s.decoded);
  s.source->EndStrip(memory.stream());
  return bytes;
}

// Where the first `cut` bytes of the strip leave it.
StripPlace PlaceAfter(const Strip& s, std::size_t cut) {
  tiff_test::MemoryStream memory(s.stored);
  Start(s, memory);
  Read(s, memory, cut);
  StripPlace place;
  KeepPlace(memory.stream(), *s.source, place);
  return place;
}

TEST(DecoderState, KeptMidStripAndResumedElsewhereDecodesOnAsStraightThrough) {
  for (const Strip& s : Strips()) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.stored.empty());
    const Bytes straight = Straight(s);
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{255},
          std::size_t{4097}, s.decoded / 3, s.decoded / 2 + 1, s.decoded - 1, s.decoded}) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
      tiff_test::MemoryStream first(s.stored);
      Start(s, first);
      Bytes bytes = Read(s, first, cut);
      StripPlace place;
      KeepPlace(first.stream(), *s.source, place);
      EXPECT_LE(place.decoder.size(), kMostDecoderRecord);

      // Another stream, whose decoder stands elsewhere in the strip, with
      // other table entries and another run.
      tiff_test::MemoryStream second(s.stored);
      Start(s, second);
      Read(s, second, (cut + s.decoded / 2) % s.decoded);
      ASSERT_TRUE(ResumePlace(second.stream(), *s.source, place));
      // Kept again at once, it is what was kept.
      StripPlace again;
      KeepPlace(second.stream(), *s.source, again);
      EXPECT_EQ(again.position, place.position);
      EXPECT_EQ(again.strip_budget, place.strip_budget);
      EXPECT_EQ(again.decoder, place.decoder);

      const Bytes rest = Read(s, second, s.decoded - cut);
      EXPECT_NO_THROW(s.source->EndStrip(second.stream()));
      bytes.insert(bytes.end(), rest.begin(), rest.end());
      EXPECT_TRUE(bytes == straight);
    }
  }
}

// A record goes back only to the source that kept it: offered to another,
// it is refused and the stream is left where it stood.
TEST(DecoderState, RecordsOfOtherSourcesAreRefused) {
  const std::vector<Strip> strips = Strips();
  for (const Strip& kept_by : strips) {
    const StripPlace place = PlaceAfter(kept_by, kept_by.decoded / 2);
    for (const Strip& other : strips) {
      if (other.source == kept_by.source) continue;
      SCOPED_TRACE(kept_by.name + " offered to " + other.name);
      tiff_test::MemoryStream memory(other.stored);
      Start(other, memory);
      Read(other, memory, 10);
      const std::uint64_t position = memory.stream().position;
      const std::uint32_t budget = memory.stream().strip_budget;
      EXPECT_FALSE(other.source->RestoreState(memory.stream(), place.decoder));
      StripPlace relabelled = place;
      relabelled.source = other.source;
      EXPECT_FALSE(ResumePlace(memory.stream(), *other.source, relabelled));
      EXPECT_FALSE(ResumePlace(memory.stream(), *other.source, place));
      EXPECT_EQ(memory.stream().position, position);
      EXPECT_EQ(memory.stream().strip_budget, budget);
    }
  }
}

// Damaged records: every byte of a record's first 32 set to other values,
// bytes further in changed, and the record cut short or made longer.  Each
// is refused, or taken and the rest of the strip then decodes to bytes or a
// fault; it never hangs, and the sanitizer build sees every access.  Cut
// and lengthened records are always refused.
TEST(DecoderState, NoRecordLeadsADecoderAstray) {
  for (const Strip& s : Strips()) {
    if (s.source == &kRawStripSource) continue;  // its record is empty
    SCOPED_TRACE(s.name);
    const std::size_t cut = s.decoded / 2 + 3;
    const StripPlace place = PlaceAfter(s, cut);
    const Bytes& record = place.decoder;
    ASSERT_FALSE(record.empty());

    std::vector<std::pair<std::string, Bytes>> damaged;
    for (std::size_t at = 0; at < std::min<std::size_t>(record.size(), 32); ++at) {
      for (const int value : {0x00, 0xFF, record[at] + 1, record[at] - 1, record[at] ^ 0x80}) {
        Bytes d = record;
        d[at] = static_cast<unsigned char>(value);
        damaged.push_back({"byte " + std::to_string(at) + " = " + std::to_string(value & 0xFF), d});
      }
    }
    for (std::size_t at = 32; at < record.size(); at += 37) {
      Bytes d = record;
      d[at] = static_cast<unsigned char>(d[at] ^ 0x5A);
      damaged.push_back({"byte " + std::to_string(at) + " changed", d});
    }
    std::vector<Bytes> refused_always = {Bytes(record.begin(), record.end() - 1), record, {}};
    refused_always[1].push_back(0);
    for (const Bytes& d : refused_always) damaged.push_back({"cut or lengthened", d});

    int refused = 0;
    for (const auto& [name, d] : damaged) {
      SCOPED_TRACE(name);
      tiff_test::MemoryStream memory(s.stored);
      Start(s, memory);
      StripPlace spoiled = place;
      spoiled.decoder = d;
      if (!ResumePlace(memory.stream(), *s.source, spoiled)) {
        ++refused;
        continue;
      }
      try {
        Read(s, memory, s.decoded - cut);
        s.source->EndStrip(memory.stream());
      } catch (const fault::Fault& fault) {
        EXPECT_FALSE(TiffFaultMessage(fault).empty());
      }
    }
    EXPECT_GE(refused, static_cast<int>(refused_always.size()));
    for (const Bytes& d : refused_always) {
      tiff_test::MemoryStream memory(s.stored);
      Start(s, memory);
      EXPECT_FALSE(s.source->RestoreState(memory.stream(), d));
    }
  }
}

}  // namespace
