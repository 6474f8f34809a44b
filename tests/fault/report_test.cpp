// The one report of a fault at a program's entry: each line's words on its
// stream, in order, and the exit status of the last line; memory refused and
// faults no step words end the run with a message too.  The streams are the
// test's own files, as the programs' entries hand in theirs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "fault/fault.h"
#include "fault/report.h"

namespace {

using fault::Code;
using fault::Fault;

// A stream the test reads back.
class Capture {
 public:
  // std::tmpfile gives a file opened for both writing and reading, so the same handle takes the
  // report and is then read back; the file is removed when it is closed.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* get() { return file_; }
  // Flushing first pushes buffered writes into the file, and rewinding means every call returns
  // the whole text from the start, not just what followed the last read.
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  std::FILE* file_;
};

// The exit status RunReporting returned and everything each of the two streams received.
struct Reported {
  int status;
  std::string out, err;
};

// Each call makes fresh captures, so a case sees only its own output. The texts are read only
// after RunReporting returns, so they include what the body wrote and the report that followed it.
Reported RunBody(const fault::Voice& voice, const std::function<int()>& body) {
  Capture out, err;
  Reported r;
  r.status = fault::RunReporting(voice, out.get(), err.get(), body);
  r.out = out.Text();
  r.err = err.Text();
  return r;
}

// The body never returns; it throws its copy of f. The default program name is the one the
// expected texts carry, as in "halfscan_hipic: sino.tmp is missing: ...".
Reported Throwing(const Fault& f, const char* program = "halfscan_hipic") {
  return RunBody({program}, [&]() -> int { throw f; });
}

// A reader's fault on an image, with the line the walk adds to it.
Fault OnImage(Fault f, const char* member) {
  // The added line's first value is the reader's status as text. For example, WithStatus(-1)
  // yields "-1", which shows up as "return value is -1(II02)".
  f.Then(Code::kImageUnreadable, {std::to_string(f.status()), member});
  return f;
}

// The exact text expected on each stream, with "" meaning that stream must get nothing.
struct Case {
  const char* name;
  Fault fault;
  int status;
  const char* out;
  const char* err;
};

// Most faults are a reader or step line followed by a caller's line added with Then. The status is
// the last line's, not the first's: "HiPic dark frame" has a reader status of -1 but exits with 1.
// The image lines end without a newline and exit with -1.
const Case kCases[] = {
    {"log missing", Fault(Code::kLogCannotOpen).Then(Code::kLogRefused, {"-10"}), 1,
     "cannot open output.log \n", "canot read 'output.log' ! (-10)\n"},
    {"log too long", Fault(Code::kLogTooManyFrames).Then(Code::kLogRefused, {"1"}), 1, "",
     "Too many projections!canot read 'output.log' ! (1)\n"},
    {"no full turn", Fault(Code::kLogNotFullTurn, {"349.500000"}).Then(Code::kLogRefused, {"1"}), 1,
     "", "It seems it's not a offset CT data.\n349.500000\ncanot read 'output.log' ! (1)\n"},
    {"TIFF fault", Fault(Code::kTiff, {"q003.tif", "bad magic number."}).WithStatus(1), 1, "",
     "q003.tif : bad magic number.\n"},
    {"HiPic dark frame",
     Fault(Code::kHiPicShortHeader, {"dark.img"})
         .WithStatus(-1)
         .Then(Code::kDarkUnreadable, {"-1"}),
     1, "", "EOF in dark.img (header)\nsomething wrong in dark file (-1)\n"},
    {"HiPic reference",
     OnImage(Fault(Code::kHiPicShortHeader, {"q003.img"}).WithStatus(-1), "II02"), -1,
     "something wrong -- return value is -1(II02)", "EOF in q003.img (header)\n"},
    {"HiPic file missing",
     OnImage(Fault(Code::kHiPicCannotOpen, {"q003.img"}).WithStatus(-10), "II01"), -1,
     "can not open q003.img for input\nsomething wrong -- return value is -10(II01)", ""},
    {"HiPic row short",
     OnImage(Fault(Code::kHiPicRowRead, {"q003.img", "7", "12", "q003.img"}).WithStatus(8),
             "II01"),
     -1, "something wrong -- return value is 8(II01)",
     " Error reading q003.img at 7 (12)\nFile name = q003.img\n"},
    {"sinogram not created",
     Fault(Code::kSinogramCannotOpen, {"s0005.sin"}).Then(Code::kStoreRefused, {"-10"}), 1,
     "can not open s0005.sin for input\nsomething wrong in StoreProjection (-10)\n", ""},
    {"table too large",
     Fault(Code::kSinogramNoMemory, {"70000", "8001", "s0005.sin"})
         .Then(Code::kStoreRefused, {"-12"}),
     1, "something wrong in StoreProjection (-12)\n",
     " Cannot allocate memory for 70000 rows of 8001 values (s0005.sin)\n"},
    {"the builders' usage", Fault(Code::kUsage, {"./halfscan_hipic"}), 1, "",
     "parameter was wrong!!!\nusage : ./halfscan_hipic layer offset\n"},
    {"summary on standard output", Fault(Code::kSummaryCannotOpen, {"sino.tmp"}), 1,
     "can not open sino.tmp for input\n", ""},
    {"range usage", Fault(Code::kRangeUsage, {"rangebatch_hipic"}), -1, "",
     "usage : rangebatch_hipic from axis1 to axis2 (delta) (theta0)> output_file\n"},
    {"range reversed", Fault(Code::kRangeReversed, {"5", "3"}), 1, "parameter is wrong. from 5 to 3",
     ""},
    {"sweep usage", Fault(Code::kSweepUsage, {"sweepbatch_tagged"}), -1,
     "usage : sweepbatch_tagged layer from to step > batch_file\n", ""},
    {"a refusal named by its program", fault::Refusal("sino.tmp is missing: run a builder first"),
     1, "", "halfscan_hipic: sino.tmp is missing: run a builder first\n"},
    {"an output that cannot be written",
     Fault(Code::kOutputCannotWrite, {"slice.tmp", "No space left on device"}, 28), 1, "",
     "halfscan_hipic: slice.tmp cannot be written: No space left on device\n"},
};

// Every case goes through the same default program name, so a case's expected text depends only on
// its fault.
TEST(Report, WordsEachLineOnItsStreamWithTheLastLinesStatus) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Reported r = Throwing(c.fault);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Retell swaps the last line's code. The same HiPic fault as in "HiPic reference" then ends its
// line with a newline and exits with 1 instead of -1.
TEST(Report, TheAxisFindersEndTheImageLine) {
  Fault f = OnImage(Fault(Code::kHiPicShortHeader, {"q003.img"}).WithStatus(-1), "II01");
  f.Retell(Code::kImageUnreadableAxis);
  const Reported r = Throwing(f);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "something wrong -- return value is -1(II01)\n");
}

// A Voice with no second field prints bad_alloc bare. With kNamedNoMemory it puts the program's
// name first. Any other exception's what() text is printed after the program's name.
TEST(Report, FaultsNoStepWordsStillEndWithAMessage) {
  const Reported memory = RunBody({"volumescan_tagged"}, []() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(memory.status, 1);
  EXPECT_EQ(memory.err, "not enough memory\n");
  const Reported named = RunBody({"rowfilter", Code::kNamedNoMemory},
                             []() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(named.err, "rowfilter: not enough memory\n");
  const Reported other =
      RunBody({"halfscan_tagged"}, []() -> int { throw std::length_error("vector too long"); });
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "halfscan_tagged: vector too long\n");
}

TEST(Report, AReaderLineThatExpectsAnotherStillFails) {
  // A reader's words alone never reach a program from the steps; should
  // they, the run fails rather than reporting success.
  const Reported r = Throwing(Fault(Code::kHiPicNotHiPic, {"q001.img"}).WithStatus(-11));
  // The reader's own status of -11 is not passed through; the run exits with 1, and the reader's
  // two lines go to standard error.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "This is not HiPIc image file.\nFile name = q001.img\n");
}

// When nothing is thrown, whatever the body returns, negative values included, becomes the status
// unchanged.
TEST(Report, TheBodysStatusPassesThrough) {
  EXPECT_EQ(RunBody({"x"}, [] { return 0; }).status, 0);
  EXPECT_EQ(RunBody({"x"}, [] { return -1; }).status, -1);
}

// Writes to /dev/full fail once they reach the device. The third Voice field asks for standard
// output to be checked, so a body that returned 0 still ends with status 1 and a message on
// standard error.
TEST(Report, AReportThatCannotReachStandardOutputFailsWhereAsked) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  Capture err;
  const auto body = [&] {
    std::fputs("slice.tif written\n", full);
    return 0;
  };
  EXPECT_EQ(fault::RunReporting({"sliceexport", Code::kNamedNoMemory, true}, full, err.get(), body),
            1);
  EXPECT_EQ(err.Text(), "sliceexport: cannot write to standard output\n");
  std::fclose(full);
}

// With no program given, the text has no prefix. The second value, never supplied, is printed as
// "?".
TEST(Fault, TextWithoutItsProgramAndWithMissingValues) {
  const Fault f(Code::kOutputCannotWrite, {"s0004.sin"});
  // volumescan names the layer, not the program, before a layer's fault.
  EXPECT_EQ(f.Text(), "s0004.sin cannot be written: ?\n");
  EXPECT_EQ(f.Text("volumescan_hipic"), "volumescan_hipic: s0004.sin cannot be written: ?\n");
}

}  // namespace
