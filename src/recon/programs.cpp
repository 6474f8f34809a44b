/*
 * Holds the entry points of the stage programs, which work in the current folder on the layer that
 * sino.tmp describes. rowfilter turns the sinogram into filtered.tmp, slicebuild turns that into
 * slice.tmp, and sliceexport makes a TIFF of the slice; sheetexport makes a 16-bit TIFF of the
 * sinogram itself. Each stage checks through ReadStage that its input was made for the same layer,
 * width, views and axis. Outputs are staged and handed to Publish, which prints the report before
 * any file gets its name and withdraws the ones named when a later one fails. The 8- and 16-bit
 * exports share a grey map file that the first of them writes.
 */
#include "recon/programs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "args/arguments.h"
#include "fileio/output_file.h"

#include "fault/report.h"
#include "recon/back_projection.h"
#include "recon/grey_map.h"
#include "recon/projection_plan.h"
#include "recon/ramp_filter.h"
#include "recon/run_inputs.h"
#include "recon/stage_files.h"
#include "recon/tiff_out.h"
#include "sinofix/sinofix.h"

namespace recon {
namespace {

const char kRowfilterUsage[] =
    "usage: rowfilter AXIS [ram-lak|shepp-logan|cosine|hamming|hann] [--rings METHOD] "
    "[--zingers SETTING]";
const char kSlicebuildUsage[] = "usage: slicebuild THETA0 [--method direct|fourier]";
const char kSliceexportUsage[] = "usage: sliceexport BITS DELTA   (BITS 8, 16 or 32; DELTA > 0)";
const char kSheetexportUsage[] = "usage: sheetexport";

// The slice and the sinogram keep separate maps because their values differ in kind: mu per unit
// of length against absorption.
const char kSliceGreyFile[] = "slice_grey.txt";
const char kSinoGreyFile[] = "sino_grey.txt";

// Six significant digits, the form the grey map file shows, for the report lines.
std::string Short(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// In the image descriptions: enough digits to turn grey levels back into
// values without a visible error.
std::string Precise(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The layer as LayerFileName spells it, with no prefix and no suffix.
std::string LayerText(int layer) { return LayerFileName("", layer, ""); }

bool Exists(const std::string& folder, const std::string& name) {
  struct stat st;
  // lstat counts any entry as existing, including a link whose target is missing.
  return ::lstat(PathIn(folder, name).c_str(), &st) == 0;
}

// Reads a stage file and checks that it belongs to the run in sino.tmp.
StageHeader ReadStage(const std::string& folder, StageKind kind, const RunSummary& run,
                      const char* maker, std::vector<float>& values) {
  const std::string name = StageFileName(kind);
  // The message names the program that makes the missing file.
  if (!Exists(folder, name)) throw fault::Refusal(name + " is missing: run " + maker + " first");
  const StageHeader h = ReadStageFile(folder, kind, values);
  if (h.layer != run.layer || h.width != run.width || h.views != run.rows ||
      !(std::fabs(h.axis - run.axis) <= 0.001)) {
    throw fault::Refusal(name + " was made for layer " + LayerText(h.layer) + ", " +
                         std::to_string(h.views) + " rows of " + std::to_string(h.width) +
                         " values, axis " + FormatFixed(h.axis) + "; sino.tmp is of layer " +
                         LayerText(run.layer) + ", " + std::to_string(run.rows) + " rows of " +
                         std::to_string(run.width) + " values, axis " + FormatFixed(run.axis) +
                         ". Run " + maker + " again for this layer");
  }
  return h;
}

// The folder's grey map: read, or chosen from `values`.  A map this run
// chose comes with the text of its file, to be written with the image; the
// map is what that text says, so that the file and the image agree exactly.
struct FolderMap {
  GreyMap map;
  std::string new_text;  // empty when the folder had its map
};

FolderMap FolderGreyMap(const std::string& folder, const char* file, const std::string& heading,
                        const std::vector<float>& values) {
  // A grey map is a few lines; a large file is not one.
  if (Exists(folder, file))
    return {ParseGreyMap(ReadWholeFile(folder, file, 65536, "a grey map"), file), ""};
  FolderMap chosen;
  chosen.new_text = FormatGreyMap(ChooseGreyMap(values), heading);
  // Parsing the formatted text gives the six-digit values, the same ones a later export will read.
  chosen.map = ParseGreyMap(chosen.new_text, file);
  return chosen;
}

std::string NewMapLine(const char* program, const char* file, const GreyMap& map) {
  return std::string(program) + ": " + file + " written: grey 0 is " + Short(map.low) +
         ", the top grey " + Short(map.high) + ", for every later export here\n";
}

// Makes a run's outputs visible: its report goes to `out` (null: nowhere)
// first, so that a report that cannot be written fails the run before any
// file appears; then the files take their names in order.  When one cannot,
// the new files named before it are removed again, so that a failed run
// leaves the folder as it was.
void Publish(std::vector<StagedFile>& files, std::FILE* out, const std::string& report) {
  if (out != nullptr) {
    std::fputs(report.c_str(), out);
    // Both the flush and the stream's error flag are checked, so a report lost to a full disk or a
    // closed pipe fails the run.
    if (std::fflush(out) != 0 || std::ferror(out)) throw fault::Fault(fault::Code::kStdoutWrite);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      files[i].Commit();
    } catch (const fault::Fault&) {
      // Only the files already named are withdrawn; the rest never got their names.
      for (std::size_t j = 0; j < i; ++j) files[j].Withdraw();
      throw;
    }
  }
}

// The largest magnitude among the finite values.
double LargestFinite(const std::vector<float>& values) {
  // NaN and infinities are skipped, and with no finite value the result is 0.
  double largest = 0;
  for (const float v : values) {
    if (std::isfinite(v)) largest = std::max(largest, std::fabs(static_cast<double>(v)));
  }
  return largest;
}

// `count` samples of `size` bytes each, little-endian, sample i being
// level(i): written in place, as a slice has millions of them.
template <int kSize, typename Level>
std::string Samples(std::size_t count, const Level& level) {
  // Each sample is written low byte first. For example, with kSize 2, level 0x1234 gives the bytes
  // 0x34 then 0x12.
  std::string bytes(count * kSize, '\0');
  char* out = bytes.data();
  for (std::size_t i = 0; i < count; ++i, out += kSize) {
    const std::uint32_t v = level(i);
    for (int b = 0; b < kSize; ++b) out[b] = static_cast<char>((v >> (8 * b)) & 0xFFu);
  }
  return bytes;
}

}  // namespace

// Options may stand anywhere among the arguments. Anything starting with "--" must be --rings or
// --zingers followed by a value, and everything else is positional: the axis and an optional
// window, which defaults to Ram-Lak.
int RunRowfilter(const Args& all_args, const std::string& folder, std::FILE* out, std::FILE* err) {
  Args args;  // the positional ones
  sinofix::Settings fixes;
  for (std::size_t i = 0; i < all_args.size(); ++i) {
    const std::string& a = all_args[i];
    if (a.rfind("--", 0) != 0) {
      args.push_back(a);
      continue;
    }
    if (a != "--rings" && a != "--zingers")
      throw fault::Refusal("unknown option " + a + "\n" + kRowfilterUsage);
    if (i + 1 == all_args.size()) throw fault::Refusal(a + " needs a value\n" + kRowfilterUsage);
    std::string why;
    // The option picks the parser, and ++i uses up its value so the loop does not read it as a
    // positional argument.
    if (!(a == "--rings" ? sinofix::ParseRings : sinofix::ParseZingers)(all_args[++i], fixes, why))
      throw fault::Refusal(why + "\n" + kRowfilterUsage);
  }
  if (args.size() != 1 && args.size() != 2) throw fault::Refusal(kRowfilterUsage);
  double axis = 0;
  if (!ParseFiniteNumber(args[0].c_str(), axis))
    throw fault::Refusal("the axis '" + args[0] + "' is not a number\n" + kRowfilterUsage);
  Window window = Window::kRamLak;
  if (args.size() == 2 && !ParseWindow(args[1], window))
    throw fault::Refusal("unknown window '" + args[1] + "'\n" + kRowfilterUsage);

  const RunSummary run = ReadRunSummary(folder);
  sinofix::Report fixed;
  FilterReport report;
  const FilteredSinogram filtered = FilterLayer(
      folder, run, axis, FilterPlan(run.width, run.rows, window), fixes, &fixed, &report);
  std::vector<StagedFile> files;
  files.emplace_back(folder, StageFileName(StageKind::kFiltered),
                     EncodeStage(FilteredHeader(run, filtered, axis, window), filtered.values));
  const std::string sino_name = LayerFileName("s", run.layer, ".sin");
  // The count includes the values the sinogram corrections replaced, which FilterLayer adds in.
  if (report.replaced > 0) {
    std::fprintf(err,
                 "rowfilter: warning: %s holds %zu values that are NaN, infinite or beyond "
                 "+-1e30; each was replaced by interpolation between the nearest usable values "
                 "of its row\n",
                 sino_name.c_str(), report.replaced);
  }
  char line[600];
  std::snprintf(line, sizeof line,
                "rowfilter: layer %s: %d rows of %d values filtered (%s, padded to %zu), axis %s "
                "moved by %.3f pixels to the slice centre -> filtered.tmp\n",
                LayerText(run.layer).c_str(), run.rows, run.width, WindowName(window),
                report.padded_length, FormatFixed(axis).c_str(), 0.5 * run.width - axis);
  std::string lines = line;
  if (fixes.Any()) {
    lines +=
        "rowfilter: layer " + LayerText(run.layer) + ": " + sinofix::Describe(fixes, fixed) + "\n";
  }
  // Only filtered.tmp is published; the warning has already gone to err.
  Publish(files, out, lines);
  return 0;
}

int RunSlicebuild(const Args& args, const std::string& folder, std::FILE* out, std::FILE*) {
  Args positional;
  Method method = kDefaultMethod;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--method") {
      positional.push_back(args[i]);
    } else if (i + 1 == args.size() || !ParseMethod(args[i + 1], method)) {
      throw fault::Refusal((i + 1 == args.size() ? std::string("--method needs a value")
                                                 : "unknown method '" + args[i + 1] + "'") +
                           "\n" + kSlicebuildUsage);
    } else {
      // Steps over the method name so it is not taken as a positional argument.
      ++i;
    }
  }
  if (positional.size() != 1) throw fault::Refusal(kSlicebuildUsage);
  double theta0 = 0;
  if (!ParseFiniteNumber(positional[0].c_str(), theta0))
    throw fault::Refusal("the start angle '" + positional[0] + "' is not a number\n" +
                         kSlicebuildUsage);
  const RunSummary run = ReadRunSummary(folder);
  FilteredSinogram filtered;
  const StageHeader fh = ReadStage(folder, StageKind::kFiltered, run, "rowfilter", filtered.values);
  filtered.width = fh.width;
  filtered.rows = fh.rows;
  // The header's columns are the samples per filtered row, which may differ from the width.
  filtered.samples = static_cast<std::size_t>(fh.columns);
  StageHeader h;
  const Slice slice =
      BuildSlice(ProjectionPlan(method, fh.width, fh.rows, theta0), filtered, fh, theta0, h);
  // Assigning an empty vector frees the filtered values before the stage file's bytes are built.
  filtered.values = std::vector<float>();  // the memory back before the file is built
  std::vector<StagedFile> files;
  files.push_back(StageFile(folder, h, slice.values));
  char line[600];
  std::snprintf(line, sizeof line,
                "slicebuild: layer %s: a slice of %d x %d pixels from %d views, theta0 %s%s -> "
                "slice.tmp\n",
                LayerText(run.layer).c_str(), slice.width, slice.width, run.rows,
                FormatFixed(theta0).c_str(), method == Method::kFourier ? ", Fourier method" : "");
  Publish(files, out, line);
  return 0;
}

int RunSliceexport(const Args& args, const std::string& folder, std::FILE* out, std::FILE*) {
  if (args.size() != 2) throw fault::Refusal(kSliceexportUsage);
  // Only the exact strings "8", "16" and "32" are accepted, so "08" is refused.
  const int bits = args[0] == "8" ? 8 : args[0] == "16" ? 16 : args[0] == "32" ? 32 : 0;
  if (bits == 0)
    throw fault::Refusal("BITS must be 8, 16 or 32, not '" + args[0] + "'\n" + kSliceexportUsage);
  double delta = 0;
  if (!ReadPixelSize(args[1], delta))
    throw fault::Refusal(PixelSizeRefusal(args[1]) + "\n" + kSliceexportUsage);
  const RunSummary run = ReadRunSummary(folder);
  std::vector<float> slice;
  const StageHeader h = ReadStage(folder, StageKind::kSlice, run, "slicebuild", slice);
  // The slice is moved in, because ExportSlice scales it in place.
  ExportSlice(folder, run, h, std::move(slice), bits, delta, out);
  return 0;
}

FilteredSinogram FilterLayer(const std::string& folder, const RunSummary& run, double axis,
                             const FilterPlan& plan, const sinofix::Settings& fixes,
                             sinofix::Report* fixed, FilterReport* report) {
  // The axis is checked first, before the sinogram is read.
  CheckAxisAgainstRun(axis, run);
  std::vector<double> sinogram = ReadSinogram(folder, run);
  const std::size_t cleaned = CorrectSinogram(sinogram, run.width, run.rows, axis, fixes, fixed);
  FilteredSinogram filtered = FilterRows(plan, sinogram, axis, report);
  // The values the corrections replaced count with those the filter did.
  if (report != nullptr) report->replaced += cleaned;
  return filtered;
}

StageHeader FilteredHeader(const RunSummary& run, const FilteredSinogram& filtered, double axis,
                           Window window) {
  StageHeader h;
  h.kind = StageKind::kFiltered;
  h.layer = run.layer;
  h.width = run.width;
  h.rows = run.rows;
  h.columns = static_cast<int>(filtered.samples);
  h.axis = axis;
  h.window = static_cast<int>(window);
  // Each sinogram row is one view.
  h.views = run.rows;
  return h;
}

Slice BuildSlice(const ProjectionPlan& plan, const FilteredSinogram& filtered,
                 const StageHeader& from, double theta0, StageHeader& header, unsigned threads) {
  // The values are checked before projecting, for both methods.
  CheckFilteredValues(filtered);
  Slice slice = plan.Project(filtered, threads);
  header = from;
  header.kind = StageKind::kSlice;
  // The slice is square, so both its rows and its columns are its width.
  header.rows = slice.width;
  header.columns = slice.width;
  header.theta0 = theta0;
  return slice;
}

bool ReadPixelSize(const std::string& text, double& delta) {
  // Zero, negative and non-finite sizes are all refused.
  return ParseFiniteNumber(text.c_str(), delta) && delta > 0;
}

std::string PixelSizeRefusal(const std::string& text) {
  return "DELTA, the pixel size, must be a number above 0, not '" + text + "'";
}

void ExportSlice(const std::string& folder, const RunSummary& run, const StageHeader& h,
                 std::vector<float> slice, int bits, double delta, std::FILE* out) {
  // mu per unit of length: per pixel, divided by the pixel size.  A pixel
  // size so small that a finite value would leave the float range is
  // refused: the slice would hold infinities that the data does not.
  const double largest = LargestFinite(slice);
  // Since delta is above 0, only the quotient can overflow. The negated test also refuses an
  // infinite quotient. For example, largest 3 with delta 1e-38 passes (3e38), while delta 1e-39 is
  // refused (3e39).
  if (!(largest / delta <= static_cast<double>(FLT_MAX))) {
    throw fault::Refusal("DELTA " + Short(delta) + " takes the slice's largest value, " +
                         Short(largest) + " per pixel, to " + Short(largest / delta) +
                         " per unit of length, beyond the range of 32-bit floats; give a larger "
                         "DELTA");
  }
  for (float& v : slice) {
    // NaN and infinities are left as they are; only finite values are scaled.
    v = std::isfinite(v) ? NarrowToSingle(static_cast<double>(v) / delta) : v;
  }
  const std::string tiff_name = LayerFileName("slice", run.layer, ".tif");
  std::string description = "offset-scan CT slice, layer " + LayerText(run.layer) +
                            ", made by rowfilter, slicebuild and sliceexport\n";
  description += "pixel_size=" + Precise(delta) + "\n";
  description += "axis=" + FormatFixed(h.axis) + "\ntheta0=" + FormatFixed(h.theta0) +
                 "\nwindow=" + WindowName(static_cast<Window>(h.window)) +
                 "\nviews=" + std::to_string(h.views) + "\n";
  std::string samples;
  SampleType type = SampleType::kFloat32;
  std::string report;
  FolderMap chosen;
  if (bits == 32) {
    description += "values=mu per unit of length (1 / pixel_size units), 32-bit float\n";
    // The float's bits are copied unchanged, so a 32-bit sample is the scaled value itself.
    samples = Samples<4>(slice.size(), [&slice](std::size_t i) {
      std::uint32_t u;
      std::memcpy(&u, &slice[i], sizeof u);
      return u;
    });
    report = "32-bit mu";
  } else {
    const std::uint32_t top = bits == 16 ? 65535u : 255u;
    // The map is chosen from the scaled slice, so low and high are in mu per unit of length,
    // matching the file's heading.
    chosen = FolderGreyMap(
        folder, kSliceGreyFile,
        "# Grey levels of the 16-bit and 8-bit slices of this scan folder (sliceexport):\n"
        "# low and high are mu per unit of length (the DELTA given to sliceexport).\n",
        slice);
    const GreyMap& map = chosen.map;
    // The value per grey level. For example, low 0 and high 65.535 with top 65535 give 0.001.
    const double step = GreyStep(map, top);
    description +=
        "values=grey levels; mu = mu_at_grey0 + grey * mu_per_grey, per unit of length\n";
    description += "mu_at_grey0=" + Precise(map.low) + "\nmu_per_grey=" + Precise(step) +
                   "\nmu_at_top_grey=" + Precise(map.high) + "\ngrey_map=" + kSliceGreyFile + "\n";
    type = bits == 16 ? SampleType::kUint16 : SampleType::kUint8;
    const auto level = [&](std::size_t i) { return GreyLevel(slice[i], map, top); };
    samples = bits == 16 ? Samples<2>(slice.size(), level) : Samples<1>(slice.size(), level);
    report = std::to_string(bits) + "-bit, mu = " + Short(map.low) + " + grey x " + Short(step) +
             " (" + kSliceGreyFile + ")";
  }
  const std::uint32_t w = static_cast<std::uint32_t>(run.width);
  std::vector<StagedFile> files;
  std::string lines;
  // A new map is staged before the image, so Publish names it first and withdraws it if the image
  // cannot take its name.
  if (!chosen.new_text.empty()) {
    files.emplace_back(folder, kSliceGreyFile, chosen.new_text);
    lines = NewMapLine("sliceexport", kSliceGreyFile, chosen.map);
  }
  files.emplace_back(folder, tiff_name, EncodeTiff(w, w, type, samples, description));
  lines += "sliceexport: layer " + LayerText(run.layer) + ": " + tiff_name + ", " +
           std::to_string(run.width) + " x " + std::to_string(run.width) + ", " + report + "\n";
  Publish(files, out, lines);
}

int RunSheetexport(const Args& args, const std::string& folder, std::FILE* out, std::FILE*) {
  if (!args.empty()) throw fault::Refusal(kSheetexportUsage);
  const RunSummary run = ReadRunSummary(folder);
  const std::vector<double> sinogram = ReadSinogram(folder, run);
  std::vector<float> values(sinogram.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = sinogram[i];
    // The float copy only feeds the map choice; the grey levels below come from the double values.
    values[i] = NarrowToSingle(v);
  }
  const FolderMap chosen =
      FolderGreyMap(folder, kSinoGreyFile,
                    "# Grey levels of the sinogram images of this scan folder (sheetexport):\n"
                    "# low and high are absorption values ln(I0 / I) of the sinogram.\n",
                    values);
  const GreyMap& map = chosen.map;
  const std::string samples = Samples<2>(
      sinogram.size(), [&](std::size_t i) { return GreyLevel(sinogram[i], map, 65535u); });
  const std::string name = LayerFileName("sino", run.layer, ".tif");
  std::string description = "offset-scan CT sinogram, layer " + LayerText(run.layer) +
                            ", one row per view, made by sheetexport\n";
  description += "axis=" + FormatFixed(run.axis) + "\nviews=" + std::to_string(run.rows) + "\n";
  description += "values=grey levels; absorption = value_at_grey0 + grey * value_per_grey\n";
  description += "value_at_grey0=" + Precise(map.low) +
                 "\nvalue_per_grey=" + Precise(GreyStep(map, 65535u)) +
                 "\nvalue_at_top_grey=" + Precise(map.high) + "\ngrey_map=" + kSinoGreyFile + "\n";
  std::vector<StagedFile> files;
  std::string lines;
  if (!chosen.new_text.empty()) {
    files.emplace_back(folder, kSinoGreyFile, chosen.new_text);
    // The line about the new map comes before the image's line, the same order in which the files
    // are named.
    lines = NewMapLine("sheetexport", kSinoGreyFile, map);
  }
  files.emplace_back(
      folder, name,
      EncodeTiff(static_cast<std::uint32_t>(run.width), static_cast<std::uint32_t>(run.rows),
                 SampleType::kUint16, samples, description));
  lines += "sheetexport: layer " + LayerText(run.layer) + ": " + name + ", " +
           std::to_string(run.rows) + " views of " + std::to_string(run.width) +
           " values, 16-bit, absorption = " + Short(map.low) + " + grey x " +
           Short(GreyStep(map, 65535u)) + " (" + kSinoGreyFile + ")\n";
  Publish(files, out, lines);
  return 0;
}

int ProgramMain(const char* name, Program program, int argc, char** argv) {
  Args args;
  // argv[0] is skipped, and the programs always work in the current folder ".".
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  IgnoreFileSizeSignal();
  return fault::RunReporting({name, fault::Code::kNamedNoMemory, true}, stdout, stderr,
                             [&] { return program(args, ".", stdout, stderr); });
}

}  // namespace recon
