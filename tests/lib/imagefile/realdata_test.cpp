// Real detector images from public test-data collections: keyword-header
// images read here and by python3-fabio alike, a MAR image plate and a MAR
// CCD header through header_query, and a foreign format that read_frame must
// not take for one of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "read_frame.hpp"
#include "smv_read.hpp"
#include "test_support.hpp"

namespace {

const std::string kData = SUITE_REALDATA_DIR;
const std::string kPython = SUITE_PYTHON;
// The std::string is needed because two string literals cannot be joined with +.
const std::string kScript = std::string(SUITE_SOURCE_DIR) + "/tests/lib/imagefile/fabio_smv.py";

std::string data_file(const std::string& rel) { return kData + "/" + rel; }

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body.
// Inside a loop, one absent image ends the whole test, not just that round.
#define REQUIRE_REALDATA(rel)                                    \
  if (kData.empty() || !std::filesystem::exists(data_file(rel))) \
  GTEST_SKIP() << "real image " << rel << " not available (set SUITE_REALDATA_DIR)"

TEST(ImgRealData, TimepixKeywordHeaderImages) {
  for (const char* name : {"TIMEPIX_SU_512-stdgoni_0001.img", "TIMEPIX_SU_516-stdgoni_0001.img"}) {
    const std::string rel = std::string("dials-data-files/image_examples/") + name;
    REQUIRE_REALDATA(rel);
    auto img = kyp::read_smv_image(data_file(rel));
    const int n = std::string(name).find("516") != std::string::npos ? 516 : 512;
    ASSERT_EQ(img.extents, (std::vector<int>{n, n}));
    EXPECT_EQ(img.header.get("DISTANCE"), "531.85");
    EXPECT_EQ(img.header.get("WAVELENGTH"), "0.025100");
    kyp::FrameInfo info;
    std::uint16_t* px = nullptr;
    ASSERT_EQ(kyp::read_frame(data_file(rel).c_str(), &info, &px), 0);
    EXPECT_EQ(info.width, n);
    EXPECT_EQ(info.height, n);
    EXPECT_EQ(info.maximum, 11810);
    std::free(px);
    // Without Python the checks above still count; only the comparison pixel by pixel is left out.
    if (kPython.empty()) continue;
    suite_test::TempDir dir("real");
    std::string out = (dir / "px").string();
    auto r = suite_test::run_program({kPython, kScript, "read", data_file(rel), out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto ref = suite_test::read_bytes(out);
    ASSERT_EQ(ref.size(), img.count * 2);
    for (std::size_t i = 0; i < img.count; ++i) {
      // The script's output is read as 16-bit values, low byte first: 0x22, 0x2E gives 0x2E22 =
      // 11810. The shift binds tighter than the bitwise or.
      ASSERT_EQ(img.data<std::uint16_t>()[i], ref[2 * i] | ref[2 * i + 1] << 8) << name << " " << i;
    }
  }
}

// Runs header_query with the image as its standard input. In the shell command "sh" becomes $0 and
// the file $1; after the shift, "$@" is the program and its arguments. Passing the path as an
// argument keeps blanks or quotes in it from being read as shell syntax, and exec makes the exit
// status the program's own.
suite_test::RunResult query(const std::string& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"",
                                   "sh",      file, suite_test::bin_path("header_query")};
  argv.insert(argv.end(), args.begin(), args.end());
  return suite_test::run_program(argv);
}

TEST(ImgRealData, HeaderQueryOnMarPlateAndCcd) {
  const std::string mar = "fabio-0.0.6-testimages/example.mar2300";
  const std::string ccd = "fabio-0.0.6-testimages/somedata_0001.mccd";
  REQUIRE_REALDATA(mar);
  REQUIRE_REALDATA(ccd);
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string out;
  };
  // Answers are compared as text, so the number of decimals and the line end count too: distance
  // has three decimals, wavelength four, beam_s two.
  const Case cases[] = {
      {mar, {"distance"}, "240.000\n"},
      {mar, {"wavelength"}, "1.0800\n"},
      {mar, {"imsize"}, "2300\n"},
      {mar, {"beam_s", "MAR"}, "1150.00\n"},
      {mar, {"rastersize"}, "0.1500\n"},
      {mar, {"endphi"}, "1.000\n"},
      {mar, {"type"}, "pck\n"},
      {ccd, {"imsize", "MAR_CCD"}, "1024\n"},
      {ccd, {"type", "MAR_CCD"}, "ccd\n"},
  };
  for (const auto& c : cases) {
    auto r = query(data_file(c.file), c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.file << " " << c.args[0];
  }
}

TEST(ImgRealData, ForeignFormatIsNotRecognised) {
  const std::string rel = "fabio-0.0.6-testimages/b191_1_9_1.img";
  REQUIRE_REALDATA(rel);
  kyp::FrameInfo info;
  // Starting from null keeps the free below valid if the call stores no array.
  std::uint16_t* px = nullptr;
  // The capture has to begin before the call, since the refusal is printed on standard output as
  // well as returned as status 2.
  testing::internal::CaptureStdout();
  EXPECT_EQ(kyp::read_frame(data_file(rel).c_str(), &info, &px), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not recognize format!!\n");
  std::free(px);
}

}  // namespace
