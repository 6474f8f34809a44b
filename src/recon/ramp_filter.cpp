#include "recon/ramp_filter.h"

#include <algorithm>
#include <cmath>

#include "args/arguments.h"
#include "fault/fault.h"
#include "fft/fft.h"

namespace recon {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Beyond this a value is no absorption; it would only overflow the filter.
constexpr double kLargestValue = 1e30;

bool Usable(double v) { return std::isfinite(v) && std::fabs(v) <= kLargestValue; }

// Copies a row, replacing unusable values (see the header); returns how
// many it replaced.
std::size_t CleanRow(const double* in, std::size_t width, double* out) {
  std::size_t replaced = 0;
  std::size_t last_good = width;  // none yet
  for (std::size_t c = 0; c < width; ++c) {
    if (Usable(in[c])) {
      out[c] = in[c];
      if (last_good + 1 < c || (last_good == width && c > 0)) {
        // Fill the gap before c.
        for (std::size_t g = (last_good == width ? 0 : last_good + 1); g < c; ++g) {
          out[g] = last_good == width ? in[c]
                                      : in[last_good] + (in[c] - in[last_good]) *
                                                            (static_cast<double>(g - last_good) /
                                                             static_cast<double>(c - last_good));
        }
      }
      last_good = c;
    } else {
      ++replaced;
    }
  }
  if (last_good == width) {
    for (std::size_t c = 0; c < width; ++c) out[c] = 0.0;
  } else {
    for (std::size_t g = last_good + 1; g < width; ++g) out[g] = in[last_good];
  }
  return replaced;
}

}  // namespace

bool ParseWindow(const std::string& name, Window& window) {
  static const struct {
    const char* name;
    Window window;
  } kNames[] = {{"ram-lak", Window::kRamLak},
                {"shepp-logan", Window::kSheppLogan},
                {"cosine", Window::kCosine},
                {"hamming", Window::kHamming},
                {"hann", Window::kHann}};
  for (const auto& n : kNames) {
    if (name == n.name) {
      window = n.window;
      return true;
    }
  }
  return false;
}

const char* WindowName(Window window) {
  switch (window) {
    case Window::kRamLak:
      return "ram-lak";
    case Window::kSheppLogan:
      return "shepp-logan";
    case Window::kCosine:
      return "cosine";
    case Window::kHamming:
      return "hamming";
    case Window::kHann:
      return "hann";
  }
  return "?";
}

std::size_t CorrectSinogram(std::vector<double>& sinogram, int width, int rows, double axis,
                            const sinofix::Settings& settings, sinofix::Report* report) {
  if (!settings.Any() || width < 1 || rows < 1) return 0;
  const std::size_t w = static_cast<std::size_t>(width);
  std::size_t replaced = 0;
  std::vector<double> row(w);
  for (std::size_t at = 0; at + w <= sinogram.size(); at += w) {
    replaced += CleanRow(&sinogram[at], w, row.data());
    std::copy(row.begin(), row.end(), sinogram.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const sinofix::Report fixes = sinofix::Correct(sinogram, rows, width, axis, settings);
  if (report) *report = fixes;
  return replaced;
}

std::vector<double> RampResponse(std::size_t length, Window window) {
  PowerOfTwoFft fft(length);
  std::vector<double> re(length, 0.0), im(length, 0.0);
  re[0] = 0.25;
  for (std::size_t n = 1; n < length; n += 2) {
    const double d = static_cast<double>(n <= length / 2 ? n : length - n);
    re[n] = -1.0 / (kPi * kPi * d * d);
  }
  fft.Forward(re.data(), im.data());
  std::vector<double> response(length / 2 + 1);
  for (std::size_t m = 0; m <= length / 2; ++m) {
    const double f = static_cast<double>(m) / static_cast<double>(length);
    double w = 1.0;
    switch (window) {
      case Window::kRamLak:
        break;
      case Window::kSheppLogan:
        w = m == 0 ? 1.0 : std::sin(kPi * f) / (kPi * f);
        break;
      case Window::kCosine:
        w = std::cos(kPi * f);
        break;
      case Window::kHamming:
        w = 0.54 + 0.46 * std::cos(2.0 * kPi * f);
        break;
      case Window::kHann:
        w = 0.5 * (1.0 + std::cos(2.0 * kPi * f));
        break;
    }
    // The kernel is even, so its transform is real.
    response[m] = 2.0 * re[m] * w;
  }
  return response;
}

FilterPlan::FilterPlan(int width, int rows, Window window)
    : width_(width),
      rows_(rows),
      window_(window),
      length_([width] {
        // Twice the row, and at least every output sample: a row of 8
        // values reads 17 samples from the inverse transform, more than
        // 2 x 8.
        if (width < 1) throw fault::Internal("a sinogram of the wrong size reached the filter");
        const std::size_t w = static_cast<std::size_t>(width);
        std::size_t length = 16;
        while (length < 2 * w || length < FilteredRowLength(width)) length *= 2;
        return length;
      }()),
      ramp_(RampResponse(length_, window)),
      forward_(length_),
      inverse_(kSamplesPerPixel * length_) {
  if (rows < 1) throw fault::Internal("a sinogram of the wrong size reached the filter");
}

FilteredSinogram FilterRows(const std::vector<double>& sinogram, int width, int rows, double axis,
                            Window window, FilterReport* report) {
  if (width < 1 || rows < 1)
    throw fault::Internal("a sinogram of the wrong size reached the filter");
  return FilterRows(FilterPlan(width, rows, window), sinogram, axis, report);
}

FilteredSinogram FilterRows(const FilterPlan& plan, const std::vector<double>& sinogram,
                            double axis, FilterReport* report) {
  const int width = plan.width(), rows = plan.rows();
  if (sinogram.size() / static_cast<std::size_t>(rows) != static_cast<std::size_t>(width) ||
      sinogram.size() % static_cast<std::size_t>(rows) != 0) {
    throw fault::Internal("a sinogram of the wrong size reached the filter");
  }
  const std::size_t w = static_cast<std::size_t>(width);
  const double shift = axis - 0.5 * width;
  if (!(std::fabs(shift) <= 1.0)) throw fault::Internal("the axis lies off the row's centre");

  const std::size_t samples = FilteredRowLength(width);
  const std::size_t length = plan.length_;
  const std::size_t half = length / 2;

  // Ramp, window, the pi / rows scale, the 1 / length of the inverse and the
  // phase ramp that moves sample k of the output to the input position
  // k / kSamplesPerPixel + c0 (in pixel-centre indexes of the input).
  const std::vector<double>& ramp = plan.ramp_;
  const double c0 = shift - 0.5 + (0.5 - kGuardSamples) / kSamplesPerPixel;
  // The response above is twice the ramp (the kernel sampled at unit
  // spacing), hence pi / (2 rows).
  const double scale = kPi / (2.0 * rows) / static_cast<double>(length);
  std::vector<double> g_re(half + 1), g_im(half + 1);
  for (std::size_t m = 0; m <= half; ++m) {
    // The phase modulo a whole turn, before the sine and cosine.
    const double turns = std::fmod(static_cast<double>(m) * c0, static_cast<double>(length)) /
                         static_cast<double>(length);
    const double phase = 2.0 * kPi * turns;
    const double gain = ramp[m] * scale * (m == half ? 0.5 : 1.0);
    g_re[m] = gain * std::cos(phase);
    g_im[m] = gain * std::sin(phase);
  }

  const std::size_t out_length = kSamplesPerPixel * length;
  const PowerOfTwoFft& forward = plan.forward_;
  const PowerOfTwoFft& inverse = plan.inverse_;
  // kB pairs of rows at a time, interleaved, each pair in its own lane: the
  // same operations as one pair alone, so the same bits, several at once.
  constexpr std::size_t kB = PowerOfTwoFft::kBatch;
  std::vector<double> re(length * kB), im(length * kB), yre(out_length * kB), yim(out_length * kB);
  std::vector<double> clean_a(w), clean_b(w);
  FilteredSinogram out;
  out.width = width;
  out.rows = rows;
  out.samples = samples;
  out.values.assign(static_cast<std::size_t>(rows) * samples, 0.0f);
  std::size_t replaced = 0;
  const auto rows_left = [rows](std::size_t r) { return static_cast<std::size_t>(rows) - r; };

  // Two real rows ride in one complex transform, one as the real part and
  // one as the imaginary part: the filter is Hermitian, so they stay apart.
  for (std::size_t r0 = 0; r0 < static_cast<std::size_t>(rows); r0 += 2 * kB) {
    for (std::size_t l = 0; l < kB; ++l) {
      const std::size_t r = r0 + 2 * l;
      if (r >= static_cast<std::size_t>(rows)) {
        for (std::size_t i = 0; i < length; ++i) re[i * kB + l] = im[i * kB + l] = 0.0;
        continue;
      }
      replaced += CleanRow(&sinogram[r * w], w, clean_a.data());
      if (rows_left(r) > 1)
        replaced += CleanRow(&sinogram[(r + 1) * w], w, clean_b.data());
      else
        std::fill(clean_b.begin(), clean_b.end(), 0.0);
      // The row, then its last value up to the middle of the padding, then
      // its first value, which the periodic transform puts before pixel 0.
      const std::size_t right_end = w + (length - w) / 2;
      for (std::size_t i = 0; i < length; ++i) {
        const std::size_t from = i < w ? i : i < right_end ? w - 1 : 0;
        re[i * kB + l] = clean_a[from];
        im[i * kB + l] = clean_b[from];
      }
    }
    forward.ForwardBatch(re.data(), im.data());
    std::fill(yre.begin(), yre.end(), 0.0);
    std::fill(yim.begin(), yim.end(), 0.0);
    // Positive frequencies stay at m, negative ones move to 2 length - m.
    for (std::size_t m = 0; m <= half; ++m) {
      for (std::size_t l = 0; l < kB; ++l) {
        const double xr = re[m * kB + l], xi = im[m * kB + l];
        yre[m * kB + l] = xr * g_re[m] - xi * g_im[m];
        yim[m * kB + l] = xr * g_im[m] + xi * g_re[m];
        if (m == 0) continue;
        const std::size_t src = length - m;  // frequency -m of the input
        const double nr = m == half ? xr : re[src * kB + l];
        const double ni = m == half ? xi : im[src * kB + l];
        // The conjugate gain at -m.
        // (+=: without oversampling both halves of the Nyquist term meet.)
        yre[(out_length - m) * kB + l] += nr * g_re[m] + ni * g_im[m];
        yim[(out_length - m) * kB + l] += ni * g_re[m] - nr * g_im[m];
      }
    }
    inverse.InverseBatch(yre.data(), yim.data());
    for (std::size_t l = 0; l < kB && r0 + 2 * l < static_cast<std::size_t>(rows); ++l) {
      const std::size_t r = r0 + 2 * l;
      float* a = &out.values[r * samples];
      for (std::size_t k = 0; k < samples; ++k) a[k] = NarrowToSingle(yre[k * kB + l]);
      if (rows_left(r) > 1) {
        float* b = a + samples;
        for (std::size_t k = 0; k < samples; ++k) b[k] = NarrowToSingle(yim[k * kB + l]);
      }
    }
  }
  if (report) {
    report->replaced = replaced;
    report->padded_length = length;
  }
  return out;
}

}  // namespace recon
