// The read of a band of rows in one open: each strip decoded once, from the
// first row's strip down to the last row.  Every row must be the row a
// single-row read gives, whatever the coding, the strip layout and where
// the band starts and ends; a band that reaches a bad row is a fault.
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

// Rows first .. first + count - 1 in one call, or the fault's message.
std::string ReadBand(const std::string& path, int first, int count, std::uint32_t width,
                     std::vector<Row>& rows) {
  TiffReader reader;
  Row band(static_cast<std::size_t>(count) * width + 1);
  try {
    int got_width = 0;
    ReadTiffRows(reader, path.c_str(), first, count, nullptr, nullptr, band.data(), width,
                 &got_width);
    EXPECT_EQ(got_width, static_cast<int>(width));
  } catch (const TiffFault& fault) {
    return fault.message;
  }
  rows.clear();
  for (int i = 0; i < count; ++i) {
    rows.emplace_back(band.begin() + static_cast<std::ptrdiff_t>(i) * width,
                      band.begin() + static_cast<std::ptrdiff_t>(i + 1) * width);
  }
  return "";
}

TEST(BandRead, EveryRowIsTheSingleRowRead) {
  struct File {
    std::string name;
    std::function<bool(const tiff_test::ScratchDir&, std::string&)> make;
  };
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
  TiffImage big_endian = Pixels(37, 12, 16, 5);
  big_endian.little_endian = false;
  TiffImage reversed = Pixels(37, 12, 16, 5);
  reversed.fill_order = 2;
  TiffImage predicted = Pixels(37, 12, 16, 5);
  predicted.predictor = true;
  const std::vector<File> files = {
      {"one strip, 16 bits", plain(Pixels(37, 12, 16, 0))},
      {"a row per strip", plain(Pixels(37, 12, 16, 1))},
      {"five rows per strip, 12 bits", plain(Pixels(37, 12, 12, 5))},
      {"five rows per strip, 3 bits", plain(Pixels(37, 12, 3, 5))},
      {"big-endian", plain(big_endian)},
      {"fill order 2", plain(reversed)},
      {"predictor", plain(predicted)},
      {"LZW, one strip", coded(Pixels(300, 12, 16, 0), "lzw", 12)},
      {"LZW, four rows per strip", coded(Pixels(300, 12, 16, 0), "lzw", 4)},
      {"LZW with predictor, one strip", coded(Pixels(300, 12, 16, 0), "lzw:2", 12)},
      {"PackBits, five rows per strip", coded(Pixels(300, 12, 8, 0), "packbits", 5)},
  };
  struct Band {
    int first, count;
  };
  const std::vector<Band> bands = {{0, 1},  {0, 12}, {3, 1}, {3, 4}, {4, 2},
                                   {5, 5},  {9, 3},  {11, 1}, {2, 9}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    tiff_test::ScratchDir dir;
    std::string path;
    ASSERT_TRUE(f.make(dir, path));
    const std::vector<Row> single = tiff_test::ReadAllRows(path);
    ASSERT_EQ(single.size(), 12u);
    const auto width = static_cast<std::uint32_t>(single[0].size());
    for (const Band& b : bands) {
      SCOPED_TRACE("rows " + std::to_string(b.first) + " + " + std::to_string(b.count));
      std::vector<Row> rows;
      ASSERT_EQ(ReadBand(path, b.first, b.count, width, rows), "");
      for (int i = 0; i < b.count; ++i)
        EXPECT_EQ(rows[static_cast<std::size_t>(i)], single[static_cast<std::size_t>(b.first + i)]);
    }
    // Bands that leave the image are faults.
    std::vector<Row> rows;
    EXPECT_EQ(ReadBand(path, 10, 3, width, rows), "bad line position.");
    EXPECT_EQ(ReadBand(path, -1, 2, width, rows), "bad line position.");
  }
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
