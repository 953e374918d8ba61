// The completeness analysis of COMPLETE: packs, the walk over the merged
// list, the summary and the five tables.
#include <algorithm>
#include <cmath>
#include <string>

#include "blocks.hpp"
#include "complete.hpp"
#include "limits.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "reflist.hpp"
#include "strategy_output.hpp"
#include "strategy_request.hpp"
#include "uniqgen.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

// Turns the merged strategy records into completeness counts and prints them. analyse_segments
// clears the counts, cuts the sorted segments into packs, sizes the per-pack tables and then feeds
// the records in merged order to a Walker, which gathers one unique reflection at a time and books
// its multiplicities when the next one starts. The results travel in a StrategyCounts, which
// report_analysis prints either as a short summary or, through print_full_statistics, as tables.
// The full print empties the counts, so they can be printed in full only once per analysis.
// HKLINLIST stands apart and only compares indices.
constexpr int kLabel = 18;   // width of the row labels of the tables
// Must equal the width of what pack_label returns (2 + 5 + 4 + 5 = 16), or the numbers no longer
// stand under their angles.
constexpr int kColumn = 16;  // width of one pack column

// A real as Fortran's Fw.0 writes it: the whole number and a point.
std::string f0(double v, int w) { return strf("%*.0f.", w - 1, v); }

// A pack's range as the tables show it: less 360 per earlier run, and less
// 360 more when the start then lies above 180.
std::string pack_label(const PackRange& k) {
  // Phi runs on by 360 degrees per run in the counts. A pack of run 2 starting at 560 becomes 200
  // here, which is above 180, so it is shown as -160. Both ends move together on the test of the
  // start alone, so the width of the pack is kept and the end may be shown above 180.
  double a = k.start - 360.0 * (k.run - 1), b = k.end - 360.0 * (k.run - 1);
  if (a > 180.0) {
    a -= 360.0;
    b -= 360.0;
  }
  return "  " + f0(a, 5) + " to " + f0(b, 5);
}

// Pads to kLabel but does not cut: a longer text would push the columns of its row to the right.
std::string label(const std::string& text) {
  std::string s = text;
  if (static_cast<int>(s.size()) < kLabel) s.resize(static_cast<size_t>(kLabel), ' ');
  return s;
}

// One segment's range as its heading line shows it.
void shown_range(const UserSegment& g, double& a, double& b) {
  a = g.start - 360.0 * (g.run - 1);
  b = g.end - 360.0 * (g.run - 1);
  if (a > 180.0) {
    a -= 360.0;
    b -= 360.0;
  }
}

// The observations of the reflection being counted.
struct Current {
  // False before the first unique record and after one outside the resolution range. Together with
  // skip it separates records to be passed over silently from those reported as extra.
  bool active = false;  // a unique reflection in range is being counted
  bool skip = false;    // its generated records are passed over (out of range)
  std::int16_t h = 0, k = 0, l = 0;
  int bin = 0;
  bool acentric = false;
  int nobs = 0;
  bool over = false;  // the MULTMAX message was given
  // pack and sign run in parallel, one entry per observation in the order read. Only the first
  // nobs entries mean anything. Pack numbers are 0-based here and printed from 1.
  std::array<int, MULTMAX> pack{};
  std::array<std::int16_t, MULTMAX> sign{};
};

// Counts the merged list record by record into the StrategyCounts it refers to. The packs must be
// complete before construction, because the phi table is built from them, and the per-pack tables
// must be sized before the first generated record. A reflection is booked in the multiplicity and
// anomalous tables only by close, which the next unique record calls; after the last record the
// caller has to call it.
class Walker {
 public:
  Walker(rav::core::Program& p, StrategyCounts& c)
      : u_(p.units),
        c_(c),
        debug_(p.units.debug(DEBUG_COMPLETE)),
        nprint_(p.units.DEBUGLEVEL[DEBUG_COMPLETE]) {
    // the packs by whole degrees of phi: phi lies in the first pack whose
    // start and end, each to the nearest integer, have start <= phi < end
    if (c.packs.empty()) return;
    // The table starts at the lowest rounded start of the packs, so that negative phi values can
    // be looked up too.
    lo_ = nint(c.packs.front().start);
    int hi = lo_;
    for (const PackRange& k : c.packs) {
      lo_ = std::min(lo_, nint(k.start));
      hi = std::max(hi, nint(k.end));
    }
    // Degrees that no pack covers, such as a gap between two segments, stay at -1.
    of_phi_.assign(static_cast<size_t>(std::max(0, hi - lo_)), -1);
    // Filled from the last pack to the first so that the earlier pack wins where two overlap: with
    // packs 0 to 10 and 5 to 15, phi 7 goes to the first. The end degree is left out, so with
    // packs 0 to 5 and 5 to 10, phi 5 belongs to the second. A pack whose ends round to the same
    // degree receives nothing.
    for (int i = static_cast<int>(c.packs.size()) - 1; i >= 0; --i) {
      const PackRange& k = c.packs[static_cast<size_t>(i)];
      for (int f = nint(k.start); f < nint(k.end); ++f) of_phi_[static_cast<size_t>(f - lo_)] = i;
    }
  }

  // Gives the 0-based pack of a phi in whole degrees, or -1 both outside the table and in a gap.
  // Callers must test for -1 before using it as an index.
  int pack_of(int phi) const {
    const int i = phi - lo_;
    return i >= 0 && i < static_cast<int>(of_phi_.size()) ? of_phi_[static_cast<size_t>(i)] : -1;
  }

  void unique_record(const std::int16_t* r, double d2) {
    // The previous reflection has to be booked before cur_ is overwritten, or its multiplicity and
    // anomalous pair would be lost.
    close();
    cur_ = Current{};
    // A reflection outside the limits does not enter nuniq, so it does not lower the completeness.
    // Setting skip makes its generated records pass silently instead of being counted as extra.
    if (d2 < c_.lo || d2 > c_.hi) {
      u_.log_line(strf(" Rejected sinthl limits %6d%6d%6d%6d", r[3], r[0], r[1], r[2]));
      cur_.skip = true;
      return;
    }
    // With lo 0 and a width of 0.01, a 1/d^2 of 0.025 falls in bin 3. A value exactly at the upper
    // limit divides out to NBINS and would give bin 9; the clamp below puts it in bin 8. If both
    // limits coincide the width is 0 and everything goes to bin 1.
    int bin = c_.width > 0.0 ? 1 + static_cast<int>((d2 - c_.lo) / c_.width) : 1;
    if (bin < 1 || bin > NBINS) {
      bin = std::clamp(bin, 1, NBINS);
      u_.log_line(strf(" IBIN,HKL %4d%6d%6d%6d", bin, r[0], r[1], r[2]));
    }
    cur_.active = true;
    cur_.h = r[0];
    cur_.k = r[1];
    cur_.l = r[2];
    cur_.bin = bin;
    cur_.acentric = r[4] == 1;
    ++c_.nuniq;
    ++c_.uniq_bin[static_cast<size_t>(bin - 1)];
    if (cur_.acentric) {
      ++c_.nacen;
      ++c_.acen_bin[static_cast<size_t>(bin - 1)];
    }
  }

  void generated_record(const std::int16_t* r) {
    if (cur_.skip) return;
    // Generated records must directly follow the unique record with their indices. One that comes
    // before the first unique record, or whose indices differ, only raises nextra and leaves the
    // current reflection as it was.
    if (!cur_.active || r[0] != cur_.h || r[1] != cur_.k || r[2] != cur_.l) {
      ++c_.nextra;
      u_.log_line(strf(" EXTRA REFLECTION %6d%6d%6d", r[0], r[1], r[2]));
      return;
    }
    // This is only reported: the record goes on to be counted by its phi word like the others.
    if (r[3] != GENERATED_RECORD) {
      u_.msg(" *** ERROR, ADATA2 is not an generated Record");
      u_.msg(strf(" ADATA1=%8.2f%8.2f%8.2f%8.2f%8.2f%8.2f", static_cast<double>(cur_.h),
                  static_cast<double>(cur_.k), static_cast<double>(cur_.l), -999.0,
                  cur_.acentric ? 1.0 : 0.0, 0.0));
      u_.msg(strf(" ADATA2=%8.2f%8.2f%8.2f%8.2f%8.2f%8.2f", static_cast<double>(r[0]),
                  static_cast<double>(r[1]), static_cast<double>(r[2]), static_cast<double>(r[3]),
                  static_cast<double>(r[4]), static_cast<double>(r[5])));
    }
    const int ipack = pack_of(r[4]);
    if (ipack < 0) return;  // recorded outside the segments analysed
    // Stops before pack and sign overflow. It also keeps the multiplicity at or below MULTMAX, the
    // last column of ntimes. Further observations enter no count at all, not even obs_pack, and
    // the message comes once per reflection.
    if (cur_.nobs == MULTMAX) {
      if (!cur_.over) {
        u_.msg(" *** ERROR ***");
        u_.msg(strf("   There are more than %d observations of a reflection.", MULTMAX));
        u_.msg("   Change parameter MULTMAX  and recompile");
        cur_.over = true;
        c_.capped = true;
      }
      return;  // the tables hold MULTMAX observations of a reflection
    }
    cur_.pack[static_cast<size_t>(cur_.nobs)] = ipack;
    cur_.sign[static_cast<size_t>(cur_.nobs)] = r[5];
    ++cur_.nobs;
    ++c_.nobs;
    ++c_.obs_pack[static_cast<size_t>(ipack)];
    // Only the first observation makes the reflection predicted, and its pack gets the credit. The
    // sum of newpred_pack over the packs therefore equals npred, which the cumulative column of
    // the first table relies on.
    if (cur_.nobs == 1) {
      ++c_.npred;
      ++c_.pred_bin[static_cast<size_t>(cur_.bin - 1)];
      ++c_.newpred_pack[static_cast<size_t>(ipack)];
      ++c_.newpred_bin[static_cast<size_t>(ipack)][static_cast<size_t>(cur_.bin - 1)];
    }
  }

  // Step 4: the multiplicity table and the anomalous pair of the reflection.
  void close() {
    // A reflection with no observation in the packs appears in no multiplicity row; it still
    // counts in nuniq. Nothing here marks the reflection as booked, so a second call without a new
    // unique record would count it twice.
    if (!cur_.active || cur_.nobs == 0) return;
    const int npacks = static_cast<int>(c_.packs.size());
    // the different packs, each with the observations up to it
    int ndiff = 0;
    std::array<int, MULTMAX> dpack{}, cum{};
    // Joins neighbouring observations in the same pack and carries the running total forward. This
    // needs the observations of a reflection in ascending pack order, since equal packs are only
    // recognised next to each other and the ranges filled below run from one pack up to the next.
    for (int i = 0; i < cur_.nobs; ++i) {
      const int pk = cur_.pack[static_cast<size_t>(i)];
      if (ndiff > 0 && dpack[static_cast<size_t>(ndiff - 1)] == pk) {
        ++cum[static_cast<size_t>(ndiff - 1)];
        continue;
      }
      if (ndiff == MAXDIFF) {
        u_.msg(" *** ERROR ***");
        u_.msg(" The limit on the number of different packs on which a ");
        u_.msg("   reflection can be observed ");
        u_.msg(strf("   (currently %d) has been exceeded", MAXDIFF));
        u_.msg(" Recompile the program increasing parameter MAXDIFF");
        c_.capped = true;
        break;
      }
      dpack[static_cast<size_t>(ndiff)] = pk;
      cum[static_cast<size_t>(ndiff)] = (ndiff > 0 ? cum[static_cast<size_t>(ndiff - 1)] : 0) + 1;
      ++ndiff;
    }
    // Between one pack and the next the multiplicity stays the same, and the last value holds to
    // the final pack. With 8 packs and observations in packs 2, 2 and 5 (0-based), dpack is 2, 5
    // and cum is 2, 3: ntimes of packs 2 to 4 gains one at multiplicity 2, and packs 5 to 7 gain
    // one at multiplicity 3.
    for (int i = 0; i < ndiff; ++i) {
      const int upto = i + 1 < ndiff ? dpack[static_cast<size_t>(i + 1)] : npacks;
      const int m = cum[static_cast<size_t>(i)];
      for (int j = dpack[static_cast<size_t>(i)]; j < upto; ++j) {
        ++c_.ntimes[static_cast<size_t>(j)][static_cast<size_t>(m)];
        if (listing()) u_.msg(strf(" Set up NTIMES for pack %4d", j + 1));
      }
      c_.maxmult = std::max(c_.maxmult, m);
    }
    // If both Friedel signs occur, some neighbours must differ, so one pass over adjacent pairs is
    // enough, as in 1, 1, 2. The break counts the reflection once however often the sign changes.
    if (cur_.acentric && cur_.nobs >= 2) {
      for (int i = 1; i < cur_.nobs; ++i)
        if (cur_.sign[static_cast<size_t>(i)] != cur_.sign[static_cast<size_t>(i - 1)]) {
          ++c_.nanom;
          ++c_.anom_bin[static_cast<size_t>(cur_.bin - 1)];
          break;
        }
    }
    if (debug_ && nlisted_ < nprint_) {
      ++nlisted_;
      u_.msg(strf(" Refl%5d%5d%5d Mult,Ipack%4d%5d Ndiffpack,Nmult%4d%4d", cur_.h, cur_.k, cur_.l,
                  cur_.nobs, cur_.pack[0] + 1, ndiff,
                  ndiff > 0 ? cum[static_cast<size_t>(ndiff - 1)] : 0));
      std::string jp = " Jpack";
      for (int i = 0; i < ndiff; ++i) jp += strf("%5d", dpack[static_cast<size_t>(i)] + 1);
      u_.msg(jp);
    }
  }

  // The limit counts reflections, not lines: nlisted_ rises only when close books an observed one,
  // so the record lines go on until that many have been listed.
  bool listing() const { return debug_ && nlisted_ < nprint_; }

 private:
  rav::core::Units& u_;
  StrategyCounts& c_;
  bool debug_;
  int nprint_;
  int nlisted_ = 0;
  int lo_ = 0;
  // Pack index for each whole degree of phi, element 0 standing for lo_; -1 where there is no
  // pack.
  std::vector<int> of_phi_;
  Current cur_;
};

void heading(rav::core::Units& u, std::initializer_list<const char*> lines) {
  u.msg("");
  for (const char* l : lines) u.msg(std::string(" ") + l);
}

// The pack ranges of one block of columns.
std::string angle_row(const StrategyCounts& c, size_t b, size_t e) {
  std::string row = label(" Angle");
  for (size_t j = b; j < e; ++j) row += pack_label(c.packs[j]);
  return row;
}

// Per resolution bin: its D, the reflections of `all`, those of `part`
// and their percentage, in columns of the given widths.
void bin_rows(rav::core::Units& u, const StrategyCounts& c, const std::array<long, NBINS>& all,
              const std::array<long, NBINS>& part, int w1, int w2, int w3) {
  for (int k = 1; k <= NBINS; ++k) {
    const auto i = static_cast<size_t>(k - 1);
    u.msg(strf(" %5.2f%*ld%*ld%*.1f", c.bin_limit(k), w1, all[i], w2, part[i], w3,
               all[i] > 0 ? 100.0 * part[i] / all[i] : 0.0));
  }
}

}  // namespace

double StrategyCounts::bin_limit(int k) const {
  // The upper edge of bin k in 1/d^2, turned back into a spacing. With lo 0 and hi 0.25 the width
  // is 0.03125, so bin 2 ends at 4.00 Angstrom and bin 8 at 2.00. The test avoids dividing by zero
  // when the edge is 0.
  const double v = lo + k * width;
  return v > 0.0 ? 1.0 / std::sqrt(v) : 0.0;
}

void analyse_segments(rav::core::Program& p, const MergedList& m, std::vector<UserSegment> segs,
                      bool quiet, StrategyCounts& c) {
  auto& u = p.units;
  const bool debug = u.debug(DEBUG_COMPLETE);
  const bool lines = !quiet || debug;
  const Orient& o = p.block<Orient>();
  const double wave = p.block<RotPar>().WAVELENGTH;
  const InverseD2 q(p.block<Crystal>(), wave);
  // Whatever an earlier analysis left is dropped here, so counts do not add up over successive
  // calls.
  c = StrategyCounts{};
  c.held = true;
  // step 1: the bins and the packs
  c.lo = (o.DSTMIN / wave) * (o.DSTMIN / wave);
  // DSTMAX divided by the wavelength is 1/d, and its square is the scale the bins use. At a
  // wavelength of 1.0, a DSTMAX of 0.5 gives 0.25, that is 2 Angstrom.
  c.hi = (o.DSTMAX / wave) * (o.DSTMAX / wave);
  c.width = (c.hi - c.lo) / NBINS;
  // Packs are numbered in the order of the segments, and the cumulative tables read that order as
  // increasing rotation. Segments whose starts round to the same degree keep the order they were
  // given in. segs is a copy, so the caller's list is not reordered.
  std::stable_sort(segs.begin(), segs.end(), [](const UserSegment& a, const UserSegment& b) {
    return nint(a.start) < nint(b.start);
  });
  if (debug) u.msg(" The following predicted reflections will be included in the analysis");
  int run = 0;
  bool full = false;
  for (const UserSegment& g : segs) {
    if (lines) {
      if (g.run != run) u.msg(strf(" Run number%3d", g.run));
      double a = 0.0, b = 0.0;
      shown_range(g, a, b);
      u.msg(
          strf(" From phi=%7.1f to%7.1f tabulating statistics in steps of%5.1f degrees (STEP "
               "keyword)",
               a, b, g.step));
    }
    run = g.run;
    const float step = g.step > 0.0f ? g.step : 5.0f;
    // (a count beyond MAXPAX only reaches the cap below: a range too long
    // for an int saturates in nint and is not counted up past it)
    int n = nint((g.end - g.start) / step);
    // Adds a short last pack when rounding went down. From 0 to 92 in steps of 5 the quotient 18.4
    // gives 18, which reaches only 90, so a 19th pack covers 90 to 92. From 0 to 93 the quotient
    // 18.6 already gives 19. A range whose end is not above its start yields no packs.
    if (n <= MAXPAX && static_cast<float>(n) * step + g.start < g.end) ++n;
    for (int i = 1; i <= n && !full; ++i) {
      if (static_cast<int>(c.packs.size()) == MAXPAX) {
        u.msg(strf(" ** ERROR, Number of Packs Exceeds Parameter MAXPAX (%3d) ", MAXPAX));
        u.msg(" Change MAXPAX in code and recompile");
        u.msg(strf(" The analysis goes on with the first%5d packs", MAXPAX));
        // full also keeps later segments from adding packs, though their heading lines are still
        // printed.
        c.capped = full = true;
        break;
      }
      // Each edge is worked out from the segment's start rather than from the previous edge, so
      // rounding does not build up. The last pack ends exactly at the segment's end, even when
      // that makes it shorter or longer than a step.
      const float a = g.start + static_cast<float>(i - 1) * step;
      c.packs.push_back({a, i == n ? g.end : g.start + static_cast<float>(i) * step, g.run});
    }
  }
  if (debug) u.msg(strf("%6zu Packs generated in TOTAL", c.packs.size()));
  // The tables take their size from the final number of packs and must be in place before the
  // walk, which indexes them by pack without checking.
  const size_t np = c.packs.size();
  c.obs_pack.assign(np, 0);
  c.newpred_pack.assign(np, 0);
  c.newpred_bin.assign(np, {});
  c.ntimes.assign(np, {});
  // step 2: from the first record inside the resolution range
  Walker w(p, c);
  auto record = [&](long i) {
    // Record numbers start at 1, so number 1 lies at word 0 of the store and number 3 at word 2 *
    // STRATWORDS.
    return m.store.data() + (m.ips[static_cast<size_t>(i)] - 1) * STRATWORDS;
  };
  // Leading entries outside the resolution limits are passed without a log line; later ones are
  // logged by unique_record. If no entry is inside, first reaches m.n, the walk is empty and the
  // counts stay 0.
  long first = 0;
  for (; first < m.n; ++first) {
    const std::int16_t* r = record(first);
    const double d2 = q(r[0], r[1], r[2]);
    if (d2 >= c.lo && d2 <= c.hi) break;
  }
  // steps 2 to 4
  for (long i = first; i < m.n; ++i) {
    const std::int16_t* r = record(i);
    if (w.listing())
      u.msg(strf(" Next record read: %6d%6d%6d%6d%6d%6d", r[0], r[1], r[2], r[3], r[4], r[5]));
    if (r[3] == UNIQUE_RECORD)
      w.unique_record(r, q(r[0], r[1], r[2]));
    else
      w.generated_record(r);
  }
  // No further unique record follows to close the last reflection, so it has to be booked here.
  w.close();
  if (c.capped) u.msg(" *** The analysis goes on with what was counted within these limits");
}

void print_full_statistics(rav::core::Program& p, StrategyCounts& c) {
  auto& u = p.units;
  const StrategyRequest& s = p.block<StrategyRequest>();
  const size_t np = c.packs.size();
  u.msg("");
  u.msg(strf(" These segments contain%7ld predicted reflections and%7ld unique reflections", c.nobs,
             c.npred));
  u.msg(strf(" This is%6.1f percent of the unique data for this spacegroup.", c.completeness()));
  u.msg("         =====");
  if (s.ANOM) u.msg(strf(" Completeness of anomalous pairs is%6.1f%%", c.anomalous()));
  if (c.nextra > 0)
    show_block(p, {"", " ***** WARNING *****", " *******************",
                   strf("%7ld predicted reflections  that are not in list of unique reflections.",
                        c.nextra),
                   " This can arise if the predicted reflections are to a higher (or lower) "
                   "resolution",
                   " than the unique reflections",
                   " Extra reflections have all been ignored in following analysis"});
  // table 1
  heading(u, {"UNIQUE DATA AS A FUNCTION OF ROTATION RANGE",
              "===========================================",
              "For each rotation range the total number of reflections within that",
              "range and the cumulative number of unique reflections generated is listed"});
  u.msg("                ==========");
  // Kept outside the loop over blocks so that the running total carries on from one block of
  // columns to the next. At the last pack it equals npred, and the percentage there equals the
  // overall completeness.
  long cumulative = 0;
  for (size_t b = 0; b < np; b += PACKSPERROW) {
    // The last block may be narrower: 10 packs give blocks of 4, 4 and 2 columns.
    const size_t e = std::min(np, b + PACKSPERROW);
    std::string number = label(" Number"), unique = label(" Number unique"),
                pct = label(" %age unique");
    for (size_t j = b; j < e; ++j) {
      cumulative += c.newpred_pack[j];
      number += strf("%*ld", kColumn, c.obs_pack[j]);
      unique += strf("%*ld", kColumn, cumulative);
      pct += strf("%*.1f", kColumn, c.nuniq > 0 ? 100.0 * cumulative / c.nuniq : 0.0);
    }
    u.msg("");
    u.msg(angle_row(c, b, e));
    u.msg(number);
    u.msg(unique);
    u.msg(pct);
  }
  // table 2
  heading(u, {"MULTIPLICITIES", "==============",
              "For each oscillation range the number of reflections predicted once,twice,",
              "three times etc are listed. these numbers  are cumulative"});
  u.msg("                                                ==========");
  for (size_t b = 0; b < np; b += PACKSPERROW) {
    const size_t e = std::min(np, b + PACKSPERROW);
    u.msg("");
    u.msg(angle_row(c, b, e));
    u.msg(" Multiplicity");
    for (int mlt = 1; mlt <= c.maxmult; ++mlt) {
      std::string row = label(strf("%5d", mlt));
      for (size_t j = b; j < e; ++j)
        row += strf("%*ld", kColumn, c.ntimes[j][static_cast<size_t>(mlt)]);
      u.msg(row);
    }
    std::string mean = label(" Mean multiplicity");
    for (size_t j = b; j < e; ++j) {
      // The mean is over reflections seen at least once up to this pack; unseen ones do not pull
      // it down. Ten seen once and ten seen twice give 30 / 20 = 1.5.
      double sum = 0.0, n = 0.0;
      for (int mlt = 1; mlt <= c.maxmult; ++mlt) {
        sum += static_cast<double>(mlt) * c.ntimes[j][static_cast<size_t>(mlt)];
        n += static_cast<double>(c.ntimes[j][static_cast<size_t>(mlt)]);
      }
      mean += strf("%*.1f", kColumn, n > 0.0 ? sum / n : 0.0);
    }
    u.msg(mean);
  }
  // table 3
  heading(u, {"Breakdown as a Function of Resolution", "=====================================",
              "For each rotation range, the number of newly predicted unique reflections",
              "is listed as a function of resolution",
              "The D value given for each bin is the high resolution limit for that bin"});
  for (size_t b = 0; b < np; b += PACKSPERROW) {
    const size_t e = std::min(np, b + PACKSPERROW);
    std::string head = label(" D     angle");
    for (size_t j = b; j < e; ++j) head += pack_label(c.packs[j]);
    u.msg("");
    u.msg(head);
    for (int k = 1; k <= NBINS; ++k) {
      std::string row = label(strf(" %5.2f", c.bin_limit(k)));
      for (size_t j = b; j < e; ++j)
        row += strf("%*ld", kColumn, c.newpred_bin[j][static_cast<size_t>(k - 1)]);
      u.msg(row);
    }
  }
  // table 4
  heading(u, {"The number of unique reflections and the number and percentage of those",
              "predicted is given as a function of resolution.",
              "The D value given for each bin is the high resolution limit for that bin."});
  u.msg("");
  u.msg("   D   unique reflections   predicted reflections   percentage predicted");
  bin_rows(u, c, c.uniq_bin, c.pred_bin, 15, 24, 20);
  // table 5
  if (s.ANOM) {
    heading(u, {"ANOMALOUS DATA", "=============="});
    u.msg(strf(" A total of%7ld anomalous pairs have been predicted, out of a total", c.nanom));
    u.msg(strf(" possible of%7ld  ie%6.1f percent.", c.nacen, c.anomalous()));
    heading(u, {"The number of unique acentric reflections and the number and percentage of",
                "anomalous pairs predicted  is given as a function of resolution.",
                "The D value given for each bin is the high resolution limit for that bin."});
    u.msg("");
    u.msg("   D   unique acentric    generated anomalous pairs     percentage ");
    bin_rows(u, c, c.acen_bin, c.anom_bin, 13, 24, 22);
  }
  // Also sets held back to false, so the caller's counts no longer pass for a finished analysis.
  // Anything still needed from them must be read before this call.
  c = StrategyCounts{};
}

void report_analysis(rav::core::Program& p, CompleteSession& s, bool closing) {
  const StrategyRequest& st = p.block<StrategyRequest>();
  if (s.statsmode == 3) {
    print_full_statistics(p, s.counts);
  } else {
    const StrategyCounts& c = s.counts;
    const std::string summary =
        st.ANOM
            ? strf("These segments contain%6.1f%% of the possible anomalous pairs.", c.anomalous())
            : strf("These segments contain%6.1f%% of the unique data.", c.completeness());
    p.units.msg("");
    p.units.msg(" " + summary);
    p.units.msg(" Type \"STATS\" for full statistics");
    if (p.run.DISPACTIVE && !st.AUTO) {
      display_line(p, summary, 3);
      display_line(p, "Type \"STATS\" at prompt for full statistics.", 1);
    }
    // Both hints speak of completeness of the unique data, so they are left out when anomalous
    // pairs are the target.
    if (!st.ANOM) {
      if (st.AUTORANGE && st.NSEGAUTO == 1 && s.best < 99.0)
        show_block(p, {"", " ********************************************************************",
                       " It may be possible to get a higher completeness using two segments,",
                       " or a slightly greater rotation angle.",
                       " ********************************************************************"});
      // The suggested angle adds the padding to PHILAUE: 90 with a padding of 10 would print
      // 100.0.
      if (st.PHIPAD != 0.0f)
        show_block(
            p, {"", " It may be possible to get a slightly higher completeness (particularly at",
                " low resolution) for a larger rotation range.",
                strf(" Try: AUTO ROTATION%6.1f SEGMENT 1 to test this.", st.PHILAUE + st.PHIPAD)});
    }
  }
  // Placements tried during an automatic search stop here, so the overlap warning is not repeated
  // for each of them.
  if (!closing) return;
  show_block(p, {"", " ***** WARNING *****",
                 " The figures on completeness assume NO reflections are spatially overlapped",
                 " and no reflections are lost due to unmatched partials."});
  show_line(p, " Use the TESTGEN option to determine appropriate oscillation angles to avoid", 1);
  show_line(p, " spatial overlaps.", 1);
}

void HKLINLIST(const RefList& list, int n, std::span<const int> triples, int& found, int nlist) {
  if (nlist <= 0) return;
  std::array<int, 7> rec{};
  // The sign of n is dropped before the entry is unpacked; only the first three of the seven
  // values, the indices, are compared.
  UNPKREF(list, n < 0 ? -n : n, rec);
  found = 0;
  // The second test stops at the last complete triple if nlist promises more than the span holds:
  // with 7 integers and nlist 3, two triples are compared.
  for (int i = 0; i < nlist && 3 * static_cast<size_t>(i) + 2 < triples.size(); ++i) {
    const size_t b = 3 * static_cast<size_t>(i);
    if (triples[b] == rec[0] && triples[b + 1] == rec[1] && triples[b + 2] == rec[2]) {
      found = 1;
      return;
    }
  }
}

}  // namespace rav::geometry
