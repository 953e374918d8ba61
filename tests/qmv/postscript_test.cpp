// The PostScript plot: the raster of a small image by the grey formula
// (server-free), and the question dialogue typed into the image's PS item,
// with the file checked by ghostscript.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qmv_x_fixture.hpp"

#include "image.hpp"

namespace {

using namespace qmv;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The second run changes only the record's settings, so any difference in the file comes from the
// colour scheme and the annotation flags.
TEST(QmvPostScript, RasterSamplesFollowTheGreyFormula) {
  // A 4 x 3 image (4 values per row, 3 rows), storage order, view 1.
  std::vector<std::uint16_t> px = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  ImageRecord r;
  ImageArgs a;
  a.pixels = px.data();
  a.pixel_type = 2;
  a.extent1 = 3;
  a.extent2 = 4;
  a.row_pitch = 4;
  a.section_width = 4;
  a.section_height = 3;
  a.scan_orientation = 5;
  a.view_orientation = 1;
  a.value_max = 200;
  a.disp_min = 5;
  a.disp_max = 105;
  qmv_image_setup(r, a);
  r.ps_title = "a(b";
  r.ps_annotate = 0;
  char* buf = nullptr;
  size_t size = 0;
  // The stream sets buf and size reliably only once it is flushed or closed, so fclose must come
  // before the string is built. The buffer then belongs to the caller and is released with free.
  std::FILE* f = open_memstream(&buf, &size);
  qmv_image_write_postscript(r, f);
  std::fclose(f);
  std::string ps(buf, size);
  std::free(buf);
  EXPECT_NE(ps.find("(a\\(b)"), std::string::npos);
  EXPECT_EQ(ps.find("(Key) show"), std::string::npos);
  std::string expect;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) {
      int v = px[static_cast<size_t>(row * 4 + col)];
      // Integer division cuts the fraction: 10 gives 5 * 255 / 100 = 12, written inverted as 243
      // or F3. The first row 0, 10, 20, 30 thus becomes FFF3D9C0.
      int g = v <= 5 ? 0 : v >= 105 ? 255 : (v - 5) * 255 / 100;
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", 255 - g);  // black is high
      expect += hex;
    }
    expect += "\n";
  }
  // Searching from the image operator through to grestore makes a missing, extra or misplaced
  // sample fail, not just a wrong one.
  EXPECT_NE(ps.find("{ currentfile picstr readhexstring pop }\nimage\n" + expect + "grestore"), std::string::npos) << ps;
  // "White on black": not inverted, and the key says so.
  r.colour_scheme = 2;
  r.ps_annotate = r.ps_key = 1;
  f = open_memstream(&buf, &size);
  qmv_image_write_postscript(r, f);
  std::fclose(f);
  ps.assign(buf, size);
  std::free(buf);
  EXPECT_NE(ps.find("black is low"), std::string::npos);
  // The first pixel, 0, lies below disp_min and has grey 0. Without inversion it is written as 00,
  // where the first run wrote FF.
  EXPECT_NE(ps.find("image\n00"), std::string::npos);
  EXPECT_EQ(qmv_ps_escape("x\\y)"), "x\\\\y\\)");
}

class QmvPostScriptX : public qmv_test::QmvX {};

TEST_P(QmvPostScriptX, DialogueTypedWritesAFileGhostscriptAccepts) {
  suite_test::TempDir dir("qmvps");
  suite_test::ScopedCwd cwd(dir.path());
  std::vector<std::uint16_t> px(400 * 500);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i % 500);
  ASSERT_EQ(qmv_image(2, 0, 0, 0, 1, px.data(), 2, 400, 500, 500, 1, 1, 500, 400, 1, 5, 1, 0, 500, 0, 500, 0, 0,
                      0, 1, 1000, 1),
            0);
  ImageRecord* r = qmv_image_record_of(2);
  settle(r->image_window);
  // Each answer is typed with a Return, so an empty string sends Return alone. The pump after each
  // one lets the library handle the keys, which arrive over another connection, before the next
  // answer is typed.
  auto dialogue = [&](const std::vector<std::string>& answers) {
    suite_test::click_at(h_, r->ps_button->window, 3, 3);
    pump();
    for (const auto& a : answers) {
      if (a == "<Esc>")
        suite_test::press_key(h_, XK_Escape);
      else
        suite_test::type_text(h_, a + "\n");
      pump();
    }
    pump();
  };
  dialogue({"full.ps", "", "", "a(b", "", "", "", "", "first", "", "third", ""});
  ASSERT_TRUE(fs::exists("full.ps"));
  std::string ps = slurp("full.ps");
  EXPECT_NE(ps.find("81.63 323.26 moveto"), std::string::npos);
  EXPECT_NE(ps.find("(a\\(b)"), std::string::npos);
  EXPECT_NE(ps.find("(Key) show"), std::string::npos);
  // PostScript counts 72 points to the inch, so 60 mm is 60 * 72 / 25.4 = 170.08.
  EXPECT_NE(ps.find("170.08 moveto\nxoff 0 rmoveto\n(first) show"), std::string::npos);  // 60 mm
  EXPECT_EQ(r->ps_reply, nullptr);  // the item is gone
  // The "n" in fifth place ends the questions early; the file is still written, but without the
  // key and the annotation text.
  dialogue({"short.ps", "", "", "only title", "n"});
  std::string s2 = slurp("short.ps");
  EXPECT_NE(s2.find("(only title)"), std::string::npos);
  EXPECT_EQ(s2.find("(Key) show"), std::string::npos);
  EXPECT_EQ(s2.find("Image Plot"), std::string::npos);
  // Abandoned at a later question: an older file stays intact, no leftovers.
  { std::ofstream("old.ps") << "old contents\n"; }
  dialogue({"old.ps", "", "<Esc>"});
  EXPECT_EQ(slurp("old.ps"), "old contents\n");
  int files = 0;
  for (auto& e : fs::directory_iterator(".")) files += e.is_regular_file();
  // The three are full.ps, short.ps and old.ps; a temporary file left by the abandoned dialogue
  // would make four.
  EXPECT_EQ(files, 3);
  // Ghostscript renders both files without a word on stderr.
  for (const char* f : {"full.ps", "short.ps"}) {
    auto res = suite_test::run_program({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", f});
    if (res.status == 127) GTEST_SKIP() << "ghostscript is not installed";
    EXPECT_EQ(res.status, 0) << f << ": " << res.err;
    EXPECT_EQ(res.err, "") << f;
  }
}

// Parameter 2 selects the True24 screen in screen_args.
INSTANTIATE_TEST_SUITE_P(Screens, QmvPostScriptX, ::testing::Values(2), qmv_test::screen_name);

}  // namespace
