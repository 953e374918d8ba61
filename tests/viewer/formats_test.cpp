// Keyword-header (SMV) and MAR plate images in the viewer: the loader's
// values and orientation, cross-checked with fabio; refused sizes; the
// binary saves read back by the viewer and by fabio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "display/loading.hpp"
#include "fixtures.hpp"
#include "formats/background.hpp"
#include "formats/data_state.hpp"
#include "formats/mar.hpp"
#include "formats/smv.hpp"
#include "lib/imagefile/pack_image.hpp"
#include "spots/spot_loading.hpp"
#include "test_support.hpp"

namespace {

using namespace viewer;
namespace fx = viewer_fixture;
namespace fs = std::filesystem;

// Every value of the image as fabio reads it: width, height, then the rows.
std::vector<long> fabio_all(const fs::path& p) {
  std::vector<long> out;
  if (std::string(SUITE_PYTHON).empty()) return out;
  const fs::path script = p.string() + ".py";
  suite_test::write_file(script,
                         "import sys, fabio\n"
                         "d = fabio.open(sys.argv[1]).data\n"
                         "print(d.shape[1], d.shape[0])\n"
                         "print(' '.join(str(int(v)) for v in d.ravel()))\n");
  auto r = suite_test::run_program({SUITE_PYTHON, script.string(), p.string()});
  if (r.status != 0) return out;
  std::istringstream in(r.out);
  long v;
  while (in >> v) out.push_back(v);
  return out;
}

bool host_big() {
  const std::uint16_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 0;
}

// A keyword-header file of `header_bytes` with the given entries, 16-bit
// pixels (signed or not) in the chosen byte order.
void write_smv16(const fs::path& p, const fx::Image& im, int header_bytes, bool big, bool is_signed,
                 const std::string& extra = "") {
  std::string h = "{\nHEADER_BYTES=" + std::string(header_bytes < 10000 ? " " : "") +
                  std::to_string(header_bytes) + ";\nDIM=2;\nBYTE_ORDER=" +
                  (big ? "big_endian" : "little_endian") + ";\nTYPE=" +
                  (is_signed ? "signed_short" : "unsigned_short") + ";\nSIZE1=" +
                  std::to_string(im.width) + ";\nSIZE2=" + std::to_string(im.height) +
                  ";\nDISTANCE=180;\nWAVELENGTH=0.98;\nPIXEL_SIZE=0.1;\nOSC_START=10;\nOSC_RANGE=0.5;\n" +
                  extra + "}\f";
  h.resize(static_cast<std::size_t>(header_bytes), ' ');
  std::vector<unsigned char> b(h.begin(), h.end());
  for (auto v : im.v) {
    const auto u = static_cast<std::uint16_t>(v);
    const unsigned char lo = u & 0xff, hi = u >> 8;
    if (big) {
      b.push_back(hi);
      b.push_back(lo);
    } else {
      b.push_back(lo);
      b.push_back(hi);
    }
  }
  suite_test::write_bytes(p, b);
}

TEST(ViewerSmv, LongHeaderSignedOtherByteOrderMatchesFabio) {
  suite_test::TempDir dir("viewer_smv");
  fx::Image im = fx::ramp(37, 23);
  for (auto& v : im.v) v = (v * 977) % 60000 - 30000;  // signed values
  const fs::path p = dir / "s.img";
  write_smv16(p, im, 1024, !host_big(), true);
  ViewerContext ctx;
  ASSERT_EQ(load_image_file(ctx, p.string()), 1);
  EXPECT_EQ(ctx.img.data_format, 3);
  EXPECT_EQ(ctx.mar.data, im.v);
  EXPECT_FLOAT_EQ(ctx.mar.distance, 180);
  EXPECT_FLOAT_EQ(ctx.mar.lambda, 0.98f);
  EXPECT_FLOAT_EQ(ctx.img.pixelsize, 0.1f);
  EXPECT_FLOAT_EQ(ctx.mar.phi_start, 10);
  EXPECT_FLOAT_EQ(ctx.mar.phi_end, 10.5f);
  // The stored header now states the host order last.
  const std::string& hd = data_state(ctx).smv_header;
  EXPECT_NE(hd.rfind(host_big() ? "BYTE_ORDER=big_endian" : "BYTE_ORDER=little_endian"),
            std::string::npos);
  const auto f = fabio_all(p);
  if (f.empty()) GTEST_SKIP() << "fabio not available";
  ASSERT_EQ(f.size(), 2 + im.v.size());
  EXPECT_EQ(f[0], 37);
  EXPECT_EQ(f[1], 23);
  // fabio reads the 16 bits unsigned whatever TYPE says.
  for (std::size_t i = 0; i < im.v.size(); ++i) ASSERT_EQ(f[2 + i], im.v[i] & 0xffff) << i;
}

TEST(ViewerSmv, SaturationKeysCaseAndSwapOption) {
  suite_test::TempDir dir("viewer_smv");
  fx::Image im = fx::flat(8, 4, 100);
  im.v[3] = 65535;
  im.v[5] = 65534;
  const fs::path p = dir / "sat.img";
  write_smv16(p, im, 512, host_big(), false, "CCD_IMAGE_SATURATION=65535;\n size1 = 8 ;\n");
  ViewerContext ctx;
  ASSERT_EQ(load_image_file(ctx, p.string()), 1);
  EXPECT_EQ(ctx.col.ovf_value, 65534);
  EXPECT_EQ(ctx.mar.overflow_pixels, 1);  // 65535 and above
  EXPECT_EQ(ctx.mar.data, im.v);
  // A saturation beyond the integers (found by fuzzing) is taken as the largest.
  const fs::path big = dir / "bigsat.img";
  write_smv16(big, im, 512, host_big(), false, "CCD_IMAGE_SATURATION=6.55e37;\n");
  ViewerContext b;
  ASSERT_EQ(load_image_file(b, big.string()), 1);
  EXPECT_EQ(b.mar.overflow_pixels, 0);
  // -swap on a file in host order exchanges the bytes once.
  ViewerContext sw;
  sw.img.swap_bytes = 1;
  ASSERT_EQ(load_image_file(sw, p.string()), 1);
  EXPECT_EQ(sw.mar.data[0], 100 * 256);
}

TEST(ViewerSmv, BadHeadersAreRefusedNamingTheFile) {
  suite_test::TempDir dir("viewer_smv");
  struct Case {
    const char* name;
    std::string extra;
    int header_bytes;
    std::size_t cut;  // bytes removed from the end
  };
  const fx::Image im = fx::flat(16, 16, 7);
  const Case cases[] = {{"wide", "SIZE1=70000;\n", 512, 0},
                        {"zero", "SIZE2=0;\n", 512, 0},
                        {"dim3", "DIM=3;\n", 512, 0},
                        {"short", "", 512, 2},
                        {"huge_header", "", 8704, 0}};
  for (const Case& c : cases) {
    const fs::path p = dir / (std::string(c.name) + ".img");
    write_smv16(p, im, c.header_bytes, false, false, c.extra);
    if (c.cut) fs::resize_file(p, fs::file_size(p) - c.cut);
    ViewerContext ctx;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_image_file(ctx, p.string()), -1) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(p.string()), std::string::npos) << c.name << ": " << err;
    EXPECT_TRUE(ctx.mar.data.empty()) << c.name;
  }
  // HEADER_BYTES 8192 is still read.
  const fs::path ok = dir / "h8192.img";
  write_smv16(ok, im, 8192, false, false);
  ViewerContext ctx;
  EXPECT_EQ(load_image_file(ctx, ok.string()), 1);
  EXPECT_EQ(ctx.mar.data, im.v);
}

TEST(ViewerSmv, SaveClipsAndReadsBackInFabio) {
  suite_test::TempDir dir("viewer_smv");
  fx::Image im = fx::ramp(20, 10);
  const fs::path p = dir / "in.img";
  write_smv16(p, im, 1024, false, false);
  ViewerContext ctx;
  ASSERT_EQ(load_image_file(ctx, p.string()), 1);
  ctx.mar.data[0] = 70000;
  ctx.mar.data[1] = -5;
  std::vector<std::int32_t> want = ctx.mar.data;
  want[0] = 65535;
  want[1] = 0;
  const fs::path out = dir / "out.img";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(write_smv_data(ctx, out.string()));
  const std::string msg = testing::internal::GetCapturedStderr();
  EXPECT_NE(msg.find("2 values outside 0..65535 clipped"), std::string::npos) << msg;
  ViewerContext back;
  ASSERT_EQ(load_image_file(back, out.string()), 1);
  EXPECT_EQ(back.mar.data, want);
  EXPECT_FLOAT_EQ(back.mar.distance, 180);
  // The header states what was written: unsigned 16-bit values in the
  // host's byte order.
  const std::string text = suite_test::read_file(out);
  const std::string head = text.substr(0, text.find('}'));
  EXPECT_NE(head.find("TYPE=unsigned_short;"), std::string::npos) << head;
  EXPECT_NE(head.find(host_big() ? "BYTE_ORDER=big_endian;" : "BYTE_ORDER=little_endian;"),
            std::string::npos)
      << head;
  // A background-subtracted image saves its treated values (negative ones
  // clipped to 0).
  ViewerContext sub;
  ASSERT_EQ(load_image_file(sub, p.string()), 1);
  BackgroundWork w;
  std::vector<std::string> notes;
  ASSERT_TRUE(apply_background(sub.mar, w, 1, 0.8, 1, 10, 5, nullptr, notes));
  std::vector<std::int32_t> treated = sub.mar.data;
  ASSERT_NE(treated, im.v);
  for (auto& v : treated) v = std::clamp(v, 0, 65535);
  const fs::path subbed = dir / "subtracted.img";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(write_smv_data(sub, subbed.string()));
  testing::internal::GetCapturedStderr();
  const auto f = fabio_all(out);
  const auto g = fabio_all(subbed);
  if (f.empty() || g.empty()) GTEST_SKIP() << "fabio not available";
  ASSERT_EQ(f.size(), 2 + want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(f[2 + i], want[i]) << i;
  ASSERT_EQ(g.size(), 2 + treated.size());
  for (std::size_t i = 0; i < treated.size(); ++i) ASSERT_EQ(g[2 + i], treated[i]) << i;
}

// ---- MAR plates ----

struct Plate {
  int side = 1200;                                     // width in the file
  int height = 0;                                      // 0: square
  std::vector<std::uint16_t> px;                       // as stored (row after row)
  std::vector<std::pair<std::int32_t, std::int32_t>> ovf;  // 1-based address, value
};

void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v, bool swap) {
  if (swap) v = __builtin_bswap32(v);
  std::memcpy(b.data() + at, &v, 4);
}

void write_plate(const fs::path& p, const Plate& pl, bool swap) {
  const int height = pl.height ? pl.height : pl.side;
  const std::size_t n = static_cast<std::size_t>(pl.side) * height;
  const std::size_t head = 2400 + (pl.side > 1200 ? 2 * static_cast<std::size_t>(pl.side - 1200) : 0);
  std::vector<unsigned char> b(head + 2 * n + 8 * pl.ovf.size(), 0);
  put32(b, 0, static_cast<std::uint32_t>(pl.side), swap);
  put32(b, 4, static_cast<std::uint32_t>(height), swap);
  put32(b, 8, 2400, swap);
  put32(b, 16, static_cast<std::uint32_t>(pl.ovf.size()), swap);
  const float reals[] = {0.15f, 1.5418f, 150.0f};  // p_x, lambda, distance
  const std::size_t at[] = {60, 76, 80};
  for (int i = 0; i < 3; ++i) {
    std::uint32_t u;
    std::memcpy(&u, &reals[i], 4);
    put32(b, at[i], u, swap);
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t v = pl.px[i];
    if (swap) v = __builtin_bswap16(v);
    std::memcpy(b.data() + head + 2 * i, &v, 2);
  }
  for (std::size_t r = 0; r < pl.ovf.size(); ++r) {
    put32(b, head + 2 * n + 8 * r, static_cast<std::uint32_t>(pl.ovf[r].first), swap);
    put32(b, head + 2 * n + 8 * r + 4, static_cast<std::uint32_t>(pl.ovf[r].second), swap);
  }
  suite_test::write_bytes(p, b);
}

TEST(ViewerMar, PlateInBothByteOrdersTurnedAndNot) {
  suite_test::TempDir dir("viewer_mar");
  Plate pl;
  const int s = pl.side;
  pl.px.resize(static_cast<std::size_t>(s) * s);
  for (std::size_t i = 0; i < pl.px.size(); ++i) pl.px[i] = static_cast<std::uint16_t>(i % 50000);
  pl.px[0] = 65535;
  pl.px[1199] = 65535;
  pl.ovf = {{1, 123456}, {1200, 70000}};
  for (bool swap : {false, true}) {
    const fs::path p = dir / (swap ? "swapped.mar" : "native.mar");
    write_plate(p, pl, swap);
    ViewerContext ctx;
    ASSERT_EQ(load_image_file(ctx, p.string()), 1) << swap;
    EXPECT_EQ(ctx.img.data_format, 2);
    EXPECT_FLOAT_EQ(ctx.mar.distance, 150);
    EXPECT_FLOAT_EQ(ctx.img.pixelsize, 0.15f);
    // Turned by -90: stored (r, c) lands at (s - 1 - c) * s + r.
    const auto& d = ctx.mar.data;
    EXPECT_EQ(d[static_cast<std::size_t>(s - 1) * s], 123456) << swap;
    EXPECT_EQ(d[0], 70000) << swap;
    EXPECT_EQ(d[static_cast<std::size_t>(s - 1 - 7) * s + 3], pl.px[3 * s + 7]) << swap;
    // The unturned copy keeps the stored values.
    const auto& u = data_state(ctx).orig_unrot_data;
    ASSERT_EQ(u.size(), pl.px.size());
    EXPECT_EQ(u[3 * s + 7], pl.px[3 * s + 7]);
    EXPECT_EQ(u[0], 65535);

    ViewerContext flat;
    flat.img.rotate_image = 0;
    ASSERT_EQ(load_image_file(flat, p.string()), 1);
    EXPECT_EQ(flat.mar.data[0], 123456);
    EXPECT_EQ(flat.mar.data[1199], 70000);
    EXPECT_EQ(flat.mar.data[3 * s + 7], pl.px[3 * s + 7]);
  }
  // A 2000-pixel plate: the header record's extension (800 more words) is
  // skipped whatever it holds; the record keeps the first 2400 bytes.
  Plate wide;
  wide.side = 2000;
  wide.px.resize(static_cast<std::size_t>(wide.side) * wide.side);
  for (std::size_t i = 0; i < wide.px.size(); ++i)
    wide.px[i] = static_cast<std::uint16_t>(i * 31 % 60000);
  const fs::path p = dir / "wide.mar";
  write_plate(p, wide, false);
  auto b = suite_test::read_bytes(p);
  std::fill(b.begin() + 2400, b.begin() + 4000, 0xAB);
  suite_test::write_bytes(p, b);
  ViewerContext ctx;
  ctx.img.rotate_image = 0;
  ASSERT_EQ(load_image_file(ctx, p.string()), 1);
  EXPECT_FLOAT_EQ(ctx.mar.distance, 150);
  EXPECT_FLOAT_EQ(ctx.img.pixelsize, 0.15f);
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{1999 * 2000 + 1999}})
    EXPECT_EQ(ctx.mar.data[i], wide.px[i]) << i;
}

TEST(ViewerMar, BinarySaveKeepsIntensitiesThroughOverflowRecords) {
  suite_test::TempDir dir("viewer_mar");
  Plate pl;
  pl.px.assign(static_cast<std::size_t>(pl.side) * pl.side, 10);
  const fs::path p = dir / "in.mar";
  write_plate(p, pl, false);
  ViewerContext ctx;
  ASSERT_EQ(load_image_file(ctx, p.string()), 1);
  ctx.mar.data[5 * 1200 + 9] = 200000;
  ctx.mar.data[1] = 65536;
  const auto want = ctx.mar.data;
  const fs::path out = dir / "out.mar";
  ASSERT_TRUE(write_binary_data(ctx, out.string()));
  // Two records, padded to a multiple of twice the record length, sorted
  // by their 1-based address in the turned file: w * (column + 1) - row.
  EXPECT_EQ(fs::file_size(out) % 4800, 0u);
  const auto saved = suite_test::read_bytes(out);
  std::int32_t rec[4];
  std::memcpy(rec, saved.data() + 2400 + 2 * 1200 * 1200, sizeof rec);
  EXPECT_EQ(rec[0], 1200 * 2 - 0);
  EXPECT_EQ(rec[1], 65536);
  EXPECT_EQ(rec[2], 1200 * 10 - 5);
  EXPECT_EQ(rec[3], 200000);
  ViewerContext back;
  ASSERT_EQ(load_image_file(back, out.string()), 1);
  EXPECT_EQ(back.mar.overflow_pixels, 2);
  EXPECT_EQ(back.mar.data, want);
  // Without overflows: no records and no padding.
  ViewerContext plain;
  ASSERT_EQ(load_image_file(plain, p.string()), 1);
  ASSERT_TRUE(write_binary_data(plain, out.string()));
  EXPECT_EQ(fs::file_size(out), 2400u + 2u * 1200 * 1200);
}

TEST(ViewerMar, DamagedPlatesAreRefused) {
  suite_test::TempDir dir("viewer_mar");
  Plate pl;
  pl.px.assign(static_cast<std::size_t>(pl.side) * pl.side, 1);
  const fs::path p = dir / "cut.mar";
  write_plate(p, pl, false);
  fs::resize_file(p, fs::file_size(p) - 10);
  ViewerContext ctx;
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_image_file(ctx, p.string()), -1);
  // A height outside 1..10000 in either byte order.
  auto b = suite_test::read_bytes(p);
  for (const std::uint32_t height : {0u, 20000u, 0xffffffffu}) {
    put32(b, 4, height, false);
    suite_test::write_bytes(p, b);
    EXPECT_EQ(load_image_file(ctx, p.string()), -1) << height;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lorp: error: image size 1200 x 20000: " + p.string()), std::string::npos)
      << err;
  EXPECT_TRUE(ctx.mar.data.empty());
}

// A plate that is not square (as the viewer's own save writes for such
// images): shown turned with its sides exchanged, the overflow record in
// its turned place, Find Peaks searching the file's frame (the peaks file
// in file rows and columns, the list on the shown spots), the save turning
// it back to the same pixels and record. An image of the same pixel count
// loaded next is searched in its own pixels, not the plate's copy.
TEST(ViewerMar, PlateOfAnySizeTurnsSavesAndIsSearchedInItsFilesFrame) {
  suite_test::TempDir dir("viewer_mar_oblong");
  const int fw = 300, fh = 200;
  struct Spot {
    int row, col, amp;
  };
  const auto render = [](int w, int h, const std::vector<Spot>& spots) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        double x = 100;
        for (const Spot& s : spots)
          x += s.amp * std::exp(-((r - s.row) * (r - s.row) + (c - s.col) * (c - s.col)) / 2.9);
        v[static_cast<std::size_t>(r) * w + c] = static_cast<std::uint16_t>(x);
      }
    return v;
  };
  Plate pl;
  pl.side = fw;
  pl.height = fh;
  pl.px = render(fw, fh, {{50, 220, 5000}, {150, 40, 3000}});
  pl.px[10 * fw + 20] = 65535;
  pl.ovf = {{10 * fw + 20 + 1, 100000}};
  const fs::path p = dir / "oblong.mar";
  write_plate(p, pl, false);
  ViewerContext ctx;
  data_state(ctx).run_dir = dir.path().string();
  testing::internal::CaptureStderr();
  ASSERT_EQ(load_image_file(ctx, p.string()), 1) << testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctx.img.image_width, fh);
  EXPECT_EQ(ctx.img.image_height, fw);
  // File (r, c) is shown at row fw - 1 - c, column r.
  const auto shown = [&](int r, int c) {
    return ctx.mar.data[static_cast<std::size_t>(fw - 1 - c) * fh + r];
  };
  EXPECT_EQ(shown(10, 20), 100000);
  for (const auto& [r, c] : {std::pair{50, 220}, std::pair{0, 0}, std::pair{199, 299}})
    EXPECT_EQ(shown(r, c), pl.px[static_cast<std::size_t>(r) * fw + c]) << r << " " << c;

  testing::internal::CaptureStdout();
  ASSERT_GE(lorp_peak_search(ctx), 2);
  testing::internal::GetCapturedStdout();
  std::istringstream peaks(suite_test::read_file(dir / "oblong.mar.peaks"));
  std::string line;
  std::getline(peaks, line);
  int r0, c0, r1, c1;
  ASSERT_TRUE(peaks >> r0 >> c0 >> r1 >> c1);
  EXPECT_NEAR(r0, 50, 1);
  EXPECT_NEAR(c0, 220, 1);
  EXPECT_NEAR(r1, 150, 1);
  EXPECT_NEAR(c1, 40, 1);
  const auto& list = data_state(ctx).spots.reflection.entries;
  ASSERT_GE(list.size(), 2u);
  EXPECT_NEAR(list[0].x, 50, 1.5);
  EXPECT_NEAR(list[0].y, fw - 1 - 220, 1.5);

  const fs::path out = dir / "saved.mar";
  ASSERT_TRUE(write_binary_data(ctx, out.string()));
  const auto in_bytes = suite_test::read_bytes(p), out_bytes = suite_test::read_bytes(out);
  ASSERT_GE(out_bytes.size(), in_bytes.size());
  EXPECT_TRUE(std::equal(in_bytes.begin(), in_bytes.begin() + 8, out_bytes.begin()));
  EXPECT_TRUE(std::equal(in_bytes.begin() + 2400, in_bytes.end(), out_bytes.begin() + 2400));
  ViewerContext back;
  ASSERT_EQ(load_image_file(back, out.string()), 1);
  EXPECT_EQ(back.mar.data, ctx.mar.data);

  // Raw 16-bit data of the same count, one spot at (row 100, column 60).
  const fs::path raw = dir / "raw.img";
  const auto v = render(fh, fw, {{100, 60, 4000}});
  std::vector<unsigned char> rb(2 * v.size());
  std::memcpy(rb.data(), v.data(), rb.size());
  suite_test::write_bytes(raw, rb);
  ctx.img.ushort_data = 1;
  ctx.img.image_width = fh;
  ctx.img.image_height = fw;
  ASSERT_EQ(load_image_file(ctx, raw.string()), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(lorp_peak_search(ctx), 1);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  std::istringstream raw_peaks(suite_test::read_file(dir / "raw.img.peaks"));
  std::getline(raw_peaks, line);
  ASSERT_TRUE(raw_peaks >> r0 >> c0);
  EXPECT_NEAR(r0, 100, 1);
  EXPECT_NEAR(c0, 60, 1);
}

// The older layout's header reals in the host's format or in VAX F (halves
// exchanged, four times the value), the info table, a plate of a size
// other than 1200 or 2000, a record whose pixel does not hold the 65535
// marker (named by its row and column in the file) and missing records.
TEST(ViewerMar, OlderPlateHeaderRealsInfoTableAndWarnings) {
  suite_test::TempDir dir("viewer_mar_vax");
  Plate pl;
  pl.side = 1500;
  pl.px.assign(static_cast<std::size_t>(pl.side) * pl.side, 7);
  pl.px[3 * 1500 + 4] = 65535;
  // (file row 0, column 4) holds 7, not the marker; (3, 4) holds it.
  pl.ovf = {{5, 80000}, {3 * 1500 + 5, 90000}};
  const fs::path p = dir / "plate.mar";
  write_plate(p, pl, false);
  auto ieee = suite_test::read_bytes(p);
  const float multiplier = 2.0f;
  std::memcpy(ieee.data() + 96, &multiplier, 4);
  auto vax = ieee;
  for (int i = 10; i < 25; ++i) {
    float v;
    std::memcpy(&v, ieee.data() + 4 * i, 4);
    v *= 4;
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    u = (u << 16) | (u >> 16);
    std::memcpy(vax.data() + 4 * i, &u, 4);
  }
  EXPECT_TRUE(is_header_ieee(ieee.data()));
  EXPECT_FALSE(is_header_ieee(vax.data()));
  // The same plate written in the other byte order (header, pixels, records).
  write_plate(p, pl, true);
  auto swapped = suite_test::read_bytes(p);
  std::uint32_t m2;
  std::memcpy(&m2, &multiplier, 4);
  put32(swapped, 96, m2, true);
  // Both programs: lorp_gl converts the header with the image library's
  // format search instead.
  for (const auto* bytes : {&ieee, &vax, &swapped}) {
    for (const bool gl : {false, true}) {
      SCOPED_TRACE(gl ? "lorp_gl" : "lorp");
      suite_test::write_bytes(p, *bytes);
      ViewerContext ctx;
      ctx.gl_build = gl;
      testing::internal::CaptureStderr();
      ASSERT_EQ(load_image_file(ctx, p.string()), 1);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_FLOAT_EQ(ctx.mar.distance, 150);
      EXPECT_FLOAT_EQ(ctx.mar.lambda, 1.5418f);
      EXPECT_FLOAT_EQ(ctx.mar.multiplier, 2.0f);
      EXPECT_NE(err.find("lorp: image 1500 x 1500 pixels.\n"), std::string::npos) << err;
      EXPECT_NE(err.find("lorp: warning, overflow pixel at [0,4] was 7, not 65535\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(err.find("at [3,4]"), std::string::npos) << err;
      // Turned by -90: file (r, c) lands at (1499 - c) * 1500 + r.
      EXPECT_EQ(ctx.mar.data[(1499 - 4) * 1500 + 0], 80000);
      EXPECT_EQ(ctx.mar.data[(1499 - 4) * 1500 + 3], 90000);
      const std::string& info = ctx.img.header_info;
      for (const char* line : {"            total_pixels_x   1500\n",
                               "           overflow_pixels      2\n",
                               "                  distance    150\n",
                               "                    lambda  1.542\n",
                               "                multiplier      2\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << info;
    }
  }
  // Records promised but missing: the load goes on with what was read.
  auto cut = ieee;
  cut.resize(cut.size() - 8);
  suite_test::write_bytes(p, cut);
  ViewerContext ctx;
  testing::internal::CaptureStderr();
  ASSERT_EQ(load_image_file(ctx, p.string()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lorp: Read Error on " + p.string() + ". 1 overflows read (should be 2).\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(ctx.mar.data[(1499 - 4) * 1500 + 0], 80000);
}

// Packed layout: 4096-byte header with text lines, 0-based overflow
// records, then the packed stream.
std::vector<unsigned char> packed_plate(const std::vector<std::int16_t>& px, int side, int version,
                                        const std::vector<std::pair<std::int32_t, std::int32_t>>& ovf,
                                        const std::string& lines) {
  std::vector<unsigned char> b(4096, 0);
  put32(b, 0, 1234, false);
  put32(b, 4, static_cast<std::uint32_t>(side), false);
  put32(b, 8, static_cast<std::uint32_t>(ovf.size()), false);
  put32(b, 24, 150, false);      // pixel size um
  put32(b, 32, 1000000, false);  // wavelength * 1e6
  put32(b, 36, 150000, false);   // distance * 1000
  const std::string t = "mar research\n" + lines + "END OF HEADER\n";
  std::memcpy(b.data() + 128, t.data(), t.size());
  for (const auto& [a, v] : ovf) {
    const std::size_t at = b.size();
    b.resize(at + 8);
    put32(b, at, static_cast<std::uint32_t>(a), false);
    put32(b, at + 4, static_cast<std::uint32_t>(v), false);
  }
  const auto s = kyp::pack_words_to_bytes(px.data(), side, side, version);
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

TEST(ViewerMar, PackedV1AndV2DecodeToThePackerInput) {
  suite_test::TempDir dir("viewer_mar");
  const int side = 300;
  std::vector<std::int16_t> px(static_cast<std::size_t>(side) * side);
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = static_cast<std::int16_t>((i * 7919) % 40000);
  for (int version : {1, 2}) {
    const fs::path p = dir / ("p" + std::to_string(version) + ".mar2300");
    suite_test::write_bytes(p, packed_plate(px, side, version, {{42, 99999}},
                                            "DISTANCE 0\nWAVELENGTH 1.0\nPIXEL SIZE 150\n"));
    ViewerContext ctx;
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_image_file(ctx, p.string()), 1) << version;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" 150.00 vs.    0.00;  150.00 will be used"), std::string::npos) << err;
    EXPECT_EQ(ctx.img.marpck, 1);
    EXPECT_FLOAT_EQ(ctx.mar.distance, 150);
    for (std::size_t i = 0; i < px.size(); ++i) {
      const std::int32_t want = i == 42 ? 99999 : static_cast<std::uint16_t>(px[i]);
      ASSERT_EQ(ctx.mar.data[i], want) << version << " " << i;
    }
    // A stream that ends early, or none at all, fails the load.
    auto b = suite_test::read_bytes(p);
    b.resize(b.size() - 200);
    suite_test::write_bytes(p, b);
    ViewerContext cut;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_image_file(cut, p.string()), -1);
    b.resize(4096 + 8);
    suite_test::write_bytes(p, b);
    EXPECT_EQ(load_image_file(cut, p.string()), -1);
    testing::internal::GetCapturedStderr();
  }
}

// Packed plates (version 1) against fabio, both ways: our packed file
// read by fabio, and a file fabio packs read here, with the same values.
// (fabio's codec mishandles values above 32767, so the values stay below;
// it aborts on version 2 streams, so those are checked against the
// packer's input only.) The overflow records of this layout hold 0-based
// addresses; fabio counts them from 1, so its overflow lands one earlier.
TEST(ViewerMar, PackedPlatesAgreeWithFabio) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "python3 with fabio not found";
  suite_test::TempDir dir("viewer_mar_fabio");
  const int side = 200;
  std::vector<std::int16_t> px(static_cast<std::size_t>(side) * side);
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = static_cast<std::int16_t>((i * 7919) % 30000);
  std::vector<std::int32_t> want(px.begin(), px.end());
  want[42] = 99999;
  const fs::path ours = dir / "ours.mar2300";
  suite_test::write_bytes(ours, packed_plate(px, side, 1, {{42, 99999}}, "PIXEL SIZE 150\n"));
  const auto f = fabio_all(ours);
  ASSERT_EQ(f.size(), 2 + want.size());
  EXPECT_EQ(f[0], side);
  EXPECT_EQ(f[1], side);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (i == 41 || i == 42) continue;
    ASSERT_EQ(f[2 + i], want[i]) << i;
  }
  EXPECT_EQ(f[2 + 41], 99999);
  const fs::path theirs = dir / "fabio.mar2300";
  const fs::path script = dir / "write.py";
  suite_test::write_file(script,
                         "import sys, numpy\n"
                         "from fabio.mar345image import mar345image\n"
                         "n = int(sys.argv[2])\n"
                         "d = ((numpy.arange(n * n) * 7919) % 30000).astype(numpy.int32)\n"
                         "mar345image(data=d.reshape(n, n), header={}).write(sys.argv[1])\n");
  const auto r = suite_test::run_program({SUITE_PYTHON, script.string(), theirs.string(),
                                          std::to_string(side)});
  ASSERT_EQ(r.status, 0) << r.err;
  ViewerContext ctx;
  testing::internal::CaptureStderr();
  ASSERT_EQ(load_image_file(ctx, theirs.string()), 1) << testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctx.img.marpck, 1);
  for (std::size_t i = 0; i < px.size(); ++i)
    ASSERT_EQ(ctx.mar.data[i], static_cast<std::int32_t>(px[i])) << i;
}

// The real packed plate of the shared collection (2300 x 2300, 155
// overflow records) read by the viewer and by fabio: every pixel agrees,
// apart from the overflow records, which fabio places one pixel earlier
// (it counts their addresses from 1); at each record's 0-based address the
// packed stream holds the 65535 marker, so no record warns. The header
// text gives distance, wavelength, pixel size and beam centre.
TEST(ViewerMar, RealPackedPlateMatchesFabio) {
  const std::string data = SUITE_REALDATA_DIR;
  const fs::path plate = fs::path(data) / "fabio-0.0.6-testimages/example.mar2300";
  if (data.empty() || !fs::exists(plate)) GTEST_SKIP() << "real plate not available";
  suite_test::TempDir dir("viewer_mar_real");
  // A copy under a name with a blank, as users' folders have.
  const fs::path p = dir / "real plate.mar2300";
  fs::copy_file(plate, p);
  ViewerContext ctx;
  testing::internal::CaptureStderr();
  ASSERT_EQ(load_image_file(ctx, p.string()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("warning"), std::string::npos) << err;
  EXPECT_EQ(err.find("disagree"), std::string::npos) << err;
  EXPECT_EQ(ctx.img.marpck, 1);
  EXPECT_EQ(ctx.img.image_width, 2300);
  EXPECT_EQ(ctx.mar.lrecl, 155);
  EXPECT_FLOAT_EQ(ctx.mar.distance, 240);
  EXPECT_NEAR(ctx.img.wavelength, 1.08, 1e-6);
  EXPECT_FLOAT_EQ(ctx.img.pixelsize, 0.15f);
  EXPECT_DOUBLE_EQ(ctx.img.beam_x_pixels, 1150);
  EXPECT_DOUBLE_EQ(ctx.img.beam_y_pixels, 1150);
  // Only the header's text lines reach the info text (no word table).
  EXPECT_NE(ctx.img.header_info.find("PIXEL          LENGTH 150  HEIGHT 150"), std::string::npos);
  EXPECT_EQ(ctx.img.header_info.find("total_pixels_x"), std::string::npos);
  const auto f = fabio_all(p);
  if (f.empty()) GTEST_SKIP() << "fabio not available";
  ASSERT_EQ(f.size(), 2 + 2300u * 2300u);
  ASSERT_EQ(f[0], 2300);
  ASSERT_EQ(f[1], 2300);
  const auto& d = ctx.mar.data;
  int overflows = 0, differ = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] > 65535) {
      ++overflows;
      // fabio has the value one pixel earlier and 65535 (or another
      // record's value) where the record belongs.
      EXPECT_EQ(f[2 + i - 1], d[i]) << i;
      continue;
    }
    if (i + 1 < d.size() && d[i + 1] > 65535) continue;
    differ += f[2 + i] != d[i];
  }
  EXPECT_EQ(overflows, 155);
  EXPECT_EQ(differ, 0);
}

}  // namespace

#include "spots/spot_loading.hpp"

namespace {

TEST(ViewerSave, NothingShownTouchesNoFileAndTextSaves) {
  suite_test::TempDir dir("viewer_save");
  const fs::path out = dir / "out.txt";
  suite_test::write_file(out, "older\n");
  viewer::ViewerContext empty;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(viewer::save_image(empty, out.string(), viewer::SaveKind::text));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No image to save."), std::string::npos);
  EXPECT_EQ(suite_test::read_file(out), "older\n");
  // A loaded keyword-header image saves as text and as the binary format.
  const fs::path img = dir / "in.img";
  write_smv16(img, viewer_fixture::ramp(4, 3), 512, false, false);
  viewer::ViewerContext ctx;
  ASSERT_EQ(viewer::load_image_file(ctx, img.string()), 1);
  ASSERT_TRUE(viewer::save_image(ctx, out.string(), viewer::SaveKind::text));
  EXPECT_NE(suite_test::read_file(out).find("%"), std::string::npos);
  const fs::path bin = dir / "out.img";
  ASSERT_TRUE(viewer::save_image(ctx, bin.string(), viewer::SaveKind::binary));
  viewer::ViewerContext back;
  ASSERT_EQ(viewer::load_image_file(back, bin.string()), 1);
  EXPECT_EQ(back.mar.data, ctx.mar.data);
}

}  // namespace
