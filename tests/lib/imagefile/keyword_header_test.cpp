// Byte-exact layout of the keyword image header and its queries.
#include "keyword_header.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_error.hpp"
#include "test_support.hpp"

namespace {

using suite_test::TempDir;

// Takes the length from HEADER_BYTES, because the buffer holds no closing NUL. If the length
// cannot be read, n stays 0 and the text is empty.
std::string as_text(const char* h) {
  int n = 0;
  kyp::gethdl(&n, h);
  return std::string(h, static_cast<std::size_t>(n));
}

TEST(ImgKeywordHeader, ClearGivesTheEmptyHeader) {
  char h[64];
  std::memset(h, 'x', sizeof h);
  kyp::clrhd(h);
  // The first two lines take 22 bytes, "}" makes 23, and one blank fills up to the multiple of
  // four.
  EXPECT_EQ(as_text(h), std::string("{\nHEADER_BYTES=   24;\n} "));
  char v[32];
  kyp::gethd("HEADER_BYTES", v, h);
  // The number sits in a field five wide, and its leading blanks belong to the value.
  EXPECT_STREQ(v, "   24");
  EXPECT_EQ(h[24], 'x');  // nothing written past the fill, no NUL
}

struct PutCase {
  const char* key;
  const char* value;
  const char* expected;  // whole header after clear + put
};

class ImgPutLayout : public ::testing::TestWithParam<PutCase> {};

TEST_P(ImgPutLayout, BytesAreExact) {
  const auto& c = GetParam();
  char h[128];
  kyp::clrhd(h);
  // "DIM=2;\n" gives 22 + 7 + 1 = 30 bytes, so two blanks follow and the length is 32. "DIM=222"
  // reaches 32 exactly and needs none, while "DIM=2222" has 33 and goes up to 36.
  kyp::puthd(c.key, c.value, h);
  EXPECT_EQ(as_text(h), std::string(c.expected));
}

// 22 bytes of the HEADER_BYTES line, then the entry, "}" and 0 to 3 blanks.
INSTANTIATE_TEST_SUITE_P(
    ImgFill, ImgPutLayout,
    ::testing::Values(PutCase{"DIM", "2", "{\nHEADER_BYTES=   32;\nDIM=2;\n}  "},
                      PutCase{"DIM", "22", "{\nHEADER_BYTES=   32;\nDIM=22;\n} "},
                      PutCase{"DIM", "222", "{\nHEADER_BYTES=   32;\nDIM=222;\n}"},
                      PutCase{"DIM", "2222", "{\nHEADER_BYTES=   36;\nDIM=2222;\n}   "},
                      PutCase{"A", "", "{\nHEADER_BYTES=   28;\nA=;\n} "}));

TEST(ImgKeywordHeader, LastOccurrenceWinsAndEntriesKeepOrder) {
  char h[256];
  kyp::clrhd(h);
  kyp::puthd("TYPE", "float", h);
  kyp::puthd("SIZE1", "100", h);
  // A second put of the same key adds an entry and leaves the first in place. A query by name
  // finds the new one; a query by number still finds both.
  kyp::puthd("TYPE", "signed_long", h);
  char v[64], k[64];
  kyp::gethd("TYPE", v, h);
  EXPECT_STREQ(v, "signed_long");
  ASSERT_EQ(kyp::gethdn(1, k, v, h), 1);
  EXPECT_STREQ(k, "TYPE");
  EXPECT_STREQ(v, "float");
  ASSERT_EQ(kyp::gethdn(3, k, v, h), 1);
  EXPECT_STREQ(k, "TYPE");
  EXPECT_STREQ(v, "signed_long");
  // Numbering starts at 0 with the HEADER_BYTES entry, so the first entry put by the caller is
  // number 1.
  ASSERT_EQ(kyp::gethdn(0, k, v, h), 1);
  EXPECT_STREQ(k, "HEADER_BYTES");
  EXPECT_EQ(std::strlen(v), 5u);
  // One past the last entry: the result is 0 and both texts are emptied, so nothing from the call
  // before is left in them.
  EXPECT_EQ(kyp::gethdn(4, k, v, h), 0);
  EXPECT_STREQ(k, "");
  EXPECT_STREQ(v, "");
}

TEST(ImgKeywordHeader, GetNeedsTheLineStartAndStopsAtSemicolonOrLineEnd) {
  char h[256];
  kyp::clrhd(h);
  kyp::puthd("SIZE1", "512", h);
  kyp::puthd("NOTE", "a=b=c", h);
  char v[64];
  // "ZE1" is the end of the key SIZE1 and "SIZE" below is its beginning; a key has to match as a
  // whole.
  kyp::gethd("ZE1", v, h);
  EXPECT_STREQ(v, "");
  kyp::gethd("SIZE", v, h);
  EXPECT_STREQ(v, "");
  kyp::gethd("NOTE", v, h);
  EXPECT_STREQ(v, "a=b=c");
  kyp::gethd("ABSENT", v, h);
  EXPECT_STREQ(v, "");
  // An item without its ";" ends with its line, not in the next item.
  const char damaged[] = "{\nHEADER_BYTES=   64;\nDISTANCE=150.0\nWAVELENGTH=1.0;\nDIM=2\n}";
  kyp::gethd("DISTANCE", v, damaged);
  EXPECT_STREQ(v, "150.0");
  kyp::gethd("DIM", v, damaged);
  EXPECT_STREQ(v, "2");
  int n = 0;
  // This length ends at "}" and leaves out the fill: 46 here, while HEADER_BYTES says 48.
  EXPECT_EQ(kyp::gethddl(&n, h), 0);
  EXPECT_EQ(h[n - 1], '}');
}

TEST(ImgKeywordHeader, LengthQueryRefusesNonHeaders) {
  char junk[64] = "{\nHEADER_BYTEZ=   24;\n}";
  int n = 7;
  // Without the right first key the result is -2 and n keeps its value. With the key but no number
  // after it, as below, the result is 0 and n becomes 0, so a caller has to look at both.
  EXPECT_EQ(kyp::gethdl(&n, junk), -2);
  EXPECT_EQ(n, 7);
  char bad[64] = "{\nHEADER_BYTES=abcde;\n}";
  EXPECT_EQ(kyp::gethdl(&n, bad), 0);
  EXPECT_EQ(n, 0);
}

// Pad: "}", form feed, line feed, then blanks to the block size.
TEST(ImgKeywordHeader, PadFillsToTheBlock) {
  struct Case {
    std::size_t value_len;  // chosen so the length through the line feed is known
    int expected;
  };
  // clear + "K=<v>;\n" gives 22 + 5 + v bytes before "}"; + 3 through the LF.
  for (Case c : {Case{483, 512}, Case{484, 1024}, Case{0, 512}}) {
    // The fill of "x" shows how far the routine has written.
    std::vector<char> h(2048, 'x');
    kyp::clrhd(h.data());
    std::string value(c.value_len, 'v');
    kyp::puthd("K", value.c_str(), h.data());
    // With 483 characters "}" stands at offset 509, the form feed at 510 and the line feed at 511,
    // which fills 512 exactly. One character more needs 513 bytes and so takes a second block.
    kyp::padhd(h.data(), 512);
    int n = 0;
    kyp::gethdl(&n, h.data());
    EXPECT_EQ(n, c.expected) << "value length " << c.value_len;
    std::size_t close = 22 + 4 + c.value_len + 1;  // offset of "}"
    ASSERT_EQ(h[close - 1], '}');
    EXPECT_EQ(h[close], '\f');
    EXPECT_EQ(h[close + 1], '\n');
    for (int i = static_cast<int>(close) + 2; i < n; ++i) ASSERT_EQ(h[i], ' ') << i;
    // The byte right after the block must be untouched.
    EXPECT_EQ(h[n], 'x');
  }
}

TEST(ImgKeywordHeader, ByReferenceEntriesTrimTheirTexts) {
  char h[256];
  kyp::clrhd(h);
  const char key[8] = {'D', 'I', 'M', ' ', ' ', '\t', ' ', ' '};
  const char value[4] = {'2', ' ', ' ', ' '};
  // The last three arguments are the text lengths. A tab among the blanks at the end of the key is
  // trimmed as well.
  puthd_(key, value, h, 8, 4, 256);
  EXPECT_EQ(as_text(h), std::string("{\nHEADER_BYTES=   32;\nDIM=2;\n}  "));
  char out[6];
  // The output has no closing NUL; it is filled with blanks to its full length of six, as a
  // Fortran text is.
  gethd_("DIM   ", out, h, 6, 6, 256);
  EXPECT_EQ(std::string(out, 6), "2     ");
  EXPECT_EQ(kyp::fortran_text("    ", 4), "");
}

TEST(ImgKeywordHeader, ClassMatchesTheBufferRoutines) {
  kyp::KeywordHeader h;
  h.put("DIM", "2");
  h.put("SIZE1", "1024");
  h.put("SIZE1", "2048");
  // 22 + 7 + 12 + 12 bytes and "}" make 54, filled up to 56. Both SIZE1 entries count.
  EXPECT_EQ(h.length(), 56);
  EXPECT_EQ(h.get("SIZE1"), "2048");
  EXPECT_FALSE(h.find("SIZE2").has_value());
  auto e = h.entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[1], (kyp::HeaderEntry{"DIM", "2"}));
  EXPECT_EQ(e[2].second, "1024");
  // A "=" in a key or a ";" in a value would be read back as a different entry, so put refuses
  // them.
  EXPECT_THROW(h.put("A=B", "1"), std::invalid_argument);
  EXPECT_THROW(h.put("A", "1;2"), std::invalid_argument);
  h.pad(512);
  EXPECT_EQ(h.length(), 512);
  EXPECT_EQ(h.bytes().size(), 512u);
}

TEST(ImgKeywordHeader, FromBytesValidatesOutsideInput) {
  struct Case {
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"not a header at all, just text", "no keyword header"},
      {"{\nHEADER_BYTES=  512;\nDIM=2;\n}", "only 30 are present"},
      {"{\nHEADER_BYTES=   30;\nDIM=2;\nSIZE", "no end mark"},
      {"{\nHEADER_BYTES=    3;\n}", "unreadable HEADER_BYTES"},
  };
  for (const auto& c : cases) {
    try {
      // The second text claims 512 bytes but has 30. The third has no "}" within the 30 bytes it
      // claims, and the fourth gives a length too small for any header.
      kyp::KeywordHeader::from_bytes(c.bytes, "img.x");
      ADD_FAILURE() << "accepted: " << c.why;
    } catch (const kyp::ImageFileError& e) {
      // The message has to name the source as well as the reason.
      EXPECT_NE(std::string(e.what()).find("img.x"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

// Headers read from files that pass the validation but are damaged inside.
TEST(ImgKeywordHeader, EntriesOfDamagedHeaders) {
  struct Case {
    std::string body;  // after the HEADER_BYTES line, up to the end mark
    std::vector<kyp::HeaderEntry> entries;
  };
  const Case cases[] = {
      // Found by fuzzing: two separators in a row made an entry of negative length.
      {"A=1;;\nB=2;\n", {{"A", "1"}, {"B", "2"}}},
      {";;;\n", {{"", ""}}},
      {"NOVALUE;\n", {{"NOVALUE", ""}}},
  };
  for (const auto& c : cases) {
    std::string text = "{\nHEADER_BYTES=00000;\n" + c.body + "}";
    // Gives the length as five digits with leading zeros: for 34 bytes, 100034 without its first
    // digit is "00034".
    const std::string len = std::to_string(100000 + text.size()).substr(1);
    // Offset 15 is right behind "{\nHEADER_BYTES=". Five digits replace five, so the length just
    // worked out stays true.
    text.replace(15, 5, len);
    const auto h = kyp::KeywordHeader::from_bytes(text, "d.img");
    auto e = h.entries();
    // front and erase below need at least one entry.
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front().first, "HEADER_BYTES");
    e.erase(e.begin());
    EXPECT_EQ(e, c.entries) << c.body;
  }
}

TEST(ImgHeaderFiles, ReadAndWriteWholeHeaders) {
  TempDir dir("hdr");
  std::string path = (dir / "a.hdr").string();
  char h[1100];
  kyp::clrhd(h);
  kyp::puthd("TYPE", "calibration_file", h);
  // The short header is filled up to a full block when written, so the file has 512 bytes.
  ASSERT_EQ(kyp::wrhead(path.c_str(), h), 0);
  auto bytes = suite_test::read_bytes(path);
  ASSERT_EQ(bytes.size(), 512u);
  char back[1100];
  std::memset(back, 'x', sizeof back);
  EXPECT_EQ(kyp::rdhead(path.c_str(), back), 0);
  // rdhead adds a closing NUL, so a buffer needs one byte more than the header it takes.
  EXPECT_EQ(back[512], '\0');
  char v[64];
  kyp::gethd("TYPE", v, back);
  EXPECT_STREQ(v, "calibration_file");
  EXPECT_EQ(kyp::read_header_file(path).get("TYPE"), "calibration_file");

  // A file shorter than one block gives the short count; a missing file -2.
  std::string shortp = (dir / "short").string();
  suite_test::write_file(shortp, std::string(100, 'a'));
  // As with the block reads, a positive result is the count of a short read and not success. The
  // class form below throws for the same file.
  EXPECT_EQ(kyp::rdhead(shortp.c_str(), back), 100);
  EXPECT_EQ(kyp::rdhead((dir / "none").string().c_str(), back), -2);
  EXPECT_THROW(kyp::read_header_file(shortp), kyp::ImageFileError);
  EXPECT_EQ(kyp::wrhead((dir / "no/such/dir").string().c_str(), h), -2);
}

}  // namespace
