// The image keywords through the program: an UNPACK run reads packed images
// named from IDENT, EXTENSION, DIRECTORY or TEMPLATE and writes unpacked
// copies checked byte for byte; the keywords' messages and failures.
// ("#" starts a comment on a keyword line: templates are given quoted.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pack_image.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;

std::vector<std::int16_t> image_words(int x, int y, int seed) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(x) * y);
  for (std::size_t k = 0; k < v.size(); ++k)
    v[k] = static_cast<std::int16_t>((static_cast<int>(k) * 131 + seed * 17) % 30000);
  v[3] = -4096;  // 32768 in the unpacked file
  v[4] = -8191;  // 65528
  return v;
}

// The unpacked file: one record of 2x bytes beginning with y and x, then the
// words with negative ones written as their eight-fold value. The y records
// of x words come in reverse order: the image X axis is inverted unless a
// SCANNER or SITE keyword says otherwise, and the copy is written from the
// store as read.
std::vector<unsigned char> unpacked_bytes(const std::vector<std::int16_t>& img, int x, int y) {
  std::vector<unsigned char> b(2 * static_cast<std::size_t>(x), 0);
  const std::int32_t sizes[2] = {y, x};
  std::memcpy(b.data(), sizes, 8);
  std::vector<std::int16_t> flipped;
  for (int r = y - 1; r >= 0; --r)
    flipped.insert(flipped.end(), img.begin() + static_cast<long>(r) * x,
                   img.begin() + static_cast<long>(r + 1) * x);
  for (std::int16_t w : flipped) {
    const std::uint16_t u =
        w >= 0 ? static_cast<std::uint16_t>(w) : static_cast<std::uint16_t>(-8 * w);
    unsigned char two[2];
    std::memcpy(two, &u, 2);
    b.insert(b.end(), two, two + 2);
  }
  return b;
}

suite_test::RunResult ravelt(const TempDir& dir, const std::string& input) {
  return suite_test::run_program({suite_test::bin_path("ravelt")}, input, dir.path());
}

TEST(UnpackRun, OneImageByteForByte) {
  TempDir dir("unpack");
  const auto img = image_words(40, 30, 1);
  kyp::pack_word_image(img.data(), 40, 30, (dir / "lyso_007.pck").string());
  const auto r = ravelt(dir, "IDENT lyso\nEXTENSION pck\nUNPACK 7\nRUN\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Writing unpacked image   7 to file: lyso_007.image"), std::string::npos);
  EXPECT_EQ(suite_test::read_bytes(dir / "lyso_007.image"), unpacked_bytes(img, 40, 30));
}

TEST(UnpackRun, RangesDirectoriesAndTemplates) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<int> written;  // image numbers whose .image file must appear
    std::string dir;           // where the images are (below the run directory)
  };
  const std::vector<Case> cases = {
      {"range", "IDENT lyso\nEXTENSION pck\nUNPACK 5 7\nRUN\n", {5, 6, 7}, ""},
      {"reversed range", "IDENT lyso\nEXTENSION pck\nUNPACK 7 5\nRUN\n", {}, ""},
      {"second directory",
       "IDENT lyso\nEXTENSION pck\nDIRECTORY nowhere data\nUNPACK 6\nGO\n",
       {6},
       "data/"},
  };
  for (const auto& c : cases) {
    TempDir dir("unpackr");
    std::filesystem::create_directories(dir / c.dir);
    std::vector<std::vector<std::int16_t>> imgs(8);
    for (int n = 5; n <= 7; ++n) {
      imgs[n] = image_words(17, 9, n);
      kyp::pack_word_image(imgs[n].data(), 17, 9,
                           (dir / (c.dir + "lyso_00" + std::to_string(n) + ".pck")).string());
    }
    const auto r = ravelt(dir, c.input);
    EXPECT_EQ(r.status, 0) << c.what << r.out;
    for (int n = 5; n <= 7; ++n) {
      const auto out = dir / (c.dir + "lyso_00" + std::to_string(n) + ".image");
      const bool want = std::find(c.written.begin(), c.written.end(), n) != c.written.end();
      ASSERT_EQ(std::filesystem::exists(out), want) << c.what << " image " << n;
      if (want) {
        EXPECT_EQ(suite_test::read_bytes(out), unpacked_bytes(imgs[n], 17, 9));
      }
    }
  }
}

TEST(UnpackRun, TemplateNamesTheImage) {
  TempDir dir("unpackt");
  const auto img = image_words(8, 8, 3);
  kyp::pack_word_image(img.data(), 8, 8, (dir / "scan_0012.pck").string());
  const auto r =
      ravelt(dir, "TEMPLATE 'scan_####.pck'\nEXTENSION pck\nIDENT scan\nUNPACK 12\nRUN\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(suite_test::read_bytes(dir / "scan_0012.image"), unpacked_bytes(img, 8, 8));
}

TEST(UnpackRun, KeywordMessagesAndFailures) {
  struct Case {
    const char* what;
    std::string input;
    bool fails;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no IDENT", "EXTENSION pck\nUNPACK 3\nRUN\n", true,
       " Must supply an IDENT keyword for unpacking"},
      {"no numbers", "IDENT x\nUNPACK\nRUN\n", true, " Must supply image numbers to be unpacked"},
      {"missing image", "IDENT lyso\nEXTENSION pck\nUNPACK 3\nRUN\n", true,
       " Image FILE lyso_003.pck DOES NOT EXIST"},
      {"number too wide for the template", "TEMPLATE 'a_##.pck'\nIDENT a\nUNPACK 123\nRUN\n", true,
       " Image number     123 is not compatable with supplied TEMPLATE"},
      {"bad template", "TEMPLATE abc\nEND\n", true,
       " does not have the correct format. It must be of the form \"string1\"###\"string2\" "},
      {"IDENT alone", "IDENT\nEND\n", false, " Must supply an parameter for keyword: IDENT"},
      {"wait", "WAIT 2.5\nEND\n", false, " Image file wait time set to   2.5 minutes"},
      {"bias", "BIAS 10\nEND\n", false,
       " A constant value of 10 will be added to all pixel values in the image"},
      {"negative bias", "BIAS -3\nEND\n", false,
       " Negative BIAS values are NOT permitted, reset to zero"},
      {"no extension", "EXTENSION\nEND\n", false, " No extension given."},
  };
  for (const auto& c : cases) {
    TempDir dir("unpackf");
    const auto r = ravelt(dir, c.input);
    EXPECT_EQ(r.status != 0, c.fails) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.what << "\n" << r.out;
  }
}

}  // namespace
