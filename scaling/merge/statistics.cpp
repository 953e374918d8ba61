/*
 * Collects agreement statistics for averaged reflections and prints them as log tables. The
 * constructor derives the bin limits from the PassSums it is given; the add methods then find bins
 * with the which_bin functions and add raw sums through update_table or update_table_3. print has
 * tally_table turn those sums into R factors in place, so it must come last, and a bin may be
 * tallied just once. The keys of the job's statistics options decide which tables are filled and
 * which are printed.
 */
#include "statistics.hpp"

#include <algorithm>
#include <cmath>

#include "loggraph.hpp"

namespace kyp::scaling {

namespace {

// The 17 limits make 18 bins, because both ends are open: bin 0 lies below -8 and bin 17 starts at
// 100.
const int BIN_Q[17] = {-8, -6, -4, -3, -2, -1, 0, 1, 2, 3, 4, 6, 8, 10, 20, 50, 100};

// Bin i covers lim[i - 1] up to but not including lim[i]. Bin 0 takes what lies below lim[0] and
// bin nbins + 1 what reaches lim[nbins], so tables indexed by the result need nbins + 2 entries.
// The limits must ascend.
int which_bin_y(const std::vector<float>& lim, int nbins, float v) {
  if (v < lim[0]) return 0;
  for (int i = 1; i <= nbins; ++i)
    if (v < lim[i]) return i;
  return nbins + 1;
}

// A ratio of 2.5 passes the limits up to 2 and stops at 3, which is index 9; 150 passes them all
// and gives 17.
int which_bin_q(float v) {
  for (int i = 0; i < 17; ++i)
    if (v < float(BIN_Q[i])) return i;
  return 17;
}

// The limits ascend from the smallest d, so bin 1 is the shell of highest resolution. A d below
// lim[0] gives 0, and one at or beyond the last limit still lands in bin nbins, so there is no
// open bin at that end.
int which_bin_s(const std::vector<float>& lim, int nbins, float d) {
  for (int i = 0; i <= nbins; ++i)
    if (lim[i] > d) return i;
  return nbins;
}

// The bin must have been through tally_table, since the fields named as numerators hold finished
// ratios by then. The wide form adds n_means and redund, which mean something only for tables
// whose n_means is counted.
void print_wide_row(std::FILE* log, const bin_par& b, bool wide) {
  std::fprintf(log, "%12.4f%12.4f%12.4f%12.4f%12.1f%10d", b.r_fac_1_num, b.r_fac_2_num,
               b.r_fac_w_num, b.z_num, b.y_sum, b.n_terms);
  if (wide) std::fprintf(log, "%10d%7.2f", b.n_means, b.redund);
}

// One bin as the "ALL DATA" row (wide: with UNIQUE and REDUND).
void print_all_data(std::FILE* log, bin_par& b, bool wide) {
  tally_table(b);
  std::fprintf(log, "                              R1          R2          RW          Z"
                    "          < Y >    NTERMS%s\n\n", wide ? "    UNIQUE REDUND" : "");
  std::fprintf(log, "        ALL DATA      ");
  print_wide_row(log, b, wide);
  std::fprintf(log, "\n\n\n");
}

// Bins with float limits: intensities from the top with both open-ended
// rows, resolution shells from the lowest resolution without them.
void print_f_table(std::FILE* log, std::vector<bin_par>& bins, const std::vector<float>& lim,
                   int nbins, char kind, bool wide) {
  const char* head = kind == 'Y'   ? "         Intensity                       Figures of merit\n"
                     : kind == 'T' ? "   Sum of partialities minus 1           Figures of merit\n"
                     : wide        ? "         Resoluton                       Figures of merit\n"
                                   : "         Resolution                      Figures of merit\n";
  std::fprintf(log, "%s       Lower    Upper\n       limit    limit            R1          R2"
                    "          RW           Z         < Y >    NTERMS%s\n\n",
               head, wide ? "    UNIQUE REDUND" : "");
  // Every bin is tallied before a row is written, the ones without a row included. The sums are
  // gone afterwards, so the same table can't be printed twice or filled further.
  for (bin_par& b : bins) tally_table(b);
  if (kind == 'Y') {
    std::fprintf(log, wide ? "%12.2f    999999.99" : "%12.2f             ", lim[nbins]);
    print_wide_row(log, bins[nbins + 1], wide);
    std::fprintf(log, "\n");
    for (int i = nbins; i >= 1; --i) {
      std::fprintf(log, "%12.2f %12.2f", lim[i - 1], lim[i]);
      print_wide_row(log, bins[i], wide);
      std::fprintf(log, "\n");
    }
    std::fprintf(log, wide ? "     -999.99 %12.2f" : "             %12.2f", lim[0]);
    print_wide_row(log, bins[0], wide);
    std::fprintf(log, "\n\n\n");
  } else {
    // Resolution rows run from bin nbins down to 1 and print lim[i] first, because the larger d is
    // the lower resolution. Bin 0, for d below the first limit, has no row here.
    for (int i = nbins; i >= 1; --i) {
      std::fprintf(log, "%12.2f %12.2f", lim[i], lim[i - 1]);
      print_wide_row(log, bins[i], wide);
      std::fprintf(log, "\n");
    }
    std::fprintf(log, "\n\n");
  }
}

void print_fr_table(std::FILE* log, std::vector<bin_par>& bins, bool heading) {
  if (heading)
    std::fprintf(log, "       FRAME NUMBER           R1          R2          RW           Z          "
                      "< Y >        NTERMS\n\n");
  for (std::size_t f = 0; f < bins.size(); ++f) {
    bin_par& b = bins[f];
    tally_table(b);
    std::fprintf(log, "   %8d           %12.4f%12.4f%12.4f%12.4f%12.1f%15d\n", int(f), b.r_fac_1_num,
                 b.r_fac_2_num, b.r_fac_w_num, b.z_num, b.y_sum, b.n_terms);
  }
}

// An empty bin returns its sum, which is still 0, and so avoids a division by zero.
double ratio(const bin_par_2& b) { return b.n_terms ? b.sum / b.n_terms : b.sum; }

void print_2_f(std::FILE* log, const std::vector<bin_par_2>& bins, const std::vector<float>& lim,
               int nbins, char kind) {
  std::fprintf(log, "%s       Lower    Upper\n       limit    limit           RATIO    NTERMS\n\n",
               kind == 'Y'   ? "         Intensity             Figures of merit\n"
               : kind == 'S' ? "         Resoluton             Figures of merit\n"
                             : "         Partiality            Figures of merit\n");
  if (kind == 'Y') {
    std::fprintf(log, "%12.2f             %12.4f%10d\n", lim[nbins], ratio(bins[nbins + 1]),
                 bins[nbins + 1].n_terms);
    for (int i = nbins; i >= 1; --i)
      std::fprintf(log, "%12.2f %12.2f%12.4f%10d\n", lim[i - 1], lim[i], ratio(bins[i]), bins[i].n_terms);
    std::fprintf(log, "             %12.2f%12.4f%10d\n", lim[0], ratio(bins[0]), bins[0].n_terms);
  } else if (kind == 'S') {
    for (int i = nbins; i >= 1; --i)
      std::fprintf(log, "%12.2f %12.2f%12.4f%10d\n", lim[i], lim[i - 1], ratio(bins[i]), bins[i].n_terms);
  } else {
    // Partiality rows have fixed limits in steps of 0.1 taken from the row number, so lim and
    // nbins are not used for them. Bins 0 and 11, below 0 and from 1 up, are not printed.
    for (int i = 10; i >= 1; --i)
      std::fprintf(log, "%12.2f %12.2f%12.4f%10d\n", (i - 1) / 10.0, i / 10.0, ratio(bins[i]), bins[i].n_terms);
  }
  std::fprintf(log, "\n\n");
}

// The steps are 0.01 wide between -0.05 and 0.05 and 0.05 wide outside, which gives the finest
// division around a partiality sum of exactly 1.
const float BIN_PART_TOLER[47] = {-0.95f, -0.90f, -0.85f, -0.80f, -0.75f, -0.70f, -0.65f, -0.60f,
                                  -0.55f, -0.50f, -0.45f, -0.40f, -0.35f, -0.30f, -0.25f, -0.20f,
                                  -0.15f, -0.10f, -0.05f, -0.04f, -0.03f, -0.02f, -0.01f, 0.00f,
                                  0.01f,  0.02f,  0.03f,  0.04f,  0.05f,  0.10f,  0.15f,  0.20f,
                                  0.25f,  0.30f,  0.35f,  0.40f,  0.45f,  0.50f,  0.55f,  0.60f,
                                  0.65f,  0.70f,  0.75f,  0.80f,  0.85f,  0.90f,  0.95f};

// A value of 0.015 is first below 0.02 and gives bin 25; bin 47 takes everything from 0.95 up.
int which_bin_t(float v) {
  for (int i = 0; i < 47; ++i)
    if (v < BIN_PART_TOLER[i]) return i;
  return 47;
}

// Treats two measurements as one term and compares the first with their mean. For 110 and 90 the
// mean is 100 and d is 10, so the pair adds 10 to the R1 numerator and 100 to its denominator. The
// variances are added, and their sum must not be zero because it is a divisor. n_means is left
// alone, so tables filled here are printed in the narrow form.
void update_table_3(bin_par& b, float I1, float s1, float I2, float s2) {
  const double sigma2 = double(s1) * s1 + double(s2) * s2;
  const double Y = 0.5 * (double(I1) + I2), d = I1 - Y;
  b.n_terms += 1;
  b.y_sum += Y;
  b.r_fac_1_num += std::fabs(d);
  b.r_fac_1_den += std::fabs(Y);
  b.r_fac_2_num += d * d;
  b.r_fac_2_den += Y * Y;
  b.r_fac_w_num += d * d / sigma2;
  b.r_fac_w_den += Y * Y / sigma2;
  // The weight is 1 / sigma2, so weight times d * d / sigma2 is the square of d / sigma2; z_den
  // sums the weights.
  b.z_num += (d / sigma2) * (d / sigma2);
  b.z_den += 1.0 / sigma2;
}

// The I/sigma count table per shell (from the lowest resolution) with its
// "All" row; the column sums are left in col.
void print_isig_counts(std::FILE* log, const std::vector<ShellCounts>& shells,
                       const std::vector<float>& lim, int nbins, long* col) {
  std::fprintf(log, "\n\n     Shell            I/Sigma in resolution shells:\n");
  std::fprintf(log, "  Lower Upper      No. of reflections with I / Sigma less than\n");
  std::fprintf(log, "  limit limit        0        1        2        3        5       10       20"
                    "      >20    total\n\n");
  // shells[i] lies between lim[i] and lim[i + 1], one index lower than the matching bin from
  // which_bin_s. Counting i down starts the table at the lowest resolution.
  for (int i = nbins - 1; i >= 0; --i) {
    const ShellCounts& sc = shells[i];
    std::fprintf(log, "%6.2f%6.2f ", lim[i + 1], lim[i]);
    for (int c = 0; c < 8; ++c) {
      std::fprintf(log, "%9d", sc.isig[c]);
      // Sums are added to what col already holds, so the caller must pass nine zeroed entries. The
      // ninth receives the totals.
      col[c] += sc.isig[c];
    }
    std::fprintf(log, "%9d\n", sc.total);
    col[8] += sc.total;
  }
  std::fprintf(log, "     All     ");
  for (int c = 0; c < 9; ++c) std::fprintf(log, "%9ld", col[c]);
  std::fprintf(log, "\n");
}

}  // namespace

const char* const SPEC_LABELS[16] = {
    "H - even           ", "H - odd            ", "K - even           ", "K - odd            ",
    "L - even           ", "L - odd            ", "H + K - even       ", "H + K - odd        ",
    "K + L - even       ", "K + L - odd        ", "H + L - even       ", "H + L - odd        ",
    "H + K + L - even   ", "H + K + L - odd    ", "H, K, L - all even ", "H, K, L - all odd  "};

// The case numbers follow the order of SPEC_LABELS, and both must change together. The classes
// overlap: (2, 0, 0) passes every even test, so it is counted in eight classes. Cases 14 and 15
// are not complements, since mixed indices such as (1, 2, 3) pass neither.
int spec_hkl_test(int h, int k, int l, int c) {
  // Comparing the remainder with 0 also works for negative indices, where an odd x gives -1 and
  // not 1.
  auto even = [](int x) { return x % 2 == 0; };
  switch (c) {
    case 0: return even(h);
    case 1: return !even(h);
    case 2: return even(k);
    case 3: return !even(k);
    case 4: return even(l);
    case 5: return !even(l);
    case 6: return even(h + k);
    case 7: return !even(h + k);
    case 8: return even(k + l);
    case 9: return !even(k + l);
    case 10: return even(h + l);
    case 11: return !even(h + l);
    case 12: return even(h + k + l);
    case 13: return !even(h + k + l);
    case 14: return even(h) && even(k) && even(l);
    case 15: return !even(h) && !even(k) && !even(l);
    default: return 0;
  }
}

// The two extra bins hold the open ends of the intensity scale. The bin counts must be set before
// this is called, as the constructor does.
Stat3 Statistics::make_stat3() const {
  Stat3 t;
  t.y.assign(nbins_y_ + 2, bin_par{});
  t.s.assign(nbins_s_ + 2, bin_par{});
  return t;
}

// The pair is binned by its mean intensity and by d, with the same limits as the main tables, so
// rows for anomalous differences can be compared with the overall ones.
void Statistics::add_anomalous_pair(float I1, float s1, float I2, float s2, float d) {
  update_table_3(cross_.total, I1, s1, I2, s2);
  update_table_3(cross_.y[which_bin_y(lim_y_, nbins_y_, 0.5f * (I1 + I2))], I1, s1, I2, s2);
  update_table_3(cross_.s[which_bin_s(lim_s_, nbins_s_, d)], I1, s1, I2, s2);
}

// Adds the ratio of observed to calculated partiality to each selected table. p is a divisor and
// must not be zero. The table by partiality is filled on each call, while the other three depend
// on their keys.
void Statistics::add_partial_piece(const ScaleJob& job, float p, float r, float I, float d, int frame) {
  auto add = [&](bin_par_2& b) {
    b.sum += r / p;
    b.n_terms += 1;
  };
  // Bin 11 stands for p of 1 or more unless a limit above p is found. For p = 0.35 the first such
  // limit is 0.4, so bp is 4, the row from 0.3 to 0.4; a negative p gives 0.
  int bp = 11;
  for (int i = 0; i <= 10; ++i)
    if (p < 0.1f * i) {
      bp = i;
      break;
    }
  add(p2_p_[bp]);
  const int ky = job.stat_y.key, ks = job.stat_s.key, kf = job.stat_fr.key;
  // Pieces are binned with lim_y2_, whose scale comes from the mean intensity of the pieces and
  // not from that of the averaged reflections.
  if (ky == 2 || ky == 3) add(p2_y_[which_bin_y(lim_y2_, nbins_y_, I)]);
  if (ks == 2 || ks == 3) add(p2_s_[which_bin_s(lim_s_, nbins_s_, d)]);
  if ((kf == 2 || kf == 3 || kf == 5) && frame >= 0 && frame < int(p2_fr_.size())) add(p2_fr_[frame]);
}

// The intensity bin comes from ybin_value rather than from I, so a caller can keep all
// observations of a reflection in one bin by passing their mean.
void Statistics::add_stat3(Stat3& t, float I, float sigma, float Y, float d, float ybin_value) {
  update_table(t.total, I, sigma, Y);
  update_table(t.y[which_bin_y(lim_y_, nbins_y_, ybin_value)], I, sigma, Y);
  update_table(t.s[which_bin_s(lim_s_, nbins_s_, d)], I, sigma, Y);
}

void Statistics::print_stat3(std::FILE* log, Stat3& t, bool wide, bool with_y, bool with_s) {
  print_all_data(log, t.total, wide);
  if (with_y) print_f_table(log, t.y, lim_y_, nbins_y_, 'Y', wide);
  if (with_s) print_f_table(log, t.s, lim_s_, nbins_s_, 'S', wide);
}

void update_table(bin_par& b, float I, float sigma, float Y) {
  b.n_terms += 1;
  b.y_sum += I;
  const double d = double(I) - Y;
  b.r_fac_1_num += std::fabs(d);
  b.r_fac_1_den += std::fabs(double(I));
  b.r_fac_2_num += d * d;
  b.r_fac_2_den += double(I) * I;
  const double s2 = double(sigma) * sigma;
  b.r_fac_w_num += d * d / s2;
  b.r_fac_w_den += double(I) * I / s2;
  b.z_num += (d / s2) * (d / s2);
  b.z_den += 1.0 / s2;
}

// Replaces the raw sums by their final values. Observations 110 and 90 around a mean of 100 give
// R1 = 20 / 200 = 0.1. With sigma 10 the Z sums are both 0.02, and the factor N / (N - 1) = 2
// makes Z = sqrt(2) = 1.41. A second call would divide the results again.
void tally_table(bin_par& b) {
  const int N = b.n_terms;
  // An empty bin keeps its zero sums, and returning here avoids dividing by N.
  if (N == 0) {
    b.redund = 0;
    return;
  }
  b.y_sum /= N;
  b.r_fac_1_num = b.r_fac_1_den != 0 ? b.r_fac_1_num / b.r_fac_1_den : 0;
  b.r_fac_2_num = b.r_fac_2_den != 0 ? std::sqrt(b.r_fac_2_num / b.r_fac_2_den) : 0;
  b.r_fac_w_num = b.r_fac_w_den != 0 ? std::sqrt(b.r_fac_w_num / b.r_fac_w_den) : 0;
  // The factor N / (N - 1) needs at least two terms, so a bin with a single term reports 0.
  b.z_num = N >= 2 && b.z_den != 0 ? std::sqrt(double(N) / (N - 1) * b.z_num / b.z_den) : 0;
  // Terms per averaged reflection: 6 observations of 2 reflections give 3. Tables that do not
  // count n_means get 0.
  b.redund = b.n_means ? double(N) / b.n_means : 0;
}

Statistics::Statistics(const ScaleJob& job, const PassSums& sums) {
  // At least one bin is kept even when none is asked for, because the shell volume is divided by
  // this count and the limit arrays are indexed with it.
  nbins_y_ = std::max(job.stat_y.nbins, 1);
  nbins_s_ = std::max(job.stat_s.nbins, 1);
  y_.assign(nbins_y_ + 2, bin_par{});
  q_.assign(18, bin_par{});
  s_.assign(nbins_s_ + 2, bin_par{});
  fr_.assign(job.nframes(), bin_par{});
  frame_seen_.assign(job.nframes(), -1);
  shells_.assign(nbins_s_, ShellCounts{});
  // intensity limits: Ym 2^(i - h - 1)
  const double Ym = sums.y_count ? sums.y_sum / sums.y_count : 0;
  // The limits double from bin to bin around the mean. With 6 bins h is 3, and a mean of 800 gives
  // 100, 200, 400, 800, 1600 and 3200 above a first limit of 0.
  const int h = nbins_y_ / 2;
  lim_y_.assign(nbins_y_ + 2, 0.0f);
  for (int i = 1; i <= nbins_y_; ++i) lim_y_[i] = float(Ym * std::pow(2.0, i - h - 1));
  // resolution shells of equal reciprocal volume
  double dmin = sums.d_min, dmax = sums.d_max;
  // Without a resolution range the shells would have no volume. Missing data is replaced by d = 1,
  // and equal ends are spread by 0.01, so V stays above zero.
  if (sums.d_count == 0) dmin = dmax = 1;
  if (dmax == dmin) dmax = dmin + 0.01;
  const double pi = 3.14159265358979;
  const double V = (4.0 / 3.0) * pi * (1 / (dmin * dmin * dmin) - 1 / (dmax * dmax * dmax)) / nbins_s_;
  lim_s_.assign(nbins_s_ + 2, 0.0f);
  lim_s_[0] = float(dmin);
  lim_s_[nbins_s_] = float(dmax);
  // 1 / d^3 grows in equal steps from the low-resolution end. For d from 2 to 20 in two shells,
  // the middle limit has 1 / d^3 = 0.0625625, halfway between 0.000125 and 0.125, which is d =
  // 2.52.
  for (int i = 1; i < nbins_s_; ++i)
    lim_s_[i] = float(1.0 / std::cbrt((3.0 / (4 * pi)) *
                                      ((4.0 / 3.0) * pi / (dmax * dmax * dmax) + (nbins_s_ - i) * V)));
  const double vstar = job.frames.empty() ? 0 : std::fabs(cell_volume(job.frames[0].a_mat));
  int e = 0;
  if (vstar > 0)
    e = int(V / vstar / job.sb.lat / std::max(job.pg.n, 1) * 0.5 * (job.stat_anom.key == 1 ? 2 : 1));
  expected_.assign(nbins_s_, e);
  part_toler_.assign(48, bin_par{});
  // The size grows with the square of the frame count, so this table is built only for keys 4 and
  // 5. Like sym_ and spec_, it stays empty otherwise, and the add and print code tests for that
  // instead of the key.
  if (job.stat_fr.key == 4 || job.stat_fr.key == 5)
    fr_vs_fr_.assign(job.nframes(), std::vector<bin_par>(job.nframes()));
  cross_ = make_stat3();
  if (job.stat_sym.key == 1) sym_.assign(job.pg.ops.size(), make_stat3());
  if (job.stat_spec_hkl.key > 0) {
    spec_.assign(16, make_stat3());
    spec_shells_.assign(16, std::vector<ShellCounts>(nbins_s_));
  }
  const double Yp = sums.piece_count ? sums.piece_sum / sums.piece_count : 0;
  lim_y2_.assign(nbins_y_ + 2, 0.0f);
  for (int i = 1; i <= nbins_y_; ++i) lim_y2_[i] = float(Yp * std::pow(2.0, i - h - 1));
  p2_p_.assign(12, bin_par_2{});
  p2_y_.assign(nbins_y_ + 2, bin_par_2{});
  p2_s_.assign(nbins_s_ + 2, bin_par_2{});
  p2_fr_.assign(job.nframes(), bin_par_2{});
}

// Takes one averaged reflection: Y is its mean, error the error of that mean, and fulls holds the
// observations with oper running parallel to them. Shell counts are taken for every call,
// agreement sums only when at least two observations were used.
void Statistics::add_reflection(const ScaleJob& job, float Y, float error, float d,
                                const std::vector<full_reflex>& fulls, int n_used,
                                const int* reduced, const std::vector<int>& oper) {
  ++reflection_no_;
  if (error == 0)
    std::printf("ERROR !!!: esd == 0.  %d  %d  %d \n", reduced[0], reduced[1], reduced[2]);
  const int ky = job.stat_y.key, kq = job.stat_q.key, ks = job.stat_s.key, kf = job.stat_fr.key;
  const int by = which_bin_y(lim_y_, nbins_y_, Y);
  // A zero error goes to the open top bin, which avoids the division.
  const int bq = error != 0 ? which_bin_q(Y / error) : 17;
  const int bs = which_bin_s(lim_s_, nbins_s_, d);
  if (ks > 0) {  // shell statistics count every accepted reflection
    // Shell indices start at 0 while bins start at 1. A d below the first limit gives bin 0 and is
    // counted in shell 0, the one of highest resolution.
    int shell = bs - 1;
    if (shell < 0) shell = 0;
    ShellCounts& sc = shells_[shell];
    const int n = n_used;
    const int cls = n <= 4 ? n - 1 : n <= 6 ? 4 : n <= 8 ? 5 : n <= 10 ? 6 : n <= 20 ? 7 : 8;
    // With no used observation the class is -1 and redun is left alone, though the reflection is
    // still counted in the I/sigma table and the total.
    if (cls >= 0) sc.redun[cls]++;
    const float r = error != 0 ? Y / error : 0;
    // I/sigma counted into every class whose limit it is below (cumulative)
    auto count_isig = [r](ShellCounts& c) {
      const float lims[7] = {0, 1, 2, 3, 5, 10, 20};
      // A ratio of 2.5 adds one to the classes for 3, 5, 10 and 20. Only a ratio of 20 or more
      // fits no limit and goes to the last class, so the classes do not add up to the total.
      bool placed = false;
      for (int i = 0; i < 7; ++i)
        if (r < lims[i]) {
          c.isig[i]++;
          placed = true;
        }
      if (!placed) c.isig[7]++;
      c.total++;
    };
    count_isig(sc);
    for (std::size_t c = 0; c < spec_shells_.size(); ++c)
      if (spec_hkl_test(reduced[0], reduced[1], reduced[2], int(c))) count_isig(spec_shells_[c][shell]);
  }
  // Agreement sums: only reflections measured more than once.
  if (n_used < 2) return;
  // n_means goes up once per reflection, while n_terms goes up once per observation; tally_table
  // divides the two to get the redundancy.
  total.n_means++;
  if (ky == 1 || ky == 3) y_[by].n_means++;
  if (kq == 1 || kq == 3) q_[bq].n_means++;
  if (ks == 1 || ks == 3) s_[bs].n_means++;
  const bool with_t = job.stat_t.key == 1 && job.aver.addp == 1;
  std::vector<int> t_seen;
  // A reflection is added to each class whose condition it meets. All its observations go to the
  // bin of the mean Y, matching the n_means count taken just before them.
  for (std::size_t c = 0; c < spec_.size(); ++c) {
    if (!spec_hkl_test(reduced[0], reduced[1], reduced[2], int(c))) continue;
    spec_[c].total.n_means++;
    spec_[c].y[by].n_means++;
    spec_[c].s[bs].n_means++;
    for (const full_reflex& f : fulls)
      if (f.sig > 0) add_stat3(spec_[c], f.rint, f.sig, Y, d, Y);
  }
  if (!sym_.empty()) {
    // Each pair of observations is taken once, with j above i, and filed under the entry that the
    // lookup table gives for their two operators. Observations without an operator or with no
    // positive sigma are left out, because neither the lookup nor the weights could use them.
    for (std::size_t i = 0; i < fulls.size(); ++i)
      for (std::size_t j = i + 1; j < fulls.size(); ++j) {
        if (fulls[i].sig <= 0 || fulls[j].sig <= 0 || oper[i] < 0 || oper[j] < 0) continue;
        Stat3& t = sym_[job.pg.lookup[oper[i]][oper[j]]];
        const float I1 = fulls[i].rint, I2 = fulls[j].rint, s1 = fulls[i].sig, s2 = fulls[j].sig;
        update_table_3(t.total, I1, s1, I2, s2);
        update_table_3(t.y[which_bin_y(lim_y_, nbins_y_, 0.5f * (I1 + I2))], I1, s1, I2, s2);
        update_table_3(t.s[bs], I1, s1, I2, s2);
      }
  }
  for (std::size_t i = 0; i < fulls.size(); ++i) {
    const full_reflex& f = fulls[i];
    if (f.sig <= 0) continue;
    if (with_t) {
      const float v = f.sum_part - 1;
      const int bt = which_bin_t(v);
      // Observations of one reflection can fall into different tolerance bins, so n_means is
      // counted once for each bin it reaches. Three observations in bins 24, 24 and 26 add one to
      // bin 24 and one to bin 26.
      if (std::find(t_seen.begin(), t_seen.end(), bt) == t_seen.end()) {
        t_seen.push_back(bt);
        part_toler_[bt].n_means++;
      }
      update_table(part_toler_[bt], f.rint, f.sig, Y);
      if (v > -0.9f && v < -0.85f)
        std::fprintf(job.log, " %d %d %d %d \n", bt, reduced[0], reduced[1], reduced[2]);
    }
    // Each observation is compared directly with every other one instead of with the mean. Both
    // orders of a pair occur, so the entries [fa][fb] and [fb][fa] are filled, each with its own
    // observation's intensity and sigma.
    if (!fr_vs_fr_.empty())
      for (int fa : f.fr_involved)
        for (std::size_t j = 0; j < fulls.size(); ++j) {
          if (j == i || fulls[j].sig <= 0) continue;
          for (int fb : fulls[j].fr_involved)
            if (fa >= 0 && fb >= 0 && fa < int(fr_vs_fr_.size()) && fb < int(fr_vs_fr_.size()))
              update_table(fr_vs_fr_[fa][fb], f.rint, f.sig, fulls[j].rint);
        }
    update_table(total, f.rint, f.sig, Y);
    if (ky == 1 || ky == 3) update_table(y_[by], f.rint, f.sig, Y);
    if (kq == 1 || kq == 3) update_table(q_[bq], f.rint, f.sig, Y);
    if (ks == 1 || ks == 3) update_table(s_[bs], f.rint, f.sig, Y);
    if (kf == 1 || kf == 3 || kf == 4 || kf == 5) {
      // An observation put together from several frames counts in full for each of them, so the
      // n_terms of the frames can add up to more than the overall figure.
      for (int fr : f.fr_involved) {
        if (fr < 0 || fr >= static_cast<int>(fr_.size())) continue;
        update_table(fr_[fr], f.rint, f.sig, Y);
        // frame_seen_ holds the number of the last reflection counted for a frame. Two
        // observations on frame 7 therefore add two terms but a single mean, without clearing a
        // list for each reflection.
        if (frame_seen_[fr] != reflection_no_) {
          frame_seen_[fr] = reflection_no_;
          fr_[fr].n_means++;
        }
      }
    }
  }
}

// Writes the tables in a fixed order and tallies the bins on the way, which leaves the object
// holding results in place of sums. It must therefore be called once, after the last add call.
void Statistics::print(const ScaleJob& job) {
  std::FILE* log = job.log;
  banner(log, "                  S T A T I S T I C S");
  std::fprintf(log, " AGREEMENT STATISTICS FOR REFLECTIONS MEASURED MORE THAN ONCE:\n");
  std::fprintf(log, "  R1 = SUM(ABS(Y - YMEAN))/SUM(ABS(Y))\n");
  std::fprintf(log, "  R2 = SQRT(SUM((Y - YMEAN)**2)/SUM(Y**2))\n");
  std::fprintf(log, "  RW = SQRT(SUM(W*(Y - YMEAN)**2)/SUM(W*Y**2))\n");
  std::fprintf(log, "   Z = SQRT(CHISQ/(N - M)),    CHISQ = N*<CHISQ>,    <CHISQ> = "
                    "SUM(W*((Y - YMEAN)/SIGMA(Y))**2)/SUM(W)\n");
  std::fprintf(log, "   W = 1/SIGMA(Y)**2    OR    W = P(Y)/SIGMA(Y)**2,    WHERE  0 < P < 1  IS AN "
                    "ESTIMATED RELATIVE NORMAL PROBABILITY\n");
  std::fprintf(log, "\n <Y>    = mean intensity of reflections measured more than once.");
  std::fprintf(log, "\n NTERMS = number of reflections measured more than once.");
  std::fprintf(log, "\n UNIQUE = number of symmetry independent reflections reduced for the "
                    "NTERMS reflections.\n");
  begin_table(log, "OVERALL R-FACTORS");
  banner(log, "                  OVERALL R-FACTORS");
  print_all_data(log, total, true);
  end_table(log);

  const int ky = job.stat_y.key, kq = job.stat_q.key, ks = job.stat_s.key, kf = job.stat_fr.key;
  const bool anom = job.stat_anom.key == 1;
  if (anom) {
    begin_table(log, "R-FACTORS FOR ANOMALOUS DIFFERENCES");
    banner(log, "         R-FACTORS FOR ANOMALOUS DIFFERENCES");
    // The narrow form is used because update_table_3 does not count n_means, and the unique and
    // redundancy columns would show zeros.
    print_all_data(log, cross_.total, false);
    end_table(log);
  }
  if (ky == 1 || ky == 3) {
    banner(log, "             OVERALL R-FACTORS vs INTENSITY");
    std::fprintf(log, "\n$TABLE: OVERALL R-FACTOR and REDUNDANCY vs INTENSITY:\n");
    // The graph lines name table columns by number: 1 is the lower limit, 3 is R1 and 10 the
    // redundancy. Adding or moving a column means changing these numbers as well.
    std::fprintf(log, "$GRAPHS:Overall R-factor vs intensity:A:1,3:\n"
                      ":Avg redundancy vs intensity:A:1,10: $$\n");
    std::fprintf(log, "       Intensity range           R1          R2          RW           Z   "
                      "       <Y>      NTERMS    UNIQUE REDUND $$ $$\n");
    for (bin_par& b : y_) tally_table(b);
    const int n = nbins_y_;
    // The open ends are written as 999999.99 and -999.99 and not left blank, because a missing
    // entry would shift the later columns against the numbers in the graph lines.
    std::fprintf(log, "%12.2f    999999.99", lim_y_[n]);
    print_wide_row(log, y_[n + 1], true);
    std::fprintf(log, "\n");
    for (int i = n; i >= 1; --i) {
      std::fprintf(log, "%12.2f %12.2f", lim_y_[i - 1], lim_y_[i]);
      print_wide_row(log, y_[i], true);
      std::fprintf(log, "\n");
    }
    std::fprintf(log, "     -999.99 %12.2f", lim_y_[0]);
    print_wide_row(log, y_[0], true);
    std::fprintf(log, "\n\n\n");
    end_table(log);
    if (anom) {
      begin_table(log, "R-FACTORS FOR ANOMALOUS DIFFERENCES vs INTENSITY");
      banner(log, "   R-FACTORS FOR ANOMALOUS DIFFERENCES vs INTENSITY");
      print_f_table(log, cross_.y, lim_y_, nbins_y_, 'Y', false);
      end_table(log);
    }
  }
  if (kq > 0) {
    begin_table(log, "OVERALL R-FACTORS vs RATIO 'INTENSITY/ERROR'");
    banner(log, "        OVERALL R-FACTORS vs RATIO 'INTENSITY/ERROR'");
    std::fprintf(log, "     Intensity/Sigma                      Figures of merit\n");
    std::fprintf(log, "     Lower    Upper\n");
    std::fprintf(log, "     limit    limit      R1          R2          RW           Z         < Y >"
                      "    NTERMS    UNIQUE REDUND\n\n");
    for (bin_par& b : q_) tally_table(b);
    std::fprintf(log, "         %8d", BIN_Q[0]);
    print_wide_row(log, q_[0], true);
    std::fprintf(log, "\n");
    for (int i = 1; i < 17; ++i) {
      std::fprintf(log, "%8d %8d", BIN_Q[i - 1], BIN_Q[i]);
      print_wide_row(log, q_[i], true);
      std::fprintf(log, "\n");
    }
    std::fprintf(log, "%8d         ", BIN_Q[16]);
    print_wide_row(log, q_[17], true);
    std::fprintf(log, "\n\n\n");
    end_table(log);
  }
  if (ks == 1 || ks == 3) {
    banner(log, "        OVERALL R-FACTORS vs RESOLUTION");
    std::fprintf(log, "\n$TABLE: OVERALL R-FACTOR and REDUNDANCY vs RESOLUTION:\n");
    // Column 2 is the smaller d of each shell, since the rows print lim_s_[i] before lim_s_[i -
    // 1].
    std::fprintf(log, "$GRAPHS:Overall R-factor vs resolution:A:2,3:\n"
                      ":Avg redundancy vs resolution:A:2,10: $$\n");
    std::fprintf(log, "      Limiting resolution        R1          R2          RW           Z   "
                      "       <Y>      NTERMS    UNIQUE REDUND $$ $$\n");
    for (bin_par& b : s_) tally_table(b);
    for (int i = nbins_s_; i >= 1; --i) {
      std::fprintf(log, "%12.2f %12.2f", lim_s_[i], lim_s_[i - 1]);
      print_wide_row(log, s_[i], true);
      std::fprintf(log, "\n");
    }
    std::fprintf(log, "\n\n");
    end_table(log);
    if (anom) {
      begin_table(log, "R-FACTORS FOR ANOMALOUS DIFFERENCES vs RESOLUTION");
      banner(log, " R-FACTORS FOR ANOMALOUS DIFFERENCES vs RESOLUTION");
      print_f_table(log, cross_.s, lim_s_, nbins_s_, 'S', false);
      end_table(log);
    }
  }
  if (job.stat_t.key > 0 && job.aver.addp == 1) {
    const std::string title = "R-FACTORS vs \"SUM_OF_PARTIALITIES - 1\"";
    begin_table(log, title.c_str());
    banner(log, ("       " + title).c_str());
    std::vector<float> lim(BIN_PART_TOLER, BIN_PART_TOLER + 47);
    // Bin 47 has no upper limit of its own. The added 1.0 only fills the printed column and plays
    // no part in the binning.
    lim.push_back(1.0f);
    // rows from the highest bin down, each bin with its lower and upper limit
    std::fprintf(log, "   Sum of partialities minus 1           Figures of merit\n       Lower    Upper\n"
                      "       limit    limit            R1          R2          RW           Z"
                      "         < Y >    NTERMS    UNIQUE REDUND\n\n");
    for (int i = 47; i >= 1; --i) {
      tally_table(part_toler_[i]);
      std::fprintf(log, "%12.2f %12.2f", lim[i - 1], lim[i]);
      print_wide_row(log, part_toler_[i], true);
      std::fprintf(log, "\n");
    }
    std::fprintf(log, "\n\n");
    end_table(log);
  }
  if (kf == 1 || kf == 3 || kf == 4 || kf == 5) {
    banner(log, "                   R-FACTORS vs FRAME NUMBER");
    std::fprintf(log, "\n$TABLE: R-FACTOR vs FRAME NUMBER:\n");
    std::fprintf(log, "$GRAPHS:R-factor vs frame number:A:1,2: $$\n");
    std::fprintf(log, "       FRAME-NUMBER           R1          R2          RW           Z        "
                      "  <Y>          NTERMS $$ $$\n");
    for (std::size_t f = 0; f < fr_.size(); ++f) {
      bin_par& b = fr_[f];
      tally_table(b);
      std::fprintf(log, "   %8d           %12.4f%12.4f%12.4f%12.4f%12.1f%15d\n", int(f),
                   b.r_fac_1_num, b.r_fac_2_num, b.r_fac_w_num, b.z_num, b.y_sum, b.n_terms);
    }
    end_table(log);
    // One table per frame follows, each with a row for every frame. Without the frame against
    // frame option the outer list is empty and the loop does nothing.
    for (std::size_t f = 0; f < fr_vs_fr_.size(); ++f) {
      std::fprintf(log, "\n**********************************************************\n\n");
      std::fprintf(log, "     R-FACTORS FOR FRAME%5d vs FRAME NUMBER\n\n", int(f));
      std::fprintf(log, "**********************************************************\n\n\n");
      print_fr_table(log, fr_vs_fr_[f], true);
    }
  }
  if (job.stat_p.key > 0) {
    banner(log, "STATISTICS FOR RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY'");
    // Wraps one table with its start, banner and end marks, so that a body cannot leave a table
    // open.
    auto block = [&](const char* title, auto&& body) {
      begin_table(log, title);
      banner(log, title);
      body();
      end_table(log);
    };
    if (ky == 2 || ky == 3)
      block("RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs INTENSITY",
            [&] { print_2_f(log, p2_y_, lim_y2_, nbins_y_, 'Y'); });
    if (ks == 2 || ks == 3)
      block("RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs RESOLUTION",
            [&] { print_2_f(log, p2_s_, lim_s_, nbins_s_, 'S'); });
    if (kf == 2 || kf == 3 || kf == 5)
      block("RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs FRAME NUMBER", [&] {
        std::fprintf(log, "       FRAME NUMBER         RATIO     NTERMS   \n\n");
        for (std::size_t f = 0; f < p2_fr_.size(); ++f)
          std::fprintf(log, "   %8d           %12.4f%10d\n", int(f), ratio(p2_fr_[f]), p2_fr_[f].n_terms);
      });
    block("RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs CALCULATED PARTIALITY",
          [&] { print_2_f(log, p2_p_, lim_s_, 10, 'P'); });
    block("OBSERVED PARTIALITY vs CALCULATED PARTIALITY", [&] {
      std::fprintf(log, "         Partiality             Figures of merit\n       Lower    Upper\n"
                        "       limit    limit           RATIO    NTERMS\n\n");
      // Multiplying the mean ratio by the centre of the bin turns it back into an observed
      // partiality. Bin 4 has its centre at 7 / 20 = 0.35, so a ratio of 1.1 is printed as 0.385.
      for (int i = 10; i >= 1; --i)
        std::fprintf(log, "%12.2f %12.2f%12.4f%10d\n", (i - 1) / 10.0, i / 10.0,
                     ratio(p2_p_[i]) * (2 * i - 1) / 20.0, p2_p_[i].n_terms);
    });
  }
  if (ks > 0) {
    begin_table(log, "RESOLUTION SHELL STATISTICS");
    static const char stars[] = "**********************************************************";
    std::fprintf(log, "%s\n        RESOLUTION SHELL STATISTICS                       \n\n%s\n", stars,
                 stars);
    std::fprintf(log, "     Shell            Summary of observation redundancies by shells:\n");
    std::fprintf(log, "  Lower Upper      No. of reflections with given No. of observations\n");
    std::fprintf(log, "  limit limit        0        1        2        3        4      5-6      7-8"
                      "     9-12    13-19      >19    total\n\n");
    // Entry 0 sums the missing reflections, 1 to 9 the redundancy classes and 10 the found
    // reflections.
    long col[11] = {};
    for (int i = nbins_s_ - 1; i >= 0; --i) {
      const ShellCounts& sc = shells_[i];
      // The expected count is an estimate, so a shell can hold more reflections than expected; the
      // difference is then taken as 0.
      const int missing = std::max(0, expected_[i] - sc.total);
      std::fprintf(log, "%6.2f %6.2f%9d", lim_s_[i + 1], lim_s_[i], missing);
      col[0] += missing;
      for (int c = 0; c < 9; ++c) {
        std::fprintf(log, "%9d", sc.redun[c]);
        col[c + 1] += sc.redun[c];
      }
      std::fprintf(log, "%9d\n", sc.total);
      col[10] += sc.total;
    }
    std::fprintf(log, "      All    ");
    for (long c : col) std::fprintf(log, "%9ld", c);
    std::fprintf(log, "\n");
    // The same as percentages of the expected unique count E of a shell;
    // the "All" row divides by the found and missing reflections together,
    // so its last column is the overall completeness C.
    auto pct = [](long n, int E) { return E > 0 ? 100.0 * n / E : 0.0; };
    std::fprintf(log, "\n\n     Shell            Summary of observation redundancies by shells:\n");
    std::fprintf(log, "  Lower Upper      %% of reflections with given No. of observations\n");
    std::fprintf(log, "  limit limit        0        1        2        3        4      5-6      7-8"
                      "     9-12    13-19      >19    total\n\n");
    for (int i = nbins_s_ - 1; i >= 0; --i) {
      const ShellCounts& sc = shells_[i];
      const int E = expected_[i];
      std::fprintf(log, "%6.2f %6.2f%9.2f", lim_s_[i + 1], lim_s_[i], pct(std::max(0, E - sc.total), E));
      for (int c = 0; c < 9; ++c) std::fprintf(log, "%9.2f", pct(sc.redun[c], E));
      // Capped at 100 for the same reason. The class columns are not capped.
      std::fprintf(log, "%9.2f\n", std::min(100.0, pct(sc.total, E)));
    }
    // One percent of found and missing together. With 180 found and 20 missing W is 2, and C
    // becomes 90.
    const double W = double(col[0] + col[10]) / 100;
    std::fprintf(log, "      All    ");
    for (long c : col) std::fprintf(log, "%9.2f", W > 0 ? c / W : 0.0);
    std::fprintf(log, "\n");
    const double C = W > 0 ? col[10] / W : 0.0;
    long icol[9] = {};
    print_isig_counts(log, shells_, lim_s_, nbins_s_, icol);
    std::fprintf(log, "\n\n     Shell            I/Sigma in resolution shells:\n");
    std::fprintf(log, "  Lower Upper      %% of reflections with I / Sigma less than\n");
    std::fprintf(log, "  limit limit        0        1        2        3        5       10       20"
                      "      >20    total\n\n");
    for (int i = nbins_s_ - 1; i >= 0; --i) {
      const ShellCounts& sc = shells_[i];
      const int E = expected_[i];
      std::fprintf(log, "%6.2f%6.2f ", lim_s_[i + 1], lim_s_[i]);
      for (int c = 0; c < 8; ++c) std::fprintf(log, "%9.2f", pct(sc.isig[c], E));
      std::fprintf(log, "%9.2f\n", std::min(100.0, pct(sc.total, E)));
    }
    // the classes as shares of the found reflections, scaled to C
    const double per = C > 0 ? icol[8] / C : 0.0;
    std::fprintf(log, "     All     ");
    for (int c = 0; c < 8; ++c) std::fprintf(log, "%9.2f", per > 0 ? icol[c] / per : 0.0);
    std::fprintf(log, "%9.2f\n", C);
    end_table(log);
  }
  if (!sym_.empty()) {
    begin_table(log, "R-FACTORS FOR SYMMETRY OPERATORS");
    banner(log, "        R-FACTORS FOR SYMMETRY OPERATORS");
    // The entries of sym_ follow the order of the point group operators, which is how a name is
    // matched to a table. The index test covers a list of names shorter than the operators.
    for (std::size_t k = 0; k < sym_.size(); ++k) {
      std::fprintf(log, "\n\nSYMMETRY OPERATOR:%s\n", k < job.pg.names.size() ? job.pg.names[k].c_str() : "");
      if (sym_[k].total.n_terms == 0) std::fprintf(log, "NO RELEVANT REFLECTIONS FOUND\n\n");
      else print_stat3(log, sym_[k], false, true, true);
    }
    end_table(log);
  }
  if (!spec_.empty()) {
    begin_table(log, "R-FACTORS FOR SPECIAL REFLECTIONS");
    banner(log, "          R-FACTORS FOR SPECIAL REFLECTIONS");
    // Data is collected for all 16 classes, but only the conditions listed in the job are printed.
    // Numbers outside 0 to 15 are passed over because they would index beyond the tables.
    for (int c : job.spec_conditions) {
      if (c < 0 || c >= 16) continue;
      std::fprintf(log, "\n\nSPECIAL REFLECTION:  %s \n\n", SPEC_LABELS[c]);
      if (spec_[c].total.n_terms == 0) {
        std::fprintf(log, "NO RELEVANT REFLECTIONS FOUND\n\n");
        continue;
      }
      print_stat3(log, spec_[c], true, true, true);
      // I/sigma per shell of the class: counts, then percentages of each shell
      long col[9] = {};
      print_isig_counts(log, spec_shells_[c], lim_s_, nbins_s_, col);
      std::fprintf(log, "\n");
      std::fprintf(log, "\n\n     Shell            I/Sigma in resolution shells:\n");
      std::fprintf(log, "  Lower Upper      %% of reflections with I / Sigma less than\n");
      std::fprintf(log, "  limit limit        0        1        2        3        5       10       20"
                        "      >20\n\n");
      for (int i = nbins_s_ - 1; i >= 0; --i) {
        const ShellCounts& sc = spec_shells_[c][i];
        std::fprintf(log, "%6.2f%6.2f ", lim_s_[i + 1], lim_s_[i]);
        // These percentages refer to the reflections found in the shell, not to an expected count,
        // because expected_ covers whole shells and not a single index class.
        for (int q = 0; q < 8; ++q) std::fprintf(log, "%9.2f", sc.total ? 100.0 * sc.isig[q] / sc.total : 0.0);
        std::fprintf(log, "\n");
      }
      std::fprintf(log, "     All     ");
      for (int q = 0; q < 8; ++q) std::fprintf(log, "%9.2f", col[8] ? 100.0 * col[q] / col[8] : 0.0);
      std::fprintf(log, "\n");
    }
    end_table(log);
  }
}

// Prints one row per frame and then the column sums. Both ref_per_frame and job.table_rej must
// have an entry for every frame.
void print_table_rej(const ScaleJob& job, const std::vector<int>& ref_per_frame) {
  std::FILE* log = job.log;
  banner(log, "        REJECTED OBSERVATIONS vs FRAMES");
  std::fprintf(log, "\nReasons for rejection, listed in decreasing order of importance:\n\n");
  std::fprintf(log, "LIST     - LISTed in a file with reflections to be rejected\n");
  std::fprintf(log, "NOTADD   - partial reflections canNOT be ADDed to make a full reflection,\n");
  std::fprintf(log, "           because of the sum-of-partialities tolerance or because one of the\n");
  std::fprintf(log, "           partial reflections was flagged by RESL, HKL, FLAG, SIG or NOTPRED.\n");
  std::fprintf(log, "RESL     - outside RESolution Limits\n");
  std::fprintf(log, "HKL      - forbidden by space group\n");
  std::fprintf(log, "FLAG     - FLAGged as \"bad\" after integration\n");
  std::fprintf(log, "SIG      - below SIGma-cutoff\n");
  std::fprintf(log, "NOTPRED  - NOT PREDicted by this program\n");
  std::fprintf(log, "PARTL    - below PARTiality Limit\n");
  std::fprintf(log, "EL       - reflection, close to the rotation axis,  Enters and Leaves the Ewald\n");
  std::fprintf(log, "           sphere during the same oscillation range\n");
  std::fprintf(log, "SO1      - Statistical Outliers, when different parts (corrected by calculated "
                    "partiality) of the same full reflection\n           are averaged\n");
  std::fprintf(log, "SO2      - Statistical Outliers, when different symmetry-related full "
                    "reflections\n           are averaged\n");
  std::fprintf(log, "\n\n");
  std::fprintf(log, "FRAME #    TOTAL                                        REJECTED\n\n");
  std::fprintf(log, "                   LIST  NOTADD    RESL     HKL    FLAG     SIG NOTPRED   PARTL"
                    "      EL     SO1     SO2   TOTAL    %%\n\n");
  long sum[13] = {};
  for (int f = 0; f < job.nframes(); ++f) {
    const rejection_type& r = job.table_rej[f];
    // The order of these values must match the column headings above: the observation count comes
    // first, the reasons follow, and the total of rejections is last, where the percentage reads
    // it as v[12].
    const int v[13] = {ref_per_frame[f], r.list, r.notadd, r.res, r.hkl, r.flag2, r.sig,
                       r.nonpred, r.part_lim, r.el, r.rej_01, r.rej, r.total};
    for (int i = 0; i < 13; ++i) sum[i] += v[i];
    const double pct = v[0] ? 100.0 * v[12] / v[0] : 0.0;
    std::fprintf(log, "%7d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d  %5.1f \n", f, v[0], v[1], v[2],
                 v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], pct);
  }
  // The overall percentage comes from the summed counts, so large frames weigh more than in a mean
  // of the row percentages. 10 of 100 and 0 of 300 give 2.5, not 5.
  const double pct = sum[0] ? 100.0 * sum[12] / sum[0] : 0.0;
  std::fprintf(log, "\nTOTAL%10ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld  %5.1f\n", sum[0],
               sum[1], sum[2], sum[3], sum[4], sum[5], sum[6], sum[7], sum[8], sum[9], sum[10],
               sum[11], sum[12], pct);
}

}  // namespace kyp::scaling
