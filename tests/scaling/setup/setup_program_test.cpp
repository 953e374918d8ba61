// kyp_merge_setup as a program on MTZ files written with the CCP4 library.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "exchange_files.hpp"
#include "mtz_input.hpp"
#include "mtz_precheck.hpp"
#include "mtz_fixture.hpp"
#include "setup.hpp"
#include "symmetry.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kyp::scaling;
using suite_test::read_file;
using suite_test::write_file;

// Runs the set-up as a program in a temporary directory and checks its exit status, its messages
// and the files it leaves. Job owns the directory and the parameter text; two_runs puts a run list
// and two MTZ files there, and run writes the parameter file and starts the program, so the input
// files must be in place before run is called. The damaged-file test works without a Job: it
// patches the bytes of one good MTZ file and calls the pre-check and the reader directly.
struct Job {
  suite_test::TempDir dir{"setup"};
  // Prefix, run number and image range together make the names the tests rely on: job_2.runs for
  // the run list and job_2_1_3.mtz for the run that is named from here.
  std::string params = "Image_Prefix job\nRun_Number 2\nStart_Image_Number 1\nLast_Image_Number 3\n"
                       "Point_Group_Name 222\nCrystal_System_Name orthorhombic\nSpace_Group_Name P212121\n"
                       "Spindle_dir 1\n";
  // Extra lines go after the standing ones. A second call on the same Job rewrites p.param but
  // keeps the other files, so it sees what the first run left; some tests depend on that.
  suite_test::RunResult run(const std::string& extra = "") {
    write_file(dir / "p.param", params + extra);
    return suite_test::run_program({suite_test::bin_path("kyp_merge_setup"), "p.param", "ctl.txt"}, "",
                                   dir.path());
  }
  std::string file(const std::string& n) const { return read_file(dir / n); }
};

// Both ends of a pair belong to the range. Batch n turns from n - 1 to n degrees, so batch 5
// covers 4 to 5, and the angles in INFO.lst tell which batch a frame came from.
std::vector<mtz_fixture::Batch> batches(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<mtz_fixture::Batch> out;
  for (auto [a, b] : ranges)
    for (int n = a; n <= b; ++n) {
      mtz_fixture::Batch x;
      x.num = n;
      x.phistt = float(n - 1);
      x.phiend = float(n);
      out.push_back(x);
    }
  return out;
}

// A line that does not parse is reported but still added, so the count of entries stays the count
// of lines.
std::vector<reflection> sorted_ref(const fs::path& p) {
  std::vector<reflection> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    reflection r;
    EXPECT_TRUE(parse_sorted_ref_line(line.c_str(), r)) << line;
    out.push_back(r);
  }
  return out;
}

// Two runs: batches 1-10 and 21-30 cut to 5-8 (frames 0-3), then a run named
// from the parameter file (frames 4-6).
void two_runs(Job& j) {
  // The first line counts the runs. For a.mtz batches 5 to 8 are asked for; the X marks and the
  // -999 pair leave the file name and range of the second run to the parameter file.
  write_file(j.dir / "job_2.runs", "2\na.mtz X X 5 8\nX X X -999 -999\n");
  std::vector<mtz_fixture::Row> a = {
      {1, 2, 3, 1, 5, 0, 0, 100, 5},     {1, 2, 3, 2, 6, 0, 0, 90, 4},  // Friedel mates
      {1, 2, 3, 3, 7, 0, 0, 80, 4},      {2, 0, 0, 1, 5, 0, 0, 10, -1},  // sigma < 0
      {0, 0, 1, 1, 8, 0, 0, 1, 0.6f},    // systematically absent, 2 sigma > I
      {3, 1, 1, 1, 21, 0, 0, 5, 1},      // batch not chosen
      {2, 2, 2, 9, 5, 0, 0, 5, 1},       // ISYM 2 x 4 + 1: invalid
  };
  mtz_fixture::write((j.dir / "a.mtz").string(), 19, batches({{1, 10}, {21, 30}}), a);
  // The second run starts after the four frames of the first: batch 1 becomes frame 4 and batch 2
  // frame 5.
  std::vector<mtz_fixture::Row> b = {{1, 2, 3, 1, 2, 0, 0, 70, 3}, {4, 1, 0, 4, 1, 0, 0, 60, 3}};
  mtz_fixture::write((j.dir / "job_2_1_3.mtz").string(), 19, batches({{1, 3}}), b);
}

TEST(SetupProgram, TwoRunsGiveFramesInfoStartAndSortedReflections) {
  Job j;
  two_runs(j);
  const auto r = j.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Invalid sym code 9 for 2 2 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 reflection rows with an invalid sym code or indices skipped"), std::string::npos);
  const std::string ctl = j.file("ctl.txt");
  // Four frames from batches 5 to 8 and three from batches 1 to 3.
  EXPECT_NE(ctl.find("KYP_Scale_N_IIFrames = 7\n"), std::string::npos);
  EXPECT_NE(ctl.find("KYP_Scale_N_Add_Partials_Group = 2\n 0 3\n 4 6\n"), std::string::npos);
  EXPECT_NE(ctl.find("KYP_Scale_Point_Group = 222 Orthorhombic\n"), std::string::npos);

  const std::string info = j.file("INFO.lst");
  // Searching backwards from position 0 makes this a test of how the text begins. Frame 0 is batch
  // 5, hence 4 to 5 degrees; frame 6 below is batch 3 of the second file, hence 2 to 3.
  EXPECT_EQ(info.rfind("dummy_file_000.mx\n1.000000 4.000000 5.000000\n", 0), 0u) << info;
  EXPECT_NE(info.find("dummy_file_006.mx\n1.000000 2.000000 3.000000\n"), std::string::npos);
  const auto start = read_start_file((j.dir / "job_2.kyp_merge_inp").string(), 7);
  EXPECT_FLOAT_EQ(start[0].mos_full, 0.4f);
  EXPECT_NEAR(start[0].a_mat.mat[2].vec[0], 1.0 / 50, 1e-7);  // P puts a* into the third row

  const auto refl = sorted_ref(j.dir / "SORTED_REF");
  // Of the seven rows in a.mtz the one in batch 21 and the one with ISYM 9 drop out; the remaining
  // five and the two of the second file make 7.
  ASSERT_EQ(refl.size(), 7u);
  // The comparison is strict, so two entries that compare as equal would fail as well as a wrong
  // order.
  for (std::size_t i = 1; i < refl.size(); ++i) EXPECT_LT(compare_sorted(refl[i - 1], refl[i]), 0);
  // The operators of 222 are given here by hand, so the reduced indices in the file are checked
  // against a reduction that does not depend on the control file.
  const PointGroup pg =
      point_group_from_lines({"h, k, l", "-h, k, -l", "-h, -k, l", "h, -k, -l"}, stderr);
  struct Want {
    // Indices as they were measured, not as stored in the MTZ file. ISYM 2 turns 1 2 3 into its
    // Friedel mate -1 -2 -3. ISYM 4 is the second operator with the Friedel sign: 4 1 0 goes to -4
    // -1 0 and back to 4 1 0.
    int h, k, l, frame, flag;
    float i;
  } want[] = {{1, 2, 3, 0, 0, 100}, {-1, -2, -3, 1, 0, 90}, {-1, -2, 3, 2, 0, 80}, {2, 0, 0, 0, 3, 10},
              {0, 0, 1, 3, 11, 1},  {1, 2, 3, 5, 0, 70},    {4, 1, 0, 4, 0, 60}};
  for (const Want& w : want) {
    // Guards against a row that is missing altogether, as the checks inside the loop would then
    // never run. Frame and intensity identify a row because the seven intensities all differ.
    bool found = false;
    for (const reflection& x : refl)
      if (x.frame == w.frame && x.rint == w.i) {
        // Packs the indices without their signs into one number, 1 2 3 into 123, which works as
        // long as they stay below 10.
        EXPECT_EQ(std::abs(x.h) * 100 + std::abs(x.k) * 10 + std::abs(x.l),
                  std::abs(w.h) * 100 + std::abs(w.k) * 10 + std::abs(w.l));
        // Which twofold axis comes second is the library's choice, so the signs of this row are
        // left open; its reduction is still checked below.
        if (w.i != 80) {  // ISYM 3: the library's second operator
          EXPECT_EQ(x.h, w.h);
          EXPECT_EQ(x.k, w.k);
          EXPECT_EQ(x.l, w.l);
        }
        found = true;
        const Reduced red = reduce_observation(pg, x.h, x.k, x.l);
        EXPECT_EQ(x.hr, red.hr);
        EXPECT_EQ(x.kr, red.kr);
        EXPECT_EQ(x.lr, red.lr);
        EXPECT_EQ(x.centr, red.sign);
        EXPECT_EQ(x.rint, w.i);
        // A flag ending in 2 is taken as 0, so 2 or 12 would meet a wanted 0, while the wanted 3
        // and 11 are compared as they stand.
        EXPECT_EQ(x.flag2 % 10 == 2 ? 0 : x.flag2, w.flag) << w.h << w.k << w.l;
      }
    EXPECT_TRUE(found) << w.h << " " << w.k << " " << w.l << " frame " << w.frame;
  }
  // The program's intermediate sort files must be gone after a successful run.
  for (const auto& e : fs::directory_iterator(j.dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("SORT_FILE", 0), std::string::npos);
}

// Failures part-way through leave every file of the run before as it was
// (the control file too), say why on standard output and standard error and
// in "POST_ERROR", and leave no temporary behind.
TEST(SetupProgram, FailuresLeaveThePreviousFiles) {
  // The message is the text that has to appear in all three reports: the file name for the damaged
  // file, the parameter key for the frame items. Item 3-9 reaches past the 7 frames of two_runs,
  // and 1-x has no number at its end.
  struct Case {
    const char* what;
    std::string extra_params, message;
    bool truncate_mtz = false;
  } cases[] = {
      {"damaged MTZ file", "", "job_2_1_3.mtz", true},
      {"frame item outside the frames", "Fix_Frame_Cell_Group 3-9\n", "Fix_Frame_Cell_Group"},
      {"malformed frame item", "S_Postref_Constrain_Rot 2\nS_Postref_Rot_Group 1-x\n", "S_Postref_Rot_Group"},
  };
  for (const Case& c : cases) {
    Job j;
    two_runs(j);
    const std::map<std::string, std::string> old = {{"SORTED_REF", "old sorted\n"},
                                                    {"INFO.lst", "old info\n"},
                                                    {"job_2.kyp_merge_inp", "old start\n"},
                                                    {"ctl.txt", "old control\n"}};
    for (const auto& [n, t] : old) write_file(j.dir / n, t);
    if (c.truncate_mtz) {
      // Batch headers stand at the end of an MTZ file, so cutting the last 200 bytes damages them
      // and leaves the reflections whole. It is the file of the second run, while the first run's
      // file stays good.
      const std::string good = read_file(j.dir / "job_2_1_3.mtz");
      write_file(j.dir / "job_2_1_3.mtz", good.substr(0, good.size() - 200));
    }
    // The cases without a damaged file pass it an empty or a faulty extra parameter, so the frame
    // items are met with both MTZ files readable.
    const auto r = j.run(c.extra_params);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
    EXPECT_NE(r.err.find("kyp_merge_setup: "), std::string::npos) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    const std::string post = j.file("POST_ERROR");
    // The report file must begin with the program's name, whereas on standard error the name may
    // stand anywhere.
    EXPECT_EQ(post.rfind("kyp_merge_setup: ", 0), 0u) << post;
    EXPECT_NE(post.find(c.message), std::string::npos) << post;
    for (const auto& [n, t] : old) EXPECT_EQ(j.file(n), t) << c.what << ": " << n;
    // New files are recognised by ".part" in their names until they are complete; none may stay
    // behind after a stop.
    for (const auto& e : fs::directory_iterator(j.dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    EXPECT_FALSE(fs::exists(j.dir / "job_2.kyp_merge_last_inp")) << c.what;  // copies only with the new files
  }
}

// ravelt's files turn with the spindle's positive sense: a parameter file
// without Spindle_dir reads them as Spindle_dir 1 does, and 0 reverses them.
TEST(SetupProgram, SpindleSenseOfRaveltFilesByDefault) {
  // Keyed by the parameter line itself, with the empty string for a file that has no such line.
  std::map<std::string, std::string> info;
  for (const char* spindle : {"Spindle_dir 1\n", "", "Spindle_dir 0\n"}) {
    Job j;
    two_runs(j);
    // The 14 characters are "Spindle_dir 1" and its line end, so the empty replacement removes the
    // whole line instead of leaving a blank one.
    j.params.replace(j.params.find("Spindle_dir 1\n"), 14, spindle);
    ASSERT_EQ(j.run().status, 0);
    info[spindle] = j.file("INFO.lst");
  }
  EXPECT_EQ(info[""], info["Spindle_dir 1\n"]);
  EXPECT_NE(info["Spindle_dir 0\n"], info[""]);
  // Reversing the sense negates the angles and swaps them, so the range still runs upwards: 4 to 5
  // becomes -5 to -4.
  EXPECT_NE(info["Spindle_dir 0\n"].find("dummy_file_000.mx\n1.000000 -5.000000 -4.000000\n"), std::string::npos)
      << info["Spindle_dir 0\n"];
}

// `text` with the first `from` overwritten in place by `to` (same length or
// shorter than the rest of its 80-byte record).
std::string patch(std::string text, const std::string& from, const std::string& to) {
  const std::size_t p = text.find(from);
  // Stops the test when the fixture's header text has changed; otherwise a case would go on with
  // an undamaged file.
  if (p == std::string::npos) throw std::runtime_error("patch: no " + from);
  // As many bytes are replaced as are put in, so later records keep their places and the file
  // keeps its length.
  text.replace(p, to.size(), to);
  return text;
}

TEST(SetupProgram, DamagedMtzFilesAreRefusedBeforeTheLibraryReadsThem) {
  suite_test::TempDir d("mtz");
  // All cases derive from this one file of three batches and one reflection. It is shown to pass
  // the check first, so a refusal later on comes from the changed bytes.
  mtz_fixture::write((d / "good.mtz").string(), 19, batches({{1, 3}}), {{1, 2, 3, 1, 2, 0, 0, 70, 3}});
  const std::string good = read_file(d / "good.mtz");
  EXPECT_EQ(kyp::mtz_precheck((d / "good.mtz").string()), "");
  // Used both as the place to cut the main header and as the start of an 80-byte record to spoil.
  // The assertion has to precede the cases, since their substr calls would throw on a position
  // that was not found.
  const std::size_t dataset = good.find("DATASET       1");
  ASSERT_NE(dataset, std::string::npos);
  // The bytes are a whole file, written to disk again for each case.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"stamp", "MTX" + good.substr(3)},
      {"truncated in the batch headers", good.substr(0, good.size() - 200)},
      {"truncated in the main header", good.substr(0, dataset)},
      // a byte the library's record parser overran its stack on
      {"non-text byte", good.substr(0, dataset + 70) + "\xe0\xdb" + good.substr(dataset + 72)},
      {"data size", good.substr(0, 80) + std::string(4, '\0') + good.substr(80)},
      // records on which the library overran a buffer or read a null pointer
      {"version text", patch(good, "VERS MTZ:V1.1", "VERS MTZ:V1.1           ! (")},
      {"quote in a column source", patch(good, "COLSRC K      ", "COLSRC K      \"")},
      {"comment mark", patch(good, "PROJECT       0 HKL_base", "PROJECT       0 HKL_base   !")},
      {"column type of more letters", patch(good, "COLUMN L       ", "COLUMN L       COLP")},
      {"cell without numbers", patch(good, "CELL    50.0000   60.0000", "CELL    SYMM X,  Y,  Z   ")},
      {"record not in the first column", patch(good, "COLUMN I  ", "       1COLUMN I")},
      {"column range not a number", patch(good, "COLUMN I                              J                 0",
                                          "COLUMN I                              J         ~       0")},
      {"project without its number", patch(good, "PROJECT       0 HKL_base", "PROJECT       0%HKL_base")},
      {"continuation mark", patch(good, "SYMM X+1/2,  -Y+1/2,  -Z", "SYMM X+1/2,  -Y+1/2,  -Z   &")},
      // the relations between records that the library's lists rely on
      {"more columns stated than described", patch(good, "NCOL        9", "NCOL       10")},
      {"BATCH list other than the batch headers", patch(good, "BATCH      1     2     3", "BATCH      1     2     4")},
      {"column of an undeclared dataset",
       patch(good, "COLUMN IPR                            J                70                70    1",
             "COLUMN IPR                            J                70                70    7")},
      {"dataset without its crystal", patch(good, "CRYSTAL       1 crystal", "CRYSTAL       5 crystal")},
      {"more datasets than NDIF", patch(good, "NDIF        2", "NDIF        1")},
      {"operator that does not parse", patch(good, "SYMM X+1/2,  -Y+1/2,  -Z", "SYMM X+1/2,, -Y+1/2 -Z ")},
      {"two VERS records", patch(good, "TITLE set-up fixture", "VERS MTZ:V1.1       ")},
      {"continuation mark in the end record", [&] {
         std::string b = good;
         // Takes the last end mark, the one after the batch headers, and changes a blank behind
         // the 15 letters of the mark within the same 80-byte record.
         b[b.rfind("MTZENDOFHEADERS") + 40] = '&';
         return b;
       }()},
      {"continuation mark after END", patch(good, "END    ", "END   \\")},
      {"continuation mark before a title's comment", patch(good, "TITLE set-up fixture", "TITLE set-up - ! note")},
      {"quoted continuation mark", patch(good, "PG222", "'-'  ")},
      {"lone point in an operator", patch(good, "SYMM X+1/2,  -Y+1/2,  -Z ", "SYMM X+1/2,  -Y+1/2,  -Z .")},
      {"project of more words", patch(good, "PROJECT       1 project  ", "PROJECT       1 project x")},
      {"base crystal renamed", patch(good, "CRYSTAL       0 HKL_base", "CRYSTAL       0 HKL_case")},
      {"continuation mark ending the axis names", [&] {
         std::string b = good;
         // Byte 60 is still inside the 80-byte record that starts at BHCH.
         b[b.find("BHCH") + 60] = '-';
         return b;
       }()},
      // the library takes a sort key as a column number without a bound
      {"sort key beyond the columns", patch(good, "SORT    0   0", "SORT    0 99999")},
      {"point-group name longer than the library's field", patch(good, "PG222 ", "PG222xxxxxx")},
      {"space-group name longer than the library's field",
       patch(good, "'P 21 21 21' PG222", "'P 21 21 21 P 21 21 21' PG")},
      {"quote inside the space-group name", patch(good, "'P 21 21 21' PG222", "'P 21'21 21' PG222")},
      {"axis name longer than the library's 8-character field", [&] {
         std::string b = good;
         const std::size_t names = b.find("BHCH") + 5;
         // The 19 characters give names of 3, 5 and 9 letters; omega2019 is one letter over the
         // limit of 8.
         b.replace(names, 19, "phi kappa omega2019");
         return b;
       }()},
      {"goniostat axes beyond the library's three", [&] {
         std::string b = good;
         const std::size_t bh = b.find("BH        1");
         const std::int32_t axes = 7;
         // Two 80-byte text records come before the binary part of a batch header, hence the 160.
         // The axis count is word 17 of that part, at four bytes a word.
         std::memcpy(&b[bh + 160 + 17 * 4], &axes, 4);
         return b;
       }()},
  };
  // Marks the library's parser reads without harm are taken.
  const Case sound[] = {
      {"title ending in a hyphen", patch(good, "TITLE set-up fixture", "TITLE set-up fixture-")},
      {"title holding marks", patch(good, "TITLE set-up fixture", "TITLE set-up & 'run' - 2 ! note")},
      {"three axis names", patch(good, "BHCH    ", "BHCH PHI OMEGA KAPPA")},
  };
  // The other side of the test: a check that refused too much would turn away usable files, so
  // here both the check and the library's reader have to accept.
  for (const Case& c : sound) {
    write_file(d / "sound.mtz", c.bytes);
    EXPECT_EQ(kyp::mtz_precheck((d / "sound.mtz").string()), "") << c.what;
    EXPECT_NO_THROW(setup::MtzRunFile((d / "sound.mtz").string())) << c.what;
  }
  for (const Case& c : cases) {
    write_file(d / "bad.mtz", c.bytes);
    // The check is called on its own first, so a file that only the reader turns down does not
    // count as refused.
    EXPECT_NE(kyp::mtz_precheck((d / "bad.mtz").string()), "") << c.what;
    try {
      setup::MtzRunFile f((d / "bad.mtz").string());
      // Reached when the constructor took the file. An exception of a type other than SetupStop is
      // not caught here and fails the test too.
      ADD_FAILURE() << c.what;
    } catch (const setup::SetupStop& e) {
      EXPECT_NE(std::string(e.what()).find("bad.mtz"), std::string::npos) << e.what();
    }
  }
}

// One cycle as the scaling writes it: a heading, then for each frame a line with its number and
// scale and a line of nine matrix elements, and a blank line at the end.
std::string cycle_block(int frames, float scale) {
  std::string s = "  1 Y\nR-factor 0.1\n";
  for (int f = 0; f < frames; ++f) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%7d %10f %10f %10f\n", f, scale, 0.0, 0.3);
    s += buf;
    for (int i = 0; i < 9; ++i) {
      // Elements 0, 4 and 8 are the diagonal, so the matrix is 0.02 times the identity.
      std::snprintf(buf, sizeof buf, " %10.8f", i % 4 == 0 ? 0.02 : 0.0);
      s += buf;
    }
    s += "\n";
  }
  return s + "\n";
}

TEST(SetupProgram, PostRefStartTakesTheSecondBlockOfTheCycleFile) {
  Job j;
  two_runs(j);
  // The blocks differ in scale alone, so a start scale of 2.5 shows that the second block was read
  // and not the first.
  write_file(j.dir / "job_2.cycle", cycle_block(7, 1.5f) + cycle_block(7, 2.5f));
  ASSERT_EQ(j.run("Scale_Start output_from_last_scaling/post-ref\n").status, 0);
  const auto s = read_start_file((j.dir / "job_2.kyp_merge_inp").string(), 7);
  // The first and the last frame are looked at, so a block read with a shift or cut short would
  // show.
  EXPECT_FLOAT_EQ(s[0].scale, 2.5f);
  EXPECT_FLOAT_EQ(s[6].scale, 2.5f);
  // A cycle file of another frame count is not taken: the start file is fresh.
  write_file(j.dir / "job_2.cycle", cycle_block(3, 1.5f) + cycle_block(3, 2.5f));
  const auto r = j.run("Scale_Start output_from_last_scaling/post-ref\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Warning"), std::string::npos) << r.out;
  // The three-frame block does not fit the 7 frames; the run goes on with a warning and a scale of
  // 1, not with the 2.5 of the first run.
  EXPECT_FLOAT_EQ(read_start_file((j.dir / "job_2.kyp_merge_inp").string(), 7)[0].scale, 1.0f);
  // After two successful runs in one directory the copy exists, unlike after the failed runs
  // above.
  EXPECT_TRUE(fs::exists(j.dir / "job_2.kyp_merge_last_inp"));
}

TEST(SetupProgram, RejectionListConversionIsIdempotent) {
  Job j;
  two_runs(j);
  // Input lines have four fields of five characters, 20 in all.
  write_file(j.dir / "rej.lst", "    1    2    3    0\n   -1   -2   -3    1\n    4    1    0    4\n");
  ASSERT_EQ(j.run("Scale_Read_Rej 1\nRej_File_In rej.lst\n").status, 0);
  const std::string once = j.file("rej.lst");
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 3);
  // Shows that a conversion took place, since a converted line has 35 characters instead of 20.
  // Without this check the comparison below would also hold for a list the program never touched.
  EXPECT_EQ(once.find('\n'), 35u);
  // The second run reads the list the first one wrote, so it must recognise converted lines and
  // leave them alone.
  ASSERT_EQ(j.run("Scale_Read_Rej 1\nRej_File_In rej.lst\n").status, 0);
  EXPECT_EQ(j.file("rej.lst"), once);
}

TEST(SetupProgram, StopsAndTheirMessages) {
  struct Case {
    // An empty runs text means that no run list is written. Without Run_Number the list is
    // job.runs and not job_2.runs. A count of 101 is the first above the limit of 100.
    std::string params, runs, want;
  } cases[] = {
      {"Run_Number 1\n", "", "***Bad parameter file p.param\n"},
      {"Image_Prefix job\n", "101\n", "\n101 is too many runs - max 100!\nIncrease MAX_RUNS in kyp_merge_setup."},
      {"Image_Prefix job\n", "1\nnone.mtz X X 1 2\n", "***Data file(s) not found\n"},
      {"Image_Prefix job\n", "0\n", "No frames to scale!\n"},
      {"Image_Prefix job\n", "1\nX X X -999 -999\n", "***Bad parameter file p.param\n"},
  };
  for (const Case& c : cases) {
    suite_test::TempDir dir("stop");
    write_file(dir / "p.param", c.params);
    if (!c.runs.empty()) write_file(dir / "job.runs", c.runs);
    const auto r = suite_test::run_program({suite_test::bin_path("kyp_merge_setup"), "p.param"}, "", dir.path());
    EXPECT_NE(r.status, 0) << c.want;
    // Standard output must be exactly this text, so any added line or progress message fails,
    // while the status only has to differ from 0.
    EXPECT_EQ(r.out, c.want);
  }
  suite_test::TempDir dir("stop");
  // With no arguments at all the message has no line end.
  const auto r = suite_test::run_program({suite_test::bin_path("kyp_merge_setup")}, "", dir.path());
  EXPECT_EQ(r.out, "Insufficient arguments to kyp_merge_setup.");
  EXPECT_NE(r.status, 0);
}

}  // namespace
