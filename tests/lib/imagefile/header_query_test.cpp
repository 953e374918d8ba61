// The program header_query on fixtures of every header kind it knows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "byte_fixtures.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;
using Bytes = std::vector<unsigned char>;

// Builds the header by hand, so the fixtures do not depend on the library's own writer. The length
// is fixed at 512, so the entries must fit into that; the resize would cut off a longer text.
Bytes keyword_image(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string t = "{\nHEADER_BYTES=  512;\n";
  for (const auto& [k, v] : entries) t += k + "=" + v + ";\n";
  t += "}";
  t.resize(512 + 64, ' ');  // header and a few pixel bytes
  return Bytes(t.begin(), t.end());
}

using image_fixture::put_int;
using image_fixture::put_real;

struct Query {
  std::string fixture;
  // The item comes first and may be followed by a detector name. With no arguments at all the
  // program prints the distance.
  std::vector<std::string> args;
  // The exact standard output, with number of decimals and line feed. It is empty where nothing
  // may be printed.
  std::string out;
  int status;
};

// Runs header_query with the fixture file as its standard input.
suite_test::RunResult run(const std::string& file, const std::vector<std::string>& args) {
  // The "sh" in the list becomes $0 and the file $1. After the shift the remaining arguments are
  // the program and its own arguments. With exec the program takes the place of the shell, so the
  // status returned is its own.
  std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"",
                                   "sh",      file, suite_test::bin_path("header_query")};
  argv.insert(argv.end(), args.begin(), args.end());
  return suite_test::run_program(argv);
}

// SetUp runs before each test, so each one starts with a directory and a fixture map of its own.
class ImgHeaderQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The beam is given in millimetres here. 94.0 / 0.0816 = 1151.96 is printed for the detector
    // "other"; without a name half a pixel is added, giving 1152.46. beam_r is counted from the
    // far side: 5000 - 30.0 / 0.0816 + 0.5 = 4632.85, against 367.65 for "other".
    fixtures_["smv"] = keyword_image({{"DISTANCE", "150.0"},
                                      {"SIZE1", "4096"},
                                      {"SIZE2", "5000"},
                                      {"BEAM_CENTER_X", "94.0"},
                                      {"BEAM_CENTER_Y", "30.0"},
                                      {"PIXEL_SIZE", "0.0816"},
                                      {"OSC_START", "10"},
                                      {"OSC_RANGE", "0.5"},
                                      {"WAVELENGTH", "1.5418"}});
    // Two values in one entry: the first PIXEL_SIZE belongs to SIZE1, the second to SIZE2, which
    // is also the fast one (rastersizef 0.2, imsizef 2000). BEAM_POSITION is printed as it stands,
    // without division by the pixel size.
    fixtures_["yw"] = keyword_image({{"PIXEL_SIZE", "0.1 0.2"},
                                     {"DETNAME", "Yw_"},
                                     {"SIZE1", "1000"},
                                     {"SIZE2", "2000"},
                                     {"DIST", "99.5"},
                                     {"THETA", "12"},
                                     {"BEAM_POSITION", "11.5 22.5"}});
    // MAR image plate, newer layout.
    Bytes mar(2400, 0);
    // Integers in fixed units: 150 reads as 0.1500, 1541800 as 1.5418 and 200000 as 200.000. The
    // words at 40 and 44 are the two ends of the rotation, so deltaphi is (1000 - 0) / 1000 =
    // 1.000.
    put_int(mar, 0, 1234);
    put_int(mar, 4, 2300);
    put_int(mar, 24, 150);
    put_int(mar, 28, 150);
    put_int(mar, 32, 1541800);
    put_int(mar, 36, 200000);
    put_int(mar, 40, 0);
    put_int(mar, 44, 1000);
    // Stored before the text is added below. This copy has no beam centre, so the program falls
    // back to half the image size, 2300 / 2 = 1150.
    fixtures_["marnew"] = mar;
    // The second CENTER line stands after END and must not be used. X is reported as beam_s and Y
    // as beam_r. The copy leaves out the closing NUL.
    const char centre[] = "REMARK x\nCENTER X 1100.5 Y 1200.25\nEND\nCENTER X 1 Y 2\n";
    std::memcpy(mar.data() + 52, centre, sizeof centre - 1);
    fixtures_["marcentre"] = mar;
    // Older layout written on a host of the other byte order.
    for (bool rev : {false, true}) {
      // The same values are written in both byte orders and have to give the same answers, so the
      // program must find out the order from the header itself. deltaphi is 2.5 - 1.0 = 1.500, and
      // beam_r is centre_y.
      Bytes old(2400, 0);
      put_int(old, 0, 2000, rev);
      put_int(old, 4, 2000, rev);
      put_real(old, 52, 0.15f, rev);    // p_r
      put_real(old, 60, 0.15f, rev);    // p_x
      put_real(old, 64, 0.2f, rev);     // p_y
      put_real(old, 68, 1000.0f, rev);  // centre_x
      put_real(old, 72, 1010.0f, rev);  // centre_y
      put_real(old, 76, 0.9f, rev);     // lambda
      put_real(old, 80, 200.0f, rev);   // distance
      put_real(old, 84, 1.0f, rev);     // phi_start
      put_real(old, 88, 2.5f, rev);     // phi_end
      put_real(old, 92, 3.0f, rev);     // omega
      fixtures_[rev ? "marold_rev" : "marold"] = old;
    }
    // The first word is 100 and the rest is zero, which passes for neither layout. The program
    // prints nothing and ends with 255, with or without the name MAR.
    Bytes badmar(2400, 0);
    put_int(badmar, 0, 100);
    fixtures_["marbad"] = badmar;
    // The 100 bytes end inside the header. The status is 255 when MAR is named and 1 when the kind
    // has to be guessed.
    fixtures_["short"] = Bytes(100, 0);
    for (bool rev : {false, true}) {
      // Scales differ by field: 150000 is the distance 150.000, 79000 the raster 0.0790 and 100000
      // the wavelength 1.0000. deltaphi comes from 1500 - 1000, which is 0.500.
      Bytes ccd(4096, 0);
      put_int(ccd, 1104, 2048, rev);
      put_int(ccd, 1108, 1024, rev);
      put_int(ccd, 1664, 0, rev);
      put_int(ccd, 1668, 102400, rev);
      put_int(ccd, 1672, 51200, rev);
      put_int(ccd, 1692, 5000, rev);
      put_int(ccd, 1708, 1000, rev);
      put_int(ccd, 1720, 150000, rev);
      put_int(ccd, 1740, 1500, rev);
      // Unlike the value at 1800, so the expected 0.0790 shows which of the two rastersize takes.
      put_int(ccd, 1796, 79000, rev);
      put_int(ccd, 1800, 80000, rev);
      put_int(ccd, 1932, 100000, rev);
      fixtures_[rev ? "ccd_rev" : "ccd"] = ccd;
    }
    for (bool rev : {false, true}) {
      Bytes rx(1024, 0);
      // The type is printed as "RAXIS4": the hyphen and the blanks at the end are dropped.
      std::memcpy(rx.data(), "R-AXIS4   ", 10);
      put_real(rx, 292, 1.5418f, rev);
      put_real(rx, 344, 100.0f, rev);
      put_real(rx, 524, 0.0f, rev);
      put_real(rx, 528, 0.5f, rev);
      put_real(rx, 540, 150.0f, rev);
      put_real(rx, 544, 151.0f, rev);
      put_real(rx, 548, 0.0f, rev);
      put_real(rx, 556, 5.0f, rev);
      put_real(rx, 776, 0.1f, rev);
      put_real(rx, 780, 0.1f, rev);
      // In the host-order fixture this length makes both sizes come out as 0, while reals such as
      // twotheta still read correctly, so the order of the integers is judged apart from that of
      // the reals.
      put_int(rx, 784, 6000, rev);
      put_int(rx, 788, 3000, rev);
      fixtures_[rev ? "raxis_rev" : "raxis"] = rx;
    }
    Bytes tiff(300, 0);
    // The mark of a little-endian TIFF file. The directory starts at byte 8 with its entry count,
    // and the entries follow from byte 10.
    std::memcpy(tiff.data(), "II*\0", 4);
    tiff[4] = 8;
    tiff[8] = 3;  // three entries
    // Fills the 12-byte directory entry k: tag, type, count, then value or offset. Entry 2 starts
    // at 10 + 24 = 34 and ends at 46, well before the text at 100. The lambda writes into the
    // variable tiff, whatever that holds at the time.
    auto entry = [&](int k, int tag, int type, std::uint32_t count, std::uint32_t value) {
      std::size_t e = 10 + 12 * k;
      tiff[e] = tag & 0xFF;
      tiff[e + 1] = tag >> 8;
      tiff[e + 2] = type;
      put_int(tiff, e + 4, static_cast<std::int32_t>(count));
      put_int(tiff, e + 8, static_cast<std::int32_t>(value));
    };
    const char text[] = "CHIP type TH1K\nHBIN = 2\nRange=0.25\n";
    // Tags 256 and 257 are width and height. The program reports the height as imsize, so the
    // expected answers are 2048 and then 1024.
    entry(0, 256, 3, 1, 1024);
    entry(1, 257, 3, 1, 2048);
    // The text does not fit into the four value bytes, so the entry holds its offset, 100.
    entry(2, 36870, 2, sizeof text - 1, 100);
    std::memcpy(tiff.data() + 100, text, sizeof text - 1);
    fixtures_["tiff"] = tiff;
    // Keeps the good bytes while tiff itself is changed, because entry can write to nothing else.
    // The changed tiff, whose text lies at 100000 in a file of 300 bytes, is stored as "tiff_far",
    // and the good bytes are then put back.
    Bytes tiff_far = tiff;
    entry(2, 36870, 2, 50, 100000);
    fixtures_["tiff_far"] = tiff;
    tiff = tiff_far;
    // The first two bytes are now "MI", which is no TIFF byte order, so the file is refused with
    // status 1.
    tiff[0] = 'M';
    fixtures_["tiff_mm"] = tiff;
    for (auto& [name, bytes] : fixtures_) {
      suite_test::write_bytes(dir_ / name, bytes);
    }
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  TempDir dir_{"hq"};
  // The key is also the file name inside dir_.
  std::map<std::string, Bytes> fixtures_;
};

TEST_F(ImgHeaderQuery, EveryItemOfEveryKind) {
  // Status 0 with no output means that the header kind has no value for the item, as with the TIFF
  // distance. Status 1 is an unknown item or a header not recognised, 255 a MAR header that cannot
  // be used.
  const Query cases[] = {
      {"smv", {}, "150.000\n", 0},
      {"smv", {"imsize"}, "4096\n", 0},
      {"smv", {"imsize2"}, "0\n", 0},  // 5000 is out of range
      {"smv", {"type"}, "Lu210\n", 0},
      {"smv", {"beam_s"}, "1152.46\n", 0},
      {"smv", {"beam_s", "NONE"}, "1152.46\n", 0},
      {"smv", {"beam_s", "other"}, "1151.96\n", 0},
      {"smv", {"beam_r"}, "4632.85\n", 0},
      {"smv", {"beam_r", "other"}, "367.65\n", 0},
      {"smv", {"endphi"}, "10.500\n", 0},
      {"smv", {"deltaphi"}, "0.500\n", 0},
      {"smv", {"startphi"}, "10.000\n", 0},
      {"smv", {"wavelength"}, "1.5418\n", 0},
      {"smv", {"twotheta"}, "0.000\n", 0},
      {"smv", {"rastersize"}, "0.0816\n", 0},
      {"smv", {"distance", "TORV_Lumeral"}, "150.000\n", 0},
      {"yw", {"rastersize1"}, "0.1000\n", 0},
      {"yw", {"rastersize2"}, "0.2000\n", 0},
      {"yw", {"rastersizef"}, "0.2000\n", 0},
      {"yw", {"rastersizes"}, "0.1000\n", 0},
      {"yw", {"imsize"}, "1000\n", 0},
      {"yw", {"imsizef"}, "2000\n", 0},
      {"yw", {"type"}, "Yw\n", 0},
      {"yw", {"distance"}, "99.500\n", 0},
      {"yw", {"lift"}, "12.000\n", 0},
      {"yw", {"beam_r"}, "11.50\n", 0},
      {"yw", {"beam_s"}, "22.50\n", 0},
      {"marnew", {"imsize"}, "2300\n", 0},
      {"marnew", {"beam_r"}, "1150.00\n", 0},
      {"marnew", {"beam_s", "MAR"}, "1150.00\n", 0},
      {"marnew", {"distance"}, "200.000\n", 0},
      {"marnew", {"wavelength"}, "1.5418\n", 0},
      {"marnew", {"rastersize2"}, "0.1500\n", 0},
      {"marnew", {"deltaphi"}, "1.000\n", 0},
      {"marnew", {"twotheta"}, "0.000\n", 0},
      {"marnew", {"type", "MAR_IP"}, "pck\n", 0},
      {"marcentre", {"beam_s"}, "1100.50\n", 0},
      {"marcentre", {"beam_r"}, "1200.25\n", 0},
      {"marold", {"distance"}, "200.000\n", 0},
      {"marold_rev", {"distance"}, "200.000\n", 0},
      {"marold_rev", {"rastersize2"}, "0.2000\n", 0},
      {"marold_rev", {"beam_r"}, "1010.00\n", 0},
      {"marold", {"deltaphi"}, "1.500\n", 0},
      {"marold", {"lift"}, "3.000\n", 0},
      {"marold", {"imsize2"}, "2000\n", 0},
      {"marold", {"type"}, "image\n", 0},
      {"marold", {"twotheta"}, "0.000\n", 0},
      {"ccd", {"distance", "MAR_CCD"}, "150.000\n", 0},
      {"ccd_rev", {"distance", "MAR_CCD"}, "150.000\n", 0},
      {"ccd_rev", {"imsize2", "MAR_CCD"}, "1024\n", 0},
      {"ccd", {"rastersize", "MAR_CCD"}, "0.0790\n", 0},
      {"ccd", {"wavelength", "MAR_CCD"}, "1.0000\n", 0},
      {"ccd", {"beam_s", "MAR_CCD"}, "102.40\n", 0},
      {"ccd", {"beam_r", "MAR_CCD"}, "51.20\n", 0},
      {"ccd", {"deltaphi", "MAR_CCD"}, "0.500\n", 0},
      {"ccd", {"twotheta", "MAR_CCD"}, "5.000\n", 0},
      {"ccd", {"type", "MAR_CCD"}, "ccd\n", 0},
      {"smv", {"type", "MAR_CCD"}, "", 1},  // too short for a MAR CCD header
      {"raxis", {"imsize", "R-axis"}, "0\n", 0},
      // A record length above 5000 reads as the other byte order.
      {"raxis", {"imsize2", "R-axis"}, "0\n", 0},
      {"raxis_rev", {"imsize2", "R-axis"}, "3000\n", 0},
      {"raxis_rev", {"distance", "R-axis"}, "100.000\n", 0},
      {"raxis_rev", {"wavelength", "R-axis"}, "1.5418\n", 0},
      {"raxis", {"twotheta", "R-axis"}, "5.000\n", 0},
      {"raxis", {"beam_s", "R-axis"}, "150.00\n", 0},
      {"raxis", {"type", "R-axis"}, "RAXIS4\n", 0},
      {"tiff", {"imsize", "Princeton_CCD"}, "2048\n", 0},
      {"tiff", {"imsize2", "Princeton_CCD"}, "1024\n", 0},
      {"tiff", {"rastersize", "Princeton_CCD"}, "0.1018\n", 0},
      {"tiff", {"deltaphi", "Princeton_CCD"}, "0.250\n", 0},
      {"tiff", {"distance", "Princeton_CCD"}, "", 0},
      {"tiff_far", {"deltaphi", "Princeton_CCD"}, "", 1},
      {"tiff_mm", {"imsize", "Princeton_CCD"}, "", 1},
      {"marbad", {"distance"}, "", 255},
      {"marbad", {"distance", "MAR"}, "", 255},
      {"short", {"distance", "MAR"}, "", 255},
      {"short", {"distance"}, "", 1},
      {"smv", {"nonsense"}, "", 1},
  };
  for (const auto& c : cases) {
    auto r = run(path(c.fixture), c.args);
    std::string label = c.fixture;
    for (const auto& a : c.args) label += " " + a;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.status, c.status) << label << ": " << r.err;
  }
  // The last case of the table once more, now for the wording on standard error.
  auto r = run(path("smv"), {"nonsense"});
  EXPECT_EQ(r.err, "header_query: unrecognized argument: nonsense\n");
}

TEST_F(ImgHeaderQuery, RaxisRecognisedByFileSize) {
  Bytes rx = fixtures_["raxis_rev"];
  // The size is 6000 x 3001: 3000 records of 6000 bytes and one more for the header. No detector
  // name is given, so the size has to lead the program to the right kind.
  rx.resize(18006000, 0);
  suite_test::write_bytes(dir_ / "big", rx);
  auto r = run(path("big"), {"imsize2"});
  EXPECT_EQ(r.out, "3000\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
