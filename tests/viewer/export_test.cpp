// PostScript and TIFF export: pages rendered by ghostscript give the
// picture's colours at sampled points; the page geometry; the encoders;
// TIFF files read back through libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/postscript.hpp"
#include "test_support.hpp"

namespace {

using namespace viewer;
namespace fs = std::filesystem;

// 37 and 91 are odd, so each index gets its own red and its own blue, and a wrong index shows as a
// wrong colour. Index 3 gives 111, 252 and 17, held in the high bytes.
ColourTable palette() {
  ColourTable t{};
  for (int i = 0; i < 256; ++i)
    t[static_cast<std::size_t>(i)] = {static_cast<std::uint16_t>((i * 37 % 256) << 8),
                                      static_cast<std::uint16_t>((255 - i) << 8),
                                      static_cast<std::uint16_t>((i * 91 % 256) << 8)};
  return t;
}

// Four quadrants of colours 3, 77, 150, 254 with a ramp row in between.
std::vector<std::uint8_t> quadrants(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[static_cast<std::size_t>(y) * w + x] =
          y == h / 2 ? static_cast<std::uint8_t>(x) : (y < h / 2 ? (x < w / 2 ? 3 : 77) : (x < w / 2 ? 150 : 254));
  return p;
}

TEST(ViewerExport, PostScriptLevelsRenderTheColours) {
  suite_test::TempDir dir("viewer_ps");
  const auto pic = quadrants(200, 200);
  const ColourTable pal = palette();
  for (int level : {1, 2}) {
    const fs::path ps = dir / ("p" + std::to_string(level) + ".eps");
    std::string err;
    ASSERT_TRUE(write_postscript(ps.string(), pic.data(), 200, 200, pal, "x.img", level, err))
        << err;
    const std::string text = suite_test::read_file(ps);
    // 18 and 108 points are 0.25 and 1.5 inches, and 576 points a side make the picture 8 inches
    // square; `at` below relies on these figures.
    EXPECT_NE(text.find("%%BoundingBox: 18 108 594 684\n"), std::string::npos);
    EXPECT_EQ(text.rfind("%%EOF\n"), text.size() - 6);
    const fs::path ppm = dir / ("p" + std::to_string(level) + ".ppm");
    // 306 x 396 pixels at 36 per inch are a page of 8.5 x 11 inches.
    auto r = suite_test::run_program({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                      "-sDEVICE=ppmraw", "-r36", "-g306x396",
                                      "-sOutputFile=" + ppm.string(), ps.string()});
    if (r.status != 0 && !fs::exists(ppm)) GTEST_SKIP() << "ghostscript not usable";
    const std::string img = suite_test::read_file(ppm);
    // P6 header: "P6\n306 396\n255\n".
    const std::size_t data = img.find("255\n") + 4;
    // Reads colour component k at the centre of picture pixel (ix, iy). The top margin is 11 - 8 -
    // 1.5 = 1.5 inches, the same as the bottom one. For (40, 40), px is 36 * 1.87 = 67 and py is
    // 36 * 3.12 = 112.
    auto at = [&](double ix, double iy, int k) {
      const int px = static_cast<int>(36 * (0.25 + 8 * (ix + 0.5) / 200));
      const int py = static_cast<int>(36 * (1.5 + 8 * (iy + 0.5) / 200));
      return static_cast<unsigned char>(img[data + 3 * (static_cast<std::size_t>(py) * 306 + px) + k]);
    };
    struct Sample {
      int x, y, index;
    };
    // One point well inside each quadrant, away from the edges and the ramp at row 100, so that
    // scaling cannot mix two colours.
    for (const Sample s : {Sample{40, 40, 3}, Sample{160, 40, 77}, Sample{40, 160, 150},
                           Sample{160, 160, 254}}) {
      const Rgb16 c = pal[static_cast<std::size_t>(s.index)];
      EXPECT_NEAR(at(s.x, s.y, 0), c.red >> 8, 3) << level << " " << s.index;
      EXPECT_NEAR(at(s.x, s.y, 1), c.green >> 8, 3) << level << " " << s.index;
      EXPECT_NEAR(at(s.x, s.y, 2), c.blue >> 8, 3) << level << " " << s.index;
    }
  }
}

TEST(ViewerExport, GeometryWidthLimitAndEncoders) {
  const ColourTable pal = palette();
  std::string page, err;
  const std::vector<std::uint8_t> wide(1000 * 500, 9);
  ASSERT_TRUE(postscript_page(wide.data(), 1000, 500, pal, "t", 1, page, err));
  EXPECT_NE(page.find("  [0 1000 500 0 0 0]"), std::string::npos);  // landscape
  // The offsets fit a picture of 10.5 x 5.25 inches centred on a turned page: (8.5 - 5.25) / 2 =
  // 1.625 and (11 - 10.5) / 2 = 0.25.
  EXPECT_NE(page.find("1.625000 inch 0.250000 inch translate"), std::string::npos);
  // Level 1: a row of 300 equal pixels is the pairs (255, v) and (43, v).
  const std::vector<std::uint8_t> row(300, 5);
  ASSERT_TRUE(postscript_page(row.data(), 300, 1, pal, "t", 1, page, err));
  // A count byte is one less than its run: ff stands for 256 pixels and 2b for 44, together 300.
  EXPECT_NE(page.find("ff052b05\n"), std::string::npos);
  const std::vector<std::uint8_t> too(5121 * 2, 0);
  EXPECT_FALSE(postscript_page(too.data(), 5121, 2, pal, "t", 2, page, err));
  EXPECT_NE(err.find("too wide (5121)"), std::string::npos);
  suite_test::TempDir dir("viewer_ps");
  const fs::path p = dir / "wide.eps";
  EXPECT_FALSE(write_postscript(p.string(), too.data(), 5121, 2, pal, "t", 1, err));
  EXPECT_FALSE(fs::exists(p));
  // a refused picture leaves an older file as it was
  suite_test::write_file(p, "older\n");
  EXPECT_FALSE(write_postscript(p.string(), too.data(), 5121, 2, pal, "t", 2, err));
  EXPECT_EQ(suite_test::read_file(p), "older\n");
  EXPECT_TRUE(postscript_page(too.data(), 5120, 2, pal, "t", 1, page, err));

  std::string a;
  const std::uint8_t zeros[4] = {0, 0, 0, 0}, five[4] = {0, 0, 0, 5};
  EXPECT_EQ(ascii85encode(a, zeros, 4), 3u);
  EXPECT_EQ(a, "z~>");
  a.clear();
  ascii85encode(a, five, 4);
  // In base 85 the value 5 has the digits 0, 0, 0, 0, 5; each is added to '!', so the last becomes
  // '&'.
  EXPECT_EQ(a, "!!!!&~>");
  a.clear();
  const std::uint8_t man[4] = {'M', 'a', 'n', ' '};
  ascii85encode(a, man, 4);
  EXPECT_EQ(a, "9jqo^~>");
  std::string r;
  const std::uint8_t mixed[] = {1, 2, 2, 2, 3};
  // The count of 6 leaves out the closing 80 byte. 00 introduces one literal byte and fe a run of
  // 257 - 254 = 3. The expected string needs its explicit length because it starts with a zero
  // byte.
  EXPECT_EQ(runlenencode(r, mixed, 5), 6u);
  EXPECT_EQ(r, std::string("\x00\x01\xfe\x02\x00\x03\x80", 7));
}

TEST(ViewerExport, TiffThroughLibtiff) {
  suite_test::TempDir dir("viewer_tiff");
  const ColourTable pal = palette();
  for (const int w : {100, 2400}) {
    const int h = 100;
    std::vector<std::uint8_t> pic(static_cast<std::size_t>(w) * h);
    // The values repeat every 251 pixels, which divides neither width, so a shifted or exchanged
    // row is caught.
    for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const fs::path p = dir / ("t" + std::to_string(w) + ".tif");
    std::string err;
    ASSERT_TRUE(write_tiff(p.string(), pic.data(), w, h, pal, err)) << err;
    TIFF* t = TIFFOpen(p.string().c_str(), "r");
    ASSERT_NE(t, nullptr);
    // TIFFGetField writes through untyped variable arguments, so each variable must have the exact
    // width libtiff uses for its tag.
    std::uint32_t width = 0, rps = 0;
    std::uint16_t bits = 0, photo = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    EXPECT_EQ(width, static_cast<std::uint32_t>(w));
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(photo, PHOTOMETRIC_PALETTE);
    if (w == 100) {
      // 81 rows leave 19 for a second strip, so the reads below cross a strip boundary.
      EXPECT_EQ(rps, 81u);
    }
    // These will point into memory owned by the open TIFF, valid until TIFFClose.
    std::uint16_t *r, *g, *b;
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b), 1);
    EXPECT_EQ(g[10], pal[10].green);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(TIFFReadScanline(t, line.data(), static_cast<std::uint32_t>(y), 0), 1);
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(line[static_cast<std::size_t>(x)], pic[static_cast<std::size_t>(y) * w + x]) << x << "," << y;
    }
    TIFFClose(t);
  }
  std::string err;
  const std::vector<std::uint8_t> one(4, 1);
  EXPECT_FALSE(write_tiff((dir / "no/dir/x.tif").string(), one.data(), 2, 2, pal, err));
}

}  // namespace
