// Block I/O units, byte-order helpers, and failure reporting of writes and
// closes.
#include "dskio.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keyword_header.hpp"
#include "smv_write.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;

TEST(ImgDskio, ReadStatusesAndUnits) {
  TempDir dir("dsk");
  std::string path = (dir / "f").string();
  suite_test::write_file(path, std::string(100, 'z'));
  // These routines take every argument by address, as Fortran does. The status starts at 99, a
  // value none of the checks expects, so a call that fails to set it is noticed.
  int unit = 2, st = 99, len = static_cast<int>(path.size());
  dskbor_(&unit, path.c_str(), &len, &st);
  ASSERT_EQ(st, 0);
  std::vector<char> buf(512);
  int n = 512;
  // Asks for 512 bytes of a file that holds 100. The status carries the count of a short read, so
  // a positive value is no error.
  dskbr_(&unit, buf.data(), &n, &st);
  EXPECT_EQ(st, 100);  // short read: the count
  dskbr_(&unit, buf.data(), &n, &st);
  EXPECT_EQ(st, -1);  // at the end
  dskbcr_(&unit, &st);
  EXPECT_EQ(st, 0);
  dskbcr_(&unit, &st);
  EXPECT_EQ(st, -1);  // nothing open any more

  // This unit has not been opened, unlike unit 2, which was opened and closed again.
  int never = 3;
  testing::internal::CaptureStderr();
  kyp::filec_setdebug(1);
  dskbr_(&never, buf.data(), &n, &st);
  // Switched off again so that the setting does not reach the calls and tests that follow.
  kyp::filec_setdebug(0);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "!***ERROR in DSKBR, no file open!\n");

  // The file exists, so the -2 comes from the unit number. The missing file below gives the same
  // status with a good unit.
  int bad = 5;
  dskbor_(&bad, path.c_str(), &len, &st);
  EXPECT_EQ(st, -2);
  std::string missing = (dir / "none").string();
  int mlen = static_cast<int>(missing.size());
  dskbor_(&unit, missing.c_str(), &mlen, &st);
  EXPECT_EQ(st, -2);
  // A blank-padded name is trimmed.
  std::string padded = path + "    ";
  int plen = static_cast<int>(padded.size());
  // Unit 2 can be opened again after its close and after the failed open just above.
  dskbor_(&unit, padded.c_str(), &plen, &st);
  EXPECT_EQ(st, 0);
  dskbcr_(&unit, &st);
}

// On Linux /dev/full can be opened, but data sent to it fails as if the disk were full.
TEST(ImgDskio, FailedWritesAndClosesAreReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // len is the number of characters in "/dev/full".
  int unit = 1, st = 99, len = 9, expected = 0;
  dskbow_(&unit, "/dev/full", &len, &expected, &st);
  ASSERT_EQ(st, 0);
  char small[16] = {};
  int n = 16;
  dskbw_(&unit, small, &n, &st);
  EXPECT_EQ(st, 0);  // buffered
  // The close sends the 16 buffered bytes to the device, so this is the first call that can see
  // the failure. A caller that checks just the writes would take the file as complete.
  dskbcw_(&unit, &st);
  EXPECT_EQ(st, kyp::FILE_CLOSE_FAILED);  // the data never reached the device

  char h[2048];
  kyp::clrhd(h);
  // 512 x 512 pixels of two bytes are 524288 bytes of data.
  std::vector<std::uint16_t> px(512 * 512, 1);
  int ext[2] = {512, 512};
  EXPECT_NE(kyp::wrfile("/dev/full", h, px.data(), 2, ext, 4), 0);
  // Starts from the empty header again, so that the result does not depend on what the call before
  // left in h.
  kyp::clrhd(h);
  EXPECT_NE(kyp::wrhead("/dev/full", h), 0);
}

TEST(ImgDskio, ByteOrderHelpers) {
  unsigned char six[6] = {1, 2, 3, 4, 5, 6};
  // Mode 0 swaps the bytes of each pair, mode 1 below reverses groups of four. A return of 1 means
  // done.
  EXPECT_EQ(kyp::swpbyt(0, 6, six), 1);
  EXPECT_EQ(std::vector<unsigned char>(six, six + 6),
            (std::vector<unsigned char>{2, 1, 4, 3, 6, 5}));
  unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(kyp::swpbyt(1, 8, eight), 1);
  EXPECT_EQ(std::vector<unsigned char>(eight, eight + 8),
            (std::vector<unsigned char>{4, 3, 2, 1, 8, 7, 6, 5}));
  unsigned char keep[6] = {1, 2, 3, 4, 5, 6};
  // Three refusals: 6 is no multiple of four, mode 2 is not known, and 5 is no multiple of two.
  // The data must be untouched after all of them, so the length is checked before any byte moves.
  EXPECT_EQ(kyp::swpbyt(1, 6, keep), -1);
  EXPECT_EQ(kyp::swpbyt(2, 4, keep), -1);
  EXPECT_EQ(kyp::swpbyt(0, 5, keep), -1);
  EXPECT_EQ(std::vector<unsigned char>(keep, keep + 6),
            (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
  // 0 stands for a little-endian host, 1 for a big-endian one.
  EXPECT_EQ(kyp::getbo(), __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 1);

  // Any group size over the first `bytes` bytes: a part group at the end
  // and the bytes behind `bytes` stay as they are.
  struct Groups {
    std::size_t unit, bytes;
    std::vector<unsigned char> want;
  };
  for (const Groups& g : {Groups{1, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                          Groups{2, 9, {2, 1, 4, 3, 6, 5, 8, 7, 9, 10, 11}},
                          Groups{4, 10, {4, 3, 2, 1, 8, 7, 6, 5, 9, 10, 11}},
                          Groups{8, 11, {8, 7, 6, 5, 4, 3, 2, 1, 9, 10, 11}}}) {
    std::vector<unsigned char> b = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // With unit 2 and 9 bytes, four pairs are swapped and the ninth byte stays. With unit 8 and 11
    // bytes, one group is reversed and three bytes stay.
    kyp::swap_bytes(b.data(), g.bytes, g.unit);
    EXPECT_EQ(b, g.want) << "unit " << g.unit;
  }
  // Long runs (swapped block-wise) with a tail: every pair exchanged.
  for (std::size_t pairs : {64u, 200u, 1000u}) {
    // The count passed below is in pairs, so the one extra byte lies behind the run and must keep
    // its value.
    std::vector<unsigned char> b(2 * pairs + 1);
    // Neighbouring bytes differ by 7 modulo 256 and so are never equal; a pair left unswapped
    // cannot go unnoticed.
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<unsigned char>(k * 7);
    const std::vector<unsigned char> before = b;
    kyp::swap_bytes_2(b.data(), pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
      ASSERT_EQ(b[2 * k], before[2 * k + 1]) << pairs << " pair " << k;
      ASSERT_EQ(b[2 * k + 1], before[2 * k]) << pairs << " pair " << k;
    }
    EXPECT_EQ(b.back(), before.back());
  }
  // The bits of -1 are 0xFFFF. The result is 65535 because the value is widened with zeros and not
  // with its sign.
  std::int16_t all = -1;
  EXPECT_EQ(jzext_(&all), 65535);
}

}  // namespace
