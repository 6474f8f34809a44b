/* halfscan_libtiff layer offset: halfscan_tagged's job as plain C on libtiff,
 * the benchmark's reference for the TIFF cases.  Each image: TIFFOpen, then
 * TIFFReadScanline from the first row of the layer's strip (a compressed
 * strip cannot be entered in the middle) down to the layer, then TIFFClose;
 * the counts are signed 16-bit, as halfscan_tagged takes them. */
#include <tiffio.h>

#include "bench_layer.h"

static tdata_t line_buffer;
static tmsize_t line_size;

static int read_row(const char* name, int layer, int32_t* row) {
  TIFF* tif = TIFFOpen(name, "r");
  if (tif == NULL) {
    fprintf(stderr, "%s : cannot open.\n", name);
    return -1;
  }
  uint32_t width = 0, height = 0, rows_per_strip = 0;
  uint16_t bits = 0, samples = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (bits != 16 || samples != 1 || width == 0 || width > 8001 || layer < 0 ||
      (uint32_t)layer >= height) {
    fprintf(stderr, "%s : not a 16-bit grey image with that row.\n", name);
    TIFFClose(tif);
    return -1;
  }
  if (TIFFScanlineSize(tif) > line_size) {
    _TIFFfree(line_buffer);
    line_size = TIFFScanlineSize(tif);
    line_buffer = _TIFFmalloc(line_size);
    if (line_buffer == NULL) {
      fprintf(stderr, "out of memory\n");
      exit(1);
    }
  }
  if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
  for (uint32_t r = (uint32_t)layer - (uint32_t)layer % rows_per_strip; r <= (uint32_t)layer; ++r) {
    if (TIFFReadScanline(tif, line_buffer, r, 0) < 0) {
      fprintf(stderr, "%s : read error.\n", name);
      TIFFClose(tif);
      return -1;
    }
  }
  const uint16_t* samples16 = (const uint16_t*)line_buffer;
  for (uint32_t k = 0; k < width; ++k) row[k] = (int16_t)samples16[k];
  TIFFClose(tif);
  return (int)width;
}

int main(int argc, char** argv) {
  TIFFSetWarningHandler(NULL);
  return bench_build_layer(argc, argv, "dark.tif", ".tif", read_row);
}
