#include "normalise/normalise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "parallel/threads.h"

namespace {

// The most frames read side by side before their results are reported.
constexpr std::uint64_t kMaxFramesPerBatch = 256;

// Every image of a scan is named "q" and its frame number.
constexpr const char* kImagePrefix = "q";

void ImageName(char (&name)[64], const ScanTable& table, const RowReader& reader,
               std::int32_t frame) {
  std::snprintf(name, sizeof name, table.four_digit_names ? "%s%04d%s" : "%s%03d%s", kImagePrefix,
                frame, reader.Extension());
}

// The counts as their file says they read.
void ToCounts(const DetectorCount* raw, int width, CountSign sign, std::int32_t* counts) {
  if (sign == CountSign::kSigned) {
    for (int k = 0; k < width; ++k)
      counts[k] = static_cast<std::int32_t>(static_cast<std::int16_t>(raw[k]));
  } else {
    for (int k = 0; k < width; ++k) counts[k] = static_cast<std::int32_t>(raw[k]);
  }
}

// Reads one image row of the walk as counts; a fault names the pair member
// read.  `raw` is room for the row, should the reader not hold it.
void ReadImageCounts(RowReader& reader, const char* name, DetectorCount* raw, int layer, int width,
                     const char* which, std::int32_t* counts) {
  try {
    std::int16_t row_len = 0;
    CountSign sign = CountSign::kUnsigned;
    const DetectorCount* row = reader.RowAt(name, raw, layer, width, row_len, sign);
    ToCounts(row, width, sign, counts);
  } catch (fault::Fault& fault) {
    if (!fault.complete())
      fault.Then(fault::Code::kImageUnreadable, {std::to_string(fault.status()), which});
    throw;
  }
}

// The frames between two references whose coords are equal or not finite
// would all be NaN or infinite.  The run itself goes on as a normal one, so
// the warning is printed here, where it happens.  Large coords such as Unix
// time stamps collapse to one float value.
void WarnCollapsedCoords(const ScanTable& table, const RowReader& reader, std::int32_t a,
                         std::int32_t b, double xa, double xb, WalkMessages& messages) {
  char name_a[64], name_b[64];
  ImageName(name_a, table, reader, a);
  ImageName(name_b, table, reader, b);
  // "%g" keeps each coord short: the line stays well within the buffer.
  char text[512];
  std::snprintf(text, sizeof text,
                "Warning: references %s and %s have the same or a non-finite coord (%g, %g);"
                " coord is kept in single precision, so log it as small numbers, such as"
                " seconds since the start of the scan\n",
                name_a, name_b, xa, xb);
  messages.Err(text);
}

}  // namespace

void WalkMessages::Out(const std::string& text) { std::fputs(text.c_str(), stdout); }
void WalkMessages::Err(const std::string& text) { std::fputs(text.c_str(), stderr); }

std::string ImageFileName(const ScanTable& table, const RowReader& reader, std::int32_t frame) {
  char name[64];
  ImageName(name, table, reader, frame);
  return name;
}

std::vector<std::int32_t> FramesRead(const ScanTable& table) {
  std::vector<std::int32_t> frames;
  for (int m = 0; m + 1 < table.NI0; ++m) {
    const std::int32_t a = table.i0_frames[m], b = table.i0_frames[m + 1];
    // The second reference of a pair is the first of the next one.
    if (m == 0) frames.push_back(a);
    frames.push_back(b);
    for (std::int64_t f = std::int64_t{a} + 1; f < b; ++f)
      frames.push_back(static_cast<std::int32_t>(f));
  }
  return frames;
}

void NameDarkFrame(fault::Fault& fault) {
  if (!fault.complete()) fault.Then(fault::Code::kDarkUnreadable, {std::to_string(fault.status())});
}

void ReadDarkRow(RowReader& reader, std::int32_t layer, DarkRow& dark) {
  try {
    reader.ReadRow(reader.DarkName(), dark.counts, layer, -1, dark.width, dark.sign);
  } catch (fault::Fault& fault) {
    NameDarkFrame(fault);
    throw;
  }
}

std::int64_t CountFramesBetweenReferences(const ScanTable& table) {
  std::int64_t frames = 0;
  for (int m = 0; m + 1 < table.NI0; ++m) {
    const std::int64_t gap =
        static_cast<std::int64_t>(table.i0_frames[m + 1]) - table.i0_frames[m] - 1;
    if (gap > 0) frames += gap;
  }
  return frames;
}

void ReferenceLine(const std::int32_t* ref_a, const std::int32_t* ref_b, const std::int32_t* dark,
                   double xa, double xb, int width, double* slope, double* intercept) {
  const double dx = xb - xa;
  for (int k = 0; k < width; ++k) {
    const double d = dark[k];
    const double ra = ref_a[k] - d, rb = ref_b[k] - d;
    slope[k] = (rb - ra) / dx;
    intercept[k] = (ra * xb - rb * xa) / dx;
  }
}

namespace {

// Replaces the ratio of every pixel whose sample count does not exceed its
// dark count by linear interpolation between the ratios of the nearest good
// pixels on either side (the nearest good one's at a row end), and appends
// those pixels to `mended`.  False, with nothing changed, when no pixel of
// the row is good.
bool MendRatios(const std::int32_t* sample, const std::int32_t* dark, int width, double* out,
                std::vector<int>& mended) {
  const std::size_t listed = mended.size();
  int good = -1;  // the last good pixel so far
  for (int k = 0; k < width; ++k) {
    if (sample[k] - dark[k] <= 0) {
      mended.push_back(k);
      continue;
    }
    // Pixels good + 1 to k - 1 lie between two good ones, or before the first.
    for (int d = good + 1; d < k; ++d) {
      if (good < 0) {
        out[d] = out[k];
      } else {
        const double w = static_cast<double>(d - good) / static_cast<double>(k - good);
        out[d] = out[good] + w * (out[k] - out[good]);
      }
    }
    good = k;
  }
  if (good < 0) {
    mended.resize(listed);
    return false;
  }
  for (int d = good + 1; d < width; ++d) out[d] = out[good];
  return true;
}

}  // namespace

int NormaliseRow(const std::int32_t* sample, const std::int32_t* dark, const double* slope,
                 const double* intercept, double x, int width, const ExactLog& log, double* out,
                 double& ta, std::vector<int>* mended) {
  // The ratios first, in a loop the compiler can vectorise, then the
  // logarithms, which a row with a bad pixel does not need: it is zeroed.
  // Mending is looked at only for such a row, so that a good row costs what
  // it always did.
  std::int32_t lowest = 1;
  for (int k = 0; k < width; ++k) {
    const double i0 = x * slope[k] + intercept[k];
    const std::int32_t n = sample[k] - dark[k];
    lowest = std::min(lowest, n);
    out[k] = i0 / static_cast<double>(n);
  }
  if (lowest <= 0 && (mended == nullptr || !MendRatios(sample, dark, width, out, *mended))) {
    std::fill(out, out + width, 0.0);
    ta = 0;  // the sum of the zeros
    int first_bad = 0;
    while (sample[first_bad] - dark[first_bad] > 0) ++first_bad;
    return first_bad;
  }
  // The sum in pixel order, as it always was.
  ta = log.ApplySum(out, out, static_cast<std::size_t>(width));
  return -1;
}

namespace {

// One reader's buffers.
struct FrameReader {
  RowReader* reader;
  std::vector<DetectorCount> raw;
  std::vector<std::int32_t> sample;
};

// What reading and normalising one frame gave, for the calling thread to
// report in frame order.
struct FrameOutcome {
  std::exception_ptr fault;  // the image could not be read
  int bad = -1;              // the first pixel at or below the dark, or -1
  double i0 = 0;             // its interpolated reference
  std::int32_t sample = 0;   // its sample count
  double ta = 0;             // the frame's summed absorption
  std::vector<int> mended;   // pixels mended (DeadPixels::kInterpolate)

  // As new, keeping the list's memory for the next frame.
  void Reset() {
    fault = nullptr;
    bad = -1;
    i0 = 0;
    sample = 0;
    ta = 0;
    mended.clear();
  }
};

// What the report of the frames adds up, in frame order.
struct WalkTally {
  TaSums sums;
  std::uint64_t frames = 0;           // frames reported
  std::vector<std::uint64_t> mended;  // per pixel, the frames it was mended in
};

// A run of consecutive frames of one reference pair: frames first to
// first + count - 1, rows first_t on.
struct Batch {
  std::int64_t first = 0;
  std::int64_t count = 0;
  std::uint64_t first_t = 0;
  FrameOutcome* outcomes = nullptr;
};

// Everything one frame needs that the walk shares among the threads.
struct WalkContext {
  const ScanTable& table;
  std::int32_t layer;
  int width;
  bool mend;  // DeadPixels::kInterpolate
  const std::vector<std::int32_t>& dark;
  const std::vector<double>& slope;
  const std::vector<double>& intercept;
  NormalisedRows& rows;
  WalkMessages& messages;
  const ExactLog& log;
};

// Reads and normalises frame `f` into row `t`; every fault is kept in `out`.
void ProcessFrame(const WalkContext& c, FrameReader& fr, std::int32_t f, std::uint64_t t,
                  FrameOutcome& out) {
  out.Reset();
  try {
    char name[64];
    ImageName(name, c.table, *fr.reader, f);
    ReadImageCounts(*fr.reader, name, fr.raw.data(), c.layer, c.width, "II01", fr.sample.data());
    double* p = c.rows.Row(t);
    const double x = c.table.CoordOf(f);
    out.bad = NormaliseRow(fr.sample.data(), c.dark.data(), c.slope.data(), c.intercept.data(), x,
                           c.width, c.log, p, out.ta, c.mend ? &out.mended : nullptr);
    if (out.bad >= 0) {
      const auto k = static_cast<std::size_t>(out.bad);
      out.i0 = x * c.slope[k] + c.intercept[k];
      out.sample = fr.sample[k];
    }
    c.rows.Filled(t);
  } catch (...) {
    out.fault = std::current_exception();
  }
}

// In frame order, as one reader going through the frames would: the
// warnings, the sums, and the first fault ends the walk.
void ReportBatch(const WalkContext& c, RowReader& reader, const Batch& batch, WalkTally& tally) {
  char name[64];
  for (std::int64_t i = 0; i < batch.count; ++i) {
    const FrameOutcome& out = batch.outcomes[i];
    if (out.fault) std::rethrow_exception(out.fault);
    if (out.bad >= 0) {
      ImageName(name, c.table, reader, static_cast<std::int32_t>(batch.first + i));
      c.messages.Out(reader.DarkAboveSampleWarning(
          name, out.bad, out.i0, out.sample, c.dark[static_cast<std::size_t>(out.bad)], c.layer));
    }
    for (const int k : out.mended) ++tally.mended[static_cast<std::size_t>(k)];
    ++tally.frames;
    tally.sums.sum += out.ta;
    tally.sums.sq_sum += out.ta * out.ta;
    c.rows.Done(batch.first_t + static_cast<std::uint64_t>(i), out.bad >= 0);
  }
}

// One warning per mended pixel, in pixel order, after the last frame.
void WarnMended(const WalkTally& tally, std::int32_t layer, WalkMessages& messages) {
  for (std::size_t k = 0; k < tally.mended.size(); ++k) {
    if (tally.mended[k] == 0) continue;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Warning: layer %04d: pixel %zu is at or below the dark in %llu of %llu frames;"
                  " interpolated along the row from the nearest good pixels\n",
                  static_cast<int>(layer), k, static_cast<unsigned long long>(tally.mended[k]),
                  static_cast<unsigned long long>(tally.frames));
    messages.Err(text);
  }
}

}  // namespace

TaSums NormaliseLayer(const ScanTable& table, const DarkRow& dark_row, std::int32_t layer,
                      RowReader& reader, NormalisedRows& rows) {
  return NormaliseLayer(table, dark_row, layer, std::vector<RowReader*>{&reader}, rows);
}

TaSums NormaliseLayer(const ScanTable& table, const DarkRow& dark_row, std::int32_t layer,
                      const std::vector<RowReader*>& readers, NormalisedRows& rows,
                      WalkMessages* messages, const ExactLog* log, DeadPixels dead_pixels) {
  RowReader& reader = *readers.at(0);
  WalkMessages printed;
  WalkMessages& out = messages ? *messages : printed;
  std::unique_ptr<ExactLog> own_log;
  if (!log) {
    own_log = std::make_unique<ExactLog>();
    log = own_log.get();
  }
  const int width = std::max<int>(dark_row.width, 0);  // every image must match the dark row
  const bool mend = dead_pixels == DeadPixels::kInterpolate;
  WalkTally tally;
  if (mend) tally.mended.assign(static_cast<std::size_t>(width), 0);

  std::vector<std::int32_t> dark(static_cast<std::size_t>(width) + 1);
  std::vector<std::int32_t> ref_a(dark.size()), ref_b(dark.size());
  std::vector<double> slope(dark.size()), intercept(dark.size());
  std::vector<DetectorCount> raw(kRowCapacity);
  ToCounts(dark_row.counts, width, dark_row.sign, dark.data());
  const WalkContext context{table, layer, width, mend, dark, slope, intercept, rows, out, *log};

  // With several readers, the first stays with the calling thread: it reads
  // the references and reports one batch while the others, each on a thread
  // of its own, fill the next; then it helps to fill it.  The frames of a
  // batch go to whichever thread is free, so that none waits on another's
  // share.  With one reader, the calling thread reads each frame and
  // reports it at once.  The threads last the walk: a batch is too short to
  // start threads for.
  parallel::WorkerPool threads(static_cast<unsigned>(readers.size() - 1));
  std::vector<FrameReader> frame_readers;  // the calling thread's first
  for (unsigned w = 0; w <= threads.Helpers(); ++w) {
    frame_readers.push_back(FrameReader{readers[static_cast<std::size_t>(w)],
                                        std::vector<DetectorCount>(kRowCapacity),
                                        std::vector<std::int32_t>(dark.size())});
  }
  const std::uint64_t batch_size =
      threads.Helpers() > 0 ? std::clamp<std::uint64_t>(rows.MaxBatch(), 1, kMaxFramesPerBatch) : 1;
  // Two batches' outcomes: the one being reported and the one being filled.
  std::vector<FrameOutcome> outcomes(static_cast<std::size_t>(2 * batch_size));
  Batch filling, reporting;
  bool pending = false;  // `reporting` holds a batch not yet reported
  const auto report_pending = [&] {
    if (pending) {
      pending = false;
      ReportBatch(context, reader, reporting, tally);
    }
  };

  std::uint64_t t = 0;
  char name[64];
  for (int m = 0; m + 1 < table.NI0; ++m) {
    // The references are read while the last batch of the pair before
    // waits for its report (no batch is being filled now), so that the
    // readers go on at once; whatever the references give (a fault, a
    // warning) comes after that report, as it comes after those frames in
    // the walk.
    const std::int32_t a = table.i0_frames[m], b = table.i0_frames[m + 1];
    try {
      ImageName(name, table, reader, a);
      ReadImageCounts(reader, name, raw.data(), layer, width, "II01", ref_a.data());
      ImageName(name, table, reader, b);
      ReadImageCounts(reader, name, raw.data(), layer, width, "II02", ref_b.data());
    } catch (...) {
      report_pending();
      throw;
    }
    const double xa = table.CoordOf(a), xb = table.CoordOf(b);
    if (static_cast<std::int64_t>(b) - a > 1 &&
        (xb - xa == 0 || !std::isfinite(xa) || !std::isfinite(xb))) {
      report_pending();
      WarnCollapsedCoords(table, reader, a, b, xa, xb, out);
    }
    ReferenceLine(ref_a.data(), ref_b.data(), dark.data(), xa, xb, width, slope.data(),
                  intercept.data());

    // The frames between, a batch at a time; 64-bit so that the last frame
    // number of the scan table cannot overflow the loop.
    for (std::int64_t first = std::int64_t{a} + 1; first < b;) {
      filling.first = first;
      filling.count = std::min<std::int64_t>(b - first, static_cast<std::int64_t>(batch_size));
      filling.first_t = t;
      filling.outcomes = outcomes.data() + (filling.outcomes == outcomes.data() ? batch_size : 0);
      const Batch batch = filling;
      if (threads.Helpers() == 0) {
        ProcessFrame(context, frame_readers[0], static_cast<std::int32_t>(batch.first),
                     batch.first_t, batch.outcomes[0]);
        ReportBatch(context, reader, batch, tally);
      } else {
        // Every frame's fault is kept in its outcome, so only the report
        // throws; the batch is filled whole all the same.
        std::atomic<std::int64_t> next{0};
        threads.Run([&](unsigned w) {
          if (w == 0) report_pending();
          for (std::int64_t i = next++; i < batch.count; i = next++) {
            ProcessFrame(context, frame_readers[w], static_cast<std::int32_t>(batch.first + i),
                         batch.first_t + static_cast<std::uint64_t>(i), batch.outcomes[i]);
          }
        });
        reporting = batch;
        pending = true;
      }
      t += static_cast<std::uint64_t>(batch.count);
      first += batch.count;
    }
  }
  report_pending();
  WarnMended(tally, layer, out);
  return tally.sums;
}
