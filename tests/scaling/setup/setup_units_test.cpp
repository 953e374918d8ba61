// Pieces of kyp_merge_setup: orientation matrices against an Eigen
// composition, batch choice, group names, and the control text with its
// reading by kyp_merge.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>

#include "job.hpp"
#include "setup.hpp"
#include "test_support.hpp"

namespace {

using namespace kyp::scaling::setup;
namespace fs = std::filesystem;

// Tests the set-up's functions by direct calls, without starting the program. Expected orientation
// matrices are composed a second way, from these rotations about the laboratory axes (angles in
// radians) and a B matrix from busing_levy, and compared with frame_data. Control texts are made
// by control from pairs of keys and values and then pass through merge_reads, which gives them to
// kyp_merge's own reader, so a change in the text that the reader does not take is found here.
Eigen::Matrix3d rx(double t) { return Eigen::AngleAxisd(t, Eigen::Vector3d::UnitX()).toRotationMatrix(); }
Eigen::Matrix3d ry(double t) { return Eigen::AngleAxisd(t, Eigen::Vector3d::UnitY()).toRotationMatrix(); }
Eigen::Matrix3d rz(double t) { return Eigen::AngleAxisd(t, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }

// B from the reciprocal cell computed through the metric tensor.
Eigen::Matrix3d busing_levy(const float c[6]) {
  const double d = M_PI / 180;
  Eigen::Matrix3d G;
  // The lengths stay in the cell's unit and the angles become radians; cc is the third length, as
  // c names the whole cell.
  const double a = c[0], b = c[1], cc = c[2], al = c[3] * d, be = c[4] * d, ga = c[5] * d;
  // Element i, j is the dot product of cell axes i and j, so the matrix is symmetric with the
  // squared lengths on its diagonal. It must be positive definite, as for any real cell, or the
  // factorisation below has no result.
  G << a * a, a * b * std::cos(ga), a * cc * std::cos(be), a * b * std::cos(ga), b * b,
      b * cc * std::cos(al), a * cc * std::cos(be), b * cc * std::cos(al), cc * cc;
  // Busing-Levy B is the upper-triangular factor with B^T B = G* (the
  // reciprocal metric) and a positive diagonal: the transposed Cholesky factor.
  const Eigen::Matrix3d L = Eigen::LLT<Eigen::Matrix3d>(G.inverse()).matrixL();
  // For a cubic cell of 50 the metric has 2500 on its diagonal, its inverse 0.0004, and the factor
  // 0.02 = 1/50, the length of a*.
  return L.transpose();
}

TEST(FrameData, AmatIsPRzRyRxUBForEveryMissettingFlagAndSpindleSense) {
  BatchHeader b;
  // No angle is 90 degrees and no two lengths agree, so a swapped axis or a transposed matrix
  // cannot go unnoticed.
  const float cell[6] = {52.3f, 61.7f, 73.1f, 84.0f, 97.0f, 103.0f};
  std::copy(cell, cell + 6, b.cell);
  const Eigen::Matrix3d U = rz(0.4) * ry(-0.7) * rx(1.1);
  // The header holds the matrix by columns: U(1, 0) goes to umat[1] and U(0, 1) to umat[3].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b.umat[j * 3 + i] = static_cast<float>(U(i, j));
  // Angles in degrees. The two sets differ in each angle, and their mean 0.3, -0.2, 0.6 equals
  // neither, so each flag gives a matrix of its own.
  const float set1[3] = {0.2f, -0.5f, 0.9f}, set2[3] = {0.4f, 0.1f, 0.3f};
  std::copy(set1, set1 + 3, b.phixyz[0]);
  std::copy(set2, set2 + 3, b.phixyz[1]);
  b.phistt = 10;
  b.phiend = 11;
  b.etad = 0.3f;
  b.divhd = 0.02f;
  b.divvd = 0.04f;
  b.alambd = 0.9f;
  Eigen::Matrix3d P;
  // Takes laboratory x, y, z to y, z, x.
  P << 0, 1, 0, 0, 0, 1, 1, 0, 0;
  const double d = M_PI / 180;
  for (int misflg : {0, 1, 2})
    for (int spindle : {0, 1}) {
      b.misflg = misflg;
      // Flag 0 uses no missetting, 1 the first set and 2 the mean of both sets.
      double ph[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i)
        ph[i] = misflg == 1 ? set1[i] : misflg == 2 ? (set1[i] + set2[i]) / 2 : 0;
      Eigen::Matrix3d A = P * rz(ph[2] * d) * ry(ph[1] * d) * rx(ph[0] * d) * U * busing_levy(cell);
      // Changing the sign of two rows is a half turn about the third axis, so the matrix keeps its
      // handedness.
      if (spindle == 0) A.topRows(2) *= -1;
      const FrameData f = frame_data(b, spindle);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(f.amat.mat[i].vec[j], A(i, j), 1e-6) << misflg << " " << spindle << " " << i << j;
      // With the sense reversed the range 10 to 11 becomes -11 to -10; start and end change places
      // so that phi1 stays the smaller.
      EXPECT_FLOAT_EQ(f.phi1, spindle ? 10 : -11);
      EXPECT_FLOAT_EQ(f.phi2, spindle ? 11 : -10);
      // The wanted value agrees with etad plus the mean of the two divergences, 0.3 + (0.02 +
      // 0.04) / 2.
      EXPECT_FLOAT_EQ(f.delta, 0.33f);
      EXPECT_FLOAT_EQ(f.lambda, 0.9f);
    }
}

TEST(FrameData, MissettingMeanRotatesAboutTheFirstAxis) {
  BatchHeader b;
  const float cell[6] = {50, 50, 50, 90, 90, 90};
  std::copy(cell, cell + 6, b.cell);
  // An identity orientation and a cubic cell leave the missetting as the one thing that turns the
  // axes.
  b.umat[0] = b.umat[4] = b.umat[8] = 1;
  b.phixyz[0][0] = 0.2f;
  b.phixyz[1][0] = 0.4f;
  // Takes the mean of the two first angles, (0.2 + 0.4) / 2 = 0.3 degrees.
  b.misflg = 2;
  const FrameData f = frame_data(b, 1);
  // P moves the first laboratory axis to the third row: rows 1 and 2 hold
  // the rotated second and third axes.
  const double t = 0.3 * M_PI / 180;
  // Turned by t about the first axis, b* is (0, cos t, sin t) / 50, so its second and third
  // components appear in rows 0 and 1. The sine term is about 0.0001 and positive, which also
  // fixes the sense of the rotation.
  EXPECT_NEAR(f.amat.mat[0].vec[1], std::cos(t) / 50, 1e-8);
  EXPECT_NEAR(f.amat.mat[1].vec[1], std::sin(t) / 50, 1e-8);
  EXPECT_NEAR(f.amat.mat[2].vec[0], 1.0 / 50, 1e-8);
}

TEST(Batches, RangesAndTheirChoice) {
  std::vector<int> b;
  for (int i = 1; i <= 10; ++i) b.push_back(i);
  // The second stretch is entered from 30 down to 21, yet a range 21 to 30 is wanted, so the order
  // of the batches in the file must not matter.
  for (int i = 30; i >= 21; --i) b.push_back(i);
  struct Case {
    // First and last batch asked for. With one of them not given, the range that holds the other
    // is kept and cut on that side alone; 15 lies in no range, so nothing is cut.
    int S, L;
    std::vector<std::pair<int, int>> want;
  } cases[] = {{5, 8, {{5, 8}}},
               {25, NOT_GIVEN, {{25, 30}}},
               {NOT_GIVEN, 8, {{1, 8}}},
               {NOT_GIVEN, NOT_GIVEN, {{1, 10}, {21, 30}}},
               {5, 25, {{1, 10}, {21, 30}}},  // no range holds both: all stay
               {15, NOT_GIVEN, {{1, 10}, {21, 30}}}};
  for (const Case& c : cases) {
    std::vector<Range> r = batch_ranges(b);
    // Works on the ranges in place, so a fresh list is made for each case.
    choose_batches(r, c.S, c.L);
    ASSERT_EQ(r.size(), c.want.size()) << c.S << " " << c.L;
    int n = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].first, c.want[i].first);
      EXPECT_EQ(r[i].last, c.want[i].second);
      n += c.want[i].second - c.want[i].first + 1;
    }
    // Both ends count: 5 to 8 is 4 frames, and the two whole ranges together are 20.
    EXPECT_EQ(range_frames(r), n);
  }
  // Gives 3 to 4 and 6 to 6.
  EXPECT_EQ(batch_ranges({3, 3, 4, 6}).size(), 2u);  // a repeated number joins its range
}

TEST(GroupNames, CrystalSystemAndSpaceGroupForms) {
  // Names are accepted in any mix of cases. A trigonal space group overrides the name hexagonal,
  // an unknown system such as Rhombic is kept with code 0, a missing space group becomes P1, and a
  // leading H becomes R.
  struct Case {
    const char* cs;
    const char* sg;
    const char* cs_out;
    int code;
    const char* sg_out;
  } cases[] = {{"HEXAGONAL", "p3121", "Trigonal", 4, "P3121"},
               {"monoclinic", "", "Monoclinic", 1, "P1"},
               {"orthoRHOMBIC", "p212121", "Orthorhombic", 2, "P212121"},
               {"Rhombic", "H3", "Rhombic", 0, "R3"},
               {"Trigonal", "h32", "Trigonal", 4, "R32"}};
  for (const Case& c : cases) {
    Params p;
    p.set("Crystal_System_Name", c.cs);
    p.set("Space_Group_Name", c.sg);
    const GroupNames g = group_names(p);
    EXPECT_EQ(g.crystal_system, c.cs_out);
    EXPECT_EQ(g.crystal_system_code, c.code);
    EXPECT_EQ(g.space_group, c.sg_out);
    // No point group is set in these cases, so this is the default.
    EXPECT_EQ(g.point_group, "1");
  }
  // the point group "32" by its space group: 3 2 1 or 3 1 2 (its twofold
  // axes along a or along a - b), else the table's own "32" row
  const std::pair<const char*, const char*> settings[] = {
      {"R32", "321"}, {"H32", "321"}, {"P3121", "321"}, {"P3212", "312"}, {"P312", "312"}, {"", "32"}};
  // The point group given is 32 throughout, so a differing result comes from the space group
  // alone.
  for (const auto& [sg, pg] : settings) {
    Params p;
    p.set("Point_Group_Name", "32");
    p.set("Space_Group_Name", sg);
    EXPECT_EQ(group_names(p).point_group, pg) << sg;
  }
}

TEST(Symops, BlocksOfTheTable) {
  // With its lattice letter P4 does not give fourfold operators but the short block of identity
  // and inversion; the control text for P4 below expects the same.
  EXPECT_EQ(point_group_symops("P4"), "KYP_Scale_Point_Grp_N_Symops = 2\n h, k, l\n -h, -k, -l\n");
  // The first 34 characters are the heading with its line end.
  EXPECT_EQ(point_group_symops("432").substr(0, 34), "KYP_Scale_Point_Grp_N_Symops = 24\n");
  // The number in the heading counts the centring lines as well as the operators: one and four
  // make 5.
  EXPECT_EQ(space_group_symops("P212121"),
            "KYP_Scale_Space_Grp_N_Symops = 5\n ( 0, 0, 0 )+\n X, Y, Z\n 1/2-X, -Y, 1/2+Z\n"
            " -X, 1/2+Y, 1/2-Z\n 1/2+X, 1/2-Y, -Z\n");
  EXPECT_EQ(space_group_symops("p21"), "KYP_Scale_Space_Grp_N_Symops = 3\n ( 0, 0, 0 )+\n X, Y, Z\n -X, 1/2+Y, -Z\n");
  // Three centring lines and three operators; the rotations are not repeated for each centring.
  EXPECT_EQ(space_group_symops("R3"),
            "KYP_Scale_Space_Grp_N_Symops = 6\n ( 0, 0, 0 )+\n ( 2/3, 1/3, 1/3 )+\n ( 1/3, 2/3, 2/3 )+\n"
            " X, Y, Z\n -Y, X-Y, Z\n Y-X, -X, Z\n");
  EXPECT_EQ(space_group_symops("I41"),
            "KYP_Scale_Space_Grp_N_Symops = 6\n ( 0, 0, 0 )+\n ( 1/2, 1/2, 1/2 )+\n X, Y, Z\n"
            " -X, -Y, 1/2+Z\n -Y, X, 1/4+Z\n Y, -X, 3/4+Z\n");
  // This table does not know the H names. group_names turns H3 into R3 beforehand, which is why
  // the control text for h3 below still gets the R3 block.
  EXPECT_EQ(space_group_symops("H3"), space_group_symops("P1"));
  // Centring lines plus operators again: F222 has 4 + 4 = 8, R32 has 3 + 6 = 9, F432 has 4 + 24 =
  // 28 and I4122 has 2 + 8 = 10.
  const std::pair<const char*, int> counts[] = {{"P222", 5}, {"F222", 8}, {"R32", 9}, {"P622", 13},
                                                {"F23", 16}, {"P432", 25}, {"F432", 28}, {"I4122", 10}};
  for (const auto& [name, n] : counts) {
    const std::string s = space_group_symops(name);
    EXPECT_EQ(s.substr(0, s.find('\n')), "KYP_Scale_Space_Grp_N_Symops = " + std::to_string(n)) << name;
    // One line end more than the count, for the heading.
    EXPECT_EQ(static_cast<int>(std::count(s.begin(), s.end(), '\n')), n + 1) << name;
  }
}

std::string control(const std::vector<std::pair<const char*, const char*>>& keys,
                    std::vector<int> runs = {30}) {
  Params p;
  for (const auto& [k, v] : keys) p.set(k, v);
  ControlInput in;
  // Only a pointer is stored, so p has to live until control_text has returned.
  in.params = &p;
  in.prefix = "job";
  in.frames_per_run = runs;
  // The total has to agree with the runs, since the text numbers the frames through all runs from
  // 0.
  for (int n : runs) in.frames += n;
  // Must follow the setting of the keys, because the names are worked out from them.
  in.names = group_names(p);
  return control_text(in);
}

// Reads a control text with kyp_merge's reader; empty on success, else the stop.
std::string merge_reads(const std::string& text, int frames) {
  suite_test::TempDir dir("ctl");
  // File names in the control text are relative, so the reader has to run inside the directory.
  // Declared after dir, this object is destroyed before it.
  suite_test::ScopedCwd cwd(dir.path());
  // An output file is named here so that a text without one can be read too.
  const std::string t = text + "KYP_Scale_Out_HKL_File = out.hkl\n";
  suite_test::write_file(dir / "job.ctl", t);
  std::string start;
  // The reader needs a start file with an entry for each frame of the text; a scale of 1 and a
  // matrix of 0.02 on the diagonal are enough for it.
  for (int i = 0; i < frames; ++i)
    start += std::to_string(i) + " 1 0 0.3\n 0.02 0 0 0 0.02 0 0 0 0.02\n";
  suite_test::write_file(dir / "job.kyp_merge_inp", start);
  kyp::scaling::ScaleJob job;
  job.log = std::tmpfile();
  std::string stop;
  try {
    kyp::scaling::read_scale_inp((dir / "job.ctl").string(), job);
  } catch (const kyp::scaling::JobStop& s) {
    stop = "stopped " + std::to_string(s.status) + ": ";
    std::fflush(job.log);
    // The position after the flush is the length of the log. Up to 400 bytes from its end go into
    // the result: all of a log of 150 bytes, the last 400 of one of 1000.
    const long n = std::ftell(job.log);
    std::string tail(static_cast<std::size_t>(std::min(n, 400L)), '\0');
    // C asks for a seek or flush between writing and reading the same stream, so this call is
    // needed beyond finding the place.
    std::fseek(job.log, -static_cast<long>(tail.size()), SEEK_END);
    if (std::fread(tail.data(), 1, tail.size(), job.log) == tail.size()) stop += tail;
  }
  std::fclose(job.log);
  return stop;
}

TEST(ControlText, GoldenTextWithoutControlKeys) {
  const std::string text = control({});
  const std::string golden =
      suite_test::read_file(fs::path(SUITE_SOURCE_DIR) / "tests/scaling/setup/golden/no_keys_30_frames.txt");
  // Compares the whole text, so an intended change of wording or spacing needs the golden file
  // changed along with it.
  EXPECT_EQ(text, golden);
  EXPECT_EQ(merge_reads(text, 30), "");
}

TEST(ControlText, EdgeTable) {
  struct Case {
    // Frame items count from 1 and the text from 0. An underscore separates items and a hyphen
    // makes a range, so 1-3_7 means frames 0, 1, 2 and 6 of the text.
    std::vector<std::pair<const char*, const char*>> keys;
    // The lengths add up to 30 in each case, the number of frames merge_reads is given below.
    std::vector<int> runs;
    std::vector<const char*> holds;  // consecutive lines expected in the text
    // Text that must not occur, or null when there is nothing to rule out.
    const char* absent;
  } cases[] = {
      {{{"Fix_Frame_Scale_Group", "1-3_7"}}, {30},
       {"  dummy_file_000.mx    Y\n  dummy_file_001.mx    Y\n  dummy_file_002.mx    Y\n"
        "  dummy_file_003.mx    N\n", "  dummy_file_006.mx    Y\n  dummy_file_007.mx    N\n"}, nullptr},
      // without the key the first frame is fixed (the golden text); an
      // empty value fixes none
      {{{"Fix_Frame_Scale_Group", ""}}, {30}, {"  dummy_file_000.mx    N\n  dummy_file_001.mx    N\n"}, "    Y\n"},
      {{{"S_Postref_Constrain_Rot", "2"}, {"S_Postref_Rot_Group", "1-10_11-20"}}, {30},
       {"KYP_Scale_N_Constrain_SetAngle_Group = 2\n 0 9\n 10 19\n"}, nullptr},
      {{{"Fix_Frame_Cell_Group", "5_9"}}, {30}, {"KYP_Scale_N_Fix_Cell_Dim_Frame = 2\n 4 4\n 8 8\n"}, nullptr},
      {{{"Fix_Frame_Mos_Group", "3-5"}}, {30}, {"KYP_Scale_N_Fix_Mosaicity_Frame = 3\n 2 2\n 3 3\n 4 4\n"}, nullptr},
      {{{"Reindex_Refls", "1"}}, {10, 20},
       {"KYP_Scale_N_Reindex_Group = 2\n 0 9 0\n h, k, l\n 10 29 0\n h, k, l\n"
        "Allowence_For_Automatic_Reindexing = 0.1\nKYP_Scale_N_Add_Partials_Group = 2\n 0 9\n 10 29\n"}, nullptr},
      {{{"Reindex_Refls", "1"}, {"Reindex_Frames", "all"}}, {10, 20},
       {"KYP_Scale_N_Reindex_Group = 1\n 0 29 0\n h, k, l\nAllowence_For_Automatic_Reindexing = 0.1\n"}, nullptr},
      {{{"Reindex_Refls", "1"}, {"Reindex_Frames", "2-4_6"}}, {30},
       {"KYP_Scale_N_Reindex_Group = 2\n 1 3 0\n h, k, l\n 5 5 0\n h, k, l\nAllowence"}, nullptr},
      {{{"Reindex_Refls", "2"}}, {30}, {"KYP_Scale_N_Add_Partials_Group"}, "Reindex_Group"},
      {{{"Scale_Mode", "0"}, {"Bfac_Mode", "0"}, {"Max_Ref_Cycles", "5"}}, {30}, {"KYP_Scale_Run_Scaling = N\n"}, nullptr},
      {{{"Scale_Mode", "1"}, {"Bfac_Mode", "0"}, {"Max_Ref_Cycles", "5"}, {"Post_Refine", "1"}}, {30},
       {"KYP_Scale_Run_Scaling = Y\nKYP_Scale_Run_Post_Refine = Y\n"}, nullptr},
      {{{"Use_Partials", "2"}, {"S_Postref_Constrain_Mos", "0"}, {"Scale_Output_Format", "none"}}, {30},
       {"KYP_Scale_N_Add_Partials_Group = 0\nKYP_Scale_N_Constrain_Mosaicity_Group = 0\n",
        "KYP_Scale_Run_Averaging = N\n"}, nullptr},
      {{{"Point_Group_Name", "P4"}, {"Crystal_System_Name", "tetragonal"}}, {30},
       {"KYP_Scale_Point_Group = P4 Tetragonal\nKYP_Scale_Point_Grp_N_Symops = 2\n h, k, l\n -h, -k, -l\n"}, nullptr},
      {{{"Space_Group_Name", "h3"}}, {30},
       {"KYP_Scale_Space_Group = R3 Triclinic\nKYP_Scale_Space_Grp_N_Symops = 6\n ( 0, 0, 0 )+\n ( 2/3, 1/3, 1/3 )+\n"},
       nullptr},
      // R32 on hexagonal axes: the point group "32" as 3 2 1, the R32 block
      {{{"Point_Group_Name", "32"}, {"Crystal_System_Name", "Trigonal"}, {"Space_Group_Name", "H32"}}, {30},
       {"KYP_Scale_Point_Group = 321 Trigonal\nKYP_Scale_Point_Grp_N_Symops = 6\n h, k, l\n k, h, -l\n",
        "KYP_Scale_Space_Group = R32 Trigonal\nKYP_Scale_Space_Grp_N_Symops = 9\n"},
       nullptr},
  };
  for (const Case& c : cases) {
    const std::string text = control(c.keys, c.runs);
    for (const char* h : c.holds) EXPECT_NE(text.find(h), std::string::npos) << h << "\nin\n" << text;
    if (c.absent) {
      EXPECT_EQ(text.find(c.absent), std::string::npos);
    }
    // Finding the expected lines is not enough; the whole text must also be readable for
    // kyp_merge.
    EXPECT_EQ(merge_reads(text, 30), "") << text;
  }
}

TEST(ControlText, FrameItemsOutsideTheFramesStopNamingTheKey) {
  // With 30 frames counted from 1, item 0-3 starts too low, 31 is one too high, 4-2 runs backwards
  // and x is no number.
  const std::pair<const char*, const char*> bad[] = {
      {"Fix_Frame_Scale_Group", "0-3"}, {"Fix_Frame_Cell_Group", "31"}, {"Fix_Frame_Mos_Group", "4-2"},
      {"Fix_Frame_Rot_Group", "x"}};
  for (const auto& [k, v] : bad) {
    try {
      control({{k, v}});
      // Reached when control returned without a stop, so a bad item that is silently passed over
      // counts as a failure.
      ADD_FAILURE() << k;
    } catch (const SetupStop& s) {
      EXPECT_NE(std::string(s.what()).find(k), std::string::npos) << s.what();
    }
  }
}

// The rest of the control file: the command folder's defaults when it has
// them (KYPCOMDIR), else the same text built in, with the parameter file's
// choices in the refinement cycles; the whole file reads with kyp_merge's
// reader.
TEST(ControlText, CompanionDefaults) {
  const std::string shipped =
      suite_test::read_file(fs::path(SUITE_SOURCE_DIR) / "gui/commands/kyp_merge.defaults");
  // The built-in text and the shipped file must stay the same to the byte; whoever edits one has
  // to edit the other.
  EXPECT_EQ(std::string(KYP_MERGE_DEFAULTS), shipped);
  suite_test::TempDir own("comdir"), empty("nocom");
  suite_test::write_file(own / "kyp_merge.defaults", "# a site's own defaults\nKYP_Scale_Out_HKL_File = site.hkl\n");
  const char* saved = std::getenv("KYPCOMDIR");
  // The value is copied before the first setenv, which may make the pointer from getenv useless;
  // afterwards the pointer serves only to tell set from unset.
  const std::string keep = saved ? saved : "";
  Params p;
  std::string source;
  setenv("KYPCOMDIR", own.path().c_str(), 1);
  // A site's file is taken as it is, comments included, and the source names its full path.
  EXPECT_EQ(companion_text(p, &source), "# a site's own defaults\nKYP_Scale_Out_HKL_File = site.hkl\n");
  EXPECT_EQ(source, (own / "kyp_merge.defaults").string());
  // A folder without the defaults file is no error: the built-in text is used.
  setenv("KYPCOMDIR", empty.path().c_str(), 1);
  EXPECT_EQ(companion_text(p, &source), shipped);
  EXPECT_EQ(source, "built in");
  // no B factors, seven iterations in every cycle
  p.set("Bfac_Mode", "0");
  // KYPCOMDIR still points to the empty folder, so the choices are applied to the built-in text.
  p.set("Max_Ref_Cycles", "7");
  const std::string chosen = companion_text(p);
  // Bfac_Mode 0 shows as an N in the cycle lines and Max_Ref_Cycles as the 7 in them.
  EXPECT_NE(chosen.find("\n  1    Y    N    N   7  1  1  2.0"), std::string::npos) << chosen;
  EXPECT_NE(chosen.find("\n  1 Y Y Y N Y 7 1 2.0"), std::string::npos) << chosen;
  EXPECT_NE(chosen.find("\n  2 N N N Y Y 7 1 2.0"), std::string::npos) << chosen;
  // the rejection list the set-up converts is the one kyp_merge reads
  p.set("Scale_Read_Rej", "1");
  p.set("Rej_File_In", "rejected.lst");
  EXPECT_NE(companion_text(p).find("\nKYP_Scale_Read_Rej = Y\n  KYP_Scale_Rej_File = rejected.lst\n"),
            std::string::npos);
  // the whole control file of a run reads through
  for (const auto& keys : std::vector<std::vector<std::pair<const char*, const char*>>>{
           {}, {{"Max_Ref_Cycles", "5"}, {"Scale_Mode", "1"}, {"Post_Refine", "1"}}}) {
    // Starts from empty parameters, so the B factor and rejection choices made above do not carry
    // over.
    Params q;
    for (const auto& [k, v] : keys) q.set(k, v);
    ControlInput in;
    in.params = &q;
    in.prefix = "job";
    in.frames_per_run = {30};
    in.frames = 30;
    in.names = group_names(q);
    EXPECT_EQ(merge_reads(control_file_text(in), 30), "");
  }
  // A variable that was not set before is removed again, as an empty value would not be the same
  // for tests that run later.
  if (saved) setenv("KYPCOMDIR", keep.c_str(), 1);
  else unsetenv("KYPCOMDIR");
}

}  // namespace
