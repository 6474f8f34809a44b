#include "axis/faulty_scan.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "simscan/image_files.h"
#include "simscan/scan_model.h"

namespace axis_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Reproducible noise of about the counting statistics: a uniform deviate
// from a small mixing generator, scaled to the standard deviation of the
// count (a uniform of that spread is noise enough for the warnings).
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  double Next(double sd) {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double u = static_cast<double>(z >> 11) * 0x1.0p-53;  // [0, 1)
    return (u - 0.5) * std::sqrt(12.0) * sd;
  }

 private:
  std::uint64_t state_;
};

std::uint16_t ToCount(double v) {
  const double r = std::floor(v + 0.5);
  if (!(r > 0)) return 0;
  if (r >= simscan::kMaxCount) return static_cast<std::uint16_t>(simscan::kMaxCount);
  return static_cast<std::uint16_t>(r);
}

}  // namespace

void WriteFaultyScan(const std::string& dir, const FaultyScan& scan) {
  const simscan::ScanModel model(scan.width, scan.height, scan.axis, scan.views, scan.interval);
  const std::vector<simscan::Frame>& frames = model.frames();
  const bool four_digits = frames.back().number >= 998;

  std::string log;
  char line[128];
  for (const simscan::Frame& f : frames) {
    std::snprintf(line, sizeof line, "%d\t%.2f\t%.3f\t%d\n", f.number, f.coord, f.angle,
                  f.reference ? 0 : 1);
    log += line;
  }
  if (!simscan::WriteBytes(dir + "/output.log", std::vector<unsigned char>(log.begin(), log.end())))
    throw std::runtime_error("cannot write " + dir + "/output.log");

  Noise noise(scan.seed);
  std::vector<std::uint16_t> counts(static_cast<std::size_t>(scan.width) *
                                    static_cast<std::size_t>(scan.height));
  std::vector<unsigned char> bytes;
  auto write = [&](const simscan::Frame* f, const std::string& name) {
    for (int z = 0; z < scan.height; ++z) {
      for (int c = 0; c < scan.width; ++c) {
        double signal = 0;
        if (f) {
          signal = model.Beam(z, c, f->coord);
          if (!f->reference && scan.fault != Fault::kEmpty) {
            double theta = model.ViewAngle(f->view);
            double s = c - scan.axis;
            if (scan.fault == Fault::kMoved && f->view >= scan.moved_at) {
              // A sample moved by v is seen at s - v . (cos, sin) of the view.
              s -= scan.move_x * std::cos(theta) + scan.move_y * std::sin(theta);
            }
            if (scan.fault == Fault::kTurned && 2 * f->view >= scan.views) {
              theta += scan.turn * kPi / 180.0;
            }
            signal *= std::exp(-model.LineIntegral(z, theta, s));
          }
        }
        double v = model.Dark(z, c) + signal;
        if (scan.seed != 0) v += noise.Next(std::sqrt(signal + 4.0));
        counts[static_cast<std::size_t>(z) * static_cast<std::size_t>(scan.width) +
               static_cast<std::size_t>(c)] = ToCount(v);
      }
    }
    if (scan.hipic) simscan::EncodeHiPic(scan.width, scan.height, counts.data(), "", bytes);
    else simscan::EncodeTiff(scan.width, scan.height, counts.data(), true, bytes);
    if (!simscan::WriteBytes(dir + "/" + name, bytes))
      throw std::runtime_error("cannot write " + dir + "/" + name);
  };

  const char* extension = scan.hipic ? ".img" : ".tif";
  write(nullptr, std::string("dark") + extension);
  char name[32];
  for (const simscan::Frame& f : frames) {
    std::snprintf(name, sizeof name, four_digits ? "q%04d%s" : "q%03d%s", f.number, extension);
    write(&f, name);
  }
}

}  // namespace axis_test
