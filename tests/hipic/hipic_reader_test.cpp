// The HiPic row reader, in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "hipic/hipic_reader.h"
#include "support/scan_fixture.h"

namespace {

// Holds one read's outcome: status 0 with empty text on success, or the fault's status with its
// text in the stream the fault's code names.
struct Read {
  int status = 0;
  std::string out, err;
  std::vector<std::uint16_t> row;
  std::int16_t row_len = -7;  // a value no read sets
};

// Writes the bytes to a fresh work folder, unless create is false (the missing-file case), and
// presets capacity values of 0xBEEF. It then reads one row and turns any fault into the status and
// the text kept in Read.
Read ReadRow(const std::string& bytes, int row_index, int capacity = 64, bool create = true) {
  e2e::WorkDir dir;
  if (create) dir.Write("x.img", bytes);
  Read r;
  r.row.assign(static_cast<std::size_t>(capacity), 0xBEEF);
  HiPic_Header header{};
  const std::string name = dir.PathOf("x.img");
  // The reader prints nothing: its report goes where the program entry
  // would print it.
  try {
    ReadHiPicRow(name.c_str(), r.row.data(), header, row_index, capacity, &r.row_len);
  } catch (const fault::Fault& fault) {
    r.status = fault.status();
    // The reader's words alone: the program adds the line after them.
    EXPECT_FALSE(fault.complete());
    const bool to_stdout = fault::EntryOf(fault.code()).stream == fault::Stream::kOut;
    (to_stdout ? r.out : r.err) = fault.Text();
  }
  // The reader must leave the header's comment pointer null after every read, whether it succeeds
  // or fails.
  EXPECT_EQ(header.comment, nullptr);
  // Messages name the file as the caller passed it; tests compare with "F".
  for (std::string* s : {&r.out, &r.err}) {
    // Every occurrence of the path is replaced, not only the first, because a message can name the
    // file twice.
    for (std::size_t at; (at = s->find(name)) != std::string::npos;) s->replace(at, name.size(), "F");
  }
  return r;
}

std::string Image(int width, int rows, const std::string& comment = "") {
  return fixture::HiPicImage(width, rows, [](int r, int c) {
    return static_cast<std::uint16_t>(1000 * r + c + (c == 2 ? 60000 : 0));
  }, comment);
}

TEST(HiPicReader, ReadsEveryRowAfterTheComment) {
  const std::string img = Image(5, 3, "a comment of some length");
  for (int r = 0; r < 3; ++r) {
    Read got = ReadRow(img, r);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.row_len, 5);
    EXPECT_EQ(got.out + got.err, "");
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(got.row[static_cast<std::size_t>(c)], 1000 * r + c + (c == 2 ? 60000 : 0));
    // With a 5-pixel row and a 64-value buffer, slot 5 must still hold the preset value.
    EXPECT_EQ(got.row[5], 0xBEEF) << "nothing beyond the width is written";
  }
}

TEST(HiPicReader, NoCommentMeansPixelsRightAfterTheHeader) {
  Read got = ReadRow(fixture::HiPicRaw(0, 2, "", {0x1234, 0xFFFF}), 0);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(got.row[0], 0x1234);
  EXPECT_EQ(got.row[1], 0xFFFF);
}

// A zero-width image succeeds even at row 5, reads no pixels and sets row_len to 0.
TEST(HiPicReader, ZeroWidthSucceedsWithoutTouchingTheRow) {
  Read got = ReadRow(fixture::HiPicRaw(0, 0, "", {}), 5);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.row_len, 0);
  EXPECT_EQ(got.row[0], 0xBEEF);
}

// The reader takes the header, the comment and the row in as few reads as
// it can; wherever the comment ends and the row lies (in the first
// kilobyte, across its end, beyond it), the row is the same.
TEST(HiPicReader, RowsWhereverTheyLie) {
  struct Case {
    int comment_length;
    int width;
    int rows;
  };
  // With a 64-byte header, the edge of the first kilobyte is crossed by width 480 with no comment
  // (64 + 960 = 1024), by width 479 with a 1-byte comment (1023), and by comments of 959, 960 and
  // 961 bytes around 64 + 960.
  const Case cases[] = {{0, 1, 3},       {0, 480, 3},  {1, 479, 3},  {900, 30, 4},
                        {959, 1, 2},     {960, 1, 2},  {961, 1, 2},  {2000, 64, 3},
                        {32767, 64, 2},  {50, 8001, 3}, {0, 0, 1}};
  for (const Case& c : cases) {
    const std::string comment(static_cast<std::size_t>(c.comment_length), 'c');
    const std::string img = fixture::HiPicImage(c.width, c.rows, [](int r, int k) {
      return static_cast<std::uint16_t>(40000 + 7 * r + 3 * k);
    }, comment);
    for (int r = 0; r < c.rows; ++r) {
      SCOPED_TRACE("comment " + std::to_string(c.comment_length) + ", width " +
                   std::to_string(c.width) + ", row " + std::to_string(r));
      Read got = ReadRow(img, r, 8002);  // one more than the widest, to see past the row
      ASSERT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out + got.err, "");
      EXPECT_EQ(got.row_len, c.width);
      for (int k = 0; k < c.width; ++k)
        ASSERT_EQ(got.row[static_cast<std::size_t>(k)], 40000 + 7 * r + 3 * k) << "pixel " << k;
      EXPECT_EQ(got.row[static_cast<std::size_t>(c.width)], 0xBEEF);
    }
    // One row past the last, and the last row one byte short.
    Read past = ReadRow(img, c.rows, 8001);
    // A row past the last fails with status row index + 1, but a zero-width image has nothing to
    // read and succeeds.
    EXPECT_EQ(past.status, c.width == 0 ? 0 : c.rows + 1);
    if (c.width > 0) {
      Read cut = ReadRow(img.substr(0, img.size() - 1), c.rows - 1, 8001);
      // Cutting the last byte leaves width - 1 whole pixels of row rows - 1. So with width 5 and 3
      // rows, the status is 3 and the message reads "at 2 (4)".
      EXPECT_EQ(cut.status, c.rows);
      EXPECT_EQ(cut.err, " Error reading F at " + std::to_string(c.rows - 1) + " (" +
                             std::to_string(c.width - 1) + ")\nFile name = F\n");
    }
  }
}

// A comment longer than the first read, cut short by the file's end.
TEST(HiPicReader, LongCommentCutShort) {
  const std::string img = fixture::HiPicImage(4, 1, [](int, int k) {
    return static_cast<std::uint16_t>(k);
  }, std::string(3000, 'c'));
  // Sizes cover the header alone, the bytes around the first kilobyte, and 3063, which is 64 +
  // 3000 - 1, one byte short of the whole comment.
  for (const std::size_t size : {std::size_t{64}, std::size_t{1023}, std::size_t{1024},
                                 std::size_t{1025}, std::size_t{2000}, std::size_t{3063}}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    Read got = ReadRow(img.substr(0, size), 0);
    EXPECT_EQ(got.status, kHiPicShortComment);
    EXPECT_EQ(got.err, "EOF found (comment)\nFile name = F\n");
  }
  // At 3064 bytes the comment is whole, and the missing row 0 gives status 0 + 1.
  EXPECT_EQ(ReadRow(img.substr(0, 3064), 0).status, 1) << "comment whole, row missing";
}

// Every failure: code, standard output, standard error; row_len untouched.
struct Failure {
  const char* name;
  std::string bytes;
  int row_index;
  int status;
  const char* out;
  const char* err;
};

class HiPicFailure : public testing::TestWithParam<Failure> {};

TEST_P(HiPicFailure, ReportsItsCode) {
  const Failure& f = GetParam();
  // Only the open-failure case skips writing the file.
  Read got = ReadRow(f.bytes, f.row_index, 64, f.status != kHiPicCannotOpen);
  EXPECT_EQ(got.status, f.status);
  EXPECT_EQ(got.out, f.out);
  EXPECT_EQ(got.err, f.err);
  // No failure may set row_len.
  EXPECT_EQ(got.row_len, -7);
}

std::string Truncated(std::string s, std::size_t n) { return s.substr(0, n); }

// LastRowCutShort keeps the header, two rows of four 2-byte pixels and 5 bytes of row 2, so two
// whole pixels are read. LargestRowIndex is rejected as a bad index, since index + 1 would not fit
// in an int, while row 100000000 gets status 100000001.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiPicFailure,
    testing::Values(
        Failure{"Missing", "", 0, -10, "can not open F for input\n", ""},
        Failure{"Header63Bytes", std::string(63, 'I').replace(0, 2, "IM"), 0, -1, "",
                "EOF in F (header)\n"},
        Failure{"LowerCaseId", "im" + Image(4, 1).substr(2), 0, -11, "",
                "This is not HiPIc image file.\nFile name = F\n"},
        Failure{"NegativeCommentLength", fixture::HiPicRaw(-1, 4, "", {1, 2, 3, 4}), 0, -12, "",
                "Connot allocate memory (HiPic_Header.comment)\nFile name = F\n"},
        Failure{"CommentLongerThanFile", fixture::HiPicRaw(200, 1, "short", {}), 0, -13, "",
                "EOF found (comment)\nFile name = F\n"},
        Failure{"WidthAboveCapacity", fixture::HiPicRaw(0, 65, "", {}), 0, -14, "",
                " Bad image width 65 (the row buffer holds 64 values)\nFile name = F\n"},
        Failure{"NegativeWidth", fixture::HiPicRaw(0, -3, "", {}), 0, -14, "",
                " Bad image width -3 (the row buffer holds 64 values)\nFile name = F\n"},
        Failure{"NegativeRowIndex", Image(4, 2), -1, -15, "", " Bad row index -1\nFile name = F\n"},
        Failure{"LargestRowIndex", Image(4, 2), 2147483647, -15, "",
                " Bad row index 2147483647\nFile name = F\n"},
        Failure{"RowAfterTheLast", Image(4, 3), 3, 4, "",
                " Error reading F at 3 (0)\nFile name = F\n"},
        Failure{"LastRowCutShort", Truncated(Image(4, 3), 64 + 8 * 2 + 5), 2, 3, "",
                " Error reading F at 2 (2)\nFile name = F\n"},
        Failure{"FarRowOfAWideImage", Image(8001 > 64 ? 64 : 64, 1), 100000000, 100000001, "",
                " Error reading F at 100000000 (0)\nFile name = F\n"}),
    [](const testing::TestParamInfo<Failure>& i) { return i.param.name; });

}  // namespace
