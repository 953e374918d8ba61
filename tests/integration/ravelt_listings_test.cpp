// ravelt's keywords that list, dump or leave out work, on the example run:
//  - NOMEASURE ends every image after its positional refinement: no batch;
//  - each DEBUG name adds the lines of its routine, and no listing changes
//    the MTZ file (identical but for its creation time);
//  - DUMP REFL n dumps every n-th reflection (up to DUMP TOTA), BAD HKL
//    the named reflection with every debug switch on;
//  - PROFILE PRINT prints the profile of every area after the legend;
//  - SDMO sets the deviation over which the Rsym analysis lists a group;
//  - profiles saved by one run (PROFILE SAVE) are read by the next (READ).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "example_run.hpp"
#include "test_support.hpp"

namespace {

using suite_test::bin_path;
using suite_test::read_bytes;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;

struct IndexedRun {
  TempDir dir{"listings"};
  IndexedRun() { example_run::make_indexed_run(dir); }
};

IndexedRun& indexed() {
  static IndexedRun r;
  return r;
}

struct Outcome {
  int status = -1;
  std::string log, summary;
  std::vector<unsigned char> mtz;
};

// ravelt on the example run with `extra` keyword lines before RUN.
Outcome ravelt(const std::string& extra, const std::vector<std::string>& env = {}) {
  auto& run = indexed();
  std::string input = example_run::ravelt_input();
  input.insert(input.find("RUN\n"), extra);
  const auto r = run_program({bin_path("ravelt"), "SUMMARY", "ravelt.sum"}, input, run.dir.path(), env);
  Outcome o;
  o.status = r.status;
  o.log = r.out + r.err;
  o.summary = read_file(run.dir / "ravelt.sum");
  if (std::filesystem::exists(run.dir / "example.mtz")) o.mtz = read_bytes(run.dir / "example.mtz");
  std::filesystem::remove(run.dir / "example.mtz");
  return o;
}

// The file with its creation time and the history line's date blanked.
std::vector<unsigned char> without_dates(std::vector<unsigned char> f) {
  for (const std::string key : {"CREATED_", "From RAVELT run on "}) {
    const std::size_t width = key == "CREATED_" ? 19 : 8;
    for (auto at = std::search(f.begin(), f.end(), key.begin(), key.end()); at != f.end();
         at = std::search(at + 1, f.end(), key.begin(), key.end()))
      std::fill(at + static_cast<long>(key.size()),
                at + static_cast<long>(std::min(key.size() + width, static_cast<std::size_t>(f.end() - at))), ' ');
  }
  return f;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Outcome& plain() {
  static Outcome o = ravelt("");
  return o;
}

TEST(RaveltListings, NomeasureEndsEachImageAfterItsRefinement) {
  const Outcome o = ravelt("NOMEASURE\n");
  ASSERT_EQ(o.status, 0) << o.log.substr(o.log.size() > 3000 ? o.log.size() - 3000 : 0);
  EXPECT_EQ(count(o.log, " Processing Image"), 10u);
  EXPECT_GE(count(o.log, " Final rms residual:"), 10u);  // every image refined
  EXPECT_EQ(o.log.find("Integrating Image"), std::string::npos);
  EXPECT_EQ(o.log.find("Reflections written to MTZ file"), std::string::npos);
  // no MTZ file (an empty one replaces nothing), and measuring nothing by
  // request is no failure of the run
  EXPECT_NE(o.log.find(" No reflection has been written: the MTZ file example.mtz is not written"),
            std::string::npos);
  EXPECT_TRUE(o.mtz.empty());
  EXPECT_EQ(o.log.find("***** ERROR ***** No reflection has been written by this run"), std::string::npos);
  // ten summary lines with the refined detector and no counts
  const std::string head = " IMAGE   CCX   CCY  CCOM";
  const auto at = o.summary.find(head);
  ASSERT_NE(at, std::string::npos) << o.summary;
  std::istringstream lines(o.summary.substr(at));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);  // the resolution of the heading
  for (int image = 1; image <= 10; ++image) {
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream w(line);
    std::vector<std::string> f;
    for (std::string x; w >> x;) f.push_back(x);
    ASSERT_GE(f.size(), 17u) << line;
    EXPECT_EQ(std::stoi(f[0]), image);
    EXPECT_NEAR(std::stod(f[4]), 150.0, 1.0) << line;  // DIST
    for (int k = 12; k <= 16; ++k) EXPECT_EQ(f[static_cast<std::size_t>(k)], "0") << line;  // FULL .. BAD
  }
}

// A line each DEBUG name must add (absent from the plain run's log).
struct DebugCase {
  const char* name;
  const char* line;
};

void expect_lines(const Outcome& o, const std::vector<DebugCase>& cases, const std::string& without) {
  for (const DebugCase& c : cases) {
    EXPECT_NE(o.log.find(c.line), std::string::npos) << "DEBUG " << c.name << ": no \"" << c.line << "\"";
    EXPECT_EQ(without.find(c.line), std::string::npos) << "DEBUG " << c.name << " is not alone in \"" << c.line << "\"";
  }
}

TEST(RaveltListings, EachDebugNameAddsItsRoutinesLinesAndNothingElseChanges) {
  const std::vector<DebugCase> cases = {
      {"OPEN", " Pixel values for pixels    1 to    5 in stripe"},
      {"RDIS", " Normal matrix RF"},
      {"POST", " POSTREFL partial     1 H,K,L"},
      {"SEEK", " SEEKRS NREF="},
      {"CENT", " In CENTRS LIMIT"},
      {"NEXT", " In Subroutine NEXT"},
      {"RSYM", " Enter RSYMM2 Nsort="},
      {"WRMT", " Enter WRMTZ ISEROP="},
      {"VARP", " IBOX and C. of G. coordinates"},
      {"IDXR", " Orientation of each pooled image"},
      {"CHEC", " CHECKMASK.. number of separations:"},
      {"DSTA", " IN DSTAR PHIBEG,PHIEND,WAVE"},
      {"BGRE", " At end of BGREJECT raster"},
      {"CHKR", " In CHKRAS, summed counts for average spot profile"},  // with DUMP SPOT
      {"MEAS", " RECORD Scanner"},  // the measured entry's predicted centre and shift
      {"MASK", " Raster for box   1"},
      {"BEST", " NC RX RY NBG NPK REJ      I          BKG       sigma I/sigma IBEST"},
      {"PKRI", " PKRIM, CTOT is "},
      {"NEWR", " Updated RMSBG"},
  };
  // two DEBUG lines (a keyword line holds 79 characters); the switches add up
  std::string lines;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i % 8 == 0) lines += i == 0 ? "DEBUG" : "\nDEBUG";
    lines += std::string(" ") + cases[i].name + (cases[i].name == std::string("OPEN") ? " 5" : "");
  }
  const Outcome o = ravelt(lines + "\nDUMP SPOT\n");
  ASSERT_EQ(o.status, 0);
  expect_lines(o, cases, plain().log);
  EXPECT_FALSE(o.mtz.empty());
  EXPECT_TRUE(without_dates(o.mtz) == without_dates(plain().mtz)) << "the MTZ file changed with DEBUG";
}

TEST(RaveltListings, BriefOutputAndDebugMainFollowTheImageLoop) {
  // one block of ten images whose profiles are formed from all of them: each
  // image is read (the brief output says so right before its header; an
  // image post-refined again is not read again), then the block is
  // integrated and its summary lines written, each pass listed per pack
  // under DEBUG MAIN
  const auto brief = indexed().dir / "MINIOUT";
  std::filesystem::remove(brief);
  const Outcome o = ravelt("BRIEF\nDEBUG MAIN\n");
  ASSERT_EQ(o.status, 0);
  const std::string b = read_file(brief);
  std::filesystem::remove(brief);
  const std::string stars = " ************************************************\n";
  const std::size_t reads = count(b, " Reading image into memory\n");
  EXPECT_EQ(count(b, " Reading image into memory\n" + stars + " Processing Image"), reads) << b.substr(0, 2000);
  EXPECT_GE(reads, 10u);
  const std::size_t processed = count(o.log, stars + " Processing Image");
  EXPECT_LE(reads, processed);
  EXPECT_EQ(count(b, stars + " Processing Image"), processed);
  EXPECT_EQ(count(o.log, " In MAIN after calling CONTROL\n FIRSTTIME=T MULTISEG=F IFIRSTPACK=    1 NPACK=   10"),
            1u);
  const std::size_t per_pass[] = {processed, 10, 10};
  const char* passes[] = {"FIRSTPASS=T SECONDPASS=F THIRDPASS=F", "FIRSTPASS=F SECONDPASS=T THIRDPASS=F",
                          "FIRSTPASS=F SECONDPASS=F THIRDPASS=T"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(count(o.log, std::string("IFIRSTPACK=    1 NPACK=   10 ") + passes[k]), per_pass[k]) << passes[k];
    EXPECT_NE(o.log.find(std::string(" In Loop over packs IPACK=   10 IFIRSTPACK=    1 NPACK=   10 ") + passes[k]),
              std::string::npos);
  }
  EXPECT_EQ(count(o.log, stars + " Integrating Image"), 10u);
  // each image's output ends with its line of "@" and, under DEBUG MAIN, the
  // mean background ratio of its integration
  EXPECT_EQ(count(o.log, " " + std::string(60, '@') + "\n AVBGRATIO ="), 10u);
  EXPECT_EQ(count(o.log, " AVBGRATIO =   0.000"), 0u);
  // the passes in order: the last image measured before the first is integrated
  EXPECT_LT(o.log.find("IPACK=   10 IFIRSTPACK=    1 NPACK=   10 FIRSTPASS=T"),
            o.log.find("IPACK=    1 IFIRSTPACK=    1 NPACK=   10 FIRSTPASS=F SECONDPASS=T"));
  EXPECT_TRUE(without_dates(o.mtz) == without_dates(plain().mtz)) << "the MTZ file changed with DEBUG";
}

TEST(RaveltListings, SpotSearchRejectionsAndPooledImagesListedOnTheirRuns) {
  // the box and separation from the spot search, three images pooled, an
  // unweighted refinement that rejects its worst spots: plain, then with the
  // DEBUG names of these routines
  auto& run = indexed();
  std::string input = example_run::ravelt_input();
  for (const std::string cut : {"RASTER 13 13 3 2 2\n", "SEPARATION 1.5 1.5\n"}) input.erase(input.find(cut), cut.size());
  input.insert(input.find("RUN\n"), "POSTREF ADD 3\nREFINEMENT NOWEIGHT REJECT 1.0\n");
  const auto r0 = run_program({bin_path("ravelt")}, input, run.dir.path());
  ASSERT_EQ(r0.status, 0) << r0.err;
  const auto mtz0 = without_dates(read_bytes(run.dir / "example.mtz"));
  input.insert(input.find("RUN\n"), "DEBUG PICK RADB REFR RDIS MAIN\n");
  const auto r1 = run_program({bin_path("ravelt")}, input, run.dir.path());
  ASSERT_EQ(r1.status, 0) << r1.err;
  EXPECT_TRUE(without_dates(read_bytes(run.dir / "example.mtz")) == mtz0);
  Outcome dbg;
  dbg.log = r1.out;
  expect_lines(dbg,
               {{"PICK", " In PICKSPOTS"},
                {"RADB", " Subroutine radbgy MODE="},
                {"REFR", " New PSI angles"},
                {"RDIS", " Rejecting reflection"}},
               r0.out);
  // RSYMM2 answers its own name, not DEBUG MAIN
  EXPECT_EQ(dbg.log.find(" Enter RSYMM2"), std::string::npos);
}

TEST(RaveltListings, DumpReflAndBadHkl) {
  // every 10th reflection, up to 1000 dumps
  const Outcome every = ravelt("DUMP REFL 10 TOTA 1000\n");
  ASSERT_EQ(every.status, 0);
  const std::regex dump(R"( Dumping reflection *(\d+)  Indices *(-?\d+) *(-?\d+) *(-?\d+))");
  std::size_t n = 0;
  std::string first_full;
  for (std::sregex_iterator it(every.log.begin(), every.log.end(), dump), end; it != end; ++it) {
    ++n;
    EXPECT_EQ(std::stoi((*it)[1]) % 10, 0) << it->str();
    if (first_full.empty()) {
      const auto at = static_cast<std::size_t>(it->position());
      if (every.log.find(" FULL=T", at) < every.log.find(" Dumping reflection", at + 1))
        first_full = std::string((*it)[2]) + " " + std::string((*it)[3]) + " " + std::string((*it)[4]);
    }
  }
  EXPECT_GT(n, 100u);
  EXPECT_NE(every.log.find(" Scaled profile gradient"), std::string::npos);
  EXPECT_NE(every.log.find(" Original pixel values"), std::string::npos);  // the fit's printouts
  EXPECT_TRUE(without_dates(every.mtz) == without_dates(plain().mtz));
  // the default limit of 100 dumps
  const Outcome limited = ravelt("DUMP REFL 10\n");
  EXPECT_EQ(count(limited.log, " Dumping reflection"), 100u);
  // one named reflection: its lines with every switch on, and the listing of bad spots
  ASSERT_FALSE(first_full.empty());
  const Outcome bad = ravelt("BAD HKL " + first_full + "\n");
  ASSERT_EQ(bad.status, 0);
  EXPECT_NE(bad.log.find(" Extensive debug data will be printed for the following reflections:"), std::string::npos);
  EXPECT_NE(bad.log.find(" " + std::string(78, '*') + "\n Dumping reflection"), std::string::npos);
  EXPECT_NE(bad.log.find("Spot flagged for dumping"), std::string::npos);
  EXPECT_TRUE(without_dates(bad.mtz) == without_dates(plain().mtz));
}

TEST(RaveltListings, SdmoIsTheDeviationOfTheMonitoredRsymGroups) {
  // The example's intensities agree within their errors, so at the default
  // of 5 sds few groups (if any) are listed; half an sd lists more.
  const std::string& base = plain().log;
  const std::size_t head = base.find(" Monitored reflections (more than");
  if (head != std::string::npos) {
    EXPECT_EQ(base.compare(head, 40, " Monitored reflections (more than  5.0 sd"), 0);
  }
  const Outcome o = ravelt("SDMO 0.5\n");
  EXPECT_NE(o.log.find(" Monitored reflections (more than  0.5 sds from weighted mean)"), std::string::npos);
  // each listed observation ends its line with its kind after two blanks
  auto listed = [](const std::string& log) {
    return count(log, "  Fully recorded\n") + count(log, "  Summed partial\n");
  };
  EXPECT_GT(listed(o.log), listed(base));
}

TEST(RaveltListings, ProfilesSavedByOneRunAreReadByTheNext) {
  const std::string prof = "PROFILE=" + (indexed().dir / "saved.prf").string();
  const Outcome save = ravelt("PROFILE SAVE\n", {prof});
  ASSERT_EQ(save.status, 0);
  EXPECT_TRUE(std::filesystem::exists(indexed().dir / "SAVED_001.PRF"));
  // the echo names the files as they are written
  EXPECT_NE(save.log.find(" The PROFILES will be written to " + (indexed().dir / "SAVED_00n.PRF").string() + "\n"),
            std::string::npos);
  const Outcome read = ravelt("PROFILE READ\n", {prof});
  ASSERT_EQ(read.status, 0) << read.log.substr(read.log.size() > 2000 ? read.log.size() - 2000 : 0);
  EXPECT_EQ(count(read.log, "Profiles for the integration pass will be read from file:"), 1u);
  EXPECT_NE(read.log.find(" Profile for BOX   1 Box size"), std::string::npos);  // PROFILE PRINT of the file
  EXPECT_EQ(read.log.find("Statistics on the standard PROFILES"), std::string::npos);  // nothing formed
  // each of the ten batches written (a repeat of the first images after the
  // rocking width is refined writes theirs again, into a file begun anew)
  std::set<std::string> batches;
  const std::string line = "Reflections written to MTZ file with batch number";
  for (auto at = read.log.find(line); at != std::string::npos; at = read.log.find(line, at + 1))
    batches.insert(read.log.substr(at + line.size(), read.log.find('\n', at) - at - line.size()));
  EXPECT_EQ(batches.size(), 10u);
}

TEST(RaveltListings, ProfilePrintShowsEveryAreaAfterTheLegend) {
  const std::string& log = plain().log;  // PROFILE PRINT is on by default
  // the first forming: the areas of both statistics tables, each printed once
  const auto a = log.find(" Statistics on the standard PROFILES (before averaging)");
  const auto b = log.find(" Statistics on the standard PROFILES (before averaging)", a + 1);
  ASSERT_NE(a, std::string::npos);
  const std::string forming = log.substr(a, b - a);
  std::set<int> areas;
  const std::regex row(R"(\n *(\d+) +\d+ +\d+ +\d+ +\d+  +\d+ +\d+ +-?[\d.]+ +-?[\d.]+ +-?[\d.]+ +\d+)");
  for (std::sregex_iterator it(forming.begin(), forming.end(), row), end; it != end; ++it) areas.insert(std::stoi((*it)[1]));
  ASSERT_GT(areas.size(), 9u);
  const auto legend = forming.find(" In the following profiles, background pixels are indictated by a \"-\" sign");
  ASSERT_NE(legend, std::string::npos);
  for (int k : areas) {
    char title[32];
    std::snprintf(title, sizeof title, " Profile for box%4d\n", k);
    EXPECT_EQ(count(forming, title), 1u) << k;
    EXPECT_GT(forming.find(title), legend) << k;
  }
  const Outcome none = ravelt("PROFILE NOPRINT\n");
  EXPECT_EQ(none.log.find(" Profile for box"), std::string::npos);
  EXPECT_TRUE(without_dates(none.mtz) == without_dates(plain().mtz));
}

}  // namespace

// REFINEMENT FULLFRAC: the example run's first image has fewer fully recorded
// reflections than a third of those predicted, so partials join the
// positional refinement from its first refinement, with the warning; a
// limit of 0 leaves them out until the central region is short of fulls.
TEST(RaveltListings, FullfracIncludesPartialsBelowTheFractionOfFulls) {
  const std::string warning = " Because the fraction of fully recorded reflections is less than 0.33, partials";
  const std::string& base = plain().log;
  const auto at = base.find(warning);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(base.find(warning, at + 1), std::string::npos) << "once, on the first image";
  EXPECT_LT(at, base.find(" Refinement cycle  1")) << "before the image's positional refinement";
  EXPECT_NE(base.find(" \"REFINE FULLFRAC 0.5\" will change it to 0.5"), std::string::npos);
  const Outcome none = ravelt("REFINEMENT FULLFRAC 0.0\n");
  ASSERT_EQ(none.status, 0);
  EXPECT_EQ(none.log.find("Because the fraction of fully recorded reflections is less than"), std::string::npos);
}

// DEBUG PROC lists the areas' table, map and neighbours, the finishing of
// each area's profile (the sums of the weighted profile taken over, or of
// the scaled summed one) and the
// averaging of each rejected one; DEBUG INTEG2 lists the profile fit of the
// first calls only: 100 by default, or the number given after the name,
// counted over the whole run.
TEST(RaveltListings, ProfileFinishingAndFitListingsWithTheirLimits) {
  // PROFILE NREF above every area's count: each area is averaged (and,
  // without weighted accumulation, still rejected and made flat)
  struct Case {
    const char* keywords;  // after DEBUG PROC
    std::vector<const char*> lines;
  };
  const std::vector<Case> cases = {
      {"", {" Moving over weighted profile for box", " Array PROFSUMS", " WPROFSUMS", " NLOWPK",
                        " Profile scale factor", " Reflections from ravelt.out", " NBOXES Currently=",
                        " List of neighbours", " Total number of Boxes", " BOX map, X across, Y down",
                        " Last reflection has been read, now deal with the last stripe of profiles"}},
      {"PROFILE NOWSUM\n", {" Scaling profile for box", " Array PROFSUMS", " WPROFSUMS"}},
  };
  for (const Case& c : cases) {
    const Outcome o = ravelt(std::string("DEBUG PROC\n") + c.keywords);
    ASSERT_EQ(o.status, 0) << c.keywords;
    const Outcome without = *c.keywords ? ravelt(c.keywords) : plain();
    for (const char* line : c.lines) {
      EXPECT_NE(o.log.find(line), std::string::npos) << c.keywords << ": no \"" << line << "\"";
      EXPECT_EQ(without.log.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(without_dates(o.mtz) == without_dates(without.mtz)) << c.keywords;
  }
  // every area of a forming averaged: as many "Forming average profile"
  // lines as averaged areas' statistics, each with its sums
  const Outcome avg = ravelt("DEBUG PROC\nPROFILE NREF 100000\n");
  ASSERT_EQ(avg.status, 0) << avg.log.substr(avg.log.size() > 3000 ? avg.log.size() - 3000 : 0);
  const std::size_t forming = count(avg.log, " Forming average profile for box");
  EXPECT_GT(forming, 9u);
  EXPECT_EQ(count(avg.log, "\n\n\n\n Forming average profile for box"), forming);  // after three blank lines
  EXPECT_EQ(count(avg.log, " For profile"), forming);
  EXPECT_EQ(count(avg.log, " Correlation of the averaged profile with the central profile"), forming);
  // the fit's listing: the limit counts calls, not images
  for (const auto& [keywords, calls] : std::vector<std::pair<std::string, std::size_t>>{{"DEBUG INTEG2\n", 100u},
                                                                                        {"DEBUG INTEG2 7\n", 7u}}) {
    const Outcome o = ravelt(keywords);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(count(o.log, " ***DEBUG OUTPUT FROM INTEG2 ***"), calls) << keywords;
    EXPECT_EQ(count(o.log, " Final values in ASPOT on returning from INTEG2"), calls) << keywords;
    EXPECT_EQ(count(o.log, " In INTEG2, NBREJ, NRLMAX"), calls) << keywords;
    for (const char* line : {" Contents of ASPOT after solving forbackground", " Contents of ASPOT after calling EVAL",
                             " Old plane constants", " New plane constants and profile intensity", " IPASS=",
                             " Number of flagged peak pixels"})
      EXPECT_NE(o.log.find(line), std::string::npos) << keywords << ": no \"" << line << "\"";
    EXPECT_TRUE(without_dates(o.mtz) == without_dates(plain().mtz)) << keywords;
  }
}

// DEBUG PROC lists the block's second-pass accumulation (every image added
// in, then each later image integrated), the strips of areas as the boxes
// are summed and integrated, each summed box after its background
// rejection, and each area's rms centroid offsets; off, none of it is
// written, and the MTZ file is the same either way.
TEST(RaveltListings, ProfileFormingAndIntegrationStripListings) {
  const Outcome o = ravelt("DEBUG PROC\n");
  ASSERT_EQ(o.status, 0);
  const Outcome& off = plain();
  // each line with a value known from the run: PROCESS 1 TO 10 is one block
  // of ten images, areas are numbered up their columns from the first
  const std::vector<std::pair<const char*, const char*>> cases = {
      {" Accumulate now in SECONDPASS adding in ODS for image number", " image number  10\n"},
      {" Accumulate now in SECONDPASS on image number", " on image number   2\n XCEN="},
      {" New strip with NXX=", " has ISTRIP=   1 Starting value for NUMBOX=   1\n"},
      {" Summary for profile box", " Summary for profile box   1 Raster"},
      {" Mean and rms gradient in X", ") in Y"},
      {" Optimised raster parameters NC,NRX,NRY", " Optimised raster parameters NC,NRX,NRY"},
      {" Number of rejected peak pixels", " Number of rejected peak pixels    0\n"},
      {" Setting up masks at ISTRIP=", "\n Setting up masks at ISTRIP=   1 MAXR="},
      {" Y INDEX=", "\n Y INDEX=   1 NFBOX   1 Raster parameters"},
      {" Background points rejected for BOX", " Background points rejected for BOX   1\n"},
      {" Box number, nrefls, unweighted and weighted (by intensity) rms DELX, DELY", " rms DELX, DELY   "},
  };
  for (const auto& [line, known] : cases) {
    EXPECT_NE(o.log.find(line), std::string::npos) << "no \"" << line << "\"";
    EXPECT_NE(o.log.find(known), std::string::npos) << "no \"" << known << "\"";
    EXPECT_EQ(off.log.find(line), std::string::npos) << line;
  }
  // nine images added to the first one's forming, once each
  EXPECT_EQ(count(o.log, " Accumulate now in SECONDPASS on image number"), 9u);
  // the masks are set up for the boxes of the header's MAXR
  const std::smatch start = [&] {
    std::smatch m;
    std::regex_search(o.log, m, std::regex(" Start PROCESS, MAXR,XCEN,YCEN,NREF *([0-9]+)"));
    return m;
  }();
  ASSERT_FALSE(start.empty());
  EXPECT_NE(o.log.find(" Setting up masks at ISTRIP=   1 MAXR=" + std::string(6 - start[1].str().size(), ' ') +
                       start[1].str()),
            std::string::npos);
  EXPECT_TRUE(without_dates(o.mtz) == without_dates(off.mtz));
}
