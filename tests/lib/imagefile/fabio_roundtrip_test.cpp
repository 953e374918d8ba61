// Cross-check with an independent reader and writer: images we write are
// read by python3-fabio with the same pixels and header values, and images
// fabio writes are read by us identically.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "smv_read.hpp"
#include "smv_write.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;

// Set by the build. It is empty when no suitable Python was found, and then both tests are
// skipped.
const std::string kPython = SUITE_PYTHON;
const std::string kScript = std::string(SUITE_SOURCE_DIR) + "/tests/lib/imagefile/fabio_smv.py";

// Splits each line at its first "=", so "shape=23 37" gives the key "shape" and the value "23 37".
// Further "=" signs and leading blanks stay in the value, lines without "=" are dropped, and a
// repeated key keeps its last value.
std::map<std::string, std::string> parse_lines(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

// Puts each value together from its bytes, low byte first, so the result is the same on any host:
// 0x34 0x12 gives 0x1234. An odd last byte is left out.
std::vector<std::uint16_t> read_le16(const std::string& path) {
  auto b = suite_test::read_bytes(path);
  std::vector<std::uint16_t> v(b.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return v;
}

TEST(ImgFabio, ImagesWeWriteReadBackInFabio) {
  if (kPython.empty()) GTEST_SKIP() << "python3 with fabio not found: cross-check not run";
  TempDir dir("fabio_w");
  // Unequal sides, so that exchanged width and height are noticed.
  const int w = 37, h = 23;
  std::vector<std::uint16_t> px(w * h);
  // The product is unsigned and may wrap; the cast keeps the low 16 bits. Pixels 5 and 6 are then
  // set to the two ends of the range.
  for (int i = 0; i < w * h; ++i) px[i] = static_cast<std::uint16_t>((i * 40503u) ^ (i << 3));
  px[5] = 0xFFFF;
  px[6] = 0;
  std::vector<kyp::HeaderEntry> entries = {{"DISTANCE", "150.0"},    {"WAVELENGTH", "1.5418"},
                                           {"PIXEL_SIZE", "0.1024"}, {"OSC_START", "12.5"},
                                           {"OSC_RANGE", "0.5"},     {"BEAM_CENTER_X", "51.2"},
                                           {"BEAM_CENTER_Y", "49.8"}};
  struct Case {
    const char* name;
    kyp::ByteOrder order;
    bool mad;  // through the 2-byte buffer writer instead
  };
  for (const Case& c :
       {Case{"le", kyp::ByteOrder::little_endian, false},
        Case{"be", kyp::ByteOrder::big_endian, false}, Case{"mad", kyp::host_byte_order(), true}}) {
    std::string img = (dir / (std::string(c.name) + ".img")).string();
    if (c.mad) {
      kyp::KeywordHeader hd = kyp::KeywordHeader::from_entries(entries);
      // wrmad takes a plain character buffer. The pointer leads into hd, which therefore has to
      // live until the call is over.
      char* buf = hd.data_with_room(2048);
      ASSERT_EQ(kyp::wrmad(img.c_str(), buf, px.data(), w, h, w, h), 0);
    } else {
      kyp::write_smv_image(img, entries, px.data(), w, h, c.order);
    }
    std::string out = (dir / "px.out").string();
    // The script puts the pixels into the file out and prints the header as "key=value" lines.
    auto r = suite_test::run_program({kPython, kScript, "read", img, out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto hdr = parse_lines(r.out);
    // The shape names the rows first, so this image is "23 37".
    EXPECT_EQ(hdr["shape"], std::to_string(h) + " " + std::to_string(w));
    // Compares texts, not numbers: "150.0" has to come back with its one decimal.
    for (const auto& [k, v] : entries) EXPECT_EQ(hdr[k], v) << k;
    // All three ways of writing must give the same 851 pixels, whatever the byte order in the
    // file.
    EXPECT_EQ(read_le16(out), px) << c.name;
  }
}

TEST(ImgFabio, ImagesFabioWritesReadHereIdentically) {
  if (kPython.empty()) GTEST_SKIP() << "python3 with fabio not found: cross-check not run";
  TempDir dir("fabio_r");
  const int w = 41, h = 17;
  // The expected pixels are the same for both orders, so the reader has to swap by what the header
  // says.
  for (const char* order : {"little_endian", "big_endian"}) {
    std::string img = (dir / "f.img").string();
    auto r = suite_test::run_program(
        {kPython, kScript, "write", img, order, std::to_string(w), std::to_string(h)});
    ASSERT_EQ(r.status, 0) << r.err;
    auto im = kyp::read_smv_image(img);
    ASSERT_EQ(im.type, 4);
    // Extents run with the fastest axis first, the reverse of the shape order printed by the
    // script.
    ASSERT_EQ(im.extents, (std::vector<int>{w, h}));
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(w * h); ++i) {
      // The formula has to agree with the one the script uses to fill the image. Pixel 1, for
      // example, is 2654435761 modulo 65536 = 31153. The 64-bit index keeps the product from
      // overflowing.
      ASSERT_EQ(im.data<std::uint16_t>()[i], (i * 2654435761u) % 65536) << order << " " << i;
    }
    // fabio writes "KEY= value"; the numbers read as numbers.
    EXPECT_DOUBLE_EQ(std::stod(im.header.get("DISTANCE")), 123.4);
    // std::stod skips leading blanks, so the blank after "=" does no harm here, while a comparison
    // of texts could fail on it.
    EXPECT_DOUBLE_EQ(std::stod(im.header.get("WAVELENGTH")), 0.9786);
  }
}

}  // namespace
