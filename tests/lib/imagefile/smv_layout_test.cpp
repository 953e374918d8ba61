// The one reading of a keyword header's layout (HEADER_BYTES, DIM, SIZEn)
// and the check of it against the file's size, on headers written by the
// library's own writer and by hand.
#include "smv_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "image_error.hpp"
#include "keyword_header.hpp"

namespace {

// Entries are put in the order given and a repeated key stays repeated, which the tests on
// duplicates rely on. The writer adds HEADER_BYTES itself, and pad fills up to a multiple of
// block.
std::string header(const std::vector<std::pair<std::string, std::string>>& entries,
                   int block = 512) {
  kyp::KeywordHeader h;
  for (const auto& [k, v] : entries) h.put(k, v);
  h.pad(block);
  return std::string(h.bytes());
}

// The refusal's text, "" when the layout is read.
std::string refusal(const std::string& bytes) {
  try {
    kyp::smv_layout(bytes, "x.img", -4);
    return "";
  } catch (const kyp::ImageFileError& e) {
    // The status and file name handed to smv_layout must come back in the exception, so each
    // refusal tested through here checks them too.
    EXPECT_EQ(e.status(), -4);
    EXPECT_EQ(e.file(), "x.img");
    return e.what();
  }
}

TEST(SmvLayout, SizesAreWholeNumbersInRangeAndTheLastEntryCounts) {
  // The second SIZE1 wins over the first, and the blanks around 7 are ignored, giving 1024 x 7.
  const kyp::SmvLayout l =
      kyp::smv_layout(header({{"DIM", "2"}, {"SIZE1", "1023"}, {"SIZE2", " 7 "}, {"SIZE1", "1024"}}),
                      "x.img", -4);
  EXPECT_EQ(l.header_bytes, 512);
  EXPECT_TRUE(l.dim_given);
  EXPECT_EQ(l.extents, (std::vector<int>{1024, 7}));
  EXPECT_EQ(l.elements, 1024u * 7u);
  // no DIM: two dimensions; a header of two blocks
  const kyp::SmvLayout two = kyp::smv_layout(
      header({{"SIZE1", "3"}, {"SIZE2", "5"}, {"PAD", std::string(600, 'x')}}), "x.img", -4);
  EXPECT_FALSE(two.dim_given);
  // The 600 characters of PAD do not fit one block of 512, so the header grows to two.
  EXPECT_EQ(two.header_bytes, 1024);
  EXPECT_EQ(two.lines(), 5u);
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    const char* refused;  // part of the message
  };
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, so it must be refused as too large, not
  // taken as a width of 1. A million squared is 10^12, above 2^36 (about 6.9 * 10^10), although
  // each size is in range by itself.
  const Case cases[] = {
      {{{"SIZE1", "4294967297"}, {"SIZE2", "1"}}, "SIZE1 4294967297 is out of range (at most 2147483647)"},
      {{{"SIZE1", "1e9"}, {"SIZE2", "1"}}, "SIZE1 \"1e9\" is not a whole number"},
      {{{"SIZE1", "1024.0"}, {"SIZE2", "1"}}, "SIZE1 \"1024.0\" is not a whole number"},
      {{{"SIZE1", "+1024"}, {"SIZE2", "1"}}, "is not a whole number"},
      {{{"SIZE1", ""}, {"SIZE2", "1"}}, "SIZE1 \"\" is not a whole number"},
      {{{"SIZE1", "-3"}, {"SIZE2", "1"}}, "SIZE1 -3 is not positive"},
      {{{"SIZE1", "0"}, {"SIZE2", "1"}}, "SIZE1 0 is not positive"},
      {{{"SIZE1", "3"}}, "header has no SIZE2"},
      {{{"DIM", "3"}, {"SIZE1", "3"}, {"SIZE2", "3"}}, "header has no SIZE3"},
      {{{"DIM", "11"}, {"SIZE1", "3"}}, "DIM 11 is out of range (at most 10, SMV_MAX_DIM)"},
      {{{"DIM", "two"}}, "DIM \"two\" is not a whole number"},
      {{{"SIZE1", "1000000"}, {"SIZE2", "1000000"}}, "2^36"},
      {{{"HEADER_BYTES", "1024"}, {"SIZE1", "3"}, {"SIZE2", "3"}}, "states HEADER_BYTES twice, 512 and \"1024\""},
  };
  // An accepted header gives an empty text, in which no expected part can be found, so a wrong
  // acceptance fails here as well.
  for (const Case& c : cases) EXPECT_NE(refusal(header(c.entries)).find(c.refused), std::string::npos) << c.refused;
  // the same count again is no contradiction
  EXPECT_EQ(refusal(header({{"HEADER_BYTES", "512"}, {"SIZE1", "3"}, {"SIZE2", "3"}})), "");
}

TEST(SmvLayout, TheCountStandsAtItsPlaceAndCoversTheEndMark) {
  const std::string good = header({{"SIZE1", "3"}, {"SIZE2", "3"}});
  auto with_count = [&](const std::string& field) {
    std::string b = good;
    // The opening brace, the line end and "HEADER_BYTES=" take 15 bytes, so the count fills bytes
    // 15 to 19. Each replacement is five characters long, which leaves everything behind it in
    // place.
    b.replace(15, 5, field);
    return b;
  };
  EXPECT_EQ(kyp::smv_layout(with_count("512  "), "x.img", -4).header_bytes, 512);  // left-aligned
  EXPECT_NE(refusal(with_count("  abc")).find("unreadable HEADER_BYTES value \"abc\""), std::string::npos);
  // A count of 10 would end the header before the count itself, and it is refused like text that
  // is no number.
  EXPECT_NE(refusal(with_count("   10")).find("unreadable HEADER_BYTES value \"10\""), std::string::npos);
  // 30 is readable, but the closing brace comes after the two SIZE entries, beyond byte 30.
  EXPECT_NE(refusal(with_count("   30")).find("no end mark \"}\" within its 30 bytes"), std::string::npos);
  EXPECT_NE(refusal(with_count(" 1024")).find("file of 512 bytes is shorter than its header of 1024"),
            std::string::npos);
  EXPECT_NE(refusal("{\nHEADER_B").find("no keyword header"), std::string::npos);
  // a header shorter than a block places the data at its own length
  std::string short_header = "{\nHEADER_BYTES=   64;\nSIZE1=2;\nSIZE2=2;\n}";
  // The text is 41 characters, filled with blanks to the stated 64; the eight characters added
  // below stand for the data.
  short_header.resize(64, ' ');
  EXPECT_EQ(kyp::smv_layout(short_header + "12345678", "x.img", -4).header_bytes, 64);
}

TEST(SmvLayout, TheDataFillTheFileExactly) {
  const kyp::SmvLayout l = kyp::smv_layout(header({{"SIZE1", "4"}, {"SIZE2", "3"}}), "x.img", -4);
  EXPECT_EQ(kyp::smv_element_bits("unsigned_short"), 16);
  EXPECT_EQ(kyp::smv_element_bits("mad"), 16);
  EXPECT_EQ(kyp::smv_element_bits("char"), 8);
  EXPECT_EQ(kyp::smv_element_bits("bit"), 1);
  EXPECT_EQ(kyp::smv_element_bits("ieee_float"), 32);
  EXPECT_EQ(kyp::smv_element_bits("complex"), 64);
  // 0 means that the type name has no known element size.
  EXPECT_EQ(kyp::smv_element_bits("swap_rlmsb"), 0);
  EXPECT_EQ(kyp::smv_element_bits("double"), 0);
  EXPECT_EQ(kyp::smv_data_bytes(12, 1), 2u);  // bits round up to whole bytes
  // 4 x 3 elements of 16 bits are 12 * 16 / 8 = 24 bytes.
  const std::uint64_t data = kyp::smv_data_bytes(l.elements, 16);
  EXPECT_EQ(data, 24u);
  EXPECT_NO_THROW(kyp::check_smv_file_size(l, data, 512 + 24, "x.img", -2));
  // A size of -1 means that the length is not known, so there is nothing to compare.
  EXPECT_NO_THROW(kyp::check_smv_file_size(l, data, -1, "x.img", -2));  // a stream
  // A file of 100 bytes ends inside the header, and the message must say 0 bytes present, not a
  // negative number. In the last row 48 bytes follow the header where 24 are described, so 24 are
  // too many.
  const std::pair<long long, const char*> faults[] = {
      {512 + 23, "truncated image: 24 bytes of data (4 x 3) expected after the 512-byte header, 23 present"},
      {100, "truncated image: 24 bytes of data (4 x 3) expected after the 512-byte header, 0 present"},
      {512 + 25, "file of 537 bytes is 1 byte longer than its header describes (512-byte header and 24 "
                 "bytes of data, 4 x 3)"},
      {512 + 48, "is 24 bytes longer"},
  };
  for (const auto& [size, message] : faults) {
    try {
      kyp::check_smv_file_size(l, data, size, "x.img", -2);
      // Reached only when nothing was thrown; without it a wrongly accepted size would pass
      // unnoticed.
      ADD_FAILURE() << size << " accepted";
    } catch (const kyp::ImageFileError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
      EXPECT_EQ(e.status(), -2);
    }
  }
}

}  // namespace
