#include "normalise/normalise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Every image of a scan is named "q" and its frame number.
constexpr const char* kImagePrefix = "q";

void ImageName(char (&name)[64], const ScanTable& table, const RowReader& reader,
               std::int32_t frame) {
  std::snprintf(name, sizeof name, table.four_digit_names ? "%s%04d%s" : "%s%03d%s", kImagePrefix,
                frame, reader.Extension());
}

// The counts as the build's arithmetic sees them.
void ToCounts(const DetectorCount* raw, int width, bool is_signed, std::int32_t* counts) {
  for (int k = 0; k < width; ++k) {
    counts[k] = is_signed ? static_cast<std::int32_t>(static_cast<std::int16_t>(raw[k]))
                          : static_cast<std::int32_t>(raw[k]);
  }
}

// Reads one image row of the walk; a fault names the pair member read.
void ReadImageRow(RowReader& reader, const char* name, DetectorCount* row, int layer, int width,
                  const char* which) {
  try {
    std::int16_t row_len = 0;
    reader.ReadRow(name, row, layer, width, row_len);
  } catch (RowFault& fault) {
    fault.pair_member = which;
    throw;
  }
}

// The frames between two references whose coords are equal or not finite
// would all be NaN or infinite.  The run itself goes on as a normal one, so
// the warning is printed here, where it happens.  Large coords such as Unix
// time stamps collapse to one float value.
void WarnCollapsedCoords(const ScanTable& table, const RowReader& reader, std::int32_t a,
                         std::int32_t b, double xa, double xb) {
  char name_a[64], name_b[64];
  ImageName(name_a, table, reader, a);
  ImageName(name_b, table, reader, b);
  std::fprintf(stderr,
               "Warning: references %s and %s have the same or a non-finite coord (%g, %g);"
               " coord is kept in single precision, so log it as small numbers, such as"
               " seconds since the start of the scan\n",
               name_a, name_b, xa, xb);
}

}  // namespace

void ReadDarkRow(RowReader& reader, std::int32_t layer, DarkRow& dark) {
  reader.ReadRow(reader.DarkName(), dark.counts, layer, -1, dark.width);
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

int NormaliseRow(const std::int32_t* sample, const std::int32_t* dark, const double* slope,
                 const double* intercept, double x, int width, double* out) {
  int first_bad = -1;
  for (int k = 0; k < width; ++k) {
    const double i0 = x * slope[k] + intercept[k];
    const std::int32_t n = sample[k] - dark[k];
    if (n <= 0 && first_bad < 0) first_bad = k;
    out[k] = std::log(i0 / static_cast<double>(n));
  }
  if (first_bad >= 0) std::fill(out, out + width, 0.0);
  return first_bad;
}

TaSums NormaliseLayer(const ScanTable& table, const DarkRow& dark_row, std::int32_t layer,
                      RowReader& reader, NormalisedRows& rows) {
  const int width = std::max<int>(dark_row.width, 0);  // every image must match the dark row
  TaSums sums;

  const bool is_signed = reader.SignedCounts();
  std::vector<std::int32_t> dark(static_cast<std::size_t>(width) + 1);
  std::vector<std::int32_t> ref_a(dark.size()), ref_b(dark.size()), sample(dark.size());
  std::vector<double> slope(dark.size()), intercept(dark.size());
  std::vector<DetectorCount> raw(kRowCapacity);
  ToCounts(dark_row.counts, width, is_signed, dark.data());

  std::uint64_t t = 0;
  char name[64];
  for (int m = 0; m + 1 < table.NI0; ++m) {
    const std::int32_t a = table.i0_frames[m], b = table.i0_frames[m + 1];
    ImageName(name, table, reader, a);
    ReadImageRow(reader, name, raw.data(), layer, width, "II01");
    ToCounts(raw.data(), width, is_signed, ref_a.data());
    ImageName(name, table, reader, b);
    ReadImageRow(reader, name, raw.data(), layer, width, "II02");
    ToCounts(raw.data(), width, is_signed, ref_b.data());
    const double xa = table.CoordOf(a), xb = table.CoordOf(b);
    if (static_cast<std::int64_t>(b) - a > 1 &&
        (xb - xa == 0 || !std::isfinite(xa) || !std::isfinite(xb))) {
      WarnCollapsedCoords(table, reader, a, b, xa, xb);
    }
    ReferenceLine(ref_a.data(), ref_b.data(), dark.data(), xa, xb, width, slope.data(),
                  intercept.data());

    for (std::int32_t f = a + 1; f < b; ++f) {
      ImageName(name, table, reader, f);
      ReadImageRow(reader, name, raw.data(), layer, width, "II01");
      ToCounts(raw.data(), width, is_signed, sample.data());

      double* p = rows.Row(t);
      const double x = table.CoordOf(f);
      const int bad =
          NormaliseRow(sample.data(), dark.data(), slope.data(), intercept.data(), x, width, p);
      if (bad >= 0) {
        const double i0 =
            x * slope[static_cast<std::size_t>(bad)] + intercept[static_cast<std::size_t>(bad)];
        reader.WarnDarkAboveSample(name, bad, i0, sample[static_cast<std::size_t>(bad)],
                                   dark[static_cast<std::size_t>(bad)], layer);
      }
      double ta = 0;
      for (int k = 0; k < width; ++k) ta += p[k];
      sums.sum += ta;
      sums.sq_sum += ta * ta;
      rows.Done(t, bad >= 0);
      ++t;
    }
  }
  return sums;
}
