// Shared pieces of the four programs' end-to-end tests: a small run left by
// a builder ("sino.tmp" and the layer's sinogram, written directly), and a
// reader of the TIFF files the programs write.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace recon_test {

// The run: layer 8, 24 views of 41 values (builder offset 20, axis 20.5),
// an off-centre disk and a hole in it.
constexpr int kLayer = 8;
constexpr int kWidth = 41;
constexpr int kRows = 24;

std::vector<double> Sinogram(int width = kWidth, int rows = kRows, double axis = 20.5);
std::string SinogramBytes(const std::vector<double>& values);
std::string SummaryText(int width = kWidth, int rows = kRows, const char* layer = "0008",
                        const char* axis = "20.500000");

// Writes "sino.tmp" and "s0008.sin".
void WriteRun(const e2e::WorkDir& dir);

// The first image of a TIFF file as the programs write it: sizes, sample
// format and the samples as doubles.  Fails the test on anything else.
struct TiffImage {
  std::uint32_t width = 0, height = 0, bits = 0, format = 0;
  std::string description;
  std::vector<double> samples;
};
TiffImage ReadTiff(const std::string& bytes);

// Little-endian floats of a stage file after its 64-byte header.
std::vector<float> StageValues(const std::string& bytes);

}  // namespace recon_test
