// Run simulator: synthetic rotation-method diffraction images with known
// truth, for tests of peak search, indexing, lattice search and integration,
// and for the example job.
//
// The physics here is written on its own (it shares no code with the suite's
// prediction), so that a fault in one is not mirrored by the other.
//
// Conventions (laboratory frame, the frame of the suite's indexing):
//   - the beam travels along +z; the incident wave vector is s0 = (0, 0, 1/lambda);
//   - the spindle is +y; a rotation by phi turns a crystal vector r into
//     Ry(phi) r with Ry(phi) = rows (cos, 0, sin), (0, 1, 0), (-sin, 0, cos)
//     (right-handed about +y);
//   - x = y cross z completes the right-handed frame;
//   - the orientation matrix UB holds a*, b*, c* (1/Angstrom) as its columns in
//     this frame at phi = 0, so the reciprocal vector of (h, k, l) at phi is
//     Ry(phi) UB (h, k, l); B is upper triangular (a* along x, b* in the x-y
//     plane) and U = Rz(z) Ry(y) Rx(x) for the three rotation angles;
//   - the detector is flat and normal to the beam at `distance_mm`; its fast
//     axis (SIZE1, image columns) runs along +x and its slow axis (SIZE2, image
//     rows) along +y;
//   - pixel coordinates are continuous: column j covers x_px in [j, j+1) and
//     row i covers y_px in [i, i+1), so a pixel's centre is at index + 0.5;
//     millimetres on the detector are pixel coordinates times the pixel size,
//     measured from the outer corner of pixel (0, 0); the beam centre is given
//     in these millimetres (beam_x_mm along the fast axis, beam_y_mm along the
//     slow axis; the image header follows the usual convention of keyword
//     headers instead: BEAM_CENTER_X is the slow-axis value beam_y_mm and
//     BEAM_CENTER_Y the fast-axis value beam_x_mm);
//   - rotation angles are degrees in everything public; image n (counted from
//     0 within the run) covers phi_start + n*width to phi_start + (n+1)*width
//     and carries the file number first_image + n.
//
// Typical use in a test:
//   kyp::sim::SimulationParams p = kyp::sim::example_params();
//   p.n_images = 3;                                   // a shorter run
//   kyp::sim::Truth t = kyp::sim::simulate_run(p, dir, "run_###.img");
//   // or without files: t = kyp::sim::predict_run(p); px = kyp::sim::render_image(t, 0);
//   for (const kyp::sim::TruePeak& pk : kyp::sim::true_peaks(t, p.first_image, 200.0)) ...
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kyp::sim {

using Vec3 = std::array<double, 3>;
// Row-major 3x3 matrix: m[row][column].
using Mat3 = std::array<Vec3, 3>;

// Bad simulator input (parameter file, keyword, value): the message names the
// file or keyword at fault.
class SimulationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything that defines a simulated run. Defaults are a small tetragonal
// test crystal on a 1024 x 1024 detector (see example_params() for the example job).
struct SimulationParams {
  // Direct cell: a, b, c in Angstrom, alpha, beta, gamma in degrees.
  std::array<double, 6> cell{78.0, 78.0, 37.0, 90.0, 90.0, 90.0};
  // Space-group number (CCP4 numbering). Its lattice centring gives the
  // systematic absences; its point group makes symmetry mates equally strong
  // and chooses centric or acentric intensity statistics.
  int space_group = 89;
  // Crystal orientation: U = Rz(z) Ry(y) Rx(x) with these angles in degrees,
  // unless `u_matrix` is given (a proper rotation, row-major), which wins.
  Vec3 rotation_deg{0.0, 0.0, 0.0};
  std::optional<Mat3> u_matrix;

  double wavelength = 1.0;  // Angstrom

  // Detector.
  int nx = 1024;              // pixels along the fast axis (SIZE1)
  int ny = 1024;              // pixels along the slow axis (SIZE2)
  double pixel_size = 0.15;   // mm, square pixels
  double distance_mm = 150.0;
  double beam_x_mm = 76.8;    // beam centre along the fast axis, mm
  double beam_y_mm = 76.8;    // beam centre along the slow axis, mm
  double two_theta_deg = 0.0; // detector swing; only 0 is supported so far

  // Rotation.
  double phi_start_deg = 0.0;
  double osc_width_deg = 1.0;
  int n_images = 10;
  int first_image = 1;        // file number of the first image

  // Spot shape and rocking curve.
  double mosaic_deg = 0.3;       // mosaic spread, full width at half maximum
  double divergence_deg = 0.05;  // beam divergence, full width at half maximum
  double spot_sigma_px = 1.0;    // standard deviation of the 2-D Gaussian spot

  // Background in counts per pixel: flat + radial / (1 + (r / radial_scale)^2),
  // r the distance from the beam centre on the detector in mm.
  double background_flat = 10.0;
  double background_radial = 20.0;
  double background_radial_scale_mm = 40.0;

  double gain = 1.0;          // counts (ADU) per photon
  double overload = 65535.0;  // pixel values are clipped here (at most 65535)
  std::uint64_t seed = 1;
  // Relative standard deviation of a random factor applied to each spot on
  // each image (0: Poisson noise only).
  double multiplicative_error = 0.0;

  // Resolution range in Angstrom (d_max <= 0: no low-resolution limit).
  double d_min = 2.0;
  double d_max = 0.0;

  // Wilson statistics: mean intensity (counts) at zero resolution, and the
  // overall temperature factor B (Angstrom^2): <I>(d) = mean * exp(-B / (2 d^2)).
  double mean_intensity = 2000.0;
  double wilson_b = 20.0;
  // Multiply the drawn intensity by the Lorentz and (unpolarised beam)
  // polarisation factors to give the counts recorded on the images.
  bool lorentz_polarisation = true;
  // Reflections whose rocking curve is wider than this many times the
  // combined mosaic and divergence spread (those close to the spindle's blind
  // region) are left out of the run.
  double max_width_factor = 20.0;

  // Per-image scale factor K and B factor (Angstrom^2) planted on the
  // recorded counts: image n (0-based) records K_n exp(-B_n / (2 d^2)) times
  // its share of the intensity. Empty: K 1 and B 0 on every image; otherwise
  // one value per image.
  std::vector<double> image_scale;
  std::vector<double> image_b;
};

// The planted factor K_n exp(-B_n / (2 d^2)) of image index n (0-based).
double image_factor(const SimulationParams& p, int image, double d);

// The fixed example run: tetragonal cell 78 x 78 x 37 A, 1 A, 1024 x 1024
// pixels of 0.15 mm at 150 mm, ten 1-degree images from 0 degrees.
SimulationParams example_params();

// One reflection crossing the Ewald sphere during the run (a reflection that
// crosses twice in the run gives two records).
struct SimReflection {
  int h = 0, k = 0, l = 0;
  double d = 0.0;           // spacing, Angstrom
  double i_true = 0.0;      // intensity drawn from the Wilson distribution
  double lp = 1.0;          // Lorentz-polarisation factor applied (1 when off)
  double intensity = 0.0;   // counts recorded over the whole rocking curve: i_true * lp
  double phi_deg = 0.0;     // rotation angle at the centre of the rocking curve
  double sigma_phi_deg = 0.0;  // standard deviation of the rocking curve
  double x_px = 0.0;        // detector position at phi_deg (pixel coordinates)
  double y_px = 0.0;
  int first_image = 0;      // file numbers of the images it is recorded on
  int last_image = -1;
  // Fraction of `intensity` on each image first_image..last_image. They sum to
  // 1 unless the rocking curve is cut by the start or end of the run.
  std::vector<double> fractions;

  // Fraction on image file number n (0 outside the range).
  double fraction_on(int n) const {
    return (n < first_image || n > last_image) ? 0.0 : fractions[n - first_image];
  }
};

struct Truth {
  SimulationParams params;
  Mat3 ub{};  // UB, columns a*, b*, c* at phi = 0 (1/Angstrom), row-major
  Mat3 u{};   // U
  char centring = 'P';         // lattice centring that made the absences
  std::string name_template;   // image file template (empty: no images written)
  // Sorted by phi_deg.
  std::vector<SimReflection> reflections;
};

// True spot centre of one reflection on one image.
struct TruePeak {
  int h = 0, k = 0, l = 0;
  double x_px = 0.0, y_px = 0.0;  // pixel coordinates (see conventions)
  double phi_deg = 0.0;           // centre of the rocking curve
  double counts = 0.0;            // expected counts of the spot on this image
};

// Crystal and geometry helpers.
Mat3 b_matrix(const std::array<double, 6>& cell);
Mat3 u_from_angles(const Vec3& rotation_deg);
Mat3 orientation_matrix(const SimulationParams& p);  // U B
// Lattice centring letter of a space group (P, A, B, C, I, F, R; R only for
// hexagonal axes, a rhombohedral-axes setting counts as P).
char centring_of(int space_group);
// True when the centring letter makes (h, k, l) systematically absent.
bool centring_absent(char centring, int h, int k, int l);

// The orientation matrix in the integration program's frame: X along the
// beam, Y along our x, Z along the spindle (a cyclic relabelling, so rotations
// keep their sense), in units of 1/lambda: A = lambda P UB with P mapping
// (x, y, z) to (z, x, y). A reflection is on the Ewald sphere at phi when
// |Rz(phi) A h + (1, 0, 0)| = 1.
Mat3 integration_amat(const Truth& truth);

// Geometry and intensities of every reflection of the run (no images).
Truth predict_run(const SimulationParams& p);

// Image file name for file number n: the run of '#' in the template becomes n
// with that many digits (zero-padded); a template without '#' is an error.
std::string image_name(const std::string& name_template, int number);

// Pixels of image index `image` (0-based within the run): background, spots and
// noise, row-major (row = slow index), clipped at the overload value. The
// noise depends only on the seed and the image index.
std::vector<std::uint16_t> render_image(const Truth& truth, int image);

// The noise-free expectation of the same image (counts per pixel, unclipped).
std::vector<float> expected_image(const Truth& truth, int image);

// Spots recorded on image file number n with at least `min_counts` expected counts.
std::vector<TruePeak> true_peaks(const Truth& truth, int image_number, double min_counts = 0.0);

// Whole run: predicts, renders and writes every image into out_dir (created
// when missing) under the template, writes the truth file "truth.txt" and the
// orientation matrix file "truth.om" there, and returns the truth.
Truth simulate_run(const SimulationParams& p, const std::filesystem::path& out_dir,
                   const std::string& name_template = "sim_###.img");

// The geometry keys of a keyword-header image of a rotation run.
struct KeywordImageGeometry {
  int nx = 0, ny = 0;          // pixels along the fast (SIZE1) and slow (SIZE2) axes
  double pixel_size = 0.0;     // mm
  double distance_mm = 0.0;
  double wavelength = 0.0;     // Angstrom
  double beam_x_mm = 0.0;      // beam along the fast axis (written as BEAM_CENTER_Y)
  double beam_y_mm = 0.0;      // beam along the slow axis (written as BEAM_CENTER_X)
  double osc_start_deg = 0.0;  // OSC_START and PHI
  double osc_range_deg = 0.0;  // OSC_RANGE
  double two_theta_deg = 0.0;
  double gain = 0.0;           // GAIN, ADU per photon (written when positive)
};

// Writes one keyword-header image (2-byte pixels, nx * ny of them, row-major
// with the slow index outer) with those keys.
void write_keyword_image(const std::filesystem::path& path, const KeywordImageGeometry& g,
                         const std::vector<std::uint16_t>& pixels);

// Writes one keyword-header image (2-byte pixels) with the run's geometry keys.
void write_image(const std::filesystem::path& path, const Truth& truth, int image,
                 const std::vector<std::uint16_t>& pixels);

// Orientation-matrix file: three lines "% 15.10f % 15.10f % 15.10f", line i
// holding component i of a*, b* and c* (row i of UB).
void write_om_file(const Truth& truth, const std::filesystem::path& path);
void write_om_file(const Mat3& ub, const std::filesystem::path& path);

// Peaks file of the true spot centres: "KYP-PF A1.0", then one line
// "row column \n" per peak with the 0-based pixel indices floor(y_px), floor(x_px).
void write_peaks_file(const std::vector<TruePeak>& peaks, const std::filesystem::path& path);

// Truth file (text, one record per line; '#' at the start of a word begins a
// comment):
//   KYP_SIM_TRUTH 1                  format tag and version
//   the parameter lines of format_params(): CELL a b c alpha beta gamma,
//     SPACEGROUP n, ROTATION x y z (or UMATRIX u11 ... u33), WAVELENGTH,
//     DETECTOR nx ny pixel_mm, DISTANCE mm, BEAM x_mm y_mm, TWOTHETA,
//     PHI start width count, FIRST_IMAGE n, MOSAIC, DIVERGENCE, SPOT_SIGMA,
//     BACKGROUND flat radial scale_mm, GAIN, OVERLOAD, SEED,
//     MULTIPLICATIVE_ERROR, RESOLUTION d_min [d_max], MEAN_INTENSITY,
//     WILSON_B, LORENTZ_POLARISATION ON|OFF, MAX_WIDTH_FACTOR, and when
//     planted IMAGE_SCALE k_1 ... k_n and IMAGE_B b_1 ... b_n
//   TEMPLATE name                    image file template (only after simulate_run)
//   CENTRING letter                  lattice centring that removed reflections
//   UB m11 m12 m13 m21 ... m33       UB row by row (columns a*, b*, c*, 1/A)
//   U u11 ... u33                    U row by row
//   REFLECTIONS n                    then n lines, one per SimReflection:
//     h k l d i_true lp intensity phi sigma_phi x_px y_px first last f_first ... f_last
//     (x_px the fast pixel coordinate, y_px the slow one)
//   END
// Reading a file without its END line, or with a reflection line whose count
// of fractions does not match its image range, is an error naming the file.
void write_truth(const Truth& truth, const std::filesystem::path& path);
Truth read_truth(const std::filesystem::path& path);

// Parameter file of the simulator: one "KEYWORD values" line each, '#' starts a
// comment; the keywords are those write_truth() writes in its first section.
SimulationParams read_params(const std::filesystem::path& path);
SimulationParams parse_params(const std::string& text, const std::string& source_name);
std::string format_params(const SimulationParams& p);

}  // namespace kyp::sim
