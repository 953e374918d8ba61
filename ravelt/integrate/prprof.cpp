/*
 * Draws boxes and spot profiles as rows of characters for the terminal, the brief output and the
 * log, and bins centre-of-gravity shifts into a 4 by 4 table. The pixel arrays hold ny values for
 * each of nx columns, so pixel (p, q) sits at p * ny + q, and rows are written from the largest q
 * down. One local routine formats both kinds of profile; its callers differ in the factor that
 * brings values to the 35 levels. Pixel lists count from 1 while the arrays count from 0.
 */
#include "prprof.hpp"

#include <algorithm>
#include <string>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::integrate {

namespace {

void print(rav::core::Units& u, const int* v, int nx, int ny, const int* mask, const PixList* excl,
           int direction, float factor, std::vector<std::string>* lines = nullptr) {
  static const char* levels = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int q = ny - 1; q >= 0; --q) {
    std::string line;
    for (int i = 0; i < nx; ++i) {
      const int p = direction == -1 ? nx - 1 - i : i;
      const int k = p * ny + q;
      bool excluded = mask[k] == 0;
      if (excl)
        for (int e = 1; e <= excl->count() && !excluded; ++e) excluded = (*excl)[e] == k + 1;
      line += excluded ? '*' : mask[k] < 0 ? '-' : ' ';
      // Rounding comes before the sign test, so -0.4 still prints as 0, and levels above 35 stay
      // at Z. With a factor of 35 / 255 a value of 100 gives 13.7, rounded to 14, which is E.
      const int n = nint(factor * static_cast<float>(v[k]));
      line += n < 0 ? ']' : levels[std::min(n, 35)];
    }
    if (u.ONLINE) u.term_line(" " + line);
    u.brief_line(" " + line);
    u.log_line(std::string(20, ' ') + line);
    // The text is moved out here, so the three outputs above must come first.
    if (lines) lines->push_back(std::move(line));
  }
}

}  // namespace

std::vector<std::string> PRPROF(rav::core::Units& u, const int* v, int nx, int ny, const int* mask,
                                const PixList* excl, int direction, float scale) {
  std::vector<std::string> lines;
  print(u, v, nx, ny, mask, excl, direction, 35.0f * scale / 255.0f, &lines);
  return lines;
}

std::string image_base_name(const std::string& path) {
  const auto cut = path.find_last_of("/]");
  return (cut == std::string::npos ? path : path.substr(cut + 1)).substr(0, 100);
}

void PRPROF(rav::core::Program& p, const int* v, int nx, int ny, const int* mask, const PixList* excl,
            int direction, float scale) {
  const auto lines = PRPROF(p.units, v, nx, ny, mask, excl, direction, scale);
  // The character print is done by now; without an active display only the window is left out.
  if (!p.run.DISPACTIVE) return;
  auto& d = p.display();
  d.VQZCIO(20, std::max(2 * nx + 1, 50), ny + 3, 100, 100);  // text window 3 (kept when open)
  d.VQZTXT("Central profile: " + image_base_name(p.block<images::ImageState>().IMAGENAME), 22);
  for (const auto& l : lines) d.VQZTXT(l, 22);
}

void PROFPRT(rav::core::Units& u, const int* mask, int nx, int ny, const PixList& rejbg,
             const PixList& rejpk) {
  std::string marks(static_cast<std::size_t>(nx * ny), ' ');
  for (int k = 0; k < nx * ny; ++k) marks[static_cast<std::size_t>(k)] = mask[k] < 0 ? '-' : mask[k] > 0 ? 'O' : '.';
  auto flag = [&](const PixList& l, char c) {
    for (int i = 1; i <= l.count(); ++i)
      if (l[i] >= 1 && l[i] <= nx * ny) marks[static_cast<std::size_t>(l[i] - 1)] = c;
  };
  // The peak list is applied second, so a pixel in both lists shows as #.
  flag(rejbg, '*');
  flag(rejpk, '#');
  for (int q = ny - 1; q >= 0; --q) {
    std::string line(20, ' ');
    for (int p = 0; p < nx; ++p) line += marks[static_cast<std::size_t>(p * ny + q)];
    u.log_line(line);
  }
}

void PRPROF2(rav::core::Units& u, const int* v, int nx, int ny, const int* mask,
             const PixList* excl, int direction) {
  print(u, v, nx, ny, mask, excl, direction, 35.0f / 10000.0f);
}

void CGSHIFT(core::Units& u, float dx, float dy, float x, float y, CgShiftSums& s, int mode,
             float rmax) {
  const int b = static_cast<int>(rmax / 2.0f);
  if (mode == 1) {
    const float B = static_cast<float>(b);
    // Column 1 to 4 plus a row offset of 0, 4, 8 or 12 gives bins 1 to 16; element 0 stays unused.
    // A spot at (0, 0) gets 2 + 4 = bin 6.
    const int col = x < -B ? 1 : x <= 0 ? 2 : x <= B ? 3 : 4;
    const int row = y > B ? 0 : y >= 0 ? 4 : y >= -B ? 8 : 12;
    const auto k = static_cast<std::size_t>(row + col);
    s.dx[k] += dx;
    s.dy[k] += dy;
    s.n[k] += 1;
    return;
  }
  if (mode != 2) return;
  // Empty bins keep their zero sums instead of being divided by zero. The means overwrite the
  // sums, so mode 2 belongs once, after the last mode 1 call of a set.
  for (std::size_t k = 1; k <= 16; ++k)
    if (s.n[k] > 0) {
      s.dx[k] /= s.n[k];
      s.dy[k] /= s.n[k];
    }
  u.msg("  Analysis of c. of g. shifts for full spots (mm)");
  u.msgf(" (Bin size is%7.2f mm)", b * 0.01);
  u.msg(" No.    DX     DY    No.    DX     DY    No.    DX     DY    No.    DX    DY");
  for (std::size_t r = 0; r < 4; ++r) {
    std::string line;
    for (std::size_t c = 1; c <= 4; ++c) {
      const std::size_t k = 4 * r + c;
      line += core::strf(c == 1 ? "%4d%7.3f%7.3f" : "%6d%7.3f%7.3f", s.n[k], s.dx[k] * 0.01,
                         s.dy[k] * 0.01);
    }
    u.msg(line);
  }
}

}  // namespace rav::integrate
