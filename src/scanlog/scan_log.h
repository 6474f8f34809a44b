// Reading the acquisition log "output.log" into the scan table: the first
// step of every run over a scan folder.
#pragma once

#include <cstdint>
#include <string>

#include "fault/fault.h"

// Slots of the scan table: slot 0 plus log lines 1 to 9898, the most a run
// that passes the frame-count check can use (total = last frame + 2 <= 9900).
constexpr int kScanTableCapacity = 9899;

struct ScanTable {
  float coord[kScanTableCapacity] = {};             // slot n: coord of line n; 0 elsewhere
  float angle[kScanTableCapacity] = {};             // slot n: angle of line n; 0 elsewhere
  std::int32_t i0_frames[kScanTableCapacity] = {};  // reference frame numbers, file order
  std::int32_t NI0 = 0;                             // number of reference frames
  std::int32_t nsample = 0;                         // number of sample lines
  std::int16_t total = 0;                           // last frame number + 2, kept in 16 bits
  std::int32_t four_digit_names = 0;                // 1: "%04d" image names, 0: "%03d"
  std::int32_t nshot = 0;                           // nsample / 2: rows of the sinogram
  bool overfull = false;                            // the log had more lines than slots

  // coord of frame number f; frame numbers outside the table read as 0, like
  // every slot that no line filled.
  float CoordOf(std::int32_t f) const {
    return (f >= 0 && f < kScanTableCapacity) ? coord[f] : 0.0f;
  }
};

// Reads the log at `path` into `table` (every field but nshot); throws
// fault::Fault (kLogCannotOpen, then kLogRefused with -10) when it cannot be
// opened.
void ReadScanLog(ScanTable& table, const char* path = "output.log");

// The frame-count and full-turn checks; sets nshot.  Throws fault::Fault
// (kLogTooManyFrames or kLogNotFullTurn, then kLogRefused with 1) when the
// log is refused.
void CheckScanTable(ScanTable& table);
