// ccp4_script: the texts it writes, the start scale factors, and its script
// run by tcsh with stub sortmtz and scala programs.
#include <gtest/gtest.h>

#include <set>

#include "mtz_fixture.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::read_file;
using suite_test::write_file;

// Prefix and image numbers together give the default data file name, job_1_20.mtz, which stands in
// where a run list has X for the file.
const std::string kParams = "Image_Prefix job\nStart_Image_Number 1\nLast_Image_Number 20\n";

// The one reflection is given the number first, so the end of the range can be learned from the
// batch headers but not from the data.
void mtz(const fs::path& p, int first, int last) {
  std::vector<mtz_fixture::Batch> b;
  for (int n = first; n <= last; ++n) {
    mtz_fixture::Batch x;
    x.num = n;
    b.push_back(x);
  }
  mtz_fixture::write(p.string(), 19, b, {{1, 2, 3, 1, first, 0, 0, 10, 1}});
}

suite_test::RunResult run(const suite_test::TempDir& d, const std::string& out = "script.csh") {
  std::vector<std::string> argv = {suite_test::bin_path("ccp4_script"), "p.param"};
  if (!out.empty()) argv.push_back(out);
  return suite_test::run_program(argv, "", d.path());
}

// A run line ends with its first and last batch, and -999 leaves that end to the file: "12 -999"
// on a file of batches 1 to 20 becomes "12 TO 20". The expected texts stop inside the scala
// here-document, without its closing eof-scala, so whoever runs the script has to add that line.
TEST(Ccp4Script, GoldenTexts) {
  struct Case {
    std::string extra_params, runs, want;
  } cases[] = {
      // two runs of one file: a link instead of a sort, each run its own cut
      {"", "2\na.mtz X X 3 8\na.mtz X X 12 -999\n",
       "ln -sf 'a.mtz' 'job_tempsort.mtz'\nsetenv HKLIN 'job_tempsort.mtz'\nsetenv HKLOUT 'job_scaled.mtz'\n"
       "scala << eof-scala >& 'job_scala.log'\nRUN 1 BATCH 3 TO 8\nRUN 2 BATCH 12 TO 20\n"},
      // two files: the sortmtz section; -999 -999 gives the whole file
      {"", "2\na.mtz X X -999 -999\nX X X -999 -999\n",
       "setenv HKLOUT 'job_tempsort.mtz'\nsortmtz << eof-sortmtz >& 'job_sortmtz.log'\nH K L M/ISYM BATCH\n"
       "a.mtz\njob_1_20.mtz\neof-sortmtz\necho \"Sort finished.\"\n\nsetenv HKLIN 'job_tempsort.mtz'\n"
       "setenv HKLOUT 'job_scaled.mtz'\nscala << eof-scala >& 'job_scala.log'\nRUN 1 BATCH 1 TO 20\n"
       "RUN 2 BATCH 101 TO 110\n"},
      // the sorted file of an earlier run is reused
      {"Use_Existing_File 1\n", "2\na.mtz X X -999 -999\nX X X -999 -999\n",
       "setenv HKLIN 'job_tempsort.mtz'\nsetenv HKLOUT 'job_scaled.mtz'\nscala << eof-scala >& 'job_scala.log'\n"
       "RUN 1 BATCH 1 TO 20\nRUN 2 BATCH 101 TO 110\n"},
  };
  for (const Case& c : cases) {
    // A new folder per case keeps a script or data file of one case from influencing the next.
    suite_test::TempDir d("ccp4s");
    mtz(d / "a.mtz", 1, 20);
    // The file name says 1 to 20 but the batches are 101 to 110, so the expected "RUN 2 BATCH 101
    // TO 110" can come from the file's contents alone.
    mtz(d / "job_1_20.mtz", 101, 110);
    write_file(d / "p.param", kParams + c.extra_params);
    write_file(d / "job.runs", c.runs);
    const auto r = run(d);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(d / "script.csh"), c.want);
    EXPECT_EQ(r.out, "");
    const auto s = run(d, "std");  // "std": standard output
    EXPECT_EQ(s.out, c.want);
    EXPECT_FALSE(fs::exists(d / "std"));
  }
}

// Without a run list the run number joins the prefix, giving job_2_1_20.mtz, and the script asks
// for "RUN 1 ALL". No data file is made here, so this path must work without reading batch ranges.
TEST(Ccp4Script, SingleRunGoesToStandardOutputAndTheNamedFile) {
  suite_test::TempDir d("ccp4s");
  write_file(d / "p.param", kParams + "Run_Number 2\n");
  const auto r = run(d);
  const std::string want =
      "setenv HKLIN 'job_2_1_20.mtz'\nsetenv HKLOUT 'job_2_scaled.mtz'\n"
      "scala << eof-scala >& 'job_2_scala.log'\nRUN 1 ALL\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(read_file(d / "script.csh"), want);
}

// Each stop says why (standard output, standard error, "POST_ERROR") and
// leaves the script of the run before as it was.
TEST(Ccp4Script, StopsLeaveThePreviousScript) {
  struct Case {
    std::string params, runs, want;
    bool make_a = false;
  } cases[] = {
      {"Run_Number 1\n", "", "***Bad parameter file p.param\n"},
      {kParams, "1\nnone.mtz X X 1 2\n", "***Data file(s) not found\n"},
      {kParams, "1\nx$y.mtz X X -999 -999\n", "***File name cannot be quoted in the script: x$y.mtz", true},
      {"Image_Prefix it's\nStart_Image_Number 1\nLast_Image_Number 2\n", "",
       "***File name cannot be quoted in the script: it's_1_2.mtz"},
      {kParams, "0\n", "***No runs in the run list job.runs\n"},
      // two files that both hold batches 1 to 3 would give scala one batch number twice
      {kParams, "2\na.mtz X X -999 -999\nb.mtz X X -999 -999\n",
       "***Files a.mtz and b.mtz both hold batch 1. SCALA requires unique \"batch\" numbers.\n"},
  };
  for (const Case& c : cases) {
    suite_test::TempDir d("ccp4s");
    write_file(d / "p.param", c.params);
    // An empty runs text means no run list at all, which is how the prefix "it's" reaches the
    // single-run path and its name it's_1_2.mtz.
    if (!c.runs.empty()) write_file(d / "job.runs", c.runs);
    if (c.make_a) mtz(d / "x$y.mtz", 1, 3);
    // Both files exist in all cases with the same batches, but just the last case lists them
    // together and so meets the clash.
    mtz(d / "a.mtz", 1, 3);
    mtz(d / "b.mtz", 1, 3);
    write_file(d / "script.csh", "the script of an earlier run\n");
    const auto r = run(d);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(read_file(d / "script.csh"), "the script of an earlier run\n") << c.want;
    // Drops the leading "***" and whatever follows the first newline, if there is one. Since the
    // copy starts at character 3, the length is the newline's position less 3. The expected text
    // thus serves for standard output as it stands, and for standard error and POST_ERROR behind
    // the program's name.
    const std::string first = c.want.substr(3, c.want.find('\n') == std::string::npos ? std::string::npos : c.want.find('\n') - 3);
    EXPECT_NE(r.err.find("ccp4_script: " + first), std::string::npos) << r.err;
    EXPECT_EQ(read_file(d / "POST_ERROR"), "ccp4_script: " + first + "\n");
  }
  suite_test::TempDir d("ccp4s");
  const auto r = suite_test::run_program({suite_test::bin_path("ccp4_script")}, "", d.path());
  EXPECT_EQ(r.out, "Insufficient arguments to ccp4_script.");
}

// Within a run the B factors are 0, 1, 2, ... and the scales 1, 2, 3, ..., so averages are easy to
// check by hand: four B factors average 1.5 and four scales 2.5.
std::string scales_file(int runs, int nb, int ns) {
  std::string s = "SCALES file of scala\nNRUNS " + std::to_string(runs) + "\n";
  for (int g = 1; g <= runs; ++g) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "RUN  %5d NBFACT  %5d %5d NSCALES  %5d %5d %5d %5d NTAILS %5d\n", g, nb, nb,
                  ns, ns, 1, 1, 0);
    s += buf;
    s += "BSPACING      1.00000\n";
    for (int i = 0; i < nb; ++i) s += "BFACTOR " + std::to_string(i + 1) + " " + std::to_string(i) + ".0 0.5\n";
    s += "GSPACING     1.00000     1.00000     1.00000\n";
    for (int i = 0; i < ns; ++i) s += "SCALE " + std::to_string(i + 1) + " 1 " + std::to_string(1 + i) + ".0 0.1\n";
  }
  return s;
}

// Ten degrees at 5 degrees a scale make two intervals and so three scales, and the 11 batches go
// with 11 B factors. These counts, or a single value, pass unchanged. Another count is replaced by
// one value, the mean: four scales become 2.5 while 11 matching B factors beside them are kept. A
// different number of runs cannot be adapted.
TEST(Ccp4Script, StartScaleFactorsFitTheRuns) {
  // Scale_Mode 2, 10 batch steps of 1 degree at 5 degrees a scale: NS 3.
  const std::string keys = kParams + "Scale_Mode 2\nScale_Angle_Interval 5.0\nDelta_Phi 1.0\nBfac_Mode 1\n";
  struct Case {
    std::string scales, start;
    bool fits;
    std::string want;  // the ".scales_prev" text ("" = the input unchanged)
  } cases[] = {
      {scales_file(1, 1, 1), "output_from_last_run", true, ""},
      {scales_file(1, 11, 3), "output_from_last_run", true, ""},
      {scales_file(1, 11, 4), "other", true,
       "SCALES file of scala\nNRUNS 1\nRUN      1 NBFACT     11    11 NSCALES      1     1     1     1 NTAILS     0\n"
       "BSPACING      1.00000\n" +
           [] {
             // A lambda called on the spot, because the 11 unchanged B factor lines need a loop
             // inside the initializer.
             std::string b;
             for (int i = 0; i < 11; ++i) b += "BFACTOR " + std::to_string(i + 1) + " " + std::to_string(i) + ".0 0.5\n";
             return b;
           }() +
           "GSPACING     1.00000     1.00000     1.00000\nSCALE    1   1    2.50000     0.10000\n"},
      {scales_file(1, 4, 4), "output_from_last_run", true,
       "SCALES file of scala\nNRUNS 1\nRUN      1 NBFACT      1     1 NSCALES      1     1     1     1 NTAILS     0\n"
       "BSPACING      1.00000\nBFACTOR   1        1.50000    0.50000\n"
       "GSPACING     1.00000     1.00000     1.00000\nSCALE    1   1    2.50000     0.10000\n"},
      {scales_file(2, 1, 1), "output_from_last_run", false, ""},
  };
  for (const Case& c : cases) {
    suite_test::TempDir d("ccp4s");
    mtz(d / "a.mtz", 1, 11);
    write_file(d / "p.param", keys + "Scale_Start " + c.start + "\n");
    write_file(d / "job.runs", "1\na.mtz X X -999 -999\n");
    // The start keyword decides which file is read: job.scales for output_from_last_run,
    // job.scales_old for the other keyword used here.
    write_file(d / (c.start == "output_from_last_run" ? "job.scales" : "job.scales_old"), c.scales);
    const auto r = run(d);
    // Zero is expected even for scales that do not fit: the program then falls back to default and
    // goes on.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(d / "TTEEMMPP"));
    const std::string params = read_file(d / "p.param");
    if (c.fits) {
      EXPECT_EQ(read_file(d / "job.scales_prev"), c.want.empty() ? c.scales : c.want);
      EXPECT_EQ(params.find("default"), std::string::npos);
    } else {
      // The fallback is recorded in the parameter file itself, so the program rewrites its own
      // input; no adapted scales file may appear beside it.
      EXPECT_FALSE(fs::exists(d / "job.scales_prev"));
      EXPECT_NE(params.find("default"), std::string::npos) << params;
    }
  }
}

TEST(Ccp4Script, TcshRunsTheScriptWithTheExactNames) {
  if (std::system("command -v tcsh > /dev/null 2>&1") != 0) GTEST_SKIP() << "tcsh missing";
  suite_test::TempDir d("ccp4s");
  // Unquoted, each of these names would mean something to the shell: a command end, a background
  // job, a pipe or a pattern.
  const std::vector<std::string> names = {"a;b.mtz", "c&d.mtz", "e|f.mtz", "g*h.mtz"};
  std::string runs = std::to_string(names.size()) + "\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The ranges 1-5, 11-15, 21-25 and 31-35 are kept apart because a batch number held by two
    // files stops ccp4_script.
    mtz(d / names[i], int(10 * i + 1), int(10 * i + 5));
    runs += names[i] + " X X -999 -999\n";
  }
  write_file(d / "p.param", kParams);
  write_file(d / "job.runs", runs);
  ASSERT_EQ(run(d).status, 0);
  fs::create_directories(d / "stubs");
  // The stubs write down the environment and standard input they receive, which shows what the
  // shell made of the names after its own parsing. They create no mtz output.
  write_file(d / "stubs/sortmtz", "#!/bin/sh\nprintf '%s\\n' \"$HKLOUT\" > sortmtz.env\ncat > sortmtz.in\n");
  write_file(d / "stubs/scala", "#!/bin/sh\nprintf '%s\\n' \"$HKLIN\" \"$HKLOUT\" > scala.env\ncat > scala.in\n");
  // Without execute permission the shell would not run the stubs it finds on PATH.
  fs::permissions(d / "stubs/sortmtz", fs::perms::owner_all);
  fs::permissions(d / "stubs/scala", fs::perms::owner_all);
  // Closes the scala here-document that the generated script leaves open.
  write_file(d / "run.csh", read_file(d / "script.csh") + "eof-scala\n");
  // The stub folder comes first so that real programs of the same names are not picked up; the
  // system folders are still needed for cat.
  const std::string path = "PATH=" + (d / "stubs").string() + ":/usr/bin:/bin";
  // With -f tcsh skips the user's startup file, which could change PATH or aliases.
  const auto r = suite_test::run_program({"/usr/bin/tcsh", "-f", "run.csh"}, "", d.path(), {path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(d / "sortmtz.in"), "H K L M/ISYM BATCH\na;b.mtz\nc&d.mtz\ne|f.mtz\ng*h.mtz\n");
  EXPECT_EQ(read_file(d / "sortmtz.env"), "job_tempsort.mtz\n");
  EXPECT_EQ(read_file(d / "scala.in"), "RUN 1 BATCH 1 TO 5\nRUN 2 BATCH 11 TO 15\nRUN 3 BATCH 21 TO 25\nRUN 4 BATCH 31 TO 35\n");
  EXPECT_EQ(read_file(d / "scala.env"), "job_tempsort.mtz\njob_scaled.mtz\n");
  // Nothing else ran: the folder holds only what the test and the stubs made.
  std::set<std::string> files;
  // Comparing the whole folder catches side effects that the recorded inputs would miss, such as a
  // file created by a stray redirection. The two logs come from the script's own redirections.
  for (const auto& e : fs::directory_iterator(d.path())) files.insert(e.path().filename().string());
  const std::set<std::string> want = {"a;b.mtz",      "c&d.mtz",   "e|f.mtz",   "g*h.mtz",        "p.param",
                                      "job.runs",     "script.csh", "stubs",     "run.csh",        "sortmtz.in",
                                      "sortmtz.env",  "scala.in",  "scala.env", "job_sortmtz.log", "job_scala.log"};
  EXPECT_EQ(files, want);
}

// One file for all runs: the fragment links it, and runs again over the
// link of an earlier run.
TEST(Ccp4Script, TheLinkFragmentRunsTwice) {
  if (std::system("command -v tcsh > /dev/null 2>&1") != 0) GTEST_SKIP() << "tcsh missing";
  suite_test::TempDir d("ccp4s");
  mtz(d / "a.mtz", 1, 20);
  write_file(d / "p.param", kParams);
  // Both runs name a.mtz, so the script links that file rather than sorting, and no sortmtz stub
  // is needed.
  write_file(d / "job.runs", "2\na.mtz X X 1 10\na.mtz X X 11 20\n");
  ASSERT_EQ(run(d).status, 0);
  fs::create_directories(d / "stubs");
  write_file(d / "stubs/scala", "#!/bin/sh\ncat > scala.in\n");
  fs::permissions(d / "stubs/scala", fs::perms::owner_all);
  write_file(d / "run.csh", read_file(d / "script.csh") + "eof-scala\n");
  const std::string path = "PATH=" + (d / "stubs").string() + ":/usr/bin:/bin";
  // The folder is kept between passes, so the second one finds job_tempsort.mtz already there and
  // succeeds only if the link can be replaced.
  for (int pass = 0; pass < 2; ++pass) {
    // -e: a failing command (a link over an existing one) ends the script
    const auto r = suite_test::run_program({"/usr/bin/tcsh", "-ef", "run.csh"}, "", d.path(), {path});
    EXPECT_EQ(r.status, 0) << pass << r.out << r.err;
  }
  // read_symlink returns the target as stored, so this also checks that the link is relative to
  // the folder.
  EXPECT_EQ(fs::read_symlink(d / "job_tempsort.mtz"), "a.mtz");
  EXPECT_EQ(read_file(d / "scala.in"), "RUN 1 BATCH 1 TO 10\nRUN 2 BATCH 11 TO 20\n");
}

}  // namespace
