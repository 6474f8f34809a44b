// Simulated offset scans whose views half a turn apart do not mirror, for
// the axis finders' warnings.  The phantom, beam and dark levels are the
// simulated scan tool's; what is seen in each view is worked out here, so
// that a view can show the sample moved or turned.
#pragma once

#include <cstdint>
#include <string>

namespace axis_test {

enum class Fault {
  kNone,      // a sound scan: every view sees the phantom as it is
  kEmpty,     // nothing in the beam: every sample frame sees the open beam
  kMoved,     // from view `moved_at` on, the sample sits (move_x, move_y) pixels away
  kTurned,    // the views of the second half turn show the sample turned by `turn` degrees more
};

struct FaultyScan {
  int views = 360;        // sample frames over the full turn
  int interval = 20;      // sample frames between two references
  int width = 128;
  int height = 3;
  double axis = 100;      // pixels from the start of the row
  std::uint64_t seed = 0; // 0: counts rounded from the expected values; else noise
  bool hipic = false;     // HiPic images instead of TIFF
  Fault fault = Fault::kNone;
  int moved_at = 0;
  double move_x = 0, move_y = 0;
  double turn = 0;
};

// Writes output.log, the dark frame and every frame into `dir`, named as
// the builders expect them.  Throws std::runtime_error when a file cannot be
// written.
void WriteFaultyScan(const std::string& dir, const FaultyScan& scan);

}  // namespace axis_test
