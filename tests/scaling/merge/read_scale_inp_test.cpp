// The control-file reader: a table of settings and a table of stops.
#include <gtest/gtest.h>

#include <cstdio>

#include "job.hpp"
#include "test_support.hpp"

namespace {

using namespace kyp::scaling;
namespace fs = std::filesystem;

// Outcome of one run of the reader, filled by read(). A stop is caught there and kept as its
// status, so a test can check both the status and the message in log; after a stop, job holds only
// what was set before it.
struct Read {
  int status = 0;  // 0: read through; else the stop's status
  std::string log;
  ScaleJob job;
};

// Two lines per frame: the index, a scale of 1 + i, 0.5 and 0.3, then nine matrix elements. The
// scale differs from frame to frame so that a value stored under the wrong frame shows up: frame 3
// must come back with 4.0.
std::string start_file(int frames) {
  std::string s;
  for (int i = 0; i < frames; ++i) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%7d %10f %10f %10f\n 0.02 0 0 0 0.02 0 0 0 0.02\n", i, 1.0 + i,
                  0.5, 0.3);
    s += buf;
  }
  return s;
}

// A control file that reads through as it stands, so that a stop can be put down to what a test
// adds. extra comes last, and may therefore repeat a key already given above. flags holds one
// letter per frame from frame 0 on; frames beyond its end get N, so "YY" with 30 frames marks just
// the first two.
std::string base_control(const fs::path& dir, int frames, const std::string& extra,
                         const std::string& flags = "") {
  std::string s = "# a comment\n   indented text is skipped\n";
  s += "KYP_Scale_Run_Sort_Combine = N\nKYP_Scale_Run_Scaling = Y\nKYP_Scale_Run_Post_Refine = y\n";
  s += "KYP_Scale_Run_Averaging = Y\nKYP_Scale_Run_Collect_Statistics = Y\n";
  s += "KYP_Scale_Output_Directory = " + dir.string() + "\n";
  s += "KYP_Scale_Read_Start_File = job.inp\n";
  s += "KYP_Scale_N_IIFrames = " + std::to_string(frames) + "\n";
  for (int i = 0; i < frames; ++i)
    s += "frame_" + std::to_string(i) + ".x " + (i < static_cast<int>(flags.size()) ? flags[i] : 'N') + "\n";
  s += "KYP_Scale_Point_Group = 222 Orthorhombic\n";
  s += "KYP_Scale_Point_Grp_N_Symops = 2\n h, k, l\n -h, -k, l\n";
  s += "KYP_Scale_Write_Cycle_File = job.cycle\nKYP_Scale_Out_HKL_File = out.hkl\n";
  return s + extra;
}

// Runs the reader in a fresh folder and returns its status, log text and job. A start_frames of 0
// writes no job.inp, which is how the missing start file is tested.
Read read(const std::string& control, int start_frames = 30) {
  static int serial = 0;
  suite_test::TempDir dir("ctl" + std::to_string(serial++));
  Read r;
  std::string text = control;
  // Read in the job's folder, which the control file names ".": its
  // directories hold at most 63 characters, and the checkout's path may be
  // longer or hold blanks.
  const std::string mark = "@DIR@";
  // Ends because the replacement does not contain the mark, so each pass leaves one mark fewer.
  for (std::size_t p; (p = text.find(mark)) != std::string::npos;) text.replace(p, mark.size(), ".");
  suite_test::write_file(dir / "job.ctl", text);
  // Declared after dir and so destroyed before it: the working directory is left before the
  // folder's own object goes. The control and start files are named without a path and are found
  // only while this is in force.
  const suite_test::ScopedCwd cwd(dir.path());
  if (start_frames > 0) suite_test::write_file(dir / "job.inp", start_file(start_frames));
  std::FILE* log = std::tmpfile();
  r.job.log = log;
  try {
    read_scale_inp("job.ctl", r.job);
  } catch (const JobStop& s) {
    // Only JobStop is turned into a status; any other exception leaves read() and fails the test.
    r.status = s.status;
  }
  std::fflush(log);
  // A stream that was just written must be flushed or repositioned before it is read, and reading
  // has to begin at the start of the log.
  std::rewind(log);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, log)) > 0) r.log.append(buf, n);
  // The job returned still carries this stream pointer, so tests look at the copied text and not
  // at job.log.
  std::fclose(log);
  return r;
}

// A placeholder that base_control writes into the output directory line and read() then replaces.
const fs::path DIR = "@DIR@";

TEST(ReadScaleInp, SettingsTable) {
  const std::string cycles =
      "KYP_Scale_N_Scaling_Cycle = 3\n"
      "1    Y    N    Y 5 2 1 0.0 1 0.1 0.2 1.5 50.0\n"
      "2    Y    Y    N 5 1 2 1.0 0 0.1 0.2 0.0 10000.0\n"
      "3    N    Y    N 4 3 1 1.0 2 0.1 0.2 0.0 10000.0\n"
      "KYP_Scale_N_Post_Refine_Cycle = 2\n"
      "1 Y N Y N Y 6 1 0.0 1 0.3 0.0 10000.0\n"
      "2 N N N Y N 6 1 0.0 1 0.3 0.0 10000.0\n";
  // The count of 6 covers every line that follows: two centring translations and four operators.
  // The reader is expected to split them, leaving four operators and one general translation, as
  // the zero translation is not counted.
  const std::string spg =
      "KYP_Scale_Space_Group = I41\nKYP_Scale_Space_Grp_N_Symops = 6\n ( 0, 0, 0 )+\n"
      " ( 1/2, 1/2, 1/2 )+\n X, Y, Z\n -X, -Y, 1/2+Z\n -Y, X, 1/4+Z\n Y, -X, 3/4+Z\n";
  const Read r = read(base_control(DIR, 30, cycles + spg, "YY"));
  ASSERT_EQ(r.status, 0) << r.log;
  const ScaleJob& j = r.job;
  EXPECT_EQ(j.sb.post_ref, 1);  // lower-case y
  EXPECT_EQ(j.sb.crystal_system, 2);
  EXPECT_EQ(j.pg.ops.size(), 4u);  // Friedel mates added
  // Both operators listed keep l, so their last element is +1; -1 at index 3 shows that a Friedel
  // mate stands there.
  EXPECT_EQ(flat(j.pg.ops[3])[8], -1.0f);
  EXPECT_EQ(j.sb.lat, 2);
  EXPECT_EQ(j.spgr.number_general_transl, 1);
  EXPECT_FLOAT_EQ(j.spgr.general_transl[0].vec[2], 0.5f);
  ASSERT_EQ(j.spgr.number_sym_op, 4);
  EXPECT_FLOAT_EQ(j.spgr.transl[2].vec[2], 0.25f);
  // The flag tells whether an operator has a translation part: -Y, X, 1/4+Z has one, X, Y, Z has
  // none.
  EXPECT_EQ(j.spgr.flag_transl[2], 1);
  EXPECT_EQ(j.spgr.flag_transl[0], 0);
  EXPECT_EQ(flat(j.spgr.matrix[2])[1], -1.0f);  // -Y in the first row
  // frames: two fixed, par -1 -1 0 1 ... 27, 28 one-frame groups; mos halved
  EXPECT_EQ(j.fixed_frames, 2);
  EXPECT_EQ(j.aff.par[0], -1);
  EXPECT_EQ(j.aff.par[1], -1);
  EXPECT_EQ(j.aff.par[29], 27);
  EXPECT_EQ(j.frame_groups.par.number_of_groups, 28);
  EXPECT_FLOAT_EQ(j.ref_res.value[3].scale, 4.0f);
  EXPECT_FLOAT_EQ(j.ref_res.value[3].mos, 0.15f);
  // 3 + 2 cycles
  ASSERT_EQ(j.refine.size(), 5u);
  EXPECT_EQ(j.sb.nsteps_ref, 5);
  // The second letter of a scaling line gives addp. calcp is 0 only for the second cycle, whose
  // first two letters are both Y.
  const int addp[3] = {0, 1, 1}, calcp[3] = {1, 0, 1};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(j.refine[c].addp, addp[c]) << c;
    EXPECT_EQ(j.refine[c].calcp, calcp[c]) << c;
  }
  EXPECT_EQ(j.refine[0].mos, 1);
  EXPECT_FLOAT_EQ(j.refine[0].res_limits[1], 50.0f);
  EXPECT_EQ(j.refine[1].krat, 2);
  // Post-refinement cycles are appended after the three scaling cycles, so index 3 is the first of
  // them. Its letters Y N Y N Y read as three setting angles, cell and mosaicity; rot_ref is 1 as
  // soon as an angle is refined, and 0 for the N N N of the next cycle.
  EXPECT_EQ(j.refine[3].scale, 0);
  EXPECT_EQ(j.refine[3].rot_ref, 1);
  EXPECT_EQ(j.refine[3].rot[1], 0);
  EXPECT_EQ(j.refine[3].cell, 0);
  EXPECT_EQ(j.refine[3].mos, 1);
  EXPECT_EQ(j.refine[4].rot_ref, 0);
  EXPECT_EQ(j.refine[4].cell, 1);
  EXPECT_EQ(j.refine[4].calcp, 1);
  // The log counts cycles from 1, so index 4 is printed as cycle 5.
  EXPECT_NE(r.log.find("CYCLE #  5:"), std::string::npos);
  EXPECT_NE(r.log.find("stat_print.key: 0\n"), std::string::npos);
}

TEST(ReadScaleInp, FixedFramesCompleteTheGroups) {
  const Read r = read(base_control(DIR, 20,
                                   "KYP_Scale_N_Constrain_Mosaicity_Group = 1\n0 9\n"
                                   "KYP_Scale_N_Fix_Mosaicity_Frame = 1\n12\n"
                                   "KYP_Scale_N_Reindex_Group = 1\n0 4 2\n k, h, -l\n"),
                      20);
  ASSERT_EQ(r.status, 0) << r.log;
  const groups& g = r.job.frame_groups.mos;
  // Frames 0 to 9 form the one group asked for, frame 12 is fixed and belongs to none, and the
  // nine others each become a group of their own: 9 + 1 = 10 groups holding 9 + 10 = 19 frames.
  // The single frames come first and the given group last.
  EXPECT_EQ(g.number_of_groups, 10);
  EXPECT_EQ(g.total_number_of_gr_frames, 19);
  std::vector<int> firsts;
  for (const limits& l : g.limits_of_groups) firsts.push_back(l.first);
  EXPECT_EQ(firsts, (std::vector<int>{10, 11, 13, 14, 15, 16, 17, 18, 19, 0}));
  EXPECT_EQ(g.limits_of_groups.back().last, 9);
  // The third number of the group line is the key. With 2 the read goes through, while the same
  // line with 0 stops in the "no allowance" case below.
  EXPECT_EQ(r.job.frame_groups.reindex.key[0], 2);  // no allowance line needed
  EXPECT_EQ(flat(r.job.frame_groups.reindex.tran_oper[0])[1], 1.0f);
}

// One faulty input: extra is appended to the base control file, start_frames sizes the start file,
// and message need only occur somewhere in the log.
struct StopCase {
  const char* name;
  std::string extra;
  int start_frames;
  const char* message;
};

TEST(ReadScaleInp, StopsNameTheirCause) {
  // One operator more than the limit of 50. The name lengths are tested in the same way, with 101
  // characters against 100 and 100 against 99.
  std::string ops = "KYP_Scale_Point_Grp_N_Symops = 51\n";
  for (int i = 0; i < 51; ++i) ops += " h, k, l\n";
  const std::vector<StopCase> cases = {
      {"hexagonal", "KYP_Scale_Point_Group = 6 Hexagonal\n", 30,
       "ERROR: crystal system \"Hexagonal\" is not recognized in function read_scale_inp"},
      {"partiality limit", "KYP_Scale_N_Scaling_Cycle = 1\n1    Y    Y    N 5 2 1 0.0 1 0.1 1.5 0.0 100.0\n",
       30, "ERROR: input value of partiality limit should be between 0. and 1."},
      {"resolution order", "KYP_Scale_N_Scaling_Cycle = 1\n1    Y    Y    N 5 2 1 0.0 1 0.1 0.1 9.0 2.0\n",
       30, " are given in the wrong order"},
      {"no start file", "", 0, "ERROR: can not open file"},
      {"short start file", "", 10, "holds 10 frames, the frame list 30"},
      {"no allowance", "KYP_Scale_N_Reindex_Group = 1\n0 4 0\n h, k, l\n", 30,
       "Allowence_For_Automatic_Reindexing not found"},
      {"too many operators", ops, 30, "exceeds MAX_POINT_GROUP_OPS = 50"},
      {"key without value", "KYP_Scale_End_Iteration =\n", 30,
       "ERROR: key KYP_Scale_End_Iteration without a value (control file "},
      {"name too long", "KYP_Scale_OStat_Rej_File = " + std::string(101, 'r') + "\n", 30,
       "ERROR: the value of key KYP_Scale_OStat_Rej_File is longer than 100 characters"},
      {"log level", "KYP_Scale_Log_Output_Level = 2\n", 30,
       "Error: can't understand the what level of LS output is required."},
      {"rejection without factors", "KYP_Scale_Average_Rej = 2\nKYP_Scale_Average_C5 = 0\n", 30,
       "ERROR: KYP_Scale_Average_Rej 2 with all of KYP_Scale_Average_C0 to C5 0"},
  };
  for (const StopCase& c : cases) {
    const Read r = read(base_control(DIR, 30, c.extra), c.start_frames);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.log.find(c.message), std::string::npos) << c.name << "\n" << suite_test::tail_of(r.log, 400);
  }
  // a frame name over 99 characters and a missing required key
  std::string longname = base_control(DIR, 1, "");
  // Replaces the nine characters of the first frame's name and leaves its flag letter in place.
  longname.replace(longname.find("frame_0.x"), 9, std::string(100, 'f'));
  Read r = read(longname, 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("frame name longer than 99 characters"), std::string::npos);
  std::string missing = base_control(DIR, 1, "");
  // A replaced length of 0 makes this an insertion: the key's line becomes a comment, and the
  // indented operator lines after it are skipped as text.
  missing.replace(missing.find("KYP_Scale_Point_Grp_N_Symops"), 0, "#");
  r = read(missing, 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("required key KYP_Scale_Point_Grp_N_Symops missing"), std::string::npos)
      << r.log;
}

}  // namespace
