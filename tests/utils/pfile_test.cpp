// pfile_peek and pfile_poke: values as stored, early end at a missing tag,
// adding and replacing a tag (comment kept), refused words and full files,
// and an unwritable file that stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "utils_fixture.hpp"

namespace {

using namespace utils_test;

const std::string kParams =
    param_text({{"Beam_X", "94.10"}, {"Beam_Y", "95.2  # from the viewer"}, {"Distance", "150.0"}});

TEST(PfilePeek, ValuesAsStoredAndEarlyEndAtMissingTag) {
  TempDir dir("peek");
  write_file(dir / "p.param", kParams);
  struct Case {
    std::vector<std::string> tags;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"Beam_X", "Beam_Y"}, "94.10 95.2", 0},
      {{"Distance"}, "150.0", 0},
      {{"Nope", "Beam_X"}, "", 1},                 // missing first tag: nothing
      {{"Beam_X", "Nope", "Beam_Y"}, "94.10", 1},  // missing second: the first only
      {{"beam_x"}, "", 1},                         // tags are compared exactly
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"p.param"};
    args.insert(args.end(), c.tags.begin(), c.tags.end());
    const auto r = run_util("pfile_peek", args, dir);
    EXPECT_EQ(r.out, c.out) << c.tags[0];
    EXPECT_EQ(r.status, c.status) << c.tags[0];
    if (c.status != 0) {
      EXPECT_NE(r.err.find("missing from parameter file p.param"), std::string::npos) << r.err;
    }
  }
}

TEST(PfilePoke, AddsBeforeEndThenReplacesInPlaceKeepingComments) {
  TempDir dir("poke");
  write_file(dir / "p.param", kParams);
  auto r = run_util("pfile_poke", {"p.param", "Wavelength", "1.5418", "ignored"}, dir);
  EXPECT_EQ(r.out, "OK");
  EXPECT_EQ(r.status, 0);
  const std::string added = read_file(dir / "p.param");
  EXPECT_EQ(added,
            "# test parameters\n"
            "    Beam_X  94.10  \n"
            "    Beam_Y  95.2   # from the viewer\n"
            "  Distance  150.0  \n"
            "Wavelength  1.5418 \n");
  r = run_util("pfile_poke", {"p.param", "Beam_Y", "96.25"}, dir);
  EXPECT_EQ(r.out, "OK");
  EXPECT_EQ(read_file(dir / "p.param"),
            "# test parameters\n"
            "    Beam_X  94.10  \n"
            "    Beam_Y  96.25  # from the viewer\n"
            "  Distance  150.0  \n"
            "Wavelength  1.5418 \n");
  r = run_util("pfile_peek", {"p.param", "Beam_Y", "Wavelength"}, dir);
  EXPECT_EQ(r.out, "96.25 1.5418");
}

TEST(PfilePoke, RefusedWordsLeaveTheFileByteIdentical) {
  TempDir dir("poke_refused");
  write_file(dir / "p.param", kParams);
  const std::string long_word(121, 'x');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Beam_X", "94.1 95.2"},       // a blank would turn the rest into a comment
      {"Beam_X", "94.1\nDistance"},  // a newline would add a record
      {"Beam_X", "9\t4"},
      {"Beam_X", ""},  // nothing to read back as the value
      {"Beam X", "1"},
      {"", "1"},
      {"#Beam_X", "1"},       // would read back as a comment line
      {"Beam_X", long_word},  // longer than a record holds
  };
  for (const auto& [tag, value] : refused) {
    const auto r = run_util("pfile_poke", {"p.param", tag, value}, dir);
    EXPECT_EQ(r.status, 1) << tag << "|" << value;
    EXPECT_EQ(r.out.find("OK"), std::string::npos);
    EXPECT_NE(r.err.find("pfile_poke:"), std::string::npos);
    EXPECT_EQ(read_file(dir / "p.param"), kParams);
  }
}

TEST(PfilePoke, FullFileRefusesANewTagButTakesAnExistingOne) {
  TempDir dir("poke_full");
  std::string text;
  for (int i = 0; i < 512; ++i) text += "Tag" + std::to_string(i) + " " + std::to_string(i) + "\n";
  write_file(dir / "p.param", text);
  auto r = run_util("pfile_poke", {"p.param", "New_Tag", "1"}, dir);
  EXPECT_EQ(r.out, "Error - could not write parameter file p.param");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("MAX_PARAMETERS = 512"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "p.param"), text);
  r = run_util("pfile_poke", {"p.param", "Tag7", "77"}, dir);
  EXPECT_EQ(r.out, "OK");
  EXPECT_NE(read_file(dir / "p.param").find("Tag7  77 "), std::string::npos);
}

TEST(PfilePoke, UnreadableAndUnwritableFiles) {
  TempDir dir("poke_bad");
  auto r = run_util("pfile_poke", {"missing.param", "Beam_X", "1"}, dir);
  EXPECT_EQ(r.out, "Error - no such parameter file missing.param");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.param"));
  // A directory is no parameter file either.
  std::filesystem::create_directory(dir / "d.param");
  r = run_util("pfile_poke", {"d.param", "Beam_X", "1"}, dir);
  EXPECT_EQ(r.out, "Error - no such parameter file d.param");
  // /proc is readable but never writable, even for root.
  const std::string before = read_file("/proc/version");
  r = run_util("pfile_poke", {"/proc/version", "Beam_X", "1"}, dir);
  EXPECT_EQ(r.out, "Error - could not write parameter file /proc/version");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/proc/version"), std::string::npos);
  EXPECT_EQ(read_file("/proc/version"), before);
  r = run_util("pfile_poke", {"p.param", "Beam_X"}, dir);
  EXPECT_EQ(r.out, "Error - not enough arguments");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
