// Batch header and Lorentz-polarisation factor of the MTZ output.
#include "mtz_helpers.hpp"

#include <cmath>
#include <cstring>

#include "mtzout.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/symmetry.hpp"

namespace rav::integrate {

// Fills the header block of an image, passes prediction output on to open_prediction_mtz, and
// works out the factor that scales intensities. WRMTZ calls BATCHHDR once per batch and copies the
// title in afterwards, since BATCHHDR blanks the text first. It then calls LPCORR for its
// candidate reflections, unless a film model is in use.
void BATCHHDR(core::Program& p, BatchHeader& b) {
  constexpr double kDtor = 3.14159265358979323846 / 180.0;
  // Words not set below stay zero, which reads as 0 both as integer and as real.
  b.w.fill(BatchHeader::Word{0});
  b.text.fill(' ');
  const auto& x = p.block<geometry::Crystal>();
  const auto& o = p.block<geometry::Orient>();
  const auto& r = p.block<geometry::RotPar>();
  const auto& f = p.block<geometry::FilmCon>();
  const auto& s = p.block<geometry::ScanPar>();
  b.set_int(1, 185);
  b.set_int(2, 29);
  b.set_int(3, 156);
  b.set_int(4, 0);
  for (int i = 0; i < 6; ++i) b.set_int(5 + i, x.LCON[static_cast<std::size_t>(i)]);
  b.set_int(11, 1);
  b.set_int(12, r.IPQR[2]);
  b.set_int(14, 0);
  b.set_int(15, 1);
  b.set_int(16, 1);
  b.set_int(17, 0);
  b.set_int(18, 1);
  b.set_int(19, 1);
  b.set_int(20, 1);
  for (int i = 0; i < 6; ++i) b.set_real(1 + i, x.CELL[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 9; ++i) b.set_real(7 + i, x.UMAT[static_cast<std::size_t>(i)]);
  const float mis[3] = {o.PHIX, o.PHIY, o.PHIZ};
  for (int i = 0; i < 3; ++i) {
    b.set_real(16 + i, mis[i]);
    b.set_real(19 + i, mis[i]);
  }
  // Doubled and turned from radians to degrees: 0.005 gives about 0.573.
  b.set_real(22, static_cast<float>(2.0 * o.ETA / kDtor));
  b.set_real(37, r.PHIBEG);
  b.set_real(38, r.PHIEND);
  b.set_real(44, 1.0f);
  b.set_real(62, 1.0f);  // goniostat axis (0, 0, 1)
  b.set_real(81, -1.0f);
  b.set_real(84, -1.0f);
  b.set_real(87, r.WAVELENGTH);
  b.set_real(88, o.DISPERSION);
  b.set_real(89, o.DELCOR);
  b.set_real(90, static_cast<float>(2.0 * o.DIVH / kDtor));
  b.set_real(91, static_cast<float>(2.0 * o.DIVV / kDtor));
  b.set_real(112, 0.01f * f.XTOFD);
  b.set_real(115, static_cast<float>(s.NREC));
  b.set_real(117, static_cast<float>(s.IYLEN));
  b.set_real(121, static_cast<float>(s.NREC));
  b.set_real(123, static_cast<float>(s.IYLEN));
  std::memcpy(b.text.data() + 70, "PHI     ", 8);
}

void MTZPRED(core::Program& p, const std::string& title, const std::string& filename,
             const geometry::Symmetry& sym) {
  // the file name ends at its last non-blank character
  const auto last = filename.find_last_not_of(' ');
  // "out.mtz  " has last = 6 and keeps 7 characters; an empty or all-blank name is passed
  // unchanged.
  open_prediction_mtz(p, title, last == std::string::npos ? filename : filename.substr(0, last + 1),
                      sym);
}

bool LPCORR(const std::array<double, 3>& x, double cos2t, double polar, double& factor,
            bool& near_axis) {
  near_axis = false;
  const double s = cos2t, c = 1.0 - s * s, zeta = x[2];
  const double g = c - zeta * zeta;
  // Past this test c exceeds zeta squared, so the divisions by sqrt(c) below cannot meet zero.
  if (g <= 0.0) return false;
  const double h = std::sqrt(g);
  if (h / std::sqrt(c) < 0.02) {
    near_axis = true;
    return false;
  }
  const double z = zeta / std::sqrt(c);
  // Double-angle formula, z being the cosine of the angle to the spindle in the detector-parallel
  // plane.
  const double cos2rho = 2.0 * z * z - 1.0;
  const double pf = (1.0 + s * s) / 2.0 - (polar / 2.0) * c * cos2rho;
  // With cos2t 0.8, zeta 0.36 and polar 0: c = 0.36, h = 0.48, pf = 0.82, factor about 0.585.
  factor = h / pf;
  return true;
}

}  // namespace rav::integrate
