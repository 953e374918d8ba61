// fracmatch's keyword cards and the analysis of one pair.
#include <gtest/gtest.h>

#include <sstream>

#include "fracmatch.hpp"

namespace {

using namespace kyp::fracmatch;

struct Job {
  std::ostringstream term;
  Fracmatch f;
  Job() { f.out.term = &term; }
  // Reads cards; returns the stop text when a card stops the program.
  std::string read(const std::string& cards) {
    std::istringstream in(cards);
    try {
      keyinput(f, in);
    } catch (const FracStop& s) {
      return std::string("STOP:") + s.what();
    }
    return "";
  }
};

TEST(FracmatchCards, SettingsTable) {
  Job j;
  EXPECT_EQ(
      j.read("FILE a.gen b.gen\nSDFA 3\nSCAL 1.5\nRMAX 60\nBEAM 2\nPRIN 1.5\nINNE\nOUTE\nWEIG\n"
             "PROF\nPACK 3 4\nFIX B GAMMA unknown\nOUTF my file.dat\nBRIE\nRUN\n"),
      "");
  const Keys& k = j.f.k;
  EXPECT_EQ(k.file1, "a.gen");
  EXPECT_EQ(k.file2, "b.gen");
  EXPECT_TRUE(k.twofiles);
  EXPECT_FLOAT_EQ(j.f.anal.SDFA, 3.0f);
  EXPECT_FLOAT_EQ(k.SCAL, 1.5f);
  EXPECT_FLOAT_EQ(k.RMAX, 60.0f);
  EXPECT_EQ(k.BEAM, 2);
  EXPECT_EQ(k.PRIN, 2);  // halves away from zero
  EXPECT_TRUE(k.INNE && k.OUTE && k.WEIG && k.PROF && k.brief && k.run);
  EXPECT_EQ(k.P1, 3);
  EXPECT_EQ(k.P2, 4);
  EXPECT_EQ(k.FIX, (std::array<int, 6>{0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(k.outfile, "my file.dat");
  // FILE with four names keeps the first only; FIX alone fixes all; OUTF alone
  Job j2;
  EXPECT_EQ(j2.read("FILE a b c d\nFIX\nOUTF\nNOID\nFILE\nNONSENSE\nADD\n"), "");
  EXPECT_EQ(j2.f.k.file1, "a");
  EXPECT_FALSE(j2.f.k.twofiles);
  EXPECT_EQ(j2.f.k.FIX, (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(j2.f.k.outfile, "matrix.dat");
  EXPECT_FALSE(j2.f.k.write_idx);
  EXPECT_FALSE(j2.f.k.run);
  EXPECT_NE(j2.term.str().find(" ERROR - No filename given"), std::string::npos);
  EXPECT_NE(j2.term.str().find(" ERROR - Line ignored "), std::string::npos);
}

TEST(FracmatchCards, StopsTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"EXIT\n", "STOP:ok"},
      {"ENDING\n", "STOP:ok"},  // END and BYE compare three letters
      {"bye\n", "STOP:ok"},
      {"QUIT\n", "STOP:ok"},
      {"SDFA 3\n", "STOP:9980"},  // end of the input
      {"SERIAL\n", "STOP: SERIAL card requires 'ADD' or 'PAIR' qualifier"},
      {"SERIAL 3 4\n", "STOP: SERIAL card requires 'ADD' or 'PAIR' qualifier"},
      {"SERIAL PAIRS 1 3\n", "STOP:"},  // PAIR is matched on four letters; PAIRS is PAIR
      {"SERIAL EVERY 1 3\n", "STOP:Valid  SERIAL card qualifiers are 'ADD' or 'PAIR'"},
      {"SDFA x\n", "STOP:"},
      {"PACK 1\n", "STOP:"},
  };
  for (const auto& [cards, stop] : cases) {
    Job j;
    EXPECT_EQ(j.read(cards).substr(0, std::string(stop).size()), stop) << cards;
  }
  Job j;
  j.read("SERIAL EVERY 1 3\n");
  EXPECT_NE(j.term.str().find("!!!INVALID SERIAL CARD QUALIFIER!!!\nEVER"), std::string::npos);
  EXPECT_EQ(stop_status("ok"), 0);
  EXPECT_EQ(stop_status("9980"), 0);
  EXPECT_EQ(stop_status("99130"), 1);
  EXPECT_EQ(stop_status(""), 1);
}

TEST(FracmatchCards, SerialCards) {
  // SERIAL ADD ends the input; SERIAL PAIR reads on to RUN
  Job j;
  EXPECT_EQ(j.read("SERIAL ADD 2 5\n"), "");
  EXPECT_TRUE(j.f.k.ser_active && j.f.k.ser_start && j.f.k.ser_given);
  EXPECT_FALSE(j.f.k.pair_mode);
  EXPECT_EQ(j.f.k.ser_first, 2);
  EXPECT_EQ(j.f.k.ser_last, 5);
  EXPECT_FALSE(j.f.serrun);
  // a PAIR card after the ADD series first ends the input to refine the
  // accumulation, then is taken again
  j.f.k.ser_active = false;
  EXPECT_EQ(j.read("SERIAL PAIR 6 8\n"), "");
  EXPECT_TRUE(j.f.k.run);
  EXPECT_TRUE(j.f.backstep);
  EXPECT_FALSE(j.f.k.pair_mode);
  EXPECT_EQ(j.read("RUN\n"), "");  // the same card again, then RUN
  EXPECT_TRUE(j.f.k.pair_mode);
  EXPECT_EQ(j.f.k.ser_first, 6);
  EXPECT_TRUE(j.f.serrun);
}

Partial film(int P, std::array<int, 3> I, std::array<int, 3> S) {
  Partial p;
  p.h = 1;
  p.P = P;
  p.I = I;
  p.S = S;
  return p;
}

TEST(FracmatchAnalyse, FractionsFilmsAndBins) {
  struct Case {
    const char* what;
    Partial r1, r2;
    float scal;
    float fobs;  // 99 = rejected
    int bin;     // -1 for rejections
  };
  const int M = -9999;
  const Case cases[] = {
      // P = 50: fcalc 0.5; equal halves sit in the middle bin
      {"P 50 halves", film(50, {1000, M, M}, {10, M, M}), film(-50, {1000, M, M}, {10, M, M}), 1,
       0.5f, 2},
      // P = 100: fcalc 1; fobs 0.5 is far above: the last bin
      {"P 100", film(100, {1000, M, M}, {10, M, M}), film(-100, {1000, M, M}, {10, M, M}), 1, 0.5f,
       4},
      // SCAL doubles the second pack
      {"scal", film(50, {1000, M, M}, {10, M, M}), film(-50, {500, M, M}, {5, M, M}), 2, 0.5f, 2},
      // film A's sigma missing: film B is used
      {"film B", film(50, {0, 300, 0}, {M, 10, 0}), film(-50, {0, 100, 0}, {M, 10, 0}), 1, 0.75f,
       -2},
      // three missing sigmas reject
      {"no film", film(50, {1, 1, 1}, {M, M, M}), film(-50, {1, 1, 1}, {M, M, M}), 1, 99, -1},
      // a missing intensity beside a missing sigma rejects at once
      {"missing I", film(50, {M, 300, 0}, {M, 10, 0}), film(-50, {100, 100, 0}, {M, 10, 0}), 1, 99,
       -1},
      // weak: SDFA x sigma above the intensity
      {"weak", film(50, {40, M, M}, {10, M, M}), film(-50, {1000, M, M}, {10, M, M}), 1, 99, -1},
      {"negative", film(50, {-100, M, M}, {10, M, M}), film(-50, {1000, M, M}, {10, M, M}), 1, 99,
       -1},
      // intensities and sigmas read as integer zeros: no fraction (0/0), and
      // none from a pair with nothing in one pack
      {"zeros", film(50, {0, M, M}, {0, M, M}), film(-50, {0, M, M}, {0, M, M}), 1, 99, -1},
      {"nothing in pack 1", film(50, {0, M, M}, {0, M, M}), film(-50, {1000, M, M}, {10, M, M}), 1, 99,
       -1},
  };
  for (const Case& c : cases) {
    Anal a;
    float w = 0;
    const float fobs = analyse(c.r1, c.r2, w, c.scal, a);
    EXPECT_FLOAT_EQ(fobs, c.fobs) << c.what;
    if (c.bin == -1) {
      EXPECT_EQ(a.rejected, 1) << c.what;
    } else {
      EXPECT_EQ(a.rejected, 0) << c.what;
      if (c.bin >= 0) {
        EXPECT_EQ(a.bins[static_cast<size_t>(c.bin)], 1) << c.what;
      }
      EXPECT_GT(w, 0) << c.what;
    }
  }
}

TEST(FracmatchAnalyse, BinEdges) {
  // D = (fcalc - fobs) / E with P = 50 (fcalc 0.5): one pair in each bin
  const int M = -9999;
  auto bin_of = [&](int i1, int i2, int s) {
    Anal a;
    a.SDFA = 0;
    float w;
    analyse(film(50, {i1, M, M}, {s, M, M}), film(-50, {i2, M, M}, {s, M, M}), w, 1, a);
    for (int b = 0; b < 5; ++b)
      if (a.bins[static_cast<size_t>(b)]) return b;
    return -1;
  };
  EXPECT_EQ(bin_of(1000, 1000, 10), 2);
  EXPECT_EQ(bin_of(1000, 3000, 100), 3);  // fobs 0.25: D ~ +4.5
  EXPECT_EQ(bin_of(1000, 3000, 20), 4);   // D ~ +22
  EXPECT_EQ(bin_of(3000, 1000, 120), 1);  // D ~ -4.3
  EXPECT_EQ(bin_of(3000, 1000, 20), 0);
}

TEST(FracmatchInput, MtzNameTest) {
  const std::pair<const char*, bool> cases[] = {
      {"run.mtz", true},   {"RUN.MTZ", true},  {"my data/run.mtz", true},
      {"run.mtz  ", true}, {"run.gen", false}, {"my.mtz data/run.gen", false},
      {"mt", false},       {"mtz", true},      {"amtzb", false},
      {"x.Mtz", false},    {"", false}};
  for (const auto& [name, mtz] : cases) EXPECT_EQ(is_mtz_name(name), mtz) << name;
}

}  // namespace
