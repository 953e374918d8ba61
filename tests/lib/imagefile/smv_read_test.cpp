// Keyword-header image readers: every element type, byte orders, the
// run-length high-byte layout, damaged files, and the cross-check with an
// independent reader (python3-fabio).
#include "smv_read.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dskio.hpp"
#include "image_error.hpp"
#include "smv_write.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;
using Bytes = std::vector<unsigned char>;

// A 512-byte header built by hand, independent of the library's writer.
Bytes hand_header(const std::vector<std::pair<std::string, std::string>>& entries,
                  std::size_t total = 512) {
  // Lays the entries out as KEY=value; lines between braces and pads with blanks to the requested
  // length. The length is printed five wide, so 512 becomes "  512". The final resize also cuts,
  // so the entries must fit in total or the closing brace is lost: the 96-byte header used further
  // down needs 92 characters and gets 4 blanks.
  std::string t = "{\nHEADER_BYTES=";
  char len[8];
  std::snprintf(len, sizeof len, "%5zu", total);
  t += len;
  t += ";\n";
  for (const auto& [k, v] : entries) t += k + "=" + v + ";\n";
  t += "}";
  t.resize(total, ' ');
  return Bytes(t.begin(), t.end());
}

// The first argument is taken by value, so a header kept in a variable stays unchanged and can be
// joined to other data later.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns the path as a string because the readers take it in that form and the damaged-file test
// looks for the same text in the error message. Loops pass one name again and again, so each case
// replaces the file of the case before.
std::string write_fixture(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  std::string p = (dir / name).string();
  suite_test::write_bytes(p, bytes);
  return p;
}

// Each case is written to disk, read back and compared by bit pattern. The narrow types (byte,
// char, bit) must arrive as 16-bit elements, code 4, while the 4-byte types keep their width.
TEST(ImgSmvRead, ElementTypesWidenAndSwap) {
  TempDir dir("smvtypes");
  // Big-endian data written by hand: 2-byte 0x0102, 0xFFFE; 4-byte 0x01020304.
  struct Case {
    const char* type;
    const char* order;
    Bytes data;                       // file bytes of 2 elements (or 16 bits)
    int size1;                        // elements
    int code;                         // delivered type
    // An empty list marks the case without BYTE_ORDER, whose expected values depend on the host
    // and are worked out in the loop.
    std::vector<std::uint64_t> want;  // delivered values (element bits)
  };
  // A bit element is delivered as the bit's own weight, not as 0 or 1, lowest bit first: 0x81
  // gives 1, six zeros and 128. The mad case stores its bytes as 2, 1 in little-endian order and
  // must give the same 0x0102 as the big-endian case with 1, 2.
  const Case cases[] = {
      {"unsigned_short", "big_endian", {1, 2, 0xFF, 0xFE}, 2, 4, {0x0102, 0xFFFE}},
      {"mad", "little_endian", {2, 1, 0xFE, 0xFF}, 2, 4, {0x0102, 0xFFFE}},
      {"unsigned_short", nullptr, {1, 2, 0xFF, 0xFE}, 2, 4, {}},  // no order: always swapped
      {"byte", nullptr, {0xFF, 7}, 2, 4, {255, 7}},
      {"char", nullptr, {0x80, 0}, 2, 4, {128, 0}},
      {"bit", nullptr, {0x81}, 8, 4, {1, 0, 0, 0, 0, 0, 0, 128}},
      // Several bytes widened in the same array: every byte keeps its own bits.
      {"bit", nullptr, {0x02, 0xFF, 0x40}, 24, 4, {0,  2,  0,  0,   0, 0, 0, 0, 1, 2, 4,  8,
                                                   16, 32, 64, 128, 0, 0, 0, 0, 0, 0, 64, 0}},
      {"signed_long",
       "big_endian",
       {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF},
       2,
       5,
       {0x01020304, 0xFFFFFFFF}},
      {"float", "big_endian", {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0}, 2, 7, {0x3F800000, 0xC0000000}},
      {"complex", "big_endian", {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0}, 1, 9, {0x3F800000, 0x40000000}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> e = {
        {"DIM", "1"}, {"SIZE1", std::to_string(c.size1)}, {"TYPE", c.type}};
    // A null order leaves the key out of the header altogether, which is a different case from an
    // order the reader does not know.
    if (c.order) e.emplace_back("BYTE_ORDER", c.order);
    std::string path = write_fixture(dir, "f.img", concat(hand_header(e), c.data));
    auto img = kyp::read_smv_image(path);
    EXPECT_EQ(img.type, c.code) << c.type;
    EXPECT_EQ(img.extents, std::vector<int>{c.size1});
    std::vector<std::uint64_t> want = c.want;
    if (want.empty()) {  // no BYTE_ORDER: the file's pairs are swapped on any host
      // Builds the value that a swapped pair has on this host. For the bytes 1, 2 a little-endian
      // host (getbo() of 0) must see 0x0102 and a big-endian one 0x0201, so the expectation holds
      // on both.
      auto pair = [&](int i) -> std::uint64_t {
        return kyp::getbo() == 0 ? (c.data[i] << 8 | c.data[i + 1])
                                 : (c.data[i + 1] << 8 | c.data[i]);
      };
      want = {pair(0), pair(2)};
    }
    // The bound is the number of expected values, not SIZE1: the complex case has one element but
    // two 32-bit words to compare, its real and imaginary parts, each swapped on its own.
    for (std::size_t i = 0; i < want.size(); ++i) {
      std::uint64_t got = 0;
      if (c.code == 4) got = img.data<std::uint16_t>()[i];
      // Signed, float and complex data are compared as raw 32-bit words. That way -1 is checked as
      // 0xFFFFFFFF and 1.0 as 0x3F800000, with no rounding or sign conversion in between.
      if (c.code == 5 || c.code == 7 || c.code == 9) {
        std::uint32_t v;
        std::memcpy(&v, static_cast<const char*>(img.pixels.get()) + 4 * i, 4);
        got = v;
      }
      EXPECT_EQ(got, want[i]) << c.type << " element " << i;
    }
  }
}

// With the debug switch on, the reader lists its steps for each element
// type in order on standard output.
TEST(ImgSmvRead, DebugListingNamesEachTypesSteps) {
  TempDir dir("smvdebug");
  struct Case {
    const char* type;
    Bytes data;  // two elements
    // Pieces of output that must occur in this order. Other output may stand between them, so a
    // case can list just the steps that matter for its type.
    std::vector<std::string> steps;
  };
  // The byte case shows the widening in two stages: 2 bytes are allocated for the raw data, then 4
  // bytes for the same two elements as 16-bit values.
  const Case cases[] = {
      {"byte",
       {1, 2},
       {"Type >byte<\n", "Reading byte image\n", "Allocating 2 bytes for byte image\n",
        "Reading unsigned byte image\n", "Read Byte Completion status : 0\n",
        "Allocating 4 bytes for short image\n", "Converting 2 bytes to short image\n",
        "Done reading file\n"}},
      {"signed_long",
       {0, 0, 0, 1, 0, 0, 0, 2},
       {"Byte order : big_endian\n", "Reading signed long image\n", "Allocating 8 bytes\n"}},
      {"long", {0, 0, 0, 1, 0, 0, 0, 2}, {"Reading long image\n", "Allocating 8 bytes\n"}},
      {"float", {0, 0, 0, 0, 0, 0, 0, 0}, {"Reading float image\n", "Allocating 8 bytes\n"}},
      {"unsigned_short", {0, 1, 0, 2}, {"Reading unsigned short image\n", "Allocating 4 bytes\n"}},
  };
  for (const Case& c : cases) {
    const std::string path = write_fixture(
        dir, "d.img",
        concat(hand_header(
                   {{"DIM", "1"}, {"SIZE1", "2"}, {"TYPE", c.type}, {"BYTE_ORDER", "big_endian"}}),
               c.data));
    // The switch outlives this call, so it is turned off again below; otherwise later reads in the
    // same process would go on printing.
    kyp::filec_setdebug(1);
    testing::internal::CaptureStdout();
    kyp::read_smv_image(path);
    const std::string out = testing::internal::GetCapturedStdout();
    kyp::filec_setdebug(0);
    // The search position moves past each match, so a step that was printed earlier than its
    // predecessor in the list is not found and the case fails.
    std::size_t at = 0;
    for (const std::string& step : c.steps) {
      const std::size_t found = out.find(step, at);
      ASSERT_NE(found, std::string::npos) << c.type << ": \"" << step << "\" in order in\n" << out;
      at = found + step.size();
    }
  }
  // A dimension entry the reader cannot use is named before it gives up.
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> faults[] = {
      {{{"DIM", "x"}, {"SIZE1", "2"}, {"TYPE", "byte"}}, "Error reading dimensions\n"},
      {{{"DIM", "2"}, {"SIZE1", "2"}, {"TYPE", "byte"}}, "Error reading SIZE2\n"},
      {{{"DIM", "1"}, {"SIZE1", "0"}, {"TYPE", "byte"}}, "Error reading SIZE1\n"},
  };
  // Each header has one bad dimension entry: a DIM that is no number, a DIM of 2 without SIZE2,
  // and a SIZE1 of zero. The message must reach standard output before the exception leaves the
  // reader.
  for (const auto& [entries, message] : faults) {
    const std::string path = write_fixture(dir, "f.img", concat(hand_header(entries), {1, 2}));
    kyp::filec_setdebug(1);
    testing::internal::CaptureStdout();
    // The macro catches the exception, so the lines after it still end the capture and turn the
    // switch off when the read fails as expected.
    EXPECT_THROW(kyp::read_smv_image(path), kyp::ImageFileError) << message;
    const std::string out = testing::internal::GetCapturedStdout();
    kyp::filec_setdebug(0);
    EXPECT_NE(out.find(message), std::string::npos) << out;
  }
}

// The data follow at HEADER_BYTES, also when the header is shorter than
// 512 bytes and the whole file is shorter than one block.
TEST(ImgSmvRead, ShortHeadersPutTheDataAtTheirLength) {
  TempDir dir("smvshort");
  Bytes h = hand_header({{"DIM", "2"},
                         {"SIZE1", "2"},
                         {"SIZE2", "2"},
                         {"TYPE", "unsigned_short"},
                         {"BYTE_ORDER", "big_endian"}},
                        96);
  // The whole file is 96 + 8 = 104 bytes. The last pixel is stored as 1, 0 and must give 256, so a
  // reader that missed the byte swap or started one byte off would show up here.
  std::string path = write_fixture(dir, "s.img", concat(h, {0, 1, 0, 2, 0, 3, 1, 0}));
  auto img = kyp::read_smv_image(path);
  EXPECT_EQ(img.header.length(), 96);
  EXPECT_EQ(std::vector<std::uint16_t>(img.data<std::uint16_t>(), img.data<std::uint16_t>() + 4),
            (std::vector<std::uint16_t>{1, 2, 3, 256}));
  // The second reader fills an array owned by the caller, here with exactly the 2 x 2 pixels of
  // the image. Its last element alone shows that both the data offset and the swap are right.
  std::uint16_t arr[4] = {};
  int s1 = 0, s2 = 0;
  kyp::read_mad_image(path, arr, 2, 2, &s1, &s2);
  EXPECT_EQ(arr[3], 256);
}

// Runs the same file through both status-returning readers. They report one fault with different
// codes: an unusable header is -4 from rdsmv but -2 from rdmad, and a missing file is -3 from one
// and -2 from the other.
TEST(ImgSmvRead, BufferRoutinesStatusesAndOutputs) {
  TempDir dir("smvstatus");
  Bytes two = {0, 1, 0, 2};
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    int rdsmv_status;
    int rdmad_status;
  };
  // The faults in turn are an unknown element type, an unknown byte order, a size that is no
  // number and a missing DIM. The data are the same four bytes each time, so the header alone
  // decides the status.
  const Case cases[] = {
      {{{"DIM", "2"}, {"SIZE1", "2"}, {"SIZE2", "1"}, {"TYPE", "unsigned_short"}}, 0, 0},
      {{{"DIM", "2"}, {"SIZE1", "2"}, {"SIZE2", "1"}, {"TYPE", "double"}}, -4, -2},
      {{{"DIM", "2"}, {"SIZE1", "2"}, {"SIZE2", "1"}, {"TYPE", "mad"}, {"BYTE_ORDER", "vax"}},
       -4,
       -2},
      {{{"DIM", "2"}, {"SIZE1", "two"}, {"SIZE2", "1"}, {"TYPE", "mad"}}, -4, -2},
      {{{"SIZE1", "2"}, {"SIZE2", "1"}, {"TYPE", "mad"}}, -4, -2},
  };
  for (const auto& c : cases) {
    std::string path = write_fixture(dir, "s.img", concat(hand_header(c.entries), two));
    // The pointers start out as a non-null dummy so that the check for nullptr after a failure
    // proves that rdsmv stored it. A routine that left them alone would fail that check and hand
    // the dummy to free below.
    char* h = reinterpret_cast<char*>(1);
    void* px = reinterpret_cast<void*>(1);
    int hs = 0, nd = 0, ext[kyp::SMV_MAX_DIM], type = 0;
    int st = kyp::rdsmv(path.c_str(), &h, &hs, &px, &nd, ext, &type);
    EXPECT_EQ(st, c.rdsmv_status);
    if (st == 0) {
      // The reported header size is 1024 although the header in the file is 512 bytes, so a caller
      // must not take it for the data offset in the file.
      EXPECT_EQ(hs, 1024);
      EXPECT_EQ(nd, 2);
      EXPECT_EQ(ext[0], 2);
      EXPECT_EQ(type, 4);
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(px, nullptr);
    }
    // After a success the header and the pixels belong to the caller and are released with free.
    // After a failure both are null, which free accepts, so no branch is needed.
    std::free(h);
    std::free(px);
    char hb[1024];
    std::uint16_t arr[4] = {9, 9, 9, 9};
    int s1 = 0, s2 = 0;
    // The pitch of 4 is wider than the 2-pixel line, which is allowed; the array therefore has
    // room for the single line with its gap.
    EXPECT_EQ(kyp::rdmad(path.c_str(), hb, arr, 4, 0, &s1, &s2), c.rdmad_status);
  }
  char* h = nullptr;
  void* px = nullptr;
  int hs, nd, ext[kyp::SMV_MAX_DIM], type;
  EXPECT_EQ(kyp::rdsmv((dir / "none").string().c_str(), &h, &hs, &px, &nd, ext, &type), -3);
  char hb[1024];
  std::uint16_t arr[4];
  int s1, s2;
  EXPECT_EQ(kyp::rdmad((dir / "none").string().c_str(), hb, arr, 4, 0, &s1, &s2), -2);
}

TEST(ImgSmvRead, MadPitchLeavesTheGapsAlone) {
  TempDir dir("smvpitch");
  const int w = 3, nl = 2, pitch = 5;
  std::vector<std::uint16_t> src = {1, 2, 3, 4, 5, 6};
  std::string path = (dir / "p.img").string();
  // The file is written in the byte order opposite to the host's, so the read has to swap as well
  // as spread the lines. Swapping the gaps by mistake would go unseen with a fill of equal bytes,
  // but writing pixels into them would not.
  kyp::write_smv_image(
      path, kyp::KeywordHeader(), src.data(), w, nl,
      kyp::getbo() == 0 ? kyp::ByteOrder::big_endian : kyp::ByteOrder::little_endian);
  // The fill value does not occur in the source pixels, so any overwritten gap shows in the
  // comparison.
  std::vector<std::uint16_t> arr(pitch * nl, 0xAAAA);
  char hb[1024];
  int s1 = 0, s2 = 0;
  ASSERT_EQ(kyp::rdmad(path.c_str(), hb, arr.data(), pitch, 0, &s1, &s2), 0);
  EXPECT_EQ(s1, w);
  EXPECT_EQ(s2, nl);
  EXPECT_EQ(arr, (std::vector<std::uint16_t>{1, 2, 3, 0xAAAA, 0xAAAA, 4, 5, 6, 0xAAAA, 0xAAAA}));
  // An image wider than the pitch is refused before anything is read.
  EXPECT_EQ(kyp::rdmad(path.c_str(), hb, arr.data(), 2, 0, &s1, &s2), -2);
  // By reference, with a blank-padded name.
  std::string padded = path + "   ";
  // The status starts at 1 so that a 0 afterwards must have been stored by the call. The name's
  // length, blanks included, goes last and by value, while the other numbers are passed by
  // address.
  int st = 1, p = pitch, r = 0;
  rdmad_(padded.c_str(), hb, arr.data(), &p, &r, &s1, &s2, &st, static_cast<int>(padded.size()));
  EXPECT_EQ(st, 0);
}

// Makes pixel sets that stress the run-length coding of the high bytes in different ways. A kind
// that matches none of the names leaves the pixels at zero.
std::vector<std::uint16_t> pattern(const std::string& kind, int w, int h) {
  std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h);
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < px.size(); ++i) {
    // Random high bytes seldom repeat, so most runs are one pixel long; this is close to the
    // largest record a line of that width can have.
    if (kind == "noise") px[i] = static_cast<std::uint16_t>(rng());
    if (kind == "flat") px[i] = 0x1234;
    // Stretches of 40 pixels with high byte 0xFF alternate with 57 pixels below 300, whose high
    // byte is 0 or 1.
    if (kind == "saturated")
      px[i] = (i % 97 < 40) ? 0xFFFF : static_cast<std::uint16_t>(rng() % 300);
    // The high byte changes every 2000 pixels, far beyond the 255 that one count byte holds. Each
    // such stretch needs 8 pairs (7 x 255 + 215), so a 10000-pixel line takes 2 + 10000 + 5 x 8 x
    // 2 = 10082 bytes, just under the limit of 10240.
    if (kind == "wide") px[i] = static_cast<std::uint16_t>((i / 2000) * 256 + i % 256);
  }
  return px;
}

TEST(ImgRlmsb, WriteThenReadGivesEveryPixel) {
  TempDir dir("rlmsb");
  struct Case {
    const char* kind;
    int w, h;
  };
  // The one-pixel image and the single short line cover the smallest records; the widths that are
  // not multiples of 255 leave a partial last run.
  const Case cases[] = {{"noise", 64, 9},   {"flat", 1000, 3}, {"saturated", 777, 5},
                        {"wide", 10000, 2}, {"noise", 1, 1},   {"flat", 3, 1}};
  for (const auto& c : cases) {
    auto px = pattern(c.kind, c.w, c.h);
    std::string path = (dir / "c.img").string();
    kyp::write_smv_compressed(path, kyp::KeywordHeader(), px.data(), c.w, c.h);
    auto img = kyp::read_smv_image(path);
    ASSERT_EQ(img.type, 4);
    ASSERT_EQ(img.extents, (std::vector<int>{c.w, c.h}));
    EXPECT_EQ(std::vector<std::uint16_t>(img.data<std::uint16_t>(),
                                         img.data<std::uint16_t>() + px.size()),
              px)
        << c.kind;
    // The decoded header says unsigned_short; the earlier entry is still there.
    EXPECT_EQ(img.header.get("TYPE"), "unsigned_short");
    // Looks at the raw header text because get() returns the later of the two TYPE entries and
    // would hide the one that the file was written with.
    EXPECT_NE(img.header.bytes().find("TYPE=swap_rlmsb;"), std::string_view::npos);
    // The caller-array reader agrees.
    std::vector<std::uint16_t> arr(px.size());
    int s1 = 0, s2 = 0;
    // Passing the image width as the pitch packs the lines without gaps, so the array can be
    // compared with the source in one step.
    kyp::read_mad_image(path, arr.data(), static_cast<std::size_t>(c.w),
                        static_cast<std::size_t>(c.h), &s1, &s2);
    EXPECT_EQ(arr, px) << c.kind;
  }
}

// Damaged files: each gives an ImageFileError naming the file and the fault,
// never a read outside a buffer (run under AddressSanitizer).
TEST(ImgSmvRead, DamagedFilesAreRefusedWithAClearMessage) {
  TempDir dir("damaged");
  // Header for plain 16-bit pixels. The sizes are strings so that a case can put in negative or
  // absurdly large values.
  auto mad = [](const std::string& s1, const std::string& s2) {
    return hand_header({{"DIM", "2"},
                        {"SIZE1", s1},
                        {"SIZE2", s2},
                        {"TYPE", "unsigned_short"},
                        {"BYTE_ORDER", "little_endian"}});
  };
  auto rl = [](const std::string& s1, const std::string& s2) {
    return hand_header({{"DIM", "2"}, {"SIZE1", s1}, {"SIZE2", s2}, {"TYPE", "swap_rlmsb"}});
  };
  // The first two bytes are the record length, high byte first, and count themselves: 2 + 4 low
  // bytes + 1 pair = 8. The pair 4, 0 gives all four pixels the high byte 0, so they decode to 1,
  // 2, 3 and 4. The broken records below are variations of this one.
  Bytes good_line = {0, 8, 1, 2, 3, 4, 4, 0};  // 4 pixels, one run of 4
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // The header promises 4096 bytes but the file is cut to 1000, so it ends inside its own header.
  Bytes big_header = hand_header({{"DIM", "2"}}, 4096);
  big_header.resize(1000);
  // Sizes are chosen to miss one rule each. A 4 x 4 image needs 32 data bytes and gets 20; a
  // length of 0x30, 0 is 12288 and passes the 10240 limit; a length of 4 leaves 2 bytes for 4
  // pixels; runs of 4 and 1 make 5 pixels in a line of 4. Compressed data hold at least one byte
  // per pixel, so 24 x 66666666 needs 1599999984 bytes.
  const Case cases[] = {
      {"empty", {}, "too short for a keyword header"},
      {"text", Bytes(600, 'a'), "no keyword header"},
      {"short data", concat(mad("4", "4"), Bytes(20, 0)), "truncated image"},
      {"huge sizes", concat(mad("2000000000", "2000000000"), Bytes(8, 0)), "2^36"},
      {"negative size", concat(mad("-4", "4"), Bytes(8, 0)), "not positive"},
      {"huge dim", concat(hand_header({{"DIM", "1000"}, {"TYPE", "mad"}}), Bytes(8, 0)),
       "SMV_MAX_DIM"},
      {"header past end", big_header, "shorter than its header"},
      {"no end mark", Bytes{'{', '\n', 'H', 'E', 'A', 'D', 'E', 'R', '_', 'B', 'Y',
                            'T', 'E',  'S', '=', ' ', ' ', '5', '1', '2', ';', '\n'},
       "shorter than its header of 512"},
      {"line missing", concat(rl("4", "2"), good_line), "line 1: data end"},
      {"record past end", concat(rl("4", "1"), Bytes{0, 20, 1, 2, 3, 4, 4, 0}),
       "runs past the end"},
      {"record too long", concat(rl("4", "1"), Bytes{0x30, 0, 1, 2, 3, 4, 4, 0}), "exceeds 10240"},
      {"record too short", concat(rl("4", "1"), Bytes{0, 4, 1, 2}), "does not fit"},
      {"runs too many", concat(rl("4", "1"), Bytes{0, 10, 1, 2, 3, 4, 4, 0, 1, 0}), "more than"},
      {"runs too few", concat(rl("4", "1"), Bytes{0, 8, 1, 2, 3, 4, 3, 0}), "add up to 3"},
      // Found by fuzzing: a size the data cannot hold was allocated first.
      {"rl size beyond the data", concat(rl("24", "66666666"), good_line),
       "24 x 66666666 pixels need at least 1599999984"},
      {"rl dim 3",
       concat(hand_header({{"DIM", "3"},
                           {"SIZE1", "4"},
                           {"SIZE2", "1"},
                           {"SIZE3", "1"},
                           {"TYPE", "swap_rlmsb"}}),
              good_line),
       "DIM 3"},
      {"bit count",
       concat(hand_header({{"DIM", "1"}, {"SIZE1", "9"}, {"TYPE", "bit"}}), Bytes(2, 0)),
       "multiple of 8"},
  };
  for (const auto& c : cases) {
    std::string path = write_fixture(dir, "d.img", c.bytes);
    // Reaching the line after the call means that the file was accepted and counts as a failure.
    // An exception of another type is not caught here and fails the test too.
    try {
      kyp::read_smv_image(path);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const kyp::ImageFileError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find(path), std::string::npos) << c.name << ": " << m;
      EXPECT_NE(m.find(c.message), std::string::npos) << c.name << ": " << m;
      EXPECT_NE(e.status(), 0);
    }
    std::vector<std::uint16_t> arr(64);
    int s1 = 0, s2 = 0;
    // The buffer is larger than the longest header length that a case claims, 4096, so a refusal
    // comes from the damage and not from a lack of room.
    char hb[8192];
    EXPECT_NE(kyp::rdmad(path.c_str(), hb, arr.data(), 8, 0, &s1, &s2), 0) << c.name;
  }
}

}  // namespace
