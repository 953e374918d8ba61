// Randomly damaged copies of valid images (bytes changed, files cut short)
// must give either a result or an ImageFileError, never a read or write
// outside a buffer (this runs under AddressSanitizer in the sanitizer build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image_error.hpp"
#include "mar_plate.hpp"
#include "read_frame.hpp"
#include "smv_read.hpp"
#include "smv_write.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;
using Bytes = std::vector<unsigned char>;

// Works on its own copy, so the caller's base stays whole for the next round. Kind 0 cuts the file
// short, kind 1 puts in header-like characters, kinds 2 and 3 put in random bytes. The changes
// fall in the first hot bytes, and hot must be at least 1 because the upper bound is hot - 1.
Bytes damage(Bytes b, std::mt19937& rng, std::size_t hot) {
  std::uniform_int_distribution<int> kind(0, 3);
  const int k = kind(rng);
  if (k == 0 && !b.empty()) {  // cut short
    // The upper bound is one below the present size, so the result is really shorter; it may be
    // empty.
    b.resize(std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(rng));
    return b;
  }
  // One to four changes, which may hit the same byte more than once.
  const int changes = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < changes && !b.empty(); ++i) {
    std::size_t at =
        std::uniform_int_distribution<std::size_t>(0, std::min(hot, b.size()) - 1)(rng);
    // Digits and separators hit the header's numbers and structure.
    const char pick[] = "0123456789 ;=}\n-9";
    // The - 1 keeps the closing NUL of the string literal out of the choice.
    b[at] = k == 1 ? static_cast<unsigned char>(pick[rng() % (sizeof pick - 1)])
                   : static_cast<unsigned char>(rng());
  }
  return b;
}

TEST(ImgDamagedInput, KeywordHeaderReadersSurviveDamage) {
  TempDir dir("damage");
  std::vector<std::uint16_t> px(16 * 6);
  // A fixed seed, so that a failing round can be repeated with the same library.
  std::mt19937 rng(20261221);
  for (auto& p : px) p = static_cast<std::uint16_t>(rng());
  const std::string plain = (dir / "plain.img").string();
  const std::string packed = (dir / "packed.img").string();
  kyp::write_smv_image(plain, kyp::KeywordHeader(), px.data(), 16, 6);
  kyp::write_smv_compressed(packed, kyp::KeywordHeader(), px.data(), 16, 6);
  const Bytes bases[] = {suite_test::read_bytes(plain), suite_test::read_bytes(packed)};
  const std::string path = (dir / "d.img").string();
  int accepted = 0, refused = 0;
  // Odd and even rounds take turns between the plain and the packed file. Every third round may
  // damage the whole file, which meets both kinds: 0, 6, 12 are plain and 3, 9, 15 packed.
  for (int i = 0; i < 600; ++i) {
    const Bytes& base = bases[i % 2];
    // Damage the header mostly, the compressed records sometimes.
    Bytes b = damage(base, rng, i % 3 == 0 ? base.size() : 300);
    suite_test::write_bytes(path, b);
    try {
      // Damage to a pixel or to a harmless header byte still leaves a readable image, so success
      // is allowed here. Any other exception type escapes the handler and fails the test.
      auto img = kyp::read_smv_image(path);
      ASSERT_FALSE(img.extents.empty());
      ++accepted;
    } catch (const kyp::ImageFileError& e) {
      // A refusal has to name the file concerned.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
      ++refused;
    }
    // Exactly the size passed to the call below, so a damaged header that claims a larger image
    // would lead to a write past the end that AddressSanitizer can see.
    std::vector<std::uint16_t> arr(16 * 6);
    int s1 = 0, s2 = 0;
    try {
      kyp::read_mad_image(path, arr.data(), 16, 6, &s1, &s2);
    } catch (const kyp::ImageFileError&) {
    }
    kyp::FrameInfo info;
    std::uint16_t* frame = nullptr;
    // Keeps the messages of 600 rounds out of the test log. GoogleTest allows one capture per
    // stream at a time, so both are ended before the next round.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kyp::read_frame(path.c_str(), &info, &frame);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The caller owns the frame. It starts as null, and free accepts null, so a read that delivers
    // nothing needs no extra case.
    std::free(frame);
  }
  // Both counts must be above zero; otherwise the damage was too weak or too strong and one of the
  // two paths was not tried.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(ImgDamagedInput, MarDecoderSurvivesDamage) {
  const std::size_t w = 1200;
  // A block of 2400 bytes, then 1200 x 1200 pixels of two bytes, then three overflow records of
  // eight bytes.
  Bytes plate(w * 2 + w * w * 2 + 3 * 8, 0);
  // Writes one 32-bit word with its highest byte first, whatever the byte order of the host.
  auto be = [&](std::size_t at, std::uint32_t v) {
    plate[at] = v >> 24;
    plate[at + 1] = (v >> 16) & 0xFF;
    plate[at + 2] = (v >> 8) & 0xFF;
    plate[at + 3] = v & 0xFF;
  };
  be(0, 1200);
  be(4, 1200);
  // Agrees with the three records at the end of the plate.
  be(16, 3);
  const std::size_t rec = w * 2 + w * w * 2;
  // The first words of the three records are 1, then 1440000 (the number of pixels) and then
  // 0x7FFFFFFF, far outside the plate. They try both ends of the range and a value beyond it.
  be(rec, 1);
  be(rec + 4, 70000);
  be(rec + 8, 1200 * 1200);
  be(rec + 16, 0x7FFFFFFF);
  std::mt19937 rng(5);
  std::vector<std::uint16_t> out(w * w);
  std::vector<kyp::MarOverflow> over;
  for (int i = 0; i < 40; ++i) {
    Bytes b = plate;
    // Damage the header words or the overflow records, or cut the file.
    std::size_t at = i % 2 ? rng() % 24 : rec + rng() % 24;
    b[at] = static_cast<unsigned char>(rng());
    // Eight of the 40 rounds also cut the file, at any length down to zero, which may remove the
    // byte just damaged.
    if (i % 5 == 0) b.resize(rng() % b.size());
    try {
      kyp::decode_mar_plate(b.data(), b.size(), "mem", out.data(), out.size(), &over);
      // Callers use line and column as indices, so an entry outside the plate must not be handed
      // on.
      for (const auto& o : over) {
        ASSERT_GE(o.line, 0);
        ASSERT_LT(o.line, 1200);
        ASSERT_GE(o.column, 0);
        ASSERT_LT(o.column, 1200);
      }
    } catch (const kyp::ImageFileError&) {
    }
    // Done after a refusal as well, so entries of one round are not checked in the next.
    over.clear();
  }
}

}  // namespace
