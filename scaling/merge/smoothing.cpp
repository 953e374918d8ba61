/*
 * Replaces the scale or B factor of each frame by a smooth curve over the frame sequence.
 * smooth_parameters collects values and errors, lfit fits the quartic, and the curve is written
 * back to ref_res.value, while errors and shifts there stay as they were.
 */
#include "smoothing.hpp"

#include <cmath>

#include "mat_inversion.hpp"

namespace kyp::scaling {

bool lfit(std::vector<float>& y, std::vector<float>& s, std::FILE* log) {
  const int n = static_cast<int>(y.size());
  if (n < 5) {
    std::fprintf(log, "Smoothing skipped: %d frames are fewer than the five a quartic needs\n", n);
    return false;
  }
  // A marker of -99.9 becomes 1e-5, a weight of 1e10, so the curve is drawn to that point; an
  // error of 0 becomes 1, a weight of 1.
  for (float& e : s)
    if (e < 0.00001f) e = e < -99 ? 0.00001f : 1.0f;
  // Abscissae x = 1..n, centred and scaled to [-1, 1] so that the normal
  // equations of the powers stay well conditioned.
  const double xc = 0.5 * (n + 1), xs = 0.5 * (n - 1);
  double A[25] = {}, b[5] = {};
  for (int i = 0; i < n; ++i) {
    // For n = 5, xc is 3 and xs is 2, so u runs through -1, -0.5, 0, 0.5, 1.
    const double u = (i + 1 - xc) / xs;
    double f[5] = {1, u, u * u, u * u * u, u * u * u * u};
    const double w = 1.0 / (double(s[i]) * s[i]);
    for (int j = 0; j < 5; ++j) {
      // Only the lower triangle is summed; the loop below mirrors it.
      for (int k = 0; k <= j; ++k) A[5 * j + k] += f[j] * f[k] * w;
      b[j] += f[j] * y[i] * w;
    }
  }
  for (int j = 0; j < 5; ++j)
    for (int k = j + 1; k < 5; ++k) A[5 * j + k] = A[5 * k + j];
  // Scale rows and columns to unit diagonal before the elimination.
  double d[5];
  for (int j = 0; j < 5; ++j) d[j] = A[5 * j + j] > 0 ? 1.0 / std::sqrt(A[5 * j + j]) : 1.0;
  float rhs[5];
  for (int j = 0; j < 5; ++j) {
    for (int k = 0; k < 5; ++k) A[5 * j + k] *= d[j] * d[k];
    rhs[j] = float(b[j] * d[j]);
  }
  // Leaves the solution in rhs and the inverse matrix in A, whose diagonal gives the variances
  // below.
  gaussj(A, 5, rhs, 1);
  double a[5], sig[5];
  for (int j = 0; j < 5; ++j) {
    // Undoes the scaling: the solved unknowns are a[j] / d[j], so both the coefficients and their
    // sigmas take one factor d[j].
    a[j] = rhs[j] * d[j];
    sig[j] = std::sqrt(std::fabs(A[5 * j + j])) * d[j];
  }
  for (int i = 0; i < n; ++i) {
    const double u = (i + 1 - xc) / xs;
    y[i] = float(a[0] + u * (a[1] + u * (a[2] + u * (a[3] + u * a[4]))));
  }
  std::fprintf(log, "Smoothing by least squares fit to 4th order polynomal\n");
  std::fprintf(log, "Fitted function: a1 + a2*x + a3*x^2 + a4*x^3 + a5*x^4\n");
  std::fprintf(log, "(x = (frame position - %.1f) / %.1f)\n", xc, xs);
  std::fprintf(log, "\ta1\t\ta2\t\ta3\t\ta4\t\ta5\n");
  std::fprintf(log, "\t%f\t%f\t%f\t%f\t%f\n", a[0], a[1], a[2], a[3], a[4]);
  std::fprintf(log, "\tsig(a1)\t\tsig(a2)\t\tsig(a3)\t\tsig(a4)\t\tsig(a5)\n");
  std::fprintf(log, "\t%f\t%f\t%f\t%f\t%f\n\n", sig[0], sig[1], sig[2], sig[3], sig[4]);
  return true;
}

void smooth_parameters(ScaleJob& job, int which, bool write_plots) {
  const int F = job.nframes();
  std::vector<float> y(F), s(F), old(F);
  for (int i = 0; i < F; ++i) {
    parameter& v = job.ref_res.value[i];
    const parameter& e = job.ref_res.error[i];
    y[i] = old[i] = which == 0 ? v.scale : v.B;
    // Frames without a scale group get the marker that lfit turns into a very small error.
    s[i] = job.aff.par[i] == -1 ? -99.9f : (which == 0 ? e.scale : e.B);
  }
  // lfit overwrites s, so the log needs this copy of the errors.
  std::vector<float> err = s;
  // With too few frames nothing is changed and no plot files are written.
  if (!lfit(y, s, job.log)) return;
  if (write_plots) {
    std::FILE* sh = open_output(job, "gnuplot.sh", "the plot command file");
    std::fprintf(sh, "plot 'gnuplt.dat' using 1:3 title \"before smoothing\", 'gnuplt.dat' using "
                     "1:2 title \"after smoothing\"\n");
    std::fprintf(sh, "pause -1 \"Hit return to continue \"\n");
    close_output(job, sh, "gnuplot.sh");
    std::FILE* dat = open_output(job, "gnuplt.dat", "the plot data file");
    // Column 2 is the new value and column 3 the old one, as the plot command expects.
    for (int i = 0; i < F; ++i) std::fprintf(dat, "%d %f %f\n", i, y[i], old[i]);
    close_output(job, dat, "gnuplt.dat");
  }
  std::FILE* log = job.log;
  std::fprintf(log, which == 0 ? "frame\t\tscale\t\t\tsigma\n" : "frame\t\tB\t\tsigma\n");
  std::fprintf(log, "\told\t\tnew\n");
  for (int i = 0; i < F; ++i) {
    std::fprintf(log, "%d\t%f\t%f\t%f\n", i, old[i], y[i], err[i]);
    (which == 0 ? job.ref_res.value[i].scale : job.ref_res.value[i].B) = y[i];
  }
}

}  // namespace kyp::scaling
