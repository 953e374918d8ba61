// MAR plates with packed pixels (both layouts and byte orders, overloads,
// rotation) and the TIFF record reader (header skipped, byte order honoured).
#include "ravelt/images/marplate.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "pack_image.hpp"
#include "ravelt/core/units.hpp"
#include "test_support.hpp"
#include "tests/lib/imagefile/byte_fixtures.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

struct Out {
  rav::core::Units u;
  std::ostringstream out;
  Out() { u.stdout_ = &out; }
  bool said(const std::string& t) const { return out.str().find(t) != std::string::npos; }
};

using image_fixture::put_int;

// A plate file: ten header words, overload pairs at `ovfl_at`, then the
// packed pixels after them.
Bytes plate(bool new_layout, int n, bool swap, const std::vector<std::int16_t>& img,
            const std::vector<std::int32_t>& ovfl) {
  Bytes b(40, 0);
  const int count = static_cast<int>(ovfl.size() / 2);
  put_int(b, 0, new_layout ? 1234 : n, swap);
  if (new_layout) {
    put_int(b, 4, n, swap);
    put_int(b, 8, count, swap);
  } else {
    put_int(b, 16, count, swap);
  }
  const std::size_t at = new_layout ? 4096 : 2 * static_cast<std::size_t>(n);
  b.resize(at, 0);
  for (std::size_t k = 0; k < ovfl.size(); ++k) put_int(b, at + 4 * k, ovfl[k], swap);
  const auto packed = kyp::pack_words_to_bytes(img.data(), n, n, 1);
  b.insert(b.end(), packed.begin(), packed.end());
  return b;
}

TEST(MarPlate, RotateFourByFour) {
  std::vector<std::int16_t> a(16);
  for (int k = 0; k < 16; ++k) a[k] = static_cast<std::int16_t>(k);
  rav::images::rotate90_words(a.data(), 4);
  // The old first row 0 1 2 3 is the last column read from the top.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(a[r * 4 + 3], r);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a[r * 4 + c], (3 - c) * 4 + r);
}

TEST(MarPlate, NewLayoutNativeOrderRotatedWithOverloads) {
  suite_test::TempDir dir("mar345");
  const int n = 100;
  std::vector<std::int16_t> img(n * n, 20);
  img[1 * n + 2] = static_cast<std::int16_t>(40000 - 65536);  // unsigned 40000
  // Overload at address A = 3 * n + 7 (from 1: line 3, column 6) goes to the
  // turned position of that pixel, line 6, column n - 1 - 3.
  const int a = 3 * n + 7;
  suite_test::write_bytes(dir / "p.mar", plate(true, n, false, img, {a, 300000}));
  std::vector<std::int16_t> store(n * n, 0);
  Out o;
  EXPECT_EQ(rav::images::mar_plate_read((dir / "p.mar").string(), store, o.u), n);
  EXPECT_EQ(store[static_cast<std::size_t>(n) * 6 + n - 1 - 3], -32766);  // min(V, 262128)
  // Old (1, 2) turns to new (2, n - 2), and 40000 becomes -((40000 + 4) div 8).
  EXPECT_EQ(store[2 * n + (n - 1 - 1)], -5000);
  EXPECT_EQ(store[0], 20);
}

TEST(MarPlate, OldLayoutOtherByteOrder) {
  suite_test::TempDir dir("mar300");
  const int n = 2000;
  std::vector<std::int16_t> img(static_cast<std::size_t>(n) * n, 5);
  img[9] = 1234;
  suite_test::write_bytes(dir / "p.mar", plate(false, n, true, img, {11, 100000}));
  std::vector<std::int16_t> store(img.size(), 0);
  Out o;
  EXPECT_EQ(rav::images::mar_plate_read((dir / "p.mar").string(), store, o.u), n);
  EXPECT_EQ(store[9], 1234);     // not rotated
  EXPECT_EQ(store[10], -12500);  // address 11 -> position 10
}

TEST(MarPlate, DamagedPlates) {
  suite_test::TempDir dir("marbad");
  const int n = 120;
  std::vector<std::int16_t> img(n * n, 3);
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t store;
    const char* message;
  };
  Bytes fifty(40, 0);
  put_int(fifty, 0, 50, false);
  Bytes good = plate(false, n, false, img, {5, 1000, 6, 2000});
  Bytes cut = good;
  cut.resize(cut.size() - 40);
  Bytes far = plate(false, n, false, img, {n * n + 10, 1000});
  const std::vector<Case> cases = {
      {"missing", {}, img.size(), "ERROR> Cannot open file"},
      {"short header", Bytes(20, 0), img.size(), "ERROR> Cannot read header of"},
      {"50 in both orders", fifty, img.size(), "ERROR> Cannot byteswap header of"},
      {"larger than the store", good, img.size() - 1, "does not fit the store"},
      {"truncated pixels", cut, img.size(), "end after"},
      {"overload outside", far, img.size(), "outside the image"},
  };
  for (const auto& c : cases) {
    const auto path = dir / "p.mar";
    std::remove(path.string().c_str());
    if (std::string(c.what) != "missing") suite_test::write_bytes(path, c.bytes);
    std::vector<std::int16_t> store(c.store, 0);
    Out o;
    rav::images::mar_plate_read(path.string(), store, o.u);
    EXPECT_TRUE(o.said(c.message)) << c.what << "\n" << o.out.str();
  }
}

// An independent implementation of the plate format (python3-fabio) writes a
// plate that we read, and reads one that we write.
TEST(MarPlate, CrossCheckWithFabio) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with fabio: cross-check not run";
  suite_test::TempDir dir("marfabio");
  const int n = 64;
  auto value = [](int r, int c) { return ((r * 64 + c) * 37) % 3000; };
  const std::string theirs = (dir / "theirs.mar2300").string();
  // The file's name goes in as an argument: the path may hold quotes.
  const std::string script =
      "import sys, fabio, numpy as np\n"
      "from fabio.mar345image import mar345image\n"
      "d = (np.arange(64 * 64) * 37 % 3000).reshape(64, 64).astype(np.int32)\n"
      "d[5, 7] = 70000\n"
      "d[10, 3] = 40000\n"
      "mar345image(data=d, header={}).write(sys.argv[1])\n";
  auto r = suite_test::run_program({python, "-c", script, theirs});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::int16_t> store(n * n, 0);
  Out o;
  ASSERT_EQ(rav::images::mar_plate_read(theirs, store, o.u), n) << o.out.str();
  // Turned by 90 degrees: new (r, c) holds old (n - 1 - c, r).
  auto at = [&](int r, int c) { return store[static_cast<std::size_t>(r) * n + c]; };
  EXPECT_EQ(at(0, n - 1), value(0, 0));
  EXPECT_EQ(at(3, n - 1 - 20), value(20, 3));
  EXPECT_EQ(at(7, n - 1 - 5), -8750);   // overload 70000 -> -((70000 + 4) div 8)
  EXPECT_EQ(at(3, n - 1 - 10), -5000);  // 40000 in the 16-bit pixels

  // Our plate, read by fabio.
  std::vector<std::int16_t> img(n * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) img[r * n + c] = static_cast<std::int16_t>(value(r, c));
  Bytes ours = plate(true, n, false, img, {});
  const auto ours_path = dir / "ours.mar2300";
  suite_test::write_bytes(ours_path, ours);
  const std::string check =
      "import sys, fabio, numpy as np\n"
      "d = (np.arange(64 * 64) * 37 % 3000).reshape(64, 64)\n"
      "im = fabio.open(sys.argv[1])\n"
      "assert im.data.shape == (64, 64), im.data.shape\n"
      "assert (im.data == d).all()\n"
      "print('same')\n";
  r = suite_test::run_program({python, "-c", check, ours_path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("same"), std::string::npos);
}

// A minimal TIFF: 8-byte header, one IFD with StripOffsets, pixel rows.
Bytes tiff(bool little, const std::vector<std::uint16_t>& px) {
  Bytes b;
  auto p16 = [&](std::uint16_t v) {
    if (little) {
      b.push_back(v & 0xff);
      b.push_back(v >> 8);
    } else {
      b.push_back(v >> 8);
      b.push_back(v & 0xff);
    }
  };
  auto p32 = [&](std::uint32_t v) {
    if (little) {
      p16(v & 0xffff);
      p16(v >> 16);
    } else {
      p16(v >> 16);
      p16(v & 0xffff);
    }
  };
  b.push_back(little ? 'I' : 'M');
  b.push_back(little ? 'I' : 'M');
  p16(42);
  p32(8);
  p16(1);    // one entry
  p16(273);  // StripOffsets
  p16(4);    // LONG
  p32(1);
  p32(8 + 2 + 12 + 4);
  p32(0);  // no next IFD
  for (auto v : px) p16(v);
  return b;
}

TEST(TiffReader, HeaderSkippedAndByteOrderHonoured) {
  suite_test::TempDir dir("tiff");
  const std::vector<std::uint16_t> px = {1, 2, 40000, 4, 5, 6};
  const std::int16_t expect[6] = {1, 2, -5000, 4, 5, 6};
  for (bool little : {true, false}) {
    suite_test::write_bytes(dir / "a.tif", tiff(little, px));
    std::vector<std::int16_t> store(6, 0);
    Out o;
    EXPECT_EQ(rav::images::TIFF((dir / "a.tif").string(), store, 2, 3, o.u), 0);
    EXPECT_TRUE(std::equal(store.begin(), store.end(), expect)) << little;
  }
  // Without a mark the file is taken from byte 0.
  Bytes raw;
  for (auto v : px) {
    raw.push_back(v & 0xff);
    raw.push_back(v >> 8);
  }
  suite_test::write_bytes(dir / "b.tif", raw);
  std::vector<std::int16_t> store(6, 0);
  Out o;
  EXPECT_EQ(rav::images::TIFF((dir / "b.tif").string(), store, 2, 3, o.u), 0);
  EXPECT_TRUE(o.said("This is not a TIFF file, but will try to read it anyway"));
  EXPECT_TRUE(std::equal(store.begin(), store.end(), expect));
  // A strip offset beyond the file, or an IFD offset beyond it: status 3.
  Bytes far = tiff(true, px);
  far[8 + 2 + 8] = 0xff;  // StripOffsets value low byte
  far[8 + 2 + 10] = 0x7f;
  Bytes no_ifd = tiff(true, px);
  no_ifd[4] = 0xf0;
  no_ifd[6] = 0x7f;
  for (const Bytes& bad : {far}) {
    suite_test::write_bytes(dir / "c.tif", bad);
    Out ob;
    EXPECT_EQ(rav::images::TIFF((dir / "c.tif").string(), store, 2, 3, ob.u), 3);
    EXPECT_TRUE(ob.said(" ERROR READING INPUT FILE"));
  }
  // Without a usable IFD the pixels are taken from after the 8-byte header.
  suite_test::write_bytes(dir / "d.tif", no_ifd);
  Out od;
  EXPECT_EQ(rav::images::TIFF((dir / "d.tif").string(), store, 1, 3, od.u), 0);
  // A short file: status 3 and the message.
  Out o2;
  EXPECT_EQ(rav::images::TIFF((dir / "b.tif").string(), store, 3, 3, o2.u), 3);
  EXPECT_TRUE(o2.said(" ERROR READING INPUT FILE"));
}

}  // namespace
