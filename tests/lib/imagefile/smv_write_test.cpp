// Keyword-header image writers: keys put only when needed, the data layout,
// and the run-length high-byte layout line by line.
#include "smv_write.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dskio.hpp"
#include "image_error.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;

// Counts entries in the raw text, because header_find returns one value and cannot show
// duplicates. The leading newline ties the match to the start of a line, so searching for TYPE
// does not count a longer key that ends in TYPE.
int count_entries(const std::string& text, const std::string& key) {
  int n = 0;
  std::string pat = "\n" + key + "=";
  for (auto p = text.find(pat); p != std::string::npos; p = text.find(pat, p + 1)) ++n;
  return n;
}

// The file must hold at least 512 bytes, so callers check its size first. Entries beyond the first
// 512 bytes would not be seen.
std::string header_of(const std::vector<unsigned char>& file) {
  return std::string(file.begin(), file.begin() + 512);
}

// Sizes and byte-order groups of every element code: complex elements swap
// each of their two reals, codes outside 1 to 10 count as single bytes.
TEST(ImgSmvWrite, ElementSizesAndSwapGroups) {
  struct Code {
    int code;
    std::size_t size, unit;
  };
  // For code 9 the size is 8 but the swap group 4, and for code 10 it is 16 and 8: reversing a
  // whole complex element would exchange its two parts.
  for (const Code& c : {Code{0, 1, 1}, Code{1, 1, 1}, Code{2, 1, 1}, Code{3, 2, 2}, Code{4, 2, 2},
                        Code{5, 4, 4}, Code{6, 4, 4}, Code{7, 4, 4}, Code{8, 8, 8}, Code{9, 8, 4},
                        Code{10, 16, 8}, Code{11, 1, 1}}) {
    EXPECT_EQ(kyp::element_size(c.code), c.size) << c.code;
    EXPECT_EQ(kyp::element_swap_unit(c.code), c.unit) << c.code;
  }
}

TEST(ImgWrfile, PutsImageKeysOnlyWhenNeeded) {
  TempDir dir("wrfile");
  struct Case {
    int type;
    const char* preset_type;  // TYPE already in the header, or nullptr
    const char* want_type;    // last TYPE value afterwards
    std::size_t elem;
    int type_entries;
  };
  // A TYPE that contradicts the element code gets a second entry after it, and the later one
  // counts: code 5 over "float" leaves two entries and reads as signed_long. Code 0 names no type
  // of its own, so the "float" in the header stands while the data are written as single bytes.
  const Case cases[] = {
      {5, "float", "signed_long", 4, 2},
      {9, nullptr, "complex", 8, 1},
      {0, "float", "float", 1, 1},
      {4, "unsigned_short", "unsigned_short", 2, 1},
      {10, nullptr, "double_complex", 16, 1},
  };
  for (const auto& c : cases) {
    char h[2048];
    kyp::clrhd(h);
    kyp::puthd("SIZE1", "6", h);  // already right: no second entry
    if (c.preset_type) kyp::puthd("TYPE", c.preset_type, h);
    // Sized for the widest element, the 16 bytes of double_complex, so one buffer serves every
    // case.
    std::vector<unsigned char> data(6 * 2 * 16, 0xAB);
    int ext[2] = {6, 2};
    std::string path = (dir / ("t" + std::to_string(c.type))).string();
    ASSERT_EQ(kyp::wrfile(path.c_str(), h, data.data(), 2, ext, c.type), 0);
    auto file = suite_test::read_bytes(path);
    // Two lines of 6 make 12 elements, so complex data at 8 bytes each give 512 + 96 = 608 bytes.
    ASSERT_EQ(file.size(), 512 + 12 * c.elem) << c.type;
    std::string text = header_of(file);
    // The preset text "6" differs from the padded form wrfile uses, as in "   2" for SIZE2, and
    // still no second entry may appear.
    EXPECT_EQ(count_entries(text, "SIZE1"), 1);
    EXPECT_EQ(count_entries(text, "TYPE"), c.type_entries) << c.type;
    EXPECT_EQ(kyp::header_find(text, "TYPE").value_or(""), c.want_type);
    EXPECT_EQ(kyp::header_find(text, "SIZE2").value_or(""), "   2");
    EXPECT_EQ(kyp::header_find(text, "DIM").value_or(""), "2");
    EXPECT_EQ(kyp::header_find(text, "BYTE_ORDER").value_or(""),
              kyp::getbo() == 0 ? "little_endian" : "big_endian");
    // Writing the same header again adds nothing.
    std::string before(h, 512);
    ASSERT_EQ(kyp::wrfile(path.c_str(), h, data.data(), 2, ext, c.type), 0);
    // wrfile adds its keys to the caller's buffer, so the second call finds them there and must
    // leave the buffer byte for byte the same.
    EXPECT_EQ(std::string(h, 512), before);
  }
}

TEST(ImgWrmad, WritesSize1PixelsOfEveryPitchLine) {
  TempDir dir("wrmad");
  // The array lines are 24 pixels longer than the image lines. The file must hold the image part
  // alone: 512 + 2 x 1000 x 3 = 6512 bytes.
  const int pitch = 1024, w = 1000, lines = 3;
  std::vector<std::uint16_t> px(static_cast<std::size_t>(pitch) * lines);
  // Each pixel holds its own index, so a wrong value tells which array element was written in its
  // place.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i);
  char h[2048];
  kyp::clrhd(h);
  std::string path = (dir / "m.img").string();
  ASSERT_EQ(kyp::wrmad(path.c_str(), h, px.data(), pitch, lines, w, lines), 0);
  auto file = suite_test::read_bytes(path);
  ASSERT_EQ(file.size(), 512u + 2 * w * lines);
  EXPECT_EQ(kyp::header_find(header_of(file), "TYPE").value_or(""), "mad");
  for (int j = 0; j < lines; ++j) {
    for (int i : {0, w - 1}) {
      std::uint16_t v;
      std::memcpy(&v, file.data() + 512 + 2 * (j * w + i), 2);
      EXPECT_EQ(v, px[static_cast<std::size_t>(j) * pitch + i]);
    }
  }
  // The by-reference entry trims its blank-padded name.
  std::string padded = (dir / "r.img").string() + "      ";
  int st = 99, p = pitch, l = lines, s1 = w, s2 = lines;
  // The first call put its keys into this buffer, so it is cleared to let the second entry start
  // from an empty header.
  kyp::clrhd(h);
  wrmad_(padded.c_str(), h, px.data(), &p, &l, &s1, &s2, &st, static_cast<int>(padded.size()));
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "r.img"));
}

TEST(ImgRlmsb, LineRecordsHaveTheExactLayout) {
  struct Case {
    int width;
    std::uint16_t value;
    std::vector<unsigned char> runs;  // count, value pairs
  };
  // A count byte holds at most 255, so longer runs are split with the value repeated: 512 is 255 +
  // 255 + 2 and 1000 is 3 x 255 + 235.
  const Case cases[] = {
      {512, 0, {255, 0, 255, 0, 2, 0}},
      {1000, 0x1234, {255, 0x12, 255, 0x12, 255, 0x12, 235, 0x12}},
      {1, 0xFFFF, {1, 0xFF}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> line(static_cast<std::size_t>(c.width), c.value);
    std::vector<std::uint8_t> rec;
    ASSERT_TRUE(kyp::encode_rlmsb(line.data(), c.width, 1, c.width, rec));
    std::size_t n = 2 + static_cast<std::size_t>(c.width) + c.runs.size();
    ASSERT_EQ(rec.size(), n);
    // The length is stored high byte first and includes its own two bytes. For 1000 pixels it is 2
    // + 1000 + 8 = 1010, stored as 3 and 242.
    EXPECT_EQ(rec[0] * 256 + rec[1], static_cast<int>(n));
    for (int i = 0; i < c.width; ++i) ASSERT_EQ(rec[2 + i], c.value & 0xFF);
    EXPECT_EQ(std::vector<unsigned char>(rec.begin() + 2 + c.width, rec.end()), c.runs);
  }
  // Alternating high bytes: one run per pixel; a width whose record would
  // pass 10240 bytes is refused.
  std::vector<std::uint16_t> noisy(4000);
  // With a new high byte at each pixel a record takes 2 + 3 x width bytes: 9002 for 3000 pixels,
  // which fits, and 12002 for 4000, which does not.
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = (i % 2) ? 0x0100 : 0x0200;
  std::vector<std::uint8_t> rec;
  EXPECT_TRUE(kyp::encode_rlmsb(noisy.data(), 3000, 1, 3000, rec));
  EXPECT_EQ(rec.size(), 2u + 3000 + 6000);
  rec.clear();
  EXPECT_FALSE(kyp::encode_rlmsb(noisy.data(), 4000, 1, 4000, rec));
}

TEST(ImgRlmsb, WriterStatusesAndHeader) {
  TempDir dir("wrswap");
  std::vector<std::uint16_t> px(8 * 3, 7);
  int ext[2] = {8, 3};
  char h[4096];
  kyp::clrhd(h);
  std::string bad = (dir / "bad").string();
  // The layout splits 16-bit pixels into low and high bytes, so another element code is refused,
  // and before any file is created.
  EXPECT_EQ(kyp::wrrlmsb(bad.c_str(), h, px.data(), 2, ext, 5), -2);
  EXPECT_FALSE(std::filesystem::exists(bad));
  std::string good = (dir / "good").string();
  ASSERT_EQ(kyp::wrrlmsb(good.c_str(), h, px.data(), 2, ext, 4), 0);
  auto file = suite_test::read_bytes(good);
  // Every line holds the value 7 throughout, so its high bytes form one run: 2 + 8 + 2 = 12 bytes
  // a line and 548 in all.
  EXPECT_EQ(file.size(), 512u + 3 * (2 + 8 + 2));
  std::string text = header_of(file);
  EXPECT_EQ(kyp::header_find(text, "TYPE").value_or(""), "swap_rlmsb");
  // The same header went through the refused call above, so a count of five also shows that the
  // refusal added no INFO entries.
  EXPECT_EQ(count_entries(text, "INFO"), 5);
  EXPECT_FALSE(kyp::header_find(text, "BYTE_ORDER").has_value());
  // INFO entries are appended on every call.
  ASSERT_EQ(kyp::wrrlmsb(good.c_str(), h, px.data(), 2, ext, 4), 0);
  // Counts in the caller's buffer over 1024 bytes, since ten INFO entries together with the other
  // keys can reach past the first 512.
  EXPECT_EQ(count_entries(std::string(h, 1024), "INFO"), 10);
}

TEST(ImgWriteSmvImage, BothByteOrdersAndTheRequestedKeys) {
  TempDir dir("smvcpp");
  const int w = 5, hgt = 3;
  std::vector<std::uint16_t> px(w * hgt);
  // The high byte is i + 1 and the low byte twice that, so the two differ in every pixel and a
  // wrong byte order cannot pass unnoticed.
  for (int i = 0; i < w * hgt; ++i) px[i] = static_cast<std::uint16_t>(0x0102 * (i + 1));
  std::vector<kyp::HeaderEntry> entries = {{"DISTANCE", "150.0"},    {"WAVELENGTH", "1.5418"},
                                           {"PIXEL_SIZE", "0.1"},    {"OSC_START", "0.0"},
                                           {"OSC_RANGE", "1.0"},     {"BEAM_CENTER_X", "0.25"},
                                           {"BEAM_CENTER_Y", "0.15"}};
  // Both rounds write to the same path, so the second must replace an existing file. The file
  // count at the end relies on this.
  for (auto order : {kyp::ByteOrder::little_endian, kyp::ByteOrder::big_endian}) {
    std::string path = (dir / "x.img").string();
    kyp::write_smv_image(path, entries, px.data(), w, hgt, order);
    auto file = suite_test::read_bytes(path);
    ASSERT_EQ(file.size(), 512u + 2 * w * hgt);
    std::string text = header_of(file);
    EXPECT_EQ(kyp::header_find(text, "BYTE_ORDER").value_or(""), kyp::byte_order_name(order));
    EXPECT_EQ(kyp::header_find(text, "TYPE").value_or(""), "unsigned_short");
    EXPECT_EQ(kyp::header_find(text, "SIZE1").value_or(""), "   5");
    EXPECT_EQ(kyp::header_find(text, "DISTANCE").value_or(""), "150.0");
    for (int i = 0; i < w * hgt; ++i) {
      unsigned b0 = file[512 + 2 * i], b1 = file[513 + 2 * i];
      // Puts the value together from single bytes, which makes the check independent of the host's
      // own order.
      unsigned v = order == kyp::ByteOrder::little_endian ? b0 | (b1 << 8) : (b0 << 8) | b1;
      ASSERT_EQ(v, px[i]) << i;
    }
  }
  // Failures name the file; no temporary is left behind.
  EXPECT_THROW(kyp::write_smv_image((dir / "no/dir/x").string(), entries, px.data(), w, hgt),
               kyp::ImageFileError);
  EXPECT_THROW(kyp::write_smv_image((dir / "z").string(), entries, px.data(), 0, hgt),
               kyp::ImageFileError);
  std::vector<std::uint16_t> wide(6000);
  // The high byte changes at each pixel, so the record would need 2 + 6000 + 12000 = 18002 bytes,
  // above the limit of 10240.
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint16_t>(i << 8);
  EXPECT_THROW(
      kyp::write_smv_compressed((dir / "c").string(), kyp::KeywordHeader(), wide.data(), 6000, 1),
      kyp::ImageFileError);
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  // The one file left is x.img: neither the refused writes nor the successful ones may leave
  // anything else in the directory.
  EXPECT_EQ(files, 1);
}

}  // namespace
