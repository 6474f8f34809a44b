// The fold of one layer into the offset-scan sinogram and its file: the
// normalised 360-degree rows are kept in the projection table, and view t is
// folded with view t + nshot (half a turn later, mirrored) into the
// 180-degree sinogram "s%04d.sin".
#pragma once

#include <cstdint>
#include <string>

#include "normalise/normalise.h"
#include "parallel/parallel.h"
#include "rows/row_reader.h"
#include "scanlog/scan_log.h"

// What the fold takes from the command line.
struct FoldShape {
  std::int32_t offset_px;   // the axis pixel: the offset truncated
  std::int16_t sino_width;  // values per sinogram row: 1 + 2 * offset, truncated
};

// How sinogram rows reach the file: from where their parts lie (a double in
// memory is the file's 8 bytes only on a little-endian machine), or put
// together little-endian in a staging ring first.  kAuto takes the first
// where the machine and the row's shape allow it; kStaged always takes the
// ring, so that the tests run both paths on a little-endian machine too.
enum class FoldWrite { kAuto, kStaged };

// What the fold of a layer holds: the first half turn's views (nshot rows
// of width + 1 doubles) and a ring of three batches of rows in flight, and
// where rows are not written in place a staging ring of sinogram rows.
// Batches are at most 32 rows, fewer on wide detectors so that the rings
// stay within a few MiB.  `fits` is false for a layer whose rows (`rows`
// views of `width` doubles) exceed `memory`: a damaged log asks for that.
struct FoldSizes {
  bool fits = false;
  bool direct = false;                        // rows written from where their parts lie
  std::uint64_t batch = 1;                    // rows per batch
  std::uint64_t first_half = 0, scratch = 0;  // doubles
  std::uint64_t staged = 0;                   // bytes
};
FoldSizes SizeFold(int width, int offset_px, std::uint64_t nshot, std::uint64_t rows,
                   std::size_t items, FoldWrite write, std::uint64_t memory);

// "s%04d.sin".
std::string SinogramName(std::int32_t layer);

// Builds "s%04d.sin" for `layer` from the images the table lists, reading
// them through `reader`, and returns the TA sums.  Throws fault::Fault: a
// sinogram that cannot be created, held or written (kSinogramCannotOpen,
// kSinogramNoMemory, kSinogramWrite, their error() the system's errno,
// then kStoreRefused with -10, -12 or 2), or the fault of an image that
// cannot be read (the sinogram file then stays behind, as far as it was
// written).  `readers`: how many threads read the
// frames side by side (one: the calling thread alone); `messages`: where the
// walk's warnings go (null: printed as they happen); `log`: the logarithm
// (null: one made for this layer); `dead_pixels`: what the walk does with a
// pixel at or below the dark; `write`: how the rows reach the file.
TaSums StoreProjection(std::int32_t layer, const FoldShape& shape, const ScanTable& table,
                       const DarkRow& dark, RowReader& reader,
                       int readers = parallel::ReaderThreads(), WalkMessages* messages = nullptr,
                       const ExactLog* log = nullptr, DeadPixels dead_pixels = DeadPixels::kZeroRow,
                       FoldWrite write = FoldWrite::kAuto);
