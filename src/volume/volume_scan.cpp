#include "volume/volume_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "args/arguments.h"
#include "builder/driver.h"
#include "builder/run_state.h"
#include "fault/fault.h"
#include "fault/report.h"
#include "fileio/output_file.h"
#include "fold/store_projection.h"
#include "normalise/normalise.h"
#include "offsetline/offset_line.h"
#include "parallel/in_order.h"
#include "parallel/parallel.h"
#include "recon/back_projection.h"
#include "recon/programs.h"
#include "recon/projection_plan.h"
#include "recon/ramp_filter.h"
#include "recon/run_inputs.h"
#include "recon/stage_files.h"
#include "scanlog/scan_log.h"
#include "sinofix/settings.h"
#include "volume/band_plan.h"
#include "volume/band_rows.h"

namespace {

const char kOptions[] =
    " from axis1 to axis2 [delta [theta0]] [--sinograms] [--layers FIRST:LAST]"
    " [--window NAME] [--method direct|fourier] [--bits 8|16|32] [--memory MIB] [--threads N]"
    " [--dead-pixels zero|interpolate] [--rings METHOD] [--zingers SETTING]\n";

// The grey map every 8-bit and 16-bit slice of a scan folder shares.
const char kSliceGreyFile[] = "slice_grey.txt";

constexpr std::uint64_t kMiB = 1024 * 1024;

struct VolumeOptions {
  std::int32_t from = 0, to = 0;
  float axis1 = 0, axis2 = 0;
  float delta = 1.0f, theta0 = 0.0f;
  std::int32_t first = 0, last = 0;  // the layers this run does
  bool sinograms_only = false;
  recon::Window window = recon::Window::kRamLak;
  recon::Method method = recon::kDefaultMethod;
  int bits = 16;
  std::uint64_t memory = 2048 * kMiB;
  int threads = 0;
  DeadPixels dead_pixels = DeadPixels::kZeroRow;
  sinofix::Settings fixes;  // --rings and --zingers, before the filter

  // The layers this run does.
  std::int64_t Layers() const { return std::int64_t{last} - first + 1; }
};

fault::Fault UsageRefusal(const char* program, const std::string& why) {
  return fault::Fault(fault::Code::kRefused, {why + "\nusage : " + program + kOptions});
}

// What a program handed `value` printed with "%f" reads: the range script
// passes every number as such text.
double AsPrinted(double value) {
  double read = 0;
  ParseFiniteNumber(FormatFixed(value).c_str(), read);
  return read;
}

VolumeOptions ReadOptions(int argc, char** argv) {
  const char* program = InvocationName(argc, argv);
  VolumeOptions o;
  std::vector<const char*> positional;
  bool layers_given = false;
  long long layers_first = 0, layers_last = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(argv[i]);
      continue;
    }
    if (arg == "--sinograms") {
      o.sinograms_only = true;
      continue;
    }
    if (i + 1 >= argc) throw UsageRefusal(program, arg + " needs a value");
    const std::string value = argv[++i];
    long long n = 0;
    if (arg == "--window") {
      if (!recon::ParseWindow(value, o.window))
        throw UsageRefusal(program, "unknown window '" + value + "'");
    } else if (arg == "--method") {
      if (!recon::ParseMethod(value, o.method))
        throw UsageRefusal(program, "unknown method '" + value + "'");
    } else if (arg == "--bits") {
      if (!ParseWholeNumber(value, 8, 32, n) || (n != 8 && n != 16 && n != 32))
        throw UsageRefusal(program, "--bits must be 8, 16 or 32, not '" + value + "'");
      o.bits = static_cast<int>(n);
    } else if (arg == "--memory") {
      if (!ParseWholeNumber(value, 1, 1LL << 30, n))
        throw UsageRefusal(program, "--memory takes MiB, 1 or more, not '" + value + "'");
      o.memory = static_cast<std::uint64_t>(n) * kMiB;
    } else if (arg == "--threads") {
      if (!ParseWholeNumber(value, 1, 256, n))
        throw UsageRefusal(program, "--threads takes 1 to 256, not '" + value + "'");
      o.threads = static_cast<int>(n);
    } else if (arg == "--dead-pixels") {
      if (value != "zero" && value != "interpolate")
        throw UsageRefusal(program, "--dead-pixels takes zero or interpolate, not '" + value + "'");
      o.dead_pixels = value == "zero" ? DeadPixels::kZeroRow : DeadPixels::kInterpolate;
    } else if (arg == "--rings" || arg == "--zingers") {
      std::string why;
      if (!(arg == "--rings" ? sinofix::ParseRings : sinofix::ParseZingers)(value, o.fixes, why))
        throw UsageRefusal(program, why);
    } else if (arg == "--layers") {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos ||
          !ParseWholeNumber(value.substr(0, colon), INT32_MIN, INT32_MAX, layers_first) ||
          !ParseWholeNumber(value.substr(colon + 1), INT32_MIN, INT32_MAX, layers_last))
        throw UsageRefusal(program, "--layers takes FIRST:LAST, not '" + value + "'");
      layers_given = true;
    } else {
      throw UsageRefusal(program, "unknown option " + arg);
    }
  }
  if (positional.size() < 4 || positional.size() > 6)
    throw UsageRefusal(program, "parameter was wrong!!!");
  // Read as the layer-range script generator reads them.
  o.from = ArgToInt(positional[0]);
  o.axis1 = ArgToSingle(positional[1]);
  o.to = ArgToInt(positional[2]);
  o.axis2 = ArgToSingle(positional[3]);
  // The pixel size and the start angle as the range script hands them to
  // sliceexport and slicebuild, which refuse what is not a finite number
  // (above 0 for the pixel size): refused here too, before any work.
  if (positional.size() >= 5) {
    // Both the number given and what the script hands sliceexport.
    o.delta = ArgToSingle(positional[4]);
    double given = 0, handed = 0;
    if (!recon::ReadPixelSize(positional[4], given) ||
        !recon::ReadPixelSize(FormatFixed(static_cast<double>(o.delta)), handed))
      throw UsageRefusal(program, recon::PixelSizeRefusal(positional[4]));
  }
  if (positional.size() == 6) {
    o.theta0 = ArgToSingle(positional[5]);
    double read = 0;
    if (!ParseFiniteNumber(positional[5], read) || !std::isfinite(o.theta0))
      throw UsageRefusal(program,
                         std::string("the start angle '") + positional[5] + "' is not a number");
  }
  if (o.from > o.to)
    throw fault::Fault(fault::Code::kRefused,
                       {"parameter is wrong. from " + std::to_string(o.from) + " to " +
                        std::to_string(o.to) + "\n"});
  o.first = o.from;
  o.last = o.to;
  if (layers_given) {
    if (layers_first > layers_last || layers_first < o.from || layers_last > o.to)
      throw UsageRefusal(program, "--layers " + std::to_string(layers_first) + ":" +
                                      std::to_string(layers_last) + " must lie within " +
                                      std::to_string(o.from) + ":" + std::to_string(o.to));
    o.first = static_cast<std::int32_t>(layers_first);
    o.last = static_cast<std::int32_t>(layers_last);
  }
  if (o.threads == 0) o.threads = parallel::ReaderThreads();
  return o;
}

bool Exists(const char* name) {
  struct stat st;
  return ::lstat(name, &st) == 0;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Time spent in each step, for the summary.
struct StepTimes {
  std::chrono::steady_clock::duration reading{}, normalisation{}, reconstruction{};
};

class Stopwatch {
 public:
  explicit Stopwatch(std::chrono::steady_clock::duration& total)
      : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~Stopwatch() { total_ += std::chrono::steady_clock::now() - start_; }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  std::chrono::steady_clock::duration& total_;
  std::chrono::steady_clock::time_point start_;
};

// A slice back-projected and waiting for its export, which comes in layer
// order: the first layer's export writes the grey map the others read.
struct PendingSlice {
  recon::RunSummary run;
  recon::StageHeader header;
  std::vector<float> values;
};

// rowfilter and slicebuild on one layer, as the range script runs them, the
// stages held in memory instead of "filtered.tmp" and "slice.tmp" (the
// values are the same floats the files would carry).
PendingSlice Reconstruct(const VolumeOptions& o, recon::ReconPlans& plans,
                         const BuilderArguments& args, std::int32_t nshot, float offset,
                         unsigned threads) {
  PendingSlice p;
  recon::RunSummary& run = p.run;
  run.width = args.sino_width;
  run.rows = nshot;
  run.layer = args.layer;
  run.axis = AsPrinted(static_cast<double>(args.offset) + 0.5);
  // The script's "rowfilter %f" takes the offset plus half a pixel.
  const double axis = AsPrinted(static_cast<double>(offset) + 0.5);
  const recon::FilteredSinogram filtered =
      recon::FilterLayer(".", run, axis, plans.Filter(run.width), o.fixes);
  recon::Slice slice = recon::BuildSlice(
      plans.Projection(run.width), filtered, recon::FilteredHeader(run, filtered, axis, o.window),
      AsPrinted(static_cast<double>(o.theta0)), p.header, threads);
  p.values = std::move(slice.values);
  return p;
}

// sliceexport on a reconstructed layer.
void Export(const VolumeOptions& o, PendingSlice& p) {
  recon::ExportSlice(".", p.run, p.header, std::move(p.values), o.bits,
                     AsPrinted(static_cast<double>(o.delta)), nullptr);
}

// The progress line, on a terminal only.
class Progress {
 public:
  Progress(const char* program, std::int64_t layers)
      : program_(program),
        layers_(layers),
        tty_(::isatty(2) == 1),
        start_(std::chrono::steady_clock::now()) {}
  void Update(std::int64_t done, std::uint64_t image_reads) {
    if (!tty_) return;
    // A few times a second is enough for the eye, and keeps a fast run from
    // spending its time on the terminal.
    const auto now = std::chrono::steady_clock::now();
    if (done < layers_ && shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double elapsed = Seconds(now - start_);
    const double rate = elapsed > 0 ? static_cast<double>(image_reads) / elapsed : 0;
    const double left =
        done > 0 ? elapsed * static_cast<double>(layers_ - done) / static_cast<double>(done) : 0;
    std::fprintf(stderr, "\r%s: %lld of %lld layers, %.0f images/s, %.0f s left   ", program_,
                 static_cast<long long>(done), static_cast<long long>(layers_), rate, left);
    std::fflush(stderr);
    shown_ = true;
  }
  void End() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  const char* program_;
  std::int64_t layers_;
  bool tty_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

// What one layer's work leaves for the report, which is made in layer order.
struct LayerOutcome {
  std::string out, err;                       // the walk's warnings, for standard output and error
  std::optional<fault::Fault> failure;        // why no sinogram was made
  std::string summary;                        // the layer's "sino.tmp"
  std::optional<fault::Fault> recon_failure;  // why the sinogram could not be reconstructed
  bool device_refuses = false;  // the sinogram's write failed as every later one would
  bool has_slice = false;
  PendingSlice slice;
  std::exception_ptr fatal;  // an image that cannot be read: the run ends
  std::chrono::steady_clock::duration normalisation{}, reconstruction{};
};

// Keeps a layer's warnings for its report.
class KeptMessages : public WalkMessages {
 public:
  explicit KeptMessages(LayerOutcome& outcome) : outcome_(outcome) {}
  void Out(const std::string& text) override { outcome_.out += text; }
  void Err(const std::string& text) override { outcome_.err += text; }

 private:
  LayerOutcome& outcome_;
};

// What every layer of a band shares.
struct LayerJob {
  const VolumeOptions& o;
  const ScanTable& table;
  const BandRows& band;
  const RowReader& format;
  const RangeLine& line;
  const ExactLog& log;
  recon::ReconPlans& plans;  // the filter and back-projection plans, per width
};

// One layer from the band: its sinogram, as the builder makes it, and
// unless only sinograms are wanted its slice, short of the export.  `threads`
// read the frames and back-project side by side.  Throws nothing: every
// outcome is kept for the report.
LayerOutcome DoLayer(const LayerJob& job, std::int32_t layer, BandReader& band_reader,
                     DarkRow& dark, int threads) noexcept {
  LayerOutcome r;
  try {
    const float offset = RangeOffset(job.line, layer);
    const std::string offset_text = FormatFixed(static_cast<double>(offset));
    const std::string layer_text = std::to_string(layer);
    BuilderArguments args;
    try {
      args = LayerAndOffset(layer_text.c_str(), offset_text.c_str());
      job.band.Dark(layer, dark);  // a dark frame that cannot be read ends the run
      CheckOffsetOnRow(args, offset_text.c_str(), dark, job.format);
    } catch (const fault::Fault& fault) {
      // An offset off the row fails the layer; a dark frame that cannot be
      // read ends the run.
      if (fault.code() != fault::Code::kBadOffset) throw;
      r.failure = fault;
      return r;
    }
    RunResults results;
    KeptMessages messages(r);
    // The sinogram is written in place, as the builder writes it; a name
    // taken by a link or anything else but a file is left alone, as the
    // slices' names are, so that nothing is written through a planted link.
    const std::string sino_name = SinogramName(layer);
    if (const char* other = TakenByOther(sino_name)) {
      r.failure = fault::Fault(
          fault::Code::kOutputCannotWrite,
          {sino_name, std::string("the name is taken by ") + other + ", which is left alone"});
      return r;
    }
    try {
      Stopwatch watch(r.normalisation);
      results.ta =
          StoreProjection(layer, FoldShape{args.offset_px, args.sino_width}, job.table, dark,
                          band_reader, threads, &messages, &job.log, job.o.dead_pixels);
    } catch (const fault::Fault& fault) {
      // The sinogram's own faults fail the layer, in words of their own
      // (the builders' line after them names a code); an image that cannot
      // be read ends the run.
      const fault::Line& first = fault.lines().front();
      if (first.code == fault::Code::kSinogramNoMemory) {
        r.failure = fault::Fault(first.code, first.values);
        return r;
      }
      if (first.code != fault::Code::kSinogramCannotOpen &&
          first.code != fault::Code::kSinogramWrite)
        throw;
      // A sinogram that did not reach the disk whole is left empty, as an
      // unreadable image leaves it, so that no file passes for a layer done.
      if (first.code == fault::Code::kSinogramWrite) ::truncate(sino_name.c_str(), 0);
      r.failure = fault::Fault(fault::Code::kOutputCannotWrite,
                               {sino_name, std::strerror(fault.error())}, fault.error());
      r.device_refuses = DeviceRefusesWrites(fault.error());
      return r;
    }
    ComputeStatistics(job.table.nsample, results);
    r.summary = RunSummaryText(args, job.table, results);
    if (!job.o.sinograms_only) {
      Stopwatch watch(r.reconstruction);
      try {
        r.slice = Reconstruct(job.o, job.plans, args, job.table.nshot, offset,
                              static_cast<unsigned>(threads));
        r.has_slice = true;
      } catch (const fault::Fault& fault) {
        r.recon_failure = fault;
      }
    }
  } catch (...) {
    r.fatal = std::current_exception();
  }
  return r;
}

// The layers of a band on `workers` threads, one layer each, a few layers
// ahead of the report at most (each holds its slice until it is reported);
// `commit` reports them in layer order on the calling thread.  With one
// worker, or when the system gives no thread, the calling thread does the
// layers one at a time, each with `threads` threads.
template <typename Commit>
void LayersSideBySide(const LayerJob& job, std::int32_t first, int count, int workers, int threads,
                      Commit& commit) {
  std::vector<std::unique_ptr<DarkRow>> darks;
  std::vector<std::unique_ptr<BandReader>> band_readers;
  for (int w = 0; w < workers; ++w) {
    darks.push_back(std::make_unique<DarkRow>());
    band_readers.push_back(std::make_unique<BandReader>(job.band, job.format));
  }
  const std::thread::id caller = std::this_thread::get_id();
  parallel::InOrder<LayerOutcome>(
      static_cast<unsigned>(workers), static_cast<std::size_t>(count),
      [&](std::size_t i, unsigned w) {
        // Only a layer done alone is done on the calling thread.
        const bool alone = std::this_thread::get_id() == caller;
        return DoLayer(job, first + static_cast<std::int32_t>(i), *band_readers[w], *darks[w],
                       alone ? threads : 1);
      },
      [&](std::size_t i, LayerOutcome& r) { commit(first + static_cast<std::int32_t>(i), r); });
}

// What a run did, for its closing lines.
struct RunTotals {
  std::int64_t done = 0, failed = 0, bands = 0, band_layers = 0;
  std::uint64_t image_reads = 0;
  std::size_t readers = 1;  // the threads that read each band
  StepTimes times;
};

// The run's closing lines on standard error: what was done, and where the
// time went.
void PrintTotals(const char* program, const VolumeOptions& o, const RunTotals& t, double elapsed) {
  const std::int64_t layers = o.Layers();
  const double total = std::max(elapsed, 1e-9);
  std::fprintf(stderr,
               "%s: %lld of %lld layers done (%04d to %04d) in %lld band%s of up to %lld layers, "
               "%llu image reads\n",
               program, static_cast<long long>(t.done), static_cast<long long>(layers),
               static_cast<int>(o.first), static_cast<int>(o.last), static_cast<long long>(t.bands),
               t.bands == 1 ? "" : "s", static_cast<long long>(t.band_layers),
               static_cast<unsigned long long>(t.image_reads));
  // The shares are of the threads' working time: the bands are read with
  // every reader, and the layers worked side by side.
  const double reading = Seconds(t.times.reading) * static_cast<double>(t.readers);
  const double normalisation = Seconds(t.times.normalisation);
  const double reconstruction = Seconds(t.times.reconstruction);
  const double work = std::max(reading + normalisation + reconstruction, 1e-9);
  std::fprintf(stderr,
               "%s: %.3f s, %.1f images/s, %.2f layers/s; reading %.0f%%, normalisation %.0f%%, "
               "reconstruction %.0f%%\n",
               program, elapsed, static_cast<double>(t.image_reads) / total,
               static_cast<double>(t.done) / total, 100 * reading / work,
               100 * normalisation / work, 100 * reconstruction / work);
}

// Slices of 8 and 16 bits share the grey map the range's first layer
// chose: a run that starts later refuses without it.
void CheckSharedGreyMap(const VolumeOptions& o) {
  const bool exports_grey = !o.sinograms_only && o.bits != 32;
  if (exports_grey && o.first != o.from && !Exists(kSliceGreyFile)) {
    throw fault::Fault(fault::Code::kRefused,
                       {std::string(kSliceGreyFile) + " is missing: the slices of layers " +
                        std::to_string(o.first) + " to " + std::to_string(o.last) +
                        " must share the grey map of layer " + std::to_string(o.from) +
                        ", so run layer " + std::to_string(o.from) + " first (--layers " +
                        std::to_string(o.from) + ":" + std::to_string(o.from) + ")\n"});
  }
}

// The bands of the run: as many layers as the budget holds, after what one
// layer's work needs (its sinogram three times over and, unless only
// sinograms are wanted, the filtered rows and the slice twice, and the
// Fourier method's grid).  The width is the dark row's, or the widest row
// when the dark frame cannot tell it (its fault is reported at its layer).
// `images`: the dark frame and every image the walk reads.
BandPlan PlanRun(const VolumeOptions& o, RowReader& reader, const ScanTable& table,
                 std::size_t images) {
  const auto dark = std::make_unique<DarkRow>();
  // A range that runs past the detector's last row ends the run at once,
  // with the builders' words for its last layer, instead of after every
  // layer before it has been read.
  ReadDarkRow(reader, o.last, *dark);
  std::uint64_t width = kRowCapacity;
  try {
    ReadDarkRow(reader, o.first, *dark);
    width = static_cast<std::uint64_t>(std::max<int>(dark->width, 1));
  } catch (const fault::Fault&) {
  }
  const std::uint64_t nshot = static_cast<std::uint64_t>(std::max(table.nshot, 0));
  const std::uint64_t sino_width = 2 * width + 2;
  BandInputs in;
  in.width = width;
  in.nshot = nshot;
  in.reconstruction_bytes =
      o.method == recon::Method::kFourier
          ? recon::FourierPlan::WorkBytes(
                static_cast<int>(std::min<std::uint64_t>(sino_width, INT32_MAX)),
                static_cast<int>(std::min<std::uint64_t>(nshot, INT32_MAX)))
          : 0;
  in.images = images;
  in.resume_bytes = reader.BandResumeBytes();
  in.layers = o.Layers();
  in.threads = o.threads;
  in.sinograms_only = o.sinograms_only;
  in.memory = o.memory;
  return PlanBands(in);
}

int Run(int argc, char** argv, RowReader& reader) {
  const auto start = std::chrono::steady_clock::now();
  const VolumeOptions o = ReadOptions(argc, argv);
  const char* program = InvocationName(argc, argv);
  CheckSharedGreyMap(o);

  const auto table = std::make_unique<ScanTable>();
  ReadScanTable(*table);
  RemovePreviousSummary();

  std::vector<std::string> names;
  for (const std::int32_t f : FramesRead(*table)) names.push_back(ImageFileName(*table, reader, f));

  const ReaderSet reader_set = CloneReaders(reader, o.threads);
  const std::vector<RowReader*>& readers = reader_set.readers;

  const ExactLog log;  // checked once for every layer
  const BandPlan plan = PlanRun(o, reader, *table, names.size() + 1);
  std::unique_ptr<BandRows::Resumes> resumes;
  if (plan.keep_resumes) resumes = std::make_unique<BandRows::Resumes>(names.size() + 1);

  Progress progress(program, o.Layers());
  BandMemory band_memory;  // one block for every band's rows
  RunTotals totals;
  totals.band_layers = plan.band_layers;
  totals.readers = readers.size();
  StepTimes& times = totals.times;
  const RangeLine line = MakeRangeLine(o.from, o.axis1, o.to, o.axis2);
  // Built when a layer of a width first needs them, then shared.
  recon::ReconPlans plans(o.method, o.window, table->nshot,
                          AsPrinted(static_cast<double>(o.theta0)));
  const auto report_layer = [&](std::int32_t layer, const fault::Fault& why) {
    progress.End();
    std::fprintf(stderr, "layer %04d: %s", static_cast<int>(layer), why.Text().c_str());
    ++totals.failed;
  };
  // A full disk, a quota or the file size limit refuses every later layer
  // too: the run stops at the first, after reporting it.
  struct DeviceFull {};
  const auto stop_at = [&](std::int32_t layer, const fault::Fault& why) {
    report_layer(layer, why);
    std::fprintf(stderr, "%s: stopped at layer %04d: no further output can be written\n", program,
                 static_cast<int>(layer));
    throw DeviceFull{};
  };
  // In layer order, whichever thread did the layer: its warnings, its
  // failure or "sino.tmp" and the slice's export.  An image that could not
  // be read ends the run here, after the warnings before it.
  const auto commit = [&](std::int32_t layer, LayerOutcome& r) {
    times.normalisation += r.normalisation;
    times.reconstruction += r.reconstruction;
    if (!r.out.empty()) std::fputs(r.out.c_str(), stdout);
    if (!r.err.empty()) {
      progress.End();
      std::fputs(r.err.c_str(), stderr);
    }
    if (r.fatal) std::rethrow_exception(r.fatal);
    if (r.failure)
      return r.device_refuses ? stop_at(layer, *r.failure) : report_layer(layer, *r.failure);
    try {
      // Whole or not at all, unlike the builders' summary written in place:
      // the cluster recipes run volumescan on sub-ranges side by side in one
      // folder, and each process's summary must replace the other's whole.
      // The builders keep writing through the name, as their callers expect
      // (a summary kept write-protected, or a link, is theirs to keep).
      WriteFileAtomically(".", "sino.tmp", r.summary);
      if (r.recon_failure) return report_layer(layer, *r.recon_failure);
      if (r.has_slice) {
        Stopwatch watch(times.reconstruction);
        Export(o, r.slice);
      }
    } catch (const fault::Fault& fault) {
      const bool refuses =
          fault.code() == fault::Code::kOutputCannotWrite && DeviceRefusesWrites(fault.error());
      return refuses ? stop_at(layer, fault) : report_layer(layer, fault);
    }
    ++totals.done;
    progress.Update(totals.done + totals.failed, totals.image_reads);
  };

  try {
    for (std::int64_t band_first = o.first; band_first <= o.last; band_first += plan.band_layers) {
      const int count =
          static_cast<int>(std::min<std::int64_t>(plan.band_layers, o.last - band_first + 1));
      std::unique_ptr<BandRows> band;
      try {
        Stopwatch watch(times.reading);
        band = std::make_unique<BandRows>(names, readers, static_cast<std::int32_t>(band_first),
                                          count, resumes.get(), band_memory);
      } catch (const std::bad_alloc&) {
        progress.End();
        throw fault::Fault(
            fault::Code::kRefused,
            {"cannot allocate the memory for a band of " + std::to_string(count) + " layers (" +
             std::to_string(static_cast<std::uint64_t>(count) * plan.per_layer >> 20) +
             " MiB): give a smaller --memory\n"});
      }
      ++totals.bands;
      totals.image_reads += band->images();
      const LayerJob job{o, *table, *band, reader, line, log, plans};
      const int workers = band->HasFaults() ? 1 : std::min(o.threads, count);
      LayersSideBySide(job, static_cast<std::int32_t>(band_first), count, workers, o.threads,
                       commit);
    }
  } catch (const DeviceFull&) {
  }
  progress.End();

  PrintTotals(program, o, totals, Seconds(std::chrono::steady_clock::now() - start));
  return totals.failed == 0 ? 0 : 1;
}

}  // namespace

int RunVolumeScan(int argc, char** argv, RowReader& reader) {
  IgnoreFileSizeSignal();
  return fault::RunReporting({InvocationName(argc, argv)}, stdout, stderr,
                             [&] { return Run(argc, argv, reader); });
}
