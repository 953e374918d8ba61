// Drawing the images of a simulated run: background, Gaussian spots and
// counting noise. Each spot is drawn only over its own few-pixel footprint.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "sim_internal.hpp"
#include "simulate.hpp"

namespace kyp::sim {

long Rng::poisson(double mean) {
  // Written as a negated comparison so that a NaN mean also returns 0.
  if (!(mean > 0.0)) return 0;
  if (mean < 10.0) {
    // Counts how many uniforms can be multiplied before the product falls to exp(-mean). For mean
    // 2 the limit is 0.135; draws of 0.6, 0.5 and 0.4 give products 0.6, 0.3 and 0.12, so the
    // result is 2.
    const double limit = std::exp(-mean);
    long k = 0;
    double prod = uniform();
    while (prod > limit) {
      ++k;
      prod *= uniform();
    }
    return k;
  }
  // W. Hoermann, "The transformed rejection method for generating Poisson
  // random variables", Insurance: Mathematics and Economics 12 (1993) 39-45.
  const double slam = std::sqrt(mean);
  const double loglam = std::log(mean);
  // With a mean of at least 10, b is at least about 8.9, so the divisors b - 3.4 and b - 2 below
  // stay positive.
  const double b = 0.931 + 2.53 * slam;
  const double a = -0.059 + 0.02483 * b;
  const double inv_alpha = 1.1239 + 1.1328 / (b - 3.4);
  const double vr = 0.9277 - 3.6224 / (b - 2.0);
  for (;;) {
    const double u = uniform() - 0.5;
    const double v = uniform();
    const double us = 0.5 - std::abs(u);
    const double kf = std::floor((2.0 * a / us + b) * u + mean + 0.43);
    // Quick acceptance, which avoids the logarithms and lgamma of the full test.
    if (us >= 0.07 && v <= vr) return static_cast<long>(kf);
    // Negative candidates must go before the test below, as they are no valid counts and lgamma
    // has poles at zero and the negative integers.
    if (kf < 0.0 || (us < 0.013 && v > us)) continue;
    if (std::log(v) + std::log(inv_alpha) - std::log(a / (us * us) + b) <=
        -mean + kf * loglam - std::lgamma(kf + 1.0)) {
      return static_cast<long>(kf);
    }
  }
}

namespace {

// Normal distribution function; the erfc form keeps its precision in the lower tail, where 1 + erf
// would cancel.
double phi_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

// Pixel weights of a 1-D Gaussian of centre c and width sigma over the pixels
// first..first+count-1 (pixel j covers [j, j+1)), normalised over the
// footprint so that a spot clear of the edges deposits exactly its counts.
int footprint(double c, double sigma, std::vector<double>& w) {
  w.clear();
  // Zero width puts all the counts into the single pixel holding the centre.
  if (sigma <= 0.0) {
    w.push_back(1.0);
    return static_cast<int>(std::floor(c));
  }
  // The footprint reaches four sigma to each side: centre 10.5 with sigma 1 gives pixels 6 to 14,
  // nine weights.
  const int lo = static_cast<int>(std::floor(c - 4.0 * sigma));
  const int hi = static_cast<int>(std::floor(c + 4.0 * sigma));
  const double f_lo = phi_cdf((lo - c) / sigma);
  const double f_hi = phi_cdf((hi + 1 - c) / sigma);
  const double norm = f_hi - f_lo;
  double prev = f_lo;
  for (int j = lo; j <= hi; ++j) {
    const double next = phi_cdf((j + 1 - c) / sigma);
    w.push_back((next - prev) / norm);
    prev = next;
  }
  return lo;
}

// Assigns the pixels instead of adding to them, so it must run before add_spots. The radial part
// falls to half at the scale distance: a flat level of 10 and a radial part of 20 give 30 at the
// beam and 20 there.
void add_background(const SimulationParams& p, std::vector<float>& img) {
  const double bx = p.beam_x_mm / p.pixel_size, by = p.beam_y_mm / p.pixel_size;
  const double scale_px = p.background_radial_scale_mm / p.pixel_size;
  const double inv_scale2 = 1.0 / (scale_px * scale_px);
  for (int iy = 0; iy < p.ny; ++iy) {
    const double dy = iy + 0.5 - by;
    float* row = img.data() + static_cast<std::size_t>(iy) * p.nx;
    for (int ix = 0; ix < p.nx; ++ix) {
      const double dx = ix + 0.5 - bx;
      const double r2 = (dx * dx + dy * dy) * inv_scale2;
      row[ix] = static_cast<float>(p.background_flat + p.background_radial / (1.0 + r2));
    }
  }
}

void add_spots(const Truth& truth, int image, bool with_error, std::vector<float>& img) {
  const SimulationParams& p = truth.params;
  // fraction_on takes the image number, whereas image_factor takes the index from 0.
  const int number = p.first_image + image;
  std::vector<double> wx, wy;
  wx.reserve(512);
  wy.reserve(512);
  for (std::size_t n = 0; n < truth.reflections.size(); ++n) {
    const SimReflection& r = truth.reflections[n];
    const double f = r.fraction_on(number);
    if (f <= 0.0) continue;
    double counts = r.intensity * f * image_factor(p, image, r.d);
    if (with_error && p.multiplicative_error > 0.0) {
      // Seeded by the reflection's place in the list and the image number, so images may be drawn
      // in any order, but reordering the reflections changes their errors. The 3 keeps these draws
      // apart from the pixel noise, which uses 2, and wilson_draw, which uses 1.
      Rng rng(stream_seed(p.seed, 3, static_cast<std::int64_t>(n), number));
      counts *= std::max(0.0, 1.0 + p.multiplicative_error * rng.normal());
    }
    if (counts <= 0.0) continue;
    const int x0 = footprint(r.x_px, p.spot_sigma_px, wx);
    const int y0 = footprint(r.y_px, p.spot_sigma_px, wy);
    for (int j = 0; j < static_cast<int>(wy.size()); ++j) {
      const int iy = y0 + j;
      // Parts beyond the detector are dropped without rescaling the weights, so a spot on the edge
      // loses those counts.
      if (iy < 0 || iy >= p.ny) continue;
      float* row = img.data() + static_cast<std::size_t>(iy) * p.nx;
      const double cy = counts * wy[j];
      for (int i = 0; i < static_cast<int>(wx.size()); ++i) {
        const int ix = x0 + i;
        if (ix < 0 || ix >= p.nx) continue;
        row[ix] += static_cast<float>(cy * wx[i]);
      }
    }
  }
}

void check_image_index(const Truth& truth, int image) {
  if (image < 0 || image >= truth.params.n_images) {
    throw SimulationError("image index " + std::to_string(image) + " outside the run of " +
                          std::to_string(truth.params.n_images) + " images");
  }
}

}  // namespace

// The mean image, without the multiplicative error, counting noise, rounding or overload limit
// that render_image applies.
std::vector<float> expected_image(const Truth& truth, int image) {
  check_image_index(truth, image);
  const SimulationParams& p = truth.params;
  std::vector<float> img(static_cast<std::size_t>(p.nx) * p.ny);
  add_background(p, img);
  add_spots(truth, image, false, img);
  return img;
}

std::vector<std::uint16_t> render_image(const Truth& truth, int image) {
  check_image_index(truth, image);
  const SimulationParams& p = truth.params;
  std::vector<float> img(static_cast<std::size_t>(p.nx) * p.ny);
  add_background(p, img);
  add_spots(truth, image, true, img);
  // One generator serves the whole image in storage order, and poisson uses a varying number of
  // draws, so a pixel's noise also depends on the pixels before it.
  Rng rng(stream_seed(p.seed, 2, p.first_image + image));
  const double inv_gain = 1.0 / p.gain;
  // The limit never exceeds 65535, the largest value a 16-bit pixel holds; clamping comes before
  // the cast.
  const double top = std::min(p.overload, 65535.0);
  std::vector<std::uint16_t> out(img.size());
  for (std::size_t i = 0; i < img.size(); ++i) {
    // Noise is drawn in photons and scaled back: a level of 100 at gain 2 means 50 photons on
    // average, giving mean 100 and variance 200.
    const double photons = static_cast<double>(rng.poisson(img[i] * inv_gain));
    const double v = std::min(std::round(photons * p.gain), top);
    out[i] = static_cast<std::uint16_t>(v);
  }
  return out;
}

}  // namespace kyp::sim
