// halfscan_libtiff layer offset: the sinogram of one layer of a TIFF scan,
// written the way a C programmer would write it on top of libtiff: TIFFOpen,
// TIFFReadScanline up to the layer, TIFFClose for every image, and the same
// normalisation and fold as halfscan_tagged.  It is the benchmark's
// reference; it writes the same s%04d.sin and sino.tmp, so the benchmark can
// check that both programs computed the same sinogram.
#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scan_walk.h"

namespace {

[[noreturn]] void Fail(const char* name, const char* message) {
  std::fprintf(stderr, "%s : %s\n", name, message);
  std::exit(1);
}

// Row `layer` of `name` as signed counts; `width` is the dark row's width,
// or 0 while the dark row is read (then it is set).
void ReadLayer(const char* name, int layer, std::uint32_t& width,
               std::vector<std::int32_t>& counts) {
  TIFF* tif = TIFFOpen(name, "r");
  if (tif == nullptr) Fail(name, "cannot open.");
  std::uint32_t w = 0, h = 0, rows_per_strip = 0;
  std::uint16_t bits = 0, samples = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (bits != 16 || samples != 1) Fail(name, "not a 16-bit grey image.");
  if (w == 0 || w > 8001) Fail(name, "bad width.");
  if (width != 0 && w != width) Fail(name, "image width differs from the dark image.");
  if (layer < 0 || static_cast<std::uint32_t>(layer) >= h) Fail(name, "bad line position.");
  width = w;
  void* line = _TIFFmalloc(TIFFScanlineSize(tif));
  if (line == nullptr) Fail(name, "out of memory.");
  // Compressed strips cannot be entered in the middle: read from the first
  // row of the layer's strip.
  const std::uint32_t row = static_cast<std::uint32_t>(layer);
  if (rows_per_strip == 0) rows_per_strip = h;
  for (std::uint32_t r = row - row % rows_per_strip; r <= row; ++r) {
    if (TIFFReadScanline(tif, line, r, 0) < 0) Fail(name, "read error.");
  }
  const auto* samples16 = static_cast<const std::uint16_t*>(line);
  counts.resize(w);
  for (std::uint32_t k = 0; k < w; ++k)
    counts[k] = static_cast<std::int16_t>(samples16[k]);
  _TIFFfree(line);
  TIFFClose(tif);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage : %s layer offset\n", argv[0]);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const int layer = std::atoi(argv[1]);
  const float offset = static_cast<float>(std::atof(argv[2]));
  const int o = static_cast<int>(offset);
  const int sino_width = static_cast<int>(1.0f + offset + offset);
  TIFFSetWarningHandler(nullptr);

  BenchScan scan;
  if (!ReadBenchScan(scan)) {
    std::fprintf(stderr, "canot read 'output.log' !\n");
    return 1;
  }
  const int nshot = scan.nsample / 2;
  std::fprintf(stderr, " nshot = %d, NI0 = %d, total = %d \n", nshot,
               static_cast<int>(scan.refs.size()), scan.last_frame + 2);

  std::uint32_t width = 0;
  std::vector<std::int32_t> dark, ref_a, ref_b, sample;
  ReadLayer("dark.tif", layer, width, dark);
  if (o < 0 || static_cast<std::uint32_t>(o) >= width) {
    std::fprintf(stderr, "bad offset %d\n", o);
    return 1;
  }

  char sino_name[32];
  std::snprintf(sino_name, sizeof sino_name, "s%04d.sin", layer);
  std::FILE* sino = std::fopen(sino_name, "wb");
  if (sino == nullptr) {
    std::printf("can not open %s for input\n", sino_name);
    return 1;
  }
  const std::size_t rows =
      static_cast<std::size_t>(std::max(scan.nsample, scan.FramesBetweenReferences()));
  auto* table = static_cast<double*>(std::calloc(rows * width, sizeof(double)));
  std::vector<double> slope(width), intercept(width), sino_row(static_cast<std::size_t>(sino_width));
  if (table == nullptr) {
    std::fprintf(stderr, "out of memory\n");
    return 1;
  }

  double ta_sum = 0, ta_sq_sum = 0;
  std::size_t t = 0;
  char name[64];
  for (std::size_t m = 0; m + 1 < scan.refs.size(); ++m) {
    const int a = scan.refs[m], b = scan.refs[m + 1];
    scan.ImageName(name, a, ".tif");
    ReadLayer(name, layer, width, ref_a);
    scan.ImageName(name, b, ".tif");
    ReadLayer(name, layer, width, ref_b);
    const double xa = scan.CoordOf(a), xb = scan.CoordOf(b);
    const double dx = xb - xa;
    for (std::uint32_t k = 0; k < width; ++k) {
      const double d = dark[k];
      const double ra = ref_a[k] - d, rb = ref_b[k] - d;
      slope[k] = (rb - ra) / dx;
      intercept[k] = (ra * xb - rb * xa) / dx;
    }
    for (int f = a + 1; f < b; ++f) {
      scan.ImageName(name, f, ".tif");
      ReadLayer(name, layer, width, sample);
      double* p = table + t * width;
      const double x = scan.CoordOf(f);
      bool warned = false;
      for (std::uint32_t k = 0; k < width; ++k) {
        const double i0 = x * slope[k] + intercept[k];
        const std::int32_t n = sample[k] - dark[k];
        if (n <= 0 && !warned) {
          std::printf("Warning \t  %s\tareare\n", name);
          warned = true;
        }
        p[k] = std::log(i0 / static_cast<double>(n));
      }
      double ta = 0;
      for (std::uint32_t k = 0; k < width; ++k) {
        if (warned) p[k] = 0.0;
        ta += p[k];
      }
      ta_sum += ta;
      ta_sq_sum += ta * ta;
      ++t;
    }
  }

  // View r from pixel 0 to the axis, then view r + nshot mirrored.
  for (int r = 0; r < nshot; ++r) {
    const double* view = table + static_cast<std::size_t>(r) * width;
    const double* mirror = table + static_cast<std::size_t>(r + nshot) * width;
    for (int c = 0; c <= o; ++c) sino_row[static_cast<std::size_t>(c)] = view[c];
    for (int w = 1; w <= o; ++w) sino_row[static_cast<std::size_t>(o + w)] = mirror[o - w];
    if (std::fwrite(sino_row.data(), sizeof(double), sino_row.size(), sino) != sino_row.size()) {
      std::fprintf(stderr, " Error writing data to %s\n", sino_name);
      return 1;
    }
  }
  if (std::fclose(sino) != 0) {
    std::fprintf(stderr, " Error writing data to %s\n", sino_name);
    return 1;
  }
  std::free(table);

  const double mean = ta_sum / scan.nsample;
  const double variance = ta_sq_sum / scan.nsample - mean * mean;
  const double sd = variance < 0 ? 0.0 : std::sqrt(variance);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, " TA mean\t%f\tTASD\t%f\n", mean, sd);
  std::fprintf(stderr, " TASD/TA mean\t%f\n", sd / mean);
  std::fprintf(stderr, " Store Sinogram \t%f / sec\n", seconds);
  std::FILE* summary = std::fopen("sino.tmp", "w");
  if (summary == nullptr) return 1;
  std::fprintf(summary, "%d\n%d\n%04d\n%f\n%f\n%f\n", sino_width, nshot, layer,
               static_cast<double>(offset) + 0.5, mean, sd);
  return std::fclose(summary) == 0 ? 0 : 1;
}
