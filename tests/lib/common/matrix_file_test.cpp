// The nine-line matrix file: text layout, round trip and refusal of short
// or damaged files.
#include "matrix_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"

namespace {

// Supplies one filled MatrixFile that the tests turn into text, write to disk and parse back, or
// damage before parsing. Its values have no more decimals than the layout prints, so a round trip
// loses nothing beyond float rounding. Failed parses and reads return an empty result and explain
// themselves through err.
kyp::MatrixFile sample() {
  kyp::MatrixFile m;
  m.a = {0.01f, -0.002f, 0.003f, 0.004f, 0.0125f, -0.0001f, 0.0002f, 0.0003f, 0.024f};
  m.misset = {0.5f, -1.25f, 2.0f};
  m.u = {1, 0, 0, 0, 0.8f, -0.6f, 0, 0.6f, 0.8f};
  m.cell = {78.1234f, 78.1234f, 37.5f, 90.0f, 90.0f, 120.0f};
  m.extra = {0.1f, 0.2f, -0.3f};
  return m;
}

TEST(MatrixFile, TextHasTheFixedLayoutOfNineLines) {
  const std::string t = kyp::matrix_file_text(sample());
  // Three fields of 12 characters and a newline make 37.
  EXPECT_EQ(t.substr(0, 37), "  0.01000000 -0.00200000  0.00300000\n");
  // The newline at each end of the pattern makes it match a whole line, so extra fields or blanks
  // would fail.
  EXPECT_NE(t.find("\n       0.500      -1.250       2.000\n"), std::string::npos);
  EXPECT_NE(t.find("\n   0.0000000   0.6000000   0.8000000\n"), std::string::npos);
  EXPECT_NE(t.find("\n     78.1234     78.1234     37.5000     90.0000     90.0000    120.0000\n"),
            std::string::npos);
  EXPECT_NE(t.find("\n      0.1000      0.2000     -0.3000\n"), std::string::npos);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 9);
}

TEST(MatrixFile, WrittenFileReadsBack) {
  suite_test::TempDir dir("matfile");
  const std::string path = (dir / "lyso_1.mat").string();
  ASSERT_TRUE(kyp::write_matrix_file(path, sample()));
  std::string err;
  auto m = kyp::read_matrix_file(path, &err);
  ASSERT_TRUE(m) << err;
  EXPECT_FLOAT_EQ(m->a[4], 0.0125f);
  EXPECT_FLOAT_EQ(m->misset[1], -1.25f);
  EXPECT_FLOAT_EQ(m->u[5], -0.6f);
  EXPECT_NEAR(m->cell[0], 78.1234f, 1e-4);
  EXPECT_FLOAT_EQ(m->extra[2], -0.3f);
}

TEST(MatrixFile, ShortOrDamagedFilesAreRefusedWithTheLine) {
  const std::string full = kyp::matrix_file_text(sample());
  std::string err;
  // eight lines only
  EXPECT_FALSE(kyp::parse_matrix_file(full.substr(0, full.rfind('\n', full.size() - 2) + 1), &err));
  EXPECT_NE(err.find("8 of its 9"), std::string::npos) << err;
  // line 8 with five numbers
  std::string bad = full;
  const size_t l8 = bad.find("     78.1234");
  bad.replace(l8, 12, "         abc");
  EXPECT_FALSE(kyp::parse_matrix_file(bad, &err));
  EXPECT_NE(err.find("line 8"), std::string::npos) << err;
  EXPECT_FALSE(kyp::read_matrix_file("/nonexistent/x.mat", &err));
  EXPECT_NE(err.find("/nonexistent/x.mat"), std::string::npos);
}

}  // namespace
