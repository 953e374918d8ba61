// The session keyword file: its lines, and the values it gives back when it
// is read as batch input.
#include "ravelt/control/wrsave.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keyword_session.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "test_support.hpp"

using keyword_test::Session;
using rav::geometry::IntegrationSettings;
using rav::images::ImageState;

namespace {
bool has_line(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}
}  // namespace

TEST(SessionFile, LinesAndSupersededKeywords) {
  Session s("RUN\n", false, false);
  auto only = rav::control::session_file_lines(s.p);
  EXPECT_EQ(only.front(), "! This input created from an interactive session");
  EXPECT_TRUE(has_line(only, "BEAM    0.000    0.000"));
  EXPECT_TRUE(has_line(only, "GAIN 1.00"));
  EXPECT_TRUE(has_line(only, "ADCOFFSET   8"));
  EXPECT_FALSE(has_line(only, "RUN"));

  Session t(
      "GAIN 0.8\n"
      "BEAM 10 20\n"
      "DISTANCE 150\n"
      "PROFILE PARTIALS\n"
      "PROF SAVE\n"
      "PROF PARTIALS\n"
      "OVERLOAD CUTOFF 60000\n"
      "DIRECTORY /data/a /data/b/\n"
      "RUN\n",
      false, false);
  const auto lines = rav::control::session_file_lines(t.p);
  EXPECT_FALSE(has_line(lines, "GAIN 0.8"));  // the set-up's GAIN line supersedes it
  EXPECT_TRUE(has_line(lines, "GAIN 0.80"));
  EXPECT_TRUE(has_line(lines, "PROFILE PARTIALS"));  // typed PROFILE lines stay
  EXPECT_TRUE(has_line(lines, "PROF PARTIALS"));
  EXPECT_TRUE(has_line(lines, "PROF SAVE"));
  EXPECT_FALSE(has_line(lines, "OVERLOAD CUTOFF 60000"));
  EXPECT_TRUE(has_line(lines, "OVERLOAD CUTOFF   60000"));
  EXPECT_TRUE(has_line(lines, "DIRECTORY /data/a/ /data/b/"));
  EXPECT_TRUE(has_line(lines, "BEAM   10.000   20.000"));
  EXPECT_TRUE(has_line(lines, "DISTANCE  150.000"));
  EXPECT_FALSE(has_line(lines, "BEAM 10 20"));
  EXPECT_FALSE(has_line(lines, "DISTANCE 150"));
  bool matrix = false;
  for (const auto& l : lines) matrix = matrix || l.rfind("MATRIX", 0) == 0;
  EXPECT_FALSE(matrix);  // no matrix source recorded
}

TEST(SessionFile, SavedFileReadBackGivesTheSameValues) {
  suite_test::TempDir dir("save");
  // A name relative to the working directory: the keyword line holds at
  // most 80 characters, and the checkout's path may hold blanks.
  const suite_test::ScopedCwd cwd(dir.path());
  const std::string file = "run.sav";
  Session s(
      "SCANNER RAXIS\n"
      "GAIN 0.8\n"
      "ADCOFFSET 10\n"
      "WAVELENGTH 0.9\n"
      "RASTER 19 19 4 2 2\n"
      "SEPARATION 0.6 0.7 CLOSE\n"
      "PROFILE TOLERANCE 0.02 0.04\n"
      "OVERLOAD CUTOFF 60000\n"
      "IDENT lyso\n"
      "EXTENSION img\n"
      "SYMMETRY 96\n"
      "MOSAIC 0.4\n"
      "BEAM 10 20\n"
      "DISTANCE 150\n"
      "SAVE " +
      file + "\n");
  ASSERT_EQ(s.status, 0) << s.log.str();
  EXPECT_TRUE(s.logged(" Current processing commands will be written to file:\n " + file));
  const std::string text = suite_test::read_file(file);
  EXPECT_EQ(text.substr(0, text.find('\n')).size(), 80u);  // lines of 80 columns

  Session r(text);
  ASSERT_EQ(r.status, 0) << r.log.str();
  auto& a = s.block<ImageState>();
  auto& b = r.block<ImageState>();
  EXPECT_EQ(b.pel.SCANNER, "RAXI");
  EXPECT_FLOAT_EQ(r.block<rav::images::ScannerSettings>().GAIN, 0.8f);
  EXPECT_EQ(b.set.ADCOFFSET, 10);
  EXPECT_NEAR(b.keys.WAVELENGTH, 0.9, 1e-6);
  EXPECT_EQ(b.set.IDENT, a.set.IDENT);
  EXPECT_EQ(b.set.EXTENSION.substr(0, 3), "img");
  EXPECT_NEAR(b.keys.DIST, 15000.0, 1e-3);
  const auto& ra = s.block<IntegrationSettings>();
  const auto& rb = r.block<IntegrationSettings>();
  EXPECT_EQ(rb.raster.box().NC, 4);
  EXPECT_EQ(rb.raster.NXS, ra.raster.NXS);
  EXPECT_EQ(rb.raster.SEPARATION, ra.raster.SEPARATION);
  EXPECT_TRUE(rb.raster.CLOSE);
  EXPECT_EQ(rb.overload.CUTOFF, 60000);
  EXPECT_NEAR(rb.profile.TOLMAX, 0.04f, 1e-6);
  EXPECT_EQ(r.p.block<rav::geometry::Crystal>().NSPGRP, 96);
  EXPECT_NEAR(r.block<rav::geometry::Orient>().ETA, s.block<rav::geometry::Orient>().ETA, 1e-6);
  EXPECT_EQ(r.block<rav::control::ProcessList>().BEAMXF,
            s.block<rav::control::ProcessList>().BEAMXF);
}

// SAVE before any set-up: the distance and the box are not known yet and
// get no line, so that the file reads back.
TEST(SessionFile, SavedBeforeASetUpReadsBack) {
  suite_test::TempDir dir("save early");
  const suite_test::ScopedCwd cwd(dir.path());
  Session s("SAVE early.sav\n");
  ASSERT_EQ(s.status, 0) << s.log.str();
  const std::string text = suite_test::read_file("early.sav");
  EXPECT_EQ(text.find("DISTANCE"), std::string::npos) << text;
  EXPECT_EQ(text.find("RASTER"), std::string::npos) << text;
  Session r(text);
  EXPECT_EQ(r.status, 0) << r.log.str();
}

TEST(SessionFile, UnwritableFileIsReported) {
  Session s("SAVE /nonexistent-dir/x.sav\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.logged(" Cannot open savefile /nonexistent-dir/x.sav"));
}

// Every line of the session file is one the keyword reader takes back: a
// typed line joined from continued records and a set-up line of 80 or more
// characters (the spiral scanner's DISTORTION line) are written as continued
// records of at most 79 characters.
TEST(SessionFile, LongLinesAreWrittenAsContinuedRecords) {
  suite_test::TempDir dir("save long");
  const suite_test::ScopedCwd cwd(dir.path());
  Session s(
      "SCANNER MAR\n"
      "TITLE a long title of many words typed over two records of the input -\n"
      "   and the end of it here\n"
      "IDENT 'lyso run'\n"
      "DISTANCE 150\n"
      "RASTER 19 19 4 2 2\n"
      "RUN\n",
      false, false);
  ASSERT_EQ(s.status, -1) << s.log.str();
  // the radial offsets refined too: the DISTORTION line names all four
  auto& d = s.block<rav::geometry::DetPar>();
  d.FIXPAR[10] = 0;
  d.ROFF = 12.0f;
  d.RDTOFF = -7.0f;
  s.a.FIRSTTIME = false;  // the same input goes on
  s.in.clear();
  s.in.str("SAVE run.sav\nEND\n");
  s.run();
  ASSERT_EQ(s.status, 0) << s.log.str();
  const std::string text = suite_test::read_file("run.sav");
  for (size_t b = 0, e; b < text.size(); b = e + 1) {
    e = text.find('\n', b);
    EXPECT_LE(text.find_last_not_of(' ', e - 1) + 1 - b, 79u) << text.substr(b, e - b);
  }
  Session r(text);
  ASSERT_EQ(r.status, 0) << r.log.str();
  EXPECT_FALSE(r.logged("Line is too long")) << text;
  // the title comes back as typed, its blanks included
  const std::string& title = r.block<rav::integrate::OutputFiles>().TITLE;
  EXPECT_EQ(title, s.block<rav::integrate::OutputFiles>().TITLE.substr(0, 80));
  EXPECT_EQ(title.rfind("a long title of many words", 0), 0u) << title;
  // the DISTORTION line is read back whole
  const auto& stored = r.p.frame.stored;
  EXPECT_NE(std::find_if(stored.begin(), stored.end(),
                         [](const std::string& l) {
                           return l.rfind("DISTORTION", 0) == 0 &&
                                  l.find(" RDTOFF  -0.07 TILT    0 TWIST    0") != std::string::npos;
                         }),
            stored.end());
  EXPECT_FALSE(r.logged("NOT Recognised"));
}
