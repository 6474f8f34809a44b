/* pattern_scan DIR FRAMES INTERVAL WIDTH HEIGHT: a scan whose images are
 * single-strip LZW TIFFs (written by libtiff) in which every row repeats a
 * 64-pixel pattern, and every row of an image is the same.  LZW strings then
 * grow long, the case where a decoder's cost per output byte, not per code,
 * decides.  The log follows the simulator's plan: a reference before the
 * first view, after every INTERVAL views and after the last; views evenly
 * over a full turn. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <tiffio.h>

static int write_image(const char* dir, const char* name, const uint16_t* row, int width,
                       int height) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  TIFF* tif = TIFFOpen(path, "w");
  if (tif == NULL) return 0;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)height);
  int ok = 1;
  for (int r = 0; r < height && ok; ++r) ok = TIFFWriteScanline(tif, (void*)row, (uint32_t)r, 0) == 1;
  TIFFClose(tif);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s DIR FRAMES INTERVAL WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const char* dir = argv[1];
  const int views = atoi(argv[2]), interval = atoi(argv[3]);
  const int width = atoi(argv[4]), height = atoi(argv[5]);
  if (views < 2 || interval < 1 || width < 2 || width > 8001 || height < 1) {
    fprintf(stderr, "bad sizes\n");
    return 2;
  }
  mkdir(dir, 0777);
  uint16_t* row = (uint16_t*)malloc(sizeof(uint16_t) * (size_t)width);
  char path[4096], name[64];
  snprintf(path, sizeof path, "%s/output.log", dir);
  FILE* log_file = fopen(path, "w");
  if (row == NULL || log_file == NULL) return 1;
  for (int c = 0; c < width; ++c) row[c] = (uint16_t)(100 + (c % 64) % 5);
  if (!write_image(dir, "dark.tif", row, width, height)) return 1;

  const int frames = views + (views + interval - 1) / interval + 1;
  const int four_digits = frames + 2 > 999;
  int reference = 0;
  for (int frame = 1, view = 0; frame <= frames; ++frame) {
    /* A reference before view 0, after every `interval` views and at the end. */
    const int is_reference = view % interval == 0 && view / interval == reference;
    for (int c = 0; c < width; ++c) {
      const int p = c % 64;
      double count = 100 + p % 5;
      if (is_reference) {
        count += 20000 + 50 * (p % 7) + reference;
      } else {
        const double a = 0.2 + 0.6 * fabs(sin(0.1 * p + 6.283185307179586 * view / views));
        count += (20000 + 50 * (p % 7)) * exp(-a);
      }
      row[c] = (uint16_t)count;
    }
    snprintf(name, sizeof name, four_digits ? "q%04d.tif" : "q%03d.tif", frame);
    if (!write_image(dir, name, row, width, height)) return 1;
    fprintf(log_file, "%d %f %f %d\n", frame, frame * 0.25, 360.0 * view / views,
            is_reference ? 0 : 1);
    if (is_reference) ++reference;
    else ++view;
  }
  free(row);
  return fclose(log_file) == 0 ? 0 : 1;
}
