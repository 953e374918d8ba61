// Readers against damaged input: valid files with bytes changed at random
// places and cut at random lengths must give an error or a result, never a
// read or write outside their buffers (checked by the sanitizer build).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image_error.hpp"
#include "pack_image.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/gethdr.hpp"
#include "ravelt/images/marplate.hpp"
#include "test_support.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// Returns one damaged copy of good, with the four kinds of damage drawn equally often. good must
// hold at least one byte: for an empty vector b.size() - 1 wraps to the largest size_t. The copy
// can equal the input when the drawn bytes already had those values.
Bytes mutate(const Bytes& good, std::mt19937& gen) {
  Bytes b = good;
  std::uniform_int_distribution<std::size_t> pos(0, b.size() - 1);
  std::uniform_int_distribution<int> val(0, 255), how(0, 3);
  switch (how(gen)) {
    case 0:  // a few bytes changed
      for (int k = 0; k < 4; ++k) b[pos(gen)] = static_cast<unsigned char>(val(gen));
      break;
    case 1:  // cut short
      // pos ends at size - 1, so a cut drops at least one byte and can leave an empty file.
      b.resize(pos(gen));
      break;
    case 2:  // a header word set to an extreme
      if (b.size() >= 12) {
        const std::int32_t v = val(gen) < 128 ? 0x7fffffff : -1;
        // val % 3 picks the word at offset 0, 4 or 8, hence the 12-byte guard.
        std::memcpy(b.data() + 4 * (val(gen) % 3), &v, 4);
      }
      break;
    default:  // both
      // The byte changes before the cut: pos still ranges over the full length and could index
      // past the end of the shortened vector.
      b[pos(gen)] = static_cast<unsigned char>(val(gen));
      b.resize(pos(gen));
      break;
  }
  return b;
}

TEST(DamagedFiles, PackedStreamsAndPlates) {
  suite_test::TempDir dir("damaged");
  std::mt19937 gen(2024);
  const int n = 48;
  std::vector<std::int16_t> img(n * n);
  std::uniform_int_distribution<int> d(-32768, 32767);
  for (auto& w : img) w = static_cast<std::int16_t>(d(gen));
  const auto packed = kyp::pack_words_to_bytes(img.data(), n, n, 2);
  Bytes plate(4096, 0);
  const std::int32_t head[3] = {1234, n, 2};
  std::memcpy(plate.data(), head, sizeof head);
  const std::int32_t ovfl[4] = {5, 100000, 9, 200000};
  // The two pairs take 16 bytes and end at 4016, inside the 4096 bytes that precede the packed
  // data.
  std::memcpy(plate.data() + 4000, ovfl, sizeof ovfl);
  const auto p1 = kyp::pack_words_to_bytes(img.data(), n, n, 1);
  plate.insert(plate.end(), p1.begin(), p1.end());
  const auto path = (dir / "x").string();
  std::vector<std::int16_t> store(n * n);
  rav::core::Units u;
  std::ostringstream sink;
  u.stdout_ = &sink;
  for (int trial = 0; trial < 300; ++trial) {
    // Odd trials damage the packed stream, even ones the plate, 150 each. Both readers below run
    // on each file, so each also meets the other's format.
    suite_test::write_bytes(path, mutate(trial % 2 ? packed : plate, gen));
    try {
      // A read that does not throw decoded a whole image that fits the store.
      const auto h = kyp::pck_read16(store, path);
      EXPECT_LE(static_cast<std::size_t>(h.x) * h.y, store.size()) << trial;
    } catch (const kyp::ImageFileError& e) {
      // The error must name the file. Another exception type is not caught here and would fail the
      // test.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << trial;
    }
    // The plate reader reports a side that fits the store, or 0.
    const int side = rav::images::mar_plate_read(path, store, u);
    // Checked apart from the area: a side of -1 converted to size_t and squared wraps to 1, which
    // would pass the next check.
    EXPECT_GE(side, 0) << trial;
    EXPECT_LE(static_cast<std::size_t>(side) * side, store.size()) << trial;
  }
}

TEST(DamagedFiles, Headers) {
  suite_test::TempDir dir("damagedh");
  std::mt19937 gen(77);
  struct Type {
    const char* scanner;
    Bytes good;
  };
  Bytes mar(4000, 0);
  const std::int32_t mw[5] = {2000, 2000, 4000, 2000, 10};
  std::memcpy(mar.data(), mw, sizeof mw);
  Bytes raxis(1600, 0);
  // 3900 is a row of 1900 pixels at 2 bytes each plus 100 bytes of excess.
  const std::int32_t nrec = 1900, len = 3800 + 100;
  std::memcpy(raxis.data() + 788, &nrec, 4);
  std::memcpy(raxis.data() + 772, &nrec, 4);
  std::memcpy(raxis.data() + 784, &len, 4);
  Bytes marc(2048, 0);
  const std::int32_t flag = 1234, sz = 1024;
  std::memcpy(marc.data() + 1052, &flag, 4);
  std::memcpy(marc.data() + 1104, &sz, 4);
  std::memcpy(marc.data() + 1108, &sz, 4);
  const std::string torv = "{\nHEADER_BYTES=1024;\nSIZE1=100;\nSIZE2=100;\nPHI=1;\n}";
  Bytes tb(torv.begin(), torv.end());
  tb.resize(1100, ' ');
  const std::string lips = "{\nDIM_1=100\nDIM_2=100\nPIXSIZE=100\n}\n";
  Bytes lb(lips.begin(), lips.end());
  lb.resize(2100, ' ');
  const std::vector<Type> types = {{"MAR ", mar}, {"RAXI", raxis}, {"MARC", marc},
                                   {"TORV", tb},  {"SBC1", tb},    {"LIPS", lb}};
  const auto path = (dir / "h").string();
  for (const auto& t : types) {
    for (int trial = 0; trial < 150; ++trial) {
      suite_test::write_bytes(path, mutate(t.good, gen));
      // PEL and HDR are new in each trial, so no value left by an earlier header can make a
      // damaged one look usable.
      rav::images::PEL pel;
      pel.set_scanner(t.scanner, t.scanner == std::string("RAXI") ? "RAXIS" : "");
      rav::images::HDR hdr;
      rav::core::Units u;
      std::ostringstream log;
      u.log = &log;
      rav::images::ImageFile f;
      // Even a file cut to zero bytes must open; the damage has to show in the status of GETHDR.
      ASSERT_TRUE(f.open(path));
      int novfl = 0, nrecovfl = 0;
      const int status = rav::images::GETHDR(pel, hdr, f, u, novfl, nrecovfl);
      if (status == 0) {
        // A usable header always describes an image that fits the store.
        EXPECT_GE(pel.NREC, 1) << t.scanner;
        EXPECT_LE(pel.NREC, rav::images::IXWDTH) << t.scanner;
        EXPECT_GE(pel.IYLEN, 1) << t.scanner;
        EXPECT_LE(pel.IYLEN, rav::images::IXWDTH) << t.scanner;
        EXPECT_GE(novfl, 0);
      }
    }
  }
}

}  // namespace
