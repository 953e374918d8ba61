// fracmatch's partial-fraction analysis of one pair and the summary file.
#include <cmath>
#include <iostream>
#include <vector>

#include "fortran_format.hpp"
#include "fracmatch.hpp"

namespace kyp::fracmatch {

namespace {

// Both limits of the middle bin belong to it: -2 and 2 give bin 2, while -5 gives bin 1 and 5
// gives bin 3.
int bin_of(float d) {
  if (d < -5.0f) return 0;
  if (d < -2.0f) return 1;
  if (d <= 2.0f) return 2;
  if (d <= 5.0f) return 3;
  return 4;
}

}  // namespace

// Goes through films A, B and C and returns from the first one that passes the tests. A break
// rejects the pair, a continue tries the next film. The weight is set only on success, and 99
// marks a rejection because a real fraction lies between 0 and 1.
float analyse(const Partial& r1, const Partial& r2, float& weight, float scal, Anal& a) {
  constexpr float pi100 = 0.0314159f;
  const int P = r1.P;
  for (std::size_t i = 0; i < 3; ++i) {
    const float I1 = static_cast<float>(r1.I[i]);
    // The scaled intensity is cut back to a whole number, 1.5 * 333 becoming 499, while the scaled
    // sigma keeps its decimals.
    const float I2 = std::trunc(scal * static_cast<float>(r2.I[i]));
    const float S1 = static_cast<float>(r1.S[i]);
    const float S2 = scal * static_cast<float>(r2.S[i]);
    // Absence is tested on the stored integers, since scaling would alter the -9999. If only a
    // sigma is absent the next film is tried; if an intensity is absent too, or this is film C,
    // the pair is rejected.
    if (r1.S[i] == -9999 || r2.S[i] == -9999) {
      if (i == 2 || r1.I[i] == -9999 || r2.I[i] == -9999) break;
      continue;
    }
    const float sdfa = a.SDFA;
    // With SDFA at 5, an intensity of 400 with a sigma of 100 is too weak (500 > 400). A weak film
    // rejects the pair outright; the next film is not consulted.
    if (sdfa * S1 > I1 || sdfa * S2 > I2) break;
    const float It = I1 + I2;
    const float St = std::sqrt(S1 * S1 + S2 * S2);
    if (sdfa * St > It) break;
    // Intensities read as integers can both be 0 (with sigmas of 0): such a
    // pair has no fraction (0/0), nor has one with nothing in a pack.
    if (!(I1 > 0.0f && I2 > 0.0f)) break;
    // P is a percentage, turned into an angle by pi / 100: P = 50 gives 0.5 and P = 25 gives
    // 0.146. The cosine is even, so the sign of P has no effect.
    const float fcalc = 0.5f - 0.5f * std::cos(pi100 * static_cast<float>(P));
    // E joins the relative errors of I1 and of the total. For I1 = 300, S1 = 30, I2 = 100, S2 = 10
    // it is 0.127; fobs is 0.75, so with P = 50 D is -1.96, bin 2, and the weight is 0.78.
    const float E = std::sqrt(S1 * S1 / (I1 * I1) + St * St / (It * It));
    const float fobs = I1 / It;
    const float D = (fcalc - fobs) / E;
    ++a.bins[static_cast<std::size_t>(bin_of(D))];
    weight = 0.1f / E;
    return fobs;
  }
  ++a.rejected;
  return 99.0f;
}

// The initial call opens the file and needs Gen already filled by the reader. Later calls add a
// column header when the layout has changed, then one line for the run, taken from f.sum and
// f.ref.
void summ(Fracmatch& f, bool initial) {
  const Keys& k = f.k;
  const Gen& g = f.gen;
  if (initial) {
    const std::string name = f.file_name("SUMMARY");
    f.summary_name = kyp::output_name(name);
    f.summary.open(f.summary_name.writing, std::ios::out | std::ios::trunc);
    if (!f.summary) {
      f.out.t(" Cannot open the summary file " + name + "\n");
      throw FracStop("", 1);
    }
    if (!k.brief) f.out.p(" Summary file " + name + " opened\n");
    auto file_lines = [&](const char* which, const std::string& file, int i) {
      // Trailing blanks are cut; for a name of blanks alone the search returns npos, and npos + 1
      // wraps to 0, giving an empty string.
      f.summary << " " << which << "VESPIN FILE:" << file.substr(0, file.find_last_not_of(' ') + 1)
                << "\n TITLE VESPIN FILE:" << g.title[static_cast<std::size_t>(i)] << "\n"
                << fortran_fmt("(' IDENTIFIER: ',A8)", g.ident[static_cast<std::size_t>(i)]);
    };
    file_lines("", k.file1, 0);
    if (k.twofiles) file_lines("SECOND ", k.file2, 1);
    f.summary << " Parameters from GENERATE file       A     B      C  alpha   beta  gamma\n\n"
              << "    PHIX    PHIY    PHIZ   ETA  DIVV  DIVH\n";
    const rav::geometry::Cell cell = getcel(g.amat, g.wavelength, f.out);
    f.summary << fortran_fmt("(1X,30X,6F7.2)", cell[0], cell[1], cell[2], cell[3], cell[4], cell[5])
              << "\n"
              << fortran_fmt("(2X,3(F7.3,1X),3(F5.2,1X))", g.misset[0], g.misset[1], g.misset[2],
                             g.mosaic, g.divv, g.divh)
              << "\n\n";
    f.summary.flush();
    return;
  }
  // step 1: the refined cell parameters
  static const char* cellab[6] = {"      A", "      B", "      C", "   ALPH", "   BETA", "   GAMM"};
  // A parameter tied to another (flag above 0) gets a column as well as a refined one (-1); FIX or
  // a flag of 0 removes it.
  std::vector<int> refined;
  for (int i = 0; i < 6; ++i)
    if (!k.FIX[static_cast<std::size_t>(i)] && g.flags[static_cast<std::size_t>(i)] != 0)
      refined.push_back(i);
  const int n = static_cast<int>(refined.size());
  // step 2
  const int nlim = std::fabs(f.sum.phi_first - f.sum.phi_last) < 0.001f ? 1 : 2;
  const int beam = k.BEAM;
  // steps 3 and 4: a column header when the columns change
  if (beam != f.nstr || k.FIX != f.stfcell || nlim != f.nlimst) {
    f.nstr = beam;
    f.stfcell = k.FIX;
    f.nlimst = nlim;
    f.out.t(" NLIM = " + std::to_string(nlim) + "\n");
    // These pieces are Fortran formats without their opening; the "('" is put in front below,
    // together with the blanks.
    std::string t1 = "            DISTRIBUTION OF ')", t2 = "    CALCULATED-OBSERVED FRACTIONS')";
    std::string t3 = "('  PACKS";
    t3 += nlim == 1 ? "    PHI " : "   PHIS    PHIE ";
    t3 += "   NREF    PHIX     PHIY     PHIZ";
    if (beam == 1) t3 += "   ETA";
    if (beam == 2) t3 += "  GAMV  GAMH";
    for (int i : refined) t3 += cellab[i];
    t3 += "   rmsr     -5   -2   2    5')";
    // Shifts the two titles past the optional columns: two phi values, no beam column and three
    // cell parameters give 8 + 0 + 21 = 29 blanks.
    const int blanks = (nlim == 2 ? 8 : 0) + (beam == 1 || beam == 2 ? 6 : 0) + 7 * n;
    t1 = "('" + std::string(static_cast<std::size_t>(blanks), ' ') + t1;
    t2 = "('" + std::string(static_cast<std::size_t>(blanks), ' ') + t2;
    f.summary << fortran_fmt(t1) << fortran_fmt(t2) << fortran_fmt(t3);
  }
  // steps 5 to 8: the run's line
  const Refinement& r = f.ref;
  // With no reflections written there is nothing refined to report, so the values print as zeros
  // and getcel is not called.
  const bool none = f.sum.written == 0;
  // The format and the list v are built under the same conditions and in the same order; a column
  // added to one must be added to the other. Groups with a zero count are left out, as Fortran
  // allows no repeat count of 0.
  std::string fmt = "(1X,I3,'-',I3," + std::to_string(nlim) + "(F7.2,1X),I6,3(F8.3,1X),";
  if (beam == 1 || beam == 2) fmt += std::to_string(beam) + "(F5.2,1X),";
  if (n > 0) fmt += std::to_string(n) + "(F6.2,1X),";
  fmt += "F6.2,(5i5,1x))";
  std::vector<FortranValue> v;
  v.emplace_back(static_cast<long long>(f.sum.pack_first));
  v.emplace_back(static_cast<long long>(f.sum.pack_last));
  v.emplace_back(static_cast<double>(f.sum.phi_first));
  if (nlim == 2) v.emplace_back(static_cast<double>(f.sum.phi_last));
  v.emplace_back(static_cast<long long>(f.sum.written));
  for (int i = 0; i < 3; ++i)
    v.emplace_back(none ? 0.0 : static_cast<double>(r.phi[static_cast<std::size_t>(i)]));
  const float deg = 180.0f / 3.1415927f;
  // The single beam column shows eta for a synchrotron and gamh otherwise, converted from radians.
  if (beam == 1) v.emplace_back(none ? 0.0 : static_cast<double>((r.synch ? r.eta : r.gamh) * deg));
  if (beam == 2) {
    v.emplace_back(none ? 0.0 : static_cast<double>(r.gamv * deg));
    v.emplace_back(none ? 0.0 : static_cast<double>(r.gamh * deg));
  }
  rav::geometry::Cell cell{};
  if (!none) cell = getcel(r.x.AMAT, r.wavelength, f.out);
  for (int i : refined) v.emplace_back(static_cast<double>(cell[static_cast<std::size_t>(i)]));
  v.emplace_back(none ? 0.0 : static_cast<double>(r.rms));
  for (int b : f.sum.bins) v.emplace_back(static_cast<long long>(none ? 0 : b));
  f.summary << fortran_write(fmt, v);
  f.summary.flush();
}

}  // namespace kyp::fracmatch
