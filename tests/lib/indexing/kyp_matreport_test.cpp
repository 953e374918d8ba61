// kyp_matreport: the two report lines for a known matrix, the usage text,
// and the "POST_ERROR" message for a missing or bad matrix file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace {

using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;

TEST(KypMatreport, ReportsCellAndSettingAngles) {
  // The example matrix: cell 50 60 70 90 105 90 turned by
  // Rz(57) Ry(-31) Rx(12.5) degrees.
  TempDir dir("matreport");
  const std::string om = std::string(SUITE_SOURCE_DIR) + "/examples/example.om";
  const auto r = run_program({bin_path("kyp_matreport"), om}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "unit cell   50.00    60.00    70.00  90.00 105.00  90.00\n"
            "crystal rotx -12.500000 roty -30.999999 rotz -57.000000\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "POST_ERROR"));
}

TEST(KypMatreport, UsageWithoutArguments) {
  TempDir dir("matreport");
  const auto r = run_program({bin_path("kyp_matreport")}, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Usage:  kyp_matreport orientationmatrix.file\n\n");
}

TEST(KypMatreport, MissingOrBadMatrixIsPosted) {
  TempDir dir("matreport");
  suite_test::write_file(dir / "bad.om", "0.01 0 0\n0 0.01\n0 0 0.01\n");
  for (const char* name : {"missing.om", "bad.om"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir / "POST_ERROR");
    const auto r = run_program({bin_path("kyp_matreport"), name}, "", dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(
        read_file(dir / "POST_ERROR"),
        std::string("Error: no good matrix from kyp_index.\nFile ") + name + " bad or missing.");
    EXPECT_EQ(r.out.find("unit cell"), std::string::npos);
  }
}

}  // namespace
