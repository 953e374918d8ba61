// Image naming, finding, waiting and reading into the store: names from
// identifier, template and directories; the wait with an image that never
// appears; record files, packed files, pairs of slots, overload records, the
// unpacked copy, and damaged files that must give errors without writing
// outside the store.
#include "ravelt/images/openods.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pack_image.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/limits.hpp"
#include "ravelt/images/image_file.hpp"
#include "test_support.hpp"

namespace {

using rav::images::ImageState;
using suite_test::TempDir;

// Gives each test its own image state and a temporary directory as the only image directory. Log
// and standard output share one stream, so said() finds a message whichever unit it went to. The
// sleep hook only adds up the seconds, which lets the waiting tests finish at once and check how
// long the wait would have been.
struct Fixture {
  TempDir dir{"openods"};
  rav::core::Units u;
  std::ostringstream log;
  ImageState s;
  int sleeps = 0;
  Fixture() {
    u.log = &log;
    u.stdout_ = &log;
    s.sleep_seconds = [this](int n) { sleeps += n; };
    s.set.DIRNAMES = {dir.path().string() + "/"};
  }
  bool said(const std::string& t) const { return log.str().find(t) != std::string::npos; }
  // Opens image n in `mode`; returns the resulting n.
  int open(int n, int mode = 1, bool force = false) {
    // OPENODS changes n in place: it comes back as the image number on success or as a status such
    // as IMAGE_MISSING. Since n is a copy here, the result is returned, and the name and packed
    // flag are kept for the test to look at.
    bool packed = false;
    std::string name;
    rav::images::OPENODS(s, u, n, 1, mode, packed, name, force, 0);
    last_name = name;
    last_packed = packed;
    return n;
  }
  std::string last_name;
  bool last_packed = false;
  std::string path(const std::string& f) const { return (dir / f).string(); }
};

TEST(ImageNames, TemplatesAndPlainNames) {
  struct Case {
    const char* prefix;
    const char* suffix;
    int ndigit, n;
    bool err;
    const char* name;
  };
  // A number wider than the template is an error, as 1000 is for three digits. A digit count of 1
  // is the exception: 123456 is written in full without padding, and only the ten-digit number is
  // refused. Trailing blanks of prefix and suffix are dropped.
  const Case cases[] = {
      {"lyso_", ".img", 3, 7, false, "lyso_007.img"},
      {"lyso_", ".img", 3, 999, false, "lyso_999.img"},
      {"lyso_", ".img", 3, 1000, true, ""},
      {"x", "", 1, 123456, false, "x123456"},
      {"x", "", 1, 1234567890, true, ""},
      {"run2/a_  ", ".cbf  ", 5, 42, false, "run2/a_00042.cbf"},
      {"", ".osc", 9, 1, false, "000000001.osc"},
  };
  for (const auto& c : cases) {
    std::string name;
    bool err = false;
    rav::images::TEMPLNAME(c.prefix, c.suffix, c.ndigit, c.n, name, err);
    EXPECT_EQ(err, c.err) << c.n;
    if (!c.err) {
      EXPECT_EQ(name, c.name);
    }
  }
  EXPECT_EQ(rav::images::plain_image_name("", "lyso", '_', 7, "pck     "), "lyso_007.pck");
  // A plain name has room for three digits and no error flag, so 1000 shows as stars.
  EXPECT_EQ(rav::images::plain_image_name("/d/", "lyso", '-', 1000, "img"), "/d/lyso-***.img");
  EXPECT_EQ(rav::images::plain_image_name("", "prec", '_', 12, "img", 'B'), "prec_012B.img");  // film B of a pack

  std::string text = "keep";
  bool err = true;
  rav::images::FMTZERO(4, 12, text, err);
  EXPECT_EQ(text, "0012");
  EXPECT_FALSE(err);
  rav::images::FMTZERO(2, 123, text, err);
  EXPECT_TRUE(err);
  text = "keep";
  // A width of 10 leaves the text alone and is not reported as an error. The flag was still true
  // from the call before, so this also shows that FMTZERO clears it.
  rav::images::FMTZERO(10, 1, text, err);
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(err);

  std::string n1 = "image_001.img";
  rav::images::IMGNAME(5, n1);
  EXPECT_EQ(n1, "image_005.img");
  // Without a number and extension to replace, the name must come back unchanged.
  std::string n2 = "noext";
  rav::images::IMGNAME(5, n2);
  EXPECT_EQ(n2, "noext");
}

TEST(OpenImage, TemplateTooNarrowForTheNumber) {
  Fixture f;
  f.s.set.TEMPLFLAG = true;
  f.s.set.NDIGIT = 3;
  f.s.set.TPREFIX = "lyso_";
  f.s.set.TSUFFIX = ".img";
  // The error is reported through n, not by an exception, so the caller has to compare the number
  // it gets back.
  EXPECT_EQ(f.open(1000), rav::images::IMAGE_MISSING);
  EXPECT_TRUE(f.said(" ***** ERROR *****"));
  EXPECT_TRUE(f.said(" Image number    1000 is not compatable with supplied TEMPLATE"));
  EXPECT_TRUE(f.said(" which only allows  3 digits."));
}

TEST(OpenImage, WaitForAnImageThatNeverAppears) {
  struct Case {
    double minutes;
    int seconds_slept;
  };
  // The wait is a whole number of five-second sleeps, and the total is twice that when the image
  // never appears. One minute is 12 sleeps, so 2 * 12 * 5 = 120 seconds. For 0.2 minutes the 12
  // seconds hold only 2 full sleeps, so 20 seconds in total. Zero means no sleep and no waiting
  // message.
  for (const Case c : {Case{1.0, 2 * 12 * 5}, Case{0.0, 0}, Case{0.2, 2 * 2 * 5}}) {
    Fixture f;
    f.s.set.IDENT = "lyso";
    f.s.set.WAITTIME = c.minutes;
    EXPECT_EQ(f.open(3), rav::images::IMAGE_MISSING);
    EXPECT_EQ(f.sleeps, c.seconds_slept) << c.minutes;
    EXPECT_EQ(f.said("Waiting for image to be ready"), c.minutes != 0.0);
    EXPECT_TRUE(f.said(" **** ERROR ****"));
    EXPECT_TRUE(f.said(" Image FILE " + f.path("lyso_003.image") + " DOES NOT EXIST"));
  }
  // Size-only requests name their purpose.
  Fixture f;
  f.s.set.IDENT = "lyso";
  EXPECT_EQ(f.open(3, 2), rav::images::IMAGE_MISSING);
  EXPECT_TRUE(f.said("Trying to open image file to get image size but image FILE "));
}

TEST(OpenImage, WaitEndsWhenTheImageAppears) {
  Fixture f;
  f.s.set.IDENT = "lyso";
  f.s.set.EXTENSION = "pck";
  f.s.set.WAITTIME = 1.0;
  const std::int16_t img[6] = {1, 2, 3, 4, 5, 6};
  // This hook replaces the one of the fixture, so it must keep counting itself. It writes the file
  // during the twelfth sleep, when the total reaches 60 seconds, and OPENODS has to find it
  // without sleeping again.
  f.s.sleep_seconds = [&](int n) {
    f.sleeps += n;
    if (f.sleeps == 60) kyp::pack_word_image(img, 3, 2, f.path("lyso_004.pck"));
  };
  // the display's status box says what is going on; its events are
  // handled after every sleep
  std::vector<std::string> box;
  int pumps = 0;
  // A negative code stands for clearing the box. Recording that as text lets one comparison check
  // the messages, their order and that none is repeated.
  f.s.status_box = [&](int code, const std::string& t) {
    box.push_back(code < 0 ? "(cleared)" : t);
  };
  f.s.pump_events = [&] { ++pumps; };
  EXPECT_EQ(f.open(4), 4);
  EXPECT_EQ(f.sleeps, 60);
  // One call for each five-second sleep: 60 / 5 = 12.
  EXPECT_EQ(pumps, 12);
  EXPECT_EQ(f.s.pel.IJBA[5], 6);
  EXPECT_EQ(box, (std::vector<std::string>{"Waiting for next image", "Reading image", "(cleared)"}));
}

TEST(OpenImage, PackedImageFromTheSecondDirectory) {
  Fixture f;
  TempDir other("openods2");
  f.s.set.DIRNAMES = {f.dir.path().string() + "/", other.path().string() + "/"};
  f.s.set.IDENT = "lyso";
  f.s.set.EXTENSION = "pck";
  std::vector<std::int16_t> img(30 * 20);
  // The values run from -4000 to 599 * 37 - 4000 = 18163, so they fit in 16 bits and include
  // negative words, which must come through the packing unchanged.
  for (std::size_t k = 0; k < img.size(); ++k) img[k] = static_cast<std::int16_t>(k * 37 - 4000);
  kyp::pack_word_image(img.data(), 30, 20, (other / "lyso_007.pck").string());
  EXPECT_EQ(f.open(7), 7);
  EXPECT_TRUE(f.last_packed);
  EXPECT_EQ(f.last_name, (other / "lyso_007.pck").string());
  EXPECT_TRUE(f.said(" This is a packed image file"));
  EXPECT_EQ(f.s.pel.NREC, 20);
  EXPECT_EQ(f.s.pel.IYLEN, 30);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), f.s.pel.IJBA.begin()));
  EXPECT_EQ(f.s.SLOTNAME1, f.last_name);

  // The same file again without force is not read again.
  std::vector<std::int16_t> zeros(img.size(), 0);
  // The file is overwritten with zeros so that the store tells whether it was read. Without force
  // the old pixel remains; with force it becomes 0.
  kyp::pack_word_image(zeros.data(), 30, 20, (other / "lyso_007.pck").string());
  EXPECT_EQ(f.open(7, 0), 7);
  EXPECT_EQ(f.s.pel.IJBA[1], img[1]);
  EXPECT_EQ(f.open(7, 0, true), 7);
  EXPECT_EQ(f.s.pel.IJBA[1], 0);
}

// A "MAR " record file: header record of 2n bytes (old layout), n records of
// n unsigned 16-bit values, then overload entries (address, value).
std::vector<unsigned char> mar_record_file(int n, const std::vector<std::uint16_t>& pix,
                                           const std::vector<std::int32_t>& ovfl) {
  // Builds the file in the byte order of the machine, since words and pixels are copied as they
  // lie in memory. The header record has the same length as a pixel record, 2n bytes, and is zero
  // after its five words.
  std::vector<unsigned char> b(2 * static_cast<std::size_t>(n), 0);
  // The fifth word, at byte 16, counts overload entries, and each entry takes two values, hence
  // the division by 2. The damaged-file test overwrites the second and fifth words, so their
  // places matter.
  const std::int32_t words[5] = {n, n, 2 * n, n, static_cast<std::int32_t>(ovfl.size() / 2)};
  std::memcpy(b.data(), words, sizeof words);
  const auto* p = reinterpret_cast<const unsigned char*>(pix.data());
  b.insert(b.end(), p, p + 2 * pix.size());
  const auto* o = reinterpret_cast<const unsigned char*>(ovfl.data());
  b.insert(b.end(), o, o + 4 * ovfl.size());
  return b;
}

// The same file in the other byte order (the layout the image library's
// MAR decoder takes: big-endian on this machine).
std::vector<unsigned char> swapped_mar(std::vector<unsigned char> b, int n, std::size_t npix) {
  // Only the five header words need swapping because the rest of the header is zero. Pixels are
  // swapped in twos and overloads in fours, so the three parts must be handled separately. The
  // argument is a copy, and the caller's bytes stay as they were.
  rav::images::swap4_bytes(b.data(), 20);
  const std::size_t pix_at = 2 * static_cast<std::size_t>(n);
  rav::images::swap2_bytes(b.data() + pix_at, 2 * npix);
  const std::size_t ovfl_at = pix_at + 2 * npix;
  rav::images::swap4_bytes(b.data() + ovfl_at, b.size() - ovfl_at);
  return b;
}

TEST(OpenImage, RecordPlatesInBothByteOrdersInvertedOrNotWithOverloads) {
  // MAR sizes start at 1200: a 1200 x 1200 plate with a few marked pixels.
  const int n = 1200;
  std::vector<std::uint16_t> pix(static_cast<std::size_t>(n) * n, 10);
  // Values above 32767 do not fit a signed word and are stored as minus an eighth: (40000 + 4) div
  // 8 = 5000.
  pix[0] = 40000;                                       // record 1, pixel 1 -> -5000
  pix[static_cast<std::size_t>(n) * (n - 1) + 5] = 77;  // last record, pixel 6
  // Overload addresses (1-based, line-major): record 3 pixel 3, and the last
  // pixel of record 2.
  const std::vector<std::int32_t> ovfl = {2 * n + 3, 300000, 2 * n, 50000};
  const auto little = mar_record_file(n, pix, ovfl);
  for (bool big : {false, true}) {
    for (int invert : {0, 1}) {
      Fixture f;
      f.s.set.IDENT = "mar";
      f.s.set.INVERTX = invert;
      f.s.hdr.NHEADREC = 1;
      f.s.pel.set_scanner("MAR ", "");
      // Records are 2 * 1200 = 2400 bytes, the length of the header record as well.
      f.s.pel.NBYTE = 2 * n;
      suite_test::write_bytes(f.dir / "mar_001.image",
                              big ? swapped_mar(little, n, pix.size()) : little);
      ASSERT_EQ(f.open(1), 1) << f.log.str();
      EXPECT_EQ(f.said("Image will be byte swapped"), big);
      const auto& s = f.s.pel.IJBA;
      auto at = [&](int rec, int px) {  // file record and pixel, from 0
        // Inversion reverses the order of the records but not the pixels within them: record 0 is
        // stored as record 1199. Overloads must follow their record, which the last two checks
        // below cover.
        const int stored = invert ? n - 1 - rec : rec;
        return s[static_cast<std::size_t>(stored) * n + px];
      };
      EXPECT_EQ(at(0, 0), -5000) << big << invert;
      EXPECT_EQ(at(n - 1, 5), 77);
      EXPECT_EQ(at(0, 1), 10);
      EXPECT_EQ(at(2, 2), -32768);  // min(300000, 262143) -> -(262147 div 8)
      // (50000 + 4) div 8 = 6250, stored negative.
      EXPECT_EQ(at(1, n - 1), -6250);
    }
  }
}

TEST(OpenImage, OverloadDebugListingGivesRecordPixelAndReplacedWord) {
  const int n = 1200;
  std::vector<std::uint16_t> pix(static_cast<std::size_t>(n) * n, 10);
  Fixture f;
  f.s.set.IDENT = "mar";
  f.s.hdr.NHEADREC = 1;
  f.u.DEBUGSW[rav::images::DEBUG_OPEN] = 1;  // DEBUG OPEN
  f.s.pel.set_scanner("MAR ", "");
  f.s.pel.NBYTE = 2 * n;
  // The image is otherwise 10 throughout, so the last number of the listing must be 10, the word
  // the overload replaces.
  suite_test::write_bytes(f.dir / "mar_001.image", mar_record_file(n, pix, {2 * n + 3, 300000}));
  ASSERT_EQ(f.open(1), 1) << f.log.str();
  // Address 2403 is record 3, pixel 3, stored at position 2403 over the word 10.
  EXPECT_TRUE(
      f.said(" Overload at pixel    2403 value  300000\n"
             " IPIX,IREC,JPIX,INVPIX,IODOLD   2403      3      3   2403     10"))
      << f.log.str().substr(0, 2000);
}

// Two images are held at a time, the current one and the next, which are needed together to add
// partials. Going on by one image keeps the slot already read and loads only the new image into
// the other.
TEST(OpenImage, SummedPartialsKeepTwoSlots) {
  Fixture f;
  f.s.set.IDENT = "p";
  f.s.set.EXTENSION = "pck";
  f.s.set.SUMPART = true;
  for (int k = 10; k <= 12; ++k) {
    // Each image is filled with its own number, so one word tells which image a slot holds.
    const std::vector<std::int16_t> img(6, static_cast<std::int16_t>(k));
    kyp::pack_word_image(img.data(), 3, 2, f.path("p_0" + std::to_string(k) + ".pck"));
  }
  // The size is known only once the first image is read.
  EXPECT_EQ(f.open(10, 1), 10);
  EXPECT_EQ(f.s.pel.ISTART, 0);
  EXPECT_EQ(f.s.pel.IJBA[0], 10);
  // An image has 2 records of 3 pixels, so the second slot begins at word 6.
  EXPECT_EQ(f.s.pel.IJBA[6], 11);
  EXPECT_EQ(f.open(11, 0), 11);
  // ISTART counts records: slot 2 starts after the 2 records of slot 1. Image 12 has taken the
  // place of image 10 there.
  EXPECT_EQ(f.s.pel.ISTART, 2);  // slot 2 (image 11) is current
  EXPECT_EQ(f.s.pel.IJBA[0], 12);
  EXPECT_EQ(f.s.pel.IJBA[6], 11);
  // The next pair's second image is missing: summation is switched off.
  EXPECT_EQ(f.open(12, 0), 12);
  EXPECT_FALSE(f.s.set.SUMPART);
  EXPECT_TRUE(
      f.said("Required for adding partials does not exist, so partial summation has been "
             "turned off"));
}

TEST(OpenImage, DamagedFilesStopWithoutWritingOutsideTheStore) {
  const int n = 1200;
  std::vector<std::uint16_t> pix(static_cast<std::size_t>(n) * n, 10);
  const auto good = mar_record_file(n, pix, {});
  const auto big_good = swapped_mar(good, n, pix.size());
  struct Case {
    const char* what;
    const char* scanner;
    std::vector<unsigned char> bytes;
    const char* ext;
    const char* message;
  };
  // The second header word claims 9000, far more than the data holds, so the size has to be
  // refused before any record is stored.
  std::vector<unsigned char> wide = good;
  const std::int32_t huge = 9000;
  std::memcpy(wide.data() + 4, &huge, 4);
  // The address lies 50 records past the last pixel of the image.
  std::vector<unsigned char> ovfl_far = mar_record_file(n, pix, {n * n + 50 * n, 1000});
  // The header is changed to promise 3 overloads although none follow the pixels.
  std::vector<unsigned char> ovfl_short = mar_record_file(n, pix, {});
  const std::int32_t count = 3;
  std::memcpy(ovfl_short.data() + 16, &count, 4);
  std::vector<std::int16_t> small(64 * 64);
  // The products wrap round in 16 bits, so neighbouring pixels differ widely and pack badly. This
  // gives a long stream, and cutting 20 bytes off its end loses pixels.
  for (std::size_t k = 0; k < small.size(); ++k) small[k] = static_cast<std::int16_t>(k * 7919);
  const auto packed = kyp::pack_words_to_bytes(small.data(), 64, 64, 1);
  // A packed header with no data after it: the refusal has to come from the sizes alone.
  std::string big_head = "\nCCP4 packed image, X: 9000, Y: 9000\n";
  const std::vector<Case> cases = {
      {"truncated records",
       "MAR ",
       {good.begin(), good.begin() + good.size() / 2},
       "image",
       "Error trying to read record number"},
      {"header size beyond the store", "MAR ", wide, "image", "IXWDTH"},
      {"overload records missing", "MAR ", ovfl_short, "image",
       "Error trying to read overload record  1 in image file."},
      {"truncated plate in the other byte order",
       "MAR ",
       {big_good.begin(), big_good.end() - 1000},
       "image",
       "truncated MAR image"},
      {"truncated packed stream",
       "MAR ",
       {packed.begin(), packed.end() - 20},
       "pck",
       "is truncated"},
      {"packed image larger than the store",
       "MAR ",
       {big_head.begin(), big_head.end()},
       "pck",
       "IXWDTH"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.s.set.IDENT = "bad";
    f.s.set.EXTENSION = c.ext;
    f.s.hdr.NHEADREC = 1;
    f.s.pel.set_scanner(c.scanner, "");
    f.s.pel.NBYTE = 2 * n;
    suite_test::write_bytes(f.dir / (std::string("bad_001.") + c.ext), c.bytes);
    bool stopped = false;
    // A damaged file may end in either exception. For a ProgramStop the message is already in the
    // log, while an InputError carries it along, so it is added to the log here and one check
    // serves both.
    try {
      f.open(1);
    } catch (const rav::core::ProgramStop& s) {
      // A stop with status 0 would be a normal end of the program, so it does not count.
      stopped = s.status != 0;
    } catch (const rav::core::InputError& e) {
      stopped = true;
      f.log << e.where() << " " << e.what();
    }
    EXPECT_TRUE(stopped) << c.what;
    EXPECT_TRUE(f.said(c.message)) << c.what << "\n" << f.log.str();
  }
  // An overload address outside the image is ignored with a message.
  Fixture f;
  f.s.set.IDENT = "far";
  f.s.hdr.NHEADREC = 1;
  f.s.pel.NBYTE = 2 * n;
  suite_test::write_bytes(f.dir / "far_001.image", ovfl_far);
  // A bad overload address costs only that overload; the image itself is still opened.
  EXPECT_EQ(f.open(1), 1);
  EXPECT_TRUE(f.said("lies outside the image; ignored"));
  // Online with the display, a read error comes back as a status.
  Fixture g;
  g.s.set.IDENT = "bad";
  g.s.set.ONLINE_DISPLAY = true;
  g.s.hdr.NHEADREC = 1;
  g.s.pel.NBYTE = 2 * n;
  // 5000 bytes hold the header record and one pixel record of 2400 bytes each, so reading breaks
  // off 200 bytes into the second pixel record. With the display online this must not throw, since
  // nothing here catches it.
  suite_test::write_bytes(g.dir / "bad_001.image", {good.begin(), good.begin() + 5000});
  EXPECT_EQ(g.open(1), rav::images::IMAGE_READ_ERROR);
}

TEST(OpenImage, UnpackedCopyOfAPackedImage) {
  Fixture f;
  f.s.set.IDENT = "lyso";
  f.s.set.EXTENSION = "pck";
  // A negative word stands for eight times its size: -5000 unpacks to 40000 and -1 to 8. Positive
  // words, up to 32767, are copied as they are.
  const std::int16_t img[6] = {0, 100, -5000, 32767, -8192, -1};
  kyp::pack_word_image(img, 3, 2, f.path("lyso_007.pck"));
  ASSERT_EQ(f.open(7), 7);
  rav::images::WRUNPK(f.s, f.u, 7, f.last_name);
  EXPECT_TRUE(f.said(" Writing unpacked image   7 to file: " + f.path("lyso_007.image")));
  // -8192 stands for 65536, one more than the file can hold.
  EXPECT_TRUE(f.said(" Number of pixels with values greater than 65535:      1"));
  const auto out = suite_test::read_bytes(f.dir / "lyso_007.image");
  ASSERT_EQ(out.size(), 6u + 12u);  // a header record of 2 * 3 bytes, then 6 words
  std::int32_t nrec = 0;
  std::memcpy(&nrec, out.data(), 4);
  EXPECT_EQ(nrec, 2);
  std::uint16_t px[6];
  std::memcpy(px, out.data() + 6, 12);
  // -8192 gives 65536, which is held at 65535 and counted in the message above.
  const std::uint16_t expect[6] = {0, 100, 40000, 32767, 65535, 8};
  EXPECT_TRUE(std::equal(px, px + 6, expect));
}

TEST(OpenImage, FlipWithBias) {
  // The middle record stays in place but still gets the bias. Its -4096 stands for 32768, so the
  // bias must be added to the decoded value: 32778 div 8 = 4097, stored as -4097. 32760 was a
  // plain word and passes 32767 only through the bias, becoming -4096.
  std::int16_t img[6] = {1, 2, 3, -4096, 32760, 6};  // 3 records of 2
  rav::images::FLIPREC(img, 3, 2, 10);
  // Records 1 and 3 exchange; every pixel gets the bias, large sums re-encoded.
  const std::int16_t expect[6] = {-((32760 + 10) / 8), 16, 13, -((32768 + 10) / 8), 11, 12};
  EXPECT_TRUE(std::equal(img, img + 6, expect));
}

TEST(OpenImage, ByteOrderToggleTiffAndPackFiles) {
  // A headerless "UNK " record file of 2 records of 2 pixels in the other
  // byte order: BSWA (the toggle) makes it read right.
  Fixture f;
  f.s.set.IDENT = "raw";
  f.s.pel.set_scanner("UNK ", "");
  f.s.pel.NREC = 2;
  f.s.pel.IYLEN = 2;
  f.s.pel.NBYTE = 4;
  f.s.set.BYTESWAPTOGGLE = 1;
  // Each pair has its high byte first, so without the toggle the first word would read as 256
  // instead of 1.
  suite_test::write_bytes(f.dir / "raw_001.image", {0, 1, 0, 2, 0x9c, 0x40, 0, 4});
  ASSERT_EQ(f.open(1), 1);
  EXPECT_EQ(f.s.pel.IJBA[0], 1);
  EXPECT_EQ(f.s.pel.IJBA[1], 2);
  EXPECT_EQ(f.s.pel.IJBA[2], -5000);  // 0x9c40 = 40000
  EXPECT_EQ(f.s.pel.IJBA[3], 4);

  // "CCD1" files go through the TIFF reader.
  Fixture t;
  t.s.set.IDENT = "ccd";
  t.s.set.EXTENSION = "tif";
  t.s.pel.set_scanner("CCD1", "");
  t.s.pel.NREC = 1;
  t.s.pel.IYLEN = 3;
  // There is no TIFF mark, so the pixels start at byte 0. The last pair, low byte first, is 0x9c40
  // = 40000.
  suite_test::write_bytes(t.dir / "ccd_001.tif", {7, 0, 8, 0, 0x40, 0x9c});
  ASSERT_EQ(t.open(1), 1);
  EXPECT_EQ(t.s.pel.IJBA[2], -5000);
  EXPECT_TRUE(t.said("This is not a TIFF file, but will try to read it anyway"));

  // Films in one pack file (SEPFILES off): records are loaded on demand.
  Fixture p;
  p.s.set.IDENT = "pack";
  p.s.set.SEPFILES = false;
  p.s.pel.set_scanner("UNK ", "");
  p.s.pel.NREC = 2;
  p.s.pel.IYLEN = 2;
  p.s.pel.NBYTE = 4;
  // two films of 2 x 2 little-endian words: 1..4 and 5..8
  suite_test::write_bytes(p.dir / "pack_001.image",
                          {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0});
  int n = 1, mode = 1;
  bool packed = false, force = false;
  std::string name;
  // Called directly because the fixture's open() asks for film 1, and this needs film 2, which
  // starts after the 2 * 4 bytes of film 1.
  rav::images::OPENODS(p.s, p.u, n, 2, mode, packed, name, force, 0);
  ASSERT_EQ(n, 1);
  rav::images::LOADREC(p.s, p.u, 1);
  // Records and pixels count from 1 within the chosen film: record 1 of film 2 is 5 6, and record
  // 2 is 7 8. GETPIX looks at the record loaded last, so LOADREC has to come first.
  EXPECT_EQ(rav::images::GETPIX(p.s.pel, 2), 6);
  rav::images::LOADREC(p.s, p.u, 2);
  EXPECT_EQ(rav::images::GETPIX(p.s.pel, 1), 7);
}

TEST(OpenImage, DebugListingOfRecords) {
  Fixture f;
  f.s.set.IDENT = "dbg";
  f.s.set.EXTENSION = "pck";
  f.u.DEBUGSW[rav::images::DEBUG_OPEN] = 1;  // DEBUG OPEN 2: two pixels listed per record
  f.u.DEBUGLEVEL[rav::images::DEBUG_OPEN] = 2;
  std::vector<std::int16_t> img(3 * 8);
  // Pixels are numbered through the image, so record 4 of 3 pixels begins at 3 * 3 = 9 and record
  // 8 at 7 * 3 = 21. Level 2 lists the first two of each three.
  for (int k = 0; k < 24; ++k) img[k] = static_cast<std::int16_t>(k);
  kyp::pack_word_image(img.data(), 3, 8, f.path("dbg_001.pck"));
  ASSERT_EQ(f.open(1), 1);
  EXPECT_TRUE(f.said(" About to store image, idtmp=     1"));
  EXPECT_TRUE(f.said(" Pixel values for pixels    1 to    2 in stripe    4\n     9    10\n"));
  EXPECT_TRUE(f.said(" in stripe    8\n    21    22\n"));
}

TEST(OpenImage, RawValuesPerScannerType) {
  // Headerless files of one record of four values; "FUJI" and "DIP2" files
  // are big-endian, the others little-endian.
  struct Case {
    const char* scanner;
    const char* model;
    int bias;
    std::vector<std::uint16_t> raw;
    std::vector<std::int16_t> words;
  };
  // MAR and UNK values above 32767 are stored as minus an eighth after the bias: 32760 + 10 =
  // 32770 gives -4096. FUJI words are logarithmic, and the four results fit 10 to the power 4v /
  // 1023. DIP2 and MD words keep their bit pattern, so 65535 is -1. The DIP2 bias leaves -1 alone
  // and stops at 32767: 32760 + 40 would be 32800.
  const std::vector<Case> cases = {
      {"MAR ", "", 0, {5, 32767, 40000, 65535}, {5, 32767, -5000, -8192}},
      {"MAR ", "", 10, {5, 32760, 40000, 65535}, {15, -4096, -5001, -8193}},
      {"UNK ", "", 0, {0, 1, 32768, 9}, {0, 1, -4096, 9}},
      {"FUJI", "", 0, {0, 1023, 512, 256}, {1, 10000, 100, 10}},
      {"DIP2", "12BIT", 0, {5, 65535, 32767, 0x8000}, {5, -1, 32767, -32768}},
      {"DIP2", "12BIT", 40, {5, 65535, 32760, 0}, {45, -1, 32767, 40}},
      {"MD  ", "", 0, {7, 65535, 0x8001, 3}, {7, -1, -32767, 3}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.s.set.IDENT = "raw";
    f.s.set.BIAS = c.bias;
    f.s.pel.set_scanner(c.scanner, c.model);
    f.s.pel.NREC = 1;
    f.s.pel.IYLEN = 4;
    f.s.pel.NBYTE = 8;
    const bool big = std::string(c.scanner) == "FUJI" || std::string(c.scanner) == "DIP2";
    std::vector<unsigned char> b;
    for (std::uint16_t v : c.raw) {
      const unsigned char lo = v & 0xff, hi = v >> 8;
      b.push_back(big ? hi : lo);
      b.push_back(big ? lo : hi);
    }
    if (std::string(c.scanner) == "DIP2") b.resize(b.size() + 1024, 0);  // tail record
    suite_test::write_bytes(f.dir / "raw_001.image", b);
    ASSERT_EQ(f.open(1), 1) << c.scanner << f.log.str();
    // Only the four pixels are compared; for DIP2 the zeros added at the end must not disturb
    // them.
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(f.s.pel.IJBA[k], c.words[k]) << c.scanner << " bias " << c.bias << " value " << k;
  }
}

TEST(OpenImage, RaxisRecordsDropTheirExtraBytes) {
  // Header: 500 records of 2 pixels, records of 8 bytes (4 extra).
  const int nrec = 500;
  std::vector<unsigned char> b(1600, 0);
  // Two pixels take 4 of the 8 bytes in a record, which leaves the 4 extra bytes expected in
  // NEXTRA.
  const std::int32_t n = nrec, ylen = 2, reclen = 8;
  std::memcpy(b.data() + 788, &n, 4);
  std::memcpy(b.data() + 772, &ylen, 4);
  std::memcpy(b.data() + 784, &reclen, 4);
  for (int i = 0; i < nrec; ++i) {
    // The two 99s fill the extra bytes. If they were stored as pixels, record 7 would begin at
    // word 28 and not at 14, and the checks below would fail.
    const std::int16_t rec[4] = {static_cast<std::int16_t>(i), -3, 99, 99};
    const auto* p = reinterpret_cast<const unsigned char*>(rec);
    b.insert(b.end(), p, p + 8);
  }
  Fixture f;
  f.s.set.IDENT = "rx";
  f.s.set.EXTENSION = "osc";
  f.s.hdr.NHEADREC = 1;
  f.s.pel.set_scanner("RAXI", "RAXIS");
  f.s.pel.NBYTE = 0;  // header record of 1600 bytes, pixel records of 2 * IYLEN
  suite_test::write_bytes(f.dir / "rx_001.osc", b);
  ASSERT_EQ(f.open(1), 1) << f.log.str();
  EXPECT_EQ(f.s.hdr.NEXTRA, 4);
  EXPECT_EQ(f.s.pel.IJBA[2 * 7], 7);
  EXPECT_EQ(f.s.pel.IJBA[2 * 7 + 1], -3);
  // The last record is checked too, since an error in the record length grows with each record.
  EXPECT_EQ(f.s.pel.IJBA[2 * (nrec - 1)], nrec - 1);
}

}  // namespace
