// The packed-image codec: the exact stream of a tiny image, round trips of
// both versions, damaged files, and a cross-check in both directions with the
// CCP4 library's independent implementation of the same format.
#include "pack_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "image_error.hpp"
#include "pack_oracle.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;

std::vector<std::int16_t> random_words(int n, unsigned seed, int lo, int hi) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<std::int16_t> v(static_cast<std::size_t>(n));
  for (auto& w : v) w = static_cast<std::int16_t>(d(gen));
  return v;
}

// A smooth image with noise, like a diffraction image's background.
std::vector<std::int16_t> smooth_words(int x, int y, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<std::int16_t> v(static_cast<std::size_t>(x) * y);
  for (int r = 0; r < y; ++r)
    for (int c = 0; c < x; ++c)
      v[static_cast<std::size_t>(r) * x + c] =
          static_cast<std::int16_t>(100 + r / 3 + c / 5 + noise(gen));
  return v;
}

TEST(PackedImage, OnePixelImageHasTheKnownByteStream) {
  const std::int16_t img[1] = {5};
  const auto bytes = kyp::pack_words_to_bytes(img, 1, 1, 1);
  const std::string head = "\nCCP4 packed image, X: 0001, Y: 0001\n";
  ASSERT_EQ(bytes.size(), head.size() + 2);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + head.size()), head);
  EXPECT_EQ(bytes[head.size()], 0x48);
  EXPECT_EQ(bytes[head.size() + 1], 0x01);
}

TEST(PackedImage, ResidualWidthsDifferBetweenVersions) {
  // One chunk of one value each: the residual decides the width code.
  struct Case {
    std::int16_t value;
    int version;
    std::size_t stream_bytes;  // 3-bit k + code + width bits, rounded up
  };
  const Case cases[] = {
      {8, 1, 2},       // 6 + 5 bits
      {8, 2, 2},       // 7 + 5 bits
      {3, 1, 2},       // 6 + 4 bits
      {3, 2, 2},       // 7 + 3 bits
      {0, 1, 1},       // 6 bits, no value bits
      {0, 2, 1},       // 7 bits
      {-32768, 1, 5},  // |value| 32768 needs 32 bits: 6 + 32
      {200, 2, 2},     // 7 + 9 bits
      {-32768, 2, 5},  // 7 + 32 bits
  };
  for (const auto& c : cases) {
    const auto bytes = kyp::pack_words_to_bytes(&c.value, 1, 1, c.version);
    const auto h = kyp::find_packed_header(bytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(bytes.size() - h->offset, c.stream_bytes) << c.value << " v" << c.version;
    std::int16_t back = 1;
    EXPECT_EQ(kyp::unpack_words(std::span(bytes).subspan(h->offset), c.version, 1, 1, &back), 1u);
    EXPECT_EQ(back, c.value);
  }
  // Width codes from the stream: 8 needs code 2 (5 bits) in version 1.
  const std::int16_t eight = 8;
  const auto b1 = kyp::pack_words_to_bytes(&eight, 1, 1, 1);
  EXPECT_EQ((b1[b1.size() - 2] >> 3) & 7, 2);
  const std::int16_t three = 3;
  const auto b2 = kyp::pack_words_to_bytes(&three, 1, 1, 2);
  EXPECT_EQ((b2[b2.size() - 2] >> 3) & 15, 1);  // 3 bits in version 2
}

TEST(PackedImage, ZeroImageUsesWidthZeroChunksOf128) {
  const std::vector<std::int16_t> zeros(128 * 8, 0);
  for (int version : {1, 2}) {
    const auto bytes = kyp::pack_words_to_bytes(zeros.data(), 128, 8, version);
    const auto h = kyp::find_packed_header(bytes);
    ASSERT_TRUE(h);
    // The first chunk holds 128 values (k = 7) of width code 0, and the whole
    // stream is chunk headers only: a few bytes for 1024 pixels.
    const int hb = version == 1 ? 6 : 7;
    EXPECT_EQ(bytes[h->offset] & 0x7, 7);
    EXPECT_EQ((bytes[h->offset] >> 3) & (version == 1 ? 7 : 15), 0);
    EXPECT_LE(bytes.size() - h->offset, static_cast<std::size_t>((16 * hb + 7) / 8));
    std::vector<std::int16_t> back(zeros.size(), 99);
    kyp::unpack_words(std::span(bytes).subspan(h->offset), version, 128, 8, back.data());
    EXPECT_EQ(back, zeros);
  }
}

TEST(PackedImage, RoundTripsOfOddSizesAndExtremes) {
  struct Case {
    int x, y, lo, hi;
  };
  const Case cases[] = {{1, 1, -32768, 32767},   {3, 1, -32768, 32767}, {2, 7, 0, 50},
                        {17, 13, -32768, 32767}, {129, 3, 0, 7},        {255, 31, -100, 100},
                        {2, 2, 32767, 32767},    {5, 5, -32768, -32768}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    const auto img = random_words(c.x * c.y, seed++, c.lo, c.hi);
    for (int version : {1, 2}) {
      const auto bytes = kyp::pack_words_to_bytes(img.data(), c.x, c.y, version);
      const auto h = kyp::find_packed_header(bytes);
      ASSERT_TRUE(h);
      EXPECT_EQ(h->version, version);
      EXPECT_EQ(h->x, c.x);
      EXPECT_EQ(h->y, c.y);
      std::vector<std::int16_t> back(img.size());
      EXPECT_EQ(
          kyp::unpack_words(std::span(bytes).subspan(h->offset), version, c.x, c.y, back.data()),
          img.size());
      EXPECT_EQ(back, img) << c.x << "x" << c.y << " v" << version;
    }
  }
}

TEST(PackedImage, LongImagesRoundTripWithinTheClipRange) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<std::int32_t> d(-(1 << 28), 1 << 28);
  std::vector<std::int32_t> img(37 * 11);
  for (auto& v : img) v = d(gen);
  for (int version : {1, 2}) {
    const auto bytes = kyp::pack_longs_to_bytes(img.data(), 37, 11, version);
    const auto h = kyp::find_packed_header(bytes);
    ASSERT_TRUE(h);
    std::vector<std::int32_t> back(img.size());
    kyp::unpack_longs(std::span(bytes).subspan(h->offset), version, 37, 11, back.data());
    EXPECT_EQ(back, img);
  }
}

TEST(PackedImage, HeaderSearchAndSizes) {
  struct Case {
    std::string text;
    bool found;
    int version, x, y;
  };
  const Case cases[] = {
      {"\nCCP4 packed image, X: 0012, Y: 0034\n", true, 1, 12, 34},
      {"CCP4 packed image V2, X: 0100, Y: 0002\n", true, 2, 100, 2},
      {"junk junk\nmore\nCCP4 packed image V2, X: 0003, Y: 0004\nxx", true, 2, 3, 4},
      // Five digits are written for 10000 but only four are read back.
      {"\nCCP4 packed image, X: 10000, Y: 0001\n", false, 0, 0, 0},
      {"\nCCP4 packed image, X: 0012, Y: 0034", false, 0, 0, 0},  // no newline
      {"no header here\n", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> b(c.text.begin(), c.text.end());
    const auto h = kyp::find_packed_header(b);
    ASSERT_EQ(h.has_value(), c.found) << c.text;
    if (!h) continue;
    EXPECT_EQ(h->version, c.version);
    EXPECT_EQ(h->x, c.x);
    EXPECT_EQ(h->y, c.y);
  }
}

// The size reader reads only up to the header line, in growing pieces: a
// header behind long leading text, also one cut by the end of a piece, is
// found with its stream offset, and a long file without one gives nothing.
TEST(PackedImage, SizeOfFilesWithLongLeadingText) {
  TempDir dir("pcksize");
  const std::string head = "\nCCP4 packed image V2, X: 0321, Y: 0123\n";
  const auto name = (dir / "lead.pck").string();
  for (std::size_t lead : {0u, 4000u, 4090u, 4096u, 12270u, 12288u, 70000u}) {
    std::string text(lead, 'a');
    text += head + "stream";
    suite_test::write_bytes(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    const auto h = kyp::packed_image_size(name);
    ASSERT_TRUE(h) << lead;
    EXPECT_EQ(h->version, 2) << lead;
    EXPECT_EQ(h->x, 321) << lead;
    EXPECT_EQ(h->y, 123) << lead;
    EXPECT_EQ(h->offset, lead + head.size()) << lead;
  }
  std::string none(100000, 'b');
  none += "\nCCP4 packed image V2, X: 0321, Y: 0123";  // no closing newline
  suite_test::write_bytes(name, std::vector<std::uint8_t>(none.begin(), none.end()));
  EXPECT_FALSE(kyp::packed_image_size(name));
}

TEST(PackedImage, WriterReplacesAnExistingFile) {
  TempDir dir("pck");
  const std::string name = (dir / "a.pck").string();
  const auto big = random_words(50 * 40, 3, -500, 500);
  kyp::pack_word_image(big.data(), 50, 40, name);
  const std::int16_t small[4] = {1, 2, 3, 4};
  kyp::v2pack_word_image(small, 2, 2, name);
  EXPECT_EQ(suite_test::read_bytes(name).size(), kyp::pack_words_to_bytes(small, 2, 2, 2).size());
  const auto h = kyp::packed_image_size(name);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->version, 2);
  EXPECT_EQ(h->x, 2);
}

// A side of 9999 pixels is the largest the header line holds: it round
// trips; 10000 would be written as a file no reader finds a header in, so
// the writers refuse it naming the file and leave an earlier file whole.
TEST(PackedImage, WritersRefuseSidesTheHeaderCannotHold) {
  TempDir dir("pckside");
  const std::string name = (dir / "wide.pck").string();
  std::vector<std::int16_t> row(10000);
  for (std::size_t k = 0; k < row.size(); ++k) row[k] = static_cast<std::int16_t>(k % 300);
  kyp::pack_word_image(row.data(), 9999, 1, name);
  std::vector<std::int16_t> back(9999);
  kyp::pck_read16(std::span(back), name);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), row.begin()));
  const auto before = suite_test::read_bytes(name);
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    try {
      if (version == 1)
        kyp::pack_word_image(row.data(), 10000, 1, name);
      else
        kyp::v2pack_word_image(row.data(), 1, 10000, name);
      ADD_FAILURE() << "written";
    } catch (const kyp::ImageFileError& e) {
      EXPECT_EQ(e.file(), name);
      EXPECT_NE(std::string(e.what()).find("at most 9999 pixels a side"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(suite_test::read_bytes(name), before);
  }
  EXPECT_THROW(kyp::pack_words_to_bytes(row.data(), 10000, 1, 1), kyp::ImageFileError);
}

TEST(PackedImage, DamagedFilesGiveErrorsNamingTheFile) {
  TempDir dir("pckbad");
  const auto img = smooth_words(64, 48, 5);
  const auto good = kyp::pack_words_to_bytes(img.data(), 64, 48, 1);
  std::vector<std::int16_t> store(64 * 48);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::size_t store_size;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"truncated stream", {good.begin(), good.begin() + good.size() / 2}, store.size()});
  cases.push_back({"header only", {good.begin(), good.begin() + 38}, store.size()});
  cases.push_back({"larger than the store", good, store.size() - 1});
  const std::string nohead = "not a packed image\n";
  cases.push_back({"no header", {nohead.begin(), nohead.end()}, store.size()});
  for (const auto& c : cases) {
    const auto path = dir / "bad.pck";
    suite_test::write_bytes(path, c.bytes);
    try {
      kyp::pck_read16(std::span(store.data(), c.store_size), path.string());
      ADD_FAILURE() << c.what << ": no error";
    } catch (const kyp::ImageFileError& e) {
      EXPECT_NE(std::string(e.what()).find("bad.pck"), std::string::npos) << c.what;
    }
  }
  EXPECT_THROW(kyp::pck_read16(store, (dir / "missing.pck").string()), kyp::ImageFileError);
  EXPECT_FALSE(kyp::packed_image_size((dir / "missing.pck").string()));
}

TEST(PackedImage, EntryNamesEndAtTheFirstBlank) {
  const std::string padded = "img_001.pck         ";
  EXPECT_EQ(kyp::blank_padded_name(padded, static_cast<int>(padded.size())), "img_001.pck");
  const int codes[] = {'a', '.', 'p', 'c', 'k', 0, 'x'};
  EXPECT_EQ(kyp::int_array_to_cstr(codes), "a.pck");
  TempDir dir("pckent");
  suite_test::ScopedCwd cwd(dir.path());
  const std::int16_t img[6] = {1, -2, 3, 30000, -30000, 6};
  kyp::pck_write16_entry(img, 3, 2, padded.c_str(), static_cast<int>(padded.size()));
  int x = 0, y = 0;
  kyp::pck_size_entry(padded.c_str(), static_cast<int>(padded.size()), x, y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 2);
}

// ---- cross-check with the independent implementation ----

TEST(PackedImageOracle, OursUnpackedByTheLibraryAndTheReverse) {
  TempDir dir("pckoracle");
  struct Case {
    int x, y;
    bool smooth;
  };
  const Case cases[] = {{1, 1, false}, {31, 17, false}, {200, 150, true}, {301, 7, false}};
  unsigned seed = 11;
  for (const auto& c : cases) {
    const auto img =
        c.smooth ? smooth_words(c.x, c.y, seed++) : random_words(c.x * c.y, seed++, -32768, 32767);
    for (int version : {1, 2}) {
      const std::string ours = (dir / "ours.pck").string();
      const std::string theirs = (dir / "theirs.pck").string();
      if (version == 1)
        kyp::pack_word_image(img.data(), c.x, c.y, ours);
      else
        kyp::v2pack_word_image(img.data(), c.x, c.y, ours);
      int ox = 0, oy = 0;
      oracle_image_size(ours.c_str(), &ox, &oy);
      EXPECT_EQ(ox, c.x);
      EXPECT_EQ(oy, c.y);
      std::vector<std::int16_t> back(img.size(), 0);
      oracle_read_words(back.data(), ours.c_str());
      EXPECT_EQ(back, img) << "library reads ours " << c.x << "x" << c.y << " v" << version;

      std::remove(theirs.c_str());  // the library appends to an existing file
      oracle_pack_words(img.data(), c.x, c.y, version, theirs.c_str());
      std::vector<std::int16_t> back2(img.size(), 0);
      kyp::pck_read16(back2, theirs);
      EXPECT_EQ(back2, img) << "we read the library's " << c.x << "x" << c.y << " v" << version;
      // Same chunking rule: the same bytes (the library leaves stray bits and
      // bytes after the last value of a one-pixel stream, so that is skipped).
      if (c.x * c.y > 1) {
        EXPECT_TRUE(suite_test::read_bytes(theirs) == suite_test::read_bytes(ours))
            << "byte streams differ " << c.x << "x" << c.y << " v" << version;
      }
    }
  }
}

TEST(PackedImageOracle, LongImagesAgree) {
  TempDir dir("pckoracle32");
  std::mt19937 gen(5);
  std::uniform_int_distribution<std::int32_t> d(-100000, 100000);
  std::vector<std::int32_t> img(45 * 23);
  for (auto& v : img) v = d(gen);
  for (int version : {1, 2}) {
    const std::string ours = (dir / "o.pck").string();
    if (version == 1)
      kyp::pack_long_image(img.data(), 45, 23, ours);
    else
      kyp::v2pack_long_image(img.data(), 45, 23, ours);
    std::vector<std::int32_t> back(img.size());
    oracle_read_longs(back.data(), ours.c_str());
    EXPECT_EQ(back, img);
  }
}

}  // namespace
