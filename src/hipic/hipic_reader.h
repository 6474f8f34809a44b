// Row reader for HiPic ".img" images.
#pragma once

#include <cstdint>
#include <string>

#include "fault/fault.h"

// The caller's scratch record: the 64 header bytes as stored, the comment
// while a call is in progress (null outside a call), and the reader's
// buffers, so that readers never share state.
struct HiPic_Header {
  unsigned char bytes[64];
  char* comment;
  unsigned char head[1024];      // the file's first bytes, read in one call
  unsigned char raw[2 * 32767];  // a row's stored bytes: the widest row a header can give
};

// The reader's codes for its faults (Fault::status()), besides
// row_index + 1 for a row that cannot be reached or read: the program's line
// after the reader's words names them.
enum HiPicStatus {
  kHiPicCannotOpen = -10,
  kHiPicShortHeader = -1,
  kHiPicNotHiPic = -11,
  kHiPicNoCommentMemory = -12,
  kHiPicShortComment = -13,
  kHiPicBadWidth = -14,     // width negative or above the caller's capacity
  kHiPicBadRowIndex = -15,  // row index negative or too large to report
};

// Reads row `row_index` (from 0) of `file_name` into `row`, which holds
// `row_capacity` counts, and sets *row_len to the image width.  Throws
// fault::Fault (a kHiPic code, its status the reader's code); a fault leaves
// *row_len as it was.
void ReadHiPicRow(const char* file_name, std::uint16_t* row, HiPic_Header& header,
                  std::int32_t row_index, int row_capacity, std::int16_t* row_len);

// Rows `first` to `first + count - 1` of an intact image in one open and one
// read, row i at rows + i * width (the image's width; `rows` holds count x
// row_capacity counts).  True, with *row_len set to the width, when every row
// was read; false when anything is not as it should be, the caller's rows
// then undefined: a caller that must word each row's fault reads the rows
// one by one with ReadHiPicRow, which finds it.
bool ReadHiPicRows(const char* file_name, std::uint16_t* rows, HiPic_Header& header,
                   std::int32_t first, int count, int row_capacity, std::int16_t* row_len);
