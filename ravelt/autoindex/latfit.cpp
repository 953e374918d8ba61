/*
 * Rates how well a lattice fits each of the 44 characters by trying triples of its short vectors
 * as reduced cells. LATFIT lists the sums of the input axes with coefficients -1 to 1, lets
 * for_each_triple propose triples near the three axis lengths, and passes their six scalar
 * products to penalties. Each position keeps its lowest-penalty triple, whose index rows times the
 * matrix in kChars become the card. The last loop turns cards into cells and penalties into QUAL.
 * kChars, kTypes and the penalty array share one position order and must be changed together.
 */
#include "latfit.hpp"

#include <algorithm>
#include <cmath>

#include "triples.hpp"

namespace rav::autoindex {

namespace {

// The number is not the position: index 3 holds character 5 and index 4 character 4. Element m[3 *
// r + c] multiplies vector c of the triple in conventional axis r.
struct CharRow {
  std::int16_t number;
  std::int8_t m[9];  // rows of the transformation
};

// Position order of the 44 characters; the penalties follow in `penalties`.
constexpr CharRow kChars[NLATCHAR] = {
    {1, {1, -1, 1, 1, 1, -1, -1, 1, 1}},     {2, {1, -1, 0, -1, 0, 1, -1, -1, -1}},
    {3, {1, 0, 0, 0, 1, 0, 0, 0, 1}},        {5, {1, 0, 1, 1, 1, 0, 0, 1, 1}},
    {4, {1, -1, 0, -1, 0, 1, -1, -1, -1}},   {6, {0, 1, 1, 1, 0, 1, 1, 1, 0}},
    {7, {1, 0, 1, 1, 1, 0, 0, 1, 1}},        {8, {-1, -1, 0, -1, 0, -1, 0, -1, -1}},
    {9, {1, 0, 0, -1, 1, 0, -1, -1, 3}},     {10, {1, 1, 0, 1, -1, 0, 0, 0, -1}},
    {11, {1, 0, 0, 0, 1, 0, 0, 0, 1}},       {12, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {13, {1, 1, 0, -1, 1, 0, 0, 0, 1}},      {15, {1, 0, 0, 0, 1, 0, 1, 1, 2}},
    {16, {-1, -1, 0, 1, -1, 0, 1, 1, 2}},    {14, {1, 1, 0, -1, 1, 0, 0, 0, 1}},
    {17, {1, -1, 0, -1, -1, 0, -1, 0, -1}},  {18, {0, -1, 1, 1, -1, -1, 1, 0, 0}},
    {19, {-1, 0, 0, 0, -1, 1, -1, 1, 1}},    {20, {0, 1, 1, 0, 1, -1, -1, 0, 0}},
    {21, {0, 1, 0, 0, 0, 1, 1, 0, 0}},       {22, {0, 1, 0, 0, 0, 1, 1, 0, 0}},
    {23, {0, 1, 1, 0, -1, 1, 1, 0, 0}},      {24, {1, 2, 1, 0, -1, 1, 1, 0, 0}},
    {25, {0, 1, 1, 0, -1, 1, 1, 0, 0}},      {26, {1, 0, 0, -1, 2, 0, -1, 0, 2}},
    {27, {-1, 2, 0, -1, 0, 0, 0, -1, 1}},    {28, {-1, 0, 0, -1, 0, 2, 0, 1, 0}},
    {29, {1, 0, 0, 1, -2, 0, 0, 0, -1}},     {30, {0, 1, 0, 0, 1, -2, -1, 0, 0}},
    {31, {1, 0, 0, 0, 1, 0, 0, 0, 1}},       {32, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {40, {0, -1, 0, 0, 1, 2, -1, 0, 0}},     {35, {0, -1, 0, -1, 0, 0, 0, 0, -1}},
    {36, {1, 0, 0, -1, 0, -2, 0, 1, 0}},     {33, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {38, {-1, 0, 0, 1, 2, 0, 0, 0, -1}},     {34, {-1, 0, 0, 0, 0, -1, 0, -1, 0}},
    {42, {-1, 0, 0, 0, -1, 0, 1, 1, 2}},     {41, {0, -1, -2, 0, -1, 0, -1, 0, 0}},
    {37, {1, 0, 2, 1, 0, 0, 0, 1, 0}},       {39, {-1, -2, 0, -1, 0, 0, 0, 0, -1}},
    {43, {1, 1, 0, 1, 1, 2, 0, -1, 0}},      {44, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
};

// Two letters per position, read at 2 p and 2 p + 1, so p = 3 gives cI.
constexpr const char* kTypes =
    "cFhRcPcIhRtItIoIhRmCtPhPoCtIoFmCmCtIoImCtPhPoChRmCoFmCmCmCmCaPoPoCmPoCmPoCmPoImCmCmCmIaP";

// Turns an inequality into a penalty: pos(A - B) is 0 while A <= B and otherwise the amount by
// which it is broken.
inline double pos(double x) { return x > 0 ? x : 0; }

// Penalties of the 44 positions for the metric A..F.
void penalties(double A, double B, double C, double D, double E, double F, double* p) {
  using std::fabs;
  // A, B, C are the squared lengths and D = b.c, E = a.c, F = a.b. R is 0 when A <= B <= C, 2|D|
  // <= B, 2|E| <= A and 2|F| <= A.
  const double R = pos(A - B) + pos(B - C) + pos(2 * fabs(D) - B) + pos(2 * fabs(E) - A) +
                   pos(2 * fabs(F) - A);
  // P1 serves the characters whose products are not negative, P2 those whose products are not
  // positive; P2 also charges 2(|D| + |E| + |F|) above A + B.
  const double P1 = R + pos(-D) + pos(-E) + pos(-F);
  const double P2 = R + pos(D) + pos(E) + pos(F) + pos(2 * (fabs(D) + fabs(E) + fabs(F)) - A - B);
  const double ab = fabs(A - B), bc = fabs(B - C), de = fabs(D - E), ef = fabs(E - F);
  // q1 to q3 are one-sided, 0 when A <= 2|E| + |F| and |D| <= |E| <= |F|; q4 is an equality and
  // charges deviations either way.
  const double q1 = pos(A - 2 * fabs(E) - fabs(F)), q2 = pos(fabs(D) - fabs(E)),
               q3 = pos(fabs(E) - fabs(F)), q4 = fabs(2 * fabs(D + E + F) - (A + B));
  // Each sum is 0 for an exact fit and has the unit of a squared length. With A = B = C = 100 and
  // D = E = F = 0, p[2] is 0 while p[0] is 50, from |D - A / 2|.
  p[0] = P1 + ab + bc + de + ef + fabs(D - A / 2);
  p[1] = P1 + ab + bc + de + ef;
  p[2] = P2 + ab + bc + de + ef + fabs(D);
  p[3] = P2 + ab + bc + de + ef + fabs(D + A / 3);
  p[4] = P2 + ab + bc + de + ef;
  p[5] = P2 + ab + bc + de + q1 + q2 + q3 + q4;
  p[6] = P2 + ab + bc + ef + q1 + q2 + q3 + q4;
  p[7] = P2 + ab + bc + q1 + q2 + q3 + q4;
  p[8] = P1 + ab + pos(F - 2 * D) + fabs(D - A / 2) + fabs(E - A / 2) + fabs(F - A / 2);
  p[9] = P1 + ab + de;
  p[10] = P2 + ab + fabs(D) + fabs(E) + fabs(F);
  p[11] = P2 + ab + fabs(D) + fabs(E) + fabs(F + A / 2);
  p[12] = P2 + ab + fabs(D) + fabs(E);
  p[13] = P2 + ab + fabs(D + A / 2) + fabs(E + A / 2) + fabs(F);
  p[14] = P2 + ab + de + q1 + q2 + q4;
  p[15] = P2 + ab + de;
  p[16] = P2 + ab + q1 + q2 + q4;
  p[17] = P1 + bc + pos(F - 2 * D) + fabs(D - A / 4) + fabs(E - A / 2) + fabs(F - A / 2);
  p[18] = P1 + bc + pos(F - 2 * D) + fabs(E - A / 2) + fabs(F - A / 2);
  p[19] = P1 + bc + ef;
  p[20] = P2 + bc + fabs(D) + fabs(E) + fabs(F);
  p[21] = P2 + bc + fabs(D + B / 2) + fabs(E) + fabs(F);
  p[22] = P2 + bc + fabs(E) + fabs(F);
  p[23] = P2 + bc + ef + q4 + fabs(E + A / 3);
  p[24] = P2 + bc + ef;
  p[25] = P1 + pos(F - 2 * D) + fabs(D - A / 4) + fabs(E - A / 2) + fabs(F - A / 2);
  p[26] = P1 + pos(F - 2 * D) + fabs(E - A / 2) + fabs(F - A / 2);
  p[27] = P1 + fabs(D - F / 2) + fabs(E - A / 2);
  p[28] = P1 + fabs(D - E / 2) + fabs(F - A / 2);
  p[29] = P1 + fabs(D - B / 2) + fabs(E - F / 2);
  // This position and the last one add nothing to P1 and P2, so a reduced cell of the matching
  // sign type fits them exactly; both are aP in kTypes.
  p[30] = P1;
  p[31] = P2 + fabs(D) + fabs(E) + fabs(F);
  p[32] = P2 + fabs(D + B / 2) + fabs(E) + fabs(F);
  p[33] = P2 + fabs(E) + fabs(F);
  p[34] = P2 + fabs(D) + fabs(E + A / 2) + fabs(F);
  p[35] = P2 + fabs(D) + fabs(F);
  p[36] = P2 + fabs(D) + fabs(E) + fabs(F + A / 2);
  p[37] = P2 + fabs(D) + fabs(E);
  p[38] = P2 + fabs(D + B / 2) + fabs(E + A / 2) + fabs(F);
  p[39] = P2 + fabs(D + B / 2) + fabs(F);
  p[40] = P2 + fabs(E + A / 2) + fabs(F);
  p[41] = P2 + fabs(E) + fabs(F + A / 2);
  p[42] = P2 + q1 + q4 + fabs(fabs(2 * D + F) - B);
  p[43] = P2;
}

}  // namespace

void LATFIT(const M3& red, LatticeFit& fit, int& ier) {
  auto rowv = [&](int i, int c) { return double(red[static_cast<size_t>(i + 3 * c)]); };
  // step 1
  const double det = rowv(0, 0) * (rowv(1, 1) * rowv(2, 2) - rowv(2, 1) * rowv(1, 2)) -
                     rowv(0, 1) * (rowv(1, 0) * rowv(2, 2) - rowv(2, 0) * rowv(1, 2)) +
                     rowv(0, 2) * (rowv(1, 0) * rowv(2, 1) - rowv(2, 0) * rowv(1, 1));
  // The negated test also stops a NaN. A positive determinant means no axis is zero, so the
  // divisions by dmin and dmax below are defined.
  if (!(det > 0)) {
    ier = -1;
    return;
  }
  // step 2
  double d[3];
  for (int i = 0; i < 3; ++i)
    d[i] = rowv(i, 0) * rowv(i, 0) + rowv(i, 1) * rowv(i, 1) + rowv(i, 2) * rowv(i, 2);
  const double dmin = std::min({d[0], d[1], d[2]}), dmax = std::max({d[0], d[1], d[2]});
  // Middle squared length without sorting: for 3600, 2500 and 4900 the product divided by 2500 *
  // 4900 leaves 3600.
  const double dmid = d[0] * d[1] * d[2] / (dmin * dmax);
  // step 3: short vectors u a + v b + w c, u, v, w in -1..1
  struct Short {
    double s;
    int n[3];
    double v[3];
  };
  // The 27 coefficient triples less 0 0 0 give at most 26 entries. A vector and its opposite have
  // the same length and enter together, so triples can differ in the signs of D, E and F.
  Short list[26];
  int nl = 0;
  for (int u = -1; u <= 1; ++u)
    for (int v = -1; v <= 1; ++v)
      for (int w = -1; w <= 1; ++w) {
        if (u == 0 && v == 0 && w == 0) continue;
        Short e{0, {u, v, w}, {}};
        for (int c = 0; c < 3; ++c) e.v[c] = u * rowv(0, c) + v * rowv(1, c) + w * rowv(2, c);
        e.s = e.v[0] * e.v[0] + e.v[1] * e.v[1] + e.v[2] * e.v[2];
        // This limit equals the upper end of the widest window used below, 1.2 * want[2], so a
        // vector dropped here could not have filled a slot.
        if (e.s > 1.2 * dmax) continue;
        if (nl < 26)
          list[nl++] = e;
        else if (e.s < list[25].s)
          list[25] = e;
        else
          continue;
        // exchange passes until sorted (stable for equal lengths)
        for (bool swapped = true; swapped;) {
          swapped = false;
          for (int p = 0; p < nl; ++p)
            for (int q = p + 1; q < nl; ++q)
              if (list[p].s > list[q].s) {
                std::swap(list[p], list[q]);
                swapped = true;
              }
        }
      }
  // step 4
  double qual[NLATCHAR];
  std::fill(qual, qual + NLATCHAR, 1e30);
  std::array<Card, NLATCHAR> trans{};
  // step 5: candidate cells
  double pen[NLATCHAR];
  const double want[3] = {dmin, dmid, dmax};
  // Slot w accepts squared lengths within 20 % of the wanted one, which is roughly 10 % in length.
  for_each_triple(
      list, nl, [&](int w, const Short& e) { return std::fabs(e.s - want[w]) <= 0.2 * want[w]; },
      true, [&](int i, int j, int k) {
        const double* vi = list[i].v;
        const double* vj = list[j].v;
        const double* vk = list[k].v;
        auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        penalties(dot(vi, vi), dot(vj, vj), dot(vk, vk), dot(vj, vk), dot(vi, vk), dot(vi, vj), pen);
        const int* N[3] = {list[i].n, list[j].n, list[k].n};
        for (int p = 0; p < NLATCHAR; ++p) {
          // An equal penalty passes this test, so among equally good triples the last one visited
          // wins and the visiting order affects the card.
          if (pen[p] > qual[p]) continue;
          qual[p] = pen[p];
          Card& t = trans[static_cast<size_t>(p)];
          for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
              int s = 0;
              // Character matrix times index rows, so the card refers to the input axes and not to
              // the triple. For character 1 and a triple equal to the input axes, the first row is
              // 1 -1 1.
              for (int m = 0; m < 3; ++m) s += kChars[p].m[3 * r + m] * N[m][c];
              t[static_cast<size_t>(4 * r + c)] = static_cast<std::int16_t>(s);
            }
            t[static_cast<size_t>(4 * r + 3)] = 0;
          }
        }
      });
  // steps 6, 7
  for (int p = 0; p < NLATCHAR; ++p) {
    const size_t sp = static_cast<size_t>(p);
    fit.ICHAR[sp] = kChars[p].number;
    // Dividing by a fifth of the shortest squared length makes the value independent of cell size:
    // a penalty of 50 with dmin 2500 gives 10. A position that met no triple still holds 1e30 and
    // is cut to 999.
    fit.QUAL[sp] = static_cast<float>(std::min(100.0 * qual[p] / (0.2 * dmin), 999.0));
    fit.TRANS[sp] = trans[sp];
    M3 X{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int m = 0; m < 3; ++m) s += trans[sp][static_cast<size_t>(4 * r + m)] * rowv(m, c);
        X[static_cast<size_t>(r + 3 * c)] = static_cast<float>(s);
      }
    C6 cell{};
    int e = 0;
    AXESCELL(X, cell, e);
    fit.CELL[sp] = e == 0 ? cell : C6{};
    fit.LETTERS[sp] = {kTypes[2 * p], kTypes[2 * p + 1], '\0'};
  }
  ier = 0;
}

}  // namespace rav::autoindex
