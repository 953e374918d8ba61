// The display session inside ravelt's own main cycle, on a simulated run
// with known truth: the program runs on a pseudo-terminal (a child of the
// test running rav::control::MAIN, as the ravelt binary does) and takes
// IMAGE sim_001.img with the detector keywords at its prompt; its display
// opens on the test's Xvfb and the menu items are chosen through the
// session's own dispatch, the answers of the text window scripted. After
// "Find spots" and "Autoindex" (the tetragonal solution accepted):
// - "Predict" lays the pattern on the found spots (median distance of the
//   strong spots to the nearest prediction <= 0.5 pixel);
// - "Keyword input" with SAVE (the file read back at once, so that both
//   runs start from the values as written), then "Integrate" of images 1 to 10 returns 9
//   and the main cycle integrates them; the saved keyword lines run in batch
//   (with the PROCESS line the menu handed over) give an MTZ file equal row
//   for row to the menu run's, both read by gemmi;
// - "Read image" of a later image holds it as simulated (records reversed as
//   the TORV scanner's X, the frame the batch runs use), and the cell
//   refinement's lines still start from the autoindexing's matrix file;
// - "Refine cell" over two segments returns 10 and the main cycle
//   post-refines: the stored lines equal a golden list, the cell of the
//   final matrix file within 0.05 % of the truth.
#include "display_fixture.hpp"
#include "terminal.hpp"


#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "lib/common/matrix_file.hpp"
#include "ravelt/autoindex/indexnew.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/main_cycle.hpp"
#include "ravelt/control/postref_check.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/display/display.hpp"
#include "ravelt/display/session.hpp"
#include "ravelt/display/spots.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "truth_matrix.hpp"

namespace {

using namespace display_test;
using namespace rav::display;
using rav::core::Program;
namespace fs = std::filesystem;

// What the child reports, one "key value" line each, appended at once so
// that a child that dies leaves what it got to.
void report(const fs::path& file, const std::string& key, const std::string& value) {
  std::ofstream(file, std::ios::app) << key << " " << value << "\n";
}

std::map<std::string, std::string> read_report(const fs::path& file) {
  std::map<std::string, std::string> m;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto b = line.find(' ');
    m[line.substr(0, b)] = b == std::string::npos ? "" : line.substr(b + 1);
  }
  return m;
}

// The sessions of the image display's entries: a script of menu choices
// each, taken in turn (an entry after the last script exits at once, as
// EXIT without questions does). The entries of a processing run the
// scripts set up are the real session with its time-out on, so that they
// continue by themselves.
using Script = std::function<std::optional<int>(Program&, SessionCall&)>;

// A `processing` script, when given, answers the entries of the run
// first: its code is taken, and with none the real session continues.
class ScriptedDisplay : public rav::display::Display {
 public:
  explicit ScriptedDisplay(std::vector<Script> s, Script processing = nullptr)
      : scripts_(std::move(s)), processing_(std::move(processing)) {}
  void attach(Program& p) override {
    Display::attach(p);
    p_ = &p;
  }
  void VQZSPL(int& code, bool& first_image, int& request, int& first_pack, bool& first_of_pass) override {
    if (!p_->run.IMAGEDISPLAY || code != 0) {
      if (processing_) {
        SessionCall c{code, first_image, request, first_pack, first_of_pass};
        if (const std::optional<int> r = processing_(*p_, c)) {
          code = *r;
          return;
        }
      }
      p_->run.TIMEOUTMODE = true;
      p_->block<rav::control::KeywordInput>().TIME = 0.2f;
      Display::VQZSPL(code, first_image, request, first_pack, first_of_pass);
      return;
    }
    SessionCall c{code, first_image, request, first_pack, first_of_pass};
    session_entry(*p_, c);
    const std::optional<int> r =
        next_ < scripts_.size() ? scripts_[next_++](*p_, c) : std::optional<int>();
    // the session's own way out: EXIT without questions
    if (r) {
      code = *r;
    } else {
      p_->run.PROMPTS = false;
      session_exit(*p_);
    }
  }

 private:
  std::vector<Script> scripts_;
  Script processing_;
  size_t next_ = 0;
  Program* p_ = nullptr;
};

// One menu choice with its typed answers; false (reported) when the
// answers were not all taken.
bool choose(Program& p, SessionCall& c, int id, const std::vector<std::string>& answers,
            const fs::path& out, std::optional<int>* code = nullptr) {
  auto& d = p.block<rav::core::Dialogs>();
  d.lines.assign(answers.begin(), answers.end());
  // a popup would wait for a click: its OK is scripted, and a popup shown
  // is reported as a fault of the script
  d.buttons = {1};
  const std::optional<int> r = session_item(p, c, id);
  p.units.flush();
  if (code != nullptr) *code = r;
  if (d.buttons.empty()) {
    report(out, "error", "item " + std::to_string(id) + " showed a popup: " + d.asked.back());
    return false;
  }
  if (!d.lines.empty()) {
    std::string last;
    for (size_t i = d.written.size() > 12 ? d.written.size() - 12 : 0; i < d.written.size(); ++i)
      last += "|" + d.written[i];
    report(out, "error", "item " + std::to_string(id) + " left " + std::to_string(d.lines.size()) +
                             " answers; last lines " + last);
    return false;
  }
  return true;
}

// Find spots, then Autoindex: the listing abandoned once to learn where the
// tetragonal primitive character of least penalty is ranked, then that
// solution in P43212 accepted.
bool find_and_index(Program& p, SessionCall& c, const fs::path& out) {
  if (!choose(p, c, ID_FIND_SPOTS, {"", "", ""}, out)) return false;
  report(out, "spots", std::to_string(p.block<rav::geometry::SpotCom>().NSPT));
  const std::vector<std::string> set_up{"", "100", "", "", ""};
  std::vector<std::string> a = set_up;
  a.push_back("0");
  if (!choose(p, c, ID_AUTOINDEX, a, out)) return false;
  const auto& ix = p.block<rav::autoindex::IdxPar>();
  int best = 0, pick = 0;
  for (int k = 1; k <= rav::autoindex::NCHAR; ++k)
    if (ix.CODES[static_cast<size_t>(k)] == "tP" &&
        (best == 0 || ix.PEN[static_cast<size_t>(k)] < ix.PEN[static_cast<size_t>(best)]))
      best = k;
  for (int k = 1; k <= rav::autoindex::NCHAR; ++k)
    if (best > 0 && ix.ORDER[static_cast<size_t>(k)] == best) pick = k;
  if (pick == 0) {
    report(out, "error", "no tetragonal solution");
    return false;
  }
  a = set_up;
  for (const char* s : {"", "Y", "Y", ""}) a.push_back(s);
  a.insert(a.begin() + static_cast<long>(set_up.size()), std::to_string(pick) + " P43212");
  if (!choose(p, c, ID_AUTOINDEX, a, out)) return false;
  report(out, "indexed", p.block<rav::geometry::Crystal>().AMATSET ? "1" : "0");
  return p.block<rav::geometry::Crystal>().AMATSET;
}

// A value in three decimals, as the report carries it.
std::string core_fmt(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", double(v));
  return b;
}

// The median distance from each point of `from` to the nearest of `to`.
double median_nearest(const std::vector<std::array<double, 2>>& from,
                      const std::vector<std::array<double, 2>>& to) {
  std::vector<double> dist;
  for (const auto& f : from) {
    double best = 1e9;
    for (const auto& q : to) best = std::min(best, std::hypot(q[0] - f[0], q[1] - f[1]));
    dist.push_back(best);
  }
  if (dist.empty()) return 1e9;
  std::nth_element(dist.begin(), dist.begin() + static_cast<long>(dist.size() / 2), dist.end());
  return dist[dist.size() / 2];
}

// "Predict": the drawn predictions against the strong found spots (the
// brighter half), both at their fractional positions in the display's pixel
// frame, and against the simulator's true spot centres.
void predict_and_measure(Program& p, SessionCall& c, const kyp::sim::Truth& t, const fs::path& out) {
  if (!choose(p, c, ID_PREDICT, {}, out)) return;
  const auto& da = p.block<DisplayArrays>();
  const auto& L = p.block<rav::geometry::RefList>();
  const auto& s = p.block<rav::geometry::ScanPar>();
  const auto& d = p.block<rav::geometry::DetPar>();
  const rav::geometry::ScanCentre sc(s);
  std::vector<std::array<double, 2>> pred;
  for (int k : da.PK) {
    float x = 0, y = 0;
    rav::geometry::MMTOSCAN(d, sc, x, y, L.X[static_cast<size_t>(k)], L.Y[static_cast<size_t>(k)]);
    pred.push_back({x * s.FACT, y * s.FACT});
  }
  const auto& sl = p.block<rav::geometry::SpotCom>();
  std::vector<std::pair<double, int>> strong;  // I/sigma, spot
  for (int k = sl.FIRST[1] > 0 ? sl.FIRST[1] : 1; k <= sl.LAST[1]; ++k)
    if (sl.I[static_cast<size_t>(k)] > 0 && sl.SIGI[static_cast<size_t>(k)] > 0)
      strong.push_back({double(sl.I[static_cast<size_t>(k)]) / sl.SIGI[static_cast<size_t>(k)], k});
  std::sort(strong.rbegin(), strong.rend());
  strong.resize(strong.size() / 2);
  std::vector<std::array<double, 2>> spots, truth;
  for (const auto& [ratio, k] : strong)
    spots.push_back({list_x(s, sl.X[static_cast<size_t>(k)]) / s.PIXEL,
                     sl.Y[static_cast<size_t>(k)] * d.YSCALE / s.PIXEL});
  for (const auto& pk : kyp::sim::true_peaks(t, t.params.first_image, 200.0))
    truth.push_back({ravelt_sim::record_of(t, pk.y_px), ravelt_sim::pixel_of(pk.x_px)});
  report(out, "predictions", std::to_string(pred.size()));
  report(out, "strong", std::to_string(spots.size()));
  report(out, "median", std::to_string(median_nearest(spots, pred)));
  report(out, "truth", std::to_string(median_nearest(truth, pred)));
}


// ravelt's main cycle with the scripted display: the work of the child on
// the pseudo-terminal (MAIN as the ravelt program runs it).
std::function<int()> main_cycle(std::vector<Script> scripts, Script processing = nullptr) {
  return [scripts, processing] {
    char name[] = "ravelt";
    char* argv[] = {name, nullptr};
    return rav::control::MAIN(1, argv, std::make_unique<ScriptedDisplay>(scripts, processing));
  };
}
std::function<int()> main_cycle(Script script) { return main_cycle(std::vector<Script>{std::move(script)}); }

// A header value of a keyword-header image.
double header_value(const fs::path& image, const std::string& key) {
  std::ifstream in(image, std::ios::binary);
  std::string head(512, '\0');
  in.read(head.data(), 512);
  const auto at = head.find("\n" + key + "=");
  return at == std::string::npos ? 0.0 : std::stod(head.substr(at + key.size() + 2));
}

// Only the server is the test's: the display's connection is the child's
// own (a connection opened here would be shared with the forked child).
class SessionRunX : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<suite_test::Xvfb>(suite_test::Xvfb::kTrue24);
    if (!x_->ok()) GTEST_SKIP() << "no X server for this test: " << x_->error();
  }
  // Waits for the child to report `key`, then keeps a screenshot of the display.
  void screenshot_after(Terminal& term, const fs::path& report_file, const std::string& key,
                        const std::string& name) {
    if (!term.wait_until([&] { return read_report(report_file).count(key) > 0; }, 300000)) return;
    const Window w = suite_test::wait_for_window(x_->connection(), "RAVELT Image Display",
                                                 std::chrono::seconds(30));
    if (w != 0) suite_test::screenshot_png(*x_, w, name);
  }
  std::unique_ptr<suite_test::Xvfb> x_;
  // The example crystal over 30 one-degree images, simulated once.
  static void SetUpTestSuite() {
    dir_ = new suite_test::TempDir("session run");
    kyp::sim::SimulationParams sp = kyp::sim::example_params();
    sp.n_images = 30;
    truth_ = new kyp::sim::Truth(kyp::sim::simulate_run(sp, dir_->path(), "sim_###.img"));
  }
  static void TearDownTestSuite() {
    delete truth_;
    delete dir_;
  }
  // A folder of its own for one session, the images linked into it.
  fs::path session_dir(const std::string& name) {
    const fs::path d = dir_->path() / name;
    fs::create_directories(d);
    for (int n = 1; n <= 30; ++n) {
      const std::string f = kyp::sim::image_name("sim_###.img", n);
      fs::create_symlink(dir_->path() / f, d / f);
    }
    return d;
  }
  // The keyword lines of the detector and the crystal's set-up, as a
  // batch run of these images takes them.
  std::string set_up_lines(const fs::path& d) {
    const double pixel = truth_->params.pixel_size;
    const fs::path first = d / "sim_001.img";
    char beam[80];
    std::snprintf(beam, sizeof beam, "BEAM %.3f %.3f\n", header_value(first, "BEAM_CENTER_X") - pixel / 2,
                  header_value(first, "BEAM_CENTER_Y") + pixel / 2);
    char div[80];
    std::snprintf(div, sizeof div, "DIVERGENCE %.3f %.3f\n", truth_->params.divergence_deg,
                  truth_->params.divergence_deg);
    return std::string("SCANNER TORV OMEGA 90\nGAIN 1.0\nWAVELENGTH 1.0\nDISTANCE 150\n") + beam + div +
           "MOSAIC 0.3\nRASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nPOLARISATION PINHOLE\n";
  }
  static suite_test::TempDir* dir_;
  static kyp::sim::Truth* truth_;
};
suite_test::TempDir* SessionRunX::dir_ = nullptr;
kyp::sim::Truth* SessionRunX::truth_ = nullptr;

TEST_F(SessionRunX, PredictThenIntegrateFromTheMenuEqualsTheSavedKeywordsInBatch) {
  const fs::path d = session_dir("integrate");
  const fs::path out = d / "report.txt";
  const kyp::sim::Truth& t = *truth_;
  Terminal term(d, x_->display_name(), main_cycle([out, &t](Program& p, SessionCall& c) -> std::optional<int> {
    if (!find_and_index(p, c, out)) return std::nullopt;
    predict_and_measure(p, c, t, out);
    // keywords typed in the text window: the set-up so far saved (the name
    // asked again: the one given taken) and read back, so that the menu run
    // starts from the values as the file holds them (the matrix file's
    // eight decimals, the beam's three) just as the batch run will; the
    // final matrix named apart so that the autoindexing's stays
    if (!choose(p, c, ID_KEYWORD_INPUT, {"SAVE batch.sav", "", "@batch.sav", "NEWMAT menu_end.mat", "GO"}, out))
      return std::nullopt;
    // images 1 to 10: no parameter updated, phi from the headers, no BLOCK
    // or ADD, the cell not refined (ten images make one block: no question
    // about a file per block), the MTZ file under its default name
    std::optional<int> code;
    if (!choose(p, c, ID_INTEGRATE, {"", "1 10", "", "", "", "", ""}, out, &code)) return std::nullopt;
    report(out, "code", code ? std::to_string(*code) : "none");
    return code;
  }));
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.wait_for("RAVELT =>", 60000)) << term.output();
  term.type(set_up_lines(d) + "IMAGE sim_001.img\nGO\n");
  term.type("END\n");
  screenshot_after(term, out, "truth", "display_session_run_predicted");
  const int status = term.finish();
  const auto r = read_report(out);
  ASSERT_EQ(r.count("error"), 0u) << r.at("error") << "\n" << suite_test::tail_of(term.output());
  EXPECT_EQ(status, 0) << suite_test::tail_of(term.output());
  ASSERT_EQ(r.count("median"), 1u) << suite_test::tail_of(term.output());
  EXPECT_LE(std::stod(r.at("median")), 0.5) << r.at("strong") << " strong spots, " << r.at("predictions")
                                            << " predictions";
  // the pattern lies where the simulated spots are, in the display's frame
  EXPECT_LE(std::stod(r.at("truth")), 0.5);
  std::printf("median distance to the prediction: %s strong spots %s px, true spot centres %s px\n",
              r.at("strong").c_str(), r.at("median").c_str(), r.at("truth").c_str());
  EXPECT_EQ(r.at("code"), "9");
  ASSERT_TRUE(fs::exists(d / "sim_001.mtz")) << suite_test::tail_of(term.output());
  ASSERT_TRUE(fs::exists(d / "batch.sav"));
  // the saved lines in batch, with the run the menu's answers set up
  // (images 1 to 10, the cell fixed) and output files of their own
  const std::string batch = suite_test::read_file(d / "batch.sav") +
                            "HKLOUT batch.mtz\nGENFILE batch.gen\nNEWMAT batch_end.mat\n"
                            "POSTREF FIXED FIX ALL\nPROCESS 1 TO 10\nRUN\nEND\n";
  const auto b = suite_test::run_program({suite_test::bin_path("ravelt")}, batch, d);
  ASSERT_EQ(b.status, 0) << suite_test::tail_of(b.out) << b.err;
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::write_file(d / "same_rows.py", R"(import sys, gemmi, numpy
a, b = (gemmi.read_mtz_file(f) for f in sys.argv[1:3])
x, y = (numpy.array(m, copy=False) for m in (a, b))
print("rows", x.shape[0], y.shape[0])
print("columns", [c.label for c in a.columns] == [c.label for c in b.columns])
print("batches", [t.number for t in a.batches] == [t.number for t in b.batches])
print("equal", x.shape == y.shape and bool(numpy.array_equal(x, y, equal_nan=True)))
)");
  const auto cmp = suite_test::run_program({SUITE_PYTHON, "same_rows.py", "sim_001.mtz", "batch.mtz"}, "", d);
  ASSERT_EQ(cmp.status, 0) << cmp.err;
  EXPECT_NE(cmp.out.find("columns True\nbatches True\nequal True\n"), std::string::npos) << cmp.out;
  EXPECT_NE(cmp.out.rfind("rows 0 ", 0), 0u) << cmp.out;
  std::printf("%s", cmp.out.c_str());
}

// "Read image" of image `number`: the pixels of the image held for the
// display that differ from the simulated image (memory record r is file row
// NREC + 1 - r, the records reversed as a TORV scanner's X).
int read_image_differences(Program& p, SessionCall& c, const kyp::sim::Truth& t, int number,
                           const fs::path& out) {
  if (!choose(p, c, ID_READ_IMAGE, {std::to_string(number), ""}, out)) return -1;
  auto& img = p.block<rav::images::ImageState>();
  auto& pel = img.pel;
  const std::vector<std::uint16_t> px = kyp::sim::render_image(t, number - t.params.first_image);
  const std::int16_t* held = pel.slot_data(img.IADD);
  const auto n = static_cast<size_t>(pel.IYLEN);
  int differ = 0;
  for (int r = 1; r <= pel.NREC; ++r)
    for (size_t j = 0; j < n; ++j)
      differ += held[static_cast<size_t>(r - 1) * n + j] !=
                rav::images::raw_to_word(px[static_cast<size_t>(pel.NREC - r) * n + j]);
  return differ;
}

TEST_F(SessionRunX, RefineCellOverTwoSegmentsRefinesInTheMainCycle) {
  const fs::path d = session_dir("refine");
  const fs::path out = d / "report.txt";
  Terminal term(d, x_->display_name(), main_cycle([out](Program& p, SessionCall& c) -> std::optional<int> {
    if (!find_and_index(p, c, out)) return std::nullopt;
    // two segments: images 1-3 and 21-23, the current orientation, phi
    // from the headers, the final matrix file refined.mat
    std::optional<int> code;
    if (!choose(p, c, ID_REFINE_CELL,
                {"2", "1", "", "", "3", "", "21", "", "", "3", "", "refined.mat", ""}, out, &code))
      return std::nullopt;
    report(out, "code", code ? std::to_string(*code) : "none");
    std::string stored;
    for (const std::string& l : p.frame.stored) stored += "|" + l;
    report(out, "stored", stored);
    return code;
  }));
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.wait_for("RAVELT =>", 60000)) << term.output();
  term.type(set_up_lines(d) + "IMAGE sim_001.img\nGO\nEND\n");
  const int status = term.finish();
  const auto r = read_report(out);
  ASSERT_EQ(r.count("error"), 0u) << r.at("error") << "\n" << suite_test::tail_of(term.output());
  // the run ends by itself, without running out of whole-run repeats
  EXPECT_EQ(status, 0) << suite_test::tail_of(term.output());
  EXPECT_EQ(r.at("code"), "10");
  // the typed lines that would disturb the run commented out, the run's
  // own appended: segment 1 starts from the autoindexing's matrix file
  const std::string golden =
      "|POLARISATION PINHOLE|!IMAGE sim_001.img|!GO|PLOT|POSTREF SEGMENT  2|SYMMETRY P43212    "
      "|GENFILE sim.gen|EXTENSION img|IDENT sim|MATRIX sim_001.mat|PROCESS     1 TO     3|RUN"
      "|IDENT sim|PROCESS    21 TO    23|RUN";
  EXPECT_NE(r.at("stored").find(golden), std::string::npos) << r.at("stored");
  // the main cycle refined both segments and wrote the final matrix
  EXPECT_NE(term.output().find("Processing Image   22"), std::string::npos);
  EXPECT_NE(term.output().find("New orientation matrix written to (keyword NEWMAT): refined.mat"),
            std::string::npos);
  std::string why;
  const auto m = kyp::read_matrix_file((d / "refined.mat").string(), &why);
  ASSERT_TRUE(m.has_value()) << why << suite_test::tail_of(term.output());
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(m->cell[static_cast<size_t>(k)], truth_->params.cell[static_cast<size_t>(k)],
                0.0005 * truth_->params.cell[static_cast<size_t>(k)])
        << k;
  std::printf("refined cell %.4f %.4f %.4f %.3f %.3f %.3f\n", double(m->cell[0]), double(m->cell[1]),
              double(m->cell[2]), double(m->cell[3]), double(m->cell[4]), double(m->cell[5]));
}


TEST_F(SessionRunX, ReadImageHoldsTheImageAsSimulatedAndKeepsTheIndexedMatrix) {
  const fs::path d = session_dir("read");
  const fs::path out = d / "report.txt";
  const kyp::sim::Truth& t = *truth_;
  Terminal term(d, x_->display_name(), main_cycle([out, &t](Program& p, SessionCall& c) -> std::optional<int> {
    if (!find_and_index(p, c, out)) return std::nullopt;
    report(out, "read_image", std::to_string(read_image_differences(p, c, t, 21, out)));
    // a cell refinement set up now starts from the autoindexing's matrix
    // file, not from the name derived for the image read since
    const auto lines = refine_cell_lines(p, 1, false);
    report(out, "matrix", std::find(lines.begin(), lines.end(), "MATRIX sim_001.mat") != lines.end() ? "1" : "0");
    return std::nullopt;
  }));
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.wait_for("RAVELT =>", 60000)) << term.output();
  term.type(set_up_lines(d) + "IMAGE sim_001.img\nGO\nEND\n");
  EXPECT_EQ(term.finish(), 0) << suite_test::tail_of(term.output());
  const auto r = read_report(out);
  ASSERT_EQ(r.count("error"), 0u) << r.at("error") << "\n" << suite_test::tail_of(term.output());
  EXPECT_EQ(r.at("read_image"), "0") << "pixels differing from the simulated image";
  EXPECT_EQ(r.at("matrix"), "1");
}


// The whole session on the same crystal, no mosaic spread given: Find
// spots, Autoindex and Refine cell in the first entry; once the refinement
// run is over the session is back on image 1 with its phi (the main menu,
// nothing left of the run's packs or segments) and integrates images 1 to
// 3; back again once more, Strategy runs at the display's prompt; the last
// entry exits and the keyword input ends the program. Segment 2's first
// image is offered as the image after segment 1.
TEST_F(SessionRunX, SessionComesBackAfterEachRunToTheEnd) {
  const fs::path d = session_dir("whole");
  const fs::path out = d / "report.txt";
  auto back = [out](Program& p, const std::string& key) {
    const auto& rot = p.block<rav::geometry::RotPar>();
    report(out, key,
           std::to_string(p.run.IMAGEDISPLAY) + " " + std::to_string(p.block<rav::control::ProcessList>().IMAGENUM[1]) +
               " " + std::to_string(p.run.NPACK) + " " + std::to_string(p.run.MULTISEG) + " " +
               core_fmt(rot.PHIBEG) + " " + core_fmt(rot.PHIEND));
  };
  std::vector<Script> s;
  s.push_back([out](Program& p, SessionCall& c) -> std::optional<int> {
    if (!find_and_index(p, c, out)) return std::nullopt;
    std::optional<int> code;
    // the mosaic spread asked for (none was given): the 0.3 degrees offered;
    // two segments: 1-3 and the default start after it (4-6)
    if (!choose(p, c, ID_REFINE_CELL,
                {"", "2", "1", "", "", "3", "", "", "", "", "3", "", "refined.mat", ""}, out, &code))
      return std::nullopt;
    const auto& asked = p.block<rav::core::Dialogs>().asked;
    report(out, "segment2",
           std::find(asked.begin(), asked.end(), "Image number for first image of segment 2 (4) :") != asked.end()
               ? "1"
               : "0");
    report(out, "refine", code ? std::to_string(*code) : "none");
    return code;
  });
  s.push_back([out, back](Program& p, SessionCall& c) -> std::optional<int> {
    back(p, "back1");
    report(out, "refined", fs::exists("refined.mat") ? "1" : "0");
    std::optional<int> code;
    if (!choose(p, c, ID_INTEGRATE, {"", "1 3", "", "", "", "", ""}, out, &code)) return std::nullopt;
    report(out, "integrate", code ? std::to_string(*code) : "none");
    return code;
  });
  s.push_back([out, back](Program& p, SessionCall& c) -> std::optional<int> {
    back(p, "back2");
    report(out, "mtz", fs::exists("sim_001.mtz") ? "1" : "0");
    std::optional<int> code;
    if (!choose(p, c, ID_STRATEGY, {""}, out, &code)) return std::nullopt;
    report(out, "strategy", code ? std::to_string(*code) : "none");
    // the window left open for the strategy's questions is titled for them
    {
      char* name = nullptr;
      const qmv::ViewObject* o = qmv::qmv_object_at(qmv::qmv_view_index(H_TEXT1));
      std::string t;
      if (o != nullptr && XFetchName(qmv::display().display, o->window, &name) != 0 && name != nullptr) t = name;
      if (name != nullptr) XFree(name);
      report(out, "strategy_title", t);
    }
    // typed at the display's keyword prompt
    // (QUIT at the strategy's own prompt goes back to the session)
    p.block<rav::core::Dialogs>().lines = {"STRATEGY", "GO", "QUIT"};
    p.block<rav::core::Dialogs>().written.clear();
    return code;
  });
  s.push_back([out, back](Program& p, SessionCall&) -> std::optional<int> {
    back(p, "back3");
    // the rotation range as the notice panel shows it
    report(out, "panel_phi", qmv::qmv_param_table_label(H_NOTICE, 16));
    const auto& d = p.block<rav::core::Dialogs>();
    report(out, "left", std::to_string(d.lines.size()));
    std::string unique;
    for (const std::string& l : d.written)
      if (l.find("of unique data") != std::string::npos) unique += "|" + l;
    report(out, "unique", unique);
    report(out, "ready", "1");
    ::sleep(3);  // the screenshot is taken now
    return std::nullopt;
  });
  Terminal term(d, x_->display_name(), main_cycle(s));
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.wait_for("RAVELT =>", 60000)) << term.output();
  std::string lines = set_up_lines(d);
  lines.erase(lines.find("MOSAIC 0.3\n"), 11);
  term.type(lines + "IMAGE sim_001.img\nGO\nEND\n");
  screenshot_after(term, out, "ready", "display_session_whole");
  const int status = term.finish();
  const auto r = read_report(out);
  ASSERT_EQ(r.count("error"), 0u) << r.at("error") << "\n" << suite_test::tail_of(term.output());
  EXPECT_EQ(status, 0) << suite_test::tail_of(term.output());
  EXPECT_EQ(r.at("segment2"), "1");
  EXPECT_EQ(r.at("refine"), "10");
  ASSERT_EQ(r.count("back1"), 1u) << suite_test::tail_of(term.output());
  // the main menu again on image 1 with its phi (the first image's 0 to 1
  // degree), nothing left of the run
  EXPECT_EQ(r.at("back1"), "1 1 0 0 0.000 1.000");
  EXPECT_EQ(r.at("refined"), "1");
  EXPECT_EQ(r.at("integrate"), "9");
  ASSERT_EQ(r.count("back2"), 1u) << suite_test::tail_of(term.output());
  EXPECT_EQ(r.at("back2"), "1 1 0 0 0.000 1.000");
  EXPECT_EQ(r.at("mtz"), "1");
  EXPECT_EQ(r.at("strategy"), "20");
  EXPECT_EQ(r.at("strategy_title"), "RAVELT Strategy");
  ASSERT_EQ(r.count("back3"), 1u) << suite_test::tail_of(term.output());
  // the strategy's search leaves the session's rotation range as it was
  EXPECT_EQ(r.at("back3"), "1 1 0 0 0.000 1.000");
  EXPECT_EQ(r.at("panel_phi"), std::string("Phi    ") + "    0.00" + "    1.00");
  EXPECT_EQ(r.at("left"), "0");
  EXPECT_NE(r.at("unique"), "") << suite_test::tail_of(term.output());
  std::printf("strategy: %s\n", r.at("unique").c_str());
}

// The summation, addition of partials and post-refinement switches.
std::string switches(Program& p) {
  return std::to_string(p.block<rav::images::ImageState>().set.SUMPART) + std::to_string(p.run.ADDPART) +
         std::to_string(p.run.POSTREF);
}

// The run state the image display is entered with, as the report keeps it:
// the pack's beam in use, image display, its image, packs, segments, a post-refinement over
// segments, SPOTOD and the MTZ output open, the stored lines (count + 1,
// lines held) and the switches.
std::string display_state(Program& p) {
  const auto& r = p.run;
  // the beam in use is image 1's pack's (no run's refined beam)
  const auto& pl = p.block<rav::control::ProcessList>();
  const auto& film = p.block<rav::geometry::FilmCon>();
  const auto& det = p.block<rav::geometry::DetPar>();
  const bool beam = std::fabs(det.XCEN - (film.CCX[0] + 100.0f * pl.XCENPACK[1][0])) < 0.01f &&
                    std::fabs(det.YCEN - (film.CCY[0] + 100.0f * pl.YCENPACK[1][0])) < 0.01f;
  return std::to_string(beam) + " " + std::to_string(r.IMAGEDISPLAY) + " " + std::to_string(p.block<rav::control::ProcessList>().IMAGENUM[1]) +
         " " + std::to_string(r.NPACK) + " " + std::to_string(r.NSEG) + " " + std::to_string(r.MULTISEG) + " " +
         std::to_string(p.block<rav::integrate::MeasState>().spotod.is_open()) + " " +
         std::to_string(p.block<rav::integrate::MtzOutput>().open) + " " + std::to_string(p.frame.NTLINE) + " " +
         std::to_string(p.frame.stored.size()) + " " + switches(p);
}

// "Abort" in the display of a run the session set up (the processing
// menu's item, its question answered Y): a cell refinement over two
// segments abandoned on its first image goes on to no later segment and
// leaves none of its packs, segments or appended keyword lines; an
// integration of images 1 to 3 in blocks of one abandoned on image 2 keeps
// image 1's batch in a valid MTZ file; both runs' generate files stay
// under their names. In each run the switches are those its set-up gave back; after
// each the display is entered again on image 1, with SPOTOD and the MTZ
// output closed and the switches off.
TEST_F(SessionRunX, AbortInTheRunsDisplayAbandonsTheRunAndShowsTheImageAgain) {
  const fs::path d = session_dir("abort");
  ASSERT_TRUE(suite_test::write_truth_matrix((d / "truth.mat").string(), *truth_));
  const fs::path out = d / "report.txt";
  std::vector<Script> s;
  s.push_back([out](Program& p, SessionCall& c) -> std::optional<int> {
    report(out, "entry1", display_state(p));
    std::optional<int> code;
    if (!choose(p, c, ID_REFINE_CELL, {"2", "1", "", "", "3", "", "21", "", "", "3", "", "refined.mat", ""}, out,
                &code))
      return std::nullopt;
    report(out, "refine", code ? std::to_string(*code) : "none");
    return code;
  });
  s.push_back([out](Program& p, SessionCall& c) -> std::optional<int> {
    report(out, "back1", display_state(p));
    // images 1 to 3 in blocks of one, all in one MTZ file
    std::optional<int> code;
    if (!choose(p, c, ID_INTEGRATE, {"", "1 3", "", "BLOCK 1", "", "", "", ""}, out, &code)) return std::nullopt;
    report(out, "integrate", code ? std::to_string(*code) : "none");
    return code;
  });
  s.push_back([out](Program& p, SessionCall&) -> std::optional<int> {
    report(out, "back2", display_state(p));
    return std::nullopt;
  });
  // the run's entries after each image's prediction: Abort on the cell
  // refinement's first, on the integration's second
  int integrating = 0;
  Script processing = [out, integrating](Program& p, SessionCall& c) mutable -> std::optional<int> {
    if (c.mode != 0) return std::nullopt;
    if (!p.run.MULTISEG && ++integrating < 2) return 0;  // "Continue"
    report(out, p.run.MULTISEG ? "switches1" : "switches2", switches(p));
    session_entry(p, c);
    std::optional<int> code;
    if (!choose(p, c, ID_ABORT, {"Y"}, out, &code)) return std::nullopt;
    report(out, p.run.MULTISEG ? "abort1" : "abort2", code ? std::to_string(*code) : "none");
    return code;
  };
  Terminal term(d, x_->display_name(), main_cycle(s, processing));
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.wait_for("RAVELT =>", 60000)) << term.output();
  term.type(set_up_lines(d) + "MATRIX truth.mat\nSYMMETRY 96\nPLOT\nIMAGE sim_001.img\nGO\nEND\n");
  const int status = term.finish();
  const auto r = read_report(out);
  ASSERT_EQ(r.count("error"), 0u) << r.at("error") << "\n" << suite_test::tail_of(term.output());
  EXPECT_EQ(status, 0) << suite_test::tail_of(term.output());
  ASSERT_EQ(r.count("back2"), 1u) << suite_test::tail_of(term.output());
  EXPECT_EQ(r.at("refine"), "10");
  EXPECT_EQ(r.at("abort1"), "99");
  EXPECT_EQ(r.at("integrate"), "9");
  EXPECT_EQ(r.at("abort2"), "99");
  // back on image 1 with nothing of the run: the stored lines as the
  // display was entered with them (the cell refinement's appended dropped)
  std::istringstream entry(r.at("entry1"));
  int beam = 0, drawn = 0, image = 0, npack = 0, nseg = 0, multiseg = 0, spotod = 0, mtz = 0, ntline = 0;
  int stored = 0;
  entry >> beam >> drawn >> image >> npack >> nseg >> multiseg >> spotod >> mtz >> ntline >> stored;
  EXPECT_NE(r.at("entry1").find(" 000"), std::string::npos) << r.at("entry1");
  const std::string lines = " " + std::to_string(ntline) + " " + std::to_string(ntline - 1);
  EXPECT_EQ(r.at("back1"), "1 1 1 0 0 0 0 0" + lines + " 000");
  EXPECT_EQ(r.at("back2"), "1 1 1 0 0 0 0 0" + lines + " 000");
  // in the runs the switches their set-ups gave back: partials summed over
  // each pair, not added, post-refined
  EXPECT_EQ(r.at("switches1"), "101");
  EXPECT_EQ(r.at("switches2"), "101");
  // the cell refinement went on to no later segment, the integration to no
  // later image
  const std::string& t = term.output();
  EXPECT_EQ(t.find("Image   21"), std::string::npos) << suite_test::tail_of(t);
  EXPECT_EQ(t.find("Image    3"), std::string::npos) << suite_test::tail_of(t);
  EXPECT_FALSE(fs::exists(d / "refined.mat"));
  // each run's generate file under its name (the cell refinement's
  // predicted image 1 before it was abandoned)
  EXPECT_TRUE(fs::exists(d / "sim.gen"));
  EXPECT_TRUE(fs::exists(d / "sim_001.gen"));
  ASSERT_TRUE(fs::exists(d / "sim_001.mtz")) << suite_test::tail_of(t);
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::write_file(d / "batches.py", R"(import sys, gemmi
m = gemmi.read_mtz_file(sys.argv[1])
print("batches", [b.number for b in m.batches], "rows", m.nreflections > 0)
)");
  const auto b = suite_test::run_program({SUITE_PYTHON, "batches.py", "sim_001.mtz"}, "", d);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, "batches [1] rows True\n");
}

// The run's first image is shown in the display without a PLOT keyword. A
// mosaic spread edited there: the second image is predicted with it (the spread five times the keyword's
// predicts over 1.4 times as many reflections on a 1-degree image) and the
// post-refinement's checks start from it. Back in the display after the
// run, the beam is the image's pack's, not the one refined on image 2.
TEST_F(SessionRunX, AMosaicSpreadEditedOnTheFirstImageIsTheSecondImagesPrediction) {
  const fs::path d = session_dir("mosaic");
  ASSERT_TRUE(suite_test::write_truth_matrix((d / "truth.mat").string(), *truth_));
  const fs::path out = d / "report.txt";
  Script integrate = [out](Program& p, SessionCall& c) -> std::optional<int> {
    std::optional<int> code;
    if (!choose(p, c, ID_INTEGRATE, {"", "1 2", "", "", "", "", ""}, out, &code)) return std::nullopt;
    report(out, "integrate", code ? std::to_string(*code) : "none");
    return code;
  };
  int entries = 0;
  Script processing = [out, entries](Program& p, SessionCall& c) mutable -> std::optional<int> {
    if (c.mode != 0) return std::nullopt;
    auto& o = p.block<rav::geometry::Orient>();
    const int nref = p.block<rav::geometry::RefList>().NREF;
    if (++entries == 1) {
      report(out, "eta1", rav::core::strf("%.9g", double(o.ETA)));
      report(out, "nref1", std::to_string(nref));
      o.ETA *= 5.0f;  // as the panel's mosaic field sets it
      // the second image shown as well (as PLOT would have asked)
      p.block<rav::control::ProcessList>().PLOTSEL[2] = 1;
    } else if (entries == 2) {
      report(out, "eta2", rav::core::strf("%.9g", double(o.ETA)));
      report(out, "saved2", rav::core::strf("%.9g", double(p.block<rav::control::PostrefSaved>().eta)));
      report(out, "nref2", std::to_string(nref));
    }
    return 0;
  };
  // back in the display after the run: the beam is image 1's pack's again
  Script back = [out](Program& p, SessionCall&) -> std::optional<int> {
    report(out, "back", display_state(p).substr(0, 1));
    return std::nullopt;
  };
  Terminal term(d, x_->display_name(), main_cycle({integrate, back}, processing));
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.wait_for("RAVELT =>", 60000)) << term.output();
  term.type(set_up_lines(d) + "MATRIX truth.mat\nSYMMETRY 96\nIMAGE sim_001.img\nGO\nEND\n");
  EXPECT_EQ(term.finish(), 0) << suite_test::tail_of(term.output());
  const auto r = read_report(out);
  ASSERT_EQ(r.count("error"), 0u) << r.at("error") << "\n" << suite_test::tail_of(term.output());
  ASSERT_EQ(r.count("nref2"), 1u) << suite_test::tail_of(term.output());
  const double eta1 = std::stod(r.at("eta1"));
  EXPECT_NEAR(eta1, 0.15 * 3.14159265 / 180.0, 1e-6);  // MOSAIC 0.3 as a half width
  EXPECT_NEAR(std::stod(r.at("eta2")), 5.0 * eta1, 1e-6);
  EXPECT_NEAR(std::stod(r.at("saved2")), 5.0 * eta1, 1e-6);
  EXPECT_GT(std::stod(r.at("nref2")), 1.4 * std::stod(r.at("nref1"))) << r.at("nref1") << " " << r.at("nref2");
  EXPECT_EQ(r.at("back"), "1");
  std::printf("reflections predicted: image 1 %s, image 2 with the spread edited %s\n", r.at("nref1").c_str(),
              r.at("nref2").c_str());
}

}  // namespace
