// Goniostat alignment angles from an orientation, the by-reference axis
// rotation, and the cylindrical/flat detector coordinate conversion.
#include <cmath>
#include <cstdio>

#include "cryst_math.hpp"
#include "nrutil.hpp"

namespace kyp {

void mxcpy(const double* src, double* dst) {
  for (int i = 0; i < 9; ++i) dst[i] = src[i];
}

// Row-major product c = a b. It is built in r first, so c may be the same array as a or b.
void mxmpy(const double* a, const double* b, double* c) {
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  mxcpy(r, c);
}

void mxprint(const char* title, const double* a) {
  std::printf("%s", title);
  for (int i = 0; i < 3; ++i)
    std::printf("%12.6f  %12.6f  %12.6f\n", a[3 * i], a[3 * i + 1], a[3 * i + 2]);
}

// Row-major; c and s are the cosine and sine of the angle, which turns a column vector from x
// towards y.
void formz(double* m, double c, double s) {
  const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  mxcpy(r, m);
}

double* form1(double* m, double c, double s) {
  formz(m, c, s);
  return m;
}

void formx(double* m, double c, double s) {
  const double r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  mxcpy(r, m);
}

// The sine has the opposite sign to formx, so the same c and s give the transpose, which is the
// inverse rotation.
double* form2(double* m, double c, double s) {
  const double r[9] = {1, 0, 0, 0, c, s, 0, -s, c};
  mxcpy(r, m);
  return m;
}

// Splits r, row-major, into Rz(g2) Rx(-p) Rz(-c0) Rx(-w) by peeling off one factor at a time.
// Angles go in and out in degrees; gonio3[0] is not read, and gonio3[2] is simply added to phi.
void util_getang(const float* r, const float* gonio3, float* out3) {
  constexpr double kRad = 0.017453292519943295;
  const double g2 = gonio3[1] * kRad;
  // step 1
  double q[9], rz[9], t[9];
  for (int i = 0; i < 9; ++i) q[i] = r[i];
  formz(rz, std::cos(-g2), std::sin(-g2));
  mxmpy(rz, q, t);
  // step 2
  const double w = std::atan2(t[2], t[1]);
  // step 3
  double rx[9], q2[9];
  // This w makes q2[2] zero. If t[1] and t[2] are both exactly zero, w is 0 and the whole turn
  // about x falls to p.
  formx(rx, std::cos(w), std::sin(w));
  mxmpy(t, rx, q2);
  // step 4
  const double c0 = std::atan2(q2[1], q2[0]);
  // step 5
  double rz2[9], t2[9];
  // Clears t2[1] in the same way. For a true rotation the first row is then (1, 0, 0), leaving a
  // plain turn about x from which p is read.
  formz(rz2, std::cos(c0), std::sin(c0));
  mxmpy(q2, rz2, t2);
  // step 6
  const double p = std::atan2(t2[5], t2[4]);
  // step 7
  const double omega0 = -w / kRad, chi0 = c0 / kRad, phi0 = p / kRad + gonio3[2];
  // step 8
  std::printf("(w0,p0mp,c0) : (%10.5f,%10.5f,%10.5f)\n", omega0, p / kRad, chi0);
  std::printf("Alignment angles:\n");
  std::printf("             omega0           chi0          phi0\n");
  std::printf("Angs    %12.5f   %12.5f    %12.5f\n", omega0, chi0, phi0);
  // step 9: rebuild Rz(g2) Rx(-p) Rz(-chi0) Rx(-w)
  double a[9], b[9], c[9], d[9], ab[9], abc[9], prod[9];
  // The product is only printed beside the input for comparison; it does not affect out3.
  formz(a, std::cos(g2), std::sin(g2));
  formx(b, std::cos(-p), std::sin(-p));
  formz(c, std::cos(-c0), std::sin(-c0));
  formx(d, std::cos(-w), std::sin(-w));
  mxmpy(a, b, ab);
  mxmpy(ab, c, abc);
  mxmpy(abc, d, prod);
  mxprint("input rot:\n", q);
  mxprint("multiplied product:\n", prod);
  // step 10
  out3[0] = static_cast<float>(omega0);
  out3[1] = static_cast<float>(chi0);
  out3[2] = static_cast<float>(phi0);
}

// The angle is in radians. An axis outside 1 to 3 is reported before rot is touched.
void GETROT(double angle, double* rot, int iaxis) {
  // ROT(i, j), from 1, at rot[(i-1) + 3(j-1)]
  auto at = [rot](int i, int j) -> double& { return rot[(i - 1) + 3 * (j - 1)]; };
  const double c = std::cos(angle), s = std::sin(angle);
  if (iaxis < 1 || iaxis > 3) {
    int zero = 0;
    xfubar_("* Unrecognized rotation number *", &zero, "GETROT  ", 32, 8);
    return;
  }
  // step 1
  for (int k = 1; k <= 3; ++k) {
    at(iaxis, k) = 0.0;
    at(k, iaxis) = 0.0;
  }
  at(iaxis, iaxis) = 1.0;
  // step 2
  const int j = iaxis % 3 + 1, k = j % 3 + 1;
  // j and k are the other two axes in cyclic order: for iaxis 2 they are 3 and 1.
  at(j, j) = c;
  at(k, k) = c;
  // step 3
  switch (iaxis) {
    case 1:
      at(3, 2) = s;
      at(2, 3) = -s;
      break;
    case 2:
      at(3, 1) = s;
      at(1, 3) = -s;
      break;
    default:
      at(1, 2) = s;
      at(2, 1) = -s;
      break;
  }
}

// Changes spot[0] and spot[1] in place. t is the angle around the cylinder, fixed before spot[0]
// is overwritten because y needs it too. With centre 0, scales 1 and radius 100, the spot (50, 10)
// has t = 0.5 and moves to about (54.63, 11.39).
void do_cyl_2_flat(const float* det, float radius, float* spot) {
  const float x0 = det[2], y0 = det[3], sx = det[4], sy = det[5];
  const double t = (spot[0] - x0) * sx / radius;
  spot[0] = static_cast<float>(x0 + radius * std::tan(t) / sx);
  const float y = static_cast<float>((spot[1] - y0) * sx * sy / std::cos(t));
  spot[1] = y0 + y / (sx * sy);
}

// Undoes do_cyl_2_flat: the angle now comes from the arctangent, and y is multiplied by the cosine
// instead of divided.
void do_flat_2_cyl(const float* det, float radius, float* spot) {
  const float x0 = det[2], y0 = det[3], sx = det[4], sy = det[5];
  const double t = std::atan((spot[0] - x0) * sx / radius);
  spot[0] = static_cast<float>(x0 + radius * t / sx);
  const float y = static_cast<float>((spot[1] - y0) * sx * sy * std::cos(t));
  spot[1] = y0 + y / (sx * sy);
}

// Spots lie four floats apart, and only the first two of each change. A count of zero or less does
// nothing.
void cyl_2_flat(const float* det, const float* radius, const int* count, float* spots) {
  for (int i = 0; i < *count; ++i) do_cyl_2_flat(det, *radius, spots + 4 * i);
}

}  // namespace kyp

extern "C" void getrot_(const double* angle, double* rot, const int* iaxis) {
  kyp::GETROT(*angle, rot, *iaxis);
}
