// StoreProjection: the projection table of one layer, filled by the
// normalisation, folded into sinogram rows and written little-endian.
#include "fold/store_projection.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct FreeDeleter {
  void operator()(double* p) const { std::free(p); }
};
using DoubleBlock = std::unique_ptr<double[], FreeDeleter>;

// Zero-filled block of `count` doubles, or null when the size cannot be
// represented or the memory is not there.  Zero-filled so that table rows no
// frame fills, and the unfilled last value of a 2o + 2 wide row, are 0.0.
DoubleBlock ZeroDoubles(std::uint64_t count) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(double)) return nullptr;
  return DoubleBlock(
      static_cast<double*>(std::calloc(static_cast<std::size_t>(count), sizeof(double))));
}

// The machine's physical memory in bytes; the largest number when the
// system does not tell.
std::uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  const auto p = static_cast<std::uint64_t>(pages);
  const auto size = static_cast<std::uint64_t>(page_size);
  return p > UINT64_MAX / size ? UINT64_MAX : p * size;
}

void PutLittleEndian(double v, unsigned char* out) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The projection table: row t of the walk goes to row t of one block.
class TableRows : public NormalisedRows {
 public:
  TableRows(double* table, int width) : table_(table), width_(static_cast<std::uint64_t>(width)) {}
  double* Row(std::uint64_t t) override { return table_ + t * width_; }

 private:
  double* table_;
  std::uint64_t width_;
};

}  // namespace

int StoreFault::Code() const {
  switch (kind) {
    case kCannotCreate:
      return -10;
    case kNoMemory:
      return -12;
    case kWriteFailed:
      return 2;
  }
  return 0;
}

std::string StoreFault::Text() const {
  switch (kind) {
    case kCannotCreate:
      return "can not open " + sino_name + " for input\n";
    case kNoMemory:
      return " Cannot allocate memory for " + std::to_string(rows) + " rows of " +
             std::to_string(width) + " values (" + sino_name + ")\n";
    case kWriteFailed:
      return " Error writing data to " + sino_name + " at 1\n";
  }
  return "";
}

std::string SinogramName(std::int32_t layer) {
  char name[32];
  std::snprintf(name, sizeof name, "s%04d.sin", layer);
  return name;
}

TaSums StoreProjection(std::int32_t layer, const FoldShape& shape, const ScanTable& table,
                       const DarkRow& dark, RowReader& reader) {
  const std::string sino_name = SinogramName(layer);
  std::unique_ptr<std::FILE, FileCloser> sino(std::fopen(sino_name.c_str(), "wb"));
  if (!sino) throw StoreFault{StoreFault::kCannotCreate, sino_name};

  const int width = std::max<int>(dark.width, 0);  // every image must match the dark row
  const int o = shape.offset_px;
  const int nshot = table.nshot;
  // Rows for every frame the walk can process, and at least nsample so that
  // the fold (rows 0 to 2 * nshot - 1) stays inside.
  const std::uint64_t rows = static_cast<std::uint64_t>(
      std::max<std::int64_t>(table.nsample, CountFramesBetweenReferences(table)));
  const int sino_width = std::max<int>(shape.sino_width, 2 * o + 1);

  // A table the machine cannot hold is refused here rather than left to the
  // allocator: with memory overcommitted a huge request may succeed and the
  // run would then drive the machine out of memory as it fills the table.
  DoubleBlock projections;
  if (width == 0 || rows <= UINT64_MAX / sizeof(double) / static_cast<std::uint64_t>(width)) {
    const std::uint64_t values = rows * static_cast<std::uint64_t>(width);
    if (values * sizeof(double) <= PhysicalMemory()) projections = ZeroDoubles(values);
  }
  DoubleBlock sino_row = ZeroDoubles(static_cast<std::uint64_t>(sino_width));
  if (!projections || !sino_row) throw StoreFault{StoreFault::kNoMemory, sino_name, rows, width};

  TableRows table_rows(projections.get(), width);
  const TaSums sums = NormaliseLayer(table, dark, layer, reader, table_rows);

  // Fold: view t from pixel 0 up to the axis pixel o, then view t + nshot from
  // pixel o - 1 back down to 0.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(sino_width) * 8);
  const std::size_t items = static_cast<std::size_t>(std::max<int>(shape.sino_width, 0));
  const auto row_values = static_cast<std::uint64_t>(width);
  for (int r = 0; r < nshot; ++r) {
    const double* view = projections.get() + static_cast<std::uint64_t>(r) * row_values;
    const double* mirror = projections.get() + static_cast<std::uint64_t>(r + nshot) * row_values;
    double* v = sino_row.get();
    // The driver keeps the axis on the row; should it not, nothing is read
    // outside the table and the row stays 0.0.
    if (o >= 0 && o < width) {
      for (int c = 0; c <= o; ++c) v[c] = view[c];
      for (int w = 1; w <= o; ++w) v[o + w] = mirror[o - w];
    }
    for (std::size_t i = 0; i < items; ++i) PutLittleEndian(v[i], &bytes[8 * i]);
    if (std::fwrite(bytes.data(), 8, items, sino.get()) != items)
      throw StoreFault{StoreFault::kWriteFailed, sino_name};
  }
  // Small files may only meet a full disk when the stream is flushed.
  const bool flushed = std::fflush(sino.get()) == 0;
  const bool closed = std::fclose(sino.release()) == 0;
  if (!flushed || !closed) throw StoreFault{StoreFault::kWriteFailed, sino_name};
  return sums;
}
