#include "rows/hipic_rows.h"

#include <cstdio>
#include <string>

#include "fault/fault.h"

std::string HiPicRowReader::DarkAboveSampleWarning(const char* image_name, int pixel, double i0,
                                                   int sample, int dark, int layer) const {
  // "%f" of a double prints at most 309 digits before the point.
  char values[512];
  std::snprintf(values, sizeof values, "jx=%d, I0=%f, I=%d, dark=%d, ln=%d\t", pixel, i0, sample,
                dark, layer);
  return std::string("Warning \t") + values + "at " + image_name + "\n";
}

void HiPicRowReader::ReadRow(const char* name, DetectorCount* row, std::int32_t layer,
                             int expected_width, std::int16_t& row_len, CountSign& sign) {
  sign = CountSign::kUnsigned;
  ReadHiPicRow(name, row, header_, layer, kRowCapacity, &row_len);
  if (expected_width >= 0 && row_len != expected_width) {
    throw fault::Fault(fault::Code::kHiPicWidthMismatch,
                       {std::to_string(row_len), std::to_string(expected_width), name})
        .WithStatus(kHiPicWidthMismatch);
  }
}

bool HiPicRowReader::ReadRows(const char* name, DetectorCount* rows, std::int32_t first, int count,
                              int width, CountSign& sign, std::unique_ptr<BandResume>*) {
  sign = CountSign::kUnsigned;
  std::int16_t row_len = 0;
  return ReadHiPicRows(name, rows, header_, first, count, kRowCapacity, &row_len) &&
         row_len == width;
}
