// The reconstruction programs' readers on any bytes: "sino.tmp", the
// sinogram, the two stage files and a grey map.  The input is a run summary
// up to the first zero byte and the sinogram's bytes after it; the same
// bytes also go whole to the other parsers.  A small run that parses is
// filtered and back-projected: whatever the values (NaN, infinities,
// 1e300), the slice must come out finite by both methods, direct and
// Fourier, every grey level in range, with the corrections of --rings and
// --zingers before the filter or without, and the grey map chosen for it
// must read back from its file as it was.  A small filtered stage that
// parses is back-projected by both methods unless slicebuild refuses it,
// and then its slices must be finite too.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "recon/back_projection.h"
#include "recon/fourier_projection.h"
#include "recon/grey_map.h"
#include "recon/ramp_filter.h"
#include "fault/fault.h"
#include "recon/run_inputs.h"
#include "recon/stage_files.h"
#include "sinofix/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<float> values;
  for (recon::StageKind kind : {recon::StageKind::kFiltered, recon::StageKind::kSlice}) {
    try {
      const recon::StageHeader h = recon::DecodeStage(bytes, kind, values);
      if (values.size() != static_cast<std::size_t>(h.rows) * static_cast<std::size_t>(h.columns))
        std::abort();
      if (kind == recon::StageKind::kFiltered && h.width <= 96 && h.rows <= 96) {
        recon::FilteredSinogram f;
        f.width = h.width;
        f.rows = h.rows;
        f.samples = static_cast<std::size_t>(h.columns);
        f.values = values;
        recon::CheckFilteredValues(f);
        for (float v : recon::BackProject(f, h.theta0, 1).values) {
          if (!std::isfinite(v)) std::abort();
        }
        const recon::FourierPlan plan(h.width, h.rows, h.theta0);
        for (float v : recon::FourierBackProject(plan, f, 1).values) {
          if (!std::isfinite(v)) std::abort();
        }
      }
    } catch (const fault::Fault&) {
    }
  }
  try {
    const recon::GreyMap map = recon::ParseGreyMap(bytes, "map");
    if (!(map.high > map.low)) std::abort();
  } catch (const fault::Fault&) {
  }

  // The option values: any text is taken or refused with a reason.
  std::string why;
  sinofix::Settings parsed;
  if (sinofix::ParseRings(bytes, parsed, why) != why.empty() ||
      sinofix::ParseZingers(bytes, parsed, why) == (parsed.zingers_text != bytes))
    std::abort();
  why.clear();

  const std::size_t split = bytes.find('\0');
  const std::string summary = bytes.substr(0, split);
  const std::string sino_bytes = split == std::string::npos ? std::string() : bytes.substr(split + 1);
  recon::RunSummary run;
  try {
    run = ParseRunSummary(summary);
  } catch (const fault::Fault&) {
    return 0;
  }
  if (run.width < 1 || run.width > recon::kMaxSinogramWidth || run.rows < 1) std::abort();
  std::vector<double> sino;
  try {
    sino = recon::DecodeSinogram(sino_bytes, run, "s.sin");
    recon::CheckAxisAgainstRun(run.axis, run);
  } catch (const fault::Fault&) {
    return 0;
  }
  if (run.width > 96 || run.rows > 96) return 0;  // keep every run quick
  // The corrections of --rings and --zingers (chosen by the input's size)
  // before the filter: whatever the sinogram holds, what they leave is
  // finite and within the filter's range.
  const char* const rings[] = {"off", "auto", "sort:3", "dead,strong:1,small:2:0"};
  sinofix::Settings fixes;
  if (!sinofix::ParseRings(rings[size % 4], fixes, why) ||
      !sinofix::ParseZingers(size % 3 == 0 ? "off" : size % 3 == 1 ? "auto" : "0.5", fixes, why))
    std::abort();
  recon::CorrectSinogram(sino, run.width, run.rows, run.axis, fixes);
  if (fixes.Any()) {
    for (double v : sino) {
      if (!(std::fabs(v) <= 1e30)) std::abort();
    }
  }
  const recon::FilteredSinogram f =
      recon::FilterRows(sino, run.width, run.rows, run.axis, recon::Window::kHann);
  const recon::Slice slice = recon::BackProject(f, run.axis, 1);
  for (float v : slice.values) {
    if (!std::isfinite(v)) std::abort();
  }
  const recon::FourierPlan plan(run.width, run.rows, run.axis);
  for (float v : recon::FourierBackProject(plan, f, 1).values) {
    if (!std::isfinite(v)) std::abort();
  }
  const recon::GreyMap map = recon::ChooseGreyMap(slice.values);
  for (float v : slice.values) {
    if (recon::GreyLevel(v, map, 65535u) > 65535u) std::abort();
  }
  const recon::GreyMap read = recon::ParseGreyMap(recon::FormatGreyMap(map, ""), "map");
  if (read.low != map.low || read.high != map.high) std::abort();
  return 0;
}
