/*
 * Reads a free-format spot file into compact 16-bit records and turns those records into
 * reciprocal-space vectors for autoindexing. read_refix_spots has to run first: each block's
 * header sets the pixel size and direct beam in the parameter block, and the spots behind it are
 * filtered, corrected and rounded into the caller's arrays. refix_spot_vectors then subtracts that
 * beam position and scales by that pixel size, so it applies the values of the last block to all
 * spots.
 */
#include "refix_spots.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>

#include "refix_small.hpp"

namespace rav::autoindex {

namespace {

// Free-format values, blank separated, continuing over lines.
class FreeReader {
 public:
  explicit FreeReader(std::istream& in) : in_(in) {}
  // false at the end of the input; `bad` set for a token that is no number.
  bool real(double& v) {
    std::string t;
    if (!(in_ >> t)) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(t.c_str(), &end);
    // a value that is no finite number cannot be a position, angle or count
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) {
      bad = true;
      return false;
    }
    return true;
  }
  bool integer(long& v) {
    std::string t;
    if (!(in_ >> t)) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || errno == ERANGE || v < -2147483647L || v > 2147483647L) {
      bad = true;
      return false;
    }
    return true;
  }
  // Stays set once raised. Both a malformed token and the plain end of input make the readers
  // return false, and only this flag tells them apart.
  bool bad = false;

 private:
  std::istream& in_;
};

inline long nint(double x) { return static_cast<long>(x >= 0 ? x + 0.5 : x - 0.5); }

}  // namespace

SpotReadResult read_refix_spots(std::istream& in, RefixPar& rp, SpotRecords& sp, SpotFileFrame& fr,
                                int& outside, std::ostream* debug) {
  FreeReader r(in);
  sp.NSPOT = 0;
  outside = 0;
  const double deg = 4.0 * std::atan(1.0) / 180.0;
  const double twoth = double(rp.TWOTH) * deg;
  double ratio = 0;  // of the last record with a positive SIGI
  int logged = 0;
  auto ended = [&] { return r.bad ? SpotReadResult::read_error : SpotReadResult::ok; };
  for (;;) {
    // block header and direct beam
    long nx = 0, ny = 0, irev = 0, i2t = 0;
    double pix = 0, yscale = 0, rot = 0, xcen = 0, ycen = 0;
    if (!r.integer(nx) || !r.integer(ny) || !r.real(pix) || !r.real(yscale) || !r.real(rot) ||
        !r.integer(irev) || !r.integer(i2t))
      return ended();
    if (!(pix > 0) || !std::isfinite(pix)) return SpotReadResult::bad_pixel;
    rp.PIXEL = static_cast<float>(pix);
    fr = {static_cast<int>(nx), static_cast<int>(ny), rp.PIXEL, static_cast<int>(irev),
          static_cast<float>(rot)};
    const double c = std::cos(rot * deg), s = std::sin(rot * deg);
    if (!r.real(xcen) || !r.real(ycen)) return ended();
    const double P = rp.PIXEL;
    // The writer of the spot file has already brought spots and beam into the
    // frame of the stored records (the X reversal undone), so the reversal
    // flag is not applied again here.
    double xfn = c * xcen + s * ycen;
    const double yfn = -s * xcen + c * ycen;
    // The swing offset is added after the turn by ROT, so it lies along the rotated X axis: 100 mm
    // at 10 degrees add 17.6 mm.
    if (i2t == 1) xfn += double(rp.DIST) * std::tan(twoth);
    if (debug)
      *debug << " XCEN,YCEN,XFN,YFN,TWOTH " << xcen << " " << ycen << " " << xfn << " " << yfn
             << " " << rp.TWOTH << "\n";
    const double cx = c * (nx * P / 2) + s * (ny * P / 2), cy = -s * (nx * P / 2) + c * (ny * P / 2);
    rp.ORGX = static_cast<float>(xfn / P);
    rp.ORGY = static_cast<float>(yfn / P);
    // spot records
    for (;;) {
      double x = 0, y = 0, w = 0, phi = 0, I = 0, sigi = 0;
      if (!r.real(x) || !r.real(y) || !r.real(w) || !r.real(phi) || !r.real(I) || !r.real(sigi))
        return ended();
      if (sigi > 0) ratio = I / sigi;
      // This marker must be tested before the block marker below, since an x of -999 satisfies
      // both. Marker records still need all six numbers.
      if (x < -900) {
        // the trailer: NX, NY, pixel size, IREV (optional)
        long tnx = 0, tny = 0, tirev = 0;
        double tpix = 0;
        if (r.integer(tnx) && r.integer(tny) && r.real(tpix) && r.integer(tirev))
          fr = {static_cast<int>(tnx), static_cast<int>(tny), static_cast<float>(tpix),
                static_cast<int>(tirev), fr.ROT};
        return ended();
      }
      if (x < -98) break;  // next block
      if (ratio < rp.SIGTHR) continue;
      const double xr = c * x + s * y, yr = -s * x + c * y;
      const double dx = xr - cx, dy = yr - cy;
      const double rad = std::sqrt(dx * dx + dy * dy);
      if (debug && logged < 11) {
        *debug << " X,Y,RADBS " << x << " " << y << " " << rad << "\n";
        ++logged;
      }
      // The angle is measured from the Y axis round the detector centre, not round the direct
      // beam. CCX pulls a spot inwards and CCY moves it sideways: a spot straight along +X has psi
      // 90 degrees and becomes (xr - CCX, yr - CCY).
      const double psi = std::atan2(dx, dy);
      const double xp = (xr + std::cos(psi) * rp.CCY - std::sin(psi) * rp.CCX) / P;
      const double yp = (yr - std::sin(psi) * rp.CCY - std::cos(psi) * rp.CCX) / P;
      // A full array ends the reading with ok at the next spot above the threshold. A trailer
      // further on is then not read, and the frame keeps the header's values.
      if (sp.NSPOT >= sp.capacity) return ended();
      // The negated comparison refuses NaN as well. A value of 32766.4 still passes, rounds to
      // 32766 and fits 16 bits.
      if (!(std::fabs(10 * xp) < 32766.5) || !(std::fabs(10 * yp) < 32766.5)) {
        ++outside;
        continue;
      }
      // The remainder is less than 360 degrees from zero, so one step is enough: 350 becomes -10.
      // The largest stored value, 18000, fits 16 bits.
      phi = std::fmod(phi, 360.0);  // exact; then into -180 .. 180
      while (phi > 180) phi -= 360;
      while (phi < -180) phi += 360;
      const int i = sp.NSPOT++;
      sp.X10[i] = static_cast<std::int16_t>(nint(10 * xp));
      sp.Y10[i] = static_cast<std::int16_t>(nint(10 * yp));
      sp.PHI100[i] = static_cast<std::int16_t>(nint(100 * phi));
      sp.IH[i] = sp.IK[i] = sp.IL[i] = 0;
    }
  }
}

void refix_spot_vectors(const RefixPar& rp, const SpotRecords& sp, float* xyz) {
  M3 frame{}, m{};
  for (int c = 0; c < 3; ++c) {
    frame[static_cast<size_t>(c)] = rp.DETX[static_cast<size_t>(c)];
    frame[static_cast<size_t>(3 + c)] = rp.DETY[static_cast<size_t>(c)];
    frame[static_cast<size_t>(6 + c)] = rp.DETN[static_cast<size_t>(c)];
  }
  DETMAT(rp.PIXEL, rp.DIST, frame, m);
  const float* u = rp.ROTAX.data();
  const float* b = rp.BEAM.data();
  int lastphi = 0;
  float cp = 1, sp_ = 0;
  for (int i = 0; i < sp.NSPOT; ++i) {
    if (i == 0 || sp.PHI100[i] != lastphi) {
      lastphi = sp.PHI100[i];
      const float phi = static_cast<float>(lastphi) / 5729.578f;
      cp = std::cos(phi);
      sp_ = std::sin(phi);
    }
    const float dx = sp.X10[i] / 10.0f - rp.ORGX, dy = sp.Y10[i] / 10.0f - rp.ORGY;
    float p[3], q[3];
    for (int c = 0; c < 3; ++c) p[c] = dx * m[static_cast<size_t>(c)] + dy * m[static_cast<size_t>(3 + c)] + m[static_cast<size_t>(6 + c)];
    const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // The ray from crystal to spot is scaled to length 1/WAVE, which puts its end on the Ewald
    // sphere. Subtracting the beam, of the same length, leaves the scattering vector.
    for (int c = 0; c < 3; ++c) q[c] = p[c] / (len * rp.WAVE) - b[c];
    const float qu = q[0] * u[0] + q[1] * u[1] + q[2] * u[2];
    const float uxq[3] = {u[1] * q[2] - u[2] * q[1], u[2] * q[0] - u[0] * q[2], u[0] * q[1] - u[1] * q[0]};
    // Rotates by minus phi about ROTAX, undoing the spindle turn of the observation. The formula
    // is a pure rotation only while ROTAX has unit length.
    for (int c = 0; c < 3; ++c) xyz[3 * i + c] = cp * q[c] + qu * (1 - cp) * u[c] - sp_ * uxq[c];
  }
}

}  // namespace rav::autoindex
