/*
 * Gathers sums for each integrated reflection in the program's ImageStatistics block and turns
 * them into printed tables for an image. The sums are cleared first, then each reflection is added
 * to the resolution, intensity, partiality and difference tables, and the report comes last. Means
 * are formed at print time from sums and counts, so every sum needs the matching count as its
 * divisor. The report also writes a few summary ratios and R factors back into the block for later
 * use. Two further helpers stand apart from that block: one flattens and scales a pixel box, the
 * other writes status lines for a pack of films.
 */
#include "statacc.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "process.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/generate.hpp"

namespace rav::integrate {

using core::strf;

// Limits must ascend, because the first one above the value wins. The test is strict, so a value
// equal to a limit goes to the next bin: with the default limits 0 fails against -750 and 0,
// passes against 1250 and gives bin 3.
int intensity_bin(double i, const std::array<int, 9>& ranges) {
  for (int k = 0; k < 9; ++k)
    if (i < ranges[static_cast<size_t>(k)]) return k + 1;
  return NIBIN;
}

int partiality_bin(int code) {
  if (code == 0) return NPBIN;
  const double pi = 4.0 * std::atan(1.0);
  const double f = std::fabs(0.01 * code);
  const int P = static_cast<int>(50.0 * (1.0 - std::cos(pi * f)));
  int bin = P / 5 + 1;
  // Bins are 5 % wide up to P = 19 and 10 % wide from 20 on. P = 27 first gives 6, then 27 / 10 +
  // 3 = 5, the bin printed under "30".
  if (bin > 5) bin = P / 10 + 3;
  // P = 100 would give 13, the bin kept for fully recorded reflections, so it is held at 12.
  return std::min(bin, 12);
}

// RANGES is carried over the reset, so limits set by a caller survive. Everything else returns to
// its default, including nullpix, the extra counts and the results of IMGSTATS; set those counts
// after this call.
void clear_statistics(rav::core::Program& p) {
  auto& s = p.block<ImageStatistics>();
  const auto ranges = s.RANGES;
  s = ImageStatistics{};
  s.RANGES = ranges;
}

// One call feeds every table the reflection qualifies for. It is binned on its summation
// intensity, also in the tables that compare it with the profile-fitted one.
void STATACC(rav::core::Program& p, int isum, int sdsum, int iprf, int sdprf, float bgratio,
             float pkratio, int box, int partiality, bool full, bool overload, int resbin) {
  auto& s = p.block<ImageStatistics>();
  const double ri = isum, rsi = sdsum, rp = iprf, rsp = sdprf;
  // resolution tables
  const int rb = std::clamp(resbin, 1, NRBIN);
  // Each reflection is added twice, to its own resolution bin and to cell 9, the overall column.
  // The clamp above keeps a bad bin number from reaching the unused cell 0 or being added to the
  // overall cell twice.
  for (int b : {rb, NRBIN + 1}) {
    auto& r = s.rbin[full ? 0 : 1][static_cast<size_t>(b)];
    r.isum += isum;
    r.iprf += iprf;
    r.sdsum += sdsum;
    r.sdprf += sdprf;
    // The ratio is formed only for a positive sigma, which keeps a division by zero out of the
    // running sum.
    if (box > 0 && sdprf > 0) r.isigprf += rp / rsp;
    if (sdsum > 0) r.isigsum += ri / rsi;
    ++r.nprf;
    ++r.nsum;
  }
  // intensity bin
  const int ib = intensity_bin(ri, s.RANGES);
  auto& in = s.ibin[static_cast<size_t>(ib)];
  in.sdi += rsi;
  in.sdp += rsp;
  ++in.n;
  in.bgratio += bgratio;
  // Peak ratios are summed for full reflections without overload only, and nfull is their divisor;
  // dividing by n would make the mean too low.
  if (full && !overload) {
    ++in.nfull;
    in.pkratio += pkratio;
  }
  // partiality
  if (partiality != -999) {
    auto& pb = s.pbin[static_cast<size_t>(partiality_bin(partiality))];
    ++pb.n;
    pb.isum += isum;
    // Variances are added, not sigmas, so that IMGSTATS can print the root of the mean variance.
    pb.sd2 += rsi * rsi;
  }
  // differences
  if (box > 0) {
    const int cls = full ? 0 : 1;
    // The differences are taken in double, where two large int values of opposite sign cannot
    // overflow.
    const double d = ri - rp, dsd = rsi - rsp;
    auto add = [&](ImageStatistics::DCell& c) {
      c.isum += ri;
      c.iprf += rp;
      c.d2 += d * d;
      c.absd += std::fabs(d);
      c.d = static_cast<std::int64_t>(static_cast<double>(c.d) + d);
      c.sdsum += rsi;
      c.sdprf += rsp;
      c.absdsd += std::fabs(dsd);
      ++c.n;
    };
    add(s.dint[static_cast<size_t>(cls)][static_cast<size_t>(ib)]);
    // The box table has cells up to NBOXES. A reflection of box 30 therefore counts in the
    // intensity table but in no box column.
    if (box <= NBOXES) add(s.dbox[static_cast<size_t>(cls)][static_cast<size_t>(box)]);
  }
}

namespace {

// One row of a table: a label and one formatted value per cell.
template <typename F>
std::string row(const char* label, int from, int to, F cell) {
  // The label fills 13 columns, and each cell brings its own width. Headers and values line up
  // only when their callers use the same width. Both ends of the range are printed.
  std::string s = strf(" %-12s", label);
  for (int k = from; k <= to; ++k) s += cell(k);
  return s;
}

// Cells are indexed by the printed bin or box number, so cell 0 is not shown and `to` must lie
// inside the span. The last row, also labelled <Diff>, is the mean absolute difference of the two
// sigmas.
void difference_table(core::Units& u, const char* title,
                      std::span<const ImageStatistics::DCell> cells, int from, int to) {
  u.msg(title);
  // The mean is cut towards zero to a whole number, and an empty cell prints 0 rather than
  // dividing by zero.
  auto mean = [](double v, int n) { return n > 0 ? static_cast<long>(v / n) : 0L; };
  u.msg(row("Number", from, to, [&](int k) { return strf("%7d", cells[static_cast<size_t>(k)].n); }));
  u.msg(row("<INT I>", from, to,
            [&](int k) { return strf("%7ld", mean(cells[static_cast<size_t>(k)].isum, cells[static_cast<size_t>(k)].n)); }));
  u.msg(row("<PRF I>", from, to,
            [&](int k) { return strf("%7ld", mean(cells[static_cast<size_t>(k)].iprf, cells[static_cast<size_t>(k)].n)); }));
  u.msg(row("Rms Diff", from, to, [&](int k) {
    const auto& c = cells[static_cast<size_t>(k)];
    return strf("%7ld", c.n > 0 ? static_cast<long>(std::sqrt(c.d2 / c.n)) : 0L);
  }));
  u.msg(row("<ABS Diff>", from, to,
            [&](int k) { return strf("%7ld", mean(cells[static_cast<size_t>(k)].absd, cells[static_cast<size_t>(k)].n)); }));
  // The signed mean shows a bias between the two methods; differences of opposite sign cancel here
  // but not in the absolute row above.
  u.msg(row("<Diff>", from, to, [&](int k) {
    const auto& c = cells[static_cast<size_t>(k)];
    return strf("%7ld", c.n > 0 ? static_cast<long>(c.d / c.n) : 0L);
  }));
  // The mean absolute difference as a percentage of the average size of the two mean intensities.
  // Summation 1000 and 2000 against profile 1100 and 1900 give means of 1500 and 1500 and a
  // difference of 100, so 6.7. The cap of 999 keeps the value within its seven columns.
  u.msg(row("R FACTOR", from, to, [&](int k) {
    const auto& c = cells[static_cast<size_t>(k)];
    double r = 0.0;
    if (c.n > 0) {
      const double den = (std::fabs(double(mean(c.isum, c.n))) + std::fabs(double(mean(c.iprf, c.n)))) / 2.0;
      if (den > 0.0) r = std::min(999.0, 100.0 * double(mean(c.absd, c.n)) / den);
    }
    return strf("%7.1f", r);
  }));
  u.msg(row("<INT Sigma>", from, to,
            [&](int k) { return strf("%7ld", mean(cells[static_cast<size_t>(k)].sdsum, cells[static_cast<size_t>(k)].n)); }));
  u.msg(row("<PRO Sigma>", from, to,
            [&](int k) { return strf("%7ld", mean(cells[static_cast<size_t>(k)].sdprf, cells[static_cast<size_t>(k)].n)); }));
  u.msg(row("<Diff>", from, to,
            [&](int k) { return strf("%7ld", mean(cells[static_cast<size_t>(k)].absdsd, cells[static_cast<size_t>(k)].n)); }));
}

}  // namespace

// Call it after the last STATACC of the image. With nboxes 0 the profile-fitted tables are left
// out, and rfull and rpart keep the values they had.
void IMGSTATS(rav::core::Program& p, int nboxes, bool overloads_estimated) {
  auto& s = p.block<ImageStatistics>();
  const auto& is = p.block<IntegrationState>();
  core::Units& u = p.units;
  // 1: counts
  auto both = [&](const std::string& t) {
    // Lines sent through this helper go to the normal listing and to the brief output; the more
    // detailed tables use u.msg alone.
    u.msg(t);
    u.brief_line(t);
  };
  both(strf(" %6d Spots measured on this image", is.nmeasured - s.noverlap_summed));
  both(strf(" %6d fully recorded,%6d are OVERLOADS,%6d Outside active area", is.nfull, is.noverloaded, is.nnull));
  both(strf(" Reflections \"Outside active area\" are those with pixel values less than or equal to%6d", s.nullpix));
  both(" This value can be changed with keyword NULLPIX.");
  both(strf(" %6d Reflections partially outside the scan have been profile fitted.", s.npartout));
  // The two counts do not overlap, so their sum is the number of summed partials: 40 paired and 3
  // unpaired print as 43 and 3.
  if (s.nsummed + s.nsummed_unpaired > 0)
    u.msgf(" There were%6d summed partials and of these%6d were rejected because the other half of the partial "
           "could not be obtained",
           s.nsummed + s.nsummed_unpaired, s.nsummed_unpaired);
  if (s.noverlap_summed > 0) both(strf(" %6d Spatially overlapped summed partials have been rejected", s.noverlap_summed));
  if (overloads_estimated) both(" The intensities of overloaded reflections have been estimated by profile fitting");
  if (is.nzerobg > 0) both(strf(" %6d SPOTS with zero background", is.nzerobg));
  if (is.ntoolarge > 0) both(strf(" %6d SPOTS with overlarge boxes", is.ntoolarge));
  // 2: intensity analysis
  u.msg("");
  both(" Analysis of Intensities (Binned on integrated intensities.)");
  both(" SDI is the standard deviation of the summation intensity, SDP that of the profile fitted one");
  std::string lim = strf(" %-12s", "RANGES");
  // Nine limits stand over ten columns, since the last bin has no upper limit.
  for (int k = 0; k < 9; ++k) lim += strf("%7d", s.RANGES[static_cast<size_t>(k)]);
  both(lim);
  both(row("NO.", 1, NIBIN, [&](int k) { return strf("%7d", s.ibin[static_cast<size_t>(k)].n); }));
  auto m = [](double v, int n) { return n > 0 ? v / n : 0.0; };
  both(row(" BGRATIO", 1, NIBIN, [&](int k) {
    const auto& b = s.ibin[static_cast<size_t>(k)];
    return strf("%7.1f", m(b.bgratio, b.n));
  }));
  both(row(" PKRATIO", 1, NIBIN, [&](int k) {
    const auto& b = s.ibin[static_cast<size_t>(k)];
    return strf("%7.1f", m(b.pkratio, b.nfull));
  }));
  both(row("<SDI>", 1, NIBIN, [&](int k) {
    const auto& b = s.ibin[static_cast<size_t>(k)];
    return strf("%7.0f", m(b.sdi, b.n));
  }));
  if (nboxes > 0)
    both(row("<SDP>", 1, NIBIN, [&](int k) {
      const auto& b = s.ibin[static_cast<size_t>(k)];
      return strf("%7.0f", m(b.sdp, b.n));
    }));
  u.msgf(" Maximum Intensity=%8d  Minimum Intensity=%8d", is.maxint, is.minint);
  if (u.BRIEFOUT) core::PAUSECR(u);
  // 3: the strongest reflections, and the overall BGRATIO
  {
    int total = 0;
    double pk = 0, bg = 0;
    // Whole bins are taken from the strongest down until at least 50 reflections are in. With 20
    // in bin 10 and 45 in bin 9 it stops at 65, not at exactly 50.
    for (int k = NIBIN; k >= 1; --k) {
      const auto& b = s.ibin[static_cast<size_t>(k)];
      total += b.n;
      // The bin's mean is weighted by all its reflections, although the mean itself comes from the
      // nfull ones. This keeps total usable as the common divisor below.
      pk += b.n * m(b.pkratio, b.nfull);
      bg += b.n * m(b.bgratio, b.n);
      if (total > 49) break;
    }
    // With no reflections the strong ratios are left untouched, which after clear_statistics means
    // 0.
    if (total > 0) {
      s.strong_pkratio = static_cast<float>(pk / total);
      s.strong_bgratio = static_cast<float>(bg / total);
    }
    int n = 0;
    double sum = 0;
    for (int k = 1; k <= NIBIN; ++k) {
      n += s.ibin[static_cast<size_t>(k)].n;
      sum += s.ibin[static_cast<size_t>(k)].bgratio;
    }
    s.mean_bgratio = n > 0 ? static_cast<float>(sum / n) : 0.0f;
  }
  // 4: resolution
  u.msg("");
  both(" Analysis as a function of resolution.");
  // Prints one class (0 full, 1 partial) for either method. The flag prf picks the sums and the
  // matching count together, so the two must be changed together.
  auto restable = [&](const char* title, int cls, bool prf) {
    both(title);
    const auto& r = s.rbin[static_cast<size_t>(cls)];
    auto cnt = [&](int k) { return prf ? r[static_cast<size_t>(k)].nprf : r[static_cast<size_t>(k)].nsum; };
    both(row("Number", 1, NRBIN + 1, [&](int k) { return strf("%7d", cnt(k)); }));
    both(row("<I>", 1, NRBIN + 1, [&](int k) {
      const auto& b = r[static_cast<size_t>(k)];
      const int n = cnt(k);
      return strf("%7ld", n > 0 ? static_cast<long>((prf ? b.iprf : b.isum) / n) : 0L);
    }));
    both(row("<sigma>", 1, NRBIN + 1, [&](int k) {
      const auto& b = r[static_cast<size_t>(k)];
      const int n = cnt(k);
      return strf("%7ld", n > 0 ? static_cast<long>((prf ? b.sdprf : b.sdsum) / n) : 0L);
    }));
    both(row("<I/sigma>", 1, NRBIN + 1, [&](int k) {
      const auto& b = r[static_cast<size_t>(k)];
      return strf("%7.1f", m(prf ? b.isigprf : b.isigsum, cnt(k)));
    }));
  };
  // the bins' outer resolution limits over the columns; each table has its
  // own header, so the summation table is labelled without profile fitting
  const auto& rb = p.block<geometry::ResBins>();
  const std::string reshead = row("Res (Ang)", 1, NRBIN + 1, [&](int k) {
    if (k > NRBIN) return std::string(" Overall");
    const auto i = static_cast<std::size_t>(k);
    // The size is tested before the limit is read; a bin without a positive limit prints a dash of
    // the same width, which keeps the columns aligned.
    return i < rb.DLIM.size() && rb.DLIM[i] > 0 ? strf("%7.2f", rb.DLIM[i]) : std::string("      -");
  });
  if (nboxes > 0) {
    both(reshead);
    restable(" Profile fitted fully recorded:", 0, true);
    restable(" Profile fitted partials:", 1, true);
    if (u.BRIEFOUT) core::PAUSECR(u);
  }
  both(reshead);
  restable(" Summation integration fully recorded:", 0, false);
  restable(" Summation integration partials", 1, false);
  if (u.BRIEFOUT) core::PAUSECR(u);
  // 5: partiality
  u.msg("");
  u.msg(" Intensity as a function of PARTIALITY");
  static const char* kLabels[NPBIN + 1] = {"",   "5",  "10", "15", "20", "30",  "40",
                                           "50", "60", "70", "80", "90", "100", "FULL"};
  // The 13 partiality bins are split into two blocks of seven and six columns, each with its own
  // labels.
  for (auto [from, to] : {std::pair{1, 7}, std::pair{8, 13}}) {
    u.msg(row("", from, to, [&](int k) { return strf("%7s", kLabels[k]); }));
    u.msg(row("IMEAN", from, to, [&](int k) {
      const auto& b = s.pbin[static_cast<size_t>(k)];
      return strf("%7ld", b.n > 0 ? static_cast<long>(b.isum / b.n) : 0L);
    }));
    u.msg(row("SIGMA(IMEAN)", from, to, [&](int k) {
      const auto& b = s.pbin[static_cast<size_t>(k)];
      return strf("%7ld", b.n > 0 ? std::lround(std::sqrt(b.sd2 / b.n)) : 0L);
    }));
    u.msg(row("NUMBER", from, to, [&](int k) { return strf("%7d", s.pbin[static_cast<size_t>(k)].n); }));
  }
  // 6: the rejected-background histogram, folded into 16 printed bins
  {
    // Each printed bin b sums the classes kFirst[b] to kLast[b]. Together the ranges must cover
    // classes 1 to 32 without gap or overlap, or reflections are lost or counted twice. Labels are
    // upper limits: bin 8 joins classes 8 and 9, that is 31 to 40 rejected points, under "40". The
    // last bin is open and takes 151 and more.
    static constexpr int kFirst[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 22, 27, 32};
    static constexpr int kLast[17] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15, 17, 21, 26, 31, 32};
    static constexpr int kLabel[17] = {0, 0, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 100, 125, 150, 200};
    std::string labels = strf(" %-12s", "Points"), counts = strf(" %-12s", "Number");
    for (int b = 1; b <= 16; ++b) {
      int n = 0;
      for (int k = kFirst[b]; k <= kLast[b]; ++k) n += s.rejhist[static_cast<std::size_t>(k)];
      labels += strf("%6d", kLabel[b]);
      counts += strf("%6d", n);
    }
    u.msg("");
    u.msg(" Histogram of rejected points");
    u.msg(labels);
    u.msg(counts);
  }
  // 7: profile-fitted against summation intensities
  if (nboxes > 0) {
    for (int cls = 0; cls < 2; ++cls) {
      // This R factor uses the unrounded sums over all intensity bins, so strong reflections weigh
      // more, and it can differ from the column values, which come from truncated means.
      double num = 0, den = 0;
      for (int k = 1; k <= NIBIN; ++k) {
        const auto& c = s.dint[static_cast<size_t>(cls)][static_cast<size_t>(k)];
        num += c.absd;
        den += (c.isum + c.iprf) / 2.0;
      }
      (cls == 0 ? s.rfull : s.rpart) = den != 0.0 ? static_cast<float>(100.0 * num / den) : 0.0f;
    }
    u.msg("");
    both(strf(" RFACTOR between profile fitted and summation integration intensities For FULLS%6.1f for "
              "PARTIALS%6.1f",
              s.rfull, s.rpart));
    u.msg(" Analysis of differences in PROFILE FITTED and INTEGRATED INTENSITIES");
    u.msg(" As a function of intensity");
    difference_table(u, " Analysis of FULLY recorded reflections", s.dint[0], 1, NIBIN);
    difference_table(u, " Analysis of PARTIALLY recorded reflections", s.dint[1], 1, NIBIN);
    u.msg(" Analysis as a function of BOX Number");
    // The difference sums exist for NBOXES boxes only, so more areas than that must not be
    // indexed. With 25 boxes the loop prints 1-10, 11-20 and 21-25.
    const int nb = std::min(nboxes, NBOXES);
    for (int g = 1; g <= nb; g += 10) {
      const int last = std::min(nb, g + 9);
      u.msg(row("Box number", g, last, [&](int k) { return strf("%7d", k); }));
      difference_table(u, " Analysis of FULLY recorded reflections", s.dbox[0], g, last);
      difference_table(u, " Analysis of PARTIALLY recorded reflections", s.dbox[1], g, last);
    }
  }
}

// The plane is subtracted in place, so box is changed for the caller and a second call on it would
// subtract the plane again.
void BOXSCALE(std::span<int> box, int nx, int ny, std::span<const int> mask, float a, float b, float c,
              std::span<int> scaled, float& scale, float& offset) {
  int vmin = 999999, vmax = 0;
  size_t i = 0;
  // Offsets start at -nx/2 in whole numbers: a width of 5 runs from -2 to 2, a width of 4 from -2
  // to 1. The plane constants must refer to the same centre.
  for (int x = -nx / 2; x < -nx / 2 + nx; ++x)
    for (int y = -ny / 2; y < -ny / 2 + ny; ++y, ++i) {
      if (i >= box.size()) break;
      box[i] = static_cast<int>(static_cast<float>(box[i]) - (a * x + b * y + c));
      vmin = std::min(vmin, box[i]);
      // The minimum is taken over the whole box, the maximum over pixels with mask 1 only. As vmax
      // starts at 0, a peak that is negative throughout counts as 0.
      if (i < mask.size() && mask[i] == 1) vmax = std::max(vmax, box[i]);
    }
  // Limits the output to what was visited and fits in scaled; any elements beyond n are left as
  // they were.
  const size_t n = std::min({i, box.size(), scaled.size()});
  offset = static_cast<float>(vmin);
  if (vmax <= vmin) {
    // nothing above the minimum in the peak: no scale can be formed
    scale = 0.0f;
    std::fill(scaled.begin(), scaled.begin() + static_cast<std::ptrdiff_t>(n), 0);
    return;
  }
  // With a minimum of -20 and a peak maximum of 180 the scale is 50, so a pixel of 30 becomes
  // 2500. A pixel outside the peak may exceed 10000 when it is brighter than the peak.
  scale = 10000.0f / static_cast<float>(vmax - vmin);
  for (size_t k = 0; k < n; ++k)
    scaled[k] = static_cast<int>(static_cast<float>(box[k] - vmin) * scale + 0.5f);
}

// Codes 4 and 5 print ivalue, codes 6 and 8 print rvalue, and the other codes ignore both.
void PACKSTAT(std::ostream& out, int pack, int code, int films, int default_films, int film, int ivalue,
              float rvalue) {
  if (films == 0) films = default_films;
  // A single film gets a blank instead of a letter. In a pack of several, film 1 is A and film 2
  // is B. The default must be filled in before this is used.
  auto letter = [&](int f) { return f <= 1 ? (films <= 1 ? ' ' : 'A') : static_cast<char>('A' + f - 1); };
  std::string msg;
  switch (code) {
    case 1: msg = "*** Pack not in generate file ***"; break;
    case 2: msg = "*** Previous film in pack not measured ***"; break;
    case 3: msg = "*** No image file for this pack ***"; break;
    case 4: msg = strf("*** Only %2d Fiducials found ***", ivalue); break;
    case 5: msg = strf("*** Only %3d Reflections found for refinement of central film region ***", ivalue); break;
    case 6: msg = strf("*** Residual in centre of film too HIGH (%5.1f) ***", rvalue); break;
    case 7: msg = "*** Too few reflections found For refinement of film ***"; break;
    case 8: msg = strf("*** Residual over whole film too HIGH (%5.1f) ***", rvalue); break;
    case 9: msg = "*** Too many reflections in generate FILE ***"; break;
    default: msg = "*** Unspecified error in processing FILM ***"; break;
  }
  out << strf("%5d%c", pack, letter(film)) << std::string(10, ' ') << msg << '\n';
  // The films after the failed one are reported as not processed. With 3 films and a failure on
  // film 1, the message line for A is followed by lines for B and C.
  for (int f = film + 1; f <= films; ++f)
    out << strf("%5d%c", pack, letter(f)) << std::string(10, ' ') << "*** Film not processed ***\n";
}

}  // namespace rav::integrate
