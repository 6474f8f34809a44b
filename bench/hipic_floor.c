/* hipic_floor layer offset: halfscan_hipic's job with the fewest system
 * calls a HiPic layer needs, the benchmark's reference for HiPic images.
 * Each image: open, pread of the 64-byte header, pread of the layer's row,
 * close; the counts are unsigned 16-bit little-endian.  The arithmetic and
 * the files written are those of the libtiff reference. */
#include <fcntl.h>
#include <unistd.h>

#include "bench_layer.h"

static int read_row(const char* name, int layer, int32_t* row) {
  static unsigned char bytes[2 * 8001];
  const int fd = open(name, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "%s : cannot open.\n", name);
    return -1;
  }
  unsigned char header[64];
  int width = -1;
  if (pread(fd, header, sizeof header, 0) == (ssize_t)sizeof header && header[0] == 'I' &&
      header[1] == 'M') {
    const int comment = (int16_t)(header[2] | (header[3] << 8));
    const int w = (int16_t)(header[4] | (header[5] << 8));
    if (comment >= 0 && w >= 0 && w <= 8001 && layer >= 0) {
      const size_t size = 2u * (size_t)w;
      const off_t at = (off_t)(64 + comment) + (off_t)layer * (off_t)size;
      if (pread(fd, bytes, size, at) == (ssize_t)size) width = w;
    }
  }
  close(fd);
  if (width < 0) {
    fprintf(stderr, "%s : cannot read the row.\n", name);
    return -1;
  }
  for (int k = 0; k < width; ++k) row[k] = bytes[2 * k] | (bytes[2 * k + 1] << 8);
  return width;
}

int main(int argc, char** argv) { return bench_build_layer(argc, argv, "dark.img", ".img", read_row); }
