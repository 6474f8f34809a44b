// Every way a run of the tool set can fail, as one vocabulary: a code per
// kind of fault, and one table that gives each code its exit status, its
// stream and its words (texts.cpp).  Wherever a step fails it throws a
// Fault naming the code and the values its words need; only the program's
// entry prints it (fault/report.h), so the steps print nothing and a test
// can read a fault's words without running a program.
//
// A fault is told in one or more lines: a reader's words, and after them
// the line of the program that was reading (which image, or the dark
// frame).  Each line goes to its own stream; the last line's exit status is
// the run's.  A line whose status is kGoesOn is never the last: whoever
// catches it adds the line that says where the run stood.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fault {

enum class Code : std::uint8_t {
  // The builders' and the axis finders' own words.
  kUsage,                // the builders' command line
  kAxisUsage,            // the axis finders' command line
  kBadOffset,            // an offset the row cannot take
  kRefused,              // a refusal worded where it is found
  kSummaryCannotOpen,    // "sino.tmp" cannot be created
  kSummaryWrite,         // "sino.tmp" did not take every byte
  kLogCannotOpen,        // "output.log" cannot be opened
  kLogTooManyFrames,     // more frames than the scan table holds
  kLogNotFullTurn,       // the last frame's angle is below 350 degrees
  kLogRefused,           // the line after any of the three above
  kSinogramCannotOpen,   // the sinogram file cannot be created
  kSinogramNoMemory,     // the projection table cannot be had
  kSinogramWrite,        // a sinogram row did not reach the file
  kStoreRefused,         // the line after any of the three above
  kDarkUnreadable,       // the line after a reader's words on the dark frame
  kImageUnreadable,      // the builders' line after a reader's words on an image
  kImageUnreadableAxis,  // the axis finders' line: the same words, ended
  kNoMemory,             // memory the machine would not give
  // The image readers' words.
  kTiff,  // "<file> : <message>", which ends the run
  kHiPicCannotOpen,
  kHiPicShortHeader,
  kHiPicNotHiPic,
  kHiPicNoCommentMemory,
  kHiPicShortComment,
  kHiPicBadWidth,
  kHiPicBadRowIndex,
  kHiPicRowSeek,
  kHiPicRowRead,
  kHiPicWidthMismatch,  // a row of another width than the dark row's
  // The batch generators' words.
  kRangeUsage,
  kRangeReversed,  // a range whose first layer lies above its last
  kSweepUsage,
  // The words of the programs that came later, each line named by its
  // program.
  kNamedNoMemory,      // not enough memory
  kNamedRefusal,       // an input or argument refused, worded where it is found
  kOutputCannotWrite,  // "<name> cannot be written: <why>"
  kStdoutWrite,        // the report could not be written
  kInternal,           // a step was handed what its caller never gives
  kUnexpected,         // a fault no step names, as the library words it
};

enum class Stream : std::uint8_t { kOut, kErr };

// The exit status of a line that is never the last (see above).
constexpr int kGoesOn = 1000;

// One row of the table.  `text` holds the words, line ends (or their
// absence) included; each "%s" takes the next of a line's values, and "%P"
// stands for "<program>: ", or for nothing where the words are told
// without their program (volumescan names the layer instead).
struct Entry {
  Code code;
  int exit_status;
  Stream stream;
  const char* text;
};

// The table's row of `code`.
const Entry& EntryOf(Code code);

// One line of a fault: its code and the values its words need, in order.
struct Line {
  Code code;
  std::vector<std::string> values;
};

class Fault {
 public:
  explicit Fault(Code code, std::vector<std::string> values = {}, int error = 0);

  // The reader's own code for the fault, which the program's line names.
  Fault& WithStatus(int status) {
    status_ = status;
    return *this;
  }
  int status() const { return status_; }

  // Adds the line that says where the run stood when the fault came.
  Fault& Then(Code code, std::vector<std::string> values = {});
  // Tells the last line in the words of `code`, with the same values.
  void Retell(Code code) { lines_.back().code = code; }

  // The last line's code: the one that decides how the run ends.
  Code code() const { return lines_.back().code; }
  const std::vector<Line>& lines() const { return lines_; }
  // The system's errno where it said why (a write, a file that cannot be
  // opened); 0 otherwise.
  int error() const { return error_; }
  // Whether the fault's words are whole, or whoever catches it must add
  // its own line.
  bool complete() const { return EntryOf(code()).exit_status != kGoesOn; }
  int exit_status() const { return EntryOf(code()).exit_status; }
  // The words of every line, one after the other, `program` standing for
  // "%P".
  std::string Text(const std::string& program = "") const;
  // The words of line `i`.
  std::string LineText(std::size_t i, const std::string& program = "") const;

 private:
  std::vector<Line> lines_;
  int error_ = 0;
  int status_ = 0;
};

// "<program>: <why>" for a refusal worded where it is found.
inline Fault Refusal(std::string why) { return Fault(Code::kNamedRefusal, {std::move(why)}); }
// A step handed what its caller never gives: "<program>: internal: <what>".
inline Fault Internal(std::string what) { return Fault(Code::kInternal, {std::move(what)}); }

}  // namespace fault
