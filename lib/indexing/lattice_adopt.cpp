// Lattice adoption: frame conversion of a chosen lattice's orientation
// matrix, the rhombohedral primitive cell, and the run of the
// matrix-constraint program.
#include "lattice_adopt.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "basic_math.hpp"
#include "cryst_math.hpp"
#include "cryst_matrix.hpp"
#include "matrix_file.hpp"
#include "output_file.hpp"

extern char** environ;

namespace kyp::lattice_adopt {

namespace {

// An adopted matrix carries no missetting angles: lines 4 and 9 are zeros.
kyp::MatrixFile as_matrix_file(const Converted& c) {
  kyp::MatrixFile m;
  m.a = c.a;
  m.u = c.u;
  m.cell = c.cell;
  return m;
}

constexpr float kDegToRad = 0.0174532925f;
constexpr float kRight = 1.5707964f;  // 90 degrees
constexpr float kHex = 2.0943952f;    // 120 degrees

Mat mul(const Mat& a, const Mat& b) {
  Mat c{};
  mat33xmat33(a.data(), b.data(), c.data());
  return c;
}

void print_mat(const char* title, const Mat& m) {
  std::printf("%s", title);
  print_3x3mat(m.data());
}

void print_cell_pair(const char* direct_title, const float* dir, const char* recip_title,
                     const float* rec) {
  std::printf("%s", direct_title);
  print_6vec(dir);
  std::printf("%s", recip_title);
  print_6vec(rec);
}

// The reciprocal and direct cells of m into rec and dir, printed under the
// two titles.
void print_cells(const Mat& m, const char* direct_title, const char* recip_title, float* rec,
                 float* dir) {
  cell_from_om(m.data(), rec, dir);
  print_cell_pair(direct_title, dir, recip_title, rec);
}

// Busing-Levy B of a reciprocal cell, with alpha and c of its direct cell.
Mat b_matrix(const float* rec, const float* dir) {
  return {rec[0],
          rec[1] * std::cos(rec[5]),
          rec[2] * std::cos(rec[4]),
          0.0f,
          rec[1] * std::sin(rec[5]),
          -rec[2] * std::sin(rec[4]) * std::cos(dir[3]),
          0.0f,
          0.0f,
          1.0f / dir[2]};
}

Mat inverse(const Mat& m) {
  Mat inv{};
  if (do_inverse(m.data(), inv.data()) != 0)
    throw AdoptError("lattice_adopt: singular orientation matrix\n");
  return inv;
}

// Constrains a direct cell (radians) to the crystal system of `letter`.
void constrain(char letter, float* c, bool mw) {
  switch (letter) {
    case 'c':
      c[3] = c[4] = c[5] = kRight;
      c[0] = c[1] = c[2] = (c[0] + c[1] + c[2]) / 3.0f;
      break;
    case 'h':
      c[3] = c[4] = kRight;
      c[5] = kHex;
      if (!mw) c[0] = c[1] = (c[0] + c[1]) / 2.0f;
      break;
    case 't':
      c[3] = c[4] = c[5] = kRight;
      c[0] = c[1] = (c[0] + c[1]) / 2.0f;
      break;
    case 'o':
      c[3] = c[4] = c[5] = kRight;
      break;
    case 'm':
      c[3] = c[5] = kRight;
      break;
    case 'r':
      c[4] = c[5] = c[3];
      break;
    default:
      break;
  }
}

float snap(float degrees) {
  if (std::fabs(degrees - 90.0f) < 0.001f) return 90.0f;
  if (std::fabs(degrees - 120.0f) < 0.001f) return 120.0f;
  return degrees;
}

Converted convert(const Mat& m, char letter, float osc_start, float wavelength, bool mw) {
  // step 1
  print_mat("Original om matrix:\n", m);
  float rec[6], dir[6];
  print_cells(m, "direct cell:\n", "recip cell:\n", rec, dir);
  // step 2: the rotation of the observed matrix
  const Mat b = b_matrix(rec, dir);
  print_mat("B-matrix:\n", b);
  const Mat binv = inverse(b);
  print_mat("Binv-matrix:\n", binv);
  Mat u = mul(m, binv);
  print_mat("om_rot = om * binv:\n", u);
  Mat ut{};
  transpose_mat33(u.data(), ut.data());
  print_mat("om_rot trans * om_rot:\n", mul(ut, u));
  // step 3: the constrained cell
  float cdir[6], crec[6];
  std::memcpy(cdir, dir, sizeof dir);
  constrain(letter, cdir, mw);
  do_invertcell(cdir, crec);
  print_cell_pair("direct cell (for reconstruct):\n", cdir, "recip cell: (for reconstruct)\n",
                  crec);
  // step 4: the rotation applied to the constrained B
  Mat mod = mul(u, b_matrix(crec, cdir));
  print_mat("om_mod = om_rot * b(mod):\n", mod);
  float mrec[6], mdir[6];
  print_cells(mod, "direct cell:(om_mod(0))\n", "recip cell:(om_mod(0))\n", mrec, mdir);
  if (mw) {
    const float ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
    float p1 = 0, p2 = 0, p3 = 0;
    setangles_from_rot_mat(u.data(), ex, ey, ez, &p1, &p2, &p3);
    Mat r1{}, r2{}, r3{};
    get_rot_mat(ex, p1, r1.data());
    get_rot_mat(ey, p2, r2.data());
    get_rot_mat(ez, p3, r3.data());
    print_mat("rot1 * rot2 * rot3:\n", mul(r1, mul(r2, r3)));
    print_mat("om_rot:\n", u);
    std::printf("phi_[123]: %10.2f %10.2f %10.2f\n", static_cast<double>(p1) * 180.0 / M_PI,
                static_cast<double>(p2) * 180.0 / M_PI, static_cast<double>(p3) * 180.0 / M_PI);
  } else {
    // step 5: the integration program's axis order
    const Mat perm = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    mod = mul(perm, mod);
    u = mul(perm, u);
    print_mat("perm(2<->1) perm(2<->3) * om_mod(0):\n", mod);
  }
  // step 6: turn to the rotation start
  const Mat f = rot_to_start(mod, osc_start);
  Converted out;
  out.u = rot_to_start(u, osc_start);
  print_mat("Rotz(osc_start) * Rotx(-90 ) * Roty(-90) * om_mod(0):\n", f);
  float frec[6], fdir[6];
  print_cells(f, "direct cell:(final before output)\n", "recip cell:(final before output)\n", frec,
              fdir);
  // step 7
  for (size_t i = 0; i < 9; ++i) out.a[i] = wavelength * f[i];
  print_mat("lambda * (changed matrix):\n", out.a);
  // step 8: the direct cell of the final matrix
  for (int i = 0; i < 3; ++i) out.cell[static_cast<size_t>(i)] = fdir[i];
  for (int i = 3; i < 6; ++i) out.cell[static_cast<size_t>(i)] = snap(fdir[i] / kDegToRad);
  return out;
}

// Prints three axes (the rows of d) with line i holding component i of each.
void print_axes(const char* title, const Mat& d) {
  std::printf("%s %f %f %f\n       %f %f %f\n       %f %f %f\n", title, static_cast<double>(d[0]),
              static_cast<double>(d[3]), static_cast<double>(d[6]), static_cast<double>(d[1]),
              static_cast<double>(d[4]), static_cast<double>(d[7]), static_cast<double>(d[2]),
              static_cast<double>(d[5]), static_cast<double>(d[8]));
}

float row_length(const Mat& d, int r) {
  float length = 0.0f;
  vec3_length(&d[static_cast<size_t>(3 * r)], &length);
  return length;
}

// Adjugate over the absolute determinant: the inverse, negated for a
// left-handed matrix.
Mat inverse_abs_det(const Mat& m) {
  Mat r = inverse(m);
  float det = 0.0f;
  determinant_3_3(m.data(), &det);
  if (det < 0.0f)
    for (float& v : r) v = -v;
  return r;
}

}  // namespace

Converted mat_conv(const Mat& m, char letter, float osc_start, float wavelength) {
  return convert(m, letter, osc_start, wavelength, false);
}

Converted mat_conv_mw(const Mat& m, char letter, float osc_start, float wavelength) {
  return convert(m, letter, osc_start, wavelength, true);
}

Mat mat_conv_sub(const Mat& m) {
  const Mat g1 = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  const Mat g2 = {1, 0, 0, 0, -1, 0, 0, 0, 1};
  const Mat g3 = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
  return mul(mul(g2, mul(g1, m)), g3);
}

Mat rot_to_start(const Mat& m, float angle) {
  const float phi = angle * kDegToRad;
  const Mat rz = {std::cos(phi), std::sin(phi), 0, -std::sin(phi), std::cos(phi), 0, 0, 0, 1};
  return mul(rz, m);
}

Mat rhombohedral_matrix(const Mat& m) {
  const Mat d = inverse_abs_det(m);  // rows: the direct axes
  print_axes("dir_om", d);
  std::printf("Lengths of direct vectors %f %f %f\n", static_cast<double>(row_length(d, 0)),
              static_cast<double>(row_length(d, 1)), static_cast<double>(row_length(d, 2)));
  const float third = 1.0f / 3.0f;
  const Mat r3 = {2 * third, third, third, -third, third, third, -third, -2 * third, third};
  const Mat e = mul(r3, d);  // rows: the primitive rhombohedral axes
  print_axes("trans_om", e);
  const float l[3] = {row_length(e, 0), row_length(e, 1), row_length(e, 2)};
  std::printf("Lengths of direct vectors after transform %f %f %f\n", static_cast<double>(l[0]),
              static_cast<double>(l[1]), static_cast<double>(l[2]));
  auto angle = [&](int i, int j) {
    const size_t a = static_cast<size_t>(3 * i), b = static_cast<size_t>(3 * j);
    const double c = (static_cast<double>(e[a]) * e[b] + static_cast<double>(e[a + 1]) * e[b + 1] +
                      static_cast<double>(e[a + 2]) * e[b + 2]) /
                     (static_cast<double>(l[i]) * l[j]);
    return std::acos(c) * 180.0 / M_PI;
  };
  std::printf("transformed wex_cell: %f %f %f %f %f %f\n", static_cast<double>(l[0]),
              static_cast<double>(l[1]), static_cast<double>(l[2]), angle(1, 2), angle(2, 0),
              angle(0, 1));
  const Mat out = inverse_abs_det(e);
  print_mat("Transformed input matrix om:\n", out);
  return out;
}

std::string lattice_clamp_path() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto next = self.parent_path() / "lattice_clamp";
    if (::access(next.c_str(), X_OK) == 0) return next.string();
  }
  return "lattice_clamp";
}

namespace {

// A folder of its own in the working directory for one run's exchange
// files, so that runs started together in one folder cannot read each
// other's matrices. At the end the files are moved to the working
// directory, where they were always left for inspection (each one whole:
// with runs at once, the last one's), and the folder is removed.
class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "lattice_adopt.XXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    // the exchange files are left in the working directory as outputs are
    // (a device or link of that name written through); a failure to leave
    // them is reported, the run's result stands
    std::error_code ec;
    for (const char* f : {"mxcn.in", "mxcn.out", "analyse.out"}) {
      std::string why;
      if (std::filesystem::exists(path_ / f, ec) && !move_output_file(file(f), f, why))
        std::fprintf(stderr, "lattice_adopt: %s\n", why.c_str());
    }
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool made() const { return !path_.empty(); }
  std::string file(const char* name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

Mat run_lattice_clamp(const Mat& m, int code, const std::string& program) {
  const ScratchFolder scratch;
  if (!scratch.made())
    throw AdoptError("lattice_adopt: Cannot create mxcn.in for lattice_clamp program (" +
                     std::string(std::strerror(errno)) + ")\n");
  std::FILE* in = std::fopen(scratch.file("mxcn.in").c_str(), "w");
  if (!in) throw AdoptError("lattice_adopt: Cannot create mxcn.in for lattice_clamp program\n");
  std::fprintf(in, "%5d\n", code);
  for (int r = 0; r < 3; ++r)
    std::fprintf(in, "%12.8f %12.8f %12.8f\n", static_cast<double>(m[static_cast<size_t>(3 * r)]),
                 static_cast<double>(m[static_cast<size_t>(3 * r + 1)]),
                 static_cast<double>(m[static_cast<size_t>(3 * r + 2)]));
  if (std::string why; !close_stream_checked(in, why))
    throw AdoptError("lattice_adopt: Cannot create mxcn.in for lattice_clamp program (" + why +
                     ")\n");

  // The program runs without a shell in the scratch folder, its standard
  // output in "analyse.out" there. A relative program path is taken from
  // the working directory.
  std::string prog = program;
  if (prog.find('/') != std::string::npos && prog[0] != '/')
    prog = (std::filesystem::current_path() / prog).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, scratch.path().c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "analyse.out",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* argv[] = {prog.data(), nullptr};
  pid_t pid = 0;
  const bool search = prog.find('/') == std::string::npos;
  std::fflush(stdout);
  const int rc = search ? posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv, environ)
                        : posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw AdoptError("lattice_adopt: cannot start the lattice_clamp program (" + program + ": " +
                     std::strerror(rc) + ")\n");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw AdoptError("lattice_adopt: lost the lattice_clamp program\n");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int shown = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    throw AdoptError("lattice_adopt: lattice_clamp program failed (status " +
                     std::to_string(shown) + "), see analyse.out\n");
  }
  std::FILE* out = std::fopen(scratch.file("mxcn.out").c_str(), "r");
  if (!out) throw AdoptError("lattice_adopt: Cannot open mxcn.out from lattice_clamp program\n");
  Mat result{};
  char line[133];
  for (int r = 0; r < 3; ++r) {
    float* row = &result[static_cast<size_t>(3 * r)];
    if (!std::fgets(line, sizeof line, out) ||
        std::sscanf(line, "%f%f%f", &row[0], &row[1], &row[2]) != 3) {
      std::fclose(out);
      throw AdoptError("lattice_adopt: Cannot read mxcn.out from lattice_clamp program\n");
    }
  }
  std::fclose(out);
  return result;
}

std::string matrix_file_text(const Converted& c) {
  return kyp::matrix_file_text(as_matrix_file(c));
}

void write_matrix_file(const std::string& path, const Converted& c) {
  std::string why;
  if (!kyp::write_matrix_file(path, as_matrix_file(c), &why))
    throw AdoptError("lattice_adopt: cannot create output matrix file " + path + " (" + why +
                     ")\n");
}

}  // namespace kyp::lattice_adopt
