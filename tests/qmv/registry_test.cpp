// The registry, the string ring and helpers, the raw and plate readers, the
// window size and the axis-order parser: the parts that need no server.
#include <gtest/gtest.h>

#include <cstring>

#include "memory_limit.hpp"
#include "qmvf.hpp"
#include "raw_read.hpp"

namespace {

using namespace qmv;

// The registry outlives a single test, so TearDown empties it; otherwise handle 3, which two tests
// register, would be refused as already used. The counter and its callback are static because the
// registry takes a plain function pointer.
struct RegistryTest : ::testing::Test {
  void TearDown() override { registry().objects.clear(); }
  static int destroyed;
  static void count_destroy(void*) { ++destroyed; }
};
int RegistryTest::destroyed = 0;

// The third argument is the parent handle: 7 hangs below 6 and 6 below 5, while 8 stands apart.
// Deleting 5 must take 6 and 7 with it and move 8 from index 3 to 0.
TEST_F(RegistryTest, DeletionMovesIndicesAndRemovesThreeGenerations) {
  qmv_new_view_object(5, 0, 0, nullptr, QMV_WINDOW, nullptr, nullptr);
  qmv_new_view_object(6, 0, 5, nullptr, QMV_BLANK, nullptr, count_destroy);
  qmv_new_view_object(7, 0, 6, nullptr, QMV_BLANK, nullptr, count_destroy);
  qmv_new_view_object(8, 0, -1, nullptr, QMV_BLANK, nullptr, nullptr);
  EXPECT_EQ(qmv_view_index(8), 3);
  EXPECT_EQ(qmv_has_children(5), 1);
  destroyed = 0;
  EXPECT_EQ(qmv_delete_view_object(5), 0);
  // Only 6 and 7 were registered with count_destroy; 5 has no callback, so the count is 2 for
  // three removed objects.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(qmv_view_index(5), -1);
  EXPECT_EQ(qmv_view_index(6), -1);
  EXPECT_EQ(qmv_view_index(7), -1);
  EXPECT_EQ(qmv_view_index(8), 0);
  EXPECT_EQ(qmv_delete_view_object(5), 1);
  ViewObject* o;
  testing::internal::CaptureStderr();
  // Handle 8 exists but is a QMV_BLANK, so the lookup finds it and then rejects its type with 2
  // and a message on stderr.
  EXPECT_EQ(qmv_lookup("qmv_io_window_print", 8, QMV_IO_WINDOW, "qmv_io_window", o), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("** qmv_view error in routine qmv_io_window_print **"), std::string::npos);
  EXPECT_NE(err.find("view_object for handle 8 is not of type qmv_io_window"), std::string::npos);
}

// EXPECT_EXIT runs each call in a child process, so the exit ends only the child, and its stderr
// is matched against the pattern. Parentheses in the message are escaped because the pattern is a
// regular expression.
TEST_F(RegistryTest, RegistrationFaultsStopTheProgramWithTheirMessage) {
  EXPECT_EXIT(qmv_new_view_object(0, 0, 0, nullptr, QMV_WINDOW, nullptr, nullptr), testing::ExitedWithCode(1),
              "View object handle \\(0\\) must be greater than zero");
  EXPECT_EXIT(qmv_new_view_object(-5, 0, 0, nullptr, QMV_WINDOW, nullptr, nullptr), testing::ExitedWithCode(1),
              "View object handle \\(-5\\) must be greater than zero");
  qmv_new_view_object(3, 0, 0, nullptr, QMV_WINDOW, nullptr, nullptr);
  EXPECT_EXIT(qmv_new_view_object(3, 0, 0, nullptr, QMV_WINDOW, nullptr, nullptr), testing::ExitedWithCode(1),
              "view-object handle 3 already used");
  EXPECT_EXIT(qmv_new_view_object(4, 0, 9, nullptr, QMV_WINDOW, nullptr, nullptr), testing::ExitedWithCode(1),
              "Parent view-object handle 9 not found");
}

TEST_F(RegistryTest, MemoryRunningOutStopsRegistrationWithItsMessage) {
  if (suite_test::kAddressSanitizer)
    GTEST_SKIP() << "the address space cannot be capped under ASan";
  // Handle 3 must be registered while memory is still available, since both failing calls below
  // refer to it.
  qmv_new_view_object(3, 0, 0, nullptr, QMV_WINDOW, nullptr, nullptr);
  EXPECT_EXIT(
      {
        suite_test::exhaust_memory();
        qmv_new_view_object(4, 0, 3, nullptr, QMV_BLANK, nullptr, nullptr);
      },
      testing::ExitedWithCode(1),
      "\\*\\* qmv_view error in routine qmv_new_view_object \\*\\*\n\\*\\* Cannot allocate space "
      "for new view object \\*\\*");
  EXPECT_EXIT(
      {
        suite_test::exhaust_memory();
        qmv_add_libwin(3, 0, nullptr, nullptr, nullptr, 0, nullptr);
      },
      testing::ExitedWithCode(1),
      "qmv_add_libwin \\*\\*\n\\*\\* Unable to allocate memory for QMv_libdata structure");
  EXPECT_EQ(qmv_view_index(3), 0);  // the parent process is untouched
}

TEST(QmvStrings, SlotsAndHelpers) {
  // Setting the ring position to its end makes the next slot 0, whatever earlier calls have used.
  registry().slot = QMV_STRING_SLOTS;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(qmvf_string_slot("x", 1), i);
  EXPECT_EQ(qmvf_string_slot("x", 1), 0);  // the 21st reuses slot 0
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // A negative length fills exactly that many characters with blanks and adds no terminator: five
  // are written and the '#' at index 5 survives.
  qmv_copy_string("ab", buf, -5);
  EXPECT_EQ(std::string(buf, 6), "ab   #");
  // A positive length counts characters without the terminator, so length 1 writes two bytes, 'a'
  // and the null.
  qmv_copy_string("ab", buf, 1);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(qmv_digit_count(0), 1);
  EXPECT_EQ(qmv_digit_count(-123), 3);
  EXPECT_EQ(qmv_is_blank(""), 1);
  EXPECT_EQ(qmv_is_blank("  a"), 0);
  char t[] = "ab  ";
  qmv_trim(t);
  EXPECT_STREQ(t, "ab");
  char u[] = "aZ9";
  // The result is 3 although only one letter changes, so it is not a count of converted letters.
  EXPECT_EQ(qmv_upcase(u), 3);
  EXPECT_STREQ(u, "AZ9");
}

// Orientation 1 keeps the file order, 2 reverses each group of three and 3 swaps the two groups.
// Orientation 5 takes the file as three pairs and stores the first members, 1 3 5, before the
// second, 2 4 6.
TEST(QmvRaw, EightBitOrientationsAndShortFile) {
  const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  struct {
    int orientation;
    std::uint8_t want[6];
  } cases[] = {{5, {1, 3, 5, 2, 4, 6}}, {2, {3, 2, 1, 6, 5, 4}}, {3, {4, 5, 6, 1, 2, 3}}, {1, {1, 2, 3, 4, 5, 6}}};
  for (auto& c : cases) {
    MemorySource src(bytes, 6);
    std::uint8_t dest[6] = {};
    EXPECT_EQ(qmv_raw8_read_source(src, c.orientation, 2, 3, 0, 0, 0, dest, 6), 0);
    EXPECT_EQ(std::memcmp(dest, c.want, 6), 0) << "orientation " << c.orientation;
  }
  MemorySource shorter(bytes, 5);
  std::uint8_t dest[6] = {};
  EXPECT_EQ(qmv_raw8_read_source(shorter, 1, 2, 3, 0, 0, 0, dest, 6), 2);  // record 2 missing
  // The source is also too short, but the capacity error is the one reported.
  EXPECT_EQ(qmv_raw8_read_source(shorter, 1, 2, 3, 0, 0, 0, dest, 5), -4);  // does not fit
}

TEST(QmvRaw, SixteenBitSwapAndLogarithmicBytes) {
  const std::uint8_t bytes[2] = {0x01, 0x02};
  std::uint16_t w = 0;
  int mn, mx;
  MemorySource a(bytes, 2);
  // The negative orientation asks for swapped bytes. The result is compared byte by byte, so the
  // test holds on a host of either byte order.
  EXPECT_EQ(qmv_raw16_read_source(a, -1, 1, 1, 0, 0, 0, &w, 1, mn, mx), 0);
  std::uint8_t got[2];
  std::memcpy(got, &w, 2);
  EXPECT_EQ(got[0], 0x02);
  EXPECT_EQ(got[1], 0x01);
  MemorySource b(bytes, 2);
  EXPECT_EQ(qmv_raw16_read_source(b, 1, 1, 1, 0, 0, 0, &w, 1, mn, mx), 0);
  std::memcpy(got, &w, 2);
  EXPECT_EQ(got[0], 0x01);
  EXPECT_EQ(mn, w);
  // The expected values fit 10^(4v/255) - 1 cut to a whole number: 0 gives 0, 255 gives 9999, and
  // 64 gives 10.09 - 1, hence 9.
  const std::uint8_t logs[3] = {0, 255, 64};
  std::uint16_t v[3];
  MemorySource c(logs, 3);
  EXPECT_EQ(qmv_rawlog_read_source(c, 1, 1, 3, 0, 0, 0, v, 3), 0);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 9999);
  EXPECT_EQ(v[2], 9);
}

// Builds a plate file in memory: a header as long as one row, the 16-bit pixels, then the overflow
// pairs of position and value. The header holds rows at byte 0, row length at 4 and the pair count
// at 16, so len must be at least 10 for that last word to stay clear of the pixels.
std::vector<std::uint8_t> plate(std::uint32_t rows, std::uint32_t len, const std::vector<std::uint16_t>& px,
                                const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ovf, bool reverse) {
  auto put32 = [&](std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    // Reverses the four bytes; 1200, which is 0x000004B0, becomes 0xB0040000.
    if (reverse) v = (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
    std::memcpy(&b[at], &v, 4);
  };
  std::vector<std::uint8_t> b(2 * len * (rows + 1) + 8 * ovf.size(), 0);
  put32(b, 0, rows);
  put32(b, 4, len);
  put32(b, 16, static_cast<std::uint32_t>(ovf.size()));
  for (size_t i = 0; i < px.size(); ++i) {
    std::uint16_t w = px[i];
    if (reverse) w = static_cast<std::uint16_t>((w >> 8) | (w << 8));
    std::memcpy(&b[2 * len + 2 * i], &w, 2);
  }
  for (size_t i = 0; i < ovf.size(); ++i) {
    put32(b, 2 * len * (rows + 1) + 8 * i, ovf[i].first);
    put32(b, 2 * len * (rows + 1) + 8 * i + 4, ovf[i].second);
  }
  return b;
}

TEST(QmvRaw, PlateReadersBothByteOrdersCapacityAndSaturation) {
  // A 1200-row plate is large; the byte order test needs only the size word,
  // so the rows are 1200 of 12 pixels.
  std::vector<std::uint16_t> px(1200 * 12, 7);
  px[5] = 40000;
  for (bool reverse : {false, true}) {
    // Overflow positions count from 1, so position 3 lands in index 2 and position 2 in index 1.
    // Position 999999 lies beyond the 14400 pixels, and the read must still return 0.
    auto bytes = plate(1200, 12, px, {{3, 100000}, {2, 300000}, {999999, 5}}, reverse);
    MemorySource src(bytes.data(), bytes.size());
    std::vector<std::int16_t> d16(1200 * 12);
    int r, l, r2, l2, mn, mx;
    ASSERT_EQ(qmv_plate_read16_source(src, 0, 0, 0, d16.data(), static_cast<long>(d16.size()), r, l, r2, l2, mn, mx), 0);
    EXPECT_EQ(r, 1200);
    EXPECT_EQ(l, 12);
    // Values too large for a signed 16-bit pixel are stored as a negated eighth: 40000 becomes
    // -5000 and 100000 becomes -12500. The sign tells a scaled value from a plain one.
    EXPECT_EQ(d16[5], -5000);
    EXPECT_EQ(d16[2], -12500);
    EXPECT_EQ(d16[1], -32768);  // 300000 / 8 does not fit 16 bits: saturated
    // The maximum is the true value from the overflow list, not the scaled or saturated one that
    // was stored.
    EXPECT_EQ(mx, 300000);
    std::vector<std::int32_t> d32(1200 * 12);
    MemorySource src2(bytes.data(), bytes.size());
    ASSERT_EQ(qmv_plate_read32_source(src2, 0, 0, 0, d32.data(), static_cast<long>(d32.size()), r, l, r2, l2, mn, mx), 0);
    EXPECT_EQ(d32[2], 100000);
    EXPECT_EQ(d32[5], 40000);
    MemorySource src3(bytes.data(), bytes.size());
    EXPECT_EQ(qmv_plate_read32_source(src3, 0, 0, 0, d32.data(), 100, r, l, r2, l2, mn, mx), -4);
  }
  std::uint8_t few[10] = {};
  MemorySource tiny(few, sizeof few);
  int r, l, r2, l2, mn, mx;
  std::int32_t d = 0;
  // Ten bytes end before the pair count at byte 16, so the header itself is incomplete.
  EXPECT_EQ(qmv_plate_read32_source(tiny, 0, 0, 0, &d, 1, r, l, r2, l2, mn, mx), -2);
  // Damaged headers (the first from the fuzzer): sizes whose product does not
  // fit 64 bits, or one size beyond the limit, are refused before reading.
  const std::vector<std::vector<std::uint8_t>> damaged = {
      {0xdc, 0x03, 0x7e, 0x7c, 0xf8, 0xf8, 0x02, 0xf8, 0xf8, 0xf8, 0x7c, 0xdc,
       0x03, 0x7e, 0x7c, 0x7c, 0x2b, 0x00, 0x2c, 0x00, 0x00, 0x23, 0x00, 0x00},
      {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0xb0, 0x04, 0, 0, 0xa1, 0x86, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& head : damaged) {
    MemorySource s32(head.data(), head.size()), s16(head.data(), head.size());
    std::int16_t d16 = 0;
    EXPECT_EQ(qmv_plate_read32_source(s32, 0, 0, 0, &d, 1, r, l, r2, l2, mn, mx), -4);
    EXPECT_EQ(qmv_plate_read16_source(s16, 0, 0, 0, &d16, 1, r, l, r2, l2, mn, mx), -4);
  }
  // Rows of length 0 (from the fuzzer, in the other byte order): nothing to
  // read and nothing stored.
  const std::vector<std::uint8_t> empty_rows = {0, 0, 0, 0x63, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0};
  MemorySource s0(empty_rows.data(), empty_rows.size());
  // A value the reader would not produce here shows that the one available element stays
  // untouched, while the sizes are still reported.
  d = 17;
  EXPECT_EQ(qmv_plate_read32_source(s0, 0, 0, 0, &d, 1, r, l, r2, l2, mn, mx), 0);
  EXPECT_EQ(r, 99);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(d, 17);
}

TEST(QmvLayout, WindowSizeAndAxisOrderCodes) {
  int w, h;
  // The window adds 12 to the image width and 106 to its height. At binning 2 the width would be
  // 500 + 12 = 512, but it does not go below 533; the height is 300 + 106 = 406. With 3 and 5 as
  // the orientations, width and height change places.
  qmv_image_window_size(1000, 600, 1, 1, 1, w, h);
  EXPECT_EQ(w, 1012);
  EXPECT_EQ(h, 706);
  qmv_image_window_size(1000, 600, 1, 1, 2, w, h);
  EXPECT_EQ(w, 533);
  EXPECT_EQ(h, 406);
  qmv_image_window_size(1000, 600, 3, 5, 1, w, h);
  EXPECT_EQ(w, 612);
  EXPECT_EQ(h, 1106);
  qmv_image_window_size(1000, 600, 1, 1, 0, w, h);  // binning 0 counts as 1
  EXPECT_EQ(w, 1012);
  // Codes 1 to 4 put x first and 5 to 8 put y first, with the signs running ++, +-, -+, --; a
  // blank counts as plus. N sets flag 1 and S flag 2. Result 1 means one axis is missing, 2 the
  // same axis twice, 3 too many axes and 4 more than one letter.
  struct {
    const char* text;
    int result, code, flag;
  } cases[] = {{"+x+y", 0, 1, 0}, {"+x-y", 0, 2, 0}, {"-x+y", 0, 3, 0}, {"-x-y", 0, 4, 0}, {"+y+x", 0, 5, 0},
               {"+y-x", 0, 6, 0}, {"-y+x", 0, 7, 0}, {"-y-x", 0, 8, 0}, {"x y", 0, 1, 0},  {"+x+y N", 0, 1, 1},
               {"+x", 1, 0, 0},   {"+x+x", 2, 0, 0}, {"+x+y+x", 3, 0, 0}, {"NS+x+y", 4, 0, 0}, {"N+x+yN", 4, 0, 0},
               {"", 0, 0, 0},     {"N", 0, 0, 1},    {"+x+yS", 0, 1, 2}};
  for (auto& c : cases) {
    // Starting from -1 shows that both outputs are written even when the text is refused, when
    // they must be 0.
    int code = -1, flag = -1;
    EXPECT_EQ(qmv_axis_order_code(c.text, 0, code, flag), c.result) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(flag, c.flag) << c.text;
  }
  // Through the by-reference entry.
  const char* text = "-y+x   ";
  // The text travels as a slot number and a length, both passed by address. Its trailing blanks
  // are part of the length of 7 and must not count as further axes.
  int slot = qmvf_string_slot(text, 7), len = 7, code = 0, flag = 0, res = -1;
  qmvf_axis_order_code(&slot, &len, &code, &flag, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(code, 7);
}

}  // namespace
