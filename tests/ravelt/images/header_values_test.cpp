// Header values reconciled with keyword values, and the tail record of
// "DIP2" images read through OPENODS.
#include "ravelt/images/header_values.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>

#include "ravelt/core/units.hpp"
#include "ravelt/images/openods.hpp"
#include "test_support.hpp"

namespace {

using rav::images::HDR;
using rav::images::HeaderVariant;
using rav::images::KeywordValues;
using rav::images::PEL;

struct Messages {
  rav::core::Units u;
  std::ostringstream log;
  Messages() { u.log = &log; }
  bool said(const std::string& t) const { return log.str().find(t) != std::string::npos; }
};

TEST(HeaderValues, DistanceWavelengthAndPixelSize) {
  struct Case {
    const char* what;
    bool dist_given;
    double header_dist;
    bool warns;
    double dist_after;
  };
  const Case cases[] = {
      {"within 0.1 mm", true, 150.08, false, 15000.0},
      {"beyond 0.1 mm", true, 150.11, true, 15000.0},
      {"taken", false, 151.5, false, 15150.0},
      {"absent", false, 0.0, false, 0.0},
  };
  for (const auto& c : cases) {
    KeywordValues k;
    k.HEADERVALUES = true;
    k.DIST = c.dist_given ? 15000.0 : 0.0;
    k.DISTSET = c.dist_given;
    HDR h;
    h.HDRDIST = c.header_dist;
    PEL pel;
    Messages r;
    rav::images::take_header_values(k, h, pel, r.u, HeaderVariant::run, 1, 0, "img_001.img");
    EXPECT_EQ(r.said("does NOT agree"), c.warns) << c.what;
    EXPECT_DOUBLE_EQ(k.DIST, c.dist_after) << c.what;
    EXPECT_EQ(k.DISTSET, c.dist_given || c.header_dist != 0.0) << c.what;
  }
  // A wavelength taken from an earlier header is neither checked nor replaced;
  // a pixel size just taken is not checked against itself.
  KeywordValues k;
  k.TAILVALUES = true;
  k.WAVELENGTH = 1.5;
  k.WAVESET = 1;
  HDR h;
  h.HDRWAVE = 0.98;
  h.HDRPIXEL = 0.1;
  PEL pel;
  Messages r;
  rav::images::take_header_values(k, h, pel, r.u, HeaderVariant::run, 1, 0, "img_001.img");
  EXPECT_DOUBLE_EQ(k.WAVELENGTH, 1.5);
  EXPECT_DOUBLE_EQ(k.PIXEL, 0.1);
  EXPECT_TRUE(r.said(" Pixel size of 0.1000mm taken from image header."));
  EXPECT_FALSE(r.said("does NOT agree"));
  // Given by keyword and different: warned, kept.
  KeywordValues k2;
  k2.HEADERVALUES = true;
  k2.WAVELENGTH = 1.5418;
  k2.WAVESET = 2;
  k2.PIXEL = 0.15;
  k2.PIXSET = true;
  Messages r2;
  rav::images::take_header_values(k2, h, pel, r2.u, HeaderVariant::run, 1, 0, "img_001.img");
  EXPECT_TRUE(
      r2.said(" Input wavelength (1.5418A) does NOT agree with value in the image header "
              "(0.9800A)"));
  EXPECT_TRUE(r2.said(" Input pixel size (0.1500mm) does NOT agree"));
  EXPECT_DOUBLE_EQ(k2.WAVELENGTH, 1.5418);
}

// A header value out of the range its keyword accepts is not taken: the
// message names the image and the value, and the call says so; the other
// values of the header are still taken.
TEST(HeaderValues, OutOfRangeValuesAreRefusedNamingTheImage) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double dist, wave, pixel, phi_end;  // phi from 0
    const char* message;                // "" when every value is taken
  };
  const Case cases[] = {
      {"all in range", 150, 1.0, 0.15, 1.0, ""},
      {"negative wavelength", 150, -1.0, 0.15, 1.0, "The wavelength in the header of image img_001.img (-1.00000A) is not greater than zero"},
      {"infinite wavelength", 150, inf, 0.15, 1.0, "The wavelength in the header of image img_001.img (infA) is not a number"},
      {"negative distance", -150, 1.0, 0.15, 1.0, "crystal to detector distance in the header of image img_001.img (-150.00mm) is not greater than zero"},
      {"distance beyond any detector", 1e307, 1.0, 0.15, 1.0, "is above 100000mm"},
      {"wavelength in nm for keV", 150, 150.0, 0.15, 1.0, "The wavelength in the header of image img_001.img (150.00000A) is above 100.0A"},
      {"pixel size in microns", 150, 1.0, 215, 1.0, "The pixel size in the header of image img_001.img (215.0000mm) is above 1.0mm"},
      {"negative pixel size", 150, 1.0, -0.1, 1.0, "The pixel size in the header of image img_001.img (-0.1000mm) is not greater than zero"},
      {"phi running backwards", 150, 1.0, 0.15, -1.0, "The oscillation angle in the header of image img_001.img (0.000 to -1.000 degrees) is negative"},
  };
  for (const auto& c : cases) {
    KeywordValues k;
    k.HEADERVALUES = true;
    HDR h;
    h.HDRDIST = c.dist;
    h.HDRWAVE = c.wave;
    h.HDRPIXEL = c.pixel;
    h.HDRPHIBEG = 0.0;
    h.HDRPHIEND = c.phi_end;
    PEL pel;
    Messages r;
    const bool ok = rav::images::take_header_values(k, h, pel, r.u, HeaderVariant::run, 1, 2, "img_001.img");
    const bool refused = *c.message != '\0';
    EXPECT_EQ(ok, !refused) << c.what << "\n" << r.log.str();
    if (refused) {
      EXPECT_TRUE(r.said(c.message)) << c.what << "\n" << r.log.str();
    }
    // what was taken is in range; what was refused is left unset
    EXPECT_EQ(k.WAVESET == 1, c.wave > 0 && c.wave <= 100) << c.what;
    EXPECT_EQ(k.DISTSET, c.dist > 0 && c.dist <= 1e5) << c.what;
    EXPECT_EQ(k.PIXSET, c.pixel > 0 && c.pixel <= 1.0) << c.what;
    if (k.WAVESET == 1) {
      EXPECT_GT(k.WAVELENGTH, 0.0) << c.what;
    }
    EXPECT_GE(k.OSCANGLE, 0.0) << c.what;
  }
  // Given by keyword, a header value is only compared, never refused.
  KeywordValues k;
  k.HEADERVALUES = true;
  k.WAVELENGTH = 1.0;
  k.WAVESET = 2;
  HDR h;
  h.HDRWAVE = -1.0;
  PEL pel;
  Messages r;
  EXPECT_TRUE(rav::images::take_header_values(k, h, pel, r.u, HeaderVariant::run, 1, 0, "img_001.img"));
  EXPECT_DOUBLE_EQ(k.WAVELENGTH, 1.0);
}

TEST(HeaderValues, PhiRangesOfThePacks) {
  HDR h;
  h.HDRPHIBEG = 10.0;
  h.HDRPHIEND = 11.0;
  PEL pel;
  {
    KeywordValues k;
    k.HEADERVALUES = true;
    Messages r;
    rav::images::take_header_values(k, h, pel, r.u, HeaderVariant::run, 2, 4, "img_001.img");
    EXPECT_DOUBLE_EQ(k.OSCANGLE, 1.0);
    EXPECT_DOUBLE_EQ(k.PACKPHISTART[2], 10.0);
    EXPECT_DOUBLE_EQ(k.PACKPHISTART[4], 12.0);
    EXPECT_DOUBLE_EQ(k.PACKPHIEND[4], 13.0);
  }
  {
    // START and ANGLE given: the header only serves the check.
    KeywordValues k;
    k.HEADERVALUES = true;
    k.ANGLESET = k.STARTSET = true;
    k.OSCANGLE = 0.5;
    k.PHISTART = 3.0;
    Messages r;
    rav::images::take_header_values(k, h, pel, r.u, HeaderVariant::run, 1, 3, "img_001.img");
    EXPECT_TRUE(
        r.said(" Input oscillation angle (  0.50 degrees) does NOT agree with value in the "
               "image header (  1.00 degrees)"));
    EXPECT_DOUBLE_EQ(k.PHISTART, 3.0);
    EXPECT_DOUBLE_EQ(k.PACKPHISTART[0], 0.0);
    EXPECT_EQ(k.PACKPHISTART.size(), 1u);
  }
  {
    HDR still;
    still.HDRPHIBEG = still.HDRPHIEND = 5.0;
    KeywordValues k;
    k.HEADERVALUES = true;
    Messages r;
    rav::images::take_header_values(k, still, pel, r.u, HeaderVariant::run, 1, 1, "img_001.img");
    EXPECT_TRUE(r.said(" Oscillation angle derived from image header is zero."));
  }
}

TEST(HeaderValues, DipTailRecordThroughOpenods) {
  suite_test::TempDir dir("diptail");
  // 4 records of 4 big-endian words, then a 1024-byte big-endian tail.
  std::vector<unsigned char> b;
  for (int k = 0; k < 16; ++k) {
    b.push_back(0);
    b.push_back(static_cast<unsigned char>(k));
  }
  std::vector<unsigned char> tail(1024, 0);
  auto put = [&](int word, const void* v) {
    unsigned char t[4];
    std::memcpy(t, v, 4);
    for (int i = 0; i < 4; ++i) tail[4 * (word - 1) + i] = t[3 - i];
  };
  const std::int32_t adc = 200, npix = 4;
  const float wave = 0.9f, dist = 180.0f, p0 = 20.0f, p1 = 21.5f;
  put(4, &adc);
  put(8, &npix);
  put(31, &wave);
  put(32, &dist);
  put(49, &p0);
  put(50, &p1);
  b.insert(b.end(), tail.begin(), tail.end());
  suite_test::write_bytes(dir / "dip_001.ipf", b);

  rav::images::ImageState s;
  Messages r;
  s.set.DIRNAMES = {dir.path().string() + "/"};
  s.set.IDENT = "dip";
  s.set.EXTENSION = "ipf";
  s.pel.set_scanner("DIP2", "12BIT");
  s.pel.NREC = s.pel.IYLEN = 4;
  s.pel.NBYTE = 8;
  s.keys.DIST = 15000.0;  // 150 mm given: differs from the tail's 180 mm
  int n = 1, mode = 1;
  bool packed = false, force = false;
  std::string name;
  rav::images::OPENODS(s, r.u, n, 1, mode, packed, name, force, 0);
  ASSERT_EQ(n, 1) << r.log.str();
  EXPECT_EQ(s.pel.IJBA[5], 5);  // words stored as read, bytes swapped
  EXPECT_EQ(s.pel.MODEL, "16BIT   ");
  EXPECT_NEAR(s.hdr.HDRWAVE, 0.9, 1e-6);
  EXPECT_NEAR(s.keys.WAVELENGTH, 0.9, 1e-6);
  EXPECT_TRUE(r.said(" Wavelength from image tailer   0.9000"));
  EXPECT_TRUE(
      r.said(" Input crystal to detector distance (150.00mm) does NOT agree with value in "
             "the image header (180.00mm)"));
  EXPECT_TRUE(
      r.said(" Start and end phi values for this image from image header are    20.00 and"
             "   21.50 degrees."));

  // DEBUG OPEN lists the tail record word by word: word 8 (the pixel count)
  // as an integer, word 31 (the wavelength) as a real.
  Messages rd;
  rd.u.DEBUGSW[rav::images::DEBUG_OPEN] = 1;
  n = 1;
  mode = 1;
  force = true;
  rav::images::OPENODS(s, rd.u, n, 1, mode, packed, name, force, 0);
  ASSERT_EQ(n, 1) << rd.log.str();
  const std::string dl = rd.log.str();
  const auto at_int = dl.find(" Tail record as integers elements 1-NITEM\n");
  const auto at_real = dl.find(" Tail record as reals elements 1-NITEM\n");
  ASSERT_NE(at_int, std::string::npos) << dl;
  ASSERT_NE(at_real, std::string::npos) << dl;
  EXPECT_NE(dl.find(" Tail record as characters 1-NITEM\n"), std::string::npos);
  const std::string first_ints = dl.substr(dl.find('\n', at_int) + 1, 120);
  EXPECT_EQ(first_ints.substr(36, 12), "         200");  // word 4
  EXPECT_EQ(first_ints.substr(84, 12), "           4");  // word 8
  // word 31 opens the fourth line of reals
  std::size_t line = dl.find('\n', at_real) + 1;
  for (int k = 0; k < 3; ++k) line = dl.find('\n', line) + 1;
  EXPECT_EQ(dl.substr(line, 24), "       0.900     180.000");

  // A tail record cut short: the error and the fatal stop.
  b.resize(b.size() - 100);
  suite_test::write_bytes(dir / "dip_001.ipf", b);
  Messages r2;
  n = 1;
  mode = 1;
  force = true;
  EXPECT_ANY_THROW(rav::images::OPENODS(s, r2.u, n, 1, mode, packed, name, force, 0));
  EXPECT_TRUE(r2.said(" Error trying to read tail record in image file."));
}

}  // namespace
