// The strategy's completeness analysis and its command loop.
//
// ROTATE hands COMPLETE the merged strategy records: each unique reflection
// (h, k, l, -999, 1 acentric / 0 centric, 0) followed by the generated
// records of the same indices (h, k, l, 9999, phi in whole degrees, Friedel
// sign 1 or 2). COMPLETE then reads commands at the "STRATEGY => " prompt:
// the user names rotation ranges (START ... END ..., RUN n), and RUN or GO
// analyses them: completeness of the unique data, multiplicities,
// completeness by resolution and of anomalous pairs, as a short summary or
// as five tables (STATS). AUTO tries every placement of segments of given
// sizes inside the generated range and keeps the best; TESTGEN runs the
// oscillation-angle test. EXIT, END or the end of input leave the loop.
//
// The analysis (analyse_segments) cuts each user segment into packs of its
// statistics step and counts, per pack, the observations and the unique
// reflections seen for the first time, per resolution bin (8 equal bins of
// 1/d^2) the unique, acentric, predicted and anomalous-pair counts, and per
// cumulative pack range how many reflections were seen once, twice, ...
// A generated record whose phi lies in none of the packs is not an
// observation of these segments.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ravelt/core/limits.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

struct RefList;

inline constexpr int NBINS = 8;                   // resolution bins of the analysis
inline constexpr int MULTMAX = 100;               // observations of one reflection counted
inline constexpr int MAXDIFF = 100;               // different packs of one reflection counted
inline constexpr int MAXPAX = rav::core::MAXPAX;  // packs of one analysis
inline constexpr int PACKSPERROW = 4;             // packs per block of table columns
inline constexpr int MAXSIZES = 100;              // sizes of an AUTO line

// A rotation range of the analysis, in the phi of the generated records.
struct UserSegment {
  float start = 0.0f, end = 0.0f;
  float step = 5.0f;    // statistics step: the pack width
  int run = 1;          // strategy run
  float offset = 0.0f;  // phi offset of the strategy segment it lies in
};

// One pack: a statistics step of a user segment.
struct PackRange {
  float start = 0.0f, end = 0.0f;
  int run = 1;
};

// The counts of one analysis.
struct StrategyCounts {
  bool held = false;  // an analysis has been counted and not yet cleared
  std::vector<PackRange> packs;
  double lo = 0.0, hi = 0.0, width = 0.0;  // 1/d^2 of the two resolution limits; bin width
  long nuniq = 0, nacen = 0, npred = 0, nanom = 0, nextra = 0, nobs = 0;
  std::array<long, NBINS> uniq_bin{}, acen_bin{}, pred_bin{}, anom_bin{};
  std::vector<long> obs_pack, newpred_pack;           // per pack
  std::vector<std::array<long, NBINS>> newpred_bin;   // per pack and bin
  std::vector<std::array<long, MULTMAX + 1>> ntimes;  // per cumulative pack range, by multiplicity
  int maxmult = 0;                                    // largest multiplicity seen
  bool capped = false;  // a table limit stopped some counting (reported)

  double completeness() const { return nuniq > 0 ? 100.0 * npred / nuniq : 0.0; }
  double anomalous() const { return nacen > 0 ? 100.0 * nanom / nacen : 0.0; }
  // The high-resolution limit (Angstrom) of bin k (1..NBINS).
  double bin_limit(int k) const;
};

// The merged list handed over by ROTATE.
struct MergedList {
  std::span<const std::int16_t> store;  // records of six words
  long n = 0;                           // merged entries
  std::span<const std::int32_t> ips;    // merged order, 1-based record numbers
};

// The working state of one COMPLETE session.
struct CompleteSession {
  std::vector<UserSegment> user;  // at most MAXSTRAT
  StrategyCounts counts;
  int statsmode = 0;   // 0 summary only; 3 full statistics after every analysis
  double best = 0.0;   // best completeness of the last automatic search
  bool error = false;  // the last line read had an input error (display prompt)
};

// Counts the merged list over `segs` (sorted by start here). With `quiet`
// the segment lines are left out (the placements of the automatic search),
// unless the COMP debug switch is on.
void analyse_segments(rav::core::Program& p, const MergedList& m, std::vector<UserSegment> segs,
                      bool quiet, StrategyCounts& c);

// The full statistics of `c` (summary lines and the five tables); the counts
// are then cleared.
void print_full_statistics(rav::core::Program& p, StrategyCounts& c);

// The summary of an analysis, its notes and the overlap warning (`closing`:
// not a placement of a running automatic search).
void report_analysis(rav::core::Program& p, CompleteSession& s, bool closing);

// The automatic search of the strategy block's AUTO settings.
void auto_search(rav::core::Program& p, const MergedList& m, CompleteSession& s);

// The command loop over the merged list.
void COMPLETE(rav::core::Program& p, std::span<const std::int16_t> store, long nentries,
              std::span<const std::int32_t> ips);

// Sets found to 1 when the indices of entry |n| of `list` equal one of the
// nlist triples of `triples` (three integers each), else to 0; nlist <= 0
// leaves found alone.
void HKLINLIST(const RefList& list, int n, std::span<const int> triples, int& found, int nlist);

}  // namespace rav::geometry
