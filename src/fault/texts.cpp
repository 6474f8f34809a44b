// The words of every fault, with their streams and exit statuses.
//
// These texts are exact: users' scripts match them, so every character
// stays as it is, odd spellings, spaces before line ends and missing line
// ends included.  A new fault gets a new row; an old row's words never
// change.  New words take the form "<program>: <subject>: <problem>".
#include <cstddef>
#include <iterator>

#include "fault/fault.h"

namespace fault {
namespace {

constexpr Stream kOut = Stream::kOut;
constexpr Stream kErr = Stream::kErr;

constexpr Entry kTable[] = {
    {Code::kUsage, 1, kErr, "parameter was wrong!!!\nusage : %s layer offset\n"},
    {Code::kAxisUsage, 1, kErr, "parameter was wrong!!!\nusage : %s layer [from to]\n"},
    {Code::kBadOffset, 1, kErr, "bad offset %s: %s\n"},
    {Code::kRefused, 1, kErr, "%s"},
    {Code::kSummaryCannotOpen, 1, kOut, "can not open %s for input\n"},
    {Code::kSummaryWrite, 1, kErr, " Error writing data to %s\n"},
    {Code::kLogCannotOpen, kGoesOn, kOut, "cannot open output.log \n"},
    {Code::kLogTooManyFrames, kGoesOn, kErr, "Too many projections!"},
    {Code::kLogNotFullTurn, kGoesOn, kErr, "It seems it's not a offset CT data.\n%s\n"},
    {Code::kLogRefused, 1, kErr, "canot read 'output.log' ! (%s)\n"},
    {Code::kSinogramCannotOpen, kGoesOn, kOut, "can not open %s for input\n"},
    {Code::kSinogramNoMemory, kGoesOn, kErr,
     " Cannot allocate memory for %s rows of %s values (%s)\n"},
    {Code::kSinogramWrite, kGoesOn, kErr, " Error writing data to %s at 1\n"},
    {Code::kStoreRefused, 1, kOut, "something wrong in StoreProjection (%s)\n"},
    {Code::kDarkUnreadable, 1, kErr, "something wrong in dark file (%s)\n"},
    {Code::kImageUnreadable, -1, kOut, "something wrong -- return value is %s(%s)"},
    {Code::kImageUnreadableAxis, 1, kOut, "something wrong -- return value is %s(%s)\n"},
    {Code::kNoMemory, 1, kErr, "not enough memory\n"},
    {Code::kTiff, 1, kErr, "%s : %s\n"},
    {Code::kHiPicCannotOpen, kGoesOn, kOut, "can not open %s for input\n"},
    {Code::kHiPicShortHeader, kGoesOn, kErr, "EOF in %s (header)\n"},
    {Code::kHiPicNotHiPic, kGoesOn, kErr, "This is not HiPIc image file.\nFile name = %s\n"},
    {Code::kHiPicNoCommentMemory, kGoesOn, kErr,
     "Connot allocate memory (HiPic_Header.comment)\nFile name = %s\n"},
    {Code::kHiPicShortComment, kGoesOn, kErr, "EOF found (comment)\nFile name = %s\n"},
    {Code::kHiPicBadWidth, kGoesOn, kErr,
     " Bad image width %s (the row buffer holds %s values)\nFile name = %s\n"},
    {Code::kHiPicBadRowIndex, kGoesOn, kErr, " Bad row index %s\nFile name = %s\n"},
    {Code::kHiPicRowSeek, kGoesOn, kErr, " Error seeking %s.\nFile name = %s\n"},
    {Code::kHiPicRowRead, kGoesOn, kErr, " Error reading %s at %s (%s)\nFile name = %s\n"},
    {Code::kHiPicWidthMismatch, kGoesOn, kErr,
     " Image width %s differs from the dark row's %s\nFile name = %s\n"},
    {Code::kRangeUsage, -1, kErr, "usage : %s from axis1 to axis2 (delta) (theta0)> output_file\n"},
    {Code::kRangeReversed, 1, kOut, "parameter is wrong. from %s to %s"},
    {Code::kSweepUsage, -1, kOut, "usage : %s layer from to step > batch_file\n"},
    {Code::kNamedNoMemory, 1, kErr, "%Pnot enough memory\n"},
    {Code::kNamedRefusal, 1, kErr, "%P%s\n"},
    {Code::kOutputCannotWrite, 1, kErr, "%P%s cannot be written: %s\n"},
    {Code::kStdoutWrite, 1, kErr, "%Pcannot write to standard output\n"},
    {Code::kInternal, 1, kErr, "%Pinternal: %s\n"},
    {Code::kUnexpected, 1, kErr, "%P%s\n"},
};

// Each code's row stands at the code's own index.
constexpr bool InCodeOrder() {
  for (std::size_t i = 0; i < std::size(kTable); ++i)
    if (static_cast<std::size_t>(kTable[i].code) != i) return false;
  return true;
}
static_assert(InCodeOrder(), "the table's rows must follow the codes' order");
static_assert(std::size(kTable) == static_cast<std::size_t>(Code::kUnexpected) + 1,
              "every code needs its row");

}  // namespace

const Entry& EntryOf(Code code) { return kTable[static_cast<std::size_t>(code)]; }

}  // namespace fault
