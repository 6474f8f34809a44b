#include "recon/run_case.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace recon_test {

std::vector<double> Sinogram(int width, int rows, double axis) {
  const double kPi = 3.14159265358979323846;
  std::vector<double> out;
  for (int t = 0; t < rows; ++t) {
    const double th = kPi * t / rows;
    for (int c = 0; c < width; ++c) {
      const double s = c + 0.5 - axis;
      double v = 0;
      // (centre x, centre y, radius, mu)
      const double disks[2][4] = {{3, -2, 12, 0.05}, {6, 1, 4, -0.05}};
      for (const auto& d : disks) {
        const double q = d[2] * d[2] - std::pow(s - d[0] * std::cos(th) - d[1] * std::sin(th), 2);
        if (q > 0) v += 2 * d[3] * std::sqrt(q);
      }
      out.push_back(v);
    }
  }
  return out;
}

std::string SinogramBytes(const std::vector<double>& values) {
  std::string out;
  for (double v : values) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int b = 0; b < 8; ++b) out += static_cast<char>((u >> (8 * b)) & 0xFF);
  }
  return out;
}

std::string SummaryText(int width, int rows, const char* layer, const char* axis) {
  return std::to_string(width) + "\n" + std::to_string(rows) + "\n" + layer + "\n" + axis +
         "\n491.878996\n20.393295\n";
}

void WriteRun(const e2e::WorkDir& dir) {
  dir.Write("sino.tmp", SummaryText());
  dir.Write("s0008.sin", SinogramBytes(Sinogram()));
}

namespace {
std::uint32_t Get(const std::string& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}
}  // namespace

TiffImage ReadTiff(const std::string& b) {
  TiffImage img;
  EXPECT_EQ(b.substr(0, 4), std::string("II*\0", 4));
  const std::size_t ifd = Get(b, 4, 4);
  const std::uint32_t entries = Get(b, ifd, 2);
  std::uint32_t offset = 0, count = 0;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t at = ifd + 2 + 12 * e;
    const std::uint32_t tag = Get(b, at, 2), type = Get(b, at + 2, 2), n = Get(b, at + 4, 4);
    const std::uint32_t value = type == 3 ? Get(b, at + 8, 2) : Get(b, at + 8, 4);
    switch (tag) {
      case 256: img.width = value; break;
      case 257: img.height = value; break;
      case 258: img.bits = value; break;
      case 259: EXPECT_EQ(value, 1u); break;
      case 270: img.description = b.substr(value, n - 1); break;
      case 273: offset = value; break;
      case 279: count = value; break;
      case 339: img.format = value; break;
      default: break;
    }
  }
  const std::size_t bytes = img.bits / 8;
  EXPECT_EQ(count, img.width * img.height * bytes);
  for (std::size_t i = 0; i < static_cast<std::size_t>(img.width) * img.height; ++i) {
    const std::uint32_t u = Get(b, offset + i * bytes, static_cast<int>(bytes));
    if (img.format == 3) {
      float f;
      std::memcpy(&f, &u, sizeof f);
      img.samples.push_back(f);
    } else {
      img.samples.push_back(u);
    }
  }
  return img;
}

std::vector<float> StageValues(const std::string& bytes) {
  std::vector<float> out((bytes.size() - 64) / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t u = Get(bytes, 64 + 4 * i, 4);
    std::memcpy(&out[i], &u, sizeof u);
  }
  return out;
}

}  // namespace recon_test
