// hipic_floor layer: the least a HiPic layer build has to do with the files.
// It reads "output.log", then, for every image halfscan_hipic reads and in
// the same order (the dark frame; per reference pair both references, then
// every frame between them), opens the file, reads the 64-byte header and
// the layer's row, and closes it: four system calls per image.  No counts
// are converted and nothing is written.  The benchmark compares the builder
// with this program's time.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scan_walk.h"

namespace {

unsigned char row_bytes[2 * 32767];
std::uint64_t checksum = 0;  // keeps the reads from looking unused

bool ReadLayer(const char* name, long long layer) {
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return false;
  unsigned char header[64];
  bool ok = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            header[0] == 'I' && header[1] == 'M';
  if (ok) {
    const auto comment = static_cast<std::int16_t>(header[2] | (header[3] << 8));
    const auto width = static_cast<std::int16_t>(header[4] | (header[5] << 8));
    ok = comment >= 0 && width >= 0;
    if (ok) {
      const std::size_t bytes = 2u * static_cast<std::size_t>(width);
      const long long at = 64 + comment + layer * bytes;
      ok = ::pread(fd, row_bytes, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
      if (ok && bytes != 0) checksum += row_bytes[bytes - 1];
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage : %s layer\n", argv[0]);
    return 1;
  }
  const long long layer = std::atoll(argv[1]);
  if (layer < 0) return 1;
  BenchScan scan;
  if (!ReadBenchScan(scan)) {
    std::fprintf(stderr, "cannot open output.log\n");
    return 1;
  }
  if (!ReadLayer("dark.img", layer)) {
    std::fprintf(stderr, "dark.img : cannot read the row\n");
    return 1;
  }
  char name[64];
  long long images = 1;
  for (std::size_t m = 0; m + 1 < scan.refs.size(); ++m) {
    const int a = scan.refs[m], b = scan.refs[m + 1];
    for (int f : {a, b}) {
      scan.ImageName(name, f, ".img");
      if (!ReadLayer(name, layer)) {
        std::fprintf(stderr, "%s : cannot read the row\n", name);
        return 1;
      }
      ++images;
    }
    for (int f = a + 1; f < b; ++f) {
      scan.ImageName(name, f, ".img");
      if (!ReadLayer(name, layer)) {
        std::fprintf(stderr, "%s : cannot read the row\n", name);
        return 1;
      }
      ++images;
    }
  }
  std::fprintf(stderr, "%lld images, checksum %llu\n", images,
               static_cast<unsigned long long>(checksum));
  return 0;
}
