// MTZ files of integrated runs written with the CCP4 library, for the
// set-up's tests: batches with their orientation blocks and rows with the
// columns of the integration program (H K L M/ISYM BATCH I SIGI IPR SIGIPR,
// and FRACTIONCALC MPART when a row gives them).
#pragma once

#include <ccp4/cmtzlib.h>
#include <ccp4/csymlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace mtz_fixture {

// Writes a small MTZ file through the CCP4 library, so that tests can give the set-up real input.
// A test fills Batch and Row values and hands them to write, which loads the space group, lays
// down symmetry, crystals, datasets and columns, then the batch headers and last the reflections.
// The first batch also supplies the cell of both crystals and the wavelength of the data set, so
// it must exist.
struct Batch {
  int num = 1;
  float cell[6] = {50, 60, 70, 90, 90, 90};
  float umat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // column by column
  float phixyz[2][3] = {};
  int misflg = 0;
  float etad = 0.4f, phistt = 0, phiend = 1, lambda = 1, divhd = 0, divvd = 0;
};

struct Row {
  int h, k, l, isym, batch;
  float i, sigi, ipr, sigipr;
  // Once one row brings the column in, a row without a value has this -1 written to the file.
  float fraction = -1;  // FRACTIONCALC, written when some row has one
  int mpart = -1;       // MPART (100 n + i, 0 fully recorded), likewise
};

// The space group's operators and names into a new MTZ.
inline void put_symmetry(CMtz::MTZ* mtz, const CSym::CCP4SPG* sp) {
  static float rsym[192][4][4];
  // Gives the zeros of the bottom rows, which the loop does not set, and drops what an earlier
  // call left in the static array.
  std::memset(rsym, 0, sizeof rsym);
  for (int i = 0; i < sp->nsymop; ++i) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) rsym[i][r][c] = sp->symop[i].rot[r][c];
      rsym[i][r][3] = sp->symop[i].trn[r];
    }
    rsym[i][3][3] = 1;
  }
  // The lattice letter is the first character of the symbol: P for "P 21 21 21".
  char ltype[2] = {sp->symbol_xHM[0], 0};
  char spg[20], pg[20];
  std::snprintf(spg, sizeof spg, "%s", sp->symbol_xHM);
  std::snprintf(pg, sizeof pg, "%s", sp->point_group);
  CMtz::ccp4_lwsymm(mtz, sp->nsymop, sp->nsymop_prim, rsym, ltype, sp->spg_ccp4_num, spg, pg);
}

inline void write(const std::string& path, int spacegroup, const std::vector<Batch>& batches,
                  const std::vector<Row>& rows) {
  // Must come before the group is loaded, since the library finds its symmetry table through these
  // variables; a setting of the user's is kept.
  if (!std::getenv("SYMINFO") && !std::getenv("CLIBD"))
    setenv("SYMINFO", (std::string(SUITE_CCP4_DATA_DIR) + "/syminfo.lib").c_str(), 0);
  CSym::CCP4SPG* sp = CSym::ccp4spg_load_by_ccp4_num(spacegroup);
  if (!sp) throw std::runtime_error("fixture: unknown space group");
  CMtz::MTZ* mtz = CMtz::MtzMalloc(0, nullptr);
  CMtz::ccp4_lwtitl(mtz, "set-up fixture", 0);
  put_symmetry(mtz, sp);
  float cell[6];
  std::memcpy(cell, batches.at(0).cell, sizeof cell);
  CMtz::MTZXTAL* base = CMtz::MtzAddXtal(mtz, "HKL_base", "HKL_base", cell);
  CMtz::MTZSET* bset = CMtz::MtzAddDataset(mtz, base, "HKL_base", 0);
  CMtz::MTZXTAL* x = CMtz::MtzAddXtal(mtz, "crystal", "project", cell);
  CMtz::MTZSET* set = CMtz::MtzAddDataset(mtz, x, "data", batches.at(0).lambda);
  const char* labels[11] = {"H",    "K",   "L",      "M_ISYM",       "BATCH", "I",
                            "SIGI", "IPR", "SIGIPR", "FRACTIONCALC", "MPART"};
  const char* types[11] = {"H", "H", "H", "Y", "B", "J", "Q", "J", "Q", "R", "I"};
  bool parts = false;
  // One fraction or MPART from 0 up is enough to add both columns.
  for (const Row& r : rows) parts = parts || r.fraction >= 0 || r.mpart >= 0;
  const int ncol = parts ? 11 : 9;
  CMtz::MTZCOL* cols[11];
  for (int i = 0; i < ncol; ++i)
    cols[i] = CMtz::MtzAddColumn(mtz, i < 3 ? bset : set, labels[i], types[i]);
  for (const Batch& b : batches) {
    float buf[185] = {};
    // The header is 185 words, 29 integers and then 156 floats. The integers are copied in as raw
    // bytes, so the float items start at word 29.
    int ints[29] = {185, 29, 156};
    ints[10] = b.misflg;
    std::memcpy(buf, ints, sizeof ints);
    for (int i = 0; i < 6; ++i) buf[29 + i] = b.cell[i];
    for (int i = 0; i < 9; ++i) buf[35 + i] = b.umat[i];
    // Second set, second angle: i = 4 gives phixyz[1][1] in word 48.
    for (int i = 0; i < 6; ++i) buf[44 + i] = b.phixyz[i / 3][i % 3];
    buf[50] = b.etad;
    buf[65] = b.phistt;
    buf[66] = b.phiend;
    buf[115] = b.lambda;
    buf[118] = b.divhd;
    buf[119] = b.divvd;
    char title[95];
    std::memset(title, ' ', sizeof title);
    title[94] = 0;
    CMtz::ccp4_lwbat(mtz, nullptr, b.num, buf, title);
  }
  int iref = 0;
  for (const Row& r : rows) {
    float v[11] = {float(r.h), float(r.k), float(r.l), float(r.isym), float(r.batch), r.i,
                   r.sigi,     r.ipr,      r.sigipr,   r.fraction,    float(r.mpart)};
    CMtz::ccp4_lwrefl(mtz, v, cols, ncol, ++iref);
  }
  // The result is kept so that both library objects are freed before the throw.
  const bool ok = CMtz::MtzPut(mtz, path.c_str()) == 1;
  CMtz::MtzFree(mtz);
  CSym::ccp4spg_free(&sp);
  if (!ok) throw std::runtime_error("fixture: cannot write " + path);
}

}  // namespace mtz_fixture
