// Calibration files, colour tables and file-name templates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calibration.hpp"
#include "keyword_header.hpp"
#include "namfil.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;

// Counts the semicolons before the first "}" and takes one off for the HEADER_BYTES entry.
// "{\nHEADER_BYTES=   32;\nDIM=2;\n}" has two, so the result is 1; a text without any semicolon
// gives -1.
int entries_after_header_bytes(const std::string& text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size() && text[i] != '}'; ++i) n += text[i] == ';';
  return n - 1;
}

TEST(ImgCalibration, WriteThenReadBack) {
  TempDir dir("cal");
  std::string path = (dir / "c.cal").string();
  kyp::CalibrationRecord r;
  r.x_scale = 1.25f;
  r.y_scale = 0.75f;
  r.spacing = 5.0f;
  r.x_beam = 100.5f;
  r.y_beam = 99.25f;
  r.x_size = 1024;
  r.y_size = 2048;
  // A negative and a positive integer, so that a lost sign shows in the comparison after reading.
  r.xint_start = -3;
  r.yinv_step = 7;
  r.pscale = 0.5f;
  r.pixel_size = 0.1024f;
  r.bad_flag = 65535;
  ASSERT_EQ(kyp::wrcal(path.c_str(), r), 0);
  std::string text = suite_test::read_file(path);
  // The header is filled up to one full block of 512 bytes, however short its entries are.
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(entries_after_header_bytes(text), 19);
  // The leading line feed ties TYPE to the start of a line, and the joined text also fixes which
  // entry comes next.
  EXPECT_NE(text.find("\nTYPE=calibration_file;\nX_SIZE=1024;"), std::string::npos);
  // The number formats differ by field: PSCALE has an exponent and eight decimals, PIXEL_SIZE six
  // fixed decimals (0.1024 becomes 0.102400), BAD_FLAG is a plain integer.
  EXPECT_NE(text.find("\nPSCALE=5.00000000e-01;\nPIXEL_SIZE=0.102400;\nBAD_FLAG=65535;\n"),
            std::string::npos);
  kyp::CalibrationRecord back;
  ASSERT_EQ(kyp::rdcal(path.c_str(), &back), 0);
  // Compares the whole record byte by byte, so the fields left at their defaults must come back
  // unchanged too. A value that lost a bit on its way through the decimal text would fail here.
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);

  // Optional reals appear only when nonzero, after the others.
  r.radial_a1 = 0.001f;
  // Set after radial_a1 but expected before it in the text: the writer fixes the order, not the
  // caller.
  r.x_center = 512.0f;
  ASSERT_EQ(kyp::wrcal(path.c_str(), r), 0);
  text = suite_test::read_file(path);
  // The 19 entries of the first write plus the two reals that are now nonzero.
  EXPECT_EQ(entries_after_header_bytes(text), 21);
  EXPECT_LT(text.find("Y_SCALE="), text.find("X_CENTER="));
  EXPECT_LT(text.find("X_CENTER="), text.find("RADIAL_A1="));
  kyp::CalibrationRecord back2;
  ASSERT_EQ(kyp::rdcal(path.c_str(), &back2), 0);
  EXPECT_FLOAT_EQ(back2.radial_a1, 0.001f);
  EXPECT_FLOAT_EQ(back2.x_center, 512.0f);

  // A file that cannot be opened gives -2. The colour table below can be opened but is of another
  // type, which gives -1, so a caller can tell the two apart.
  EXPECT_EQ(kyp::rdcal((dir / "none").string().c_str(), &back), -2);
  std::vector<std::uint8_t> c(4, 1);
  std::string ct = (dir / "t.ctbl").string();
  ASSERT_EQ(kyp::wrctbl(ct.c_str(), c.data(), c.data(), c.data(), 4, nullptr, 0, nullptr), 0);
  EXPECT_EQ(kyp::rdcal(ct.c_str(), &back), -1);
}

TEST(ImgColourTable, HeaderAndInterleavedBody) {
  TempDir dir("ctbl");
  struct Case {
    int n;
    int m;
    std::size_t size;
  };
  // The expected size is the 512-byte header plus three bytes per element: 300 elements give 900,
  // 100 give 300.
  for (Case c : {Case{300, 0, 512 + 900}, Case{100, 3, 512 + 300}}) {
    std::vector<std::uint8_t> r(c.n), g(c.n), b(c.n);
    for (int i = 0; i < c.n; ++i) {
      // The three channels are shifted by one against each other, so swapped channels are noticed.
      // The values wrap at 256: element 255 holds 255, 0, 1 and element 256 holds 0, 1, 2.
      r[i] = static_cast<std::uint8_t>(i);
      g[i] = static_cast<std::uint8_t>(i + 1);
      b[i] = static_cast<std::uint8_t>(i + 2);
    }
    // Three control points of three numbers each. The count m is in points, so CONTROL_POINT_2
    // takes the numbers at index 6 to 8.
    int points[9] = {0, 1, 2, 10, 11, 12, 20, 21, 22};
    int mode[3] = {1, 2, 3};
    std::string path = (dir / "c").string();
    // Points and mode are passed in both cases, so with m = 0 it is the count, not a null pointer,
    // that keeps MODE out of the header.
    ASSERT_EQ(kyp::wrctbl(path.c_str(), r.data(), g.data(), b.data(), c.n, points, c.m, mode), 0);
    auto bytes = suite_test::read_bytes(path);
    ASSERT_EQ(bytes.size(), c.size);
    std::string text(bytes.begin(), bytes.begin() + 512);
    EXPECT_EQ(kyp::header_find(text, "TYPE").value_or(""), "colortable");
    EXPECT_EQ(kyp::header_find(text, "SIZE1").value_or(""), std::to_string(c.n));
    EXPECT_EQ(kyp::header_find(text, "COMMENT").value_or(""),
              "This colortable has 3 bytes for each element");
    if (c.m) {
      EXPECT_EQ(kyp::header_find(text, "NUM_CONTROL_POINTS").value_or(""), "3");
      EXPECT_EQ(kyp::header_find(text, "CONTROL_POINT_0").value_or(""), "0 1 2");
      EXPECT_EQ(kyp::header_find(text, "CONTROL_POINT_2").value_or(""), "20 21 22");
      EXPECT_FALSE(kyp::header_find(text, "CONTROL_POINT_3").has_value());
      EXPECT_EQ(kyp::header_find(text, "MODE").value_or(""), "1 2 3");
    } else {
      EXPECT_FALSE(kyp::header_find(text, "MODE").has_value());
    }
    for (int i : {0, 99, 255, 256, c.n - 1}) {
      // For the table of 100 elements this skips 255 and 256; for 300 elements all five positions
      // are checked.
      if (i >= c.n) continue;
      EXPECT_EQ(bytes[512 + 3 * i], r[i]);
      EXPECT_EQ(bytes[512 + 3 * i + 1], g[i]);
      EXPECT_EQ(bytes[512 + 3 * i + 2], b[i]);
    }
  }
  // The directory does not exist, so the open fails with -2 although the table itself is empty.
  EXPECT_EQ(kyp::wrctbl((dir / "no/dir").string().c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0,
                        nullptr),
            -2);
}

TEST(ImgNamfil, TemplatesAndNumbers) {
  struct Case {
    const char* templ;
    int number;
    // On refusal this is the template itself, so a caller that ignores the status gets the "#"
    // signs back.
    const char* result;
    int status;
  };
  // Both strings must outlive the table, which keeps pointers to their characters. Of the 17 signs
  // the last 15 take the zero-padded number and the two in front become underscores, so the length
  // of the name stays the same.
  const std::string x17 = "x" + std::string(17, '#');
  const std::string x17_1 = "x__" + std::string(14, '0') + "1";
  // Digits fill the signs from the right, even when the signs are apart: "a#b#" with 12 gives
  // "a1b2". A minus sign takes a place as an underscore, so -7 fits three signs as "_07" while
  // -123 would need four. A template without a place to fill comes back unchanged with status 0.
  const Case cases[] = {
      {"img_###.dat", 7, "img_007.dat", 0},
      {"img_###.dat", 999, "img_999.dat", 0},
      {"img_###.dat", -7, "img__07.dat", 0},
      {"a#b#", 12, "a1b2", 0},
      {"#12", 5, "#12", 0},
      {"plain.img", 3, "plain.img", 0},
      {x17.c_str(), 1, x17_1.c_str(), 0},
      // Numbers that do not fit are refused; the result is the template.
      {"img_###.dat", 1234, "img_###.dat", -1},
      {"img_###.dat", -123, "img_###.dat", -1},
  };
  for (const auto& c : cases) {
    // Left uninitialised, so the comparison below holds only if the call writes a terminated name
    // in the refused cases as well.
    char out[64];
    EXPECT_EQ(kyp::namfil(c.templ, c.number, out), c.status) << c.templ << " " << c.number;
    EXPECT_STREQ(out, c.result) << c.templ << " " << c.number;
  }
  EXPECT_EQ(kyp::expand_name_template("run_####.img", 42), "run_0042.img");
  // Where namfil returns -1, this form throws: 42 needs two signs and the template has one.
  EXPECT_THROW(kyp::expand_name_template("run_#.img", 42), std::invalid_argument);

  // Eleven characters of name and four blanks; the length 15 passed below leaves out the closing
  // NUL.
  const char padded[16] = "img_###.dat    ";
  char result[20];
  int n = 7, len = 0;
  // The two trailing arguments are the text lengths a Fortran caller passes. The blanks are
  // trimmed first, so both the return value and len are 11.
  EXPECT_EQ(namfil_(padded, &n, result, &len, 15, 20), 11);
  EXPECT_EQ(len, 11);
  EXPECT_STREQ(result, "img_007.dat");
  // The last byte of the 20 must be NUL too, not just the one after the name.
  EXPECT_EQ(result[19], '\0');
  n = 12345;
  EXPECT_EQ(namfil_(padded, &n, result, &len, 15, 20), -1);
}

}  // namespace
