// slicepng SLICE PICTURE LOW HIGH: an 8-bit greyscale PNG of a slice file
// ("slice.tmp", written by slicebuild), black at mu LOW and white at mu
// HIGH (per pixel), clipped.  With the same LOW and HIGH, phantompng draws
// the truth on the same scale.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sinopng/png_writer.h"
#include "args/arguments.h"
#include "fault/fault.h"
#include "recon/run_inputs.h"
#include "recon/stage_files.h"

int main(int argc, char** argv) {
  double low = 0, high = 0;
  if (argc != 5 || !ParseFiniteNumber(argv[3], low) || !ParseFiniteNumber(argv[4], high) ||
      !(high > low)) {
    std::fprintf(stderr, "usage: slicepng SLICE PICTURE LOW HIGH   (LOW < HIGH, mu per pixel)\n");
    return 2;
  }
  try {
    std::vector<float> values;
    const std::string path = argv[1];
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const recon::StageHeader h =
        recon::ReadStageFile(folder, recon::StageKind::kSlice, values, name);
    std::vector<std::uint8_t> grey(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double g = (values[i] - low) / (high - low) * 255.0;
      grey[i] = !(g > 0) ? 0 : g >= 255 ? 255 : static_cast<std::uint8_t>(g + 0.5);
    }
    const std::vector<unsigned char> png = sinopng::EncodeGreyPng(
        static_cast<std::uint32_t>(h.width), static_cast<std::uint32_t>(h.width), grey);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "slicepng: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const fault::Fault& fault) {
    std::fputs(fault.Text("slicepng").c_str(), stderr);
    return 1;
  }
  return 0;
}
