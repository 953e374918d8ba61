// The help browser: the topic tree, the pages, the subtopic columns and the
// choice; the HELP keyword in batch and at a terminal (a pseudo-terminal of
// 24 lines and 80 columns the test opens).
#include "ravelt/control/help.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "keyword_session.hpp"
#include "test_support.hpp"

using rav::control::HelpTopic;
using rav::core::ProgramStop;

namespace {

std::unique_ptr<HelpTopic> tree(const std::string& text) {
  std::istringstream f(text);
  std::ostringstream out;
  return rav::control::read_help_tree(f, out);
}

// Browses the root of `text` with the replies `input`; returns the screen text.
std::string browse(const std::string& text, const std::string& input, int columns = 80,
                   int page = 21) {
  auto root = tree(text);
  std::istringstream in(input);
  std::ostringstream out;
  rav::control::browse_help(*root, in, out, columns, page, nullptr);
  return out.str();
}

const char* kLibrary =
    "\n\t 0 ravelt\nroot text\n\n1 Alpha\nalpha text\n1 Beta\nbeta text\n3 Deep\ndeep text\n";

}  // namespace

TEST(HelpBrowser, TreeOrderAndChoices) {
  auto root = tree(kLibrary);
  ASSERT_EQ(root->subtopics.size(), 2u);
  EXPECT_EQ(root->subtopics[0]->title, "Beta");  // reverse file order
  EXPECT_EQ(root->subtopics[1]->title, "Alpha");
  EXPECT_EQ(root->text, std::vector<std::string>{"root text"});
  // a level-3 topic after a level-1 one is its child
  ASSERT_EQ(root->subtopics[0]->subtopics.size(), 1u);
  EXPECT_EQ(root->subtopics[0]->subtopics[0]->title, "Deep");

  const std::string shown = browse(kLibrary, "a\n\n\n");
  EXPECT_NE(shown.find("Further Information on:\n\nBeta    Alpha   \n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Alpha\n\nalpha text\n"), std::string::npos);
  // after Alpha the root is shown again, then left
  EXPECT_NE(shown.find("root text", shown.find("alpha text")), std::string::npos);
  EXPECT_NE(browse(kLibrary, "ALP\n\n\n").find("alpha text"), std::string::npos);   // any case
  EXPECT_EQ(browse(kLibrary, "alphabet\n").find("alpha text"), std::string::npos);  // too long
  EXPECT_EQ(browse(kLibrary, "zzz\n").find("beta text"), std::string::npos);        // no match
  EXPECT_EQ(browse(kLibrary, "").find("text\n"), 0u + std::string("ravelt\n\nroot ").size());
}

TEST(HelpBrowser, PagesAndColumns) {
  std::string text = "0 root\n";
  for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string shown = browse(text, "\n\n\n");
  const std::string pause = "Press RETURN to continue ... ";
  EXPECT_NE(shown.find("line 21\n" + pause + "line 22\n"), std::string::npos);
  EXPECT_NE(shown.find("line 42\n" + pause + "line 43\n"), std::string::npos);
  EXPECT_EQ(shown.find(pause, shown.find("line 43")), std::string::npos);
  // a title wider than the terminal still gets one column
  const std::string wide = "0 r\n1 " + std::string(100, 'w') + "\n1 b\n";
  EXPECT_NE(browse(wide, "", 80).find("\nb" + std::string(100, ' ') + "  \n"), std::string::npos);
}

TEST(HelpBrowser, FaultsOfTheFile) {
  struct Case {
    const char* text;
    int status;
    const char* message;
  } cases[] = {
      {"text first\n0 r\n", 3, "lines out of order"},
      {"0 r\n1 a\n0 again\n", 4, "only one level zero allowed"},
      {"1 r\n", 5, "level zero not implemented yet"},
  };
  for (const Case& k : cases) {
    std::istringstream f(k.text);
    std::ostringstream out;
    try {
      rav::control::read_help_tree(f, out);
      ADD_FAILURE() << k.text;
    } catch (const ProgramStop& s) {
      EXPECT_EQ(s.status, k.status) << k.text;
      EXPECT_EQ(out.str(), std::string(k.message) + "\n");
    }
  }
}

TEST(HelpKeyword, BatchOnlyNotes) {
  keyword_test::Session s("HELP\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.logged("HELP is available only when the program runs at a terminal"));
}

namespace {

// Runs ravelt on a pseudo-terminal of 24 x 80 in `dir` with `input` typed;
// returns the exit status and the terminal's text.
int run_on_terminal(const suite_test::TempDir& dir, const std::string& helpdir,
                    const std::string& input, std::string& screen) {
  return suite_test::run_on_terminal({suite_test::bin_path("ravelt")}, dir.path(),
                                     {"CCP4_HELPDIR=" + helpdir, "TERM=xterm"}, input, screen);
}

}  // namespace

TEST(HelpKeyword, BrowserOnATerminal) {
  suite_test::TempDir dir("helptty");
  suite_test::write_file(dir / "ravelt.hlp", kLibrary);
  std::string screen;
  const int st = run_on_terminal(dir, dir.path().string(), "HELP\nbeta\n\n\nEND\n", screen);
  EXPECT_EQ(st, 0) << screen;
  EXPECT_NE(screen.find("Beta    Alpha"), std::string::npos) << screen;
  EXPECT_NE(screen.find("beta text"), std::string::npos);
  EXPECT_NE(screen.find("END OF PROCESSING"), std::string::npos);
  std::string missing;
  EXPECT_EQ(run_on_terminal(dir, (dir / "none").string(), "HELP\n", missing), 2) << missing;
  EXPECT_NE(missing.find("cannot open " + (dir / "none" / "ravelt.hlp").string()),
            std::string::npos);
}

// The browser's answers come from the terminal: keyword lines read from a
// file stay keyword lines. With the keywords in a DATA file the answer is
// typed; with the standard input itself a file there is no one to answer,
// and HELP only writes a note.
TEST(HelpKeyword, KeywordFileLinesAreNeverAnswers) {
  suite_test::TempDir dir("help keys");
  suite_test::write_file(dir / "ravelt.hlp", kLibrary);
  suite_test::write_file(dir / "keys", "HELP\nTITLE kept after help\nEND\n");
  const std::string helpdir = "CCP4_HELPDIR=" + dir.path().string();
  std::string screen;
  EXPECT_EQ(suite_test::run_on_terminal({suite_test::bin_path("ravelt")}, dir.path(),
                                        {helpdir, "TERM=xterm", "DATA=" + (dir / "keys").string()},
                                        "\n", screen),
            0)
      << screen;
  EXPECT_NE(screen.find("Further Information on:"), std::string::npos) << screen;
  std::string lp = suite_test::read_file(dir / "ravelt.lp");
  EXPECT_NE(lp.find(" ===> TITLE kept after help"), std::string::npos) << lp;

  std::filesystem::remove(dir / "ravelt.lp");
  screen.clear();
  const std::string cmd = "exec " + suite_test::shell_quote(suite_test::bin_path("ravelt")) + " < keys";
  EXPECT_EQ(suite_test::run_on_terminal({"/bin/sh", "-c", cmd}, dir.path(), {helpdir, "TERM=xterm"},
                                        "", screen),
            0)
      << screen;
  EXPECT_EQ(screen.find("Further Information on:"), std::string::npos) << screen;
  lp = suite_test::read_file(dir / "ravelt.lp");
  EXPECT_NE(lp.find(" HELP needs its answers typed at the terminal"), std::string::npos) << lp;
  EXPECT_NE(lp.find(" ===> TITLE kept after help"), std::string::npos) << lp;
}

TEST(HelpKeyword, ShippedLibraryReads) {
  std::ifstream f(std::string(SUITE_SOURCE_DIR) + "/ravelt/control/ravelt.hlp");
  ASSERT_TRUE(f);
  std::ostringstream out;
  auto root = rav::control::read_help_tree(f, out);
  EXPECT_EQ(root->title, "ravelt");
  EXPECT_GE(root->subtopics.size(), 5u);
}
