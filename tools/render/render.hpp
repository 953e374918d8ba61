// Physical renderer of rotation-method diffraction images: every pixel near a
// reflection gets the scattering of a small mosaic crystal computed from first
// principles, so that integration can be judged against physics rather than
// against the model of any integration program (or of simulate_run, whose
// spots are Gaussians of analytic partiality: this renderer shares no spot,
// partiality, Lorentz or polarisation code with either).
//
// Physics, per image:
//   - the image is the sum of `substeps` equal phi sub-steps; within each the
//     crystal turns at constant speed and the time integral of each pixel's
//     signal is taken exactly for the motion linearised about the sub-step's
//     centre (a Gaussian in time, integrated with erf);
//   - each pixel's signal is the mean over SUBPIXELS x SUBPIXELS points
//     spread evenly over its area (by default 2 x 2, and as many as a block
//     spot narrower than 0.225 pixel needs, up to 8 x 8): a mosaic block's spot
//     can be as narrow as a pixel, and its value at the pixel's centre alone
//     would make the photons a spot records depend on where its centre falls
//     within the pixel (by about 1.4 % for a spot of SD 0.5 pixel; 2 x 2
//     points leave 0.2 % at SD 0.3 pixel and 10^-8 at 0.5);
//   - the crystal is `domains` mosaic blocks, each of Na x Nb x Nc cells,
//     whose orientations are drawn once (the rotation vector's components,
//     then re-centred on the mean orientation); blocks scatter incoherently.
//     The components come from the mosaic model (MOSAIC_MODEL): a normal
//     distribution of FWHM MOSAIC (each component of standard deviation
//     FWHM / 2.3548; the default), a uniform one of full width MOSAIC, a
//     Cauchy (Lorentzian) one of FWHM MOSAIC cut at 5 FWHM, or a mixture of
//     two normal distributions (a fraction of the blocks drawn `ratio` times
//     wider). MOSAIC_AXES scales the width about each of the crystal's
//     orthonormal axes (x along a*, z along c, y = z x x) for an anisotropic
//     spread. The continuous model has no blocks: every lattice point's
//     shape transform is convolved with a normal distribution of
//     orientations (to first order in the rotation, which moves a point h
//     by w x h: its covariance [h]x S [h]x^T is added to the shape's), so
//     that the spread is smooth rather than lumpy;
//   - a block's shape transform is the Gaussian of the same peak N^2 and the
//     same integral N as the block of N = Na Nb Nc cells:
//     |G(x)|^2 = N^2 exp(-pi (Na^2 x_a^2 + Nb^2 x_b^2 + Nc^2 x_c^2)),
//     x the offset of the pixel's scattering vector from the lattice point in
//     fractional indices of that block;
//   - a pixel's signal is F^2 |G|^2 times its solid angle and the polarisation
//     factor of its direction, scaled so that a whole reflection, summed over
//     pixels and rotation, records F^2 P L photons on average over the blocks,
//     with the rotation-method Lorentz factor L = 1 / |m . (s0^ x s^)| (m the
//     spindle, s0^ and s^ the incident and scattered unit vectors) and
//     P = f (1 - (e . s^)^2) + (1 - f) (1 - (e' . s^)^2) for the fraction f of
//     the beam polarised along the electric-vector axis e (e' = s0^ x e);
//   - F^2 is drawn once per unique reflection (the CCP4 library's asymmetric
//     unit, so that reflections related by the Laue symmetry agree) from the
//     Wilson distribution; reflections the space group makes absent (lattice
//     centring and screw axes) are not drawn;
//   - background: a flat level plus a water ring (a Gaussian in 1/d), per
//     unit solid angle, so that on the flat detector it falls off with the
//     obliquity cos^3(2 theta), and polarised like the Bragg signal;
//   - planted per-image factors (IMAGE_SCALE, IMAGE_B) multiply the Bragg
//     photons of image n by K_n exp(-B_n / (2 d^2)), as a beam or exposure
//     that changes from image to image would; the background is left as it is;
//   - counting: Poisson photons; then, for a detector whose phosphor or
//     optics spread each photon's signal (PSF), the counts are spread over
//     the neighbouring pixels by a normalised point-spread function (a
//     Gaussian of SD sigma pixels, optionally plus a fraction in a wider
//     Gaussian tail), so that spots widen and the noise of neighbouring
//     pixels is correlated, while the photons of a whole spot are kept
//     (those spread past the detector's edge are lost); then gain (ADU per
//     photon), a pedestal and Gaussian read noise, rounded and clipped to
//     the 16-bit range.
// Only pixels near a reflection are evaluated: for each block the lattice
// point's track during a sub-step, widened by six standard deviations of the
// shape transform on the detector, and only the sub-steps within six such
// deviations of the block's crossing of the Ewald sphere.
//
// Frame and detector conventions are those of simulate_run (simulate.hpp):
// beam along +z, spindle +y (right-handed rotation), flat detector normal to
// the beam, fast axis +x, slow axis +y, the beam centre in mm from the outer
// corner of the first pixel; the images carry the same keyword header.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "simulate.hpp"

namespace kyp::render {

using sim::Mat3;
using sim::Vec3;

// How the mosaic blocks' orientations are drawn (MOSAIC_MODEL).
enum class MosaicModel { gaussian, uniform, cauchy, mixture, continuous };
// The keyword's name of a model ("GAUSSIAN", ...).
const char* mosaic_model_name(MosaicModel m);
// A Cauchy component beyond this many FWHM is drawn again.
inline constexpr double kCauchyCutFwhm = 5.0;

// Everything that defines a rendered run (keywords of the parameter file in
// brackets). Defaults: a small tetragonal run on a 1024 x 1024 detector.
struct RenderParams {
  std::array<double, 6> cell{78.5, 78.5, 37.2, 90.0, 90.0, 90.0};  // [CELL] A, degrees
  int space_group = 96;                                            // [SPACEGROUP] CCP4 number
  Vec3 rotation_deg{0.0, 0.0, 0.0};  // [ROTATION] U = Rz(z) Ry(y) Rx(x)
  std::optional<Mat3> u_matrix;      // [UMATRIX] wins over ROTATION
  double wavelength = 1.0;           // [WAVELENGTH] A

  int nx = 1024, ny = 1024;          // [DETECTOR nx ny pixel]
  double pixel_size = 0.1;           // mm
  double distance_mm = 150.0;        // [DISTANCE]
  double beam_x_mm = 51.2;           // [BEAM x y] along the fast axis
  double beam_y_mm = 51.2;           //   and along the slow axis

  double phi_start_deg = 0.0;        // [PHI start width count]
  double osc_width_deg = 1.0;
  int n_images = 10;
  int first_image = 1;               // [FIRST_IMAGE] file number of the first image
  int substeps = 10;                 // [SUBSTEPS] phi sub-steps per image
  int subpixels = 0;                 // [SUBPIXELS] sampling points per pixel along x and y;
                                     // 0: 2, or more for block spots narrower than 0.225 pixel

  std::array<int, 3> crystal_cells{8, 8, 16};  // [CRYSTAL_CELLS] cells of a block along a, b, c
  double mosaic_deg = 0.3;           // [MOSAIC] FWHM of the block orientations
  int domains = 40;                  // [DOMAINS] number of mosaic blocks
  // [MOSAIC_MODEL name [fraction ratio]]: how the block orientations are
  // drawn (see above); MIXTURE takes the fraction of wide blocks and their
  // width over MOSAIC. CONTINUOUS ignores DOMAINS.
  MosaicModel mosaic_model = MosaicModel::gaussian;
  double mixture_fraction = 0.3;
  double mixture_ratio = 3.0;
  Vec3 mosaic_axes{1.0, 1.0, 1.0};   // [MOSAIC_AXES fx fy fz] width factors about x, y, z

  double polarisation_fraction = 0.5;      // [POLARISATION fraction ex ey ez]
  Vec3 polarisation_axis{1.0, 0.0, 0.0};   //   electric-vector axis (made normal to the beam)

  double background = 20.0;     // [BACKGROUND] photons per pixel at normal incidence
  double ring_d = 3.2;          // [WATER_RING d fwhm peak] ring spacing, A
  double ring_fwhm = 0.04;      //   its full width in 1/d, 1/A
  double ring_peak = 0.0;       //   photons per pixel at its top, at normal incidence

  double gain = 1.0;            // [GAIN] ADU per photon
  double pedestal = 0.0;        // [PEDESTAL] ADU added to every pixel
  double read_noise = 0.0;      // [READ_NOISE] ADU, standard deviation
  // [PSF sigma [fraction tail_sigma]] the detector's point-spread function
  // (pixels): 0 leaves each photon in its pixel.
  double psf_sigma = 0.0;
  double psf_tail_fraction = 0.0;
  double psf_tail_sigma = 0.0;
  double overload = 65535.0;    // [OVERLOAD] pixel values are clipped here
  std::uint64_t seed = 1;       // [SEED]

  double d_min = 2.0;           // [RESOLUTION d_min [d_max]] A
  double d_max = 0.0;           //   0: no low-resolution limit
  double mean_intensity = 5000.0;  // [MEAN_INTENSITY] mean F^2 at zero resolution, photons
  double wilson_b = 15.0;          // [WILSON_B] A^2: <F^2>(d) = mean exp(-B / (2 d^2))
  // [MAX_ROCKING] reflections whose rocking curve (standard deviation, degrees)
  // is wider than this, those grazing the blind cone about the spindle, are
  // left out of the run.
  double max_rocking_deg = 3.0;

  // [IMAGE_SCALE k_1 ... k_n] and [IMAGE_B b_1 ... b_n] (A^2): per-image
  // factors planted on the Bragg photons (not on the background), image n
  // (0-based) recording K_n exp(-B_n / (2 d^2)) times its share of the
  // reflection, the scaling program's model. Empty: K 1 and B 0 on every
  // image; otherwise one value per image.
  std::vector<double> image_scale;
  std::vector<double> image_b;
};

// The planted factor K_n exp(-B_n / (2 d^2)) of image index n (0-based).
double image_factor(const RenderParams& p, int image, double d);

// One reflection crossing the Ewald sphere during the run (two records for a
// reflection that crosses twice).
struct RenderedReflection {
  int h = 0, k = 0, l = 0;
  double d = 0.0;              // A
  double i_true = 0.0;         // F^2 (photons per unit Lorentz-polarisation factor)
  double lp = 0.0;             // mean over the blocks of P L at their crossings
  double intensity = 0.0;      // i_true * lp: photons of the whole rocking curve
  double phi_deg = 0.0;        // crossing angle of the mean orientation
  double sigma_phi_deg = 0.0;  // width of the rocking curve (blocks and shape)
  double x_px = 0.0;           // position at phi_deg for the mean orientation (fast)
  double y_px = 0.0;           //   and slow pixel coordinates
  int first_image = 0;         // file numbers of the images it was rendered on
  int last_image = -1;
  // Rendered photons on each image first..last over `intensity`, before the
  // image's planted factor (detector edges, the run's ends and left-out
  // images make the sum fall below 1): image n records
  // intensity * fraction_n * image_factor(n, d) photons.
  std::vector<double> fractions;
};

struct RenderTruth {
  RenderParams params;
  Mat3 ub{};                     // mean orientation, columns a*, b*, c* (1/A) at phi 0
  Mat3 u{};
  double mosaic_true_deg = 0.0;  // FWHM of the drawn block orientations (2.3548 x their RMS)
  Vec3 mosaic_true_axes{};       // the same about the crystal's x, y, z axes
  Vec3 crystal_size{};           // block edge lengths Na |a|, Nb |b|, Nc |c| (A)
  double spot_sd_px = 0.0;       // a block spot's narrowest SD at the beam, pixels
  std::string name_template;
  std::vector<RenderedReflection> reflections;  // sorted by phi_deg
};

// The parameter file: one "KEYWORD values" line each, '#' begins a comment.
RenderParams parse_render_params(const std::string& text, const std::string& source_name);
RenderParams read_render_params(const std::filesystem::path& path);
std::string format_render_params(const RenderParams& p);
// The checks a run's parameters must pass before it is prepared (throws
// sim::SimulationError naming the keyword).
void check_render_params(const RenderParams& p);

struct RunState;  // the prepared run (render.cpp)

// A prepared run: crystal, blocks and the reflections crossing the sphere
// during it. Images can be rendered in any order; each call records the
// reflections' photons on that image for truth().
class RunRenderer {
 public:
  explicit RunRenderer(const RenderParams& p);  // throws sim::SimulationError on bad input
  ~RunRenderer();
  RunRenderer(const RunRenderer&) = delete;
  RunRenderer& operator=(const RunRenderer&) = delete;

  const RenderParams& params() const;
  // Noise-free background in photons per pixel (row-major, slow index outer).
  const std::vector<float>& background() const;
  // Noise-free photons per pixel of image `image` (0-based in the run):
  // background plus every reflection.
  std::vector<float> expected_image(int image);
  // The detector's reading of an expected image: Poisson photons, gain,
  // pedestal, read noise; depends only on the seed and the image.
  std::vector<std::uint16_t> detector_image(int image, const std::vector<float>& expected) const;
  // The reflections with their fractions on the images rendered so far.
  RenderTruth truth() const;
  // Number of pixel evaluations of the last expected_image() (work measure).
  long long evaluations() const;

 private:
  RunState* s_;
};

// Truth file: "KYP_RENDER_TRUTH 1", the parameter lines (IMAGE_SCALE and
// IMAGE_B among them when planted), TEMPLATE, UB, U,
// MOSAIC_TRUE fwhm_deg, MOSAIC_TRUE_AXES fx fy fz (degrees; for the
// continuous model the distribution's own widths), CRYSTAL_SIZE a b c (A),
// then "REFLECTIONS n" and one
// line per reflection in the layout of simulate_run's truth file:
//   h k l d i_true lp intensity phi sigma_phi x_px y_px first last f_first ... f_last
// and END.
void write_render_truth(const RenderTruth& truth, const std::filesystem::path& path);

// Whole run into out_dir (created when missing): the images under the
// template, "truth.txt" and the matrix file "truth.om".
RenderTruth render_run(const RenderParams& p, const std::filesystem::path& out_dir,
                       const std::string& name_template = "img_###.img");

}  // namespace kyp::render
