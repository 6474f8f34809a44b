/* The layer build as a skilled C programmer writes it in an afternoon: the
 * acquisition log read with fscanf, every image's row read by the caller's
 * function, one fused loop per frame (dark and reference correction, the
 * logarithm into a calloc'd table, TA summed in the same pass), then the fold
 * and one fwrite per sinogram row.  The two reference programs of the
 * benchmark (on libtiff, and on HiPic files with the fewest system calls)
 * differ only in how they read a row.  They write the same s%04d.sin and
 * sino.tmp as the builders, so the benchmark can check that all of them
 * computed the same sinogram.  Input checks are the least that keeps them
 * from reading out of bounds; they are references, not tools. */
#ifndef BENCH_LAYER_H
#define BENCH_LAYER_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define BENCH_MAX_FRAMES 9899

/* Reads row `layer` of image `name` as counts into `row` (at most 8001);
 * returns the row's width, or -1 after printing why it failed. */
typedef int (*bench_read_row)(const char* name, int layer, int32_t* row);

static double bench_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void bench_image_name(char* name, size_t size, int four_digits, int frame,
                             const char* extension) {
  snprintf(name, size, four_digits ? "q%04d%s" : "q%03d%s", frame, extension);
}

/* The whole run of one layer; returns the exit status. */
static int bench_build_layer(int argc, char** argv, const char* dark_name,
                             const char* extension, bench_read_row read_row) {
  static float coord[BENCH_MAX_FRAMES + 1];
  static int refs[BENCH_MAX_FRAMES + 1];
  static int32_t dark[8001], ref_a[8001], ref_b[8001], sample[8001];
  static double slope[8001], intercept[8001];
  if (argc != 3) {
    fprintf(stderr, "usage : %s layer offset\n", argv[0]);
    return 1;
  }
  const double start = bench_seconds();
  const int layer = atoi(argv[1]);
  const float offset = (float)atof(argv[2]);
  const int o = (int)offset;
  const int sino_width = (int)(1.0f + offset + offset);

  FILE* log_file = fopen("output.log", "r");
  if (log_file == NULL) {
    fprintf(stderr, "canot read 'output.log' !\n");
    return 1;
  }
  int frame = 0, flag = 0, nref = 0, nsample = 0, last = 0;
  float x = 0, angle = 0;
  while (fscanf(log_file, "%d %f %f %d", &frame, &x, &angle, &flag) == 4 &&
         frame > 0 && frame <= BENCH_MAX_FRAMES) {
    coord[frame] = x;
    if (flag == 0) refs[nref++] = frame;
    else ++nsample;
    last = frame;
  }
  fclose(log_file);
  const int four_digits = last + 2 > 999;
  const int nshot = nsample / 2;
  fprintf(stderr, " nshot = %d, NI0 = %d, total = %d \n", nshot, nref, last + 2);

  const int width = read_row(dark_name, layer, dark);
  if (width < 0) return 1;
  if (o < 0 || o >= width) {
    fprintf(stderr, "bad offset %d\n", o);
    return 1;
  }
  char sino_name[32];
  snprintf(sino_name, sizeof sino_name, "s%04d.sin", layer);
  FILE* sino = fopen(sino_name, "wb");
  if (sino == NULL) {
    printf("can not open %s for input\n", sino_name);
    return 1;
  }
  size_t rows = 0;
  for (int m = 0; m + 1 < nref; ++m)
    if (refs[m + 1] > refs[m] + 1) rows += (size_t)(refs[m + 1] - refs[m] - 1);
  if (rows < (size_t)nsample) rows = (size_t)nsample;
  double* table = (double*)calloc(rows * (size_t)width + 1, sizeof(double));
  double* sino_row = (double*)calloc((size_t)sino_width + 1, sizeof(double));
  if (table == NULL || sino_row == NULL) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }

  double ta_sum = 0, ta_sq_sum = 0;
  size_t t = 0;
  char name[64];
  for (int m = 0; m + 1 < nref; ++m) {
    const int a = refs[m], b = refs[m + 1];
    bench_image_name(name, sizeof name, four_digits, a, extension);
    if (read_row(name, layer, ref_a) != width) return 1;
    bench_image_name(name, sizeof name, four_digits, b, extension);
    if (read_row(name, layer, ref_b) != width) return 1;
    const double xa = coord[a], xb = coord[b], dx = xb - xa;
    for (int k = 0; k < width; ++k) {
      const double d = dark[k], ra = ref_a[k] - d, rb = ref_b[k] - d;
      slope[k] = (rb - ra) / dx;
      intercept[k] = (ra * xb - rb * xa) / dx;
    }
    for (int f = a + 1; f < b; ++f) {
      bench_image_name(name, sizeof name, four_digits, f, extension);
      if (read_row(name, layer, sample) != width) return 1;
      double* p = table + t * (size_t)width;
      const double xf = coord[f];
      int warned = 0;
      double ta = 0;
      for (int k = 0; k < width; ++k) {
        const int32_t n = sample[k] - dark[k];
        if (n <= 0) warned = 1;
        p[k] = log((xf * slope[k] + intercept[k]) / (double)n);
        ta += p[k];
      }
      if (warned) {
        printf("Warning \t  %s\tareare\n", name);
        memset(p, 0, (size_t)width * sizeof(double));
        ta = 0;
      }
      ta_sum += ta;
      ta_sq_sum += ta * ta;
      ++t;
    }
  }

  for (int r = 0; r < nshot; ++r) {
    const double* view = table + (size_t)r * (size_t)width;
    const double* mirror = table + (size_t)(r + nshot) * (size_t)width;
    for (int c = 0; c <= o; ++c) sino_row[c] = view[c];
    for (int w = 1; w <= o; ++w) sino_row[o + w] = mirror[o - w];
    if (fwrite(sino_row, sizeof(double), (size_t)sino_width, sino) != (size_t)sino_width) {
      fprintf(stderr, " Error writing data to %s\n", sino_name);
      return 1;
    }
  }
  if (fclose(sino) != 0) {
    fprintf(stderr, " Error writing data to %s\n", sino_name);
    return 1;
  }
  free(table);
  free(sino_row);

  const double mean = ta_sum / nsample;
  const double variance = ta_sq_sum / nsample - mean * mean;
  const double sd = variance < 0 ? 0.0 : sqrt(variance);
  fprintf(stderr, " TA mean\t%f\tTASD\t%f\n", mean, sd);
  fprintf(stderr, " TASD/TA mean\t%f\n", sd / mean);
  fprintf(stderr, " Store Sinogram \t%f / sec\n", bench_seconds() - start);
  FILE* summary = fopen("sino.tmp", "w");
  if (summary == NULL) return 1;
  fprintf(summary, "%d\n%d\n%04d\n%f\n%f\n%f\n", sino_width, nshot, layer,
          (double)offset + 0.5, mean, sd);
  return fclose(summary) == 0 ? 0 : 1;
}

#endif
