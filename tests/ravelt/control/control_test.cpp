// The keyword frame: dispatch on significant letters, the line store and its
// limit, the ends of the input, and the yes/no question and block size.
#include "ravelt/control/control.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "keyword_session.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/images/image_state.hpp"
#include "test_support.hpp"

using namespace rav::control;
using namespace rav::core;

namespace {

struct Session {
  std::istringstream in;
  std::ostringstream log, term, out;
  Program p;
  ControlArgs a;
  explicit Session(const std::string& input, bool online = false) : in(input) {
    p.block<rav::control::RunHooks>().run_setup =
        keyword_test::frame_only_setup;  // the frame alone
    p.units.in = &in;
    p.units.log = &log;
    p.units.term = &term;
    p.units.stdout_ = &out;
    p.units.ONLINE = online;
  }
  // Runs CONTROL; returns the exit status of a stop, or -1 when it returned.
  int run() {
    try {
      CONTROL(p, a);
    } catch (const ProgramStop& s) {
      return s.status;
    }
    return -1;
  }
  bool logged(const std::string& s) const { return log.str().find(s) != std::string::npos; }
};

const char* kNotRecognised = "  ****** Keyword NOT RECOGNISED ***** ";

// Name of the table entry that the first word of `line` selects ("" for none).
std::string entry_for(const std::string& line) {
  Program p;
  ControlArgs a;
  p.frame.tok.LINE = line;
  LINETOK(p.frame.tok.LINE, p.frame.tok, LINELEN);
  p.frame.KEYWORD = p.frame.tok.key(1, 4);
  p.frame.KEYWORD6 = p.frame.tok.key(1, 6);
  KeywordCall c{p, a};
  const KeywordEntry* e = find_keyword(c);
  if (e == nullptr) return "";
  // position in the table, to tell the two DIST and INTE tests apart
  const auto table = keyword_table();
  return std::string(e->name) + "#" + std::to_string(e - table.data());
}

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('#')); }

}  // namespace

TEST(Control, KeywordMatchingOnSignificantLetters) {
  struct Case {
    const char* line;
    const char* entry;  // expected table name, "" for not recognised
  } cases[] = {
      {"title My crystal", "TITL"},
      {"RESOLUTION 2.0", "RESO"},
      {"reso 2", "RESO"},
      {"GO", "GO"},
      {"go now please", "GO"},
      {"GOX", ""},
      {"RUN", "RUN"},
      {"RUNX", ""},
      {"MOD 1", "MOD"},
      {"MODE 1", ""},
      {"BAD", "BAD"},
      {"AUTOMATCH", "AUTOMA"},
      {"AUTOINDEX", "AUTOIN"},
      {"AUTO", ""},
      {"BACKSTOP", "BACKST"},
      {"BACKGROUND", "BACKGR"},
      {"BACK", ""},
      {"@cmds.dat", "@"},
      {"INTEGRATE", "INTE"},
      {"XYZZY", ""},
      {"QUIT", "QUIT"},
      {"'RUN'", "RUN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(name_of(entry_for(c.line)), c.entry);
  }
}

TEST(Control, DistanceNumberTakesFirstDistTestOtherwiseSecond) {
  const std::string first = entry_for("DISTANCE 150.0");
  const std::string second = entry_for("DISTORTION YSCALE 1.0");
  EXPECT_EQ(name_of(first), "DIST");
  EXPECT_EQ(name_of(second), "DIST");
  EXPECT_NE(first, second);
  EXPECT_EQ(first, entry_for("DIST 100"));
  // the first INTE entry takes every INTE word: the second is never reached
  EXPECT_EQ(entry_for("INTEGRATE"), entry_for("INTE"));
}

TEST(Control, UnknownKeywordReportedAndInputGoesOn) {
  Session s("XYZZY 1 2\nGOX\nEND\n");
  EXPECT_EQ(s.run(), 0);
  const std::string log = s.log.str();
  const auto first = log.find(kNotRecognised);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find(kNotRecognised, first + 1), std::string::npos);  // GOX too
  EXPECT_TRUE(s.logged(" *********** END OF PROCESSING *****************"));
  EXPECT_FALSE(s.logged("NO \"RUN\" CARD GIVEN"));  // END is a proper end
}

// A line past a handler's limit: in batch the fatal stop; at a terminal the
// line is refused with the limit named and the input goes on.
TEST(Control, LinePastALimitIsRefusedAtATerminal) {
  const std::string input = "DIRECTORY a b c d e f g h i j k\nTITLE after it\nEND\n";
  Session batch(input);
  EXPECT_THROW(batch.run(), InputError);
  Session online(input, true);
  EXPECT_EQ(online.run(), 0);
  EXPECT_TRUE(online.logged(" ***** ERROR *****\n limit MAXDIR: ")) << online.log.str();
  EXPECT_TRUE(online.logged(" ===> TITLE after it"));
  EXPECT_TRUE(online.logged(" *********** END OF PROCESSING *****************"));
}

TEST(Control, EndOfInputWithoutRunWarns) {
  Session s("! only a comment\n\n");
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.log.str(),
            " ===> ! only a comment\n *** WARNING **   NO \"RUN\" CARD GIVEN\n\n\n\n"
            " *********** END OF PROCESSING *****************\n");
  EXPECT_TRUE(s.p.frame.stored.empty());  // comments and blank lines are not stored
}

TEST(Control, RunReturnsAndNextInputAppends) {
  Session s("title First run\nRUN\nGO\n");
  EXPECT_EQ(s.run(), -1);
  ASSERT_EQ(s.p.frame.stored.size(), 2u);
  EXPECT_EQ(s.p.frame.stored[0], "title First run");  // stored as typed
  EXPECT_EQ(s.p.run.NRUN, 1);
  s.a.FIRSTTIME = false;
  EXPECT_EQ(s.run(), -1);  // GO: a second run of the same input
  EXPECT_EQ(s.p.run.NRUN, 2);
  EXPECT_EQ(s.p.frame.stored.size(), 3u);
  EXPECT_EQ(s.run(), 0);  // end of input after a run: no warning
  EXPECT_FALSE(s.logged("NO \"RUN\" CARD GIVEN"));
}

TEST(Control, StoredLinesKeepContinuedText) {
  Session s("TITLE 'a long' -\n  'title'\nRUN\n");
  EXPECT_EQ(s.run(), -1);
  ASSERT_FALSE(s.p.frame.stored.empty());
  EXPECT_EQ(s.p.frame.stored[0], "TITLE 'a long'   'title'");
}

TEST(Control, The201stStoredLineStops) {
  std::string input;
  for (int i = 0; i < 200; ++i) input += "TITLE line\n";
  {
    Session s(input);
    EXPECT_EQ(s.run(), 0);  // 200 lines are accepted; then the input ends
    EXPECT_EQ(s.p.frame.stored.size(), 200u);
  }
  Session s(input + "TITLE one too many\nRUN\n");
  const int status = s.run();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_TRUE(s.logged(" **** ERROR ***\n More than 200 lines of input to RAVELT before eof\n"));
}

TEST(Control, CallMode3WithoutDisplayEndsTheInput) {
  Session s("TITLE not read\n");
  s.a.CALLMODE = 3;
  // no display in this build: the window gives no line, which ends the input
  // (the keyword input itself is not read in this call mode)
  EXPECT_EQ(s.run(), 0);
  EXPECT_TRUE(s.logged(" *********** END OF PROCESSING *****************\n"));
  EXPECT_FALSE(s.logged("TITLE"));
  EXPECT_TRUE(s.p.frame.stored.empty());
}

TEST(Control, LinesAreStoredFromSlotNtline) {
  // a run the display abandoned set NTLINE back: the next line takes that
  // slot and the abandoned lines after it are dropped
  Session s("TITLE second\nRUN\n");
  s.a.FIRSTTIME = false;
  s.p.frame.stored = {"TITLE first", "CELL 10 20 30", "RUN"};
  s.p.frame.NTLINE = 2;
  EXPECT_EQ(s.run(), -1);
  EXPECT_EQ(s.p.frame.stored, (std::vector<std::string>{"TITLE first", "TITLE second", "RUN"}));
  EXPECT_EQ(s.p.frame.NTLINE, 4);
}

TEST(Control, PromptOnlineOnly) {
  Session batch("END\n");
  batch.run();
  EXPECT_EQ(batch.term.str(), "");
  Session online("END\n", true);
  online.run();
  EXPECT_EQ(online.term.str().rfind(" RAVELT => ", 0), 0u);
  EXPECT_NE(online.term.str().find("END OF PROCESSING"), std::string::npos);
}

TEST(Stoprun, FatalStopEndsWithFailureStatus) {
  Session s("");
  s.p.warn.on[4] = true;
  try {
    fatal_error(s.p, {"Something went wrong"});
    FAIL();
  } catch (const ProgramStop& st) {
    EXPECT_NE(st.status, 0);
  }
  EXPECT_TRUE(s.logged(" ***** FATAL ERROR *****\n Something went wrong\n"));
  EXPECT_TRUE(s.logged("*** Warning messages ***"));
}

TEST(Askyn, TableOfReplies) {
  struct Case {
    const char* input;
    bool answer;
    int reprompts;
  } cases[] = {
      {"Y\n", true, 0},        {"y\n", true, 0},   {"Yes please\n", true, 0},
      {"N\n", false, 0},       {"no\n", false, 0}, {"maybe\nY\n", true, 1},
      {"\n  \nn\n", false, 2}, {"", false, 0},     {"what\n", false, 1},
  };
  for (bool online : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.input) + (online ? " (terminal)" : " (batch)"));
      std::istringstream in(c.input);
      std::ostringstream term;
      Units u;
      u.in = &in;
      u.term = &term;
      u.ONLINE = online;
      EXPECT_EQ(ASKYN(u), c.answer);
      int n = 0;
      for (auto pos = term.str().find("PLEASE"); pos != std::string::npos;
           pos = term.str().find("PLEASE", pos + 1))
        ++n;
      EXPECT_EQ(n, online ? c.reprompts : 0);
      if (online && c.reprompts > 0) {
        EXPECT_NE(term.str().find("\n ENTER \"Y\" OR \"N\" PLEASE !! \n"), std::string::npos);
      }
    }
  }
  EXPECT_TRUE(YESNO('Y'));
  EXPECT_TRUE(YESNO('y'));
  EXPECT_FALSE(YESNO('N'));
  EXPECT_FALSE(YESNO('x'));
}

TEST(Blksize, KnownAnswers) {
  const int cases[][2] = {{0, 10}, {7, 7},   {24, 8}, {29, 10},  {31, 8},
                          {47, 8}, {60, 10}, {61, 7}, {100, 10}, {5, 5}};
  for (const auto& c : cases) EXPECT_EQ(BLKSIZE(c[0]), c[1]) << "n = " << c[0];
}

TEST(Control, RepeatedFirstRunReplaysStoredLinesAutoindexBecomesMatrix) {
  suite_test::TempDir dir("replay");
  suite_test::ScopedCwd cwd(dir.path());
  std::string matrix;
  for (int i = 0; i < 9; ++i) matrix += "      0.0000      0.0000      0.0000\n";
  suite_test::write_file(dir / "run1.mat", matrix);  // the matrix the autoindexing wrote
  Session s("");
  s.p.run.MULTISEG = true;
  s.a.RPTFIRST = true;
  s.p.run.NEWMAT = "run1.mat";
  s.p.frame.stored = {"AUTOINDEX DPS", "CELL 10 10 10", "RUN"};
  EXPECT_EQ(s.run(), -1);  // the replayed RUN returns
  EXPECT_TRUE(s.logged(" RAVELT => MATRIX run1.mat\n"));
  EXPECT_TRUE(s.logged(" RAVELT => CELL 10 10 10\n This CELL keyword will be ignored.\n"));
  EXPECT_EQ(s.p.frame.stored.size(), 3u);  // replayed lines are not stored again
  EXPECT_EQ(s.p.frame.REPLAYPOS, 4);
}

namespace {
struct ModuleBlock {
  int value = 5;
};
int unpacked = 0;
void fake_unpack(Program&) { ++unpacked; }
}  // namespace

TEST(Control, OtherModulesBlocksAndTheUnpackingRun) {
  Program p;
  p.block<ModuleBlock>().value = 9;
  EXPECT_EQ(p.block<ModuleBlock>().value, 9);  // the same block on every use

  Session s("RUN\n");
  s.a.FIRSTTIME = false;  // a new input's defaults clear the unpacking request
  s.p.run.unpack_run = fake_unpack;
  EXPECT_EQ(s.run(), 0);  // unpacking replaces the run, then the program stops
  EXPECT_EQ(unpacked, 1);
  EXPECT_FALSE(s.p.block<rav::images::ImageState>().set.SUMPART);
}

TEST(Control, StrategyWithoutScannerStops) {
  Session s("RUN\n");
  s.p.run.TESTGEN = true;
  const int st = s.run();
  EXPECT_NE(st, 0);
  EXPECT_NE(st, -1);
  EXPECT_TRUE(s.logged(" A SCANNER keyword must be given for TESTGEN and STATEGY options\n"));
}

TEST(Control, PhiFromHeaderOrFromProcessStartAndAngle) {
  const char* msg =
      "With this scanner it is not possible to read phi values from the image header.";
  struct Case {
    bool header, start, angle, error;
  } cases[] = {
      {false, true, false, true},
      {false, true, true, false},
      {true, false, false, false},
  };
  for (const Case& c : cases) {
    Session s("RUN\n");
    s.a.FIRSTTIME = false;  // keep the state set here (a new input resets it)
    s.p.run.PROCESS_GIVEN = true;
    s.p.block<rav::images::ImageState>().keys.HEADERVALUES = c.header;
    s.p.run.PROCESS_START_GIVEN = c.start;
    s.p.run.PROCESS_ANGLE_GIVEN = c.angle;
    const int st = s.run();
    // a set-up error stops a batch run with a failure status
    if (c.error) {
      EXPECT_GT(st, 0);
    } else {
      EXPECT_EQ(st, -1);
    }
    const std::string log = s.log.str();
    const auto at = log.find(msg);
    EXPECT_EQ(at != std::string::npos, c.error);
    if (at != std::string::npos) {
      EXPECT_EQ(log.find(msg, at + 1), std::string::npos);  // written once
    }
    EXPECT_EQ(s.p.run.SETUPERR, c.error);
  }
}

namespace {

// The lines shown in the display's keyword window (but its prompts) while
// `typed` is read in call mode 3; `log` gets the log.
std::vector<std::string> window_session(std::vector<std::string> typed, std::ostringstream& log,
                                        Program& p) {
  std::vector<std::string> shown;
  p.units.log = &log;
  p.units.ONLINE = true;
  p.set_display(std::make_unique<keyword_test::KeywordWindow>(std::move(typed), shown));
  ControlArgs a;
  a.CALLMODE = 3;
  CONTROL(p, a);  // END in the window returns to the display
  return shown;
}
std::vector<std::string> window_session(std::vector<std::string> typed, std::ostringstream& log) {
  Program p;
  return window_session(std::move(typed), log, p);
}

}  // namespace

// A wrong line typed in the window is followed by the notice once, at the
// next prompt; the lines after it are read without it.
TEST(KeywordWindow, InputErrorNoticeShownOnce) {
  std::ostringstream log;
  const auto shown = window_session({"CELL 10 20", "TITLE one", "TITLE two", "END"}, log);
  EXPECT_EQ(shown, (std::vector<std::string>{"Error in input, please repeat."}));
  EXPECT_NE(log.str().find("Too few numbers"), std::string::npos);
}

TEST(KeywordWindow, TemplateMessagesShownInTheWindow) {
  struct Case {
    const char* typed;
    std::vector<std::string> shown;  // window lines, the frame's notice last
  };
  const Case cases[] = {
      {"TEMPLATE", {"Must supply an parameter for keyword: TEMPLATE"}},
      {"TEMPLATE 'a##b##'",
       {"***** ERROR *****", "The supplied template (a##b##)",
        "does not have the correct format. It must be of the form \"string1\"###\"string2\" ",
        "where the number of # symbols matches the number of digits.",
        "Error in input, please repeat."}},
      {"TEMPLATE 'img_###.osc'", {}},
      // unquoted, the "#" run is a comment
      {"TEMPLATE img_###.osc",
       {"***** ERROR *****", "The supplied template (img_)",
        "does not have the correct format. It must be of the form \"string1\"###\"string2\" ",
        "where the number of # symbols matches the number of digits.",
        "A # outside quotes begins a comment: give the template in quotes, e.g. 'img_###.osc'",
        "Error in input, please repeat."}},
  };
  for (const Case& c : cases) {
    std::ostringstream log;
    EXPECT_EQ(window_session({c.typed, "END"}, log), c.shown) << c.typed;
    // the log has the same text
    for (const std::string& l : c.shown) {
      if (l.rfind("Error in input", 0) == 0) continue;  // the window's own notice
      EXPECT_NE(log.str().find(" " + l), std::string::npos) << l;
    }
  }
}


// Typed in the window, MATRIX sets the orientation up at once (the cell
// from the matrix) and SEPARATION and LIMITS RSCAN take their image-frame
// forms at once, for the image on show.
TEST(KeywordWindow, OrientationAndLimitsTakeEffectAtOnce) {
  suite_test::TempDir dir("window matrix");
  const suite_test::ScopedCwd cwd(dir.path());
  // a matrix of the cell 50 60 70 90 90 90 at wavelength 1, no rotation
  suite_test::write_file(dir / "a.mat",
                         "    0.020000    0.000000    0.000000\n"
                         "    0.000000    0.016667    0.000000\n"
                         "    0.000000    0.000000    0.014286\n"
                         "       0.000       0.000       0.000\n"
                         "    1.000000    0.000000    0.000000\n"
                         "    0.000000    1.000000    0.000000\n"
                         "    0.000000    0.000000    1.000000\n"
                         "     50.0000     60.0000     70.0000     90.0000     90.0000     90.0000\n"
                         "       0.000       0.000       0.000\n");
  Program p;
  p.block<rav::geometry::RotPar>().WAVELENGTH = 1.0f;
  auto& d = p.block<rav::geometry::DetPar>();
  d.COSOM = 0.0f;  // the detector turned by 90 degrees about the beam
  d.SINOM = 1.0f;
  std::ostringstream log;
  EXPECT_EQ(window_session({"MATRIX a.mat", "SEPARATION 1.0 0.6", "LIMITS RSCAN 90", "END"}, log, p),
            std::vector<std::string>{})
      << log.str();
  const auto& cell = p.block<rav::geometry::Crystal>().CELL;
  const std::array<float, 3> want{50, 60, 70};
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(cell[i], want[i], 0.01) << i;
  const auto& scan = p.block<rav::geometry::ScanPar>();
  EXPECT_EQ(scan.MINDTX, 60);  // the separations swap with the turned axes
  EXPECT_EQ(scan.MINDTY, 100);
  EXPECT_FLOAT_EQ(scan.RSCANSQ, 9000.0f * 9000.0f);
}
