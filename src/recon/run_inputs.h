// What the four programs take from the builder's run: the summary
// "sino.tmp" (summary/run_summary.h) and the layer's sinogram "s%04d.sin",
// rows x width little-endian 64-bit floats, nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "summary/run_summary.h"

namespace recon {

using ::kMaxSinogramRows;
using ::kMaxSinogramWidth;
using ::RunSummary;

// Reads "sino.tmp" in `folder`.
RunSummary ReadRunSummary(const std::string& folder);

// "s%04d.sin" and friends: `stem` + the layer as "%04d" + `extension`.
std::string LayerFileName(const char* stem, int layer, const char* extension);

// The sinogram as doubles, row after row.  Throws fault::Fault when the byte
// count is not rows x width x 8.
std::vector<double> DecodeSinogram(const std::string& bytes, const RunSummary& run,
                                   const std::string& name);

// Reads the layer's sinogram file in `folder`.
std::vector<double> ReadSinogram(const std::string& folder, const RunSummary& run);

// Checks an axis argument against the run that wrote "sino.tmp": it must be
// the axis of line 4 (to 0.001 pixel, the precision of a typed value), and
// the builder's width rule must give the run's width for it.  A failed
// builder run leaves the summary of an older run behind; this is where that
// shows.
void CheckAxisAgainstRun(double axis, const RunSummary& run);

// An input file of the scan folder, open for reading, whose size is known
// before a byte of it is read, so that a file far larger than what its
// kind can hold is refused without being read.  Only regular files are
// taken: a FIFO would block the run, a device never end.  Throws fault::Fault
// with the file's name.
class InputFile {
 public:
  InputFile(const std::string& folder, const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::uint64_t size() const { return size_; }
  // The next `count` bytes.
  std::string Read(std::uint64_t count);

 private:
  std::string name_;
  int fd_ = -1;
  std::uint64_t size_ = 0, position_ = 0;
};

// A whole file of at most `most` bytes; a larger one is refused as
// "<name> is not <what>: it holds N bytes".
std::string ReadWholeFile(const std::string& folder, const std::string& name, std::uint64_t most,
                          const char* what);

}  // namespace recon
