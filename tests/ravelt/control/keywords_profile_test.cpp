// PROFILE, NOPR, REFINEMENT and REJECT through CONTROL: tables of lines and
// the values they leave.
#include "ravelt/control/keywords_profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "keyword_session.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/integrate/prffile.hpp"
#include "test_support.hpp"

using keyword_test::Session;
using rav::geometry::IntegrationSettings;
using rav::geometry::ProfileSettings;

namespace {
// The check is a std::function and not a plain function pointer because the refinement and reject
// tables pass lambdas that capture local helpers.
struct Case {
  const char* input;
  std::function<bool(Session&)> check;
};
// Every case gets a fresh Session, so no setting leaks from one row to the next; an effect that
// needs two lines must have both in one input. The status is not tested here, so a row that cares
// about it must look at it in its own check.
void run_table(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    Session s(k.input);
    EXPECT_TRUE(k.check(s)) << k.input << "\n" << s.log.str();
  }
}
// Token values are built digit by digit: compare them within a float step.
bool near(float a, float b) { return std::fabs(a - b) <= 1e-6f * std::max(1.0f, std::fabs(b)); }
// Returns a reference into the session's own block, so it must not outlive the Session.
const ProfileSettings& prof(Session& s) { return s.block<IntegrationSettings>().profile; }
}  // namespace

// OFF wins over PRINT on the same line, but a later PROFILE line without OFF switches fitting on
// again. ISDR is rounded to the nearest integer with halves going away from zero: 2.5 gives 3 and
// -2.5 gives -3.
TEST(ProfileKeyword, SubKeywordTable) {
  run_table({
      {"PROFILE\n", [](Session& s) { return prof(s).PROFFIT; }},
      {"PROFILE OFF\n",
       [](Session& s) { return !prof(s).PROFFIT && !prof(s).ACCUMULATE && !prof(s).INTERPOLATE; }},
      {"PROFILE OFF PRINT\n", [](Session& s) { return !prof(s).PROFFIT; }},
      {"PROFILE OFF\nPROFILE PRINT\n", [](Session& s) { return prof(s).PROFFIT; }},
      {"NOPR\n", [](Session& s) { return !prof(s).PROFFIT && !prof(s).ACCUMULATE; }},
      {"PROFILE BGSIG 3\n",
       [](Session& s) {
         // A bare number after BGSIG is not taken: the value reads 99 and a warning is logged. The
         // number is stored only when MODIFY precedes it, as the next row shows.
         return prof(s).BGSIGPROF == 99.0f && s.logged("THIS IS  *** NOT *** RECOMMENDED");
       }},
      {"PROFILE BGSIG MODIFY 3\n", [](Session& s) { return prof(s).BGSIGPROF == 3.0f; }},
      {"PROFILE BGSIG XX\n",
       [](Session& s) { return s.logged("*** INVALID SUBKEYWORD AFTER BGSIG ***"); }},
      {"PROFILE ISDR 2.5\n", [](Session& s) { return prof(s).ISDRPROF == 3; }},
      {"PROFILE ISDR -2.5\n", [](Session& s) { return prof(s).ISDRPROF == -3; }},
      {"PROFILE XLINE 10 20 20\n",
       [](Session& s) {
         // Boundaries are stored multiplied by 100, so 20 becomes 2000, and XLINE is indexed from
         // 0. Two equal neighbours are accepted; a decreasing pair is refused, as the test of
         // refused lines shows.
         return prof(s).NXLINE == 3 && prof(s).XLINE[2] == 2000.0f && prof(s).PROFLAYOUT;
       }},
      {"PROFILE NOOPTIMISE ATALL\n",
       [](Session& s) { return !prof(s).OPTIMISE && !prof(s).OPTCENTRAL; }},
      {"PROFILE NOOPT FIXBOX\n",
       [](Session& s) { return !prof(s).OPTIMISE && prof(s).OPTCENTRAL && prof(s).FIXBOX; }},
      // NOFIXBOX lets the overall box grow (the fixed-box switch is on by default)
      {"PROFILE NOFIXBOX\n", [](Session& s) { return !prof(s).FIXBOX && prof(s).NOFIXBOX; }},
      {"PROFILE NOFIXBOX FIXBOX\n", [](Session& s) { return prof(s).FIXBOX && !prof(s).NOFIXBOX; }},
      {"PROFILE TOLERANCE 0.02 0.04\n",
       [](Session& s) {
         // Two numbers fill the minimum and the maximum in that order.
         return near(prof(s).TOLMIN, 0.02f) && near(prof(s).TOLMAX, 0.04f) && prof(s).TOLGIVEN;
       }},
      {"PROFILE TOLERANCE 0.04\n",
       [](Session& s) {
         // A single number is the maximum, not the minimum, which then equals kPeakTolerance. That
         // side can be compared exactly because it is a constant and not a parsed token.
         return prof(s).TOLMIN == rav::geometry::kPeakTolerance && near(prof(s).TOLMAX, 0.04f);
       }},
      {"PROFILE CUTOFF 50000 DISCARD 2.5 OUTLIER 10 100 5.5 NOPRINT NOPRUP WDLIM2 9\n",
       [](Session& s) {
         // Checks that each subkeyword takes just its own numbers: OUTLIER uses three (10, 100,
         // 5.5) and DISCARD one, and reading resumes at the next word. CUTOFF and DISCARD also
         // raise a flag beside their value.
         const auto& p = prof(s);
         return p.PROFCUTOFF == 50000 && p.CUTOFFSET && p.DISCARD && p.PKBGRATIO == 2.5f &&
                p.WDLOW == 10 && p.WDHIGH == 100 && p.WDLIMOUT == 5.5f && !p.PROFPRINT &&
                p.WDLIM2 == 9.0f;
       }},
      {"PROFILE FROB PART\n",
       [](Session& s) {
         // An unknown word is reported and skipped without losing the rest of the line: PART, a
         // short form of PARTIALS, still takes effect.
         return s.logged("Sub-keyword NOT Recognised: FROB") && prof(s).PROFPARTIALS;
       }},
  });
}

TEST(ProfileKeyword, RefusedLines) {
  // The conflict is found across two lines, so the earlier choice has to be remembered between
  // PROFILE keywords.
  Session partials("PROFILE PARTIALS\nPROFILE FULLS\n");
  EXPECT_EQ(partials.status, 1);
  EXPECT_TRUE(partials.logged("they are mutually exclusive"));
  Session down("PROFILE XLINE 20 10\n");
  EXPECT_EQ(down.status, 1);
  EXPECT_TRUE(
      down.logged("Coordinates of profile boundaries MUST be given in increasing magnitude"));
  Session seven("PROFILE XLINE 1 2 3 4 5 6 7\n");
  EXPECT_EQ(seven.status, 1);
  EXPECT_TRUE(seven.logged("You have exceeded the maximum number of boundaries( 6)"));
  // The same seven boundaries do not stop an online session: the first six are kept and the status
  // stays 0.
  Session online("PROFILE XLINE 1 2 3 4 5 6 7\n", true);
  EXPECT_EQ(online.status, 0);
  EXPECT_EQ(prof(online).NXLINE, 6);
}

TEST(ProfileKeyword, SaveAndReadFileNames) {
  // Only an extension of the file part is cut off. The dot in the directory name of the next case
  // must survive, or the path would be truncated to /my.
  EXPECT_EQ(rav::integrate::profile_stem("/Data/Run1.prf"), "/Data/Run1");
  EXPECT_EQ(rav::integrate::profile_stem("/my.dir/run1"), "/my.dir/run1");
  EXPECT_EQ(rav::integrate::profile_file_base(""), "PROFILE");
  suite_test::TempDir dir("prof");
  // The file name comes from the environment variable PROFILE, set here in mixed case so that the
  // upper-casing of the file part can be seen.
  suite_test::ScopedEnv env("PROFILE", (dir / "Run1").string() + ".prf");
  // SAVE keeps what the written files' names begin with: the file part upper-cased
  Session save("PROFILE SAVE\n");
  // The .prf ending is gone and Run1 has become RUN1, but the directory keeps its case; on a
  // case-sensitive file system a changed directory would not be found.
  EXPECT_EQ(prof(save).PROFSAVEFILE, (dir / "RUN1").string());
  EXPECT_TRUE(prof(save).PROFSAVE);
  // READ looks for the first file SAVE writes (the file part upper-cased)
  const std::string first = (dir / "RUN1_001.PRF").string();
  // This session must run before write_file below creates the file, since it tests the refusal of
  // a file that does not exist.
  Session missing("PROFILE READ\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.logged(" Filename is " + first));
  EXPECT_EQ(missing.p.units.NREJECT, 0);
  suite_test::write_file(first, "profiles\n");
  // The same line is accepted once the file exists; the one line of text in it is enough at this
  // stage.
  Session read("PROFILE READ\n");
  EXPECT_EQ(read.status, 0);
  EXPECT_TRUE(prof(read).PROFREAD);
}

// Without a second number IMININC is half of IMIN in integer division, so 30 and 31 both give 15.
// LIMITR is 100 times a whole number: 45.6 becomes 46 and then 4600, not 4560.
TEST(RefinementKeyword, SubKeywordTable) {
  using rav::geometry::DetPar;
  using rav::geometry::RefinementSettings;
  // The return type is spelled out because plain auto would drop the reference and copy the whole
  // block.
  auto rs = [](Session& s) -> RefinementSettings& { return s.block<RefinementSettings>(); };
  // In FIXPAR 1 means held and 0 means free. Tilt and twist use entries 6 and 7, ROFF and TOFF
  // entries 8 and 9, and BULGE shares entry 8.
  auto fix = [](Session& s) { return s.block<DetPar>().FIXPAR; };
  run_table({
      {"REFINEMENT IMIN 30\n", [&](Session& s) { return rs(s).IMIN == 30 && rs(s).IMININC == 15; }},
      {"REFINEMENT IMIN 31\n", [&](Session& s) { return rs(s).IMININC == 15; }},
      {"REFINEMENT IMIN 30 5\n", [&](Session& s) { return rs(s).IMININC == 5; }},
      {"REFINEMENT LIMIT 45.6\n",
       [&](Session& s) { return near(rs(s).LIMIT, 45.6f) && rs(s).LIMITR == 4600; }},
      {"REFINEMENT FREE ROFF TOFF\n", [&](Session& s) { return fix(s)[8] == 0 && fix(s)[9] == 0; }},
      {"REFINEMENT FIX BULGE\n", [&](Session& s) { return fix(s)[8] == 1; }},
      {"REFINEMENT FIX TILT TWIST CYCLES 3\n",
       [&](Session& s) {
         // FIX takes parameter names until a word that is not one, here CYCLES, which is then read
         // as a subkeyword. FIXGIVEN marks that the user made the choice.
         return fix(s)[6] == 1 && fix(s)[7] == 1 && rs(s).CYCLES == 3 && rs(s).FIXGIVEN[6] == 1;
       }},
      {"REFINEMENT INCLUDE PARTIALS 0.7 OVERLOADS NOWEIGHT\n",
       [&](Session& s) {
         // The number after PARTIALS goes to PTMIN, and the words behind it are still read.
         return rs(s).INCLPARTIALS && rs(s).INCLOVERLOADS && near(rs(s).PTMIN, 0.7f) &&
                !rs(s).REFWEIGHT;
       }},
      {"REFINEMENT ISDR 5\n",
       [&](Session& s) {
         // The message is only a warning, since the value is stored all the same.
         return rs(s).ISDR == 5 && s.logged("ISDR not appropriate for image plates");
       }},
      {"REFINEMENT CYCLES 100\n", [&](Session& s) { return rs(s).CYCLES == 100; }},
  });
  // a number of cycles no run finishes is refused, naming the keyword; at a
  // terminal the cycles in force are kept
  Session batch("REFINEMENT CYCLES 1000000\n");
  EXPECT_EQ(batch.status, 1);
  EXPECT_TRUE(
      batch.logged(" REFINEMENT CYCLES 1000000: at most 100 cycles (MAXCYCLES) can be asked for"));
  // 101 is the first value above the limit; the table above accepts 100 itself.
  Session online("REFINEMENT CYCLES 5\nREFINEMENT CYCLES 101\n", true);
  EXPECT_EQ(online.status, 0);
  EXPECT_EQ(rs(online).CYCLES, 5);
}

TEST(RejectKeyword, SubKeywordTable) {
  // Plain auto returns a copy of the reject settings, which is enough because the checks only read
  // it.
  auto rj = [](Session& s) { return s.block<IntegrationSettings>().reject; };
  run_table({
      {"REJECT PKRATIO 4.0 ACCEPT\n",
       [&](Session& s) { return rj(s).PKACCEPT && rj(s).PKRATIO == 4.0f; }},
      {"REJECT PKRATIO ACCEPT\n",
       [&](Session& s) { return rj(s).PKACCEPT && rj(s).PKRATIO == 3.5f; }},
      {"REJECT PKRATIO 4.0 GRADIENT 0.05\n",
       [&](Session& s) {
         return rj(s).PKRATIO == 4.0f && near(rj(s).GRADMAX, 0.05f) && !rj(s).PKACCEPT;
       }},
      {"REJECT MINBG 12 PLOT DUMP BGRATIO 4\n",
       [&](Session& s) {
         // MINBG is stored as NBGMIN, and PLOT and DUMP are switches without a value, so BGRATIO
         // after them must still find its 4.
         return rj(s).NBGMIN == 12 && rj(s).BADPLOT && rj(s).REJDUMP && rj(s).BGRATIO == 4.0f;
       }},
  });
}
