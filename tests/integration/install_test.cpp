// cmake --install into a fresh prefix whose path holds a blank: the
// programs, the library with its headers and the data files land where the
// programs look for them, and the example job runs from the installed
// programs alone (the build tree's bin folder out of the way of every
// lookup: the installed programs find their data from their own folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kBuild = fs::path(SUITE_BIN_DIR).parent_path();

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> v;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) v.push_back(line);
  return v;
}

// One installation for the whole file: installing takes a while.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new suite_test::TempDir("install");
    prefix_ = dir_->path() / "kyp prefix";
    const auto r = suite_test::run_program(
        {INSTALL_CMAKE, "--install", kBuild.string(), "--prefix", prefix_.string()});
    status_ = r.status;
    log_ = r.out + r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(status_, 0) << suite_test::tail_of(log_); }

  static inline suite_test::TempDir* dir_ = nullptr;
  static inline fs::path prefix_;
  static inline int status_ = -1;
  static inline std::string log_;
};

TEST_F(Installed, EveryProgramLibraryHeaderAndDataFile) {
  const auto programs = lines_of(kBuild / "suite_programs.txt");
  ASSERT_GT(programs.size(), 20u);
  for (const auto& name : programs) {
    const fs::path p = prefix_ / "bin" / name;
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
    EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none) << p;
  }
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "lib" / "libkyp.a"));
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "lib" / "pkgconfig" / "kyp.pc"));
  for (const char* h : {"param_file.hpp", "cryst_matrix.hpp", "lib/common/output_file.hpp",
                        "lib/imagefile/file_io.hpp"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "include" / h)) << h;
  const fs::path data = prefix_ / "share" / "kyp";
  for (const char* f : {"commands/Ravelt_control.com", "commands/blank.param", "commands/prototype.param",
                        "commands/kyp_merge.defaults", "commands/stop_gui", "help/ravelt.hlp"})
    EXPECT_TRUE(fs::is_regular_file(data / f)) << f;
  EXPECT_NE(fs::status(data / "commands" / "Ravelt_control.com").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share" / "doc" / "kyp" / "LICENSE"));
}

// The installed library and headers build a program on their own.
TEST_F(Installed, LibraryLinksFromThePrefix) {
  suite_test::TempDir work("install-lib");
  suite_test::write_file(work / "cell.cpp",
                         "#include \"cryst_math.hpp\"\n#include <cstdio>\n"
                         "int main() {\n"
                         "  double a[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1}, b[9] = {3, 0, 0, 0, 1, 0, 0, 0, 1}, c[9];\n"
                         "  kyp::mxmpy(a, b, c);\n"
                         "  std::printf(\"%.1f\\n\", c[0]);\n"
                         "  return 0;\n"
                         "}\n");
  const fs::path inc = prefix_ / "include";
  std::vector<std::string> cmd{INSTALL_CXX, "-std=c++20", "-I" + inc.string(), "-I" + (inc / "lib/common").string(),
                               "-I" + (inc / "lib/imagefile").string(), "-I" + (inc / "lib/indexing").string(),
                               "cell.cpp", "-L" + (prefix_ / "lib").string(), "-lkyp", "-lblas", "-lm", "-o", "cell"};
  if (std::string(INSTALL_SANITIZE).size() > 0) cmd.insert(cmd.begin() + 1, INSTALL_SANITIZE);
  const auto r = suite_test::run_program(cmd, "", work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(suite_test::run_program({(work / "cell").string()}).out, "6.0\n");
}

// HELP at a terminal reads the installed help library (no CCP4_HELPDIR).
TEST_F(Installed, HelpReadsTheInstalledLibrary) {
  suite_test::ScopedEnv h("CCP4_HELPDIR", "", true);
  suite_test::TempDir work("install-run");
  // a marker in the installed help library shows that it is the one read
  const fs::path hlp = prefix_ / "share" / "kyp" / "help" / "ravelt.hlp";
  std::string text = suite_test::read_file(hlp);
  suite_test::write_file(hlp, text + "1 Installedmarker\nread from the installed library\n");
  std::string screen;
  const int st = suite_test::run_on_terminal({(prefix_ / "bin" / "ravelt").string()}, work.path(), {"TERM=xterm"},
                                             "HELP\ninstalledm\n\n\nEND\n", screen);
  suite_test::write_file(hlp, text);
  EXPECT_EQ(st, 0) << screen;
  EXPECT_NE(screen.find("read from the installed library"), std::string::npos) << screen;

}

// The example job on the installed programs; its scaling set-up takes the
// control file's defaults from the installed command folder (no KYPCOMDIR
// and friends): a site's comment added there reaches the control file.
TEST_F(Installed, ExampleJobRunsFromThePrefix) {
  suite_test::ScopedEnv k("KYPCOMDIR", "", true), kh("KYPHOME", "", true), z("ZIRARAR", "", true);
  const fs::path defaults = prefix_ / "share" / "kyp" / "commands" / "kyp_merge.defaults";
  suite_test::write_file(defaults, suite_test::read_file(defaults) + "# defaults of this installation\n");
  suite_test::TempDir work("install-example");
  const auto r = suite_test::run_program(
      {"/bin/bash", std::string(SUITE_SOURCE_DIR) + "/scripts/example", (work / "job").string()}, "", {},
      {"KYP_EXAMPLE_BIN=" + (prefix_ / "bin").string()});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << suite_test::tail_of(r.err);
  EXPECT_NE(r.out.find("reflections merged; correlation with the true intensities"), std::string::npos)
      << suite_test::tail_of(r.out);
  EXPECT_TRUE(fs::is_regular_file(work / "job" / "example.mtz"));
  EXPECT_TRUE(fs::is_regular_file(work / "job" / "merged.hkl"));
  EXPECT_NE(suite_test::read_file(work / "job" / "merge.ctl").find("# defaults of this installation"),
            std::string::npos);
}

}  // namespace
