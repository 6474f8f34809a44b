// ReadTiffLine on any file: the attribute call the builders make first, then
// row calls at rows chosen by the input's last bytes, the first row and the
// last row (the last one runs the strip-end check).  Every fault must come
// back as the reader's fault; rows, when they come back, must be the reported width.
// A band that goes on where the band before it ended must give the rows, or
// the fault, that a band decoded from its strip's start gives; a band must
// give the rows that single-row reads give, and fail when one of them does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tiff/tiff_reader.h"

namespace {

// The builders refuse wider images before the row call; the row buffer of a
// wider image is the caller's decision, not the reader's.
constexpr int kBuilderWidth = 8001;

void ReadRow(TiffReader& reader, const char* path, int expected_width, int line) {
  int width = -1, height = -1, bits = -1;
  std::uint16_t* row = nullptr;
  try {
    ReadTiffLine(reader, path, &width, &height, &bits, &row, line);
  } catch (const fault::Fault& fault) {
    if (row != nullptr || TiffFaultMessage(fault).empty()) std::abort();
    return;
  }
  if (row == nullptr || width != expected_width || bits < 0 || bits > 16) std::abort();
  // Touch every sample: a short buffer is then an overrun the sanitizer sees.
  volatile std::uint32_t sum = 0;
  for (int i = 0; i < width; ++i) sum = sum + row[i];
  delete[] row;
}

// Rows `first` to `first + count - 1` after "+", or the fault's message
// after "!".
std::string Band(TiffReader& reader, const char* path, int width, int first, int count,
                 TiffResume* resume) {
  std::vector<std::uint16_t> rows(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
  try {
    ReadTiffRows(reader, path, first, count, nullptr, nullptr, rows.data(),
                 static_cast<std::size_t>(width), nullptr, resume);
  } catch (const fault::Fault& fault) {
    if (resume != nullptr && resume->valid) std::abort();
    return "!" + TiffFaultMessage(fault);
  }
  return "+" + std::string(reinterpret_cast<const char*>(rows.data()), rows.size() * 2);
}

// Rows from `row` on, as one band and one by one.
void CompareSingleRows(TiffReader& reader, const char* path, int width, int height, int row) {
  const int count = std::min(height - row, 5);
  std::string single = "+";
  std::vector<std::uint16_t> one(static_cast<std::size_t>(width));
  for (int i = 0; i < count; ++i) {
    try {
      ReadTiffRow(reader, path, row + i, nullptr, nullptr, one.data(), one.size(), nullptr);
    } catch (const fault::Fault& fault) {
      single = "!" + TiffFaultMessage(fault);
      break;
    }
    single.append(reinterpret_cast<const char*>(one.data()), one.size() * 2);
  }
  if (Band(reader, path, width, row, count, nullptr) != single) std::abort();
}

// Rows from `row` on, read after the band just above them with one resume
// point, against the same rows decoded afresh.
void CompareResumed(TiffReader& reader, const char* path, int width, int height, int row) {
  const int before = std::min(row, 2), count = std::min(height - row, 2);
  if (before == 0 || count <= 0) return;
  TiffResume resume;
  if (Band(reader, path, width, row - before, before, &resume)[0] == '!') return;
  const std::string resumed = Band(reader, path, width, row, count, &resume);
  if (resumed != Band(reader, path, width, row, count, nullptr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = fuzz_input::WriteScratch(data, size);
  // One handle for every read, as a builder reads its images.
  TiffReader reader;
  int width = -1, height = -1;
  try {
    ReadTiffLine(reader, path, &width, &height, nullptr, nullptr, 0);
  } catch (const fault::Fault& fault) {
    if (TiffFaultMessage(fault).empty()) std::abort();
    return 0;
  }
  if (width <= 0 || height <= 0) std::abort();
  if (width > kBuilderWidth) return 0;
  const std::uint32_t chosen = fuzz_input::TailNumber(data, size, 4);
  ReadRow(reader, path, width, static_cast<int>(chosen % static_cast<std::uint32_t>(height)));
  ReadRow(reader, path, width, 0);
  ReadRow(reader, path, width, height - 1);
  CompareResumed(reader, path, width, height,
                 static_cast<int>(chosen % static_cast<std::uint32_t>(height)));
  CompareSingleRows(reader, path, width, height,
                    static_cast<int>(chosen % static_cast<std::uint32_t>(height)));
  // Rows outside the image are a fault, never a read.
  for (int line : {-1, height}) {
    std::uint16_t* row = nullptr;
    try {
      ReadTiffLine(reader, path, nullptr, nullptr, nullptr, &row, line);
    } catch (const fault::Fault&) {
      continue;
    }
    std::abort();
  }
  return 0;
}
