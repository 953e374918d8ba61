#include "statistics.hpp"

#include <algorithm>
#include <cmath>

#include "loggraph.hpp"

namespace kyp::scaling {

namespace {

const int BIN_Q[17] = {-8, -6, -4, -3, -2, -1, 0, 1, 2, 3, 4, 6, 8, 10, 20, 50, 100};

int which_bin_y(const std::vector<float>& lim, int nbins, float v) {
  if (v < lim[0]) return 0;
  for (int i = 1; i <= nbins; ++i)
    if (v < lim[i]) return i;
  return nbins + 1;
}

int which_bin_q(float v) {
  for (int i = 0; i < 17; ++i)
    if (v < float(BIN_Q[i])) return i;
  return 17;
}

int which_bin_s(const std::vector<float>& lim, int nbins, float d) {
  for (int i = 0; i <= nbins; ++i)
    if (lim[i] > d) return i;
  return nbins;
}

void print_wide_row(std::FILE* log, const bin_par& b, bool wide) {
  std::fprintf(log, "%12.4f%12.4f%12.4f%12.4f%12.1f%10d", b.r_fac_1_num, b.r_fac_2_num,
               b.r_fac_w_num, b.z_num, b.y_sum, b.n_terms);
  if (wide) std::fprintf(log, "%10d%7.2f", b.n_means, b.redund);
}

}  // namespace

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

void tally_table(bin_par& b) {
  const int N = b.n_terms;
  if (N == 0) {
    b.redund = 0;
    return;
  }
  b.y_sum /= N;
  b.r_fac_1_num = b.r_fac_1_den != 0 ? b.r_fac_1_num / b.r_fac_1_den : 0;
  b.r_fac_2_num = b.r_fac_2_den != 0 ? std::sqrt(b.r_fac_2_num / b.r_fac_2_den) : 0;
  b.r_fac_w_num = b.r_fac_w_den != 0 ? std::sqrt(b.r_fac_w_num / b.r_fac_w_den) : 0;
  b.z_num = N >= 2 && b.z_den != 0 ? std::sqrt(double(N) / (N - 1) * b.z_num / b.z_den) : 0;
  b.redund = b.n_means ? double(N) / b.n_means : 0;
}

Statistics::Statistics(const ScaleJob& job, const PassSums& sums) {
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
  const int h = nbins_y_ / 2;
  lim_y_.assign(nbins_y_ + 2, 0.0f);
  for (int i = 1; i <= nbins_y_; ++i) lim_y_[i] = float(Ym * std::pow(2.0, i - h - 1));
  // resolution shells of equal reciprocal volume
  double dmin = sums.d_min, dmax = sums.d_max;
  if (sums.d_count == 0) dmin = dmax = 1;
  if (dmax == dmin) dmax = dmin + 0.01;
  const double pi = 3.14159265358979;
  const double V = (4.0 / 3.0) * pi * (1 / (dmin * dmin * dmin) - 1 / (dmax * dmax * dmax)) / nbins_s_;
  lim_s_.assign(nbins_s_ + 2, 0.0f);
  lim_s_[0] = float(dmin);
  lim_s_[nbins_s_] = float(dmax);
  for (int i = 1; i < nbins_s_; ++i)
    lim_s_[i] = float(1.0 / std::cbrt((3.0 / (4 * pi)) *
                                      ((4.0 / 3.0) * pi / (dmax * dmax * dmax) + (nbins_s_ - i) * V)));
  const double vstar = job.frames.empty() ? 0 : std::fabs(cell_volume(job.frames[0].a_mat));
  int e = 0;
  if (vstar > 0)
    e = int(V / vstar / job.sb.lat / std::max(job.pg.n, 1) * 0.5 * (job.stat_anom.key == 1 ? 2 : 1));
  expected_.assign(nbins_s_, e);
}

void Statistics::add_reflection(const ScaleJob& job, float Y, float error, float d,
                                const std::vector<full_reflex>& fulls, int n_used,
                                const int* reduced) {
  ++reflection_no_;
  if (error == 0)
    std::printf("ERROR !!!: esd == 0.  %d  %d  %d \n", reduced[0], reduced[1], reduced[2]);
  const int ky = job.stat_y.key, kq = job.stat_q.key, ks = job.stat_s.key, kf = job.stat_fr.key;
  const int by = which_bin_y(lim_y_, nbins_y_, Y);
  const int bq = error != 0 ? which_bin_q(Y / error) : 17;
  const int bs = which_bin_s(lim_s_, nbins_s_, d);
  if (ks > 0) {  // shell statistics count every accepted reflection
    int shell = bs - 1;
    if (shell < 0) shell = 0;
    ShellCounts& sc = shells_[shell];
    const int n = n_used;
    const int cls = n <= 4 ? n - 1 : n <= 6 ? 4 : n <= 8 ? 5 : n <= 10 ? 6 : n <= 20 ? 7 : 8;
    if (cls >= 0) sc.redun[cls]++;
    const float r = error != 0 ? Y / error : 0;
    const float lims[7] = {0, 1, 2, 3, 5, 10, 20};
    bool placed = false;
    for (int i = 0; i < 7; ++i)
      if (r < lims[i]) {
        sc.isig[i]++;
        placed = true;
      }
    if (!placed) sc.isig[7]++;
    sc.total++;
  }
  // Agreement sums: only reflections measured more than once.
  if (n_used < 2) return;
  total.n_means++;
  if (ky == 1 || ky == 3) y_[by].n_means++;
  if (kq == 1 || kq == 3) q_[bq].n_means++;
  if (ks == 1 || ks == 3) s_[bs].n_means++;
  for (const full_reflex& f : fulls) {
    if (f.sig <= 0) continue;
    update_table(total, f.rint, f.sig, Y);
    if (ky == 1 || ky == 3) update_table(y_[by], f.rint, f.sig, Y);
    if (kq == 1 || kq == 3) update_table(q_[bq], f.rint, f.sig, Y);
    if (ks == 1 || ks == 3) update_table(s_[bs], f.rint, f.sig, Y);
    if (kf == 1 || kf == 3 || kf == 4 || kf == 5) {
      for (int fr : f.fr_involved) {
        if (fr < 0 || fr >= static_cast<int>(fr_.size())) continue;
        update_table(fr_[fr], f.rint, f.sig, Y);
        if (frame_seen_[fr] != reflection_no_) {
          frame_seen_[fr] = reflection_no_;
          fr_[fr].n_means++;
        }
      }
    }
  }
}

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
  static const char head1[] = "                              R1          R2          RW          Z";
  begin_table(log, "OVERALL R-FACTORS");
  banner(log, "                  OVERALL R-FACTORS");
  tally_table(total);
  std::fprintf(log, "%s          < Y >    NTERMS    UNIQUE REDUND\n\n", head1);
  std::fprintf(log, "        ALL DATA      ");
  print_wide_row(log, total, true);
  std::fprintf(log, "\n\n\n");
  end_table(log);

  const int ky = job.stat_y.key, kq = job.stat_q.key, ks = job.stat_s.key, kf = job.stat_fr.key;
  if (ky == 1 || ky == 3) {
    banner(log, "             OVERALL R-FACTORS vs INTENSITY");
    std::fprintf(log, "\n$TABLE: OVERALL R-FACTOR and REDUNDANCY vs INTENSITY:\n");
    std::fprintf(log, "$GRAPHS:Overall R-factor vs intensity:A:1,3:\n"
                      ":Avg redundancy vs intensity:A:1,10: $$\n");
    std::fprintf(log, "       Intensity range           R1          R2          RW           Z   "
                      "       <Y>      NTERMS    UNIQUE REDUND $$ $$\n");
    for (bin_par& b : y_) tally_table(b);
    const int n = nbins_y_;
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
    long col[11] = {};
    for (int i = nbins_s_ - 1; i >= 0; --i) {
      const ShellCounts& sc = shells_[i];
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
    std::fprintf(log, "\n\n     Shell            I/Sigma in resolution shells:\n");
    std::fprintf(log, "  Lower Upper      No. of reflections with I / Sigma less than\n");
    std::fprintf(log, "  limit limit        0        1        2        3        5       10       20"
                      "      >20    total\n\n");
    long icol[9] = {};
    for (int i = nbins_s_ - 1; i >= 0; --i) {
      const ShellCounts& sc = shells_[i];
      std::fprintf(log, "%6.2f%6.2f ", lim_s_[i + 1], lim_s_[i]);
      for (int c = 0; c < 8; ++c) {
        std::fprintf(log, "%9d", sc.isig[c]);
        icol[c] += sc.isig[c];
      }
      std::fprintf(log, "%9d\n", sc.total);
      icol[8] += sc.total;
    }
    std::fprintf(log, "     All     ");
    for (long c : icol) std::fprintf(log, "%9ld", c);
    std::fprintf(log, "\n");
    end_table(log);
  }
}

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
    const int v[13] = {ref_per_frame[f], r.list, r.notadd, r.res, r.hkl, r.flag2, r.sig,
                       r.nonpred, r.part_lim, r.el, r.rej_01, r.rej, r.total};
    for (int i = 0; i < 13; ++i) sum[i] += v[i];
    const double pct = v[0] ? 100.0 * v[12] / v[0] : 0.0;
    std::fprintf(log, "%7d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d  %5.1f \n", f, v[0], v[1], v[2],
                 v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], pct);
  }
  const double pct = sum[0] ? 100.0 * sum[12] / sum[0] : 0.0;
  std::fprintf(log, "\nTOTAL%10ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld%8ld  %5.1f\n", sum[0],
               sum[1], sum[2], sum[3], sum[4], sum[5], sum[6], sum[7], sum[8], sum[9], sum[10],
               sum[11], sum[12], pct);
}

}  // namespace kyp::scaling
