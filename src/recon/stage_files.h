// The two files that pass work from one program to the next in the scan
// folder, each overwritten by the next layer:
//   "filtered.tmp"  rowfilter -> slicebuild: the filtered sinogram
//   "slice.tmp"     slicebuild -> sliceexport: the slice, mu per pixel
// Both are a 64-byte header and then rows x columns little-endian 32-bit
// floats, row 0 first.  The header, little-endian:
//    0  8 bytes  "OCTFILT1" or "OCTSLCE1"
//    8  int32    layer
//   12  int32    sinogram width (= slice width)
//   16  int32    rows      (filtered: views; slice: width)
//   20  int32    columns   (filtered: samples per row; slice: width)
//   24  float64  axis, as given to rowfilter
//   32  float64  theta0 in degrees (slice; 0 in a filtered file)
//   40  int32    window (the ramp filter's Window)
//   44  int32    views (of the sinogram)
//   48  16 zero bytes
// The header ties each file to the run that made it, so that a program
// never takes a file left over from another layer or axis for its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileio/output_file.h"

namespace recon {

enum class StageKind { kFiltered, kSlice };

struct StageHeader {
  StageKind kind = StageKind::kFiltered;
  int layer = 0;
  int width = 0;
  int rows = 0;
  int columns = 0;
  double axis = 0;
  double theta0 = 0;
  int window = 0;
  int views = 0;
};

constexpr std::size_t kStageHeaderBytes = 64;

const char* StageFileName(StageKind kind);

// Header and values as the bytes of a file.
std::string EncodeStage(const StageHeader& header, const std::vector<float>& values);

// The file itself, under its temporary name until committed (see
// fileio/output_file.h): where the machine's floats are little-endian
// already, the values go from where they lie, not through a copy of them
// (a slice is tens of megabytes).  Throws fault::Fault (kOutputCannotWrite).
StagedFile StageFile(const std::string& folder, const StageHeader& header,
                     const std::vector<float>& values);

// Parses a whole file; checks the magic, that sizes are positive and within
// the sinogram limits, and that the byte count is exactly header plus
// rows x columns floats.  Throws fault::Fault naming the file.
StageHeader DecodeStage(const std::string& bytes, StageKind kind, std::vector<float>& values);

// The same, read from file `name` (the kind's own by default) in `folder`:
// the header first, so that a file of another size is refused before the
// rest of it is read.
StageHeader ReadStageFile(const std::string& folder, StageKind kind, std::vector<float>& values,
                          const std::string& name = "");

// Header and values: the byte count a header implies.
std::uint64_t StageFileBytes(const StageHeader& header);

}  // namespace recon
