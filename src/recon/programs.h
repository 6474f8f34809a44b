// The four programs that the printed scripts call after a sinogram builder,
// as functions of their arguments and the scan folder.  Each returns the
// exit status of a run that went through, writes its one report line to
// `out` and warnings to `err`, and throws fault::Fault for anything it
// refuses; ProgramMain turns that into the message and exit status 1.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "recon/projection_plan.h"
#include "recon/ramp_filter.h"
#include "recon/run_inputs.h"
#include "recon/stage_files.h"
#include "sinofix/settings.h"

namespace recon {

using Args = std::vector<std::string>;

int RunRowfilter(const Args& args, const std::string& folder, std::FILE* out, std::FILE* err);
int RunSlicebuild(const Args& args, const std::string& folder, std::FILE* out, std::FILE* err);
int RunSliceexport(const Args& args, const std::string& folder, std::FILE* out, std::FILE* err);
int RunSheetexport(const Args& args, const std::string& folder, std::FILE* out, std::FILE* err);

// The steps a layer goes through on its way to a slice, shared by the
// programs the range script runs and by volumescan, which runs them on each
// layer in memory: the same steps, so the same bytes.

// rowfilter's step: the axis checked against the run, the layer's sinogram
// read from `folder`, corrected as `fixes` ask and filtered with `plan`
// (of the run's width and views).  `fixed` and `report` (may be null) get
// what the corrections and the filter did.
FilteredSinogram FilterLayer(const std::string& folder, const RunSummary& run, double axis,
                             const FilterPlan& plan, const sinofix::Settings& fixes,
                             sinofix::Report* fixed = nullptr, FilterReport* report = nullptr);

// The header of "filtered.tmp" for that.
StageHeader FilteredHeader(const RunSummary& run, const FilteredSinogram& filtered, double axis,
                           Window window);

// slicebuild's step: the filtered rows checked (CheckFilteredValues) and
// back-projected with `plan`, on `threads` (0: every hardware thread), and
// the slice stage's header made from the filtered stage's `from`.
Slice BuildSlice(const ProjectionPlan& plan, const FilteredSinogram& filtered,
                 const StageHeader& from, double theta0, StageHeader& header, unsigned threads = 0);

// sliceexport's DELTA, the pixel size: a finite number above 0.
bool ReadPixelSize(const std::string& text, double& delta);
// The refusal of a DELTA that is not one.
std::string PixelSizeRefusal(const std::string& text);

// What sliceexport does once it holds the slice: `slice` (mu per pixel,
// run.width x run.width, from the slice stage `h`) written as
// "slice%04d.tif" in `folder`, with BITS 8 or 16 through the folder's grey
// map (chosen from this slice and written when there is none yet), or as
// 32-bit mu; `delta` > 0 is the pixel size.  The report lines go to `out`,
// or nowhere when it is null.  Throws fault::Fault.
void ExportSlice(const std::string& folder, const RunSummary& run, const StageHeader& h,
                 std::vector<float> slice, int bits, double delta, std::FILE* out);

using Program = int (*)(const Args&, const std::string&, std::FILE*, std::FILE*);

// The entry of a program: runs it in the current folder; a refusal, or a
// failure to allocate, prints "<name>: <message>" on standard error and
// gives exit status 1.
int ProgramMain(const char* name, Program program, int argc, char** argv);

}  // namespace recon
