// The first-image header check over synthetic headers of every type, in
// both byte orders, with damaged ones that must give "no header".
#include "header_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "keyword_header.hpp"
#include "mar_header.hpp"

namespace {

using kyg::HeaderGeometry;

// Builds small image headers in memory, hands their bytes to the header reader and compares the
// geometry and the single values it returns. A builder per format fills a zeroed Buf at fixed
// offsets, with the byte order chosen once in the constructor, so the same numbers can be written
// both ways. Each test passes the bytes through item(), which returns one numbered value and fills
// the HeaderGeometry given to it. Offsets are not checked against the buffer's size, so a Buf must
// be large enough before anything is written.
struct Buf {
  std::string b;
  bool big_endian = false;
  explicit Buf(size_t n, bool be = false) : b(n, '\0'), big_endian(be) {}
  // The value is made unsigned first so that negative numbers shift predictably. For example, 1234
  // (0x04D2) is stored as 00 00 04 D2 in big-endian order and as D2 04 00 00 in little-endian
  // order.
  void i32(size_t off, std::int32_t v) {
    std::uint32_t u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
      b[off + static_cast<size_t>(i)] =
          static_cast<char>(big_endian ? (u >> (24 - 8 * i)) & 0xff : (u >> (8 * i)) & 0xff);
  }
  void i16(size_t off, int v) {
    b[off] = static_cast<char>(big_endian ? (v >> 8) & 0xff : v & 0xff);
    b[off + 1] = static_cast<char>(big_endian ? v & 0xff : (v >> 8) & 0xff);
  }
  // Copies the float's bit pattern into an integer so that i32 can order its bytes: 1.0f is
  // 0x3F800000 and becomes 3F 80 00 00 in big-endian order.
  void f32(size_t off, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    i32(off, static_cast<std::int32_t>(u));
  }
};

// Item 0 is used where only the geometry matters. The return value starts at -1 and says nothing
// certain about success; a test that needs the reader's status must pass got.
float item(int code, const std::string& bytes, int it, HeaderGeometry& g, int* got = nullptr) {
  float r = -1;
  std::string dtype;
  const int ok = kyg::header_from_bytes(code, bytes, it, g, &r, &dtype);
  if (got) *got = ok;
  return r;
}

std::string keyword(const std::vector<std::pair<std::string, std::string>>& kv) {
  kyp::KeywordHeader h;
  for (auto& [k, v] : kv) h.put(k, v);
  h.pad(512);
  return std::string(h.bytes());
}

TEST(HeaderCheck, KeywordHeaderValuesAndFallbacks) {
  HeaderGeometry g;
  const std::string h = keyword({{"SIZE1", "1000"},
                                 {"SIZE2", "1200"},
                                 {"PIXEL_SIZE", "0.1 0.2"},
                                 {"BEAM_POSITION", "100 200"},
                                 {"WAVE", "0.9"},
                                 {"DISTANCE", "120"},
                                 {"TYPE", "unsigned_short"}});
  int got = 0;
  item(1, h, 0, g, &got);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(g.headerbytes, 512);
  EXPECT_EQ(g.npixfast, 1000);
  EXPECT_EQ(g.npixslow, 1200);
  EXPECT_FLOAT_EQ(g.rasterfast, 0.1f);
  EXPECT_FLOAT_EQ(g.rasterslow, 0.2f);
  EXPECT_FLOAT_EQ(item(1, h, 1, g), 0.9f);
  EXPECT_FLOAT_EQ(item(1, h, 2, g), 120.0f);
  // BEAM_POSITION counts pixels, so half a pixel enters the conversion: 199.5 * 0.2 = 39.9 here,
  // and 1100.5 * 0.1 = 110.05 for item 7.
  EXPECT_NEAR(item(1, h, 6, g), (200 - 0.5) * 0.2, 1e-5);
  EXPECT_NEAR(item(1, h, 7, g), (1200 - 100 + 0.5) * 0.1, 1e-4);
  // BEAM_CENTER_X is the beam along the slow axis, BEAM_CENTER_Y along the
  // fast axis (mm from the first pixel's outer corner): the viewer's
  // millimetres are x = BEAM_CENTER_Y and y = slow extent - BEAM_CENTER_X.
  const std::string centred = keyword({{"SIZE1", "1000"},
                                       {"SIZE2", "1200"},
                                       {"PIXEL_SIZE", "0.1"},
                                       {"BEAM_CENTER_X", "50.0"},
                                       {"BEAM_CENTER_Y", "40.0"},
                                       {"BEAM_POSITION", "100 200"}});
  // BEAM_CENTER_X and BEAM_CENTER_Y win over the BEAM_POSITION that is also present, which would
  // have given 199.5 * 0.1 = 19.95 instead of 40.
  EXPECT_NEAR(item(1, centred, 6, g), 40.0, 1e-5);
  EXPECT_NEAR(item(1, centred, 7, g), 1200 * 0.1 - 50.0, 1e-4);
  HeaderGeometry b4;
  item(1,
       keyword({{"DETNAME", "B4_"}, {"SIZE1", "10"}, {"SIZE2", "20"}, {"PIXEL_SIZE", "0.1 0.2"}}),
       0, b4);
  // With this DETNAME the axes change places: the fast count comes from SIZE2 and the fast pixel
  // size from the second number of PIXEL_SIZE.
  EXPECT_EQ(b4.npixfast, 20);
  EXPECT_FLOAT_EQ(b4.rasterfast, 0.2f);
  HeaderGeometry none;
  item(1, keyword({{"SIZE1", "10"}, {"SIZE2", "10"}}), 0, none);
  // Without PIXEL_SIZE the reader falls back to a default size instead of leaving zero.
  EXPECT_FLOAT_EQ(none.rasterfast, 0.0816f);
  // A five-digit count written right after the equals sign is read too.
  std::string five = "{\nHEADER_BYTES=10240;\nWAVELENGTH=1.2;\n}" + std::string(10240, ' ');
  // Cuts the text to exactly the length its own count states, so the header is neither short nor
  // followed by data; the closing brace then becomes its last byte.
  five.resize(10240);
  five[10239] = '}';
  HeaderGeometry g5;
  EXPECT_FLOAT_EQ(item(1, five, 1, g5, &got), 1.2f);
  EXPECT_EQ(g5.headerbytes, 10240);
}

TEST(HeaderCheck, DamagedHeadersGiveNoHeader) {
  const std::string good = keyword({{"SIZE1", "10"}});
  const std::string cases[] = {
      "",                              // empty file
      good.substr(0, 100),             // shorter than its count
      "{\nHEADER_BYTES=    0;\n}",     // zero length
      "{\nHEADER_BYTES=99999999;\n}",  // too long
      "{\nNOT_HEADER=512;\n}",         // no count
      std::string(600, '\xff'),        // garbage
  };
  for (const std::string& c : cases) {
    HeaderGeometry g;
    // Starts at the opposite of the expected status, so a zero can only come from the reader.
    int got = 1;
    item(1, c, 0, g, &got);
    EXPECT_EQ(got, 0) << c.substr(0, 30);
  }
  // Fixed layouts shorter than they read.
  for (int code : {2, 4, 5, 6}) {
    HeaderGeometry g;
    int got = 1;
    item(code, std::string(100, '\0'), 0, g, &got);
    EXPECT_EQ(got, 0) << code;
  }
}

// A minimal TIFF: byte-order mark, the number 42, and a directory at offset 8 with three 12-byte
// entries at 10, 22 and 34. The text lies at 200, clear of the directory, and its entry holds that
// offset because the text is too long for the four-byte value field.
std::string tiff(bool be, bool th1k, int hbin) {
  Buf t(4096, be);
  t.b[0] = t.b[1] = be ? 'M' : 'I';
  t.i16(2, 42);
  t.i32(4, 8);
  t.i16(8, 3);
  const std::string text = std::string("CHIP = ") + (th1k ? "TH1K" : "EEV") +
                           " HBIN = " + std::to_string(hbin) + " Range=1.25 Adv=55.5";
  // A type 3 value is two bytes wide and sits at the start of the four-byte field. Writing 2048 as
  // four bytes in big-endian order would give 00 00 08 00, and a two-byte read would then find 0.
  auto entry = [&](size_t at, int tag, int type, int count, int value) {
    t.i16(at, tag);
    t.i16(at + 2, type);
    t.i32(at + 4, count);
    if (type == 3)
      t.i16(at + 8, value);
    else
      t.i32(at + 8, value);
  };
  entry(10, 256, 4, 1, 1024);
  entry(22, 257, 3, 1, 2048);
  entry(34, 36870, 2, static_cast<int>(text.size()), 200);
  t.b.replace(200, text.size(), text);
  return t.b;
}

TEST(HeaderCheck, PrincetonTiffInBothByteOrders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    HeaderGeometry g;
    item(2, tiff(be, true, 2), 0, g);
    EXPECT_EQ(g.npixfast, 1024);
    EXPECT_EQ(g.npixslow, 2048);
    EXPECT_NEAR(g.rasterfast, 0.1018f, 1e-6);
    EXPECT_EQ(g.overload, 60000);
    EXPECT_FLOAT_EQ(item(2, tiff(be, true, 2), 5, g), 1.25f);
    EXPECT_FLOAT_EQ(item(2, tiff(be, false, 1), 6, g), 55.5f);
  }
  HeaderGeometry g;
  int got = 1;
  // Same length as the valid headers, so the size cannot be the reason for the refusal.
  item(2, "XX" + std::string(4094, '\0'), 0, g, &got);
  EXPECT_EQ(got, 0);
}

std::string raxis(bool be, int records) {
  Buf r(1024, be);
  r.f32(292, 1.5418f);
  r.f32(344, 200.0f);
  r.f32(524, 10.0f);
  r.f32(528, 11.5f);
  r.f32(540, 950.0f);
  r.f32(544, 960.0f);
  r.f32(556, 2.0f);
  r.f32(776, 0.1f);
  r.f32(780, 0.105f);
  // The record length is in bytes, two per pixel: 4096 gives the 2048 fast pixels expected below.
  r.i32(784, 2 * 2048);
  r.i32(788, records);
  return r.b;
}

TEST(HeaderCheck, RaxisInBothByteOrders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "big" : "little");
    HeaderGeometry g;
    item(4, raxis(be, 1900), 0, g);
    EXPECT_EQ(g.npixslow, 1900);
    EXPECT_EQ(g.npixfast, 2048);
    EXPECT_FLOAT_EQ(g.rasterslow, 0.105f);
    EXPECT_EQ(g.overload, 250000);
    EXPECT_FLOAT_EQ(g.gain, 5.0f);
    // Equal to one record of 4096 bytes and larger than the 1024 bytes supplied, so the reader
    // must not demand the whole header.
    EXPECT_EQ(g.headerbytes, 4096);
    EXPECT_FLOAT_EQ(item(4, raxis(be, 1900), 1, g), 1.5418f);
    EXPECT_FLOAT_EQ(item(4, raxis(be, 1900), 5, g), 1.5f);
    EXPECT_NEAR(item(4, raxis(be, 1900), 6, g), (950 - 0.5) * 0.1, 1e-4);
    EXPECT_NEAR(item(4, raxis(be, 1900), 7, g), (1900 - 960 + 0.5) * 0.105, 1e-3);
    HeaderGeometry big;
    item(4, raxis(be, 3000), 0, big);
    // The record count selects the limits: 1900 gives overload 250000 and gain 5, while 3000 gives
    // 1000000 and 1.
    EXPECT_EQ(big.overload, 1000000);
    EXPECT_FLOAT_EQ(big.gain, 1.0f);
  }
}

// The layout that begins with 1234. One count serves both axes, and the numbers are scaled
// integers: 150 is 0.15 mm, 1541800 is 1.5418, and the angles 5000 and 6000 are 5 and 6 degrees.
std::string mar_marked(bool be, bool centre) {
  Buf m(2400, be);
  m.i32(0, 1234);
  m.i32(4, 2000);
  m.i32(24, 150);
  m.i32(28, 150);
  m.i32(32, 1541800);
  m.i32(36, 150000);
  m.i32(40, 5000);
  m.i32(44, 6000);
  std::string text = "PROGRAM test\n";
  if (centre) text += "CENTER X 1010.0 Y 990.0\n";
  text += "END\n";
  m.b.replace(52, text.size(), text);
  return m.b;
}

// The layout without the 1234 mark: separate fast and slow counts, then plain floats. The two
// pixel sizes differ so that a mix-up of the axes shows.
std::string mar_other(bool be) {
  Buf m(2400, be);
  m.i32(0, 1200);
  m.i32(4, 1100);
  m.f32(60, 0.15f);
  m.f32(64, 0.16f);
  m.f32(68, 600.0f);
  m.f32(72, 550.0f);
  m.f32(76, 1.0f);
  m.f32(80, 100.0f);
  m.f32(84, 3.0f);
  m.f32(88, 4.0f);
  return m.b;
}

TEST(HeaderCheck, MarImagePlateBothLayoutsAndOrders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "big" : "little");
    HeaderGeometry g;
    item(5, mar_marked(be, false), 0, g);
    EXPECT_EQ(g.npixslow, 2000);
    EXPECT_EQ(g.npixfast, 2000);
    EXPECT_FLOAT_EQ(g.rasterslow, 0.15f);
    EXPECT_EQ(g.overload, 150000);
    EXPECT_EQ(g.headerbytes, 4000);
    EXPECT_FLOAT_EQ(item(5, mar_marked(be, false), 10, g), -1.0f);
    EXPECT_NEAR(item(5, mar_marked(be, false), 1, g), 1.5418f, 1e-6);
    EXPECT_NEAR(item(5, mar_marked(be, false), 5, g), 1.0f, 1e-6);
    // No CENTER line: half the image size.
    EXPECT_NEAR(item(5, mar_marked(be, false), 6, g), (2000 - 0.5 - 1000) * 0.15, 1e-3);
    EXPECT_NEAR(item(5, mar_marked(be, false), 7, g), (1000 - 1.5) * 0.15, 1e-3);
    EXPECT_NEAR(item(5, mar_marked(be, true), 6, g), (2000 - 0.5 - 1010) * 0.15, 1e-3);
    int got = 0;
    // Zero is a valid value here, which is why the status is checked as well.
    EXPECT_EQ(item(5, mar_marked(be, false), 3, g, &got), 0.0f);
    EXPECT_EQ(got, 1);
    HeaderGeometry o;
    item(5, mar_other(be), 0, o);
    EXPECT_EQ(o.npixfast, 1200);
    EXPECT_EQ(o.npixslow, 1100);
    EXPECT_FLOAT_EQ(o.rasterfast, 0.16f);
    EXPECT_FLOAT_EQ(item(5, mar_other(be), 10, o), 1.0f);
    EXPECT_FLOAT_EQ(item(5, mar_other(be), 2, o), 100.0f);
    EXPECT_NEAR(item(5, mar_other(be), 6, o), (550 - 1.5) * 0.16, 1e-3);
    // Damaged angles whose difference overflows 32 bits (from the fuzzer):
    // the oscillation range is still their true difference.
    Buf wild(2400, be);
    wild.b = mar_marked(be, false);
    wild.i32(40, -503316610);
    wild.i32(44, 2122219134);
    // The difference is 2625535744, above the 32-bit limit of 2147483647. The tolerance of 1
    // allows for float rounding, whose steps are 0.25 at this size.
    EXPECT_NEAR(item(5, wild.b, 5, g), (2122219134.0 + 503316610.0) * 0.001, 1.0);
  }
}

// Scaled integers again: 79000 stands for 0.079 mm, 1024500 for pixel 1024.5, and the angles 2000
// and 3000 for 2 and 3 degrees.
std::string marccd(bool be) {
  Buf m(4096, be);
  m.i32(1104, 2048);
  m.i32(1108, 2048);
  m.i32(1664, 100000);
  m.i32(1668, 1024500);
  m.i32(1672, 1000500);
  m.i32(1708, 2000);
  m.i32(1740, 3000);
  m.i32(1796, 79000);
  m.i32(1800, 79000);
  m.i32(1932, 100000);
  return m.b;
}

TEST(HeaderCheck, MarCcdInBothByteOrders) {
  for (bool be : {false, true}) {
    HeaderGeometry g;
    item(6, marccd(be), 0, g);
    EXPECT_EQ(g.npixslow, 2048) << be;
    EXPECT_NEAR(g.rasterfast, 0.079f, 1e-6);
    EXPECT_EQ(g.overload, 65500);
    EXPECT_NEAR(item(6, marccd(be), 1, g), 1.0f, 1e-6);
    EXPECT_NEAR(item(6, marccd(be), 2, g), 100.0f, 1e-4);
    EXPECT_NEAR(item(6, marccd(be), 5, g), 1.0f, 1e-6);
    EXPECT_NEAR(item(6, marccd(be), 6, g), (1024.5 - 0.5) * 0.079, 1e-3);
    EXPECT_NEAR(item(6, marccd(be), 7, g), (2048 - 1000.5 + 0.5) * 0.079, 1e-3);
    // Damaged start and end angles whose difference overflows 32 bits.
    Buf wild(0, be);
    // Replaces the empty buffer's bytes but keeps its byte order, so the two angles below are
    // written to match the header.
    wild.b = marccd(be);
    wild.i32(1708, -2000000000);
    wild.i32(1740, 2000000000);
    // The true difference is 4000000000 thousandths of a degree; wrapped to 32 bits it would come
    // out near -294967 degrees.
    EXPECT_NEAR(item(6, wild.b, 5, g), 4.0e6, 1.0);
  }
}

}  // namespace
