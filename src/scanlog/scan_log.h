// Reading the acquisition log "output.log" into the scan table: the first
// step of every run over a scan folder.
#pragma once

#include <cstdint>
#include <string>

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

// Why a log cannot serve a run.  The reader prints nothing; the program
// entry prints Text() and then its own line with Code().
struct ScanLogFault {
  enum Kind {
    kCannotOpen,          // the file cannot be opened
    kTooManyProjections,  // more frames than the table holds
    kNotFullTurn,         // the last frame's angle is below 350 degrees
  };
  Kind kind;
  float last_angle = 0;  // kNotFullTurn: the angle of the last frame

  // The code the builders print after the text: -10 when the log cannot be
  // opened, 1 when it is refused.
  int Code() const { return kind == kCannotOpen ? -10 : 1; }
  // The reader's own words, line ends (or their absence) included.
  std::string Text() const;
  // The text goes to standard output for a log that cannot be opened, to
  // standard error otherwise.
  bool ToStdout() const { return kind == kCannotOpen; }
};

// Reads the log at `path` into `table` (every field but nshot); throws
// ScanLogFault{kCannotOpen} when it cannot be opened.
void ReadScanLog(ScanTable& table, const char* path = "output.log");

// The frame-count and full-turn checks; sets nshot.  Throws ScanLogFault
// when the log is refused.
void CheckScanTable(ScanTable& table);
