// Damaged and awkward input to the suite's command-line programs, as a
// careless or hostile user gives it: each row is one case (the files laid
// out, the program run in its own folder, whose path holds blanks, a quote
// and non-ASCII letters), with the message, the exit status and the files
// afterwards (kept as they were, absent, or holding a text). Two cases of
// runs at once follow the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

// The OMFILE row names p1 to p4 literally, so a different count needs that row changed as well.
// Image names are built as "sim_00" plus the number, which holds only up to 9.
constexpr int kImages = 4;

// A small simulated run (primitive orthorhombic, 41.3 x 57.9 x 88.4 A) with
// the peaks of its images, made once for the table: the indexing rows need
// peaks that index.
class HostileInput : public ::testing::Test {
 protected:
  // Runs once before the first test and works as a chain: the simulator's images feed the spot
  // search, and its true matrix feeds kyp_bravais. A failing ASSERT returns from here at once, so
  // the files of later steps are then not made.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("hostile input ü");
    const fs::path run = dir_->path() / "fixture";
    fs::create_directories(run);
    // These values return elsewhere and must change together: 41.3 and 88.4 are looked for in the
    // adopted matrix and parameter file, and wavelength, distance, pixel size and beam are
    // repeated in index_input.
    write_file(run / "run.params",
               "CELL 41.3 57.9 88.4 90 90 90\nSPACEGROUP 19\nROTATION 12 -25 40\nWAVELENGTH 1\n"
               "DETECTOR 1024 1024 0.15\nDISTANCE 150\nBEAM 77.1 76.5\nPHI 0 1 4\n"
               "FIRST_IMAGE 1\nRESOLUTION 2\n");
    auto r = run_program({bin_path("simulate_run"), "run.params", "run"}, "", run);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= kImages; ++i) {
      const std::string image = "run/sim_00" + std::to_string(i) + ".img";
      r = run_program({bin_path("kyp_spotscan"), image, image + ".peaks", "20"}, "", run);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    // The lattice log comes from the simulator's own matrix, not from an indexing result, so the
    // lattice_adopt rows do not depend on kyp_index.
    r = run_program({bin_path("kyp_bravais")}, "OMFILE run/truth.om\n", run);
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(run / "bravais.log", r.out);
  }
  // Releases the folder when the suite ends instead of leaving it to the destruction of statics at
  // program exit.
  static void TearDownTestSuite() { dir_.reset(); }

  // Rows copy or read these files and write only in their own folders, so the fixture stays the
  // same for whichever row comes next.
  static fs::path fixture(const std::string& name) { return dir_->path() / "fixture" / name; }
  static fs::path folder() { return dir_->path(); }

 private:
  static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> HostileInput::dir_;

// The indexing control input of the fixture's run (the beam in pixel
// indices is half a pixel less than the simulator's, measured from the
// pixel's corner), with an OMFILE line and the peaks files given.
std::string index_input(const std::string& omfile, const std::vector<std::string>& peaks) {
  // The beam follows from the fixture's BEAM 77.1 76.5 and its 0.15 mm pixels: 77.1 / 0.15 - 0.5 =
  // 513.5 and 76.5 / 0.15 - 0.5 = 509.5. The OMFILE text goes in unquoted and unchanged, trailing
  // blanks included.
  std::string s = "CELL 200\nOMFILE " + omfile +
                  "\nRESOLUTION 50 2.5\nMODE AUTOMATIC\nWAVELENGTH 1.0\nRASTERSIZE 0.15\n"
                  "DISTANCE 150\nBEAMSTOP S 513.500 R 509.500\nFILM_ROTATION 0\nSSCALE 1\n";
  // The file at index i gets the range i to i + 1, so p1 becomes "PEAKS p1 0 1" and p4 "PEAKS p4 3
  // 4". The order of the list therefore has to be the order of the images.
  for (std::size_t i = 0; i < peaks.size(); ++i)
    s += "PEAKS " + peaks[i] + " " + std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  return s;
}

// A keyword-header image of 512 header bytes and a few pixels.
std::string header_image(const std::string& items) {
  // The opening lines take 22 bytes and the closing brace, form feed and newline 3, which leaves
  // 487 bytes for the items. Longer items would lose the end of the header, since resize also
  // cuts.
  std::string h = "{\nHEADER_BYTES=  512;\n" + items + "}\f\n";
  h.resize(512, ' ');
  // The count constructor is needed for zero bytes; the whole image is 512 + 64 = 576 bytes.
  return h + std::string(64, '\0');
}

// One case, filled by position in the table. An empty lay_out means no files are needed, and an
// empty message matches whatever is printed. Files in kept must exist once lay_out has run,
// because their contents are read before the program starts.
struct Row {
  const char* name;
  std::function<void(const fs::path&)> lay_out;  // writes the row's files into its folder
  std::vector<std::string> argv;                 // program, then its arguments
  std::string input;                             // standard input
  int status;
  std::string message;                                     // in the output or POST_ERROR
  std::vector<std::string> kept;                           // hold what they held before
  std::vector<std::string> absent;                         // do not exist afterwards
  std::vector<std::pair<std::string, std::string>> holds;  // file, text it holds afterwards
};

// Only the code varies; the matrix is an ordinary diagonal one, so the code is what sets these
// rows apart.
std::string mxcn_in(int code) {
  return std::to_string(code) + "\n0.02 0 0\n0 0.0166 0\n0 0 0.0142\n";
}

// All rows run in one test with EXPECT checks, so a row that fails does not stop the rows after
// it.
TEST_F(HostileInput, EachCaseGivesItsMessageStatusAndFiles) {
  // The cell of ones is a marker: a refused run must leave it as it is, while the successful
  // adoption must turn Cell_C into 88.4.
  const std::string params =
      "Cell_A 1\nCell_B 1\nCell_C 1\nCell_Alpha 90\nCell_Beta 90\nCell_Gamma 90\n";
  // This and the other helpers capture by reference, so the table may be used only while the
  // locals of this test are alive.
  auto adopt_files = [&](const fs::path& d) {
    fs::copy_file(fixture("bravais.log"), d / "bravais.log");
    write_file(d / "p.param", params);
  };
  // A null wavelength leaves the argument out altogether, which differs from passing an empty one.
  // Unlike the function of the same name further down, this one gives no "no_update", so the
  // parameter file is open to change.
  auto adopt = [](const char* start, const char* wavelength) {
    std::vector<std::string> a = {"lattice_adopt", "oP", "bravais.log", "p.param", "x.mat", start};
    if (wavelength) a.push_back(wavelength);
    return a;
  };
  auto image = [&](const fs::path& d) { fs::copy_file(fixture("run/sim_001.img"), d / "a.img"); };
  // The values reappear in the expected file name: prefix lyso, run 2, start 001 with its zeros
  // and last image 3 give lyso_2_001_3.proc. The folder is written without quotes and runs to the
  // end of its line.
  auto run_files = [&](const std::string& dir) {
    return "Run_Number 2\nImage_Prefix lyso\nImage_Dir " + dir +
           "\nStart_Image_Number 001\nLast_Image_Number 3\nStart_Angle 10.0\nDelta_Phi 0.5\n"
           "File_Suffix img\n";
  };
  // The line is captured by value because the parameter is a reference to a temporary that is gone
  // when the row is run. It is appended after real peaks, so the file reads well up to its last
  // line.
  auto peaks_with = [&](const std::string& line) {
    return [&, line](const fs::path& d) {
      write_file(d / "p.peaks", read_file(fixture("run/sim_001.img.peaks")) + line);
    };
  };

  // In the refused rows the absent list matters as much as the message: finding neither x.mat nor
  // mxcn.in shows that the run stopped before leaving a result or an exchange file.
  const std::vector<Row> rows = {
      // 10: lattice_adopt's start angle and wavelength, lattice_clamp's codes
      {"10 start angle nan",
       adopt_files,
       adopt("nan", nullptr),
       "",
       1,
       "osc_start \"nan\" is not a finite number",
       {"p.param"},
       {"x.mat", "mxcn.in"},
       {}},
      {"10 start angle infinite",
       adopt_files,
       adopt("-inf", "1.0"),
       "",
       1,
       "osc_start \"-inf\" is not a finite number",
       {"p.param"},
       {"x.mat", "mxcn.in"},
       {}},
      {"10 wavelength 0",
       adopt_files,
       adopt("0", "0"),
       "",
       1,
       "wavelength \"0\" is not positive",
       {"p.param"},
       {"x.mat", "mxcn.in"},
       {}},
      {"10 wavelength negative",
       adopt_files,
       adopt("0", "-1.5418"),
       "",
       1,
       "wavelength \"-1.5418\" is not positive",
       {"p.param"},
       {"x.mat", "mxcn.in"},
       {}},
      {"10 wavelength nan",
       adopt_files,
       adopt("0", "nan"),
       "",
       1,
       "wavelength \"nan\" is not a finite number",
       {"p.param"},
       {"x.mat", "mxcn.in"},
       {}},
      {"10 adopted from a folder with blanks",
       adopt_files,
       adopt("0", "1.0"),
       "",
       0,
       "Got Lattice",
       {},
       {},
       {{"x.mat", "     41.3"}, {"p.param", "Cell_C  88.4"}}},
      {"10 lattice code 0",
       [](const fs::path& d) { write_file(d / "mxcn.in", mxcn_in(0)); },
       {"lattice_clamp"},
       "",
       1,
       "lattice code 0 of mxcn.in names no crystal system",
       {"mxcn.in"},
       {"mxcn.out"},
       {}},
      {"10 lattice code 99",
       [](const fs::path& d) { write_file(d / "mxcn.in", mxcn_in(99)); },
       {"lattice_clamp"},
       "",
       1,
       "lattice code 99 of mxcn.in names no crystal system",
       {},
       {"mxcn.out"},
       {}},
      {"10 lattice code -40",
       [](const fs::path& d) { write_file(d / "mxcn.in", mxcn_in(-40)); },
       {"lattice_clamp"},
       "",
       1,
       "lattice code -40 of mxcn.in names no crystal system",
       {},
       {"mxcn.out"},
       {}},
      // 11: pfile_poke on a file that is no parameter file
      {"11 poke into an image",
       image,
       {"pfile_poke", "a.img", "Beam_X", "1"},
       "",
       1,
       "Error - not a parameter file a.img",
       {"a.img"},
       {},
       {}},
      // 12: kyp_spotscan, kyp_matreport, kyp_index, header_query
      {"12 spotscan with an argument too many",
       image,
       {"kyp_spotscan", "a.img", "a.peaks", "20", "5"},
       "",
       1,
       "at most 3 are taken",
       {"a.img"},
       {"a.peaks"},
       {}},
      {"12 spotscan onto its own image",
       image,
       {"kyp_spotscan", "a.img", "a.img", "20"},
       "",
       1,
       "the peaks file a.img is the frame file itself",
       {"a.img"},
       {},
       {}},
      {"12 spotscan onto another name of its image",
       [&](const fs::path& d) {
         image(d);
         // A hard link gives one file two names, so comparing the names cannot reveal the clash.
         // Anything written to b.img would also show in a.img, which the row requires to be
         // unchanged.
         fs::create_hard_link(d / "a.img", d / "b.img");
       },
       {"kyp_spotscan", "a.img", "b.img"},
       "",
       1,
       "is the frame file itself",
       {"a.img"},
       {},
       {}},
      {"12 matreport of a singular matrix",
       [](const fs::path& d) { write_file(d / "s.om", "0.01 0.02 0\n0.02 0.04 0\n0 0 0.03\n"); },
       {"kyp_matreport", "s.om"},
       "",
       1,
       "the matrix in s.om is singular or not finite",
       {"s.om"},
       {},
       {{"POST_ERROR", "Error: no good matrix from kyp_index.\nFile s.om bad or missing."}}},
      {"12 matreport of a matrix holding nan",
       [](const fs::path& d) { write_file(d / "n.om", "0.01 0 0\n0 nan 0\n0 0 0.03\n"); },
       {"kyp_matreport", "n.om"},
       "",
       1,
       "singular or not finite",
       {},
       {},
       {}},
      {"12 matreport of a missing file: a line end, not \"/n\"",
       nullptr,
       {"kyp_matreport", "none.om"},
       "",
       1,
       "Can't open none.om!! Exit\n",
       {},
       {},
       {{"POST_ERROR", "File none.om bad or missing."}}},
      {"12 index of a peaks line that is no peak",
       peaks_with("12 x\n"),
       {"kyp_index"},
       index_input("kyp.om", {"p.peaks"}),
       1,
       "is not a peak: \"12 x\"",
       {},
       {"kyp.om"},
       {{"POST_ERROR", "Error: bad input for kyp_index."}}},
      {"12 index of a peak at nan",
       peaks_with("nan 300\n"),
       {"kyp_index"},
       index_input("kyp.om", {"p.peaks"}),
       1,
       "holds a coordinate that is not a finite number",
       {},
       {"kyp.om"},
       {}},
      {"12 header item without its semicolon",
       [](const fs::path& d) {
         // SIZE1 has no semicolon, so a reader that looks only for the next one would run on into
         // the SIZE2 line. The exact output is checked at the end of the loop.
         write_file(d / "h.img", header_image("SIZE1=1024\nSIZE2=1024;\nDISTANCE=150.0;\n"));
       },
       {"header_query", "imsize1"},
       "",
       0,
       "",
       {},
       {},
       {}},
      // 13: names of files and folders with blanks
      {"13 plate_batches writes into the folder with the blank",
       [&](const fs::path& d) {
         fs::create_directories(d / "my data");
         // The folder "my" is a decoy: a path cut at its blank would find a place to write, and
         // the absent list would then show the misplaced file.
         fs::create_directories(d / "my");
         write_file(d / "p.param", run_files("my data"));
       },
       {"plate_batches", "p.param"},
       "",
       0,
       "@my data/lyso_2_001_3.proc\n",
       {},
       {"my/lyso_2_001_3.proc"},
       {{"my data/lyso_2_001_3.proc", "PROCESS 3 TO 3"}}},
      {"13 beam_to_lorp_metric finds the marked image in the folder with the blank",
       [](const fs::path& d) {
         fs::create_directories(d / "my data");
         fs::create_directories(d / "my");
         // The explicit length 8 is needed because the literal holds zero bytes; without it the
         // string would end at the first of them.
         write_file(d / "my data/lyso_001.img", std::string("\xd2\x04\0\0rest", 8));
         // The same file name without the mark, placed where a folder name cut at the blank would
         // lead.
         write_file(d / "my/lyso_001.img", std::string("\0\0\0\0rest", 8));
         // The expected figures agree with a plate of 1000 x 0.1 = 100 mm and half a pixel of 0.05
         // mm: 100 - 40 - 0.05 = 59.95 and 30 - 0.05 = 29.95. Run_Number is empty, and the image
         // name has no run part.
         write_file(d / "p.param",
                    "Detector_Type MAR_IP\nPixels_Fast 1000\nPixels_Slow 1000\n"
                    "Pixel_Size_Fast 0.1\nPixel_Size_Slow 0.1\nBeam_X 30.0\nBeam_Y 40.0\n"
                    "Image_Dir my data\nImage_Prefix lyso\nRun_Number\nStart_Image_Number 1\n"
                    "File_Suffix img\n");
       },
       {"beam_to_lorp_metric", "p.param"},
       "",
       0,
       " 59.950  29.950",
       {"p.param"},
       {},
       {}},
      {"13 index writes OMFILE into the folder with the blank",
       [&](const fs::path& d) {
         // No folder "my" is made here, so an OMFILE name cut at the blank would create a file of
         // that name, which the absent list catches.
         fs::create_directories(d / "my data");
         for (int i = 1; i <= kImages; ++i) {
           const std::string p = "run/sim_00" + std::to_string(i) + ".img.peaks";
           // The copies get short names without blanks, as a name after PEAKS cannot hold one.
           fs::copy_file(fixture(p), d / ("p" + std::to_string(i)));
         }
       },
       {"kyp_index"},
       index_input("my data/om.dat ", {"p1", "p2", "p3", "p4"}),
       0,
       "Orientation matrix written to my data/om.dat",
       {},
       {"my"},
       {{"my data/om.dat", "."}}},
      {"13 a peaks file name with a blank is refused, naming the cause",
       nullptr,
       {"kyp_index"},
       index_input("kyp.om", {"my data/p.peaks"}),
       1,
       "a peaks file name after PEAKS cannot hold a blank",
       {},
       {"kyp.om"},
       {}},
      {"13 poke of another tag keeps the stored folder's blanks",
       [](const fs::path& d) {
         // The two blanks inside the folder name are the point of the row: the line is written out
         // again with new spacing around the value, but the value itself must keep both.
         write_file(d / "p.param", "Image_Dir /data/my  images\nDistance 1\n");
       },
       {"pfile_poke", "p.param", "Distance", "2"},
       "",
       0,
       "OK",
       {},
       {},
       {{"p.param", "Image_Dir  /data/my  images \n"}}},
      {"13 fracmatch takes a quoted MTZ name with a blank",
       [](const fs::path& d) {
         fs::create_directories(d / "my data");
         // The content is deliberately no MTZ file. The complaint about the stamp quotes the full
         // path, which shows that the quoted name was read whole.
         write_file(d / "my data/run.mtz", std::string(3000, 'x'));
       },
       {"fracmatch"},
       "FILE \"my data/run.mtz\"\nPACK 1 2\nRUN\n",
       1,
       "MTZ file my data/run.mtz lacks the MTZ stamp",
       {"my data/run.mtz"},
       {},
       {}},
      // 14: absolute paths through the folders of the table (blanks, a quote, non-ASCII)
      {"14 an absolute folder with blanks, a quote and non-ASCII letters",
       [&](const fs::path& d) {
         fs::create_directories(d / "it's a Düsseldorf run");
         // The path also runs through the row's and the suite's folders with their own blanks,
         // quote and letters. The expected message holds only the tail, since the start depends on
         // where the temporary folder lies.
         write_file(d / "p.param", run_files((d / "it's a Düsseldorf run").string()));
       },
       {"plate_batches", "p.param"},
       "",
       0,
       "it's a Düsseldorf run/lyso_2_001_3.proc\n",
       {},
       {},
       {{"it's a Düsseldorf run/lyso_2_001_3.proc", "PROCESS 1 TO 1"}}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A folder of its own for each row keeps a POST_ERROR or matrix left by one row from
    // satisfying or failing the checks of another. The first row gets "row 1 'ö'".
    const fs::path d = folder() / ("row " + std::to_string(++n) + " 'ö'");
    fs::create_directories(d);
    // Calling an empty std::function would throw, and some rows have no files to lay out.
    if (row.lay_out) row.lay_out(d);
    std::vector<std::pair<std::string, std::string>> before;
    // Must stand between lay_out and the run: earlier the files do not exist, later a change would
    // go unnoticed.
    for (const auto& f : row.kept) before.emplace_back(f, read_file(d / f));
    std::vector<std::string> argv = row.argv;
    // Only the copy gets the full path; the row keeps the bare program name, which the
    // header_query tests compare.
    argv[0] = bin_path(argv[0]);
    // header_query reads its image on standard input
    const std::string input = row.argv[0] == "header_query" ? read_file(d / "h.img") : row.input;
    const auto r = run_program(argv, input, d);
    const std::string post = fs::exists(d / "POST_ERROR") ? read_file(d / "POST_ERROR") : "";
    EXPECT_EQ(r.status, row.status) << r.out << r.err << post;
    // The message may come from either stream or from POST_ERROR, so the three are searched as one
    // text.
    EXPECT_NE((r.out + r.err + post).find(row.message), std::string::npos)
        << suite_test::tail_of(r.out) << r.err << post;
    for (const auto& [f, text] : before) EXPECT_EQ(read_file(d / f), text) << f;
    for (const auto& f : row.absent) EXPECT_FALSE(fs::exists(d / f)) << f;
    for (const auto& [f, text] : row.holds) {
      // A missing file is replaced by a readable text that makes the search fail. It contains no
      // point, so the row that asks only for "." fails as well when its matrix is missing.
      const std::string got = fs::exists(d / f) ? read_file(d / f) : "(no such file)";
      EXPECT_NE(got.find(text), std::string::npos) << f << ": " << got;
    }
    if (row.argv[0] == "header_query") {
      EXPECT_EQ(r.out, "1024\n");  // the value alone, not the next line
    }
  }
}

// Runs lattice_adopt on a lattice log into a matrix file (no parameter update).
suite_test::RunResult adopt(const fs::path& dir, const char* symbol, const std::string& log,
                            const std::string& matrix) {
  // Concurrent calls differ only in symbol, log and matrix name; the folder and p.param are common
  // to all of them.
  return run_program(
      {bin_path("lattice_adopt"), symbol, log, "p.param", matrix, "0", "1.0", "no_update"}, "",
      dir);
}

// Each lattice is first adopted alone to give a reference matrix, then sixteen runs alternate
// between the two in the same folder. A run that picked up the other lattice's exchange data would
// not match its reference.
TEST_F(HostileInput, RunsOfLatticeAdoptAtOnceInOneFolderKeepTheirOwnMatrices) {
  const fs::path d = folder() / "adopt at once";
  fs::create_directories(d);
  write_file(d / "p.param", "Cell_A 1\n");
  // An orthorhombic and a tetragonal lattice, each constrained by its own code.
  const std::pair<const char*, const char*> lattices[] = {
      {"oP", "0.025 0 0\n0 0.02 0\n0 0 0.0166667\n"},
      {"tP", "0.0142857 0 0\n0 0.0142857 0\n0 0 0.01\n"}};
  std::string reference[2];
  for (int k = 0; k < 2; ++k) {
    const std::string om = "om" + std::to_string(k), log = "log" + std::to_string(k);
    // At wavelength 1 the diagonals are reciprocal cell edges: 1 / 0.025 = 40, 50 and 60 for the
    // first lattice, 70, 70 and 100 for the second.
    write_file(d / om, lattices[k].second);
    const auto r = run_program({bin_path("kyp_bravais")}, "OMFILE " + om + "\n", d);
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(d / log, r.out);
    ASSERT_EQ(adopt(d, lattices[k].first, log, "ref" + std::to_string(k)).status, 0);
    reference[k] = read_file(d / ("ref" + std::to_string(k)));
  }
  // With equal references a mix-up between runs could not be seen, so the comparison below would
  // prove nothing.
  ASSERT_NE(reference[0], reference[1]);
  constexpr int kRuns = 16;
  // Sized before the threads start: each writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<suite_test::RunResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      // The index is captured by value because the loop goes on changing it. Run 5, for example,
      // uses the second lattice with log1, writes m5 and is compared with reference[1].
      results[static_cast<std::size_t>(i)] =
          adopt(d, lattices[i % 2].first, "log" + std::to_string(i % 2), "m" + std::to_string(i));
    });
  // Joining comes before any check: the results are complete only then, and leaving the test with
  // a joinable thread would end the whole program.
  for (auto& t : runs) t.join();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)].status, 0)
        << results[static_cast<std::size_t>(i)].err;
    EXPECT_EQ(read_file(d / ("m" + std::to_string(i))), reference[i % 2]) << "run " << i;
  }
  // The exchange files of a run are left in the folder; no scratch folder stays.
  EXPECT_TRUE(fs::exists(d / "mxcn.in"));
  EXPECT_TRUE(fs::exists(d / "analyse.out"));
  // The test makes no folder inside this one, so any directory found here was left by a run.
  for (const auto& e : fs::directory_iterator(d)) EXPECT_FALSE(e.is_directory()) << e.path();
}

}  // namespace
