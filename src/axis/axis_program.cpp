#include "axis/axis_program.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "args/arguments.h"
#include "axis/axis_search.h"
#include "axis/mirror_curve.h"
#include "builder/driver.h"
#include "fault/report.h"
#include "normalise/normalise.h"

namespace {

bool AllFinite(const double* row, std::uint64_t width) {
  for (std::uint64_t c = 0; c < width; ++c)
    if (!std::isfinite(row[c])) return false;
  return true;
}

// Keeps the first nshot rows (the views of the first half turn) and pairs
// each later row t with row t - nshot as it arrives, so that only half the
// layer is ever held.  A pair is left out when either frame was zeroed by
// the dark check (a row of zeros mirrors nothing) or holds a value that is
// not finite (a reference at or below the dark), which would spoil every
// candidate's sums.
class PairingRows : public NormalisedRows {
 public:
  PairingRows(std::vector<double>& first_half, std::int64_t nshot, int width, MirrorCurve& curve)
      : first_half_(first_half),
        nshot_(static_cast<std::uint64_t>(nshot)),
        width_(static_cast<std::uint64_t>(width)),
        state_(static_cast<std::size_t>(nshot), kMissing),
        later_(static_cast<std::size_t>(width) + 1),
        curve_(curve) {}

  double* Row(std::uint64_t t) override {
    return t < nshot_ ? first_half_.data() + t * width_ : later_.data();
  }

  void Done(std::uint64_t t, bool zeroed) override {
    if (t < nshot_) {
      state_[static_cast<std::size_t>(t)] = zeroed ? kZeroed
                                            : AllFinite(first_half_.data() + t * width_, width_)
                                                ? kGood
                                                : kNotFinite;
      return;
    }
    if (t >= 2 * nshot_) return;  // no view half a turn earlier among the pairs
    const std::uint64_t first = t - nshot_;
    char& pair = state_[static_cast<std::size_t>(first)];
    if (pair == kGood)
      pair = zeroed ? kZeroed : AllFinite(later_.data(), width_) ? kPaired : kNotFinite;
    if (pair != kPaired) return;
    // Parts in turn order: the pairs of each quarter of the first half turn.
    const int part = static_cast<int>(first * static_cast<std::uint64_t>(curve_.parts()) / nshot_);
    curve_.AddPair(first_half_.data() + first * width_, later_.data(), part);
  }

  // Pairs left out, by reason.
  long long Count(char what) const {
    long long n = 0;
    for (char s : state_) n += (s == what || (what == kMissing && s == kGood)) ? 1 : 0;
    return n;
  }
  static constexpr char kMissing = 0, kGood = 1, kPaired = 2, kZeroed = 3, kNotFinite = 4;

 private:
  std::vector<double>& first_half_;
  std::uint64_t nshot_, width_;
  // Per pair t: kMissing until row t is in, kGood while it waits for row
  // t + nshot, then kPaired, or why the pair is left out.
  std::vector<char> state_;
  std::vector<double> later_;
  MirrorCurve& curve_;
};

void PrintEstimate(const AxisSearch& s, const PartEstimates& parts, const MirrorCurve& curve,
                   std::int32_t layer, double from, double to, const AxisFinderNames& names) {
  std::printf("axis\t%.2f\trotation axis, in pixels from the start of the row\n", s.axis);
  std::printf("offset\t%d\tto give %s: the axis to the nearest whole pixel, as its fold needs\n",
              s.offset, names.builder);
  std::printf("sharpness\t%.3f\t1 - cost at the minimum / typical cost (%.4f / %.4f)\n",
              s.sharpness, s.best_cost, s.typical_cost);
  std::printf("overlap\t%d\tpixels whose mirror lies on the row, compared in %lld pairs of views\n",
              s.overlap, static_cast<long long>(curve.pairs()));
  std::printf("parts\t");
  for (std::size_t p = 0; p < parts.found.size(); ++p) {
    if (p > 0) std::printf(" ");
    if (parts.found[p])
      std::printf("%.2f", parts.axis[p]);
    else
      std::printf("-");
  }
  static_assert(kParts == 4, "the text names quarters");
  std::printf("\testimates from the four quarters of the view pairs, in turn order\n");
  const int sweep_from = std::max(0, s.offset - 2);
  const int sweep_to = std::min(curve.width() - 1, s.offset + 2);
  std::printf("sweep\t%s %d %d %d 1 > sweep.bat\n", names.sweep, layer, sweep_from, sweep_to);

  if (s.too_little_overlap) {
    std::printf("warning\ttoo little overlap: a band of %d pixels, narrower than %d\n", s.overlap,
                kMinOverlap);
  }
  if (s.flat) {
    std::printf(
        "warning\tflat cost curve: sharpness %.3f is below %.1f; the views half a turn "
        "apart hardly mirror\n",
        s.sharpness, kMinSharpness);
  }
  if (s.second_minimum) {
    std::printf("warning\ttwo minima: axis %.1f matches nearly as well (cost %.4f against %.4f)\n",
                s.second_axis, s.second_cost, s.best_cost);
  }
  if (parts.disagree) {
    std::printf(
        "warning\tthe parts disagree: their estimates lie %.2f pixels apart, more than "
        "%.1f; did the sample move?\n",
        parts.spread, kMaxPartSpread);
  }
  if (s.at_range_end) {
    std::printf(
        "warning\tthe best match lies at the end of the searched range %g to %g; the axis "
        "may lie outside it\n",
        from, to);
  }
}

// What the scan folder holds for the finder.
struct ScanInput {
  ScanTable table;
  DarkRow dark;
};

[[noreturn]] void Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the run with a refusal of the finder's own, worded by `format`.
void Refuse(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, again);
  va_end(again);
  text.pop_back();
  throw fault::Fault(fault::Code::kRefused, {text});
}

int Run(int argc, char** argv, RowReader& reader, ScanInput& scan, const AxisFinderNames& names) {
  if (argc != 2 && argc != 4) {
    throw fault::Fault(fault::Code::kAxisUsage, {InvocationName(argc, argv)});
  }
  const std::int32_t layer = LayerArgument(argv[1]);
  const bool ranged = argc == 4;
  double from = 0, to = 0;
  if (ranged) {
    if (!ParseFiniteNumber(argv[2], from) || !ParseFiniteNumber(argv[3], to) || !(from >= 0) ||
        !(to < kRowCapacity) || !(to >= from + 1)) {
      Refuse(
          "bad axis range %s %s: from and to must be numbers, 0 <= from, "
          "from + 1 <= to, to < %d\n",
          argv[2], argv[3], kRowCapacity);
    }
  }

  ReadScanAndDark(reader, layer, scan.table, scan.dark);
  const int width = scan.dark.width;
  if (ranged) {
    if (to > width - 1) {
      Refuse("bad axis range %s %s: the detector row has %d pixels (%s)\n", argv[2], argv[3], width,
             reader.DarkName());
    }
  } else {
    // A band of 2 min(a, width - 1 - a) + 1 >= kMinOverlap pixels.
    from = (kMinOverlap - 1) / 2.0;
    to = (width - 1) - from;
    if (to < from + 1) {
      Refuse(
          "no axis estimate: a row of %d pixels (%s) leaves no axis position with an "
          "overlap of %d pixels\n",
          width, reader.DarkName(), kMinOverlap);
    }
  }

  const std::int64_t nshot = scan.table.nshot;
  std::vector<double> first_half;
  try {
    first_half.assign(static_cast<std::size_t>(nshot) * static_cast<std::size_t>(width), 0.0);
  } catch (const std::bad_alloc&) {
    Refuse("no axis estimate: cannot allocate memory for %lld rows of %d values\n",
           static_cast<long long>(nshot), width);
  }
  MirrorCurve curve(width, kParts);
  PairingRows rows(first_half, nshot, width, curve);
  NormaliseLayer(scan.table, scan.dark, layer, reader, rows);

  if (curve.pairs() == 0) {
    Refuse(
        "no axis estimate: no pair of views half a turn apart to compare (of %lld "
        "pairs, %lld lack a frame, %lld have a frame zeroed by the dark check, %lld "
        "have values that are not finite)\n",
        static_cast<long long>(nshot), rows.Count(PairingRows::kMissing),
        rows.Count(PairingRows::kZeroed), rows.Count(PairingRows::kNotFinite));
  }
  const AxisSearch search = SearchAxis(curve.Points(), from, to);
  if (!search.found) {
    Refuse(
        "no axis estimate: the compared values of layer %d do not vary, so they "
        "cannot show the axis\n",
        layer);
  }
  PrintEstimate(search, CompareParts(curve, from, to), curve, layer, from, to, names);
  return 0;
}

}  // namespace

int RunAxisFinder(int argc, char** argv, RowReader& reader, const AxisFinderNames& names) {
  // The scan table alone is over 100 KiB: one allocation, owned here.
  const auto scan = std::make_unique<ScanInput>();
  return fault::RunReporting({InvocationName(argc, argv)}, stdout, stderr, [&] {
    try {
      return Run(argc, argv, reader, *scan, names);
    } catch (fault::Fault& fault) {
      // The finders end the builders' line about an image that cannot be
      // read, and fail with 1 rather than -1.
      if (fault.code() == fault::Code::kImageUnreadable)
        fault.Retell(fault::Code::kImageUnreadableAxis);
      throw;
    }
  });
}
