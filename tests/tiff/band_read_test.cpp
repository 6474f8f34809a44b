// The read of a band of rows in one open: each strip decoded once, from the
// first row's strip down to the last row, or on from where the previous
// band ended in it.  Every row must be the row a single-row read gives,
// whatever the coding, the strip layout and where the bands start and end;
// a band that reaches a bad row is a fault.
#include <functional>

#include "tiff/tiff_test_util.h"

namespace {

using namespace tiff_writer;
using Row = std::vector<std::uint16_t>;

TiffImage Pixels(std::uint32_t width, std::uint32_t height, int bits, std::uint32_t rows_per_strip) {
  TiffImage image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  image.pixels = tiff_test::TestPixels(width, height, bits, 7);
  image.rows_per_strip = rows_per_strip;
  return image;
}

// A short pattern over and over: LZW makes ever longer strings of it.
TiffImage Repeating(std::uint32_t width, std::uint32_t height) {
  TiffImage image = Pixels(width, height, 16, 0);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint16_t>(i % 7 < 4 ? 0 : 1000 * (i % 3));
  return image;
}

// PackBits as a writer may code a whole strip, rows or no rows: repeats of
// three or more bytes as runs, the rest as literal runs of up to 128 bytes.
std::string PackBitsAcrossRows(const std::string& bytes) {
  std::string out;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t r = 1;
    while (i + r < n && r < 128 && bytes[i + r] == bytes[i]) ++r;
    if (r >= 3) {
      out += static_cast<char>(257 - r);
      out += bytes[i];
      i += r;
      continue;
    }
    std::size_t j = i;
    while (j < n && j - i < 128 &&
           !(j + 2 < n && bytes[j] == bytes[j + 1] && bytes[j] == bytes[j + 2]))
      ++j;
    out += static_cast<char>(j - i - 1);
    out.append(bytes, i, j - i);
    i = j;
  }
  return out;
}

// Rows first .. first + count - 1 in one call, or the fault's message.
std::string ReadBand(const std::string& path, int first, int count, std::uint32_t width,
                     std::vector<Row>& rows, TiffResume* resume = nullptr) {
  TiffReader reader;
  Row band(static_cast<std::size_t>(count) * width + 1);
  try {
    int got_width = 0;
    ReadTiffRows(reader, path.c_str(), first, count, nullptr, nullptr, band.data(), width,
                 &got_width, resume);
    EXPECT_EQ(got_width, static_cast<int>(width));
  } catch (const fault::Fault& fault) {
    return TiffFaultMessage(fault);
  }
  rows.clear();
  for (int i = 0; i < count; ++i) {
    rows.emplace_back(band.begin() + static_cast<std::ptrdiff_t>(i) * width,
                      band.begin() + static_cast<std::ptrdiff_t>(i + 1) * width);
  }
  return "";
}

struct File {
  std::string name;
  std::function<bool(const tiff_test::ScratchDir&, std::string&)> make;
};

// Every coding and strip layout the reader knows, 12 rows each.
std::vector<File> Files() {
  const auto plain = [](TiffImage image) {
    return [image](const tiff_test::ScratchDir& dir, std::string& path) {
      path = dir.Write("image.tif", MakeTiff(image));
      return true;
    };
  };
  // Coded by tiffcp from a plain image.
  const auto coded = [](TiffImage image, const std::string& coding, int rows_per_strip) {
    return [=](const tiff_test::ScratchDir& dir, std::string& path) {
      TiffFile file = ImageFile(image);
      file.Remove(kPredictor);
      const std::string in = dir.Write("plain.tif", MakeTiff(file));
      path = dir.PathOf("image.tif");
      return tiff_test::RunTiffcp({"-c", coding, "-r", std::to_string(rows_per_strip)}, in, path);
    };
  };
  // Uncompressed 16-bit strips of five rows, stored in another order or
  // apart.
  const auto placed = [](std::vector<std::size_t> order, std::string gap) {
    return [=](const tiff_test::ScratchDir& dir, std::string& path) {
      TiffFile file = ImageFile(Pixels(37, 12, 16, 5));
      PlaceStrips(file, order, gap);
      path = dir.Write("image.tif", MakeTiff(file));
      return true;
    };
  };
  TiffImage big_endian = Pixels(37, 12, 16, 5);
  big_endian.little_endian = false;
  TiffImage reversed = Pixels(37, 12, 16, 5);
  reversed.fill_order = 2;
  TiffImage predicted = Pixels(37, 12, 16, 5);
  predicted.predictor = true;
  const std::vector<File> files = {
      {"one strip, 16 bits", plain(Pixels(37, 12, 16, 0))},
      {"a row per strip", plain(Pixels(37, 12, 16, 1))},
      // Strips that do not follow one another in the file are never read
      // as one piece.
      {"strips apart", placed({0, 1, 2}, "gap!")},
      {"strips in reverse order", placed({2, 1, 0}, "")},
      {"five rows per strip, 12 bits", plain(Pixels(37, 12, 12, 5))},
      {"five rows per strip, 3 bits", plain(Pixels(37, 12, 3, 5))},
      {"big-endian", plain(big_endian)},
      {"fill order 2", plain(reversed)},
      {"predictor", plain(predicted)},
      {"LZW, one strip", coded(Pixels(300, 12, 16, 0), "lzw", 12)},
      {"LZW, four rows per strip", coded(Pixels(300, 12, 16, 0), "lzw", 4)},
      {"LZW with predictor, one strip", coded(Pixels(300, 12, 16, 0), "lzw:2", 12)},
      {"PackBits, five rows per strip", coded(Pixels(300, 12, 8, 0), "packbits", 5)},
      {"PackBits, one strip", coded(Pixels(300, 12, 16, 0), "packbits", 12)},
      // Long strings that run over the rows' ends, and runs that do.
      {"LZW, one strip, long strings", coded(Repeating(300, 12), "lzw", 12)},
      {"PackBits, one strip, runs across the rows' ends",
       [](const tiff_test::ScratchDir& dir, std::string& path) {
         TiffFile file = ImageFile(Repeating(300, 12));
         file.strips[0] = PackBitsAcrossRows(file.strips[0]);
         file.Set(kCompression, kShort, {kPackBits});
         path = dir.Write("image.tif", MakeTiff(file));
         return true;
       }},
  };
  return files;
}

TEST(BandRead, EveryRowIsTheSingleRowRead) {
  // Bands read in turn with one resume point, as a volume reads them; a
  // band alone is read with a resume point that holds nothing.
  const std::vector<std::vector<std::pair<int, int>>> sequences = {
      {{0, 1}}, {{0, 12}}, {{3, 1}}, {{3, 4}}, {{4, 2}}, {{5, 5}}, {{9, 3}}, {{11, 1}}, {{2, 9}},
      {{0, 3}, {3, 2}, {5, 7}},
      {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1},
       {11, 1}},
      {{2, 2}, {4, 5}, {9, 3}},
      {{1, 2}, {6, 2}, {8, 1}},  // a gap: decoded from the strip's start again
      {{4, 3}, {0, 3}, {3, 4}},  // back to the top, then on
  };
  for (const File& f : Files()) {
    SCOPED_TRACE(f.name);
    tiff_test::ScratchDir dir;
    std::string path;
    ASSERT_TRUE(f.make(dir, path));
    const std::vector<Row> single = tiff_test::ReadAllRows(path);
    ASSERT_EQ(single.size(), 12u);
    const auto width = static_cast<std::uint32_t>(single[0].size());
    for (const auto& bands : sequences) {
      TiffResume resume;
      for (const auto& [first, count] : bands) {
        SCOPED_TRACE("rows " + std::to_string(first) + " + " + std::to_string(count));
        std::vector<Row> rows;
        ASSERT_EQ(ReadBand(path, first, count, width, rows, &resume), "");
        for (int i = 0; i < count; ++i)
          EXPECT_EQ(rows[static_cast<std::size_t>(i)], single[static_cast<std::size_t>(first + i)]);
      }
    }
    // Bands that leave the image are faults.
    std::vector<Row> rows;
    EXPECT_EQ(ReadBand(path, 10, 3, width, rows), "bad line position.");
    EXPECT_EQ(ReadBand(path, -1, 2, width, rows), "bad line position.");
  }
}

// The kept state is what the next band decodes from (spoil it, and the rows
// come out wrong), and it is trusted only for the same, unchanged file.
TEST(BandRead, AResumePointServesOnlyItsOwnFile) {
  tiff_test::ScratchDir dir;
  TiffFile file = ImageFile(Pixels(300, 12, 16, 0));
  file.Remove(kPredictor);
  const std::string in = dir.Write("plain.tif", MakeTiff(file));
  const std::string path = dir.PathOf("image.tif");
  ASSERT_TRUE(tiff_test::RunTiffcp({"-c", "lzw", "-r", "12"}, in, path));
  const std::vector<Row> single = tiff_test::ReadAllRows(path);
  std::vector<Row> rows;

  TiffResume resume;
  ASSERT_EQ(ReadBand(path, 0, 4, 300, rows, &resume), "");
  ASSERT_TRUE(resume.valid);
  ASSERT_NE(resume.kept(), nullptr);
  EXPECT_EQ(resume.kept()->next_row, 4u);
  // The stream's place moved, and the decoder's state of another place (the
  // end of rows 0 and 1) with this one's.
  TiffResume earlier;
  ASSERT_EQ(ReadBand(path, 0, 2, 300, rows, &earlier), "");
  ASSERT_TRUE(earlier.valid);
  const std::vector<std::function<void(TiffKept&)>> spoils = {
      [](TiffKept& kept) { kept.place.position += 3; },
      [&earlier](TiffKept& kept) { kept.place.decoder = earlier.kept()->place.decoder; },
  };
  for (const auto& spoil : spoils) {
    TiffResume spoiled = resume;
    spoil(*spoiled.kept());
    const std::string fault = ReadBand(path, 4, 2, 300, rows, &spoiled);
    EXPECT_TRUE(!fault.empty() || rows[0] != single[4]);
    EXPECT_FALSE(!fault.empty() && spoiled.valid);  // a fault leaves nothing to go on from
  }

  // The same bytes in another file, and this file rewritten with other
  // pixels: each decoded from its strip's start.
  const std::string copy = dir.Write("copy.tif", e2e::ReadFile(path));
  TiffResume other = resume;
  ASSERT_EQ(ReadBand(copy, 4, 2, 300, rows, &other), "");
  EXPECT_EQ(rows[0], single[4]);
  TiffImage changed_image = Pixels(300, 12, 16, 0);
  changed_image.pixels = tiff_test::TestPixels(300, 12, 16, 9);
  TiffFile changed = ImageFile(changed_image);
  changed.Remove(kPredictor);
  const std::string changed_in = dir.Write("changed.tif", MakeTiff(changed));
  ASSERT_TRUE(tiff_test::RunTiffcp({"-c", "lzw", "-r", "12"}, changed_in, path));
  const std::vector<Row> fresh = tiff_test::ReadAllRows(path);
  ASSERT_NE(fresh[4], single[4]);
  TiffResume stale = resume;
  ASSERT_EQ(ReadBand(path, 4, 2, 300, rows, &stale), "");
  EXPECT_EQ(rows[0], fresh[4]);
  EXPECT_EQ(rows[1], fresh[5]);
}

// A damaged strip: the band is whole when every single-row read of its rows
// succeeds, and otherwise fails with the first failing row's message.
TEST(BandRead, DamagedStripsFailAsTheirFirstBadRow) {
  struct Case {
    std::string name;
    std::function<void(TiffFile&)> damage;
    int first, count;
  };
  const std::vector<Case> cases = {
      {"second strip cut, band before it", [](TiffFile& f) { f.strips[1].resize(10); }, 0, 4},
      {"second strip cut, band across it", [](TiffFile& f) { f.strips[1].resize(10); }, 2, 4},
      {"first strip too long, band inside it", [](TiffFile& f) { f.strips[0] += "xx"; }, 0, 3},
      {"first strip too long, band to its end", [](TiffFile& f) { f.strips[0] += "xx"; }, 1, 3},
      {"last strip too long, band to the image's end", [](TiffFile& f) { f.strips[2] += "x"; }, 6, 6},
      {"no strip offsets", [](TiffFile& f) { f.Remove(kStripOffsets); }, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tiff_test::ScratchDir dir;
    TiffFile file = ImageFile(Pixels(20, 12, 16, 4));
    c.damage(file);
    const std::string path = dir.Write("image.tif", MakeTiff(file));
    std::string first_fault;
    std::vector<Row> single;
    for (int i = 0; i < c.count && first_fault.empty(); ++i) {
      const tiff_test::ReadResult one = tiff_test::ReadLine(path, c.first + i);
      first_fault = one.Message();
      single.push_back(one.row);
    }
    std::vector<Row> rows;
    EXPECT_EQ(ReadBand(path, c.first, c.count, 20, rows), first_fault);
    if (first_fault.empty()) {
      EXPECT_EQ(rows, single);
    }
  }
}

}  // namespace
