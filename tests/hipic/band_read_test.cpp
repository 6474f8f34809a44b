// The read of a band of rows in one open and one read: the rows of an
// intact image as single-row reads give them, and false (the caller then
// reads row by row) whenever a single-row read of any row would fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hipic/hipic_reader.h"
#include "support/e2e.h"
#include "support/scan_fixture.h"

namespace {

// Counts are 1000 * r + c, with 60000 added in column 2, so that column lies above 32767 (row 1
// gives 61002) while the others stay well below it.
std::uint16_t Count(int r, int c) { return static_cast<std::uint16_t>(1000 * r + c + (c == 2 ? 60000 : 0)); }

TEST(HiPicBandRead, RowsAsSingleRowReadsGiveThem) {
  struct Case {
    std::string name;
    std::string bytes;
    int first, count;
    bool whole;
  };
  const std::string image = fixture::HiPicImage(5, 6, Count, "a comment");
  const std::string no_comment = fixture::HiPicImage(7, 4, Count);
  // Each case gives the first row, the row count and whether the band call must return true. "past
  // the end" asks for rows 4 to 6 of a 6-row image, and a count of 0 must also return false.
  const std::vector<Case> cases = {
      {"the whole image", image, 0, 6, true},
      {"one row", image, 3, 1, true},
      {"the last rows", image, 4, 2, true},
      {"without a comment", no_comment, 1, 3, true},
      {"past the end", image, 4, 3, false},
      {"the file cut in the last row", image.substr(0, image.size() - 1), 2, 4, false},
      {"a negative first row", image, -1, 2, false},
      {"not a HiPic image", "XX" + image.substr(2), 0, 1, false},
      {"cut in the header", image.substr(0, 40), 0, 1, false},
      {"no rows asked for", image, 0, 0, false},
  };
  e2e::WorkDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("x.img", c.bytes);
    const std::string name = dir.PathOf("x.img");
    HiPic_Header header{};
    // The buffer holds 64 values per asked row plus one more, all preset to 0xBEEF. max keeps the
    // size from going negative for a count below zero.
    std::vector<std::uint16_t> rows(static_cast<std::size_t>(std::max(c.count, 0)) * 64 + 1, 0xBEEF);
    // -7 is a value no read sets, so a changed row_len shows that the band call wrote it.
    std::int16_t row_len = -7;
    const bool whole = ReadHiPicRows(name.c_str(), rows.data(), header, c.first, c.count, 64, &row_len);
    EXPECT_EQ(whole, c.whole);
    if (!whole) continue;
    // Band rows are packed one after another at the image's own row length, not at the 64-value
    // capacity. So row i, pixel k sits at i * len + k, and each one must match what a single-row
    // read of row first + i gives.
    for (int i = 0; i < c.count; ++i) {
      std::vector<std::uint16_t> row(64);
      std::int16_t len = 0;
      ReadHiPicRow(name.c_str(), row.data(), header, c.first + i, 64, &len);
      EXPECT_EQ(row_len, len);
      for (int k = 0; k < len; ++k)
        EXPECT_EQ(rows[static_cast<std::size_t>(i * len + k)], row[static_cast<std::size_t>(k)]);
    }
  }
}

// A 70-pixel row does not fit the 64-value capacity. The band read must return false before it
// sets row_len.
TEST(HiPicBandRead, RowsWiderThanTheCapacityAreNotRead) {
  e2e::WorkDir dir;
  dir.Write("x.img", fixture::HiPicImage(70, 2, Count));
  HiPic_Header header{};
  std::vector<std::uint16_t> rows(200);
  std::int16_t row_len = -7;
  EXPECT_FALSE(ReadHiPicRows(dir.PathOf("x.img").c_str(), rows.data(), header, 0, 2, 64, &row_len));
  EXPECT_EQ(row_len, -7);
}

}  // namespace
