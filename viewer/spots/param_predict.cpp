/*
 * Reads the parameter file into a DenzoParams and predicts the spots of one image from it.
 * denzo_load_param only copies what the file holds; dz_pred then adds the image's distance,
 * wavelength and oscillation and chooses a route. Without the three Rot keys, matrix_pred works
 * from the run's matrix file and computes positions itself. With them, check_denzo_params must
 * pass, a header is built and turned, and the engine's millimetre positions go through
 * prediction_pixel. Both routes fill the same SpotList and return a count or -1.
 */
#include "spots/param_predict.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>

#include "incl/param_file.hpp"
#include "lib/common/matrix_file.hpp"
#include "predict/geometry.hpp"
#include "utils/beam_convert.hpp"

namespace viewer {

namespace {

using predict::DEG;

struct Tags {
  std::vector<kyp::parameter_record> rec;
  // The pointer leads into rec, so it is good only while this object lives and rec is not resized;
  // null means the key is absent.
  const char* find(const char* tag) const {
    const int i = kyp::find_tag(rec.data(), tag);
    return i >= 0 ? rec[static_cast<std::size_t>(i)].value : nullptr;
  }
};

// A missing or unreadable value leaves out as it was. The loader relies on this: unset fields keep
// their marker for check_denzo_params to find.
void scan(const Tags& t, const char* tag, int& out) {
  if (const char* v = t.find(tag)) std::sscanf(v, "%d", &out);
}
void scan(const Tags& t, const char* tag, float& out) {
  if (const char* v = t.find(tag)) std::sscanf(v, "%f", &out);
}
// "%s": the first word, whole.
void scan(const Tags& t, const char* tag, std::string& out) {
  if (const char* v = t.find(tag)) {
    const char* b = v;
    while (*b && std::isspace(static_cast<unsigned char>(*b))) ++b;
    const char* e = b;
    while (*e && !std::isspace(static_cast<unsigned char>(*e))) ++e;
    if (e > b) out.assign(b, e);
  }
}
// The whole value less its outer blanks: a folder name may hold blanks.
void scan_line(const Tags& t, const char* tag, std::string& out) {
  if (const char* v = t.find(tag)) {
    const char* b = v;
    while (*b && std::isspace(static_cast<unsigned char>(*b))) ++b;
    const char* e = b + std::strlen(b);
    while (e > b && std::isspace(static_cast<unsigned char>(e[-1]))) --e;
    if (e > b) out.assign(b, e);
  }
}
// A key, or when it is absent the GUI's key of the same meaning.
void scan_or(const Tags& t, const char* tag, const char* gui_tag, float& out) {
  if (t.find(tag))
    scan(t, tag, out);
  else
    scan(t, gui_tag, out);
}

// Brings an angle into [-180, 180): 270 becomes -90, and 180 becomes -180.
double wrap180(double a) {
  while (a >= 180) a -= 360;
  while (a < -180) a += 360;
  return a;
}

}  // namespace

// Returns false, with p untouched, only when the file cannot be read; missing keys still give
// true. Fields without a key keep their earlier contents, so loading into a used record mixes the
// two files.
bool denzo_load_param(const std::string& path, DenzoParams& p) {
  Tags t;
  t.rec.resize(kyp::MAX_PARAMETERS + 1);
  if (kyp::read_parameter_file(path.c_str(), t.rec.data()) != 0) return false;
  scan_line(t, "Working_Dir", p.workdir);
  scan(t, "Image_Prefix", p.prefix);
  scan(t, "Run_Number", p.runno);
  {
    const std::size_t slash = path.rfind('/');
    // "/d/run.param" gives "/d", "/run.param" gives "/", and a bare file name gives ".".
    p.param_dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  }
  if (const char* v = t.find("Run_Number")) {
    // The GUI writes the key with no value for a run without a number.
    const char* b = v;
    while (*b && std::isspace(static_cast<unsigned char>(*b))) ++b;
    // runno is -1 for both a blank and an absent number; this flag is what lets matrix_path tell
    // them apart.
    p.run_number_blank = *b == '\0';
    if (p.run_number_blank) p.runno = -1;
  }
  // Once true this stays true, even if a later file loaded into the same record lacks the keys.
  p.rot_keys = p.rot_keys || (t.find("Rot_X") && t.find("Rot_Y") && t.find("Rot_Z"));
  scan(t, "Start_Image_Number", p.first);
  scan(t, "Last_Image_Number", p.last);
  scan(t, "Cell_A", p.abc[0]);
  scan(t, "Cell_B", p.abc[1]);
  scan(t, "Cell_C", p.abc[2]);
  scan(t, "Cell_Alpha", p.abg[0]);
  scan(t, "Cell_Beta", p.abg[1]);
  scan(t, "Cell_Gamma", p.abg[2]);
  scan(t, "Space_group_number", p.sgno);
  scan(t, "Space_Group_Name", p.sgname);
  scan(t, "Resolution", p.resol);
  // The GUI's Phi_X, Phi_Y, Phi_Z are the integration program's missetting
  // angles about its matrix, not these rotations: a file without Rot_X,
  // Rot_Y, Rot_Z predicts from the run's matrix file (dz_pred).
  scan(t, "Rot_X", p.rot[0]);
  scan(t, "Rot_Y", p.rot[1]);
  scan(t, "Rot_Z", p.rot[2]);
  scan(t, "Beam_X", p.beam[0]);
  scan(t, "Beam_Y", p.beam[1]);
  scan(t, "Denzo_Spot_X", p.spot[0]);
  scan(t, "Denzo_Spot_Y", p.spot[1]);
  scan(t, "Denzo_Boxpr_X", p.boxpr[0]);
  scan(t, "Denzo_Boxpr_Y", p.boxpr[1]);
  scan(t, "Reduction_type", p.reduction_type);
  scan(t, "Distance", p.param_distance);
  scan(t, "Mw_omega0", p.omega0);
  scan(t, "Mw_chi0", p.chi0);
  scan(t, "Mw_phi0", p.phi0);
  scan(t, "Mw_astar_along", p.astar_along);
  scan(t, "Mw_bstar_along", p.bstar_along);
  scan(t, "Mw_ix0", p.ix0);
  scan(t, "Mw_iy0", p.iy0);
  scan_or(t, "Pixel_size", "Pixel_Size_Slow", p.pixel_size);
  // Either key alone is enough to skip the conversion from the beam; the other field then keeps
  // what it had.
  if (t.find("Kyp_r") || t.find("Kyp_s")) {
    scan(t, "Kyp_r", p.r);
    scan(t, "Kyp_s", p.s);
  } else if (t.find("Beam_X") && t.find("Beam_Y") && t.find("Pixel_Size_Slow")) {
    // The GUI's files give the beam in mm only: the indexing pixel of it is
    // the utilities' conversion of the integration program's millimetres.
    float slow = 0, fast = 0;
    scan(t, "Pixel_Size_Slow", slow);
    // The pixel is taken as square unless the file gives a separate fast size.
    fast = slow;
    scan(t, "Pixel_Size_Fast", fast);
    if (slow > 0 && fast > 0) {
      try {
        const auto rs = kyp::utils::ravelt_mm_to_kyp(p.beam[0], p.beam[1], fast, slow);
        p.r = static_cast<float>(rs.a);
        p.s = static_cast<float>(rs.b);
      } catch (const std::exception& e) {
        // A beam that is no pixel leaves Kyp_r and Kyp_s unset.
        std::fprintf(stderr, "%s: beam position: %s\n", path.c_str(), e.what());
      }
    }
  }
  scan(t, "Npixel_x", p.npixel[0]);
  scan(t, "Npixel_y", p.npixel[1]);
  scan(t, "Film_Rotation", p.film_rotation);
  scan(t, "Yscale", p.yscale);
  scan(t, "Spindle_dir", p.spindle_dir);
  scan(t, "Spindle_vert", p.spindle_vert);
  return true;
}

// Returns 1 when everything is set, otherwise -1 after naming the first field that fails.
// Distance, wavelength, start and width do not come from the file, so dz_pred has to copy them
// from the image before calling this.
int check_denzo_params(const DenzoParams& p, std::FILE* err) {
  const char* bad = nullptr;
  // -1 is the marker for a value not set and is exact in float, so a direct comparison works; a
  // value of exactly -1 therefore counts as not set.
  const auto any = [](const auto& a) {
    for (float v : a)
      if (v == -1.0f) return true;
    return false;
  };
  if (p.workdir.empty()) bad = "dz_workdir";
  else if (p.prefix.empty()) bad = "dz_prefix";
  else if (p.runno == -1) bad = "dz_runno";
  else if (p.first == -1) bad = "dz_first";
  else if (p.last == -1) bad = "dz_last";
  else if (any(p.abc)) bad = "dz_abc";
  else if (any(p.abg)) bad = "dz_abg";
  else if (p.sgno == -1) bad = "dz_sgno";
  else if (p.sgname.empty()) bad = "dz_sgname";
  else if (p.resol == -1.0f) bad = "dz_resol";
  else if (any(p.rot)) bad = "dz_abg";  // the rotations report with the cell-angle message
  else if (p.dist == -1.0f) bad = "dz_dist";
  else if (p.wave == -1.0f) bad = "dz_wave";
  else if (any(p.beam)) bad = "dz_beam";
  else if (p.startphi == -1.0f) bad = "dz_startphi";
  else if (p.deltaphi == -1.0f) bad = "dz_deltaphi";
  else if (!(p.pixel_size > 0)) bad = "dz_pixel_size";
  else if (p.r == -1.0f) bad = "dz_r";
  else if (p.s == -1.0f) bad = "dz_s";
  if (!bad) return 1;
  if (err) {
    std::fprintf(err, "Denzo Params: %s not set.\n", bad);
    std::fprintf(err, "Check and re-read .param file.\n");
    std::fflush(err);
  }
  return -1;
}

// Turns millimetres from the beam into a whole pixel, returned as column and row; s is the beam's
// column and r its row. Callers need a positive pixel size, which check_denzo_params ensures.
std::array<float, 2> prediction_pixel(const DenzoParams& p, float x, float y) {
  const double ps = p.pixel_size;
  double col, row;
  if (p.reduction_type == 1) {
    const double a = p.film_rotation * DEG;
    // DEG is a rounded constant, so cos of 90 degrees comes out near 2e-9; rounding to six places
    // makes it exactly 0. At film rotation 0 x moves the column, at 90 it moves the row.
    const double c = std::round(std::cos(a) * 1e6) / 1e6, e = std::round(std::sin(a) * 1e6) / 1e6;
    col = p.s + (c * x + e * y) / ps;
    row = p.r + (e * x + c * y) / ps;
  } else {
    const float pf = p.pixel_size;
    // The column runs against x here: s = 1000, x = 5 and a pixel of 0.1 give 950.
    col = p.s - x / pf;
    row = p.r + y / pf;
  }
  // Halves go away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3.
  const auto nearest = [](double v) { return static_cast<float>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); };
  return {nearest(col), nearest(row)};
}

// Folder "/d", prefix "lys" and run 3 give "/d/lys_3.mat", and a blank run number gives
// "/d/lys.mat". The result is empty when the prefix or the run number is missing, and the
// parameter file's own folder serves when no working folder is given.
std::string DenzoParams::matrix_path() const {
  if (prefix.empty() || (runno == -1 && !run_number_blank)) return {};
  std::string path = workdir.empty() ? param_dir : workdir;
  path += '/';
  path += prefix;
  if (!run_number_blank) {
    path += '_';
    path += std::to_string(runno);
  }
  path += ".mat";
  return path;
}

namespace {
// Index triples searched at most (a cell of 300 A to 1.5 A); more is a
// file that does not describe a crystal this viewer can show.
constexpr double kMaxMatrixIndices = 1e8;
}  // namespace

// Tries every index triple within the resolution limit, solves for the rotation angles at which it
// meets the Ewald sphere, and keeps the crossings that fall within this image. Returns the number
// of spots, or -1 with the reason on standard error; the old entries are gone in either case.
int matrix_pred(const DenzoParams& p, const ImageFacts& im, SpotList& list) {
  list.entries.clear();
  const std::string path = p.matrix_path();
  std::string error;
  const auto m = kyp::read_matrix_file(path, &error);
  if (!m) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  const double ps = p.pixel_size > 0 ? p.pixel_size : im.pixelsize;
  // The chain reports the first lack only; a negative beam coordinate counts as not set, while 0
  // is accepted.
  const char* missing = !(p.resol > 0)             ? "Resolution"
                        : !(im.distance > 0)        ? "the image's distance"
                        : !(im.wavelength > 0)      ? "the image's wavelength"
                        : !(ps > 0)                 ? "Pixel_Size_Slow"
                        : p.beam[0] < 0 || p.beam[1] < 0 ? "Beam_X, Beam_Y"
                                                    : nullptr;
  if (missing) {
    std::fprintf(stderr, "predictions from %s: %s not set.\nCheck and re-read .param file.\n",
                 path.c_str(), missing);
    return -1;
  }
  using predict::Mat3;
  Mat3 A{};
  for (std::size_t i = 0; i < 9; ++i) A[i] = m->a[i];
  // A h in units of 1/lambda, turned by the missets: R_Y(PHIY) R_X(PHIX),
  // then PHIZ about the spindle with the rotation itself
  const double ax = m->misset[0] * DEG, ay = m->misset[1] * DEG;
  // Right-handed about X, so it has the form of pr_rotx_mat and not of rotx_mat, which turns the
  // other way.
  const Mat3 rx{1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)};
  const Mat3 ry{std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)};
  A = predict::mat3_mul(predict::mat3_mul(ry, rx), A);
  // The third misset turns about the spindle, as the scan does, so it is simply added to the start
  // angle.
  const double lo = im.osc_start + m->misset[2], width = im.osc_width;
  // Lengths are in units of 1/wavelength, so a wavelength of 1 and a resolution of 2 give 0.5.
  const double dstar_max = im.wavelength / p.resol;  // |A h| limit
  // The index range from the matrix itself: h_i = (A^-1 v)_i, so |h_i| is
  // at most the length of row i of A^-1 times the largest |v|.
  const double det = A[0] * (A[4] * A[8] - A[5] * A[7]) - A[1] * (A[3] * A[8] - A[5] * A[6]) +
                     A[2] * (A[3] * A[7] - A[4] * A[6]);
  // Rows of the adjugate; divided by the determinant they are the rows of the inverse of A.
  const Mat3 cof{A[4] * A[8] - A[5] * A[7], A[2] * A[7] - A[1] * A[8], A[1] * A[5] - A[2] * A[4],
                 A[5] * A[6] - A[3] * A[8], A[0] * A[8] - A[2] * A[6], A[2] * A[3] - A[0] * A[5],
                 A[3] * A[7] - A[4] * A[6], A[1] * A[6] - A[0] * A[7], A[0] * A[4] - A[1] * A[3]};
  std::array<double, 3> reach{};
  double indices = 1;
  for (std::size_t i = 0; i < 3; ++i) {
    // The extra 1 covers rounding in the bound; triples beyond the limit are dropped in the loop.
    reach[i] = std::floor(std::hypot(cof[3 * i], cof[3 * i + 1], cof[3 * i + 2]) /
                          std::fabs(det) * dstar_max) +
               1;
    indices *= 2 * reach[i] + 1;
  }
  // A zero determinant makes the reach infinite or NaN, and the negated tests refuse both. This
  // has to come before the casts to int below, which are defined only for values that fit.
  if (!(std::fabs(det) > 0) || !(indices <= kMaxMatrixIndices)) {
    std::fprintf(stderr,
                 "predictions from %s: the matrix gives no crystal of at most 1e8 reflections "
                 "to %g A.\n",
                 path.c_str(), p.resol);
    return -1;
  }
  const std::array<int, 3> hmax{static_cast<int>(reach[0]), static_cast<int>(reach[1]),
                                static_cast<int>(reach[2])};
  const double D = im.distance;
  // The first beam value gives the row and the second the column; 150 mm with a pixel of 0.1 is
  // row 1500.
  const double row0 = p.beam[0] / ps, col0 = p.beam[1] / ps;  // continuous, from the corner
  for (int h = -hmax[0]; h <= hmax[0]; ++h)
    for (int k = -hmax[1]; k <= hmax[1]; ++k)
      for (int l = -hmax[2]; l <= hmax[2]; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        const predict::Vec3 v = predict::mat3_vec_mul(A, {double(h), double(k), double(l)});
        const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (v2 > dstar_max * dstar_max) continue;
        // |Rz(phi) v + (1, 0, 0)| = 1: rho cos(phi + alpha) = -v2 / 2
        const double rho = std::hypot(v[0], v[1]);
        // A vector along the spindle does not move as the crystal turns, and dividing by its rho
        // would blow up.
        if (rho < 1e-12) continue;
        const double c = -v2 / (2 * rho);
        // No angle brings this point onto the sphere, and acos would give NaN.
        if (c < -1 || c > 1) continue;
        const double alpha = std::atan2(v[1], v[0]), w = std::acos(c);
        // The point crosses the sphere twice in a turn, so one triple can give two spots on a wide
        // image.
        for (const double phi0 : {w - alpha, -w - alpha}) {
          // the crossing as an angle in [lo, lo + 360)
          const double phi = lo + std::fmod(std::fmod(phi0 / DEG - lo, 360.0) + 360.0, 360.0);
          // The end of the range is left out, so a crossing on the border of two adjoining images
          // belongs to the later one.
          if (phi >= lo + width) continue;
          const double cp = std::cos(phi * DEG), sp = std::sin(phi * DEG);
          // The diffracted beam is the incident beam (1, 0, 0) plus the turned vector.
          const double sx = 1 + cp * v[0] - sp * v[1], sy = sp * v[0] + cp * v[1], sz = v[2];
          if (sx <= 0) continue;  // away from the detector
          SpotEntry e;
          e.h = h;
          e.k = k;
          e.l = l;
          // Scales the ray to the detector plane at distance D; the 0.5 moves from coordinates
          // counted from the corner to ones where whole numbers are pixel centres.
          e.x = static_cast<float>(col0 + D * sy / sx / ps - 0.5);
          e.y = static_cast<float>(row0 + D * sz / sx / ps - 0.5);
          // The upper limit is a coarse bound and not the image size, so spots past the right or
          // bottom edge can stay in the list.
          if (e.x < -0.5f || e.y < -0.5f || e.x > 1e6f || e.y > 1e6f) continue;
          list.entries.push_back(e);
        }
      }
  return static_cast<int>(list.entries.size());
}

namespace {

// The record as the prediction reads it, before the header is built.
void print_param_values(const DenzoParams& p, std::FILE* out) {
  std::fprintf(out, "Result of reading param file:\n\n");
  std::fprintf(out, "working directory: %s\n", p.workdir.c_str());
  std::fprintf(out, "image prefix: %s\n", p.prefix.c_str());
  std::fprintf(out, "run number: %d\n", p.runno);
  std::fprintf(out, "first image number: %d\n", p.first);
  std::fprintf(out, "last image number: %d\n", p.last);
  std::fprintf(out, "oscillation start: %10.3f\n", p.startphi);
  std::fprintf(out, "deltaphi: %10.3f\n", p.deltaphi);
  std::fprintf(out, "Cell a b c : %9.3f %9.3f %9.3f\n", p.abc[0], p.abc[1], p.abc[2]);
  std::fprintf(out, "Angs a b g : %9.3f %9.3f %9.3f\n", p.abg[0], p.abg[1], p.abg[2]);
  std::fprintf(out, "Space group number: %d\n", p.sgno);
  std::fprintf(out, "Space group name: %s\n", p.sgname.c_str());
  std::fprintf(out, "Resolution: %8.3f\n", p.resol);
  std::fprintf(out, "Rot x y z : %9.3f %9.3f %9.3f\n", p.rot[0], p.rot[1], p.rot[2]);
  std::fprintf(out, "Distance : %10.3f\n", p.dist);
  std::fprintf(out, "Wavelength: %10.4f\n", p.wave);
  std::fprintf(out, "Beam x y : %10.3f %10.3f\n", p.beam[0], p.beam[1]);
  std::fprintf(out, "Adjusted ccd center: (pcx,pcy): (%8.2f,%8.2f)\n", p.detsize / 2,
               p.detsize / 2);
  std::fprintf(out, "Spindle: %d\n", p.spindle);
  std::fprintf(out, "Rotation direction: %d\n", p.rotation_direction);
  std::fprintf(out, "Autoindex image number: %d\n", p.autoindex_image);
  std::fprintf(out, "Autoindex start phi: %12.3f\n", p.autoindex_start_phi);
}

void print_recmat(const DenzoParams& p, const predict::PredHeader& hd, const char* who,
                  std::FILE* out) {
  std::fprintf(out, "%s: reciprocal space matrix:\n", who);
  for (int i = 0; i < 3; ++i)
    std::fprintf(out, "%10.6f %10.6f %10.6f\n", hd.recmat[3 * i], hd.recmat[3 * i + 1],
                 hd.recmat[3 * i + 2]);
  std::fprintf(out, "Start phi: %8.3f with deltaphi: %6.3f\n", p.startphi, p.deltaphi);
}

}  // namespace

// Overwrites the image-dependent fields of p before anything else, then takes the matrix-file
// route or the engine route. With empty_engine the header is still built and checked, but no
// reflections are predicted and the count is 0.
int dz_pred(DenzoParams& p, const ImageFacts& im, bool empty_engine, bool debug, SpotList& list,
            std::vector<predict::PredRefl>& work, std::FILE* trace) {
  p.dist = static_cast<float>(im.distance);
  p.wave = static_cast<float>(im.wavelength);
  // Only one image is predicted, whatever range the file gave, which makes n_images 1 below.
  p.last = p.first;
  p.startphi = static_cast<float>(im.osc_start);
  p.deltaphi = static_cast<float>(im.osc_width);
  p.detsize = static_cast<float>(im.image_width * im.pixelsize);
  // Failures empty the list, so spots of an earlier prediction do not stay on view.
  const auto fail = [&] {
    list.entries.clear();
    return -1;
  };
  // Without the rotations of the prediction engine's own frame, the
  // integration program's matrix of the run (as the GUI leaves it) gives
  // the orientation.
  if (!p.rot_keys && !empty_engine) {
    const std::string mat = p.matrix_path();
    if (mat.empty() || !std::ifstream(mat)) {
      // a file without the run's names reports the first key it lacks
      if (mat.empty()) {
        check_denzo_params(p, stderr);
        return fail();
      }
      std::fprintf(stderr,
                   "No orientation for the predictions: no Rot_X, Rot_Y, Rot_Z in the parameter "
                   "file and no matrix file %s.\nCheck and re-read .param file.\n",
                   mat.c_str());
      return fail();
    }
    {
      list.reset(20);
      // matrix_pred clears only the entries, so the ellipse set here survives the call.
      list.spot_ellipse = {p.spot[0], p.spot[1], 0};
      const int n = matrix_pred(p, im, list);
      if (n < 0) return fail();
      std::printf("%d Predictions.\n", n);
      std::fflush(stdout);
      if (debug) std::fprintf(stderr, "DEBUG: Called dz_pred\n");
      return n;
    }
  }
  if (check_denzo_params(p, stderr) != 1) return fail();

  if (trace) print_param_values(p, trace);
  predict::PredHeader hd;
  hd.ispgp = p.sgno;
  hd.cell = {p.abc[0], p.abc[1], p.abc[2], p.abg[0], p.abg[1], p.abg[2]};
  hd.n_images = p.last - p.first + 1;
  // The small addition keeps a product such as 28.999999 from being cut to 28 instead of 29.
  hd.osc_centideg = static_cast<int>(p.deltaphi * 100 + 0.002);
  const double start = p.startphi - p.autoindex_start_phi;
  // phi_start is the middle of the oscillation, counted from the autoindexing start: 10 with a
  // width of 1 gives 10.5, or -10.5 when the rotation direction is -1.
  hd.phi_start = static_cast<float>(
      wrap180(p.rotation_direction == -1 ? -start - p.deltaphi / 2 : start + p.deltaphi / 2));
  hd.jsys = 1;
  hd.wavelength = p.wave;
  hd.det[0].flags = 1;
  hd.det[0].distance = p.dist;
  // Moves the origin from the corner to the detector's centre: a beam at 150 mm on a 300 mm
  // detector gives 0. The image width serves for both directions.
  hd.det[0].x_off = p.beam[0] - p.detsize / 2;
  hd.det[0].y_off = p.beam[1] - p.detsize / 2;
  std::string error;
  // The axis strings and setting angles keep the header's defaults here, so the orientation comes
  // from the cell and the rotations applied below.
  if (!predict::fixhd(hd, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return fail();
  }
  if (p.spindle != 0) {
    std::printf("predict_denzo_format: VERTICAL spindle used.\n");
    std::fflush(stdout);
  }
  if (trace) {
    print_recmat(p, hd, "process_denzo_input", trace);
    std::fprintf(trace, "hd.isys: %d\nhd.jsys: %d\nhd.ispgp: %d\n", hd.isys, hd.jsys, hd.ispgp);
  }
  predict::chdbinit(hd);
  // The file is only opened to see that it exists; nothing is read from it on this route.
  if (p.matrix_file_check == 1) {
    const std::string mat = p.workdir + "/" + p.prefix + "_" + std::to_string(p.runno) + ".mat";
    if (!std::ifstream(mat)) {
      std::fprintf(stderr, "predict_denzo_format: Cannot open RAVELT matrix file %s\n", mat.c_str());
      return fail();
    }
  }
  // The phi argument is 0 because the autoindexing start is folded into the X rotation: rot[0] =
  // 30, direction 1 and start 10 give 20. fixhd must have made the matrix by now.
  predict::apply_denzo_rots(hd, p.rot[0] - p.rotation_direction * p.autoindex_start_phi, p.rot[1],
                            p.rot[2], 0, trace);
  if (trace) print_recmat(p, hd, "add_predicted_run", trace);
  int n = 0;
  // work belongs to the caller and may hold an earlier result; with empty_engine nothing else
  // would remove it.
  work.clear();
  if (!empty_engine) {
    // The engine reports its resolution, origin and reject counts on
    // standard error (verbosity 1).
    predict::Engine engine;
    n = engine.predict(hd, p.detsize, p.resol, work, error, {1, stderr, stdout});
    if (n < 0) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return fail();
    }
  }
  std::printf("%d Predictions.\n", n);
  std::fflush(stdout);
  if (debug) std::fprintf(stderr, "DEBUG: Called dz_pred\n");
  list.reset(20);
  list.spot_ellipse = {p.spot[0], p.spot[1], 0};
  try {
    list.entries.reserve(static_cast<std::size_t>(n) + 100);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "not enough memory for reflections.\n");
    return fail();
  }
  for (const predict::PredRefl& r : work) {
    float x = r.x_mm, y = r.y_mm;
    // A vertical spindle turns the pattern by a quarter: (3, 1) becomes (1, -3). The mm values are
    // turned before prediction_pixel applies its own axis signs.
    if (p.spindle != 0) {
      x = r.y_mm;
      y = -r.x_mm;
    }
    const auto px = prediction_pixel(p, x, y);
    // Positions far outside any image (a tiny pixel size) are not spots.
    if (!(std::fabs(px[0]) < 1e7f && std::fabs(px[1]) < 1e7f)) continue;
    SpotEntry e;
    e.x = px[0];
    e.y = px[1];
    list.entries.push_back(e);
  }
  // This is the engine's count, which can exceed the number of entries when positions were skipped
  // above.
  return n;
}

}  // namespace viewer
