/*
 * Builds the text shown for a picked image position and lists the pixel values around it.
 * notice_rows gathers 18 fixed-width rows from the Notice and the program's geometry blocks, and
 * VQZNOT creates the panel if NOTICEOPEN is not set and sends every row through VQZPTI. PIXWIN
 * takes lines and window size from pixwin_lines, opens text window 2 and only then writes to it.
 * The two conversions read the geometry blocks as they stand, so those have to be filled first.
 */
#include "notice.hpp"

#include <algorithm>
#include <cmath>

#include "dispcom.hpp"
#include "layer.hpp"
#include "panel.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::display {

namespace {

// The class texts of the status codes (20 characters each).
std::string class_text(int code) {
  // Codes without a text, among them the Notice default 1000, give 20 blanks.
  const char* t = "";
  switch (code) {
    case 2: t = "Spatial overlap"; break;
    case 3: t = "Too wide in phi"; break;
    case 5: case 6: t = "Partial on 3 images"; break;
    case 10: t = "Within cusp"; break;
    default: break;
  }
  std::string s(t);
  s.resize(20, ' ');
  return s;
}

// Resizing cuts as well as fills, so every row matches the panel width of 23 whatever its length
// was.
std::string pad(std::string s, size_t n = 23) {
  s.resize(n, ' ');
  return s;
}

}  // namespace

void PIXTOMM(core::Program& p, float& xmm, float& ymm, float px, float py) {
  const auto& s = p.block<geometry::ScanPar>();
  const auto& d = p.block<geometry::DetPar>();
  xmm = px * s.PIXEL;
  ymm = d.YSCALE != 0.0f ? py * s.PIXEL / d.YSCALE : 0.0f;
}

void SCANTOMM(core::Program& p, float xs, float ys, float& xmm, float& ymm) {
  const auto& s = p.block<geometry::ScanPar>();
  const auto& d = p.block<geometry::DetPar>();
  const double pix = s.PIXEL, YS = d.YSCALE, CO = d.COSOM, SI = d.SINOM;
  // The stored beam position and offsets are in hundredths of a millimetre; P turns them into
  // pixels. With PIXEL 0.1, an XCEN of 15000 (150 mm) gives 1500.
  const double P = 0.01 / pix;
  // Polar angle about the middle of the scanned area: ROFF acts along the radius and TOFF at right
  // angles to it.
  const double th = std::atan2(ys - s.IYLEN / 2.0, xs - s.NREC / 2.0);
  const double c = std::cos(th), sn = std::sin(th);
  const double U = P * YS * (d.XCEN - d.TOFF * sn + d.ROFF * c);
  const double V = P * (d.YCEN + d.TOFF * c + d.ROFF * sn);
  const double D = d.XTOFRA * YS;
  // Both divisions below are covered, because D is 0 whenever YS is. The caller must have set xmm
  // and ymm beforehand.
  if (D == 0.0) return;
  xmm = static_cast<float>(pix * (YS * CO * xs + SI * ys - CO * U - SI * V) / D);
  ymm = static_cast<float>(pix * (CO * ys - YS * SI * xs + SI * U - CO * V) / (YS * D));
}

std::array<std::string, 18> notice_rows(core::Program& p, const Notice& n) {
  const auto& s = p.block<geometry::ScanPar>();
  const auto& L = p.block<geometry::RefList>();
  const auto& rot = p.block<geometry::RotPar>();
  const auto& o = p.block<geometry::Orient>();
  std::array<std::string, 18> r;
  const int px = s.INVERTX ? s.NREC - n.px + 1 : n.px;
  r[0] = "Pixel X,Y    " + fortran_i(px, 5) + fortran_i(n.py, 5);
  float xmm = 0, ymm = 0;
  PIXTOMM(p, xmm, ymm, static_cast<float>(n.px), static_cast<float>(n.py));
  // The conversion used the unmirrored n.px, so the mirroring is done here once, in millimetres.
  if (s.INVERTX) xmm = s.NREC * s.PIXEL - xmm;
  r[1] = "XC,YC mm   " + fortran_f(xmm, 6, 1) + fortran_f(ymm, 6, 1);
  r[2] = "Resolution   " + fortran_f(n.resolution, 10, 2);
  r[3] = "Indices    " + fortran_i(n.record[0], 4) + fortran_i(n.record[1], 4) +
         fortran_i(n.record[2], 4);
  // List entries count from 1. Every read of the list depends on this test; k = 0 is only a
  // placeholder.
  const bool listed = n.reflection > 0 && n.reflection <= geometry::NREFLS;
  const auto k = static_cast<size_t>(listed ? n.reflection : 0);
  const double phi = listed ? L.PHI[k] : 0.0, width = listed ? L.WIDTH[k] : 0.0;
  const int code = n.record[4];
  // Code 25 with phi 12.34 and width 0.5 gives "P Phi  12.34 width 0.50", exactly 23 characters.
  if ((code > 20 && code != 1000) || code == 0)
    r[4] = std::string(code == 0 ? "F Phi" : "P Phi") + fortran_f(phi, 7, 2) + " width" +
           fortran_f(width, 5, 2);
  else
    r[4] = class_text(code);
  long I = 0, S = 0;
  if (n.intensities && listed) {
    I = L.INTSUM[k];
    S = L.SDSUM[k];
  }
  // -9999 and 999999 are marks, not intensities, and must be caught before formatting. An unlisted
  // reflection shows 0 for both numbers.
  if (I == -9999) {
    r[5] = "Rejected reflection    ";
    r[6] = "Sigma                  ";
  } else if (I == 999999) {
    r[5] = "Intensity      Overload";
    r[6] = "Sigma                  ";
  } else {
    r[5] = "Intensity    " + fortran_i(I, 10);
    r[6] = S == -9999 ? "flagged as bad spot    " : "Sigma        " + fortran_i(S, 10);
  }
  r[7] = std::string(23, ' ');
  r[8] = "Spacing  A   " + fortran_f(n.spacing, 10, 3);
  r[9] = "Average      " + fortran_f(n.average, 10, 1);
  r[10] = "Rms          " + fortran_f(n.rms, 10, 1);
  r[11] = "Number       " + fortran_i(n.npix, 10);
  r[12] = "Zoomfactor   " + fortran_i(n.zoom, 10);
  r[13] = "Circle resolution A";
  std::string c = "   ";
  // Three blanks and four values of five characters fill the 23 columns; a fifth value would be
  // cut off.
  for (size_t i = 0; i < n.circles.size() && i < 4; ++i) c += fortran_f(n.circles[i], 5, 1);
  r[14] = c;
  r[15] = "Phi    " + fortran_f(rot.PHIBEG, 8, 2) + fortran_f(rot.PHIEND, 8, 2);
  r[16] = "Missets ThetaX,Y,Z";
  r[17] = fortran_f(o.PHIX, 7, 2) + fortran_f(o.PHIY, 7, 2) + fortran_f(o.PHIZ, 7, 2);
  for (auto& l : r) l = pad(l);
  return r;
}

void VQZNOT(core::Program& p, const Notice& n) {
  auto& dc = p.block<DispCom>();
  if (!dc.NOTICEOPEN) {
    const int st = qmv::qmv_param_table(H_NOTICE, H_WINDOW, dc.NOTX, dc.NOTY, 1, 1, 18, 23, 0, 0,
                                        "Output", 6, 2, 0);
    if (st != 0) VQZERR(p, "VQZNOT: Error", 1, st);
  }
  const auto rows = notice_rows(p, n);
  for (int i = 0; i < 18; ++i) {
    // The whole text is the label, which is sent only with the new-item flag, hence the 1 on later
    // calls too.
    const int st = VQZPTI(p, H_NOTICE, 1, -1, rows[static_cast<size_t>(i)], i + 1, " ");
    if (st != 0) VQZERR(p, "VQZNOT: Error", 1, st);
  }
  dc.NOTICEOPEN = true;
}

std::vector<std::string> pixwin_lines(core::Program& p, const std::int16_t* pixels, int across,
                                      int down, const std::array<int, 4>& rect, int& columns,
                                      int& rows) {
  const auto& pel = p.block<images::ImageState>().pel;
  const bool reversed = p.block<geometry::ScanPar>().INVERTX;
  // Centre 100 with extent 5 gives 98 to 102. Both ends are computed before clamping, so a pick at
  // the edge shrinks the area instead of shifting it.
  int d0 = rect[0] - rect[2] / 2, a0 = rect[1] - rect[3] / 2;
  int d1 = d0 + rect[2] - 1, a1 = a0 + rect[3] - 1;
  d0 = std::max(d0, 1);
  a0 = std::max(a0, 1);
  d1 = std::min(d1, down);
  a1 = std::min(a1, across);
  columns = 6 * (a1 - a0 + 1) + 8;
  rows = d1 - d0 + 6;
  std::vector<std::string> out;
  if (a1 < a0 || d1 < d0) return out;
  // a Fortran line holds 50 values; further ones continue on the next line
  auto values = [](const std::string& head, const std::vector<long>& v,
                   std::vector<std::string>& to) {
    std::string line(head);
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0 && i % 50 == 0) {
        to.push_back(line);
        line.assign(1, ' ');
      }
      line.append(fortran_i(v[i], 6));
    }
    to.push_back(line);
  };
  const std::string header(" X =   ");
  std::vector<long> labels;
  // Only the labels are mirrored; the values below are still fetched by the stored record number.
  for (int a = a0; a <= a1; ++a) labels.push_back(reversed ? across - a + 1 : a);
  values(header, labels, out);
  out.push_back(" \\/ Y  ");
  std::vector<long> v;
  for (int d = d1; d >= d0; --d) {
    v.clear();
    for (int a = a0; a <= a1; ++a)
      v.push_back(images::UNPKPIX(pel, pixels[static_cast<size_t>(a - 1) * down + (d - 1)]));
    std::string head(1, ' ');
    head.append(fortran_i(d, 4)).append(": ");
    values(head, v, out);
  }
  out.push_back(" /\\ Y  ");
  values(header, labels, out);
  return out;
}

void PIXWIN(core::Program& p, const std::int16_t* pixels, int across, int down,
            const std::array<int, 4>& rect, int x, int y) {
  int columns = 0, rows = 0;
  const auto lines = pixwin_lines(p, pixels, across, down, rect, columns, rows);
  // The window must be open before the loop, since a closed one shows nothing. Code 12 puts a line
  // feed after each line.
  VQZCIO(p, 10, columns, rows, x, y);
  for (const auto& l : lines) VQZTXT(p, l, 12);
}

}  // namespace rav::display
