// Values from outside that the suite's programs must not take: numbers
// that are not finite or lie beyond any sound range in MTZ files, control
// inputs and command lines, and keyword-header images whose header
// disagrees with the file. Each row of the first table is one case (files
// laid out, the programs run in their own folder, whose path holds blanks,
// a quote and non-ASCII letters) with the message, the exit status and the
// files afterwards; a row whose program skips values is checked against the
// same input with those values' rows deleted by gemmi, which must give the
// same result. The second table gives mutated images to every reader of
// keyword-header images (kyp_spotscan, kyp_pixrange, header_query's sizes,
// ravelt, the viewer's reader and the processing GUI's geometry), which must
// all read the same size or all refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "display/viewer_state.hpp"
#include "example_run.hpp"
#include "formats/smv.hpp"
#include "header_check.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

std::unique_ptr<TempDir> g_dir;  // the fixture at its top, the rows in folders of their own

fs::path fixture(const std::string& name) { return g_dir->path() / name; }

// The example run indexed and adopted, and ravelt's MTZ file of its ten
// images (batches 101-110), made once for both tables.
class HostileValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_dir = std::make_unique<TempDir>("hostile values ü");
    example_run::make_indexed_run(*g_dir);
    const auto r = run_program({bin_path("ravelt")}, example_run::ravelt_input(), g_dir->path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  }
  static void TearDownTestSuite() { g_dir.reset(); }
};

// gemmi reads the rows of `src`: one column of every step-th row from
// `start` on is set to `value` in the copy `bad` (the rows written over the
// data of `src` itself, whose headers stay as ravelt wrote them), and gemmi
// writes `removed` without those rows; prints their number.
const char* const kSetColumn = R"(import sys, gemmi, numpy as np
src, bad, removed, column, start, step, value = sys.argv[1:8]
m = gemmi.read_mtz_file(src)
a = np.array(m, copy=True)
rows = np.arange(int(start), a.shape[0], int(step))
b = a.copy()
b[rows, m.column_labels().index(column)] = float(value)
d = bytearray(open(src, 'rb').read())
d[80:80 + 4 * b.size] = b.astype('<f4').tobytes()
open(bad, 'wb').write(bytes(d))
keep = np.ones(a.shape[0], bool)
keep[rows] = False
m.set_data(a[keep])
m.write_to_file(removed)
print(len(rows))
)";

// gemmi reads an MTZ file and writes it again; prints the number of BATCH
// records of the written header.
const char* const kRoundTrip = R"(import sys, gemmi
m = gemmi.read_mtz_file(sys.argv[1])
m.write_to_file(sys.argv[2])
d = open(sys.argv[2], 'rb').read()
print(sum(1 for i in range(0, len(d) - 80, 4) if d[i:i + 6] == b'BATCH '))
)";

// Byte edits of an MTZ file's headers: "wavelength N V" puts V into the
// wavelength word of batch N's orientation block; "list" changes a number
// of the second copy of a batch list written twice.
const char* const kEditHeader = R"(import sys, struct
path, what = sys.argv[1], sys.argv[2]
d = bytearray(open(path, 'rb').read())
if what == 'wavelength':
    i = d.index(('BH %8d' % int(sys.argv[3])).encode())
    d[i + 160 + 4 * 115:i + 164 + 4 * 115] = struct.pack('<f', float(sys.argv[4]))
else:
    i = d.rindex(b'BATCH      1     2')
    d[i:i + 18] = b'BATCH      1    99'
open(path, 'wb').write(bytes(d))
)";

// A file's text, or a line saying it is not there (a check goes on).
std::string contents(const fs::path& p) {
  return fs::exists(p) ? read_file(p) : "(no file " + p.string() + ")";
}

// Runs python with gemmi in `cwd`; the first line it prints.
std::string python(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {example_run::kPython, "-c"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_program(argv, "", cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

using Command = std::vector<std::string>;

struct Row {
  const char* name;
  std::function<void(const fs::path&)> lay_out;  // writes the row's files into its folder
  std::vector<Command> runs;                     // programs and their arguments, in turn
  std::string input;                             // standard input of each
  int status;                                    // of the last run; a failing run ends the row
  std::string message;                           // in the outputs or POST_ERROR
  std::vector<std::string> kept;                 // hold what they held before
  std::vector<std::string> absent;               // do not exist afterwards
  std::function<void(const fs::path&, const std::string&)> check = nullptr;  // folder, outputs
};

// Runs the commands in `d`; the last status and all outputs.
std::pair<int, std::string> run_all(const std::vector<Command>& runs, const std::string& input,
                                    const fs::path& d) {
  std::pair<int, std::string> result{0, ""};
  for (const Command& c : runs) {
    Command argv = c;
    argv[0] = bin_path(argv[0]);
    const auto r = run_program(argv, input, d);
    result.first = r.status;
    result.second += r.out + r.err;
    if (r.status != 0) break;
  }
  return result;
}

// The twelve fields of a "SORTED_REF" line (hr kr lr sign h k l I sigma
// class status frame).
std::vector<std::string> sorted_ref_fields(const std::string& line) {
  std::istringstream w(line);
  std::vector<std::string> f(12);
  for (auto& x : f) w >> x;
  return f;
}

const Command kSetup = {"kyp_merge_setup", "scaling.param", "merge.ctl"};
const Command kMerge = {"kyp_merge", "merge.ctl", "merge.log"};
const Command kFracmatch = {"fracmatch", "SUMMARY", "run.sum"};
const char* const kFracmatchCards = "FILE example.mtz\nPACK 104 105\nRMAX 60\nRUN\n";

// The example job's scaling parameters and run list (of example.mtz).
void scaling_files(const fs::path& d) {
  for (const char* f : {"scaling.param", "example.runs"})
    fs::copy_file(fs::path(SUITE_SOURCE_DIR) / "examples" / f, d / f);
}

// The folder d/name with `mtz` as example.mtz and the scaling files, after
// the commands ran there.
fs::path ran_on(const fs::path& d, const std::string& name, const fs::path& mtz,
                const std::vector<Command>& runs, const std::string& input = "") {
  const fs::path m = d / name;
  fs::create_directories(m);
  fs::copy_file(mtz, m / "example.mtz");
  scaling_files(m);
  const auto r = run_all(runs, input, m);
  EXPECT_EQ(r.first, 0) << r.second;
  return m;
}

// A column of every 7th row set to `value` (kSetColumn): the set-up skips
// and counts those rows, and the merge is the one without them.
Row scaled_with(const char* name, const char* column, const char* value) {
  auto count = std::make_shared<std::string>();
  return {name,
          [=](const fs::path& d) {
            *count = python({kSetColumn, fixture("example.mtz").string(), "example.mtz",
                             "removed.mtz", column, "0", "7", value},
                            d);
            scaling_files(d);
          },
          {kSetup, kMerge},
          "",
          0,
          " reflection rows with an intensity or sigma (IPR, SIGIPR) that is not a finite number "
          "or beyond 1e+20 skipped",
          {"example.mtz"},
          {},
          [=](const fs::path& d, const std::string& out) {
            EXPECT_NE(out.find(*count + " reflection rows with an intensity or sigma"),
                      std::string::npos)
                << "rows set: " << *count;
            const std::string merged = contents(d / "merged.hkl");
            EXPECT_EQ(merged.find("nan"), std::string::npos);
            EXPECT_EQ(merged.find("inf"), std::string::npos);
            const fs::path without = ran_on(d, "without", d / "removed.mtz", {kSetup, kMerge});
            EXPECT_EQ(merged, contents(without / "merged.hkl"));
          }};
}

// FRACTIONCALC of every 7th row set to `value`: fracmatch skips the rows it
// would read and refines from the rest as if they were not there.
Row fracmatch_with(const char* name, const char* value) {
  return {name,
          [=](const fs::path& d) {
            python({kSetColumn, fixture("example.mtz").string(), "example.mtz", "removed.mtz",
                    "FRACTIONCALC", "3", "7", value},
                   d);
          },
          {kFracmatch},
          kFracmatchCards,
          0,
          " rows of batch   104 skipped: a value not a finite number or beyond its range",
          {"example.mtz"},
          {},
          [](const fs::path& d, const std::string&) {
            const fs::path without = ran_on(d, "without", d / "removed.mtz", {kFracmatch}, kFracmatchCards);
            EXPECT_EQ(contents(d / "postidx.dat"), contents(without / "postidx.dat"));
            EXPECT_EQ(contents(d / "run.sum"), contents(without / "run.sum"));
          }};
}

// The example job's control input of kyp_index with `from` replaced by `to`.
std::string index_input(const std::string& from, const std::string& to) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "CELL 200\nOMFILE kyp.om\nRESOLUTION 50 2.5\nMODE AUTOMATIC\nWAVELENGTH 1.0\n"
                "RASTERSIZE %g\nDISTANCE 150\nBEAMSTOP S %.3f R %.3f\nFILM_ROTATION 0\nSSCALE 1\n",
                example_run::kPixel, example_run::kBeamFast / example_run::kPixel - 0.5,
                example_run::kBeamSlow / example_run::kPixel - 0.5);
  std::string s = buf;
  for (int i = 1; i <= 10; ++i) {
    std::snprintf(buf, sizeof buf, "PEAKS p%d %d %d\n", i, i - 1, i);
    s += buf;
  }
  if (!from.empty()) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
  }
  return s;
}

void peaks_files(const fs::path& d) {
  for (int i = 1; i <= 10; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "run/sim_%03d.img.peaks", i);
    fs::copy_file(fixture(name), d / ("p" + std::to_string(i)));
  }
}

// A kyp_index row: the input with one value changed, refused naming it.
Row index_with(const char* name, const std::string& from, const std::string& to,
               const std::string& message) {
  return {name, peaks_files, {{"kyp_index"}}, index_input(from, to), 1, message, {}, {"kyp.om"}};
}

void adopt_files(const fs::path& d) {
  fs::copy_file(fixture("bravais.log"), d / "bravais.log");
  write_file(d / "p.param", "Cell_A 1\nCell_B 1\nCell_C 1\nCell_Alpha 90\nCell_Beta 90\nCell_Gamma 90\n");
}

Command adopt(const char* start, const char* wavelength) {
  return {"lattice_adopt", "tP", "bravais.log", "p.param", "x.mat", start, wavelength};
}

TEST_F(HostileValues, EachValueGivesItsMessageStatusAndFiles) {
  auto copy_mtz = [](const fs::path& d) {
    fs::copy_file(fixture("example.mtz"), d / "example.mtz");
    scaling_files(d);
  };
  auto matrix = [](const char* om) {
    return [om](const fs::path& d) { write_file(d / "m.om", om); };
  };
  auto image = [](const fs::path& d) { fs::copy_file(fixture("run/sim_001.img"), d / "a.img"); };

  const std::vector<Row> rows = {
      // 7: numbers of an MTZ file that are no measurement
      scaled_with("7 SIGIPR infinite in every 7th row", "SIGIPR", "inf"),
      scaled_with("7 SIGIPR of 1e30 in every 7th row", "SIGIPR", "1e30"),
      scaled_with("7 IPR not a number in every 7th row", "IPR", "nan"),
      // a sigma of 0 or less: never merged, counted as FLAG in kyp_merge's
      // table of rejections (a partial set holding one is not added: its
      // other parts count as NOTADD)
      {"7 sigmas of 0 are counted as flagged and not merged",
       [](const fs::path& d) {
         write_file(d / "count", python({kSetColumn, fixture("example.mtz").string(), "example.mtz",
                                         "removed.mtz", "SIGIPR", "2", "9", "0"},
                                        d));
         scaling_files(d);
       },
       {kSetup, kMerge},
       "",
       0,
       "",
       {"example.mtz"},
       {},
       [](const fs::path& d, const std::string&) {
         // "TOTAL" observations, LIST, NOTADD, RESL, HKL, FLAG, ...
         const std::string log = contents(d / "merge.log");
         const auto at = log.find("\nTOTAL ");
         ASSERT_NE(at, std::string::npos);
         std::istringstream w(log.substr(at + 7, 200));
         long v[6] = {};
         for (long& x : v) w >> x;
         const long rows = std::atol(contents(d / "count").c_str());
         EXPECT_GT(v[5], 0);
         EXPECT_LE(v[5], rows);
         EXPECT_GE(v[2] + v[5], rows);
         EXPECT_EQ(contents(d / "merged.hkl").find("nan"), std::string::npos);
       }},
      {"7 a batch header whose wavelength is not a number",
       [&](const fs::path& d) {
         copy_mtz(d);
         python({kEditHeader, "example.mtz", "wavelength", "103", "nan"}, d);
       },
       {kSetup},
       "",
       1,
       "MTZ file example.mtz: the header of batch 103 holds a mosaicity, rotation, wavelength or "
       "divergence that is not a usable number",
       {"example.mtz"},
       {"SORTED_REF", "INFO.lst", "merge.ctl"}},
      {"7 a batch header whose wavelength is -1",
       [&](const fs::path& d) {
         copy_mtz(d);
         python({kEditHeader, "example.mtz", "wavelength", "107", "-1"}, d);
       },
       {kSetup},
       "",
       1,
       "the header of batch 107 gives the wavelength -1, not above 0",
       {"example.mtz"},
       {"SORTED_REF", "INFO.lst", "merge.ctl"}},
      {"7 kyp_merge refuses an infinite sigma in SORTED_REF",
       [&](const fs::path& d) {
         copy_mtz(d);
         ASSERT_EQ(run_all({kSetup}, "", d).first, 0);
         std::string s = read_file(d / "SORTED_REF");
         std::size_t at = 0;
         for (int i = 0; i < 4; ++i) at = s.find('\n', at) + 1;
         const auto f = sorted_ref_fields(s.substr(at, s.find('\n', at) - at));
         const std::size_t sig = s.find(f[8], s.find(f[7], at) + f[7].size());
         s.replace(sig, f[8].size(), std::string(f[8].size() - 3, ' ') + "inf");
         write_file(d / "SORTED_REF", s);
       },
       {kMerge},
       "",
       1,
       "observation whose intensity or sigma is not a finite number or beyond 1e20 in file "
       "./SORTED_REF, line 5",
       {"SORTED_REF"},
       {"merged.hkl"}},
      fracmatch_with("7 fracmatch: FRACTIONCALC 1e30 in every 7th row", "1e30"),
      fracmatch_with("7 fracmatch: FRACTIONCALC -1e30 in every 7th row", "-1e30"),
      fracmatch_with("7 fracmatch: FRACTIONCALC not a number in every 7th row", "nan"),
      // 8: kyp_index's control values
      index_with("8 a peaks angle not a number", "PEAKS p1 0 1", "PEAKS p1 nan 1",
                 "Error in line 11 in the control input file: PEAKS nan is not a finite number"),
      index_with("8 a peaks angle of 1e30", "PEAKS p1 0 1", "PEAKS p1 0 1e30",
                 "PEAKS 1e+30 is out of range (rotation angle in degrees"),
      index_with("8 a peaks range of more than a turn", "PEAKS p2 1 2", "PEAKS p2 1 400",
                 "PEAKS 399 is out of range (rotation range of the image in degrees"),
      index_with("8 a negative pixel size", "RASTERSIZE 0.15", "RASTERSIZE -0.15",
                 "RASTERSIZE -0.15 is out of range (pixel size in mm, from 0.001 to 10)"),
      index_with("8 a film rotation of 1e30", "FILM_ROTATION 0", "FILM_ROTATION 1e30",
                 "FILM_ROTATION 1e+30 is out of range (angle in degrees"),
      index_with("8 a largest cell edge of 5 A at 2.5 A", "CELL 200", "CELL 5",
                 "CELL 5 is out of range (the largest cell edge, from 5 to 819 times the "
                 "high-resolution limit 2.5 A"),
      index_with("8 a largest cell edge beyond the transform", "CELL 200", "CELL 1e30",
                 "CELL 1e+30 is out of range"),
      index_with("8 a cell edge of 0", "CELL 200", "CELL 0", "CELL 0 is not positive"),
      index_with("8 a wavelength not a number", "WAVELENGTH 1.0", "WAVELENGTH nan",
                 "WAVELENGTH nan is not a finite number"),
      index_with("8 a distance of 0", "DISTANCE 150", "DISTANCE 0",
                 "DISTANCE 0 is out of range (crystal-to-detector distance in mm"),
      index_with("8 an infinite y scale", "SSCALE 1", "SSCALE inf", "SSCALE inf is not a finite number"),
      index_with("8 a beam position not a number", "BEAMSTOP S", "BEAMSTOP S nan R 1\n#",
                 "BEAMSTOP nan is not a finite number"),
      index_with("8 a detector tilt of 90 degrees", "SSCALE 1", "SSCALE 1\nROTATION_OFFSETS 90 0 0",
                 "ROTATION_OFFSETS 90 is out of range (detector tilt in degrees, between -90 to 90)"),
      index_with("8 a two-theta swing of 1e30", "SSCALE 1", "SSCALE 1\nTWOTHETA 1e30",
                 "TWOTHETA 1e+30 is out of range"),
      index_with("8 a target cell not a number", "MODE AUTOMATIC",
                 "MODE TARGET_CELL\nTARGET_CELL 78 78 nan 90 90 90",
                 "TARGET_CELL nan is not a finite number"),
      index_with("8 a high-resolution limit below half the wavelength", "RESOLUTION 50 2.5",
                 "RESOLUTION 50 0.4", "RESOLUTION 0.4 is out of range (no spot lies beyond half "
                 "the wavelength, 0.5 A)"),
      index_with("8 equal resolution limits", "RESOLUTION 50 2.5", "RESOLUTION 3 3",
                 "RESOLUTION 3 3 leaves no spot between its limits"),
      {"8 the sound input still indexes",
       peaks_files,
       {{"kyp_index"}},
       index_input("", ""),
       0,
       "Orientation matrix written to kyp.om",
       {},
       {}},
      // 12: the smaller value rows
      {"12 kyp_spotscan threshold not a number",
       image,
       {{"kyp_spotscan", "a.img", "p.peaks", "nan"}},
       "",
       1,
       "noise threshold \"nan\" is not a finite number",
       {},
       {"p.peaks"}},
      {"12 kyp_spotscan threshold infinite",
       image,
       {{"kyp_spotscan", "a.img", "p.peaks", "-inf"}},
       "",
       1,
       "noise threshold \"-inf\" is not a finite number",
       {},
       {"p.peaks"}},
      {"12 kyp_matreport: a matrix of 1e30",
       matrix("1e30 0 0\n0 1e30 0\n0 0 1e30\n"),
       {{"kyp_matreport", "m.om"}},
       "",
       1,
       "outside 1 to 10000 A (MIN_CELL_EDGE, MAX_CELL_EDGE)",
       {"m.om"},
       {},
       [](const fs::path& d, const std::string& out) {
         EXPECT_EQ(out.find("unit cell"), std::string::npos);
         EXPECT_NE(contents(d / "POST_ERROR").find("Error: no good matrix from kyp_index."),
                   std::string::npos);
       }},
      {"12 kyp_matreport: a matrix of 1e-30",
       matrix("1e-30 0 0\n0 1e-30 0\n0 0 1e-30\n"),
       {{"kyp_matreport", "m.om"}},
       "",
       1,
       "outside 1 to 10000 A",
       {"m.om"},
       {}},
      {"12 lattice_adopt: a wavelength of 1e-300 is out of range",
       adopt_files,
       {adopt("0", "1e-300")},
       "",
       1,
       "wavelength \"1e-300\" is out of range (a wavelength of diffraction lies between 0.01 and 10 A)",
       {"p.param"},
       {"x.mat", "mxcn.in"}},
      {"12 lattice_adopt: a wavelength too small even for a double",
       adopt_files,
       {adopt("0", "1e-400")},
       "",
       1,
       "wavelength \"1e-400\" is out of range",
       {"p.param"},
       {"x.mat", "mxcn.in"}},
      {"12 lattice_adopt: a wavelength of 20 A",
       adopt_files,
       {adopt("0", "20")},
       "",
       1,
       "wavelength \"20\" is out of range",
       {"p.param"},
       {"x.mat", "mxcn.in"}},
      {"12 lattice_adopt: an argument too many",
       adopt_files,
       {{"lattice_adopt", "tP", "bravais.log", "p.param", "x.mat", "0", "1.0", "no_update", "1.5"}},
       "",
       1,
       "lattice_adopt: 8 arguments where at most 7 are taken (\"1.5\" is one too many)",
       {"p.param"},
       {"x.mat", "mxcn.in"}},
      {"12 an MTZ file written again by gemmi (a batch list per dataset) is scaled",
       [](const fs::path& d) {
         const std::string records =
             python({kRoundTrip, fixture("example.mtz").string(), "example.mtz"}, d);
         EXPECT_EQ(records, "2");  // the list once for each of the two datasets
         scaling_files(d);
       },
       {kSetup},
       "",
       0,
       "",
       {"example.mtz"},
       {},
       [](const fs::path& d, const std::string&) {
         const fs::path as_written = ran_on(d, "as written", fixture("example.mtz"), {kSetup});
         EXPECT_EQ(contents(d / "SORTED_REF"), contents(as_written / "SORTED_REF"));
         EXPECT_EQ(contents(d / "INFO.lst"), contents(as_written / "INFO.lst"));
       }},
      {"12 a batch list repeated with other numbers",
       [](const fs::path& d) {
         python({kRoundTrip, fixture("example.mtz").string(), "example.mtz"}, d);
         python({kEditHeader, "example.mtz", "list"}, d);
         scaling_files(d);
       },
       {kSetup},
       "",
       1,
       "MTZ file example.mtz repeats its batch list of 10 batches with other numbers (20 listed)",
       {"example.mtz"},
       {"SORTED_REF"}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path d = g_dir->path() / ("row " + std::to_string(++n) + " 'ö'");
    fs::create_directories(d);
    if (row.lay_out) row.lay_out(d);
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& f : row.kept) before.emplace_back(f, read_file(d / f));
    const auto [status, out] = run_all(row.runs, row.input, d);
    const std::string post = fs::exists(d / "POST_ERROR") ? read_file(d / "POST_ERROR") : "";
    EXPECT_EQ(status, row.status) << suite_test::tail_of(out) << post;
    EXPECT_NE((out + post).find(row.message), std::string::npos) << suite_test::tail_of(out) << post;
    for (const auto& [f, text] : before) EXPECT_EQ(contents(d / f), text) << f;
    for (const auto& f : row.absent) EXPECT_FALSE(fs::exists(d / f)) << f;
    if (row.check && status == row.status) row.check(d, out);
  }
}

// ---- keyword-header images that disagree with their files ----

// The image with `what` replaced by `by` in its header, which keeps its
// 512 bytes (the blanks of its fill give the room).
std::string header_edit(const std::string& image, const std::string& what, const std::string& by) {
  std::string h = image.substr(0, 512);
  const auto at = h.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at == std::string::npos) return image;
  h.replace(at, what.size(), by);
  h.erase(h.find_last_not_of(' ') + 1);  // the fill after "}", form feed and line feed
  EXPECT_LE(h.size(), 512u);
  h.resize(512, ' ');
  return h + image.substr(512);
}

// An entry inserted before the header's end mark.
std::string header_entry(const std::string& image, const std::string& entry) {
  return header_edit(image, "}", entry + "}");
}

struct Mutation {
  const char* name;
  std::function<std::string(const std::string&)> make;  // from the sound 1024 x 1024 image
  int width, height;                                    // what every reader reads; 0: refused
};

// What one reader made of an image: the size it read, 0 x 0 when it refused.
struct Read {
  int width = 0, height = 0;
  std::string said;
};

TEST_F(HostileValues, EveryReaderOfKeywordHeaderImagesAgreesOnEachMutation) {
  const std::string sound = read_file(fixture("run/sim_001.img"));
  ASSERT_EQ(sound.size(), 512u + 2u * 1024u * 1024u);
  auto edit = [](std::string what, std::string by) {
    return [=](const std::string& s) { return header_edit(s, what, by); };
  };
  auto entry = [](std::string e) { return [=](const std::string& s) { return header_entry(s, e); }; };
  const std::vector<Mutation> mutations = {
      {"sound", [](const std::string& s) { return s; }, 1024, 1024},
      {"SIZE1 of 2^32 + 1", edit("SIZE1=1024;", "SIZE1=4294967297;"), 0, 0},
      {"SIZE1 of 1e9", edit("SIZE1=1024;", "SIZE1=1e9;"), 0, 0},
      {"SIZE1 of 1023 on a 1024-wide file", edit("SIZE1=1024;", "SIZE1=1023;"), 0, 0},
      {"SIZE1 of 1025", edit("SIZE1=1024;", "SIZE1=1025;"), 0, 0},
      {"SIZE1 of 1024.5", edit("SIZE1=1024;", "SIZE1=1024.5;"), 0, 0},
      {"SIZE1 of 1024x", edit("SIZE1=1024;", "SIZE1=1024x;"), 0, 0},
      {"SIZE1 negative", edit("SIZE1=1024;", "SIZE1=-1024;"), 0, 0},
      {"SIZE1 of 0", edit("SIZE1=1024;", "SIZE1=0;"), 0, 0},
      {"SIZE1 missing", edit("SIZE1=1024;\n", ""), 0, 0},
      {"SIZE1 with blanks round it", edit("SIZE1=1024;", "SIZE1= 1024 ;"), 1024, 1024},
      {"SIZE2 of 512 on 1024 lines", edit("SIZE2=1024;", "SIZE2=512;"), 0, 0},
      {"HEADER_BYTES of 511", edit("HEADER_BYTES=  512;", "HEADER_BYTES=  511;"), 0, 0},
      {"HEADER_BYTES of 513", edit("HEADER_BYTES=  512;", "HEADER_BYTES=  513;"), 0, 0},
      {"HEADER_BYTES of 1024", edit("HEADER_BYTES=  512;", "HEADER_BYTES= 1024;"), 0, 0},
      {"HEADER_BYTES of 100", edit("HEADER_BYTES=  512;", "HEADER_BYTES=  100;"), 0, 0},
      {"HEADER_BYTES not a number", edit("HEADER_BYTES=  512;", "HEADER_BYTES=  abc;"), 0, 0},
      {"HEADER_BYTES stated again, otherwise", entry("HEADER_BYTES=1024;\n"), 0, 0},
      {"HEADER_BYTES stated again, the same", entry("HEADER_BYTES=512;\n"), 1024, 1024},
      {"a trailing byte", [](const std::string& s) { return s + '\0'; }, 0, 0},
      {"a trailing block", [](const std::string& s) { return s + std::string(512, '\0'); }, 0, 0},
      {"a byte short", [](const std::string& s) { return s.substr(0, s.size() - 1); }, 0, 0},
      {"a line short", [](const std::string& s) { return s.substr(0, s.size() - 2048); }, 0, 0},
      {"SIZE1 given twice, the same", entry("SIZE1=1024;\n"), 1024, 1024},
      {"SIZE1 given twice, the last wrong", entry("SIZE1=1023;\n"), 0, 0},
      {"SIZE1 given twice, the last right", edit("DIM=2;", "SIZE1=1023;\nDIM=2;"), 1024, 1024},
      {"DIM of 1", edit("DIM=2;", "DIM=1;"), 0, 0},
      // a detector image has two dimensions, also where the third is 1
      {"DIM of 3 with SIZE3 1", [](const std::string& s) {
         return header_entry(header_edit(s, "DIM=2;", "DIM=3;"), "SIZE3=1;\n");
       }, 0, 0},
      {"a header of two blocks", [](const std::string& s) {
         std::string h = s.substr(0, 512);
         h.replace(h.find("HEADER_BYTES=  512;"), 19, "HEADER_BYTES= 1024;");
         return h + std::string(512, ' ') + s.substr(512);
       }, 1024, 1024},
  };
  const fs::path base = g_dir->path() / "images 'ö'";
  int n = 0;
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    const fs::path d = base / std::to_string(++n);
    fs::create_directories(d / "run");
    const std::string bytes = m.make(sound);
    const fs::path img = d / "run" / "sim_001.img";
    write_file(img, bytes);
    fs::copy_file(fixture("adopted.mat"), d / "adopted.mat");
    std::vector<std::pair<std::string, Read>> reads;
    // kyp_spotscan and kyp_pixrange (through the frame reader)
    {
      const auto s = run_program({bin_path("kyp_spotscan"), img.string(), (d / "p.peaks").string(), "20"});
      const auto p = run_program({bin_path("kyp_pixrange"), img.string()});
      Read rs, rp;
      int w = 0, h = 0;
      const auto at = p.err.find("bytes. ");
      if (p.status == 0 && at != std::string::npos &&
          std::sscanf(p.err.c_str() + at, "bytes. %d x %d", &w, &h) == 2)
        rp = {w, h, ""};
      else
        rp.said = p.out + p.err;
      if (s.status == 0) rs = rp.width > 0 ? rp : Read{1, 1, "read, but kyp_pixrange refused"};
      else rs.said = s.err;
      reads.emplace_back("kyp_spotscan", rs);
      reads.emplace_back("kyp_pixrange", rp);
    }
    // header_query's sizes, the image on standard input as a file
    {
      Read r;
      const auto w = run_program({"/bin/sh", "-c", "exec \"$0\" imsize1 < \"$1\"", bin_path("header_query"), img.string()});
      const auto h = run_program({"/bin/sh", "-c", "exec \"$0\" imsize2 < \"$1\"", bin_path("header_query"), img.string()});
      if (w.status == 0 && h.status == 0) r = {std::atoi(w.out.c_str()), std::atoi(h.out.c_str()), ""};
      else r.said = w.err + h.err;
      reads.emplace_back("header_query", r);
    }
    // ravelt on the one image
    {
      std::string in = example_run::ravelt_input();
      in.replace(in.find("PROCESS 1 TO 10"), 15, "PROCESS 1 TO 1");
      const auto r = run_program({bin_path("ravelt")}, in, d);
      Read rr;
      if (r.status == 0 && r.out.find("***** ERROR *****") == std::string::npos) rr = {1024, 1024, ""};
      else rr.said = suite_test::tail_of(r.out);
      reads.emplace_back("ravelt", rr);
    }
    // the viewer's reader
    {
      viewer::ViewerContext ctx;
      viewer::MarImage out;
      const std::vector<unsigned char> file(bytes.begin(), bytes.end());
      Read r;
      if (viewer::read_smv(ctx, img.string(), file, out) == 1) r = {out.total_pixels_x, out.total_pixels_y, ""};
      reads.emplace_back("lorp", r);
    }
    // the processing GUI's geometry of the first image
    {
      kyg::HeaderGeometry g;
      float v = 0;
      std::string type;
      Read r;
      if (kyg::header_from_bytes(1, bytes, 0, g, &v, &type, static_cast<long long>(bytes.size())) == 1)
        r = {g.npixfast, g.npixslow, ""};
      reads.emplace_back("kyg_panel", r);
    }
    for (const auto& [reader, r] : reads) {
      EXPECT_EQ(r.width, m.width) << reader << ": " << r.said;
      EXPECT_EQ(r.height, m.height) << reader << ": " << r.said;
      // a refusal says why: the programs of the image library naming the
      // file, ravelt framing its error
      if (m.width == 0 && (reader == "kyp_spotscan" || reader == "kyp_pixrange")) {
        EXPECT_NE(r.said.find("sim_001.img: "), std::string::npos) << reader << ": " << r.said;
      }
      if (m.width == 0 && reader == "ravelt") {
        EXPECT_NE(r.said.find("***** ERROR *****"), std::string::npos) << r.said;
      }
    }
  }
}

}  // namespace
