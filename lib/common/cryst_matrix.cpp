// Cells, B and U matrices, setting angles and cell reduction on
// orientation matrices whose columns are a*, b*, c*.
// B follows Busing and Levy, Acta Cryst. 22 (1967) 457: a* along x, b* in
// the x-y plane.
#include "cryst_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "output_file.hpp"

namespace kyp {

namespace {

// Degrees per radian with pi taken as atan2(0, -1) rounded to float.
double to_degrees(double rad) {
  // The float pi is about 3.14159274, so printed degrees differ from those of an exact pi from
  // about the eighth digit on.
  const double pi = static_cast<float>(std::atan2(0.0, -1.0));
  return rad * 180.0 / pi;
}

// Gives 0 to pi for c in -1 to 1. Beyond that the root is NaN, so callers whose cosine may exceed
// 1 through rounding pass it through clamp_unit first.
double acos_via_atan2(double c) { return std::atan2(std::sqrt(1.0 - c * c), c); }
double asin_via_atan2(double s) { return std::atan2(s, std::sqrt(1.0 - s * s)); }

double clamp_unit(double c) { return std::max(-1.0, std::min(1.0, c)); }

double dot(vector3 a, vector3 b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}
double len(vector3 v) { return std::sqrt(dot(v, v)); }

// The radicand root of both cell conversions and of B's last element.
double cell_f(double ca, double cb, double cg) {
  // This is the squared volume of a cell with unit edges: right angles give 1, and three angles
  // that cannot close a cell give a negative value and so NaN. Multiplied by the three edges, the
  // root is the cell volume.
  const double r = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  return r == 0.0 ? 0.0 : std::sqrt(r);
}

// Rows of R = Rz(z) Ry(y) Rx(x), element by element in double.
void rotation_zyx(double x, double y, double z, double r[3][3]) {
  const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y);
  const double cz = std::cos(z), sz = std::sin(z);
  r[0][0] = cy * cz;
  r[0][1] = sx * sy * cz - cx * sz;
  r[0][2] = sx * sz + cx * sy * cz;
  r[1][0] = cy * sz;
  r[1][1] = cx * cz + sx * sy * sz;
  r[1][2] = cx * sy * sz - sx * cz;
  r[2][0] = -sy;
  r[2][1] = sx * cy;
  r[2][2] = cx * cy;
}

// B of `rec` and U = OM inverse(B).
void b_and_u(cell6 rec, matrix3 om, matrix3* b, matrix3* u) {
  // U is a rotation only if rec is the cell of om itself. If B is singular, its inverse is all NaN
  // and U becomes NaN as well; the status is not passed on.
  matrix3 binv;
  B_from_reccell(rec, b);
  invert_3x3(*b, &binv);
  mat_mul_3x3(om, binv, u);
}

}  // namespace

// Columns are b x c, c x a and a x b over the volume, without a factor 2 pi: orthogonal
// right-handed axes of 10, 20 and 40 along x, y and z give 0.1, 0.05 and 0.025 on the diagonal.
// Coplanar vectors make v zero and the result non-finite.
void om_from_vectors(vector3 a, vector3 b, vector3 c, matrix3* out) {
  const float v = vec_volumef(a, b, c);
  vector3 bc, ca, ab;
  cross_prodf(b, c, &bc);
  cross_prodf(c, a, &ca);
  cross_prodf(a, b, &ab);
  out->col[0] = {bc.x / v, bc.y / v, bc.z / v};
  out->col[1] = {ca.x / v, ca.y / v, ca.z / v};
  out->col[2] = {ab.x / v, ab.y / v, ab.z / v};
}

// Solves point = om hkl for each point by one shared inverse. Both output arrays need 3 * count
// elements, three in a row per point.
int xyz_2_hkl(matrix3 om, const vector3* points, int count, int* out_int, float* out_frac) {
  matrix3 inv;
  const int status = invert_3x3(om, &inv);
  // With a singular matrix neither output array is touched, so the caller has to test the status
  // before reading them.
  if (status != 0) return status;
  for (int i = 0; i < count; ++i) {
    vector3 f;
    mat_vec_mul_3x3(inv, points[i], &f);
    const float fr[3] = {f.x, f.y, f.z};
    for (int k = 0; k < 3; ++k) {
      out_frac[3 * i + k] = fr[k];
      // In the default rounding mode rint takes halves to the even neighbour, so 2.5 becomes 2 and
      // 3.5 becomes 4.
      out_int[3 * i + k] = static_cast<int>(std::rint(fr[k]));
    }
  }
  return 0;
}

void hkl_2_xyz(matrix3 om, const int* hkl, int count, vector3* out) {
  for (int i = 0; i < count; ++i)
    hkl_2_xyz_single(om, hkl[3 * i], hkl[3 * i + 1], hkl[3 * i + 2], &out[i]);
}

void hkl_2_xyz_single(matrix3 om, int h, int k, int l, vector3* out) {
  const vector3 v = {float(h), float(k), float(l)};
  mat_vec_mul_3x3(om, v, out);
}

// Lengths and angles of the columns a*, b*, c*, with alpha between b* and c*. The clamp matters
// for nearly parallel columns, where rounding can push the cosine just past 1.
void reccell_from_om(matrix3 om, cell6* out) {
  const vector3 a = om.col[0], b = om.col[1], c = om.col[2];
  const double la = len(a), lb = len(b), lc = len(c);
  out->a = la;
  out->b = lb;
  out->c = lc;
  out->alpha = acos_via_atan2(clamp_unit(dot(b, c) / (lb * lc)));
  out->beta = acos_via_atan2(clamp_unit(dot(a, c) / (la * lc)));
  out->gamma = acos_via_atan2(clamp_unit(dot(a, b) / (la * lb)));
}

// The relation is its own inverse, so the same code also turns a direct cell into a reciprocal
// one. With a* = b* = 0.01, gamma* 60 degrees and the others 90, f is 0.866, a is 1 / (0.866 *
// 0.01) = 115.47 and gamma is acos(-0.5) = 120 degrees.
void dircell_from_reccell(cell6 rec, cell6* out) {
  const double ca = std::cos(rec.alpha), cb = std::cos(rec.beta), cg = std::cos(rec.gamma);
  const double sa = std::sin(rec.alpha), sb = std::sin(rec.beta), sg = std::sin(rec.gamma);
  // step 1
  const double f = cell_f(ca, cb, cg);
  // step 2
  cell6 d;
  d.a = sa / (f * rec.a);
  d.b = sb / (f * rec.b);
  d.c = sg / (f * rec.c);
  // step 3
  d.alpha = acos_via_atan2((cb * cg - ca) / (sg * sb));
  d.beta = acos_via_atan2((ca * cg - cb) / (sg * sa));
  d.gamma = acos_via_atan2((ca * cb - cg) / (sb * sa));
  *out = d;
}

void dircell_from_om(matrix3 om, cell6* out) {
  cell6 rec;
  reccell_from_om(om, &rec);
  dircell_from_reccell(rec, out);
}

void cell_from_cell(cell6 cell, cell6* out) {
  const double ca = std::cos(cell.alpha), cb = std::cos(cell.beta), cg = std::cos(cell.gamma);
  const double sa = std::sin(cell.alpha), sb = std::sin(cell.beta), sg = std::sin(cell.gamma);
  // Edge product and volume are both rounded to float before use, so results can differ from
  // dircell_from_reccell in the last digits.
  const double p = static_cast<float>(cell.a * cell.b * cell.c);
  const double v = static_cast<float>(p * cell_f(ca, cb, cg));
  cell6 r;
  r.a = cell.b * cell.c * sa / v;
  r.b = cell.a * cell.c * sb / v;
  r.c = cell.a * cell.b * sg / v;
  // For right angles the quotient is 1 up to rounding; min keeps it within the domain of asin.
  r.alpha = std::asin(std::min(1.0, v / (p * sb * sg)));
  r.beta = std::asin(std::min(1.0, v / (p * sa * sg)));
  r.gamma = std::asin(std::min(1.0, v / (p * sa * sb)));
  *out = r;
}

// Upper triangular by construction: column j holds the Cartesian components of one reciprocal
// axis, and the lower elements stay at the zeros set by clear_3x3. Sin gamma* is a divisor, so a*
// and b* must not be parallel.
void B_from_reccell(cell6 rec, matrix3* out) {
  const double ca = std::cos(rec.alpha), cb = std::cos(rec.beta), cg = std::cos(rec.gamma);
  const double sg = std::sin(rec.gamma);
  const double f = cell_f(ca, cb, cg);
  clear_3x3(out);
  at(*out, 0, 0) = static_cast<float>(rec.a);
  at(*out, 0, 1) = static_cast<float>(rec.b * cg);
  at(*out, 0, 2) = static_cast<float>(rec.c * cb);
  at(*out, 1, 1) = static_cast<float>(rec.b * sg);
  at(*out, 1, 2) = static_cast<float>(rec.c * (ca - cb * cg) / sg);
  at(*out, 2, 2) = static_cast<float>(rec.c * f / sg);
}

void B_and_U_from_om(matrix3 om, matrix3* out_b, matrix3* out_u) {
  cell6 rec;
  reccell_from_om(om, &rec);
  b_and_u(rec, om, out_b, out_u);
}

// The angles, in radians, are read from U = OM inverse(B), so rec has to be the cell of this same
// om, as reccell_from_om gives it.
void setangles_from_reccell(cell6 rec, matrix3 om, double* out3) {
  // step 1
  matrix3 b, u;
  b_and_u(rec, om, &b, &u);
  const double u11 = at(u, 0, 0), u12 = at(u, 0, 1), u21 = at(u, 1, 0), u22 = at(u, 1, 1);
  const double u31 = at(u, 2, 0), u32 = at(u, 2, 1), u33 = at(u, 2, 2);
  // step 2
  const double y = -asin_via_atan2(u31);
  double x, z;
  // Once u31 reaches -1, the rest of the first column and of the last row of a rotation is zero,
  // and atan2 would have nothing to work on.
  if (u31 > -1.0) {  // step 3
    x = -std::atan2(u32, u33);
    z = -std::atan2(u21, u11);
  } else {  // step 4: gimbal lock, only x + z and x - z are defined
    x = -(acos_via_atan2(u22) + asin_via_atan2(u12)) / 2.0;
    z = -(acos_via_atan2(u22) - asin_via_atan2(u12)) / 2.0;
  }
  // Adding 0 turns a negative zero into +0, so that a zero angle prints as
  // 0.000000.
  out3[0] = x + 0.0;
  out3[1] = y + 0.0;
  out3[2] = z + 0.0;
}

// The result depends on om alone, whatever cell the caller passes. Intermediate matrices go to
// standard output on the way.
void setangles_from_reccell_DENZO(cell6 cell, matrix3 om, double* out3) {
  // step 1
  std::printf("original om\n");
  print_3x3(om);
  // step 2: the cell argument is replaced
  reccell_from_om(om, &cell);
  // step 3
  matrix3 b, binv, u;
  B_from_reccell(cell, &b);
  invert_3x3(b, &binv);
  std::printf("b\n");
  print_3x3(b);
  std::printf("b_inv\n");
  print_3x3(binv);
  // step 4
  mat_mul_3x3(om, binv, &u);
  std::printf("umatrix orig\n");
  print_3x3(u);
  // step 5: rows of D are rows 3, 1, 2 of U
  matrix3 d;
  // Moving the rows in a cycle is an even permutation, so the determinant keeps its sign and D is
  // a proper rotation whenever U is.
  for (int j = 0; j < 3; ++j) {
    at(d, 0, j) = at(u, 2, j);
    at(d, 1, j) = at(u, 0, j);
    at(d, 2, j) = at(u, 1, j);
  }
  std::printf("denzo umatrix\n");
  print_3x3(d);
  print_3x3(d);
  // step 6
  const double d13 = at(d, 0, 2), d23 = at(d, 1, 2), d31 = at(d, 2, 0), d32 = at(d, 2, 1);
  const double d33 = at(d, 2, 2);
  out3[0] = -std::atan2(-d23, -d13);
  out3[1] = asin_via_atan2(-d33);
  out3[2] = -std::atan2(-d32, d31);
}

// Forms Rz Ry Rx B with rotation and sums in double, rounding to float once per element. B itself
// is already single precision.
void om_from_reccell_angles(cell6 rec, double x, double y, double z, matrix3* out) {
  matrix3 b;
  B_from_reccell(rec, &b);
  double r[3][3];
  rotation_zyx(x, y, z, r);
  matrix3 om;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += r[i][k] * at(b, k, j);
      at(om, i, j) = static_cast<float>(s);
    }
  *out = om;
}

// Order of the product is Rz Ry Rx B, so the x rotation acts on B first. Angles and partial
// products are float here, and the last digits can differ from om_from_reccell_angles.
void om_from_B_and_angels(matrix3 b, double x, double y, double z, matrix3* out) {
  matrix3 rx, ry, rz, zy, zyx;
  rotmatX_from_angle(static_cast<float>(x), &rx);
  rotmatY_from_angle(static_cast<float>(y), &ry);
  rotmatZ_from_angle(static_cast<float>(z), &rz);
  mat_mul_3x3(rz, ry, &zy);
  mat_mul_3x3(zy, rx, &zyx);
  mat_mul_3x3(zyx, b, out);
}

void om_from_reccell_angles2(cell6 rec, double x, double y, double z, matrix3* out) {
  matrix3 b;
  B_from_reccell(rec, &b);
  om_from_B_and_angels(b, x, y, z, out);
}

// Shifts c by whole multiples of a and b until its in-plane coordinates lie in (-0.5, 0.5]; the
// height above the plane stays. With a = (10,0,0), b = (0,10,0) and c = (13,-7,20), s = 1.3 and t
// = -0.7 both reduce to 0.3, c becomes (3,3,20) and the return value is 1. If a and b are
// parallel, the coordinates are NaN, the comparisons fail and c stays as it was with return value
// 0.
int reduce_one_vector(vector3 a, vector3 b, vector3* c) {
  // step 1: normal n of the a-b plane, height h of c above it, in-plane part p
  vector3 n;
  cross_prodf(a, b, &n);
  const float ln = vec_lenf(n);
  n = {n.x / ln, n.y / ln, n.z / ln};
  const float h = scalar_prodf(*c, n);
  const vector3 p = {c->x - h * n.x, c->y - h * n.y, c->z - h * n.z};
  // step 2
  vector3 u, v;
  // u lies in the plane at right angles to b, so projecting on it removes the b part of p and
  // leaves s; v does the same for a and t.
  cross_prodf(n, b, &u);
  cross_prodf(n, a, &v);
  const float lu = vec_lenf(u), lv = vec_lenf(v);
  u = {u.x / lu, u.y / lu, u.z / lu};
  v = {v.x / lv, v.y / lv, v.z / lv};
  // step 3: coordinates of p on (a, b)
  const float s = scalar_prodf(p, u) / scalar_prodf(a, u);
  const float t = scalar_prodf(p, v) / scalar_prodf(b, v);
  // step 4: fractional parts in (-0.5, 0.5]
  auto frac = [](float x) {
    // fmod keeps the sign of its argument: -1.7 gives -0.7, which the last correction lifts to
    // 0.3.
    float f = std::fmod(x, 1.0f);
    if (f > 0.5f) f -= 1.0f;
    if (f <= -0.5f) f += 1.0f;
    return f;
  };
  const float fs = frac(s), ft = frac(t);
  // step 5
  if (std::fabs(s - fs) > 1.0e-6f || std::fabs(t - ft) > 1.0e-6f) {
    *c = {ft * b.x + fs * a.x + h * n.x, ft * b.y + fs * a.y + h * n.y,
          ft * b.z + fs * a.z + h * n.z};
    return 1;
  }
  return 0;
}

// Reduces the three vectors in place, one against the other two, until a full round changes
// nothing. Later calls in a round already use the vectors changed before them.
void reduce_cell(vector3* v3) {
  for (;;) {
    int changed = reduce_one_vector(v3[0], v3[1], &v3[2]);
    // The bitwise |= evaluates its right side even when changed is already 1; a short-circuit ||
    // would skip reductions.
    changed |= reduce_one_vector(v3[2], v3[0], &v3[1]);
    changed |= reduce_one_vector(v3[1], v3[2], &v3[0]);
    if (!changed) break;
  }
  sort_cell_vectors(v3);
}

// Puts the longest vector first. Two passes over the two neighbouring pairs are enough for three
// items, and equal lengths keep their order. A single swap reverses the handedness of the triple.
void sort_cell_vectors(vector3* v3) {
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 2; ++i)
      if (vec_lenf(v3[i]) < vec_lenf(v3[i + 1])) std::swap(v3[i], v3[i + 1]);
}

// Sorts by ascending key, the vectors moving along with their keys: keys 3, 1, 2 become 1, 3, 2
// and then 1, 2, 3. The caller's keys stay as they are, and keys that agree once rounded to float
// count as equal.
void resort_cell_vectors(vector3* v3, const double* keys) {
  float k[3] = {static_cast<float>(keys[0]), static_cast<float>(keys[1]),
                static_cast<float>(keys[2])};
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 2; ++i)
      if (k[i + 1] < k[i]) {
        std::swap(k[i], k[i + 1]);
        std::swap(v3[i], v3[i + 1]);
      }
}

void print_cell(cell6 cell) {
  std::printf("unit cell %7.2f  %7.2f  %7.2f %6.2f %6.2f %6.2f\n", cell.a, cell.b, cell.c,
              to_degrees(cell.alpha), to_degrees(cell.beta), to_degrees(cell.gamma));
}

// Prints the direct cell, but takes the angles from the reciprocal one, which is the cell B is
// built on.
void print_cell_from_om(matrix3 om) {
  cell6 rec, dir;
  reccell_from_om(om, &rec);
  dircell_from_reccell(rec, &dir);
  print_cell(dir);
  double ang[3];
  setangles_from_reccell(rec, om, ang);
  std::printf("crystal rotx %f roty %f rotz %f\n", to_degrees(ang[0]), to_degrees(ang[1]),
              to_degrees(ang[2]));
}

// The input is copied first, so src and dst may be the same array. For a singular matrix dst is
// filled with NaN and 1 is returned.
int do_inverse(const float* src, float* dst) {
  // Row-by-row nine floats are the transpose of the column order.
  matrix3 m, inv;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) at(m, i, j) = src[3 * i + j];
  const int status = invert_3x3(m, &inv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) dst[3 * i + j] = at(inv, i, j);
  return status;
}

// Angles are in radians on both sides. A second call on the result gives the first cell back, up
// to rounding.
void do_invertcell(const float* src, float* dst) {
  const cell6 c = {src[0], src[1], src[2], src[3], src[4], src[5]};
  cell6 r;
  dircell_from_reccell(c, &r);
  const double v[6] = {r.a, r.b, r.c, r.alpha, r.beta, r.gamma};
  for (int i = 0; i < 6; ++i) dst[i] = static_cast<float>(v[i]);
}

// Returns 1 on success and 0 on failure, the reverse of the inversion routines. A failure at a
// later line leaves the values of the earlier lines in om9.
int read_om(const char* path, float* om9) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) {
    std::printf("Can't open %s!! Exit\n", path);
    std::fflush(stdout);
    return 0;
  }
  int ok = 1;
  for (int i = 0; i < 3 && ok; ++i) {
    char line[100];
    float x, y, z;
    if (!std::fgets(line, sizeof line, f) || std::sscanf(line, "%f %f %f", &x, &y, &z) != 3) {
      ok = 0;
      break;
    }
    // A text line is one matrix row, while om9 runs column by column, so the second line fills
    // positions 1, 4 and 7.
    om9[i] = x;
    om9[i + 3] = y;
    om9[i + 6] = z;
    // A line longer than the buffer: skip its rest so the next line is read.
    if (!std::strchr(line, '\n')) {
      int ch;
      while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
      }
    }
  }
  std::fclose(f);
  return ok;
}

// Writes one matrix row per line, the layout read_om expects, and returns 1 on success like it.
// The text is complete before the file is opened for writing.
int write_om(const char* path, matrix3 om) {
  std::string text;
  char line[64];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(line, sizeof line, "% 15.10f % 15.10f % 15.10f\n", at(om, i, 0), at(om, i, 1),
                  at(om, i, 2));
    text += line;
  }
  if (std::string why; !write_output_file(path, text, why)) {
    std::printf("Can't write %s!! Exit\n", path);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", why.c_str());
    return 0;
  }
  return 1;
}

}  // namespace kyp

// Takes and returns matrices as nine floats in column order. The angles are three floats in
// radians; ub is only read. The cell comes from ub itself, so U and the angles belong to the same
// B.
extern "C" void write_ub_matrix_(float* ub, float* u, float* angles) {
  using namespace kyp;
  const matrix3 om = matrix3_from_floats(ub);
  cell6 rec;
  reccell_from_om(om, &rec);
  matrix3 b, um;
  b_and_u(rec, om, &b, &um);
  matrix3_to_floats(um, u);
  double ang[3];
  setangles_from_reccell(rec, om, ang);
  for (int i = 0; i < 3; ++i) angles[i] = static_cast<float>(ang[i]);
}
