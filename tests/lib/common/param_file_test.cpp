// Parameter file: reading and writing rules checked byte for byte, the
// single-record update, limits, failures that must keep the old file, and
// the prototype lookup through the environment.
#include "param_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using kyp::find_tag;
using kyp::modify_parameter_file;
using kyp::parameter_record;
using kyp::read_parameter_file;
using kyp::write_parameter_file;
using suite_test::read_file;
using suite_test::ScopedCwd;
using suite_test::ScopedEnv;
using suite_test::TempDir;
using suite_test::write_file;

// A list of records ends at the record whose tag is PARAMETER_END_TAG, so the array has one slot
// more than MAX_PARAMETERS. A full list of 512 records uses slots 0 to 511 and its end mark stands
// in slot 512.
struct Records {
  std::vector<parameter_record> r = std::vector<parameter_record>(kyp::MAX_PARAMETERS + 1);
  // The end mark in slot 0 makes the array a valid empty list before any read.
  // FailedWriteKeepsTheOldFile depends on this: it appends to a new array without reading a file
  // first.
  Records() { std::strcpy(r[0].tag, kyp::PARAMETER_END_TAG); }
  parameter_record* data() { return r.data(); }
  // Counts the records in front of the end mark, comment and blank lines included. The bound is
  // inclusive because the mark of a full list stands in the last slot; -1 means that no slot holds
  // a mark.
  int count() const {
    for (int i = 0; i <= kyp::MAX_PARAMETERS; ++i)
      if (std::strcmp(r[i].tag, kyp::PARAMETER_END_TAG) == 0) return i;
    return -1;
  }
};

// Reads `input` and writes it back; returns the written text.
std::string round_trip(const std::string& input, Records& rec) {
  TempDir dir("pf");
  write_file(dir / "in.param", input);
  // EXPECT is used here, not ASSERT, because the ASSERT macros return without a value and do not
  // compile in a function that returns a string.
  EXPECT_EQ(read_parameter_file((dir / "in.param").c_str(), rec.data()), 0);
  EXPECT_EQ(write_parameter_file((dir / "out.param").c_str(), rec.data()), 0);
  return read_file(dir / "out.param");
}

struct RoundTripCase {
  const char* name;
  std::string input;
  std::string output;
  // Number of records after the read. Comment and blank lines count, while a repeated tag adds
  // none.
  int records;
};

TEST(ParameterFile, ReadThenWriteFollowsTheLayoutRules) {
  const std::string tag125(125, 'T');
  const std::string long_comment = "#" + std::string(299, 'c');
  // The writer pads tags on the left to the longest tag and values on the right to the longest
  // value, with two blanks between them and one before the comment. With "Wavelength" (10) and
  // "1.5418" (6), "Distance" gets two blanks in front, and "150.0" gets one blank of padding and
  // one as separator. That separator is why lines without a comment still end in a blank.
  const std::vector<RoundTripCase> cases = {
      {"empty file", "", "", 0},
      {"blank lines and comments lose their indentation", "\n   # indented\n\t\n# top\n",
       "\n# indented\n\n# top\n", 4},
      {"columns: tag right-aligned, value left-aligned",
       "Distance 150.0\nWavelength   1.5418     # Cu K alpha\n",
       "  Distance  150.0  \nWavelength  1.5418 # Cu K alpha\n", 2},
      {"comment lines count with empty fields", "# c\nA 1\n", "# c\nA  1 \n", 2},
      {"lone # is the value, the note the comment", "Beam_X # note here\n", "Beam_X  # note here\n",
       1},
      {"tag cut at 120, its rest is the value", tag125 + " val\n",
       std::string(120, 'T') + "  TTTTT val\n", 1},
      {"repeated tag keeps its place and the last value", "A 1 # first\nB 2\nA 3\n",
       "A  3 # first\nB  2 \n", 2},
      {"long line is one record, cut at the comment width", long_comment + "\nB 2\n",
       long_comment.substr(0, 261) + "\nB  2 \n", 2},
      {"file without final line feed", "A 1", "A  1 \n", 1},
      {"long data line: value cut at 120, the rest is the comment",
       "Note " + std::string(290, 'd') + "\nB 2\n",
       "Note  " + std::string(120, 'd') + " " + std::string(170, 'd') + "\n   B  2" +
           std::string(119, ' ') + " \n",
       2},
      {"a folder's name is whole: blanks kept, a later # word starts the comment",
       "Image_Dir   my data  dir   # where\nImage_Prefix\tlyso run\t\n",
       "   Image_Dir  my data  dir # where\nImage_Prefix  lyso run     \n", 2},
      {"a long folder name is not cut", "Image_Dir " + std::string(290, 'd') + "\n",
       "Image_Dir  " + std::string(290, 'd') + " \n", 1},
      {"a file name's first word beginning with # is the value alone",
       "Ravelt_Output_File # note\n", "Ravelt_Output_File  # note\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new array for each case, so that no record of the case before can enter the count.
    Records rec;
    EXPECT_EQ(round_trip(c.input, rec), c.output);
    // Must follow the round trip, which is what fills rec.
    EXPECT_EQ(rec.count(), c.records);
  }
}

TEST(ParameterFile, ModifyOneRecordKeepsEverythingElse) {
  const std::string input =
      "# Processing state\n"
      "Working_Dir  /data/run1\n"
      "\n"
      "   Distance  150.0   # mm\n"
      "Wavelength   1.5418\n";
  TempDir dir("pf");
  const auto path = dir / "state.param";
  write_file(path, input);
  Records rec;
  ASSERT_EQ(read_parameter_file(path.c_str(), rec.data()), 0);
  // Returns 0 because the tag exists and its value is replaced in place. The empty comment
  // argument leaves the old "# mm" standing, as the text below shows.
  EXPECT_EQ(modify_parameter_file(rec.data(), "Distance", "200.5", ""), 0);
  // Returns 1 because the tag is new: the record is added at the end of the list.
  EXPECT_EQ(modify_parameter_file(rec.data(), "Twotheta", "0.0", "# new"), 1);
  ASSERT_EQ(write_parameter_file(path.c_str(), rec.data()), 0);
  EXPECT_EQ(read_file(path),
            "# Processing state\n"
            "Working_Dir  /data/run1 \n"
            "\n"
            "   Distance  200.5      # mm\n"
            " Wavelength  1.5418     \n"
            "   Twotheta  0.0        # new\n");
  Records again;
  ASSERT_EQ(read_parameter_file(path.c_str(), again.data()), 0);
  // Four tagged records from the input and the update, plus the comment line and the blank line.
  ASSERT_EQ(again.count(), 6);
  const int i = find_tag(again.data(), "Distance");
  // Index 3, not 1: the comment line is record 0 and the blank line is record 2.
  ASSERT_EQ(i, 3);
  EXPECT_STREQ(again.r[i].value, "200.5");
  // The comment keeps the blanks in front of its "#". The longest value, "/data/run1", has ten
  // characters, so "200.5" is followed by five blanks of padding and one separator, six in all.
  EXPECT_STREQ(again.r[i].comment, "      # mm");
  // A second write of what was read is a fixed point.
  const std::string first = read_file(path);
  // The comments now carry leading blanks from the first write. If the writer put its own padding
  // in front of them, the gap would grow with each read and write; equal text shows that it does
  // not.
  ASSERT_EQ(write_parameter_file(path.c_str(), again.data()), 0);
  EXPECT_EQ(read_file(path), first);
}

TEST(ParameterFile, NamesOfFilesAndFoldersReadWholeAndSurviveOtherUpdates) {
  TempDir dir("pf");
  const auto path = dir / "p.param";
  write_file(path,
             "Image_Dir  /data/my  images # the run\n"
             "Working_Dir /data/work\n"
             "Distance 150.0\n");
  Records rec;
  testing::internal::CaptureStderr();
  ASSERT_EQ(read_parameter_file(path.c_str(), rec.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a name with blanks is no warning
  // The two blanks inside the name are kept, while the blank before "#" goes to the comment.
  EXPECT_STREQ(rec.r[0].value, "/data/my  images");
  EXPECT_STREQ(rec.r[0].comment, " # the run");
  EXPECT_STREQ(rec.r[1].value, "/data/work");
  // An update of another tag rewrites the file; the folder's name stays.
  ASSERT_EQ(modify_parameter_file(rec.data(), "Distance", "200.0", ""), 0);
  ASSERT_EQ(write_parameter_file(path.c_str(), rec.data()), 0);
  // A second array, so that the values checked come from the file and not from the earlier read.
  Records again;
  ASSERT_EQ(read_parameter_file(path.c_str(), again.data()), 0);
  EXPECT_STREQ(again.r[0].value, "/data/my  images");
  EXPECT_STREQ(again.r[2].value, "200.0");
  // A new name with a blank replaces the old one whole.
  ASSERT_EQ(modify_parameter_file(again.data(), "Image_Dir", "/data/b c", ""), 0);
  ASSERT_EQ(write_parameter_file(path.c_str(), again.data()), 0);
  ASSERT_EQ(read_parameter_file(path.c_str(), rec.data()), 0);
  EXPECT_STREQ(rec.r[0].value, "/data/b c");
  // The longest value is now "/data/work" with ten characters. "/data/b c" has nine, so one blank
  // of padding and the separator make two.
  EXPECT_STREQ(rec.r[0].comment, "  # the run");  // aligned after the longest value
}

// parameter_value_fault returns null for a value that a read would give back unchanged, and a
// non-null pointer otherwise. The tag matters: the same text can be good for a name of a file or
// folder and bad for an ordinary value.
TEST(ParameterFile, ValuesThatWouldNotReadBackAreNamed) {
  struct Case {
    const char* tag;
    std::string value;
    bool good;
  };
  // The lengths stand on both sides of the limits: a folder name may have 4096 characters but not
  // 4097, and an ordinary value of 121 is one too long. "#lyso" is good because the first word of
  // a file name is the value even with "#" in front; in "#lyso run" the second word would be read
  // as the comment.
  const std::vector<Case> cases = {
      {"Distance", "150.0", true},
      {"Image_Dir", "/data/my images", true},
      {"Image_Dir", "/data/my\timages", true},
      {"Image_Dir", std::string(4096, 'd'), true},
      {"Image_Dir", std::string(4097, 'd'), false},
      {"Distance", std::string(121, '1'), false},
      {"Distance", "150 mm", false},  // only a name may hold a blank
      {"Image_Dir", "", false},
      {"Image_Dir", "/data/run #2", false},  // "#2" would start the comment
      {"Image_Dir", " /data", false},
      {"Image_Dir", "/data ", false},
      {"Image_Dir", "/data\nDistance 1", false},
      {"Image_Dir", "/da\x01ta", false},
      {"Image_Prefix", "#lyso", true},
      {"Image_Prefix", "#lyso run", false},
  };
  // The message shows at most 40 characters of the value, as one case has 4097.
  for (const auto& c : cases)
    EXPECT_EQ(kyp::parameter_value_fault(c.tag, c.value.c_str()) == nullptr, c.good)
        << c.tag << " [" << c.value.substr(0, 40) << "]";
}

TEST(ParameterFile, AFileThatIsNotTextIsRefused) {
  TempDir dir("pf");
  Records rec;
  write_file(dir / "good", "A 1\n");
  ASSERT_EQ(read_parameter_file((dir / "good").c_str(), rec.data()), 0);
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // "Distance 150", the line feed and "IMG" take 16 bytes, so the zero is byte 17 counted from
  // one, the number expected in the message.
  const std::string image = std::string("Distance 150\nIMG\0\x01\x02\xff", 20);
  write_file(dir / "image.img", image);
  kyp::set_parameter_message(1);  // the refusal is not a missing file: always said
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_parameter_file((dir / "image.img").c_str(), rec.data()), -1);
  // The switch is state of the library that outlives this test; left at 1, it would silence the
  // missing-file error that a later test expects.
  kyp::set_parameter_message(0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is not a parameter file: byte 17 is no text"), std::string::npos) << err;
  // The refused read leaves the record of the good file in the array, although the first line of
  // the image would read as a valid record.
  EXPECT_EQ(rec.count(), 1);
  EXPECT_STREQ(rec.r[0].tag, "A");
  // Letters beyond ASCII, tabs and carriage returns are text.
  write_file(dir / "utf8", "Image_Dir /data/D\xc3\xbcsseldorf \xc3\xa5\r\n\tB\t2\n");
  ASSERT_EQ(read_parameter_file((dir / "utf8").c_str(), rec.data()), 0);
  // The value ends at the last letter: the carriage return before the line feed is dropped like
  // other white space at the end.
  EXPECT_STREQ(rec.r[0].value, "/data/D\xc3\xbcsseldorf \xc3\xa5");
}

TEST(ParameterFile, LookupIsExactAndIgnoresComments) {
  Records rec;
  TempDir dir("pf");
  write_file(dir / "p", "# Distance 100\nDistance 150\n");
  ASSERT_EQ(read_parameter_file((dir / "p").c_str(), rec.data()), 0);
  // Index 1, because the comment line takes record 0 even though the word Distance in it is not
  // matched.
  EXPECT_EQ(find_tag(rec.data(), "Distance"), 1);
  EXPECT_EQ(find_tag(rec.data(), "distance"), -1);
  EXPECT_EQ(find_tag(rec.data(), "Dist"), -1);
  // The value for an absent tag is 512 + 1 + 2 = 515. It lies beyond the last slot, 512, so it
  // cannot be taken for the index of a record, but it must not be used as one.
  EXPECT_EQ(kyp::find_tag_internal(rec.data(), "absent"), kyp::MAX_PARAMETERS + 1 + 2);
  // Searching for the end mark itself gives its slot, which equals the number of records, here 2.
  EXPECT_EQ(find_tag(rec.data(), kyp::PARAMETER_END_TAG), 2);
  // A read starts the array afresh, even from an empty file.
  write_file(dir / "empty", "");
  ASSERT_EQ(read_parameter_file((dir / "empty").c_str(), rec.data()), 0);
  EXPECT_EQ(rec.count(), 0);
  // Distance was record 1 before this read, so a find here would mean that old records were still
  // reachable.
  EXPECT_EQ(find_tag(rec.data(), "Distance"), -1);
}

TEST(ParameterFile, WarningsAndQuietSwitch) {
  TempDir dir("pf");
  write_file(dir / "p", "Beam_X 100.0 extra words\nBeam_X 101.0\n");
  Records rec;
  testing::internal::CaptureStderr();
  kyp::set_parameter_message(1);
  EXPECT_EQ(read_parameter_file((dir / "missing").c_str(), rec.data()), -1);
  EXPECT_EQ(read_parameter_file((dir / "p").c_str(), rec.data()), 0);
  kyp::set_parameter_message(0);
  const std::string quiet = testing::internal::GetCapturedStderr();
  // The text starts with the first warning, so the missing file said nothing while the switch was
  // 1. The switch does not silence warnings about the content of a file.
  EXPECT_EQ(quiet,
            "\nwarning: non-white space following value:\n"
            "Beam_X 100.0  extra words\n\n"
            "warning: duplicate tag in paramater file: \"Beam_X\" \n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_parameter_file((dir / "missing").c_str(), rec.data()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: can not read parameter file: \"" + (dir / "missing").string() + "\"\n\n");
  // The failed read left the array as the good one made it.
  EXPECT_EQ(rec.count(), 1);
  // The repeated tag made one record, which holds the value of the later line.
  EXPECT_STREQ(rec.r[0].value, "101.0");
}

TEST(ParameterFile, MoreThanTheLimitIsRefusedWithoutLoss) {
  TempDir dir("pf");
  std::string big;
  // Tag0 to Tag512 are 513 records, one above the limit.
  for (int i = 0; i < kyp::MAX_PARAMETERS + 1; ++i) big += "Tag" + std::to_string(i) + " 1\n";
  write_file(dir / "big", big);
  Records rec;
  write_file(dir / "small", "A 1\n");
  ASSERT_EQ(read_parameter_file((dir / "small").c_str(), rec.data()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_parameter_file((dir / "big").c_str(), rec.data()), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("too many parameters. MAX_PARAMETERS=512"), std::string::npos);
  EXPECT_NE(err.find("holds more than 512 records"), std::string::npos);
  // The record from "small" survives, so a read that fails after hundreds of good lines must not
  // have changed the caller's array.
  EXPECT_EQ(rec.count(), 1);
  EXPECT_EQ(read_file(dir / "big"), big);

  // Exactly the limit reads; one more record is refused without change.
  big.resize(big.rfind("Tag512"));
  // Cutting at the last line leaves Tag0 to Tag511, exactly 512 records.
  write_file(dir / "full", big);
  ASSERT_EQ(read_parameter_file((dir / "full").c_str(), rec.data()), 0);
  EXPECT_EQ(rec.count(), kyp::MAX_PARAMETERS);
  kyp::set_parameter_message(1);
  EXPECT_EQ(modify_parameter_file(rec.data(), "New", "1", ""), -1);
  // A record with empty tag and value is a comment line. It needs a slot like any other and is
  // refused when the list is full.
  EXPECT_EQ(modify_parameter_file(rec.data(), "", "", "# note"), -1);
  EXPECT_EQ(find_tag(rec.data(), "New"), -1);
  // An update works on a full list because it needs no new slot.
  EXPECT_EQ(modify_parameter_file(rec.data(), "Tag7", "2", ""), 0);
  kyp::set_parameter_message(0);
  EXPECT_EQ(rec.count(), kyp::MAX_PARAMETERS);
  EXPECT_STREQ(rec.r[7].value, "2");
}

TEST(ParameterFile, FailedWriteKeepsTheOldFile) {
  TempDir dir("pf");
  const std::string old_text = "Old 1\n";
  write_file(dir / "p", old_text);
  Records rec;
  // Each line has 14 bytes: a tag padded to five, two blanks, "value", a blank and the line feed.
  // The hundred lines make 1400 bytes, far above the limit of 64 set below.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(modify_parameter_file(rec.data(), ("Tag" + std::to_string(i)).c_str(), "value", ""),
              1);
  // A file-size limit makes the write fail part way, as a full disk would.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. When it is ignored, the write that passes the limit
  // returns an error instead, which is the failure the writer has to handle.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  kyp::set_parameter_message(1);
  // The status is stored and checked after the limit and the handler are restored, because the
  // limit holds for every file the process writes, a redirected test log included.
  const int status = write_parameter_file((dir / "p").c_str(), rec.data());
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(status, -1);
  // A directory that does not exist.
  EXPECT_EQ(write_parameter_file((dir / "p/below_a_file").c_str(), rec.data()), -1);
  kyp::set_parameter_message(0);
  EXPECT_EQ(read_file(dir / "p"), old_text);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ParameterFile, RewriteKeepsPermissions) {
  TempDir dir("pf");
  write_file(dir / "p", "A 1\n");
  ::chmod((dir / "p").c_str(), 0640);
  Records rec;
  ASSERT_EQ(read_parameter_file((dir / "p").c_str(), rec.data()), 0);
  ASSERT_EQ(write_parameter_file((dir / "p").c_str(), rec.data()), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "p").c_str(), &st), 0);
  // The mask removes the file-type bits that st_mode also holds. Mode 0640 is neither the 0644
  // that a new file gets under the common umask nor the 0600 usual for temporary files, so a match
  // shows that the mode was carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ParameterFile, StandardStreamsOnlyUnderTheirExactNames) {
  TempDir dir("pf");
  write_file(dir / "in", "A 1\n");
  Records rec;
  // "stdin": standard input, here redirected from a file.
  const int saved = ::dup(0);
  const int fd = ::open((dir / "in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 0);
  ::close(fd);
  // Clears an end-of-file state left on the stream by earlier use, which could stop the read
  // before it reaches the redirected file.
  std::clearerr(stdin);
  // Checked only after descriptor 0 is put back, since a failing ASSERT leaves the test at once
  // and would leave standard input redirected.
  const int status = read_parameter_file("stdin", rec.data());
  ::dup2(saved, 0);
  ::close(saved);
  // The read ran to the end of the file and the stream remembers this; without the call, later
  // reads of standard input could see the end at once.
  std::clearerr(stdin);
  ASSERT_EQ(status, 0);
  EXPECT_STREQ(rec.r[0].tag, "A");

  testing::internal::CaptureStdout();
  EXPECT_EQ(write_parameter_file("stdout", rec.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "A  1 \n");

  // Any other spelling is a file name.
  ScopedCwd cwd(dir.path());
  // The relative path is resolved in the temporary folder, which is the working directory from
  // here on.
  EXPECT_EQ(write_parameter_file("./stdout", rec.data()), 0);
  EXPECT_EQ(read_file(dir / "stdout"), "A  1 \n");
  kyp::set_parameter_message(1);
  // The upper-case name is looked up as a file in the temporary folder, where none exists, so the
  // read fails instead of waiting for input.
  EXPECT_EQ(read_parameter_file("STDIN", rec.data()), -1);
  kyp::set_parameter_message(0);
}

TEST(ParameterFile, PrototypeLookupHasNoFallThrough) {
  TempDir dir("pf");
  // KYPCOMDIR names the folder of the prototype itself, while KYPHOME and ZIRARAR name a parent in
  // which motif_gui_com is looked up. That is why only the last two have a subfolder here.
  for (const char* d : {"comdir", "home/motif_gui_com", "zir/motif_gui_com", "empty"})
    std::filesystem::create_directories(dir / d);
  // The value in each prototype names its place, so the first record tells which file was read.
  write_file(dir / "comdir/blank.param", "From comdir\n");
  write_file(dir / "home/motif_gui_com/blank.param", "From home\n");
  write_file(dir / "zir/motif_gui_com/blank.param", "From zirarar\n");
  // The strings have names because the table below keeps pointers from c_str(); pointers into
  // temporaries would be invalid when the cases run.
  const std::string com = (dir / "comdir").string(), empty = (dir / "empty").string();
  const std::string home = (dir / "home").string(), zir = (dir / "zir").string();
  struct Case {
    const char* name;
    const char* comdir;  // null: unset
    const char* kyphome;
    const char* zirarar;
    int result;
    const char* tag;
  };
  // The first variable that is set decides alone. If its folder lacks the file the result is 1,
  // even though a later variable names a folder that has it, and a variable set to the empty
  // string still counts as set.
  const std::vector<Case> cases = {
      {"KYPCOMDIR first", com.c_str(), home.c_str(), zir.c_str(), 0, "From"},
      {"KYPCOMDIR without the file", empty.c_str(), home.c_str(), zir.c_str(), 1, nullptr},
      {"KYPCOMDIR set but empty", "", home.c_str(), zir.c_str(), 1, nullptr},
      {"KYPHOME next", nullptr, home.c_str(), zir.c_str(), 0, "From"},
      {"KYPHOME without the file", nullptr, empty.c_str(), zir.c_str(), 1, nullptr},
      {"ZIRARAR last", nullptr, nullptr, zir.c_str(), 0, "From"},
      // the suite's own prototype, copied by the build beside the programs
      {"none set", nullptr, nullptr, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument tells unset from empty, which the string alone cannot: both cases pass
    // "".
    ScopedEnv e1("KYPCOMDIR", c.comdir ? c.comdir : "", c.comdir == nullptr);
    ScopedEnv e2("KYPHOME", c.kyphome ? c.kyphome : "", c.kyphome == nullptr);
    ScopedEnv e3("ZIRARAR", c.zirarar ? c.zirarar : "", c.zirarar == nullptr);
    Records rec;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kyp::load_blank_file(rec.data()), c.result);
    const std::string err = testing::internal::GetCapturedStderr();
    // Success with a null tag marks the case in which no variable is set. The content then comes
    // from the suite's own file, so only its folder and one known tag are checked.
    if (c.result == 0 && c.tag == nullptr) {
      EXPECT_EQ(std::filesystem::path(kyp::blank_file_path()).parent_path().filename(), "commands");
      EXPECT_GE(kyp::find_tag(rec.data(), "Image_Prefix"), 0);
    } else if (c.result == 0) {
      EXPECT_STREQ(rec.r[0].tag, c.tag);
      // Follows the order of the lookup: the first variable that is set gives the expected value.
      const std::string expect = c.comdir ? "comdir" : (c.kyphome ? "home" : "zirarar");
      EXPECT_STREQ(rec.r[0].value, expect.c_str());
    } else {
      EXPECT_NE(
          err.find("\n\n   --->  ERROR: cannot read in prototype\n\t\tblank parameter file: "),
          std::string::npos);
    }
  }
}

}  // namespace

namespace {

TEST(ParameterFile, CommandFolderFromEnvironmentThenTheSuitesOwn) {
  {
    // Both variables are set and KYPCOMDIR wins. The test does not create either folder; the
    // result is expected from the names alone.
    ScopedEnv e1("KYPCOMDIR", "/some/com", false);
    ScopedEnv e2("KYPHOME", "/home/k", false);
    EXPECT_EQ(kyp::suite_command_dir(), "/some/com");
  }
  {
    ScopedEnv e1("KYPCOMDIR", "", true);
    ScopedEnv e2("KYPHOME", "/home/k", false);
    EXPECT_EQ(kyp::suite_command_dir(), "/home/k/motif_gui_com");
  }
  // Each variable must be unset to reach the last choice, as one left over from the user's shell
  // would decide the result.
  ScopedEnv e1("KYPCOMDIR", "", true);
  ScopedEnv e2("KYPHOME", "", true);
  ScopedEnv e3("ZIRARAR", "", true);
  // The test program lives in build/tests: the build's copy of the command
  // files is build/commands.
  const std::filesystem::path own = kyp::suite_command_dir();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.filename(), "commands");
  EXPECT_TRUE(std::filesystem::exists(own / "README.md"));
}

}  // namespace
