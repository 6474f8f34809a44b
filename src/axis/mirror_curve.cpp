// Why a transform.  For candidate k the difference is
//   sum (later[c] - view[k - c])^2
//     = sum later[c]^2 + sum view[k - c]^2 - 2 sum later[c] view[k - c]
// over the compared pixels.  The first two sums come from per-pixel totals;
// the last is the convolution of the two rows at k, for all k at once the
// inverse transform of the product of their transforms.  Summed over view
// pairs this costs one transform per pair instead of one pass over the band
// per candidate and pair, which on a wide detector is a thousand times more.
//
// One complex transform serves both rows of a pair: with z = view + i later,
// Z(w) = V(w) + i L(w), and V(w) L(w) = (Z(w)^2 - conj(Z(-w))^2) / (4i).
// Summing Z^2 over the pairs is therefore enough.
#include "axis/mirror_curve.h"

#include <algorithm>

std::size_t TransformLength(int width) {
  std::size_t n = 2;
  while (n < 2 * static_cast<std::size_t>(width) - 1) n *= 2;
  return n;
}

MirrorCurve::MirrorCurve(int width, int parts)
    : width_(width), fft_(TransformLength(width)), re_(fft_.size()), im_(fft_.size()) {
  Sums empty;
  empty.square_re.assign(fft_.size(), 0.0);
  empty.square_im.assign(fft_.size(), 0.0);
  empty.view_sum.assign(static_cast<std::size_t>(width), 0.0);
  empty.view_squares = empty.later_sum = empty.later_squares = empty.view_sum;
  parts_.assign(static_cast<std::size_t>(std::max(parts, 1)), empty);
}

std::int64_t MirrorCurve::pairs() const {
  std::int64_t n = 0;
  for (const Sums& p : parts_) n += p.pairs;
  return n;
}

void MirrorCurve::Sums::Add(const Sums& other) {
  pairs += other.pairs;
  auto add = [](std::vector<double>& to, const std::vector<double>& from) {
    for (std::size_t i = 0; i < to.size(); ++i) to[i] += from[i];
  };
  add(square_re, other.square_re);
  add(square_im, other.square_im);
  add(view_sum, other.view_sum);
  add(view_squares, other.view_squares);
  add(later_sum, other.later_sum);
  add(later_squares, other.later_squares);
}

void MirrorCurve::AddPair(const double* view, const double* later, int part) {
  Sums& sums = parts_[static_cast<std::size_t>(part)];
  const std::size_t w = static_cast<std::size_t>(width_), n = fft_.size();
  for (std::size_t c = 0; c < w; ++c) {
    re_[c] = view[c];
    im_[c] = later[c];
    sums.view_sum[c] += view[c];
    sums.view_squares[c] += view[c] * view[c];
    sums.later_sum[c] += later[c];
    sums.later_squares[c] += later[c] * later[c];
  }
  std::fill(re_.begin() + static_cast<std::ptrdiff_t>(w), re_.end(), 0.0);
  std::fill(im_.begin() + static_cast<std::ptrdiff_t>(w), im_.end(), 0.0);
  fft_.Forward(re_.data(), im_.data());
  for (std::size_t k = 0; k < n; ++k) {
    const double r = re_[k], i = im_[k];
    sums.square_re[k] += r * r - i * i;
    sums.square_im[k] += 2.0 * r * i;
  }
  ++sums.pairs;
}

std::vector<MirrorPoint> MirrorCurve::Points() const {
  Sums all = parts_[0];
  for (std::size_t p = 1; p < parts_.size(); ++p) all.Add(parts_[p]);
  return PointsOf(all);
}

std::vector<MirrorPoint> MirrorCurve::Points(int part) const {
  return PointsOf(parts_[static_cast<std::size_t>(part)]);
}

std::vector<MirrorPoint> MirrorCurve::PointsOf(const Sums& sums) const {
  const std::size_t n = fft_.size(), w = static_cast<std::size_t>(width_);
  // Product spectrum P(w) = (A(w) - conj(A(-w))) / (4i), A the summed Z^2.
  std::vector<double> re(n), im(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t m = (n - k) % n;
    const double dr = sums.square_re[k] - sums.square_re[m];  // A(w) - conj(A(-w)), real part
    const double di = sums.square_im[k] + sums.square_im[m];  // and imaginary part
    // Dividing by 4i: (dr + i di) / (4i) = (di - i dr) / 4.
    re[k] = di / 4.0;
    im[k] = -dr / 4.0;
  }
  fft_.Inverse(re.data(), im.data());

  // Running totals, so that every band sum is one subtraction.
  std::vector<double> vs(w + 1, 0.0), vq(w + 1, 0.0), ls(w + 1, 0.0), lq(w + 1, 0.0);
  for (std::size_t c = 0; c < w; ++c) {
    vs[c + 1] = vs[c] + sums.view_sum[c];
    vq[c + 1] = vq[c] + sums.view_squares[c];
    ls[c + 1] = ls[c] + sums.later_sum[c];
    lq[c + 1] = lq[c] + sums.later_squares[c];
  }

  const double scale = static_cast<double>(n);
  std::vector<MirrorPoint> points(2 * w - 1);
  for (std::size_t k = 0; k < points.size(); ++k) {
    // Pixels c with c and k - c both in 0 .. w - 1; their mirrors fill the
    // same interval.
    const std::size_t lo = k >= w ? k - (w - 1) : 0;
    const std::size_t hi = std::min(k, w - 1);
    MirrorPoint& p = points[k];
    p.pixels = static_cast<int>(hi - lo + 1);
    const double values = static_cast<double>(p.pixels) * static_cast<double>(sums.pairs);
    const double sv = vs[hi + 1] - vs[lo], qv = vq[hi + 1] - vq[lo];
    const double sl = ls[hi + 1] - ls[lo], ql = lq[hi + 1] - lq[lo];
    const double cross = re[k] / scale;
    // Rounding in the transform can take a perfect match a hair below zero.
    p.squares = qv + ql;
    p.difference = std::max(0.0, qv + ql - 2.0 * cross);
    if (sums.pairs > 0) {
      p.spread = std::max(0.0, qv - sv * sv / values) + std::max(0.0, ql - sl * sl / values);
    }
  }
  return points;
}
