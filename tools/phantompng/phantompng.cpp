// phantompng WIDTH OFFSET LAYER HEIGHT PICTURE LOW HIGH [disks]: the
// phantom of a simulated scan (simscan --width WIDTH --offset OFFSET
// --height HEIGHT) as the slice of LAYER should show it: a square of
// 2 x OFFSET + 1 pixels with the axis at its centre, x to the right and y
// up, black at mu LOW and white at mu HIGH per pixel.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sinopng/png_writer.h"
#include "simscan/scan_model.h"

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr, "usage: phantompng WIDTH OFFSET LAYER HEIGHT PICTURE LOW HIGH [disks]\n");
    return 2;
  }
  const int width = std::atoi(argv[1]), offset = std::atoi(argv[2]), layer = std::atoi(argv[3]),
            height = std::atoi(argv[4]);
  const double low = std::atof(argv[6]), high = std::atof(argv[7]);
  const bool disks = argc == 9 && std::string(argv[8]) == "disks";
  if (width < 2 || offset < 1 || offset >= width || height < 1 || layer < 0 || layer >= height ||
      !(high > low)) {
    std::fprintf(stderr, "phantompng: bad sizes or range\n");
    return 2;
  }
  const simscan::ScanModel model(width, height, offset, 2, 1,
                                 disks ? simscan::Phantom::kDisks : simscan::Phantom::kStandard);
  const int side = 2 * offset + 1;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      const double mu = model.Attenuation(layer, j - offset, offset - i);
      const double g = (mu - low) / (high - low) * 255.0;
      grey[static_cast<std::size_t>(i) * static_cast<std::size_t>(side) + static_cast<std::size_t>(j)] =
          !(g > 0) ? 0 : g >= 255 ? 255 : static_cast<std::uint8_t>(g + 0.5);
    }
  }
  const std::vector<unsigned char> png = sinopng::EncodeGreyPng(
      static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side), grey);
  std::FILE* f = std::fopen(argv[5], "wb");
  if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "phantompng: cannot write %s\n", argv[5]);
    return 1;
  }
  return 0;
}
