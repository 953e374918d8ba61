#include "spotfile.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "blocks.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"

namespace rav::geometry {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool near_angle(double w, double a, double tol) { return std::abs(w - a) < tol; }

// Shortest text that reads back as the same float.
std::string num(float v) {
  char b[32];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// A record of six values in the spot-record columns (separators, end record).
void marker_record(std::ostream& os, bool formatted, double v) {
  char b[96];
  if (formatted)
    std::snprintf(b, sizeof b, " %10.2f%10.2f%9.3f%9.3f%12.1f%10.1f\n", v, v, v, v, v, v);
  else
    std::snprintf(b, sizeof b, " %g %g %g %g %g\n", v, v, v, v, v);
  os << b;
}

// Free-format input: `n` values from the next line, continuing on later
// lines when it holds fewer; the rest of the last line read is dropped.
// Returns false at a read error or the end of the stream.
bool read_values(std::istream& is, double* v, int n) {
  int got = 0;
  std::string line;
  while (got < n) {
    if (!std::getline(is, line)) return false;
    std::istringstream ls(line);
    std::string tok;
    while (got < n && ls >> tok) {
      // list-directed input accepts a comma as a separator
      for (char& c : tok)
        if (c == ',') c = ' ';
      std::istringstream ts(tok);
      std::string part;
      while (got < n && ts >> part) {
        const char* b = part.data();
        const char* e = b + part.size();
        double x = 0;
        auto r = std::from_chars(b, e, x);
        if (r.ec != std::errc() || r.ptr != e || !std::isfinite(x)) return false;
        v[got++] = x;
      }
    }
  }
  return true;
}

}  // namespace

void spot_file_header(rav::core::Program& p, SpotCom& sl) {
  const auto& sc = p.block<ScanPar>();
  const auto& d = p.block<DetPar>();
  const auto& f = p.block<FilmCon>();
  sl.HLEN = sc.NREC;
  sl.HREC = sc.IYLEN;
  sl.HPIX = sc.PIXEL;
  sl.HYSCALE = d.YSCALE;
  sl.HROT = static_cast<float>(f.OMEGAF * 180.0 / kPi);
  sl.HXREV = sc.INVERTX ? 1 : 0;
  const float ys = d.YSCALE != 0.0f ? d.YSCALE : 1.0f;
  const float bx = d.XCEN / 100.0f, by = d.YCEN / (100.0f * ys);
  // The list holds X mirrored when the X axis is reversed (L - X, as the
  // spot search stores it) and the writer mirrors the spots back; the beam
  // is written in the same frame as the spots, so that spot minus beam is
  // the spot's offset on the detector: XCEN / 100 itself.
  sl.HBX = bx;
  sl.HBY = by;
  // free-format header: the beam turned by the rotation angle
  const double w = sl.HROT, wr = w * kPi / 180.0;
  double ox = 0, oy = 0;
  if (near_angle(w, 90, 0.1)) oy = 2 * bx;
  if (near_angle(w, 180, 0.1)) {
    ox = 2 * bx;
    oy = 2 * by;
  }
  if (near_angle(w, 270, 0.1)) ox = 2 * by;
  const auto BX = static_cast<float>(bx * std::cos(wr) + by * std::sin(wr) + ox);
  const auto BY = static_cast<float>(by * std::cos(wr) - bx * std::sin(wr) + oy);
  sl.HFREE = {0.0f, 0.0f, BX, BY, 0.0f, BY, BX, BY};
}

bool write_spot_file(std::ostream& os, SpotCom& sl, bool formatted, bool only_flagged,
                     rav::core::Units& u) {
  char b[128];
  int total = 0;
  bool first = true;
  const double w = sl.HROT;
  const float BX = sl.HFREE[2], BY = sl.HFREE[3];
  const float L = sl.HLEN * sl.HPIX;
  for (int i = 1; i <= sl.NIMG; ++i) {
    const auto ii = static_cast<size_t>(i);
    if (only_flagged && sl.WRITE[ii] == 0) continue;
    if (!first) marker_record(os, formatted, -99.0);
    first = false;
    if (formatted) {
      std::snprintf(b, sizeof b, "%12d%12d %10.8f %11.6f %11.6f \n%12d%12d\n%11.5f%11.5f\n",
                    sl.HLEN, sl.HREC, double(sl.HPIX), double(sl.HYSCALE), double(sl.HROT),
                    sl.HXREV, 1, double(sl.HBX), double(sl.HBY));
      os << b;
    } else {
      for (int k = 0; k < 8; k += 2)
        os << ' ' << num(sl.HFREE[static_cast<size_t>(k)]) << ' '
           << num(sl.HFREE[static_cast<size_t>(k + 1)]) << '\n';
    }
    const int f1 = sl.FIRST[ii], f2 = sl.LAST[ii];
    const int n = f2 == 0 ? 0 : f2 - f1 + 1;
    for (int k = f1; f2 != 0 && k <= f2; ++k) {
      const auto kk = static_cast<size_t>(k);
      float x = sl.X[kk], y = sl.Y[kk];
      if (formatted) {
        if (sl.HXREV == 1) x = L - x;
        std::snprintf(b, sizeof b, " %10.2f%10.2f%9.3f%9.3f%12.1f%10.1f\n", double(x), double(y),
                      0.5, double(sl.PHI[ii]), double(sl.I[kk]), double(sl.SIGI[kk]));
        os << b;
        continue;
      }
      float xo = x, yo = y;  // untransformed for angles between the four
      if (near_angle(w, 90, 1)) {
        xo = y;
        yo = 2 * BY - x;
      } else if (near_angle(w, 180, 1)) {
        xo = 2 * BX - x;
        yo = 2 * BY - y;
      } else if (near_angle(w, 270, 1)) {
        xo = 2 * BX - y;
        yo = x;
      }
      os << ' ' << num(xo) << ' ' << num(yo) << " 0.5 " << num(sl.PHI[ii]) << ' ' << sl.I[kk]
         << '\n';
    }
    sl.COUNT[ii] = n;
    total += n;
    std::snprintf(b, sizeof b, " %5d spots written for image%5d", n, sl.NUMBER[ii]);
    u.msg(b);
  }
  marker_record(os, formatted, -999.0);
  if (formatted) {
    std::snprintf(b, sizeof b, " %6d%6d%10.4f%5d\n", sl.HLEN, sl.HREC, double(sl.HPIX), sl.HXREV);
    os << b;
  }
  os.flush();
  if (!os) {
    u.msg(" Error writing spots list");
    return false;
  }
  std::snprintf(b, sizeof b, " A total of%6d spots were written to file", total);
  u.msg(b);
  return true;
}

int read_spot_file(std::istream& is, SpotCom& sl, bool formatted, float omega_deg, float yscale,
                   rav::core::Units& u) {
  // step 1
  if (yscale == 0.0f) yscale = 1.0f;
  sl.NSPT = 0;
  sl.ISIGMIN = 0;
  double v[6];
  auto fail = [&] {
    u.msg("End of file reading spots list");
    return 1;
  };
  // step 3: the header
  if (!formatted) {
    for (int k = 0; k < 4; ++k) {
      if (!read_values(is, v, 2)) return fail();
      sl.HFREE[static_cast<size_t>(2 * k)] = static_cast<float>(v[0]);
      sl.HFREE[static_cast<size_t>(2 * k + 1)] = static_cast<float>(v[1]);
    }
  } else {
    if (!read_values(is, v, 5)) return fail();
    if (std::abs(v[0]) > 1e6 || std::abs(v[1]) > 1e6) return fail();
    sl.HLEN = static_cast<int>(v[0]);
    sl.HREC = static_cast<int>(v[1]);
    sl.HPIX = static_cast<float>(v[2]);
    sl.HYSCALE = static_cast<float>(v[3]);
    sl.HROT = static_cast<float>(v[4]);
    if (!read_values(is, v, 2) || std::abs(v[0]) > 1e6) return fail();
    sl.HXREV = static_cast<int>(v[0]);
    if (!read_values(is, v, 2)) return fail();
    sl.HBX = static_cast<float>(v[0]);
    sl.HBY = static_cast<float>(v[1]);
    sl.NSPT = 1;
    sl.X[1] = sl.HXREV == 1 ? sl.HLEN * sl.HPIX - sl.HBX : sl.HBX;
    sl.Y[1] = sl.HBY;
    sl.I[1] = 0;
  }
  const float L = sl.HLEN * sl.HPIX;
  const double w = omega_deg;
  const float H3 = sl.HFREE[2], H4 = sl.HFREE[3];
  int nread = 0;
  // The list holds one image; in the formatted form spot 1 is the beam,
  // outside the image's range.
  const int first = sl.NSPT + 1;
  auto finish = [&](int status) {
    sl.NIMG = 1;
    sl.ISLOT = 1;
    sl.FIRST[1] = first;
    sl.LAST[1] = sl.NSPT >= first ? sl.NSPT : 0;
    sl.COUNT[1] = sl.NSPT - first + 1;
    sl.PHI[1] = sl.PHIIMG;
    return status;
  };
  // step 4: the spot records
  for (;;) {
    if (!read_values(is, v, 5)) return finish(fail());
    if (v[0] < -90.0) return finish(0);  // a separator or the end record
    ++nread;
    if (nread == 1) sl.PHIIMG = static_cast<float>(v[3]);
    if (sl.NSPT + 1 > NSPOTS) {
      char b[96];
      std::snprintf(b, sizeof b, "Too many spots in spots file, maximum is%6d", NSPOTS);
      u.msg(b);
      u.msg("Either change the parameter NSPOTS in the source code and recompile the program");
      u.msg("");
      u.msg("or edit the spots file to remove extra spots");
      return finish(0);
    }
    const auto k = static_cast<size_t>(++sl.NSPT);
    auto x = static_cast<float>(v[0]), y = static_cast<float>(v[1]);
    if (formatted) {
      if (sl.HXREV == 1) x = L - x;
    } else if (near_angle(w, 90, 1)) {
      const float xi = x;
      x = 2 * H4 - y;
      y = xi;
    } else if (near_angle(w, 180, 1)) {
      x = 2 * H3 - x;
      y = (2 * H4 - y) * yscale;
    } else if (near_angle(w, 270, 1)) {
      // the inverse of the writer's turn
      const float xi = x;
      x = y;
      y = 2 * H3 - xi;
    }
    sl.X[k] = x;
    sl.Y[k] = y;
    sl.I[k] = std::abs(v[4]) < 2e9 ? static_cast<int>(v[4]) : 0;
  }
}

}  // namespace rav::geometry
