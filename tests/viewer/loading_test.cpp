// Loading images into the viewer: raw data and its byte-order test,
// compressed copies read without a shell, failed loads that keep the shown
// image, R-AXIS in both byte orders (cross-checked with fabio), Fuji data,
// the beam-centre file, the auto-load poll and the command line.
#include "display/loading.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "startup/autoload.hpp"
#include "startup/beam_file.hpp"
#include "startup/file_chooser.hpp"
#include "startup/options.hpp"
#include "test_support.hpp"

namespace {

using namespace viewer;
namespace fx = viewer_fixture;
namespace fs = std::filesystem;

// Raw data carry no description of themselves, so the caller must give the value type and size
// before the load. The size stays in the context, and a later raw image of another size needs a
// new call.
void raw16(ViewerContext& ctx, int w, int h) {
  ctx.img.ushort_data = 1;
  ctx.img.image_width = w;
  ctx.img.image_height = h;
}

TEST(ViewerLoad, RawRampPlainSwappedAndCompressed) {
  suite_test::TempDir dir("viewer_raw");
  // A ramp whose sampled row has small neighbour ratios in host order.
  auto im = fx::ramp(256, 256);
  // Values run from 1000 to 20999 and are never zero. Read in the wrong byte order, neighbours
  // such as 1023 and 1024 (0x03FF, 0x0400) become 65283 and 4, which is the kind of jump that
  // gives the order away.
  for (auto& v : im.v) v = 1000 + v % 20000;
  fx::write_raw16(dir / "ramp.img", im);
  fx::write_raw16(dir / "swapped.img", im, true);
  ASSERT_TRUE(fx::gzip_copy(dir / "ramp.img", dir / "ramp.img.gz"));
  ASSERT_TRUE(fx::compress_copy(dir / "ramp.img", dir / "ramp.img.Z"));
  for (const char* name : {"ramp.img", "swapped.img", "ramp.img.gz", "ramp.img.Z"}) {
    // A fresh context for each file, so that no swap decision or size from the round before can
    // influence this one.
    ViewerContext ctx;
    raw16(ctx, 256, 256);
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_image_file(ctx, (dir / name).string()), 1) << name;
    const std::string err = testing::internal::GetCapturedStderr();
    // The message must appear for the swapped file and for no other. The pixel check below alone
    // would also pass if the loader reported a swap it had not made.
    EXPECT_EQ(err.find("Swapping Bytes...") != std::string::npos,
              std::string(name) == "swapped.img")
        << name;
    EXPECT_EQ(ctx.mar.data, im.v) << name;
    EXPECT_EQ(ctx.img.image_filename, (dir / name).string());
  }
  // "-swap" after the automatic swap restores the order as read.
  ViewerContext ctx;
  raw16(ctx, 256, 256);
  // Two swaps cancel out: the automatic one puts the values right, the requested one turns them
  // back, so the data differ from the ramp.
  ctx.img.swap_bytes = 1;
  ASSERT_EQ(load_image_file(ctx, (dir / "swapped.img").string()), 1);
  EXPECT_NE(ctx.mar.data, im.v);
  ViewerContext ints;
  ints.img.int_data = 1;
  ints.img.image_width = ints.img.image_height = 256;
  // The same values stored four bytes wide must arrive as the same pixels. At most 20999, they fit
  // a 16-bit pixel without clipping.
  fx::write_raw32(dir / "ramp32.img", im);
  ASSERT_EQ(load_image_file(ints, (dir / "ramp32.img").string()), 1);
  EXPECT_EQ(ints.mar.data, im.v);
}

TEST(ViewerLoad, CompressedNamesNeverReachAShell) {
  suite_test::TempDir dir("viewer_names");
  // The names below are loaded relative to this directory. That lets "-x.img.gz" reach the loader
  // with its leading dash, and a "touch p" run by a shell would leave its file where the test
  // looks for it.
  suite_test::ScopedCwd cwd(dir.path());
  auto im = fx::ramp(64, 64);
  fx::write_raw16(dir / "plain.img", im);
  for (const char* name : {"a;touch p;.img.gz", "-x.img.gz", "$(touch p).img.Z"}) {
    const std::string n(name);
    // The last three characters choose the packer, so the contents match the suffix the loader
    // goes by.
    const bool gz = n.size() > 3 && n.substr(n.size() - 3) == ".gz";
    ASSERT_TRUE(gz ? fx::gzip_copy(dir / "plain.img", dir / name)
                   : fx::compress_copy(dir / "plain.img", dir / name));
    ViewerContext ctx;
    raw16(ctx, 64, 64);
    // The bare name is passed, not the joined path. With a folder in front, the leading dash could
    // no longer be mistaken for an option of the decompressor.
    EXPECT_EQ(load_image_file(ctx, n), 1) << name;
    EXPECT_EQ(ctx.mar.data, im.v) << name;
  }
  // "p" would exist only if part of a file name had been run as a command.
  EXPECT_FALSE(fs::exists(dir / "p"));
  // The suffix that counts is the one ending the path: compressed images in
  // folders whose names hold ".Z" or ".gz" (as a temporary folder may) are
  // decompressed, and a plain image there is read as it is.
  for (const char* folder : {"tmp.Zq3x", "run.gz.d", "a.Z.gz.b"}) {
    fs::create_directory(dir / folder);
    const fs::path plain = dir / folder / "plain.img";
    fx::write_raw16(plain, im);
    ASSERT_TRUE(fx::gzip_copy(plain, plain.string() + ".gz"));
    ASSERT_TRUE(fx::compress_copy(plain, plain.string() + ".Z"));
    // The empty suffix loads the plain file, which must not be decompressed although its folder's
    // name holds ".gz" or ".Z".
    for (const char* ext : {"", ".gz", ".Z"}) {
      ViewerContext ctx;
      raw16(ctx, 64, 64);
      const std::string path = plain.string() + ext;
      EXPECT_EQ(load_image_file(ctx, path), 1) << path;
      EXPECT_EQ(ctx.mar.data, im.v) << path;
    }
  }
  // A file that the decompressor rejects fails the load.
  suite_test::write_file(dir / "bad.img.gz", "not gzip data at all");
  ViewerContext ctx;
  raw16(ctx, 64, 64);
  EXPECT_EQ(load_image_file(ctx, "bad.img.gz"), -1);
  // The context is new, so no earlier image can account for the flag: it must still say that
  // nothing is shown.
  EXPECT_EQ(ctx.disp.image_up, 0);
}

TEST(ViewerLoad, AFailedLoadKeepsTheShownImage) {
  suite_test::TempDir dir("viewer_fail");
  auto im = fx::checkerboard(128, 128, 8, 100, 900);
  fx::write_raw16(dir / "good.img", im);
  // A 128 by 128 image of 16-bit values needs 32768 bytes, so 1000 bytes cannot fill it.
  suite_test::write_file(dir / "short.img", std::string(1000, 'x'));
  ViewerContext ctx;
  raw16(ctx, 128, 128);
  ASSERT_EQ(load_image_file(ctx, (dir / "good.img").string()), 1);
  // Copies taken after the good load. The loop compares pixels, display data, size, file name and
  // histogram end, because a load that replaced just some of them would leave the viewer showing
  // one image and describing another.
  const auto display = ctx.mar.display;
  const int end = ctx.col.hist_end;
  for (const char* bad : {"short.img", "missing.img"}) {
    EXPECT_EQ(load_image_file(ctx, (dir / bad).string()), -1) << bad;
    EXPECT_EQ(ctx.mar.data, im.v);
    EXPECT_EQ(ctx.mar.display, display);
    EXPECT_EQ(ctx.img.image_width, 128);
    EXPECT_EQ(ctx.img.image_filename, (dir / "good.img").string());
    EXPECT_EQ(ctx.col.hist_end, end);
  }
  // A directory raises the chooser once, then reports itself.
  EXPECT_EQ(load_image_file(ctx, dir.path().string()), -1);
  testing::internal::CaptureStderr();
  // The same call as before gives a different result because the context remembers that the
  // chooser was already raised. Only this second call is expected to print the message.
  EXPECT_EQ(load_image_file(ctx, dir.path().string()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is a directory."), std::string::npos);
}

TEST(ViewerLoad, A3000SquareImageFitsTheWindowInFiveByFiveBoxes) {
  suite_test::TempDir dir("viewer_3000");
  auto im = fx::flat(3000, 3000, 0);
  // The pattern stays between 300 and 499, so the single zero set afterwards is the lowest value
  // in the image and its place can be found again after scaling.
  for (int y = 0; y < 3000; ++y)
    for (int x = 0; x < 3000; ++x) im.v[y * 3000 + x] = 300 + (x + y) % 200;
  im.v[1500 * 3000 + 1500] = 0;
  fx::write_raw16(dir / "big.img", im);
  ViewerContext ctx;
  raw16(ctx, 3000, 3000);
  // Each colour cell gets its own value, none of them zero, so a comparison with the first cell
  // cannot match another cell or an untouched buffer.
  for (int i = 0; i < 64; ++i) ctx.col.pixels[i] = 10 + i;
  testing::internal::CaptureStderr();
  ASSERT_EQ(load_image_file(ctx, (dir / "big.img").string()), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Scale factor: 0.20"), std::string::npos);
  // 3000 * 0.196 gives the 588 drawn pixels. A reduction is stored as a negative factor, while the
  // message prints the size of it rounded to two decimals, 0.20.
  EXPECT_FLOAT_EQ(ctx.disp.scale_factor, -0.196f);
  EXPECT_EQ(ctx.disp.drawn_w, 588);
  // the box over the zero pixel shows the first ramp cell
  EXPECT_EQ(ctx.mar.zoomed[294 * 588 + 294], ctx.col.pixels[0]);
  // The box one step up and to the left starts near 293 / 0.196 = 1494.9 and spans five pixels, so
  // it ends before the zero at 1500.
  EXPECT_NE(ctx.mar.zoomed[293 * 588 + 293], ctx.col.pixels[0]);
}

TEST(ViewerLoad, RawSizesAreBounded) {
  suite_test::TempDir dir("viewer_bounds");
  suite_test::write_file(dir / "tiny.img", std::string(64, '\0'));
  ViewerContext ctx;
  raw16(ctx, 20000, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_image_file(ctx, (dir / "tiny.img").string()), -1);
  // A 64-byte file is also too short for 20000 by 2 values, so the return value alone would not
  // tell which check refused it. The message shows that the side limit did.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("MAX_IMAGE_SIDE"), std::string::npos);
  ViewerContext over;
  // One character above the limit, the shortest path that has to be refused.
  const std::string long_path(MAX_PATH_CHARS + 1, 'a');
  EXPECT_EQ(load_image_file(over, long_path), -1);
}

// fabio's reading of the R-AXIS fixture: "<width> <height>" then the values
// of rows 0 and last, one per line.
std::vector<long> fabio_rows(const fs::path& p) {
  // The result stays empty when no interpreter is configured or the script fails, for instance
  // because fabio cannot be imported. The caller takes an empty result as a reason to skip, not as
  // a failure.
  std::vector<long> out;
  if (std::string(SUITE_PYTHON).empty()) return out;
  const fs::path script = p.string() + ".py";
  suite_test::write_file(script,
                         "import sys, fabio\n"
                         "im = fabio.open(sys.argv[1])\n"
                         "d = im.data\n"
                         "print(d.shape[1], d.shape[0])\n"
                         "for v in list(d[0]) + list(d[-1]): print(int(v))\n");
  auto r = suite_test::run_program({SUITE_PYTHON, script.string(), p.string()});
  if (r.status != 0) return out;
  // Reading stops at the first text that is not a number, so the caller checks the count before it
  // uses any index.
  std::istringstream in(r.out);
  long v;
  while (in >> v) out.push_back(v);
  return out;
}

TEST(ViewerRaxis, RecordLongerThanTheRowInBothByteOrders) {
  suite_test::TempDir dir("viewer_raxis");
  auto im = fx::ramp(1500, 4);
  // The largest value is 30009, so the top bit of each 16-bit value is clear and the pixels can be
  // compared with the stored numbers directly.
  for (auto& v : im.v) v = 10 + v % 30000;
  fx::RaxisGeometry g;
  // The record length is in bytes: 3000 bytes hold 1500 values of 16 bits, exactly one row of this
  // image.
  g.record = 3000;
  g.wave = 1.0f;
  g.camera = 200.0f;
  g.pixel = 0.1f;
  g.beam_x = 700;
  g.beam_y = 2;
  for (bool big : {false, true}) {
    const fs::path p = dir / (big ? "big.img" : "little.img");
    fx::write_raxis(p, im, g, big);
    ViewerContext ctx;
    // Nothing in the context names the format or the byte order. The loader has to find both from
    // the file.
    ASSERT_EQ(load_image_file(ctx, p.string()), 1) << big;
    EXPECT_EQ(ctx.img.data_format, 4);
    EXPECT_EQ(ctx.mar.data, im.v) << big;
    EXPECT_FLOAT_EQ(static_cast<float>(ctx.img.wavelength), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(ctx.img.distance), 200.0f);
    EXPECT_DOUBLE_EQ(ctx.img.beam_x_pixels, 700);
    EXPECT_NE(ctx.img.header_info.find("pix_num"), std::string::npos);
    if (big) {
      const auto f = fabio_rows(p);
      // The skip leaves the whole test, so the big-endian file must come last in the loop. By then
      // the viewer's own checks have run for both byte orders.
      if (f.empty()) GTEST_SKIP() << "fabio not available";
      // Two sizes and two rows of 1500 values make 3002 numbers. Row 0 starts at index 2 and the
      // last row, row 3, at index 1502.
      ASSERT_EQ(f.size(), 2 + 2 * 1500u);
      EXPECT_EQ(f[0], 1500);
      EXPECT_EQ(f[1], 4);
      for (int c = 0; c < 1500; ++c) {
        ASSERT_EQ(f[2 + c], im.at(c, 0)) << c;
        ASSERT_EQ(f[2 + 1500 + c], im.at(c, 3)) << c;
      }
    }
  }
}

// The info table's lines in their own formats (a padded text, a text as
// long as it is, reals, integers), and the command line's wavelength and
// distance over the header's; the beam always from the header.
TEST(ViewerRaxis, InfoTableAndCommandLineValues) {
  suite_test::TempDir dir("viewer_raxis_info");
  const auto im = fx::flat(64, 8, 5);
  fx::RaxisGeometry g;
  g.wave = 1.5418f;
  g.camera = 250.0f;
  g.pixel = 0.1f;
  g.beam_x = 30.5f;
  g.beam_y = 4;
  const fs::path p = dir / "info.img";
  fx::write_raxis(p, im, g, true);
  ViewerContext ctx;
  char a0[] = "lorp", a1[] = "-wavelength", a2[] = "1.0", a3[] = "-distance", a4[] = "300";
  char* argv[] = {a0, a1, a2, a3, a4};
  // The options must be parsed before the load, since the load decides between their values and
  // the header's. An empty result means that the program should go on.
  ASSERT_FALSE(init_argc_argv(ctx, 5, argv).has_value());
  ASSERT_EQ(load_image_file(ctx, p.string()), 1);
  // The command line replaces the values in use but not the table: the lines checked below still
  // show the header's 1.542 and 250.000.
  EXPECT_DOUBLE_EQ(ctx.img.wavelength, 1.0);
  EXPECT_DOUBLE_EQ(ctx.img.distance, 300.0);
  EXPECT_FLOAT_EQ(ctx.img.pixelsize, 0.1f);
  // 30.5 pixels from the header, 3.1 mm, back to the nearest whole pixel.
  EXPECT_DOUBLE_EQ(ctx.img.beam_x_pixels, 31);
  const std::string& info = ctx.img.header_info;
  // Names are right-aligned in 16 columns. A padded text fills 20, so "R-AXIS4" is followed by 13
  // blanks, while an empty memo leaves just the separating blank. Reals have three decimals, which
  // turns 1.5418 into 1.542. The record of 128 bytes is 64 values of two bytes.
  for (const char* line : {"          device R-AXIS4             \n",
                           "         crystal fixture             \n",
                           "            memo \n",
                           "            date \n",
                           "            wave 1.542 \n",
                           "          camera 250.000\n",
                           "            xray 30.500  4.000\n",
                           "         pix_num 64 8\n",
                           "          record 128 8\n",
                           "             osc 0\n"})
    EXPECT_NE(info.find(line), std::string::npos) << "[" << line << "]\n" << info;
}

TEST(ViewerRaxis, ShortRecordsArePaddedAndBadSizesRefused) {
  suite_test::TempDir dir("viewer_raxis_short");
  auto im = fx::flat(1500, 3, 77);
  fx::RaxisGeometry g;
  g.record = 2000;  // 1000 values per row
  fx::write_raxis(dir / "short.img", im, g, false);
  ViewerContext ctx;
  ASSERT_EQ(load_image_file(ctx, (dir / "short.img").string()), 1);
  // Column 999 is the last one the record holds. Columns 1000 to 1499 have no data in the file and
  // must read as zero, not as the start of the next record.
  EXPECT_EQ(ctx.mar.data[999], 77);
  EXPECT_EQ(ctx.mar.data[1000], 0);
  EXPECT_EQ(ctx.mar.data[1499], 0);
  // a width that is wrong in both byte orders
  auto bad = suite_test::read_bytes(dir / "short.img");
  // Bytes 768 to 771 hold the width. Four equal bytes read the same from either end, 0x7f7f7f7f or
  // 2139062143, so trying the other byte order cannot rescue the header.
  for (int i = 768; i < 772; ++i) bad[i] = 0x7f;
  suite_test::write_bytes(dir / "bad.img", bad);
  ViewerContext b;
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_image_file(b, (dir / "bad.img").string()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bad raxis image size"), std::string::npos);
  // truncated pixel records
  auto cut = suite_test::read_bytes(dir / "short.img");
  // The last record now ends ten bytes early. Unlike a record that is declared shorter than the
  // row, missing bytes are not padded with zeros: the load fails.
  cut.resize(cut.size() - 10);
  suite_test::write_bytes(dir / "cut.img", cut);
  ViewerContext c;
  EXPECT_EQ(load_image_file(c, (dir / "cut.img").string()), -1);
}

TEST(ViewerLoad, MalformedBytesFailCleanly) {
  // The readers work on the file's bytes in memory (the fuzz entry point).
  auto raxis = [](std::int32_t width, std::int32_t height, std::int32_t record, std::size_t size) {
    std::vector<unsigned char> b(size, 0);
    if (size >= 6) std::memcpy(b.data(), "R-AXIS", 6);
    if (size >= 1024) {
      std::memcpy(b.data() + 768, &width, 4);
      std::memcpy(b.data() + 772, &height, 4);
      std::memcpy(b.data() + 784, &record, 4);
    }
    return b;
  };
  // Each case breaks a different assumption about size. A record of 0x7ffffffe bytes times 100
  // rows does not fit in 32 bits, so a length computed in that width could wrap and seem to fit.
  // The 10000 by 10000 case needs 200 million bytes and has 4096.
  const std::vector<std::vector<unsigned char>> cases = {
      {},
      std::vector<unsigned char>(511, 0x41),
      raxis(0, 0, 0, 600),                    // header shorter than 1024 bytes
      raxis(100, 100, 0x7ffffffe, 2048),      // record far beyond the file
      raxis(100, 100, -4, 2048),              // negative record
      raxis(100, 0, 200, 4096),               // no rows
      raxis(10000, 10000, 20000, 4096),       // rows missing
      std::vector<unsigned char>(512, 0xff),  // MAR width word out of range
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ViewerContext ctx;
    MarImage out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_data_bytes(ctx, "case", cases[i], out), -1) << i;
    testing::internal::GetCapturedStderr();
    // A refused input must leave the output without pixels, so that a caller cannot pick up a
    // partly read image.
    EXPECT_TRUE(out.data.empty()) << i;
  }
  // raw data shorter than its size, or behind a skip beyond the file
  for (int skip : {0, 5000}) {
    ViewerContext ctx;
    raw16(ctx, 64, 64);
    // The image needs 64 * 64 * 2 = 8192 bytes and the buffer has 4000. With a skip of 5000 the
    // start itself lies past the end, where a subtraction in unsigned numbers would wrap to a huge
    // remainder.
    ctx.img.nskip = skip;
    ctx.img.data_format = 0;
    MarImage out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_data_bytes(ctx, "raw", std::vector<unsigned char>(4000, 1), out), -1) << skip;
    testing::internal::GetCapturedStderr();
  }
}

TEST(ViewerFuji, LogarithmicValues) {
  suite_test::TempDir dir("viewer_fuji");
  std::vector<std::uint16_t> v(2048 * 2560, 0);
  // The stored values are logarithms with 256 steps per decade: 0 gives 1, 256 gives 10, and 1023
  // gives 10 to the power 3.996, or 9910. Anything above 1023, such as 4000, is held at that same
  // 9910.
  v[1] = 256;
  v[2] = 1023;
  v[3] = 4000;
  fx::write_fuji(dir / "fuji.img", 2048, 2560, v);
  ViewerContext ctx;
  char a0[] = "lorp", a1[] = "-fuji";
  char* argv[] = {a0, a1};
  // The option alone has to supply the image size and the pixel size, as the test sets neither.
  ASSERT_FALSE(init_argc_argv(ctx, 2, argv).has_value());
  ASSERT_EQ(load_image_file(ctx, (dir / "fuji.img").string()), 1);
  EXPECT_EQ(ctx.mar.data[0], 1);
  EXPECT_EQ(ctx.mar.data[1], 10);
  EXPECT_EQ(ctx.mar.data[2], 9910);
  EXPECT_EQ(ctx.mar.data[3], 9910);
  EXPECT_FLOAT_EQ(ctx.img.pixelsize, 0.1f);
}

TEST(ViewerBeamFile, WrittenOnceSafelyAndReadForTheSameSize) {
  suite_test::TempDir dir("viewer_beam");
  ViewerContext ctx;
  ctx.img.image_filename = (dir / "image.0001.img").string();
  ctx.img.image_width = ctx.img.image_height = 2048;
  // Positions are rounded to the nearest whole pixel, so 1024.4 and 1023.5 are both written as
  // 1024. The image size follows them, and the reader uses it to tell whether the file applies.
  store_beam_position(ctx, 1024.4, 1023.5);
  const fs::path file = dir / ".lorp_beam_center";
  {
    ViewerContext blank;
    blank.img.image_filename = "/data/my run/image.0001.img";
    EXPECT_EQ(get_beamfile(blank), "/data/my run/.lorp_beam_center");
  }
  EXPECT_EQ(suite_test::read_file(file), "1024 1024 2048 2048");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~0022u);
  fs::remove(file);
  // The context remembers the position it stored last and compares with that, not with the file,
  // so removing the file does not cause a new write.
  store_beam_position(ctx, 1024.4, 1023.5);  // same position: nothing written
  EXPECT_FALSE(fs::exists(file));
  // a planted link is not followed
  suite_test::write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", file);
  // The position must differ from the last one stored. With the same one the call would return
  // early and the link would not be put to the test.
  store_beam_position(ctx, 10, 10);
  EXPECT_EQ(suite_test::read_file(dir / "victim"), "keep");
  fs::remove(file);
  fx::write_beam_file(dir.path(), 1024, 1024, 2048, 2048);
  double x, y;
  get_beam_position(ctx, &x, &y);
  EXPECT_EQ(x, 1024);
  ctx.img.image_width = ctx.img.image_height = 1024;
  // The file describes a 2048 square image and the context now holds a 1024 one, so the position
  // is not used and -1 comes back.
  get_beam_position(ctx, &x, &y);
  EXPECT_EQ(x, -1);
  // a 1024 square image of that directory starts at its centre
  fx::write_raw16(dir / "small.img", fx::flat(1024, 1024, 5));
  ViewerContext load;
  raw16(load, 1024, 1024);
  ASSERT_EQ(load_image_file(load, (dir / "small.img").string()), 1);
  // The beam file beside this image is for size 2048. Its 1024 would lie outside a 1024 square
  // image, whose pixels end at 1023.
  EXPECT_EQ(load.img.beam_x_pixels, 512);
  EXPECT_EQ(load.img.beam_y_pixels, 512);
  // a directory with a blank in its name keeps the file beside its images
  fs::create_directories(dir / "run 2");
  ViewerContext blank;
  blank.img.image_filename = (dir / "run 2" / "image.0001.img").string();
  blank.img.image_width = blank.img.image_height = 2048;
  EXPECT_EQ(get_beamfile(blank), (dir / "run 2" / ".lorp_beam_center").string());
  store_beam_position(blank, 700, 800);
  EXPECT_EQ(suite_test::read_file(dir / "run 2" / ".lorp_beam_center"), "700 800 2048 2048");
  get_beam_position(blank, &x, &y);
  EXPECT_EQ(x, 700);
  EXPECT_EQ(y, 800);
}

TEST(ViewerAutoload, CountersLoadSkipLoadSkip) {
  suite_test::TempDir dir("viewer_auto");
  // Each image is flat and filled with its own number, so the first pixel tells which one is
  // loaded.
  fx::write_raw16(dir / "i17.img", fx::flat(32, 32, 17));
  fx::write_raw16(dir / "i18.img", fx::flat(32, 32, 18));
  const fs::path status = dir / "status";
  fx::write_status(status, 17, (dir / "i17.img").string());
  suite_test::ScopedEnv env("QWELSTATUSFILE", status.string());
  ViewerContext ctx;
  raw16(ctx, 32, 32);
  ctx.opt.autoload = 1;
  std::vector<int> shown;
  // One poll: writes the status file, runs the timer function once and records the first pixel if
  // it changed, or 0 if no new image came up. A true result keeps the timer running, also when the
  // poll loads nothing.
  auto tick = [&](int counter, const std::string& image) {
    fx::write_status(status, counter, image);
    const std::string before = ctx.img.image_filename;
    const int first = ctx.mar.data.empty() ? -1 : ctx.mar.data[0];
    EXPECT_TRUE(timer_func(ctx));
    shown.push_back(ctx.mar.data.empty() || ctx.mar.data[0] == first ? 0 : ctx.mar.data[0]);
  };
  tick(17, (dir / "i17.img").string());
  tick(17, (dir / "i17.img").string());
  tick(18, (dir / "i18.img").string());
  // The path names an image other than the one shown, so it is the counter of 0 that holds the
  // load back.
  tick(0, (dir / "i17.img").string());
  EXPECT_EQ(shown, (std::vector<int>{17, 0, 18, 0}));
  int c;
  std::string p;
  // Neither output depends on what it held before: without a number the counter becomes 0 and the
  // path empty.
  parse_status_line("no number here", &c, &p);
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(p.empty());
  // The tab separates the number from the path. The blank inside the path stays, while the blank
  // and carriage return at the end are removed.
  parse_status_line(" 21\t/data/my run/i21.img \r", &c, &p);  // a folder with a blank
  EXPECT_EQ(c, 21);
  EXPECT_EQ(p, "/data/my run/i21.img");
  // without the variable: warned once, polling never starts
  suite_test::ScopedEnv unset("QWELSTATUSFILE", "", true);
  ViewerContext off;
  off.opt.autoload = 1;
  EXPECT_FALSE(timer_func(off));
}

TEST(ViewerFileChooser, ListingOrderMarkersAndPaths) {
  suite_test::TempDir dir("viewer_chooser");
  fs::create_directory(dir / "sub");
  suite_test::write_file(dir / "b.img", "x");
  suite_test::write_file(dir / "a.img.Z", "x");
  suite_test::write_file(dir / "run.img", "x");
  fs::permissions(dir / "run.img", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink(dir / "b.img", dir / "l.img");
  suite_test::write_file(dir / "notes.txt", "x");
  suite_test::write_file(dir / ".hidden.img", "x");
  // Folders are listed whatever the pattern, with the parent first. The pattern also finds the
  // compressed "a.img.Z". Markers are added to the names: "/" for a folder, "@" for a link, "*"
  // for an executable file.
  EXPECT_EQ(list_directory(dir.path().string(), "*.img", 1),
            (std::vector<std::string>{"../", "sub/", "a.img.Z", "b.img", "l.img@", "run.img*"}));
  // newest first
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir / "b.img", now - std::chrono::hours(2));
  fs::last_write_time(dir / "run.img", now - std::chrono::hours(1));
  fs::last_write_time(dir / "a.img.Z", now);
  const auto by_time = list_directory(dir.path().string(), "*.img", 0);
  EXPECT_EQ(by_time[2], "a.img.Z");
  // Entries 0 and 1 are the folders. The link comes before "run.img", which is an hour old,
  // although its target is two hours old: a link is placed by its own time.
  EXPECT_EQ(by_time[3], "l.img@");
  // An empty pattern lists everything visible: the two folders and five files.
  EXPECT_EQ(list_directory(dir.path().string(), "", 1).size(), 7u);  // no hidden names
  // A marker left at the end of the folder's path is removed before the folder is read.
  EXPECT_EQ(list_directory(dir.path().string() + "@", "*.txt", 1).back(), "notes.txt");
  // Each pattern that does not end in ".Z" is followed by its compressed form, and each result
  // ends with a blank. As the next line shows, a ".Z" in a folder's name does not count as the
  // ending.
  EXPECT_EQ(zpend("*.img *.Z"), "*.img *.img.Z *.Z ");
  EXPECT_EQ(zpend("/t.Zq/*.Z /t.Zq/*.img"), "/t.Zq/*.Z /t.Zq/*.img /t.Zq/*.img.Z ");
  EXPECT_EQ(mydirname("/x"), "/");
  EXPECT_EQ(mydirname("x"), ".");
  EXPECT_EQ(mydirname("/a/b/c.img"), "/a/b");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(list_directory("~nosuchuser/x", "*", 1).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown user: nosuchuser");
}

// The path Load opens from the two fields, and list entries without markers.
TEST(ViewerFileChooser, LoadPathFromTheFields) {
  // A fixed home folder makes the expansion of "~" the same on every machine.
  suite_test::ScopedEnv home("HOME", "/home/u");
  const struct {
    const char *dir, *file, *path;
  } cases[] = {
      {"", "a.img", "./a.img"},             // empty folder: the working one
      {"  /data ", " a.img  ", "/data/a.img"},  // blanks at the ends go
      {"/data/", "a.img", "/data/a.img"},   // no second slash
      {"/my data", "a b.img", "/my data/a b.img"},  // blanks inside are the name's
      {"", "~/a.img", "./~/a.img"},         // only a leading "~" is expanded
      {"~/run", "a.img", "/home/u/run/a.img"},
      {"/data", "/other/a.img", "/other/a.img"},  // an absolute name stands alone
      {"/data", "  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chooser_path(c.dir, c.file), c.path) << c.dir << "|" << c.file;
  // One marker at the end is removed, so "../" becomes "..". A lone "/" is the root folder's whole
  // name and has to stay.
  for (auto [entry, name] : {std::pair{"sub/", "sub"}, {"run.img*", "run.img"}, {"l.img@", "l.img"},
                             {"sock=", "sock"}, {"b.img", "b.img"}, {"../", ".."}, {"/", "/"}})
    EXPECT_EQ(without_marker(entry), name) << entry;
}

// Arguments after the program name, with the exit status expected for them. No status means that
// start-up goes on.
struct OptionCase {
  std::vector<std::string> args;
  std::optional<int> status;
};

TEST(ViewerOptions, ExitStatusesAndValues) {
  // The failing cases cover an unknown option, an option without its value, only one of two beam
  // coordinates, a raw width without a height, and a side above the limit.
  const std::vector<OptionCase> cases = {
      {{"-help"}, 0},
      {{"-bogus"}, 1},
      {{"-nx"}, 1},
      {{"-beam_center", "1"}, 1},
      {{"-ushort", "-nx", "2048", "x.img"}, 1},
      {{"-ushort", "-nx", "20000", "-ny", "2", "x.img"}, 1},
      {{"-ushort", "-nx", "16", "-ny", "16", "x.img"}, std::nullopt},
  };
  for (const auto& c : cases) {
    ViewerContext ctx;
    std::vector<std::string> all = {"lorp"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    // The pointers lead into the strings of the vector above, which must therefore not grow or
    // move until parsing is done.
    std::vector<char*> argv;
    for (auto& s : all) argv.push_back(s.data());
    testing::internal::CaptureStderr();
    const auto st = init_argc_argv(ctx, static_cast<int>(argv.size()), argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, c.status) << c.args[0];
    if (c.status == 0) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
      EXPECT_EQ(err.rfind("Usage: lorp [-help]", 0), 0u) << err;
    }
  }
  ViewerContext ctx;
  // Of two opposing border options the later one counts. Options end at the image name: the word
  // after it is taken as the second file name even though it looks like an option, so automatic
  // loading stays off.
  std::vector<std::string> all = {"lorp",      "-scan_origin", "LR",        "-fast_scan", "v",
                                  "-noborder", "-border",      "image.img", "-autoload"};
  std::vector<char*> argv;
  for (auto& s : all) argv.push_back(s.data());
  ASSERT_FALSE(init_argc_argv(ctx, static_cast<int>(argv.size()), argv.data()).has_value());
  EXPECT_EQ(ctx.disp.scan_origin, 4);
  EXPECT_EQ(ctx.disp.fast_scan_hor, 0);
  EXPECT_EQ(ctx.disp.show_border, 2);
  EXPECT_EQ(ctx.img.image_filename, "image.img");
  EXPECT_EQ(ctx.img.pred_filename, "-autoload");
  EXPECT_EQ(ctx.opt.autoload, 0);
}

// The experiment values a load settles: the header's wavelength near 1.54
// taken as 1.5418 (judged on the 32-bit value), a pixel size above 10 read
// as micrometres, a distance given on the command line kept for every
// image, and the beam without any beam information kept for an image of
// the same size but put at the centre of an image of a new size.
TEST(ViewerLoad, ExperimentValuesFollowTheirPrecedence) {
  suite_test::TempDir dir("viewer_values");
  const auto im = fx::flat(64, 48, 50);
  // The first two numbers go into the file, the last two are what the load must settle on. 1.545
  // and 1.55 become 1.5418, while 1.53 and 1.56 are kept. A pixel size of 150 becomes 0.15, and
  // one of 0 gives way to 0.0707.
  struct Case {
    float lambda, pixel;
    double wavelength, pixelsize;
  } cases[] = {
      {1.545f, 0.1f, 1.5418, 0.1},   {1.55f, 150.0f, 1.5418, 0.15},
      {1.53f, 0.05f, 1.53f, 0.05},   {1.56f, 0.0f, 1.56f, 0.0707},
      {0.9793f, 172.0f, 0.9793f, 0.172},
  };
  for (const Case& c : cases) {
    const fs::path p = dir / "smv.img";
    fx::write_smv(p, im, 180, c.lambda, c.pixel, 1.0f, 1.0f);
    ViewerContext ctx;
    // These two fields carry a command-line distance without going through the option parser.
    ctx.img.distance_set = 1;
    ctx.img.comline_dist = 250;
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_image_file(ctx, p.string()), 1) << c.lambda;
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(ctx.img.wavelength, c.wavelength) << c.lambda;
    EXPECT_NEAR(ctx.img.pixelsize, c.pixelsize, 1e-6) << c.pixel;
    EXPECT_DOUBLE_EQ(ctx.img.distance, 250) << "the command line wins";
  }

  ViewerContext ctx;
  raw16(ctx, 64, 48);
  fx::write_raw16(dir / "a.img", im);
  testing::internal::CaptureStderr();
  ASSERT_EQ(load_image_file(ctx, (dir / "a.img").string()), 1);
  EXPECT_DOUBLE_EQ(ctx.img.beam_x_pixels, 32);
  EXPECT_DOUBLE_EQ(ctx.img.beam_y_pixels, 24);
  // Fractions show how a kept beam is treated: 20.7 becomes 20 and not 21, so the load drops the
  // fraction instead of rounding.
  ctx.img.beam_x_pixels = 20.7;
  ctx.img.beam_y_pixels = 10.2;
  ASSERT_EQ(load_image_file(ctx, (dir / "a.img").string()), 1);
  EXPECT_DOUBLE_EQ(ctx.img.beam_x_pixels, 20);
  EXPECT_DOUBLE_EQ(ctx.img.beam_y_pixels, 10);
  const auto other = fx::flat(40, 30, 50);
  fx::write_raw16(dir / "b.img", other);
  raw16(ctx, 40, 30);
  ASSERT_EQ(load_image_file(ctx, (dir / "b.img").string()), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_DOUBLE_EQ(ctx.img.beam_x_pixels, 20);
  // The height decides here. Half of 40 is 20, the same as the beam kept before, but 15 is half of
  // 30 and differs from the earlier 10.
  EXPECT_DOUBLE_EQ(ctx.img.beam_y_pixels, 15);
}

// After a load the line window shows the new image's histogram unless it
// holds the profile of a line on the image.
TEST(ViewerLoad, LineWindowFollowsTheNewImageUnlessItShowsAnImageLine) {
  // Counts the requests to draw the histogram in the line window and inherits the rest of the
  // interface.
  struct Recorder : Ui {
    int histograms = 0;
    void line_window_histogram() override { ++histograms; }
  };
  suite_test::TempDir dir("viewer_line");
  fx::write_raw16(dir / "a.img", fx::flat(32, 32, 9));
  // Pairs of line window status and expected number of histogram draws. Status 2 is the one that
  // must be left alone; the others get exactly one draw, so a repeated one fails too.
  for (const auto& [status, shown] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{2, 0},
                                      std::pair{3, 1}}) {
    // Declared before the context that points to it, so it is destroyed after it.
    Recorder ui;
    ViewerContext ctx;
    ctx.ui = &ui;
    raw16(ctx, 32, 32);
    ctx.hist.linewindowstatus = status;
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_image_file(ctx, (dir / "a.img").string()), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ui.histograms, shown) << "status " << status;
  }
}

}  // namespace
