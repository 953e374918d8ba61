/*
 * Draws the predicted reflections as coloured boxes and answers later clicks from the positions it
 * kept. DSPPRD sorts the list into four classes, converts each entry to pixels and stores pixel
 * and entry number in PX, PY and PK of DisplayArrays; DSPRCT draws the boxes. DSPNEA and DSPHKL
 * search just those arrays, so they need an earlier DSPPRD call and know only what it recorded.
 * DSPADJ alters the detector parameters and redraws through DSPPRD, while DSPBAD changes the flags
 * that DSPRFL marks.
 */
#include "pattern.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "dispcom.hpp"
#include "qmv/image.hpp"
#include "layer.hpp"
#include "panel.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/symmetry.hpp"
#include "ravelt/integrate/process.hpp"
#include "spots.hpp"

namespace rav::display {

namespace {

// The reflections examined: the list, or the pack's when the list is empty
// or in mode 5.
int examined(core::Program& p, int mode) {
  const int nref = p.block<geometry::RefList>().NREF;
  const int pack = p.block<geometry::GenPar>().TOSPT;
  const int n = (nref == 0 || mode == 5) ? pack : nref;
  return std::clamp(n, 0, geometry::NREFLS);
}

// H, K, L, IM, IR of entry k with the indices as generated.
std::array<int, 5> generated_record(core::Program& p, int k) {
  const auto& L = p.block<geometry::RefList>();
  std::array<int, 7> r{};
  geometry::UNPKREF(L, k, r);
  std::array<int, 5> out{r[0], r[1], r[2], r[3], r[4]};
  // A non-zero MISYM gives ASUGET its low byte (259 gives 3), and the first three values are
  // replaced; IM and IR stay as unpacked.
  const int sym = L.MISYM[static_cast<size_t>(k)];
  if (sym != 0) geometry::ASUGET(p, sym % 256, r[0], r[1], r[2], out[0], out[1], out[2]);
  return out;
}

bool yes_reply(core::Program& p) {
  std::string a;
  VQZRDS(p, a);
  core::Tokens t;
  t.LINE = a;
  core::LINETOK(t.LINE, t, static_cast<int>(t.LINE.size()));
  if (t.NTOK < 1) return true;
  return t.upper(1).substr(0, 4) == "Y";
}

}  // namespace

// Treats x and y separately, each against 1 to the image size. With NX = 1000, x from -3 to 7
// becomes 1 to 7, while 1000 to 1005 counts as outside because its low end is not below the limit.
// outside is set to 1 but never reset, so the caller must pass it in as 0.
void DSPCLP(core::Program& p, int& x1, int& y1, int& x2, int& y2, int& outside) {
  const auto& dc = p.block<DispCom>();
  auto clip = [&outside](int& lo, int& hi, int n) {
    if (lo <= 0) {
      if (hi > 1)
        lo = 1;
      else
        outside = 1;
    }
    if (hi > n) {
      if (lo < n)
        hi = n;
      else
        outside = 1;
    }
  };
  clip(x1, x2, dc.NX);
  clip(y1, y2, dc.NY);
}

void DSPRCT(core::Program& p, const std::vector<int>& X, const std::vector<int>& Y, int colour,
            int width, int height) {
  auto& da = p.block<DisplayArrays>();
  const int a = width / 2, b = height / 2;
  auto& v = da.scratch;
  v.clear();
  const size_t n = std::min(X.size(), Y.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = X[i], y = Y[i];
    // Each side is written with its lower coordinates first, the order DSPCLP relies on. Sides are
    // clipped one by one, so a box at the edge of the image keeps those that remain.
    const int sides[4][4] = {{x - a, y - b, x - a, y + b},
                             {x - a, y + b, x + a, y + b},
                             {x + a, y - b, x + a, y + b},
                             {x - a, y - b, x + a, y - b}};
    for (const auto& s : sides) {
      int x1 = s[0], y1 = s[1], x2 = s[2], y2 = s[3], out = 0;
      DSPCLP(p, x1, y1, x2, y2, out);
      if (out != 0 || v.size() >= static_cast<size_t>(4 * MAXDPREDS)) continue;
      v.push_back({x1, y1, x2, y2});
    }
  }
  if (v.empty() || !image_shown(p)) return;
  // four coordinate arrays, as the library takes them
  const int m = static_cast<int>(v.size());
  auto& c = da.scratch_xy;
  // The coordinates lie column after column: with m = 3 the x1 values fill 0 to 2, y1 3 to 5, x2 6
  // to 8 and y2 9 to 11.
  c.resize(4 * static_cast<size_t>(m));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < 4; ++j)
      c[static_cast<size_t>(j * m + i)] = v[static_cast<size_t>(i)][static_cast<size_t>(j)];
  qmv::qmv_image_vects(H_IMAGE, B_PREDICTION, m, c.data(), c.data() + m, c.data() + 2 * m,
                       c.data() + 3 * m, colour, 2, 0);
}

int DSPPRD(core::Program& p, int mode) {
  const auto& L = p.block<geometry::RefList>();
  const auto& s = p.block<geometry::ScanPar>();
  const auto& d = p.block<geometry::DetPar>();
  const auto& box = p.block<geometry::IntegrationSettings>().raster;
  auto& da = p.block<DisplayArrays>();
  // step 1
  const int P = p.block<control::KeywordInput>().PAD;
  const int partial = 2 * P + 1;
  // step 2
  VQZBX2(p, 0, "Blue: fulls, Yellow: partials, Red: overlaps", "Green: too wide in phi");
  // step 3
  da.clear_preds();
  const int N = examined(p, mode);
  if (N == 0) return 0;
  // step 4
  int w = box.NXS - 2 * box.NRX, h = box.NYS - 2 * box.NRY;
  if (w == 0) w = 5;
  if (h == 0) h = 5;
  // step 5
  const geometry::ScanCentre sc(s);
  // a precession photograph's positions through its film model
  const geometry::FilmCon* film =
      p.block<geometry::GenPar>().PRECMODE ? &p.block<geometry::FilmCon>() : nullptr;
  auto& xs = da.pass_x;
  auto& ys = da.pass_y;
  // The first test that fits decides. With PAD = 2 partials start at IR = 5, so IR = 7 is yellow
  // when IM is not 0 and green when it is. The result is both the pass number and the index into
  // kColour; -1 matches no pass.
  auto cls = [&](int k) {
    const int ir = L.IR[static_cast<size_t>(k)], im = L.IM[static_cast<size_t>(k)];
    if (ir == 0 && im == 0) return 0;
    if (ir >= partial && im != 0) return 1;
    if (ir == 2) return 2;
    if (ir <= 10 && ir != 0 && ir != 1 && ir != 2 && ir != 4) return 3;
    return -1;
  };
  static constexpr int kColour[4] = {C_BLUE, C_YELLOW, C_RED, C_GREEN};
  // One pass for each class lets DSPRCT draw with a single colour per call. It also orders PX, PY
  // and PK by class, which settles ties in DSPNEA: a full is found before a partial at the same
  // distance.
  for (int pass = 0; pass < 4; ++pass) {
    xs.clear();
    ys.clear();
    for (int k = 1; k <= N; ++k) {
      if (cls(k) != pass) continue;
      // The limit counts the passes together. The break ends only this pass, so boxes collected so
      // far are still drawn below, and the flag keeps later passes from repeating the message.
      if (da.npred() >= MAXDPREDS) {
        if (!da.preds_full_reported)
          p.units.msg(core::strf(" *** Only the first %d predictions are drawn (limit MAXDPREDS) ***",
                                 MAXDPREDS));
        da.preds_full_reported = true;
        break;
      }
      float x = 0, y = 0;
      geometry::scan_position(d, sc, film, x, y, L.X[static_cast<size_t>(k)], L.Y[static_cast<size_t>(k)]);
      const int X = static_cast<int>(std::lround(x * s.FACT));
      const int Y = static_cast<int>(std::lround(y * s.FACT));
      xs.push_back(X);
      ys.push_back(Y);
      // The three arrays must grow together, because index j means the same prediction in each.
      // Positions off the image are kept too, since clipping happens only in DSPRCT.
      da.PX.push_back(X);
      da.PY.push_back(Y);
      da.PK.push_back(k);
    }
    if (!xs.empty()) DSPRCT(p, xs, ys, kColour[pass], w, h);
  }
  // step 7: the direct beam
  float x = 0, y = 0;
  geometry::scan_position(d, sc, film, x, y, 0.0f, 0.0f);
  const int X = static_cast<int>(std::lround(x * s.FACT)), Y = static_cast<int>(std::lround(y * s.FACT));
  int outside = 1;
  DSPINS(p, X, Y, outside);
  if (outside == 0) DSPSYM(p, {X}, {Y}, C_RED, p.block<DisplayState>().base_size());
  return da.npred();
}

void DSPNEA(core::Program& p, int X, int Y, std::array<int, 5>& record, int& reflection) {
  const auto& da = p.block<DisplayArrays>();
  // Starting at 17 makes the strict comparison below the distance limit as well: an offset of (4,
  // 0) gives 16 and is accepted, (4, 1) gives 17 and is not.
  int best = -1, bestd = 17;
  for (int j = 0; j < da.npred(); ++j) {
    const int dx = da.PX[static_cast<size_t>(j)] - X, dy = da.PY[static_cast<size_t>(j)] - Y;
    if (std::abs(dx) > 4 || std::abs(dy) > 4) continue;
    const int d2 = dx * dx + dy * dy;
    if (d2 < bestd) {
      bestd = d2;
      best = j;
    }
  }
  if (best < 0) {
    record = {0, 0, 0, 0, 1000};
    reflection = -1;
    return;
  }
  reflection = da.PK[static_cast<size_t>(best)];
  record = generated_record(p, reflection);
}

bool DSPHKL(core::Program& p, const std::array<int, 3>& hkl, int& X, int& Y) {
  const auto& da = p.block<DisplayArrays>();
  for (int j = 0; j < da.npred(); ++j) {
    const auto r = generated_record(p, da.PK[static_cast<size_t>(j)]);
    if (r[0] == hkl[0] && r[1] == hkl[1] && r[2] == hkl[2]) {
      X = da.PX[static_cast<size_t>(j)];
      Y = da.PY[static_cast<size_t>(j)];
      return true;
    }
  }
  return false;
}

void DSPAJH(core::Program& p, bool prompts) {
  VQZCIO(p, 0, 58, prompts ? 17 : 8, 200, 200);
  if (!prompts) {
    VQZTXT(p, " Adjusting fit between observed and calculated pattern.", 2);
    return;
  }
  for (const char* l : {"Adjust fit between observed and calculated pattern.",
                        "Use the mouse to click first on a calculated spot",
                        "position and then on the actual spot position.",
                        "Repeat this for another pair of calculated and",
                        "observed spot positions",
                        "The transformation required to match up these",
                        "spots will be calculated and you will be given the",
                        "option of accepting or rejecting the transformation"})
    VQZTXT(p, std::string(" ") + l, 2);
}

int DSPADJ(core::Program& p, std::array<int, 4>& X, std::array<int, 4>& Y) {
  auto& d = p.block<geometry::DetPar>();
  const float pix = p.block<geometry::ScanPar>().PIXEL;
  // step 1
  const double f = 0.01 / pix;
  // f turns units of 0.01 mm into pixels: with 0.1 mm pixels it is 0.1, and XCEN = 15000 becomes
  // pixel 1500.
  const double bx = d.XCEN * f, by = d.YCEN * f;
  for (int i = 0; i < 4; ++i) {
    X[static_cast<size_t>(i)] = static_cast<int>(X[static_cast<size_t>(i)] - bx);
    Y[static_cast<size_t>(i)] = static_cast<int>(Y[static_cast<size_t>(i)] - by);
  }
  // step 2
  const double ux = X[0] - X[2], uy = Y[0] - Y[2], vx = X[1] - X[3], vy = Y[1] - Y[3];
  // u joins the calculated spots and v the observed ones; pp is their dot product and q their
  // cross product. For u = (100, 0) and v = (0, 110), e = 10000, pp = 0 and q = 11000, so r = 0
  // and t = 1.1: scale 1.1, rotation 90 degrees. h is the product of both squared lengths, so it
  // vanishes when either pair coincides.
  const double e = ux * ux + uy * uy, pp = vx * ux + vy * uy, q = vy * ux - vx * uy;
  const double h = pp * pp + q * q;
  // step 3
  if (e < 0.00001 || h < 0.00001) {
    VQZTXT(p, "Points too close to allow adjustment", 1);
    VQZTXT(p, "Do you want to try again ? (Y)", 1);
    if (yes_reply(p)) return 2;
    VQZCIO(p, 1, 0, 0, 0, 0);
    return 0;
  }
  // step 4
  const double r = pp / e, t = q / e;
  const double s = std::sqrt(r * r + t * t);
  const double ct = r / s, st = t / s;
  const double theta = std::atan2(t, r) * 180.0 / 3.14159;
  // step 5
  const geometry::DetPar before = d;
  d.XTOFRA = static_cast<float>(d.XTOFRA * s);
  // Both lines need the saved values, since COSOM is already replaced when SINOM is worked out.
  // The same copy undoes a rejected adjustment.
  d.COSOM = static_cast<float>(before.COSOM * ct - before.SINOM * st);
  d.SINOM = static_cast<float>(before.COSOM * st + before.SINOM * ct);
  // step 6
  const double dx = (X[1] - (r * X[0] - t * Y[0])) / f;
  // The shift is what remains for the first pair after scaling and rotating about the beam,
  // divided by f to return to 0.01 mm: 3 pixels with f = 0.1 give 30, shown as 0.3 mm.
  const double dy = (Y[1] - (t * X[0] + r * Y[0])) / f;
  d.XCEN = static_cast<float>(d.XCEN + dx);
  d.YCEN = static_cast<float>(d.YCEN + dy);
  // step 7
  VQZTXT(p, "Scale factor =" + fortran_f(s, 6, 3), 2);
  VQZTXT(p, "Rotation of calculated pattern=" + fortran_f(theta, 6, 2) + " Deg.", 2);
  VQZTXT(p, "Shift in Centre =" + fortran_f(0.01 * dx, 6, 1) + fortran_f(0.01 * dy, 6, 1) + "mm", 2);
  // step 8
  VQZTXT(p, "Do you wish to accept this ? (Y)", 1);
  if (yes_reply(p)) {
    VQZDVC(p, B_PREDICTION);
    DSPPRD(p, 0);
  } else {
    d.XTOFRA = before.XTOFRA;
    d.COSOM = before.COSOM;
    d.SINOM = before.SINOM;
    d.XCEN = before.XCEN;
    d.YCEN = before.YCEN;
  }
  // step 9
  VQZTXT(p, "Update beam coordinates for all images ? (Y)", 1);
  const int status = yes_reply(p) ? 0 : 1;
  VQZCIO(p, 1, 0, 0, 0, 0);
  return status;
}

// A k outside 1 to NREFLS, such as the -1 DSPNEA gives for no hit, returns 0 just as a toggle
// does. accepted is not written in that case, nor for 32 and 64, so the caller has to tell these
// apart.
int DSPBAD(core::Program& p, int k, bool& accepted) {
  if (k <= 0 || k > geometry::NREFLS) return 0;
  auto& L = p.block<geometry::RefList>();
  const auto e = static_cast<size_t>(k);
  const int v = L.MEASFLG[e];
  if (std::abs(v) == 32 || std::abs(v) == 64) return std::abs(v);
  if (v < 0) {
    L.MEASFLG[e] = 1;
    accepted = true;
    // the sigmas it had before it was flagged: it is written as measured
    for (const auto& kept : p.block<integrate::IntegrationState>().kept_sigmas)
      if (kept[0] == k) {
        L.SDSUM[e] = static_cast<std::int16_t>(kept[1]);
        L.SDPRF[e] = static_cast<std::int16_t>(kept[2]);
      }
  } else {
    L.MEASFLG[e] = -128;
    accepted = false;
  }
  return 0;
}

// Runs over the pack's count TOSPT, not NREF. The codes -32 and -64, which DSPBAD refuses to
// change, are green and blue; other negative flags, such as the -128 it sets, are red.
void DSPRFL(core::Program& p) {
  const auto& L = p.block<geometry::RefList>();
  const auto& s = p.block<geometry::ScanPar>();
  const auto& d = p.block<geometry::DetPar>();
  const int size = p.block<DisplayState>().base_size();
  const geometry::ScanCentre sc(s);
  // a precession photograph's positions through its film model
  const geometry::FilmCon* film =
      p.block<geometry::GenPar>().PRECMODE ? &p.block<geometry::FilmCon>() : nullptr;
  const int n = std::clamp(p.block<geometry::GenPar>().TOSPT, 0, geometry::NREFLS);
  for (int k = 1; k <= n; ++k) {
    const int v = L.MEASFLG[static_cast<size_t>(k)];
    if (v >= 0) continue;
    float xs = 0, ys = 0;
    geometry::scan_position(d, sc, film, xs, ys, L.X[static_cast<size_t>(k)], L.Y[static_cast<size_t>(k)]);
    const int X = static_cast<int>(xs * 0.01f / s.PIXEL), Y = static_cast<int>(ys * 0.01f / s.PIXEL);
    int outside = 1;
    DSPINS(p, X, Y, outside);
    if (outside != 0) continue;
    DSPSYM(p, {X}, {Y}, v == -32 ? C_GREEN : v == -64 ? C_BLUE : C_RED, size);
  }
}

void DSPVEC(core::Program& p) {
  const auto& res = p.block<integrate::IntegrationState>().residuals;
  const auto& dc = p.block<DispCom>();
  const int threshold = p.block<geometry::SpotCom>().ISIGMIN;
  const int scale = p.block<PanelSettings>().VECSCALE;
  std::vector<int> x1, y1, x2, y2;
  for (const auto& r : res) {
    if (x1.size() >= static_cast<size_t>(geometry::NREFLS)) break;
    // The fifth value is compared in hundredths: with a threshold of 300, 4 gives 400 and is
    // drawn, 2 gives 200 and is skipped.
    if (r[4] * 100 < threshold) continue;
    x1.push_back(r[0]);
    y1.push_back(r[1]);
    // Only the drawn length is scaled: a 3 pixel offset at VECSCALE 20 is drawn 60 pixels long.
    // The end is held inside the image, and the inner max keeps the clamp range valid while NX or
    // NY is 0.
    x2.push_back(std::clamp(r[0] + r[2] * scale, 1, std::max(1, dc.NX)));
    y2.push_back(std::clamp(r[1] + r[3] * scale, 1, std::max(1, dc.NY)));
  }
  if (x1.empty() || !image_shown(p)) return;
  const int st = qmv::qmv_image_vects(H_IMAGE, B_VECTORS, static_cast<int>(x1.size()), x1.data(),
                                      y1.data(), x2.data(), y2.data(), C_RED, 2, 1);
  if (st != 0) p.units.msg(" *** qmvf_film_image_vect error " + fortran_i(st, 5));
}

}  // namespace rav::display
