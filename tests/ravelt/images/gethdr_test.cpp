// Header decoding for each scanner type from small fixtures built from the
// formats' layouts: sizes, the byte-order decision, geometry values and the
// errors of damaged headers.
#include "ravelt/images/gethdr.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ravelt/core/units.hpp"
#include "test_support.hpp"
#include "tests/lib/imagefile/byte_fixtures.hpp"

namespace {

using rav::images::HDR;
using rav::images::PEL;
using Bytes = std::vector<unsigned char>;

using image_fixture::put_int;
using image_fixture::put_real;
// Pads the text with blanks up to size and never cuts it: a text longer than size is kept whole,
// so a short-file case needs a text below its size.
Bytes text_bytes(const std::string& s, std::size_t size) {
  Bytes b(s.begin(), s.end());
  if (b.size() < size) b.resize(size, ' ');
  return b;
}

// Holds everything GETHDR needs for one header, so a test sets fields, calls read and then checks
// pel, hdr, the counts and the log. pel and hdr are not reset by read, which lets a test preset a
// field such as IMGDEBUG or BYTESWAP. The counts start at -7, a value no test expects, so a count
// that GETHDR left unset shows up.
struct Reader {
  suite_test::TempDir dir{"hdr"};
  rav::core::Units u;
  std::ostringstream log;
  PEL pel;
  HDR hdr;
  int novfl = -7, nrecovfl = -7;
  // u keeps a pointer to the log member of this same object, so a Reader has to stay where it was
  // built.
  Reader() { u.log = &log; }
  // Writes bytes as the image file, opens it and returns the status of GETHDR: 0 for a usable
  // header, -1 when a record cannot be read, -2 when the content is refused. The scanner type and
  // nbyte go into pel before the call because they steer the decoding.
  int read(const char* scanner, const Bytes& bytes, int nbyte = 0, const char* model = "") {
    pel.set_scanner(scanner, model);
    pel.NBYTE = nbyte;
    const auto path = dir / "img";
    suite_test::write_bytes(path, bytes);
    rav::images::ImageFile f;
    // EXPECT rather than ASSERT: the fatal gtest macros return without a value and do not compile
    // in a function that returns int.
    EXPECT_TRUE(f.open(path.string()));
    return rav::images::GETHDR(pel, hdr, f, u, novfl, nrecovfl);
  }
  // Searches everything logged since the Reader was built, so a negative check needs a fresh
  // Reader.
  bool said(const std::string& text) const { return log.str().find(text) != std::string::npos; }
};

// Builds an old-style plate header with the size in the first two words. The length is one row of
// 2-byte pixels but at least 4000 bytes: 3000 pixels give 6000 bytes, while 50 pixels still give
// 4000. No pixel size is written, so GETHDR has to derive it from nrec.
Bytes mar_old(std::int32_t nrec, bool swap, std::int32_t novfl = 0, float wave = 1.0f) {
  Bytes b(static_cast<std::size_t>(std::max(4000, 2 * nrec)), 0);
  put_int(b, 0, nrec, swap);
  put_int(b, 4, nrec, swap);
  put_int(b, 16, novfl, swap);
  put_real(b, 76, wave, swap);
  put_real(b, 80, 150.5f, swap);
  put_real(b, 84, 10.0f, swap);
  put_real(b, 88, 11.0f, swap);
  return b;
}

TEST(Gethdr, MarPlateOldHeaderInBothByteOrders) {
  for (bool swap : {false, true}) {
    Reader r;
    // 1001 is the first count that needs a third block of 500; 1000 would still give (999 div 500)
    // + 1 = 2.
    ASSERT_EQ(r.read("MAR ", mar_old(2000, swap, 1001), 4000), 0);
    EXPECT_EQ(r.hdr.BYTESWAP, swap ? 1 : 0);
    EXPECT_EQ(r.said("Image will be byte swapped"), swap);
    EXPECT_EQ(r.pel.NREC, 2000);
    EXPECT_EQ(r.pel.IYLEN, 2000);
    EXPECT_EQ(r.novfl, 1001);
    EXPECT_EQ(r.nrecovfl, 3);  // (1000 div 500) + 1
    EXPECT_DOUBLE_EQ(r.hdr.HDRWAVE, 1.0);
    EXPECT_NEAR(r.hdr.HDRDIST, 150.5, 1e-6);
    EXPECT_NEAR(r.hdr.HDRPHIEND, 11.0, 1e-6);
    // 2000 pixels of 0.15 mm span 300 mm, the same width as the 3000 pixels of 0.10 mm checked
    // below.
    EXPECT_DOUBLE_EQ(r.hdr.HDRPIXEL, 0.15);
  }
  Reader r;  // a wavelength outside 0.2..2.0 leaves distance and phi at 0
  ASSERT_EQ(r.read("MAR ", mar_old(3000, false, 0, 2.5f), 6000), 0);
  // No overflows must give no records: the formula for the 1001 case would give 1 for a count of
  // 0, so zero needs its own treatment.
  EXPECT_EQ(r.nrecovfl, 0);
  EXPECT_DOUBLE_EQ(r.hdr.HDRDIST, 0.0);
  EXPECT_DOUBLE_EQ(r.hdr.HDRPHIBEG, 0.0);
  EXPECT_DOUBLE_EQ(r.hdr.HDRPIXEL, 0.10);
}

TEST(Gethdr, MarPlateNewHeader) {
  Bytes b(4096, 0);
  // 1234 in the first word marks the new layout; the size then comes from the second word.
  put_int(b, 0, 1234);
  put_int(b, 4, 1200);
  put_int(b, 24, 150);  // pixel X, micrometres
  put_int(b, 28, 150);
  put_int(b, 32, 979200);  // wavelength 1e-6 A
  put_int(b, 36, 200000);  // distance, micrometres
  put_int(b, 40, 5000);    // phi start, millidegrees
  put_int(b, 44, 6000);
  Reader r;
  ASSERT_EQ(r.read("MAR ", b, 2400), 0);
  // The scanner was set with an empty model, so this name comes from GETHDR, padded with blanks to
  // eight characters.
  EXPECT_EQ(r.pel.MODEL, "M345    ");
  EXPECT_EQ(r.pel.NREC, 1200);
  EXPECT_EQ(r.pel.IYLEN, 1200);
  EXPECT_NEAR(r.hdr.HDRPIXEL, 0.15, 1e-9);
  EXPECT_NEAR(r.hdr.HDRWAVE, 0.9792, 1e-9);
  EXPECT_NEAR(r.hdr.HDRDIST, 200.0, 1e-9);
  EXPECT_NEAR(r.hdr.HDRPHIBEG, 5.0, 1e-9);
  EXPECT_NEAR(r.hdr.HDRPHIEND, 6.0, 1e-9);
}

TEST(Gethdr, DamagedBinaryHeaders) {
  struct Case {
    const char* what;
    const char* scanner;
    const char* model;
    Bytes bytes;
    int nbyte;
    int status;
    const char* text;
  };
  // The marker word is right here, so the refusal has to come from the size alone.
  Bytes new_huge(4096, 0);
  put_int(new_huge, 0, 1234);
  put_int(new_huge, 4, 90000);
  Bytes raxis_bad(1600, 0);
  // 50 is too small as it stands and 838860800 when reversed, so neither byte order gives a usable
  // size.
  put_int(raxis_bad, 788, 50);
  Bytes marccd_bad(2048, 0);
  put_int(marccd_bad, 1052, 99);
  const std::vector<Case> cases = {
      {"bad first word", "MAR ", "", mar_old(50, false), 100, -2,
       "The number of pixels in the X direction must be 1200"},
      {"short record", "MAR ", "", Bytes(60, 0), 100, -1,
       "Error trying to read header record in image file for scanner type:MAR"},
      {"size beyond the store", "MAR ", "", new_huge, 2400, -2, "IXWDTH"},
      {"R-AXIS size", "RAXI", "RAXIS", raxis_bad, 1600, -2,
       "The number of pixels in the X direction is unreasonable."},
      {"MAR CCD flag", "MARC", "", marccd_bad, 2048, -2, "Is this really a MAR CCD image ?"},
  };
  for (const auto& c : cases) {
    // A new Reader for each case keeps the message of one case from satisfying the next.
    Reader r;
    EXPECT_EQ(r.read(c.scanner, c.bytes, c.nbyte, c.model), c.status) << c.what;
    EXPECT_TRUE(r.said(c.text)) << c.what << "\n" << r.log.str();
  }
  // The fatal report gives the size word in both byte orders (50 reversed is
  // 0x32000000 = 838860800), after its title.
  Reader r;
  ASSERT_EQ(r.read("MAR ", mar_old(50, false), 100), -2);
  EXPECT_TRUE(
      r.said("\n\n **** FATAL ERROR ****\n The number of pixels in the X direction must be"));
  EXPECT_TRUE(
      r.said(" The number from the first word of the header record is              50\n"
             " with original byte order or       838860800\n with swapped byte order\n"));
  // When neither byte order gives a usable size, no swap may be announced.
  EXPECT_FALSE(r.said("Image will be byte swapped"));
}

TEST(Gethdr, RaxisHeaders) {
  Bytes b(1600, 0);
  put_int(b, 788, 1900, true);
  put_int(b, 772, 1900, true);
  // 4000 bytes per record less 2 * 1900 for the pixels leaves the 200 expected in NEXTRA.
  put_int(b, 784, 3800 + 200, true);
  Reader r;
  ASSERT_EQ(r.read("RAXI", b, 0, "RAXIS"), 0);
  EXPECT_EQ(r.hdr.BYTESWAP, 1);
  EXPECT_EQ(r.pel.NREC, 1900);
  EXPECT_EQ(r.hdr.NEXTRA, 200);

  Bytes b4(1600, 0);
  put_int(b4, 788, 3000);
  put_int(b4, 772, 3000);
  put_real(b4, 292, 1.5418f);
  put_real(b4, 344, 250.0f);
  put_real(b4, 524, 0.0f);
  put_real(b4, 528, 0.5f);
  Reader r4;
  // The record length at 784 stays zero here, and this model must still be accepted. The
  // tolerances of 1e-6 allow for values such as 1.5418 that a float cannot hold exactly.
  ASSERT_EQ(r4.read("RAXI", b4, 0, "RAXISIV"), 0);
  EXPECT_EQ(r4.hdr.BYTESWAP, 0);
  EXPECT_NEAR(r4.hdr.HDRWAVE, 1.5418, 1e-6);
  EXPECT_NEAR(r4.hdr.HDRDIST, 250.0, 1e-6);
  EXPECT_NEAR(r4.hdr.HDRPHIEND, 0.5, 1e-6);
}

TEST(Gethdr, BraceTextHeaders) {
  const std::string torv =
      "{\nHEADER_BYTES=  512;\nSIZE1=1152;\nSIZE2=1152;\nPIXEL_SIZE=0.0816;\n"
      "PHI=10.0;\nOSC_RANGE=1.0;\nDISTANCE=120.5;\nWAVELENGTH=1.0332;\nBYTE_ORDER=big_endian;\n}\n";
  Reader r;
  ASSERT_EQ(r.read("TORV", text_bytes(torv, 512 + 64)), 0);
  EXPECT_EQ(r.pel.IYLEN, 1152);
  EXPECT_EQ(r.pel.NREC, 1152);
  EXPECT_NEAR(r.hdr.HDRPIXEL, 0.0816, 1e-9);
  EXPECT_NEAR(r.hdr.HDRPHIBEG, 10.0, 1e-9);
  // The end is not in the text: it is PHI plus OSC_RANGE, 10.0 + 1.0.
  EXPECT_NEAR(r.hdr.HDRPHIEND, 11.0, 1e-9);
  EXPECT_NEAR(r.hdr.HDRDIST, 120.5, 1e-9);
  // Big-endian pixels need swapping just on a little-endian host, so the expected value depends on
  // the machine running the test.
  EXPECT_EQ(r.hdr.BYTESWAP, rav::images::host_little_endian() ? 1 : 0);

  std::string little = torv;
  little.replace(little.find("big_endian"), 10, "little_endian");
  Reader r2;
  // Preset to 1 so that on a little-endian host the expected 0 must be written by GETHDR and
  // cannot be a leftover default.
  r2.hdr.BYTESWAP = 1;
  ASSERT_EQ(r2.read("TORV", text_bytes(little, 600)), 0);
  EXPECT_EQ(r2.hdr.BYTESWAP, rav::images::host_little_endian() ? 0 : 1);

  // A header of 1024 bytes: the second part is read and the pixels follow it.
  std::string longer = "{\nHEADER_BYTES= 1024;\n";
  for (int i = 0; i < 40; ++i) longer += "PAD=0123456789;\n";  // past byte 512
  // The 40 lines of 16 characters put these keys at offset 662, so they are found only if the
  // second part is read. The unequal sizes also show that SIZE1 goes to IYLEN and SIZE2 to NREC,
  // which the square image above cannot tell.
  longer += "SIZE1=10;\nSIZE2=20;\n}";
  Reader r3;
  Bytes lb = text_bytes(longer, 1024);
  lb.push_back(0x5a);
  ASSERT_EQ(r3.read("TORV", lb), 0);
  EXPECT_EQ(r3.pel.IYLEN, 10);
  EXPECT_EQ(r3.pel.NREC, 20);

  const std::string sbc =
      "{\nHEADER_BYTES=512;\nSIZE1=3072;\nSIZE2=3072;\nBEAMLINE_NAME=BL19;\n"
      "DETECTOR_NAMES=CCD_;\nBL19ROTATION_START=30.0;\nBL19ROTATION_END=30.5;\n"
      "CCD_GONIO_VALUES=0.0 12.5 0.0 0.0 0.0 175.0;\nSCAN_WAVELENGTH=0.9794;\n"
      "SOURCE_POLARZ=0.9;\n}";
  Reader r4;
  // Some keys are built from other values: BEAMLINE_NAME gives the prefix of BL19ROTATION_START
  // and DETECTOR_NAMES that of CCD_GONIO_VALUES. Of the six goniostat values the second is
  // two-theta and the sixth the distance.
  ASSERT_EQ(r4.read("SBC1", text_bytes(sbc, 512)), 0);
  EXPECT_NEAR(r4.hdr.HDRPHIBEG, 30.0, 1e-9);
  EXPECT_NEAR(r4.hdr.HDRPHIEND, 30.5, 1e-9);
  EXPECT_NEAR(r4.hdr.HDRDIST, 175.0, 1e-9);
  EXPECT_NEAR(r4.hdr.HDRTWOTHETA, 12.5, 1e-9);
  EXPECT_NEAR(r4.hdr.HDRWAVE, 0.9794, 1e-9);
  EXPECT_NEAR(r4.hdr.HDRPOLAR, 0.9, 1e-9);
  // The text has no pixel size, so it follows from the image size: 3072 pixels give 0.06836 here,
  // and 1536 give twice that in the debug listing.
  EXPECT_NEAR(r4.hdr.HDRPIXEL, 0.06836, 1e-9);
}

TEST(Gethdr, DamagedTextHeaders) {
  struct Case {
    const char* what;
    const char* scanner;
    std::string text;
    std::size_t size;
    int status;
    const char* message;
  };
  std::string lips_no_end = "{\nDIM_1=100\nDIM_2=100\n";
  // The limits are tried closely: 20001 bytes is one above the 20000 allowed and needs 5001
  // four-byte words, and the beamline name has 11 characters against 10. The files of 100 bytes
  // end before the first read is complete, hence -1 and not -2.
  const std::vector<Case> cases = {
      {"no terminator", "TORV", "{\nSIZE1=10;\nSIZE2=10" + std::string(400, 'x'), 512, -2,
       "**** ERROR READING HEADER ****"},
      {"header beyond the buffer", "TORV", "{\nHEADER_BYTES=30000;\n}", 512, -2,
       "The image header has   30000 bytes but the maximum allowed is  20000"},
      {"SBC1 header beyond the buffer", "SBC1", "{\nHEADER_BYTES=20001;\n}", 512, -2,
       "Change the parameter MAXHEAD to at least   5001"},
      {"beamline name of 11 characters", "SBC1", "{\nBEAMLINE_NAME=ABCDEFGHIJK;\n}", 512, -2,
       "The beamline name (ABCDEFGHIJK) in the image header is more than 10 characters,"},
      {"LIPS without closing brace", "LIPS", lips_no_end, 2000, -2,
       "Terminator  \"}\" not found in first  2000 bytes of header"},
      {"LIPS short file", "LIPS", "{\nDIM_1=5\n}", 100, -1, "Error trying to read header"},
      {"TORV short file", "TORV", "{\n", 100, -1, "Error trying to read header"},
  };
  for (const auto& c : cases) {
    Reader r;
    EXPECT_EQ(r.read(c.scanner, text_bytes(c.text, c.size)), c.status) << c.what;
    EXPECT_TRUE(r.said(c.message)) << c.what << "\n" << r.log.str();
  }
  // More lines than NHLMAX.
  std::string many = "{\n";
  for (int i = 0; i < 1000; ++i) many += "\n";
  Reader r;
  // The brace is at offset 1002, within the 2000 bytes searched, so the refusal comes from the
  // 1001 line ends and not from a missing terminator.
  EXPECT_EQ(r.read("LIPS", text_bytes(many + "}", 2000)), -2);
  EXPECT_TRUE(r.said("for a maximum oF 1000. Change parameter NHLMAX in subroutine gethdr."));
}

TEST(Gethdr, SeparatorTextHeader) {
  const std::string lips =
      "{\nDIM_1 = 300\nDIM_2 = 200\nPIXSIZE = 100\nBYTEORDER = HIGHBYTEFIRST\n}\n";
  Bytes b = text_bytes(lips, 2000 + 600);
  Reader r;
  ASSERT_EQ(r.read("LIPS", b), 0);
  EXPECT_EQ(r.pel.IYLEN, 300);
  EXPECT_EQ(r.pel.NREC, 200);
  EXPECT_NEAR(r.hdr.HDRPIXEL, 0.1, 1e-12);
  EXPECT_EQ(r.hdr.BYTESWAP, rav::images::host_little_endian() ? 1 : 0);
  // The header length counts the newline after the closing brace, 68 bytes here, although the file
  // is padded with blanks far beyond it.
  EXPECT_EQ(r.hdr.HEADBYTES, static_cast<int>(lips.size()));
}

TEST(Gethdr, MarCcdHeader) {
  // Axis 2 is a known axis and 9 is not. For 9 the header is still accepted, but a message is
  // logged and axis 4 is used instead.
  for (int axis : {2, 9}) {
    Bytes b(2048 + 16, 0);
    put_int(b, 1052, 1234, true);
    put_int(b, 1104, 2048, true);
    put_int(b, 1108, 1024, true);
    put_int(b, 1112, 2, true);
    // Pixel sizes are in nanometres: 79000 becomes 0.079 mm. X and Y differ so that a mix-up of
    // the two words fails.
    put_int(b, 1796, 79000, true);
    put_int(b, 1800, 80000, true);
    put_int(b, 1804, 10000, true);
    put_int(b, 1932, 100000, true);  // 1.0 A
    put_int(b, 1720, 150000, true);
    put_int(b, 1692, 3000, true);  // two-theta 3 degrees
    put_int(b, 1756, axis, true);
    // The start angle of axis i lies at 1692 + 4 * i, in millidegrees, with two-theta at index 0.
    put_int(b, 1692 + 8, 45000, true);   // axis 2
    put_int(b, 1692 + 16, 90000, true);  // axis 4
    put_int(b, 1760, 1000, true);
    Reader r;
    ASSERT_EQ(r.read("MARC", b), 0);
    EXPECT_EQ(r.hdr.BYTESWAP, 1);
    EXPECT_EQ(r.pel.NREC, 2048);
    EXPECT_EQ(r.pel.IYLEN, 1024);
    EXPECT_NEAR(r.hdr.HDRPIXEL, 0.079, 1e-9);
    EXPECT_NEAR(r.hdr.HDRPIXELY, 0.080, 1e-9);
    EXPECT_EQ(r.hdr.HDRNULLPIX, 10);
    EXPECT_NEAR(r.hdr.HDRWAVE, 1.0, 1e-9);
    EXPECT_NEAR(r.hdr.HDRDIST, 150.0, 1e-9);
    EXPECT_NEAR(r.hdr.HDRTWOTHETA, 3.0, 1e-9);
    const double start = axis == 2 ? 45.0 : 90.0;
    EXPECT_NEAR(r.hdr.HDRPHIBEG, start, 1e-9);
    // The end is the start plus the range at 1760: 46 degrees for axis 2 and 91 for the fallback.
    EXPECT_NEAR(r.hdr.HDRPHIEND, start + 1.0, 1e-9);
    EXPECT_EQ(r.said("Unrecognised rotation axis in header"), axis == 9);
  }
}

// Calls GETHDR directly instead of through Reader::read, because the position of the open file is
// what is checked and read keeps its file to itself.
TEST(Gethdr, OtherTypesSkipHeaderRecords) {
  Reader r;
  r.hdr.NHEADREC = 2;
  Bytes b(3 * 8, 0);
  b[16] = 0x77;
  r.pel.set_scanner("UNK ", "");
  r.pel.NBYTE = 8;
  const auto path = r.dir / "img";
  suite_test::write_bytes(path, b);
  rav::images::ImageFile f;
  ASSERT_TRUE(f.open(path.string()));
  ASSERT_EQ(rav::images::GETHDR(r.pel, r.hdr, f, r.u, r.novfl, r.nrecovfl), 0);
  // Two header records of 8 bytes are skipped, which leaves the file at the first pixel record.
  EXPECT_EQ(f.tell(), 16);
  r.hdr.NHEADREC = 5;
  // Five records need 40 bytes and the file has 24, so the skip must fail as a read error.
  EXPECT_EQ(rav::images::GETHDR(r.pel, r.hdr, f, r.u, r.novfl, r.nrecovfl), -1);
}

TEST(Gethdr, DebugListings) {
  Reader r;
  // Set before read, which leaves hdr alone, so the listing is already on while the header is
  // decoded.
  r.hdr.IMGDEBUG = true;
  ASSERT_EQ(r.read("MAR ", mar_old(2000, false, 7), 4000), 0);
  // The fifth integer is the word at offset 16, the overflow count of 7, which fills a single
  // overflow record.
  EXPECT_TRUE(
      r.said(" Header record as integers\n Items    1 -    5        2000        2000"
             "           0           0           7\n"));
  EXPECT_TRUE(r.said(" Header record as characters"));
  EXPECT_TRUE(r.said(" NOVFL=       7 NRECOVFL=   1"));
  EXPECT_TRUE(
      r.said(" Distance:  150.50  Wavelength:  1.0000  Phi start   10.00  Phi end:   11.00"));

  // The summaries of the R-AXIS, beamline brace and MAR CCD headers.
  Bytes raxis(1600, 0);
  put_int(raxis, 788, 1900);
  put_int(raxis, 772, 1900);
  put_int(raxis, 784, 3800 + 200);
  Reader ra;
  ra.hdr.IMGDEBUG = true;
  ASSERT_EQ(ra.read("RAXI", raxis, 0, "RAXIS"), 0);
  EXPECT_TRUE(
      ra.said(" From Header Record In Image\n NREC=  1900 IYLEN=  1900 Nextra=   200\n"
              " Byte-Swapping 0\n Distance:    0.00"));
  EXPECT_TRUE(ra.said("  Phi Start    0.00  Phi End:    0.00"));

  const std::string sbc =
      "{\nHEADER_BYTES=512;\nSIZE1=1536;\nSIZE2=1536;\nBEAMLINE_NAME=BL1;\n"
      "BL1ROTATION_START=2.0;\nBL1ROTATION_END=3.0;\nSOURCE_POLARZ=0.9;\n}";
  Reader rs;
  rs.hdr.IMGDEBUG = true;
  ASSERT_EQ(rs.read("SBC1", text_bytes(sbc, 512)), 0);
  // The text stops before the swap value, so the check does not depend on it.
  EXPECT_TRUE(rs.said(" Pixel size 0.13672 mm Beam polarisation  0.900\n Byte-swapping "));
  EXPECT_TRUE(rs.said("  Phi start    2.00  Phi end:    3.00\n Twotheta    0.00\n"));

  Bytes marc(2048, 0);
  put_int(marc, 1052, 1234);
  put_int(marc, 1104, 1024);
  put_int(marc, 1108, 1024);
  put_int(marc, 1112, 2);
  put_int(marc, 1796, 79000);  // pixel size, nanometres
  put_int(marc, 1692, 12500);  // two-theta, millidegrees
  put_int(marc, 1756, 3);      // rotation axis: goniostat value 4
  put_int(marc, 1704, 40000);  // its start, millidegrees
  put_int(marc, 1760, 1000);   // rotation range
  Reader rm;
  rm.hdr.IMGDEBUG = true;
  ASSERT_EQ(rm.read("MARC", marc), 0);
  EXPECT_TRUE(rm.said(" NREC=  1024 IYLEN=  1024 LREC=  2048\n  Byte-swapping 0\n"));
  EXPECT_TRUE(rm.said("  Phi start   40.00  Phi end:   41.00\n"));
  // The Y size was never written to the fixture and is listed as zero, not copied from X.
  EXPECT_TRUE(rm.said(" Pixel size in X 0.07900 Pixel size in Y 0.00000 Two theta   12.50"));
  // The four angles from 1692 on: two-theta first, then the rotation axis with index 3 in fourth
  // place.
  EXPECT_TRUE(rm.said("    12.500     0.000     0.000    40.000"));
}

}  // namespace
