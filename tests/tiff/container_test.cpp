// The TIFF container: header, IFD entries and their validation, the order in
// which faults are found, the strip tables, rows per strip, the line
// argument, the end of the file and size arithmetic that must not wrap.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "tiff/tiff_test_util.h"

namespace {

using namespace tiff_writer;
using tiff_test::IsFault;
using tiff_test::ReadAttributes;
using tiff_test::ReadLine;
using tiff_test::ReadResult;
using tiff_test::RowsOf;
using tiff_test::TestPixels;

// An 8-bit width x height image with rows_per_strip rows per strip.
TiffImage Image(std::uint32_t width, std::uint32_t height, std::uint32_t rows_per_strip = 0,
                bool little_endian = true) {
  TiffImage image;
  image.width = width;
  image.height = height;
  image.bits = 8;
  image.pixels = TestPixels(width, height, 8);
  image.rows_per_strip = rows_per_strip;
  image.little_endian = little_endian;
  return image;
}

// The tags of an 8-bit image whose size need not match real pixels: the
// strips are given as stored bytes.
TiffFile FileWithStrips(std::uint32_t width, std::uint32_t height, std::uint32_t rows_per_strip,
                        std::vector<std::string> strips) {
  // Start from the tags of a real 1 x 1 image, then overwrite width, length and rows per strip as
  // LONG values. The declared size can then differ from the bytes placed in `strips`. Tests use
  // this to build files whose strips are shorter, longer or differently packed than the header
  // says.
  TiffFile tiff = ImageFile(Image(1, 1));
  tiff.Set(kImageWidth, kLong, {width});
  tiff.Set(kImageLength, kLong, {height});
  tiff.Set(kRowsPerStrip, kLong, {rows_per_strip});
  tiff.strips = std::move(strips);
  return tiff;
}

// Every Write stores its bytes under the same name, image.tif, so each call replaces the file from
// the call before. A test must finish reading one path before it writes the next file.
class TiffContainer : public ::testing::Test {
 protected:
  // Builds the file bytes from the tag set with MakeTiff, writes them, and returns the path.
  std::string Write(const TiffFile& tiff) { return dir_.Write("image.tif", MakeTiff(tiff)); }
  // Writes raw bytes as given, for files that have been edited or cut after MakeTiff.
  std::string Write(const std::string& bytes) { return dir_.Write("image.tif", bytes); }
  // Gives a path inside the scratch directory without creating any file there.
  std::string PathOf(const std::string& name) const { return dir_.PathOf(name); }

 private:
  tiff_test::ScratchDir dir_;
};

TEST_F(TiffContainer, MissingFileIsNotFound) {
  const std::string path = PathOf("absent.tif");
  // The missing file is reported through the same fault check as any other fault, and the message
  // carries the path.
  EXPECT_TRUE(IsFault(ReadAttributes(path), path, "file not found."));
  EXPECT_TRUE(IsFault(ReadLine(path, 0), path, "file not found."));
}

TEST_F(TiffContainer, ValidFileGivesAttributesRowsAndCloseStatus) {
  const TiffImage image = Image(5, 3);
  const std::string path = Write(ImageFile(image));
  const ReadResult attributes = ReadAttributes(path);
  // An empty Message means the read raised no fault. Status 0 is the success code the reader
  // returns.
  EXPECT_EQ(attributes.Message(), "");
  EXPECT_EQ(attributes.width, 5);
  EXPECT_EQ(attributes.height, 3);
  EXPECT_EQ(attributes.bits, 8);
  EXPECT_EQ(attributes.status, 0);
  for (int y = 0; y < 3; ++y) {
    const ReadResult row = ReadLine(path, y);
    EXPECT_EQ(row.status, 0);
    // RowsOf splits the flat pixel list into rows of 5 samples. Row y of the file must equal
    // element y of that split.
    EXPECT_EQ(row.row, RowsOf(image.pixels, 5)[static_cast<std::size_t>(y)]);
  }
}

TEST_F(TiffContainer, NullOutputsAreSkipped) {
  const TiffImage image = Image(4, 2);
  const std::string path = Write(ImageFile(image));
  TiffReader reader;
  int width = -1, height = -1, bits = -1;
  // With every output pointer null, the call still parses the file and returns 0 without writing
  // anything.
  EXPECT_EQ(ReadTiffLine(reader, path.c_str(), nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ReadTiffLine(reader, path.c_str(), &width, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ReadTiffLine(reader, path.c_str(), nullptr, &height, &bits, nullptr, 0), 0);
  // The ints start at -1, so these checks show that each non-null pointer was filled, even when it
  // was passed in a later call than the others.
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(bits, 8);
  std::uint16_t* row = nullptr;
  EXPECT_EQ(ReadTiffLine(reader, path.c_str(), nullptr, nullptr, nullptr, &row, 1), 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::vector<std::uint16_t>(row, row + 4), RowsOf(image.pixels, 4)[1]);
  delete[] row;
}

TEST_F(TiffContainer, BadMagicNumber) {
  struct Case {
    const char* name;
    bool little_endian;
    // Each edit overwrites one byte of the written file at the given offset, after MakeTiff has
    // run.
    std::vector<std::pair<std::size_t, char>> edits;  // (offset, new byte)
  };
  const Case cases[] = {
      {"first byte neither I nor M", true, {{0, 'X'}}},
      {"II file with M second", true, {{1, 'M'}}},
      {"MM file with I second", false, {{1, 'I'}}},
      {"MI", true, {{0, 'M'}}},
      {"43 in an II file", true, {{2, 43}}},
      {"43 in an MM file", false, {{3, 43}}},
      {"42 in the other byte order", true, {{2, 0}, {3, 42}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Header bytes 0 and 1 give the byte order (II or MM). Bytes 2 and 3 hold 42 in that order. So
    // offset 2 is the low byte in an II file, and offset 3 is the low byte in an MM file. The last
    // case stores 0 then 42, which is 42 only in the other byte order.
    std::string bytes = MakeTiff(Image(2, 2, 0, c.little_endian));
    for (const auto& [at, byte] : c.edits) bytes[at] = byte;
    const std::string path = Write(bytes);
    // Every case, including a valid byte-order mark paired with the wrong number, ends in the same
    // single message.
    EXPECT_TRUE(IsFault(ReadAttributes(path), path, "bad magic number."));
  }
}

// Every single fault of the header and the IFD with its message.
TEST_F(TiffContainer, AttributeFaults) {
  struct Case {
    const char* name;
    std::function<void(TiffFile&)> edit;
    const char* message;
  };
  // Any fault in width, length or PhotometricInterpretation gives this message, whether the tag is
  // missing, zero, of the wrong type or of the wrong count. Only values that are present and
  // usable reach the later checks.
  const char* const kPrimary = "primary image attribute not found.";
  // A few cases edit the entry returned by Set; for example, `.count = 0` keeps the type and value
  // but declares no elements. The width at 2^31 and the length at 2^32 - 1 pass the presence check
  // but fail the size check.
  const Case cases[] = {
      {"no width", [](TiffFile& s) { s.Remove(kImageWidth); }, kPrimary},
      {"width 0", [](TiffFile& s) { s.Set(kImageWidth, kShort, {0}); }, kPrimary},
      {"width LONG 0", [](TiffFile& s) { s.Set(kImageWidth, kLong, {0}); }, kPrimary},
      {"width count 2", [](TiffFile& s) { s.Set(kImageWidth, kLong, {2, 2}); }, kPrimary},
      {"width count 0", [](TiffFile& s) { s.Set(kImageWidth, kShort, {2}).count = 0; }, kPrimary},
      {"width BYTE", [](TiffFile& s) { s.Set(kImageWidth, kByte, {2}); }, kPrimary},
      {"no length", [](TiffFile& s) { s.Remove(kImageLength); }, kPrimary},
      {"length 0", [](TiffFile& s) { s.Set(kImageLength, kLong, {0}); }, kPrimary},
      {"length RATIONAL", [](TiffFile& s) { s.Set(kImageLength, kRational, {2}); }, kPrimary},
      {"no photometric", [](TiffFile& s) { s.Remove(kPhotometricInterpretation); }, kPrimary},
      {"photometric LONG",
       [](TiffFile& s) { s.Set(kPhotometricInterpretation, kLong, {1}); }, kPrimary},
      {"photometric count 2",
       [](TiffFile& s) { s.Set(kPhotometricInterpretation, kShort, {1, 1}); }, kPrimary},
      {"width 2^31", [](TiffFile& s) { s.Set(kImageWidth, kLong, {0x80000000u}); },
       "too large image size."},
      {"length 2^32-1", [](TiffFile& s) { s.Set(kImageLength, kLong, {0xFFFFFFFFu}); },
       "too large image size."},
      {"photometric 2 (RGB)", [](TiffFile& s) { s.Set(kPhotometricInterpretation, kShort, {2}); },
       "bad photometric interpretation."},
      {"photometric 5", [](TiffFile& s) { s.Set(kPhotometricInterpretation, kShort, {5}); },
       "bad photometric interpretation."},
      {"3 samples", [](TiffFile& s) { s.Set(kSamplesPerPixel, kShort, {3}); },
       "too many samples per pixel."},
      {"17 bits", [](TiffFile& s) { s.Set(kBitsPerSample, kShort, {17}); },
       "too many bits per sample."},
      {"65535 bits", [](TiffFile& s) { s.Set(kBitsPerSample, kShort, {65535}); },
       "too many bits per sample."},
      {"sample format 3 (half float)", [](TiffFile& s) { s.Set(kSampleFormat, kShort, {3}); },
       "unsupported sample format."},
      {"sample format 4 (undefined)", [](TiffFile& s) { s.Set(kSampleFormat, kShort, {4}); },
       "unsupported sample format."},
      {"sample format 0", [](TiffFile& s) { s.Set(kSampleFormat, kShort, {0}); },
       "unsupported sample format."},
      {"planar 2", [](TiffFile& s) { s.Set(kPlanarConfiguration, kShort, {2}); },
       "bad planar configuration."},
      {"planar 0", [](TiffFile& s) { s.Set(kPlanarConfiguration, kShort, {0}); },
       "bad planar configuration."},
      {"fill order 0", [](TiffFile& s) { s.Set(kFillOrder, kShort, {0}); }, "bad fill order."},
      {"fill order 3", [](TiffFile& s) { s.Set(kFillOrder, kShort, {3}); }, "bad fill order."},
      {"compression 0", [](TiffFile& s) { s.Set(kCompression, kShort, {0}); },
       "unknown image compression method."},
      {"compression 7 (JPEG)", [](TiffFile& s) { s.Set(kCompression, kShort, {7}); },
       "unknown image compression method."},
      {"compression 32771", [](TiffFile& s) { s.Set(kCompression, kShort, {32771}); },
       "unknown image compression method."},
      {"predictor 0", [](TiffFile& s) { s.Set(kPredictor, kShort, {0}); },
       "unknown differencing predictor."},
      {"predictor 3", [](TiffFile& s) { s.Set(kPredictor, kShort, {3}); },
       "unknown differencing predictor."},
  };
  // Each case starts from a fresh valid 3 x 2 file and applies one edit, so exactly one fault is
  // present.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffFile tiff = ImageFile(Image(3, 2));
    c.edit(tiff);
    const std::string path = Write(tiff);
    EXPECT_TRUE(IsFault(ReadAttributes(path), path, c.message));
    // The same message from both the attribute call and a row call shows that these checks run in
    // the step the two calls share, before any line or strip handling.
    EXPECT_TRUE(IsFault(ReadLine(path, 0), path, c.message));
  }
}

// Values that pass: the photometric ones that change nothing in decoding,
// and entries of an unusable type or count, which count as absent.
TEST_F(TiffContainer, AcceptedAttributeValues) {
  struct Case {
    const char* name;
    std::function<void(TiffFile&)> edit;
    int bits;
  };
  // The expected depth is 8 in every case. So an entry of an unusable type or count leaves the
  // depth and the decoding as if the entry were absent, and SamplesPerPixel 0 is accepted.
  const Case cases[] = {
      {"photometric 0 is not inverted",
       [](TiffFile& s) { s.Set(kPhotometricInterpretation, kShort, {0}); }, 8},
      {"photometric 3 keeps palette indices",
       [](TiffFile& s) { s.Set(kPhotometricInterpretation, kShort, {3}); }, 8},
      {"photometric 4", [](TiffFile& s) { s.Set(kPhotometricInterpretation, kShort, {4}); }, 8},
      {"0 samples per pixel", [](TiffFile& s) { s.Set(kSamplesPerPixel, kShort, {0}); }, 8},
      {"samples per pixel LONG is absent",
       [](TiffFile& s) { s.Set(kSamplesPerPixel, kLong, {3}); }, 8},
      {"planar configuration count 2 is absent",
       [](TiffFile& s) { s.Set(kPlanarConfiguration, kShort, {2, 2}); }, 8},
      {"compression LONG is absent", [](TiffFile& s) { s.Set(kCompression, kLong, {7}); }, 8},
      {"predictor BYTE is absent", [](TiffFile& s) { s.Set(kPredictor, kByte, {3}); }, 8},
      {"sample format 1, unsigned", [](TiffFile& s) { s.Set(kSampleFormat, kShort, {1}); }, 8},
      {"sample format 2, signed", [](TiffFile& s) { s.Set(kSampleFormat, kShort, {2}); }, 8},
      {"fill order count 0 is absent",
       [](TiffFile& s) { s.Set(kFillOrder, kShort, {3}).count = 0; }, 8},
  };
  // One image serves every case; each case edits its own fresh copy of the tags.
  const TiffImage image = Image(3, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffFile tiff = ImageFile(image);
    c.edit(tiff);
    const std::string path = Write(tiff);
    EXPECT_EQ(ReadAttributes(path).bits, c.bits);
    // PhotometricInterpretation 0, 3 and 4 must give back the stored samples unchanged, with no
    // inversion or palette lookup.
    EXPECT_EQ(tiff_test::ReadAllRows(path), RowsOf(image.pixels, 3));
  }
}

// Every call tells the sample format it read: signed only for a usable
// SampleFormat 2; no tag, or one of the wrong type or count, is unsigned.
TEST_F(TiffContainer, EveryCallTellsTheSampleFormat) {
  struct Case {
    const char* name;
    // An empty list means no SampleFormat entry is written at all. In that case `type` is ignored.
    std::vector<std::uint32_t> values;  // empty: no tag
    std::uint16_t type;
    TiffSampleFormat format;
  };
  const Case cases[] = {
      {"no tag", {}, kShort, TiffSampleFormat::kUnsigned},
      {"1", {1}, kShort, TiffSampleFormat::kUnsigned},
      {"2", {2}, kShort, TiffSampleFormat::kSigned},
      {"2 as LONG is absent", {2}, kLong, TiffSampleFormat::kUnsigned},
      {"2 twice is absent", {2, 2}, kShort, TiffSampleFormat::kUnsigned},
  };
  // A 3 x 4 image in two strips of 2 rows, so the row calls below read from both strips.
  TiffImage image = Image(3, 4, 2);
  image.bits = 16;
  // Twelve samples, one per pixel of the 3 x 4 image. Values such as 32768, 40000 and 65535 would
  // come out different if the reader reinterpreted them as signed.
  image.pixels = {0, 32767, 32768, 65535, 1, 2, 40000, 3, 4, 5, 6, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffFile tiff = ImageFile(image);
    if (!c.values.empty()) tiff.Set(kSampleFormat, c.type, c.values);
    const std::string path = Write(tiff);
    EXPECT_EQ(ReadAttributes(path).format, c.format);
    EXPECT_EQ(ReadLine(path, 1).format, c.format);
    TiffReader reader;
    std::vector<std::uint16_t> rows(12);
    // The output starts as the opposite of the expected format. The check after each call can then
    // only pass if the call wrote the value.
    TiffSampleFormat format = c.format == TiffSampleFormat::kSigned ? TiffSampleFormat::kUnsigned
                                                                    : TiffSampleFormat::kSigned;
    ReadTiffRow(reader, path.c_str(), 2, nullptr, nullptr, rows.data(), 3, nullptr, &format);
    EXPECT_EQ(format, c.format);
    format = c.format == TiffSampleFormat::kSigned ? TiffSampleFormat::kUnsigned
                                                   : TiffSampleFormat::kSigned;
    // Reads all four rows into the 12-element buffer, so the check below compares the whole image.
    ReadTiffRows(reader, path.c_str(), 0, 4, nullptr, nullptr, rows.data(), 3, nullptr, nullptr,
                 &format);
    EXPECT_EQ(format, c.format);
    // The rows as stored, whatever the format.
    EXPECT_EQ(rows, image.pixels);
  }
}

// BitsPerSample of the wrong type or count gives the default depth 1.
TEST_F(TiffContainer, UnusableBitsPerSampleMeansOneBit) {
  for (const bool as_long : {true, false}) {
    // One 8-pixel row stored in a single byte; it is read as 8 bits only if the BitsPerSample
    // entry is usable.
    TiffFile tiff = FileWithStrips(8, 1, 1, {"\xA5"});
    if (as_long) {
      tiff.Set(kBitsPerSample, kLong, {8});
    } else {
      tiff.Set(kBitsPerSample, kShort, {8, 8});
    }
    const std::string path = Write(tiff);
    const ReadResult result = ReadLine(path, 0);
    EXPECT_EQ(result.bits, 1);
    // At depth 1 the byte 0xA5 is 10100101 in binary. Read from the highest bit down, it gives one
    // sample per bit, which is this row.
    EXPECT_EQ(result.row, (std::vector<std::uint16_t>{1, 0, 1, 0, 0, 1, 0, 1}));
  }
}

TEST_F(TiffContainer, WithoutOptionalTagsAnImageIsOneBitUncompressedOneStrip) {
  // At depth 1, each 10-pixel row takes 2 bytes, because every row starts on a byte boundary. For
  // row 0, 0xB3 0x40 gives the bits 10110011 01, and the last 6 bits of 0x40 are dropped. Row 1
  // comes from 0x0F 0xFF in the same way.
  TiffFile tiff = FileWithStrips(10, 2, 2, {std::string("\xB3\x40\x0F\xFF", 4)});
  // Removing RowsPerStrip as well puts both rows in the single strip given here.
  for (std::uint16_t tag : {kBitsPerSample, kSamplesPerPixel, kPlanarConfiguration, kFillOrder,
                            kCompression, kPredictor, kRowsPerStrip})
    tiff.Remove(tag);
  const std::string path = Write(tiff);
  EXPECT_EQ(ReadAttributes(path).bits, 1);
  EXPECT_EQ(ReadLine(path, 0).row, (std::vector<std::uint16_t>{1, 0, 1, 1, 0, 0, 1, 1, 0, 1}));
  EXPECT_EQ(ReadLine(path, 1).row, (std::vector<std::uint16_t>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
}

TEST_F(TiffContainer, TagsInAnyOrderAndTheFirstOfTwoEntriesCounts) {
  const TiffImage image = Image(4, 3, 2);
  TiffFile tiff = ImageFile(image);
  // Reversing, then rotating by 5, moves the tags out of ascending order. The read must not depend
  // on where an entry sits.
  std::reverse(tiff.entries.begin(), tiff.entries.end());
  std::rotate(tiff.entries.begin(), tiff.entries.begin() + 5, tiff.entries.end());
  EXPECT_EQ(tiff_test::ReadAllRows(Write(tiff)), RowsOf(image.pixels, 4));

  // A later duplicate is ignored...
  TiffFile later = ImageFile(image);
  // These entries come after the valid width and depth. If the reader took them, the width would
  // be 2 and the depth 17, which is a fault. The unchanged rows show the later entries were never
  // used.
  later.entries.push_back(Entry(kImageWidth, kShort, {2}));
  later.entries.push_back(Entry(kBitsPerSample, kShort, {17}));
  EXPECT_EQ(tiff_test::ReadAllRows(Write(later)), RowsOf(image.pixels, 4));

  // ...and an earlier one wins, even when it is unusable.
  TiffFile earlier = ImageFile(image);
  // Both entries go in front of the valid ones; width is inserted last, so it ends up first. The
  // LONG BitsPerSample counts as absent, yet it still hides the valid 8 that follows, so the depth
  // falls back to 1.
  earlier.entries.insert(earlier.entries.begin(), Entry(kBitsPerSample, kLong, {8}));
  earlier.entries.insert(earlier.entries.begin(), Entry(kImageWidth, kShort, {2}));
  const ReadResult result = ReadAttributes(Write(earlier));
  EXPECT_EQ(result.width, 2);
  EXPECT_EQ(result.bits, 1);
}

// A file with two faults reports the one found by the earlier step.  Each
// entry is a fault of a later step than the one before it.
TEST_F(TiffContainer, EarlierStepsFaultWins) {
  // The entries are listed in the order the reader detects them. Each is either a tag edit made
  // before MakeTiff or a byte edit made after it.
  struct Fault {
    const char* message;
    std::function<void(TiffFile&)> edit;
    std::function<void(std::string&)> edit_bytes;
    // The line to request. 0 means the default last row chosen by `make`; only the line fault uses
    // a nonzero value, 3, which lies past the 3-row image.
    int line;  // for faults found only with a row request
    // Two faults in one group touch the same tag, so combining them would leave only one fault.
    // Such pairs are skipped.
    const char* group;  // faults of one group edit the same thing
  };
  const Fault faults[] = {
      {"bad magic number.", nullptr, [](std::string& b) { b[2] = 43; }, 0, "header"},
      {"primary image attribute not found.",
       [](TiffFile& s) { s.Remove(kPhotometricInterpretation); }, nullptr, 0, "photometric"},
      {"too large image size.", [](TiffFile& s) { s.Set(kImageWidth, kLong, {0x80000000u}); },
       nullptr, 0, "width"},
      {"bad photometric interpretation.",
       [](TiffFile& s) { s.Set(kPhotometricInterpretation, kShort, {2}); }, nullptr, 0,
       "photometric"},
      {"too many samples per pixel.", [](TiffFile& s) { s.Set(kSamplesPerPixel, kShort, {3}); },
       nullptr, 0, "samples"},
      {"too many bits per sample.", [](TiffFile& s) { s.Set(kBitsPerSample, kShort, {17}); },
       nullptr, 0, "bits"},
      {"unsupported sample format.", [](TiffFile& s) { s.Set(kSampleFormat, kShort, {3}); },
       nullptr, 0, "format"},
      {"bad planar configuration.",
       [](TiffFile& s) { s.Set(kPlanarConfiguration, kShort, {2}); }, nullptr, 0, "planar"},
      {"bad fill order.", [](TiffFile& s) { s.Set(kFillOrder, kShort, {3}); }, nullptr, 0, "fill"},
      {"unknown image compression method.",
       [](TiffFile& s) { s.Set(kCompression, kShort, {7}); }, nullptr, 0, "compression"},
      {"unknown differencing predictor.", [](TiffFile& s) { s.Set(kPredictor, kShort, {3}); },
       nullptr, 0, "predictor"},
      {"bad line position.", nullptr, nullptr, 3, "line"},
      {"bad rows per strip.", [](TiffFile& s) { s.Set(kRowsPerStrip, kShort, {0}); }, nullptr, 0,
       "rows"},
      {"strip offset not found.", [](TiffFile& s) { s.Remove(kStripOffsets); }, nullptr, 0,
       "offsets"},
      {"bad number of strip offset.", [](TiffFile& s) { s.Find(kStripOffsets)->count = 2; },
       nullptr, 0, "offsets"},
      {"strip bytes count not found.",
       [](TiffFile& s) { s.Find(kStripByteCounts)->type = kRational; }, nullptr, 0, "counts"},
      {"bad number of strip bytes count.",
       [](TiffFile& s) { s.Find(kStripByteCounts)->count = 3; }, nullptr, 0, "counts"},
      {"too few codes.", [](TiffFile& s) { s.strips[0].pop_back(); }, nullptr, 2, "strip"},
  };
  // A 2 x 3 image in one strip; line 2 is its last row.
  const auto make = [](const std::vector<const Fault*>& chosen, int& line) {
    TiffFile tiff = ImageFile(Image(2, 3));
    line = 2;
    for (const Fault* f : chosen) {
      if (f->edit) f->edit(tiff);
      // Only the line fault changes the requested line; every other fault is read at row 2.
      if (std::string(f->group) == "line") line = f->line;
    }
    std::string bytes = MakeTiff(tiff);
    for (const Fault* f : chosen) {
      // Byte edits run after all tag edits, because the magic number exists only in the written
      // bytes.
      if (f->edit_bytes) f->edit_bytes(bytes);
    }
    return bytes;
  };
  const std::size_t count = std::size(faults);
  for (std::size_t i = 0; i < count; ++i) {
    int line = 0;
    const std::string path = Write(make({&faults[i]}, line));
    // First each fault alone must give its own message, so each edit really produces the fault it
    // names.
    EXPECT_TRUE(IsFault(ReadLine(path, line), path, faults[i].message)) << faults[i].message;
    for (std::size_t j = i + 1; j < count; ++j) {
      // For every later fault j in another group, the pair must still report fault i. This proves
      // that i's step runs before j's step. The order includes the line position being checked
      // before rows per strip and the strip tables.
      if (std::string(faults[i].group) == faults[j].group) continue;
      SCOPED_TRACE(std::string(faults[i].message) + " with " + faults[j].message);
      const std::string both = Write(make({&faults[i], &faults[j]}, line));
      EXPECT_TRUE(IsFault(ReadLine(both, line), both, faults[i].message));
    }
  }
}

TEST_F(TiffContainer, OutputsAreStoredOnlyAfterTheAttributeChecks) {
  TiffFile bad_bits = ImageFile(Image(3, 2));
  // Predictor 3 is a fault in the attribute checks, which the raw ReadTiffLine call reports by
  // throwing `fault::Fault`.
  bad_bits.Set(kPredictor, kShort, {3});
  std::string path = Write(bad_bits);
  TiffReader reader;
  int width = -7, height = -7, bits = -7;
  EXPECT_THROW(ReadTiffLine(reader, path.c_str(), &width, &height, &bits, nullptr, 0), fault::Fault);
  // The outputs keep -7, so nothing is written to them until every attribute check has passed.
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_EQ(bits, -7);

  // A fault in the strip comes after the attributes were handed out.
  TiffFile no_strips = ImageFile(Image(3, 2));
  // Attributes are valid but the strip offsets are missing, so the fault comes in the strip step.
  no_strips.Remove(kStripOffsets);
  path = Write(no_strips);
  std::uint16_t* row = nullptr;
  EXPECT_THROW(ReadTiffLine(reader, path.c_str(), &width, &height, &bits, &row, 0), fault::Fault);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(bits, 8);
  // Width, height and depth were already stored when the strip fault was thrown, but no row array
  // was handed out.
  EXPECT_EQ(row, nullptr);
}

TEST_F(TiffContainer, AttributeCallsExamineNeitherLineNorStrips) {
  TiffFile tiff = ImageFile(Image(3, 2));
  tiff.Remove(kStripOffsets);
  tiff.Remove(kStripByteCounts);
  // RowsPerStrip 0 and both strip tables removed would each fault in a row read.
  tiff.Set(kRowsPerStrip, kShort, {0});
  const std::string path = Write(tiff);
  // The line is passed to the attribute call too, including values outside the image and at the
  // int extremes, and none of them is checked.
  for (int line : {0, -1, 2, INT_MIN, INT_MAX}) {
    const ReadResult result = ReadAttributes(path, line);
    EXPECT_EQ(result.Message(), "") << line;
    EXPECT_EQ(result.width, 3);
  }
  // The same file faults as soon as a row is asked for, so the attribute call did skip those
  // checks.
  EXPECT_TRUE(IsFault(ReadLine(path, 0), path, "bad rows per strip."));
}

TEST_F(TiffContainer, LineOutsideTheImage) {
  const TiffImage image = Image(3, 4);
  const std::string path = Write(ImageFile(image));
  for (int line : {-1, 4, 5, INT_MIN, INT_MAX})
    EXPECT_TRUE(IsFault(ReadLine(path, line), path, "bad line position.")) << line;
  EXPECT_EQ(ReadLine(path, 3).row, RowsOf(image.pixels, 3)[3]);
}

TEST_F(TiffContainer, RowsPerStripAtOrAboveTheHeightMeansOneStrip) {
  const TiffImage image = Image(3, 4);
  struct Case {
    const char* name;
    // A type of 0 means the RowsPerStrip entry is removed; otherwise `values` are stored with that
    // type.
    std::uint16_t type;  // 0: no RowsPerStrip entry
    std::vector<std::uint32_t> values;
  };
  // A missing entry, a value at or above the height, and an entry of unusable count or type all
  // mean one strip of 4 rows. This includes 65535 as SHORT and 2^32 - 1 as LONG.
  const Case cases[] = {
      {"absent", 0, {}},
      {"the height", kShort, {4}},
      {"above the height", kShort, {5}},
      {"65535", kShort, {65535}},
      {"2^32 - 1", kLong, {0xFFFFFFFFu}},
      {"count 2 is absent", kLong, {1, 1}},
      {"BYTE is absent", kByte, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffFile tiff = ImageFile(image);
    if (c.type == 0) {
      tiff.Remove(kRowsPerStrip);
    } else {
      tiff.Set(kRowsPerStrip, c.type, c.values);
    }
    const std::string path = Write(tiff);
    EXPECT_EQ(tiff_test::ReadAllRows(path), RowsOf(image.pixels, 3));

    // One strip means exactly one offset and one byte count.
    tiff.Find(kStripOffsets)->fill = Fill::kValues;
    tiff.Find(kStripOffsets)->values = {8, 8};
    const std::string two = Write(tiff);
    EXPECT_TRUE(IsFault(ReadLine(two, 0), two, "bad number of strip offset."));
  }
}

TEST_F(TiffContainer, RowsPerStripZeroIsRefused) {
  // Zero is refused whether it is stored as SHORT or as LONG.
  for (const std::uint16_t type : {kShort, kLong}) {
    TiffFile tiff = ImageFile(Image(3, 4));
    tiff.Set(kRowsPerStrip, type, {0});
    const std::string path = Write(tiff);
    EXPECT_TRUE(IsFault(ReadLine(path, 0), path, "bad rows per strip."));
  }
}

// Strip tables of both types, with the values in the entry (one LONG, up to
// two SHORTs) or elsewhere, in both byte orders.
TEST_F(TiffContainer, StripTablesOfEveryForm) {
  for (const bool little_endian : {true, false}) {
    for (const std::uint16_t type : {kShort, kLong}) {
      // With height 6, 6, 3 and 2 rows per strip give 1, 2 and 3 strips. A table fits in the
      // entry's 4-byte value field only with one LONG or up to two SHORTs; larger tables are
      // stored elsewhere in the file.
      for (const std::uint32_t rows_per_strip : {6u, 3u, 2u}) {  // 1, 2 and 3 strips
        SCOPED_TRACE(std::string(little_endian ? "II" : "MM") + (type == kShort ? " SHORT" : " LONG") +
                     " rows per strip " + std::to_string(rows_per_strip));
        const TiffImage image = Image(5, 6, rows_per_strip, little_endian);
        TiffFile tiff = ImageFile(image);
        // Both tables get the same type. This loop covers every pairing of byte order, value type
        // and table placement.
        tiff.Find(kStripOffsets)->type = type;
        tiff.Find(kStripByteCounts)->type = type;
        EXPECT_EQ(tiff_test::ReadAllRows(Write(tiff)), RowsOf(image.pixels, 5));
      }
    }
  }
}

TEST_F(TiffContainer, StripTableFaults) {
  struct Case {
    const char* name;
    std::function<void(TiffFile&)> edit;
    const char* message;
  };
  // The count cases use an image with 3 strips: 5 rows at 2 rows per strip gives strips of 2, 2
  // and 1 rows. RATIONAL and BYTE tables count as not found, while a present table with the wrong
  // number of elements gets the count message.
  const Case cases[] = {
      {"no offsets", [](TiffFile& s) { s.Remove(kStripOffsets); }, "strip offset not found."},
      {"offsets BYTE", [](TiffFile& s) { s.Find(kStripOffsets)->type = kByte; },
       "strip offset not found."},
      {"2 offsets for 3 strips", [](TiffFile& s) { s.Find(kStripOffsets)->count = 2; },
       "bad number of strip offset."},
      {"4 offsets for 3 strips", [](TiffFile& s) { s.Find(kStripOffsets)->count = 4; },
       "bad number of strip offset."},
      {"no byte counts", [](TiffFile& s) { s.Remove(kStripByteCounts); },
       "strip bytes count not found."},
      {"byte counts RATIONAL", [](TiffFile& s) { s.Find(kStripByteCounts)->type = kRational; },
       "strip bytes count not found."},
      {"1 byte count for 3 strips", [](TiffFile& s) { s.Find(kStripByteCounts)->count = 1; },
       "bad number of strip bytes count."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffFile tiff = ImageFile(Image(3, 5, 2));
    c.edit(tiff);
    const std::string path = Write(tiff);
    EXPECT_TRUE(IsFault(ReadLine(path, 4), path, c.message));
  }
}

// Rows 0..4 in strips of 2, 2 and 1 rows.  Surplus or missing bytes in a
// strip are found only when its last row is read.
TEST_F(TiffContainer, StripEndsAreCheckedAtTheirLastRowOnly) {
  const TiffImage image = Image(3, 5, 2);
  const auto rows = RowsOf(image.pixels, 3);
  const std::string path = Write(ImageFile(image));
  // The unedited file gives every row back first, so any later fault comes from the edited byte
  // alone.
  for (int y = 0; y < 5; ++y) EXPECT_EQ(ReadLine(path, y).row, rows[static_cast<std::size_t>(y)]);

  for (const std::size_t strip : {std::size_t{0}, std::size_t{2}}) {
    // Strip 0 holds rows 0 and 1; strip 2 holds only row 4. For strip 2 the first row is also the
    // last, so only the fault check applies.
    const int first = static_cast<int>(strip) * 2;
    const int last = strip == 0 ? 1 : 4;

    TiffFile surplus = ImageFile(image);
    // One extra byte: strip 0 now has 7 bytes for its 6 bytes of rows. Row 0 still reads, and row
    // 1, its last row, reports the surplus.
    surplus.strips[strip] += '\0';
    const std::string surplus_path = Write(surplus);
    if (first != last) {
      EXPECT_EQ(ReadLine(surplus_path, first).row, rows[static_cast<std::size_t>(first)]);
    }
    EXPECT_TRUE(IsFault(ReadLine(surplus_path, last), surplus_path, "too many codes."));

    // Written to the same path as the surplus file, after all reads of that file are done.
    TiffFile short_strip = ImageFile(image);
    // One byte missing: row 0 of strip 0 still has its 3 bytes, and only row 1 reports too few
    // codes.
    short_strip.strips[strip].pop_back();
    const std::string short_path = Write(short_strip);
    if (first != last) {
      EXPECT_EQ(ReadLine(short_path, first).row, rows[static_cast<std::size_t>(first)]);
    }
    EXPECT_TRUE(IsFault(ReadLine(short_path, last), short_path, "too few codes."));
  }
}

// The written file ends with the IFD.  Every cut removes a byte the reader
// needs except in the next-IFD link: the search for the SampleFormat entry,
// which these files lack, passes over every entry whole.
TEST_F(TiffContainer, EveryCutFileIsAnUnexpectedEnd) {
  for (const bool with_predictor : {true, false}) {
    SCOPED_TRACE(with_predictor ? "last entry Predictor" : "no Predictor entry");
    TiffFile tiff = ImageFile(Image(3, 5, 2, false));
    // The test needs Predictor as the last entry. It then runs once with that entry and once
    // without, so cuts also fall inside the entry that becomes last once Predictor is removed.
    ASSERT_EQ(tiff.entries.back().tag, kPredictor);
    if (!with_predictor) tiff.Remove(kPredictor);
    const std::string bytes = MakeTiff(tiff);
    // The last 4 bytes are the next-IFD link, which the reader never needs. Every shorter length
    // cuts the IFD or leaves the IFD offset pointing past the end.
    const std::size_t needed = bytes.size() - 4;
    for (std::size_t size = 0; size < needed; ++size) {
      const std::string path = Write(bytes.substr(0, size));
      // Cuts before or inside the IFD fail for attribute calls as well as row calls, always with
      // the end-of-file message.
      EXPECT_TRUE(IsFault(ReadAttributes(path), path, "unexpected end of file.")) << size;
      EXPECT_TRUE(IsFault(ReadLine(path, 4), path, "unexpected end of file.")) << size;
    }
    // A cut inside the link alone leaves a readable file, even for row 4 in the last strip.
    for (std::size_t size = needed; size < bytes.size(); ++size)
      EXPECT_EQ(ReadLine(Write(bytes.substr(0, size)), 4).Message(), "") << size;
  }
}

TEST_F(TiffContainer, PositionsBeyondTheEndOfTheFile) {
  // IFD beyond the end.
  std::string bytes = MakeTiff(ImageFile(Image(2, 2)));
  // Header bytes 4 to 7 hold the IFD offset; setting them all to 0xFF points it far past the end
  // of the file.
  bytes[4] = bytes[5] = bytes[6] = bytes[7] = '\xFF';
  std::string path = Write(bytes);
  EXPECT_TRUE(IsFault(ReadAttributes(path), path, "unexpected end of file."));

  // Strip table beyond the end.
  TiffFile table = ImageFile(Image(2, 6, 2));
  // A 2 x 6 image at 2 rows per strip has 3 byte counts, too many to fit in the entry. So the
  // value field is the position of the table, here 65536, past the end of this small file.
  table.Find(kStripByteCounts)->value_field = 0x10000;
  path = Write(table);
  EXPECT_TRUE(IsFault(ReadLine(path, 0), path, "unexpected end of file."));

  // Strip data beyond the end, or running past it inside its byte count.
  TiffFile strip = ImageFile(Image(2, 2));
  strip.Find(kStripOffsets)->fill = Fill::kValues;
  // An offset far past the end: the fault comes when the row's bytes are read, not as a wrapped or
  // negative position.
  strip.Find(kStripOffsets)->values = {0x7FFFFFF0u};
  path = Write(strip);
  EXPECT_TRUE(IsFault(ReadLine(path, 0), path, "unexpected end of file."));
  TiffFile tail = ImageFile(Image(2, 2));
  tail.Find(kStripOffsets)->fill = Fill::kValues;
  tail.Find(kStripOffsets)->values = {0};
  tail.Find(kStripByteCounts)->fill = Fill::kValues;
  // A byte count of 1000 lets the strip run past the end of the file, so the end of the file, not
  // the count, stops the read.
  tail.Find(kStripByteCounts)->values = {1000};
  // Two bytes before the end: the first row still lies in the file.
  tail.Find(kStripOffsets)->values = {static_cast<std::uint32_t>(MakeTiff(tail).size() - 2)};
  path = Write(tail);
  EXPECT_EQ(ReadLine(path, 0).Message(), "");
  // Row 1's bytes begin at the end of the file, so this read hits the end.
  EXPECT_TRUE(IsFault(ReadLine(path, 1), path, "unexpected end of file."));

  // Seeking beyond the end is no fault by itself: a 0-bit row needs no byte.
  TiffFile empty = FileWithStrips(4, 1, 1, {""});
  // At 0 bits per sample a row needs no bytes, so the offset at 0xFFFFFFFF is never read from.
  empty.Set(kBitsPerSample, kShort, {0});
  empty.Find(kStripOffsets)->fill = Fill::kValues;
  empty.Find(kStripOffsets)->values = {0xFFFFFFFFu};
  path = Write(empty);
  // Each of the 4 samples comes back as 0.
  EXPECT_EQ(ReadLine(path, 0).row, std::vector<std::uint16_t>(4, 0));
}

// A strip table whose offset lies just below 2^32: the element's position
// must not wrap around to the start of the file.
TEST_F(TiffContainer, StripTableOffsetNearTheTopDoesNotWrap) {
  for (const std::uint16_t type : {kShort, kLong}) {
    TiffFile tiff = ImageFile(Image(2, 6, 2));
    tiff.Find(kStripOffsets)->type = type;
    tiff.Find(kStripOffsets)->value_field = type == kShort ? 0xFFFFFFFEu : 0xFFFFFFFCu;
    const std::string path = Write(tiff);
    EXPECT_TRUE(IsFault(ReadLine(path, 5), path, "unexpected end of file."));
  }
}

// Row 65536 of a 65536-byte-wide strip starts 2^32 bytes into the strip; a
// wrapped product would read the strip's first row and succeed.
TEST_F(TiffContainer, SkippedBytesDoNotWrap) {
  const std::uint32_t width = 65536;
  // Height 65537 in one strip, but the strip holds only 65536 bytes, which is row 0. Every other
  // row lies beyond its bytes.
  TiffFile tiff = FileWithStrips(width, width + 1, width + 1, {std::string(width, '\x11')});
  const std::string path = Write(tiff);
  // 65536 rows of 65536 bytes puts the start of row 65536 at 2^32. A 32-bit product would wrap to
  // 0 and return row 0.
  EXPECT_TRUE(IsFault(ReadLine(path, static_cast<int>(width)), path, "too few codes."));
  // Row 0 fits within the strip and reads normally, so the fault above comes only from the row
  // position.
  EXPECT_EQ(ReadLine(path, 0).row, std::vector<std::uint16_t>(width, 0x11));
}

// A byte count of 2^31 or more is a large budget, not a negative one.
TEST_F(TiffContainer, ByteCountsAbove2To31) {
  TiffFile tiff = FileWithStrips(3, 2, 2, {"abcdef"});
  tiff.Find(kStripByteCounts)->fill = Fill::kValues;
  // A count of 2^31 has the top bit set. Read as a signed value it would be negative.
  tiff.Find(kStripByteCounts)->values = {0x80000000u};
  const std::string path = Write(tiff);
  EXPECT_EQ(ReadLine(path, 0).row, (std::vector<std::uint16_t>{'a', 'b', 'c'}));
  // Row 1 is the strip's last row, and the 6 bytes read leave most of the count unused. So the
  // surplus is reported, as for the extra byte in the strip-end test.
  EXPECT_TRUE(IsFault(ReadLine(path, 1), path, "too many codes."));
}

// The widest image, 2^31 - 1 samples, is valid; its row buffer needs
// 2^32 - 2 bytes, which the test below refuses the reader.
TEST_F(TiffContainer, WidestImage) {
  TiffFile tiff = FileWithStrips(0x7FFFFFFFu, 1, 1, {"x"});
  // 16 bits per sample makes each of the 2^31 - 1 samples 2 bytes.
  tiff.Set(kBitsPerSample, kShort, {16});
  const ReadResult result = ReadAttributes(Write(tiff));
  EXPECT_EQ(result.Message(), "");
  // Only the attributes are read, so no row buffer is allocated and the size is accepted.
  EXPECT_EQ(result.width, 0x7FFFFFFF);
}

// Virtual memory in use by this process, in bytes.
rlim_t AddressSpaceInUse() {
  // The first number in /proc/self/statm is the process's total size in pages. If the file cannot
  // be read, `pages` stays 0.
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  // Pages times the page size gives bytes; both are converted to rlim_t before multiplying.
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// The row buffer for the widest image cannot be had under an address-space
// limit 1 GiB above what the process uses.
TEST(TiffContainerDeathTest, RowAllocationFailure) {
  // A death test: the lambda runs in a child process, so the lowered limit does not reach the rest
  // of the test binary.
  tiff_test::ScratchDir dir;
  TiffFile tiff = FileWithStrips(0x7FFFFFFFu, 1, 1, {"x"});
  tiff.Set(kBitsPerSample, kShort, {16});
  const std::string path = dir.Write("wide.tif", MakeTiff(tiff));
  const auto read_under_limit = [&path] {
    // The soft limit is 1 GiB above current use and the hard limit is left unlimited. The 2^32 - 2
    // byte row buffer for this image cannot fit under it.
    const rlimit limit{AddressSpaceInUse() + (rlim_t{1} << 30), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    std::uint16_t* row = nullptr;
    TiffReader reader;
    try {
      ReadTiffLine(reader, path.c_str(), nullptr, nullptr, nullptr, &row, 0);
    } catch (const fault::Fault& fault) {
      // Prints the fault as "file : message" on stderr, where EXPECT_EXIT matches it.
      std::fprintf(stderr, "%s : %s\n", TiffFaultFile(fault).c_str(), TiffFaultMessage(fault).c_str());
      std::_Exit(TiffFaultFile(fault) == path ? 3 : 4);
    }
    std::_Exit(5);
  };
  // The expected text is a regular expression, so each '.' in it matches any character.
  EXPECT_EXIT(read_under_limit(), ::testing::ExitedWithCode(3),
              "wide.tif : cell memory allocation error.");
}

}  // namespace
