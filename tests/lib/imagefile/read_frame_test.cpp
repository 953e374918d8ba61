// Frame recognition in its order, the frame record of every kind, and the
// program kyp_pixrange.
#include "read_frame.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dskio.hpp"
#include "smv_write.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;
using Bytes = std::vector<unsigned char>;

// A raw frame: `lead` at the start, host-order 16-bit pixels from `offset`,
// pixel i = values[i % values.size()].
Bytes raw_frame(std::size_t size, const std::string& lead, std::size_t offset,
                const std::vector<std::uint16_t>& values) {
  Bytes b(size, 0);
  std::memcpy(b.data(), lead.data(), lead.size());
  for (std::size_t i = 0; offset + 2 * i + 1 < size; ++i) {
    std::uint16_t v = values[i % values.size()];
    std::memcpy(b.data() + offset + 2 * i, &v, 2);
  }
  return b;
}

Bytes mar1200() {
  Bytes b(2400 + 1200 * 1200 * 2, 0);
  b[2] = 1200 >> 8;
  b[3] = 1200 & 0xFF;
  b[6] = 1200 >> 8;
  b[7] = 1200 & 0xFF;
  b[2400 + 1] = 17;  // pixel 0 = 17, pixel 1 = 0x0102 = 258, rest 0
  b[2400 + 2] = 1;
  b[2400 + 3] = 2;
  return b;
}

struct Expect {
  int status;
  kyp::FrameInfo info;
  std::vector<std::uint16_t> first;  // leading pixels
};

void check(const std::string& path, const Expect& e, const std::string& name) {
  kyp::FrameInfo info;
  std::uint16_t* px = nullptr;
  int st = kyp::read_frame(path.c_str(), &info, &px);
  ASSERT_EQ(st, e.status) << name;
  if (st == 0) {
    EXPECT_EQ(info.width, e.info.width) << name;
    EXPECT_EQ(info.height, e.info.height) << name;
    EXPECT_EQ(info.minimum, e.info.minimum) << name;
    EXPECT_EQ(info.maximum, e.info.maximum) << name;
    EXPECT_EQ(info.kind, e.info.kind) << name;
    EXPECT_EQ(info.data_offset, e.info.data_offset) << name;
    EXPECT_EQ(info.saturation, e.info.saturation) << name;
    for (std::size_t i = 0; i < e.first.size(); ++i) EXPECT_EQ(px[i], e.first[i]) << name << i;
  }
  std::free(px);
}

TEST(ImgReadFrame, FixedSizeKindsByFileSizeAndLead) {
  TempDir dir("frames");
  struct Case {
    const char* name;
    Bytes bytes;
    Expect expect;
  };
  const std::string smv_lead = "{\nHEADER_BYTES=  512;\n}";
  std::vector<Case> cases;
  // Fuji: any content; 10-bit logarithmic values through the table.
  cases.push_back({"fuji",
                   raw_frame(10485760, "", 0, {0, 256, 1023, 2000, 512}),
                   {0, {2048, 2560, 1, 100, 1, 0, 9910}, {1, 10, 9910, 9910, 100}}});
  cases.push_back({"fuji saturated",
                   raw_frame(10485760, "", 0, {1023}),
                   {0, {2048, 2560, 9821, 0, 1, 0, 9910}, {9910}}});
  // An APS3000 frame is read raw from 512, even though it has a keyword header.
  cases.push_back({"aps3000",
                   raw_frame(18874880, smv_lead, 512, {5, 65535, 40000}),
                   {0, {3072, 3072, 5, 40000, 5, 512, 65535}, {5, 65535, 40000}}});
  cases.push_back({"raxis2",
                   raw_frame(7786496, "R-AXIS2   ", 4096, {7, 9}),
                   {0, {2048, 1900, 7, 9, 6, 4096, 65535}, {7, 9}}});
  cases.push_back({"raxis4",
                   raw_frame(18006000, "R-AXIS4   ", 6000, {300, 2}),
                   {0, {3000, 3000, 2, 300, 7, 6000, 65535}, {300, 2}}});
  cases.push_back({"mar1200", mar1200(), {0, {1200, 1200, 0, 258, 10, 2400, 65535}, {17, 258, 0}}});
  cases.push_back({"text", Bytes(3000, 'a'), {2, {}, {}}});
  // File size comes first: a keyword-header image of the Fuji size is Fuji.
  // ("}" and a NUL make the 16-bit value 125 on a little-endian host: 3 after
  // the table; zeros give 1; the other header bytes saturate.)
  if (kyp::getbo() == 0) {
    cases.push_back({"smv of fuji size",
                     raw_frame(10485760, smv_lead, 512, {0}),
                     {0, {2048, 2560, 1, 3, 1, 0, 9910}, {9910}}});
  }
  for (const auto& c : cases) {
    std::string path = (dir / c.name).string();
    suite_test::write_bytes(path, c.bytes);
    check(path, c.expect, c.name);
    std::filesystem::remove(path);
  }
  check((dir / "missing").string(), {1, {}, {}}, "missing");
}

TEST(ImgReadFrame, KeywordHeaderImagesReportTheirRealSize) {
  TempDir dir("smvframes");
  struct Case {
    int w, h;
    int kind;
  };
  for (Case c : {Case{1152, 3, 8}, Case{1024, 1024, 9}, Case{5, 7, 9}}) {
    std::vector<std::uint16_t> px(static_cast<std::size_t>(c.w) * c.h, 100);
    px[1] = 7;
    px[2] = 65535;  // saturated: left out of the maximum
    px[3] = 60000;
    std::string path = (dir / "s.img").string();
    kyp::write_smv_image(path, kyp::KeywordHeader(), px.data(), c.w, c.h,
                         kyp::ByteOrder::big_endian);
    check(path, {0, {c.w, c.h, 7, 60000, c.kind, 512, 65535}, {100, 7, 65535, 60000}},
          std::to_string(c.w));
  }
  // 32-bit elements are clipped into 16 bits.
  std::vector<std::int32_t> big = {-5, 70000, 1234, 65535};
  std::string path = (dir / "l.img").string();
  kyp::write_smv_elements(path, kyp::KeywordHeader(), big.data(), {2, 2}, 5,
                          kyp::host_byte_order());
  check(path, {0, {2, 2, 0, 1234, 9, 512, 65535}, {0, 65535, 1234, 65535}}, "long");
  // A damaged keyword-header image is not recognised (and says why on stderr).
  auto bytes = suite_test::read_bytes(path);
  bytes.resize(520);
  suite_test::write_bytes(path, bytes);
  check(path, {2, {}, {}}, "truncated");
}

TEST(ImgKypPixrange, PrintsRangeAndFirstPixels) {
  TempDir dir("pixrange");
  const int w = 20, h = 12;
  std::vector<std::uint16_t> px(w * h);
  for (int i = 0; i < w * h; ++i) px[i] = static_cast<std::uint16_t>(i * 3);
  std::string path = (dir / "p.img").string();
  kyp::write_smv_image(path, kyp::KeywordHeader(), px.data(), w, h);
  auto r = suite_test::run_program({suite_test::bin_path("kyp_pixrange"), path});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::string line;
  for (char ch : r.out) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "maxod: 717 minod 0");
  EXPECT_EQ(lines[1],
            "0x 0     0     3     6     9    12    15    18    21    24    27    30    33    36"
            "    39    42    45 ");
  EXPECT_EQ(lines[2].substr(0, 17), "0x10    48    51 ");
  EXPECT_EQ(lines[13], "0xc0   576   579   582   585   588   591   594   597 ");
  EXPECT_NE(r.err.find("Recognized SMV format. Header = 512 bytes. 20 x 12 pixels"),
            std::string::npos);

  auto usage = suite_test::run_program({suite_test::bin_path("kyp_pixrange")});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "Usage:  kyp_pixrange frame.file\n\n");
  auto missing = suite_test::run_program({suite_test::bin_path("kyp_pixrange"), "no-such-file"});
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(missing.out, "Can't open no-such-file!! Exit\n");
  // A frame of fewer than 200 pixels prints what it has.
  kyp::write_smv_image(path, kyp::KeywordHeader(), px.data(), 3, 1);
  auto tiny = suite_test::run_program({suite_test::bin_path("kyp_pixrange"), path});
  EXPECT_EQ(tiny.status, 0);
  EXPECT_EQ(tiny.out, "maxod: 6 minod 0\n0x 0     0     3     6 \n");
}

}  // namespace
