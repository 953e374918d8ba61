// pfile_peek and pfile_poke: values as stored, early end at a missing tag,
// adding and replacing a tag (comment kept), refused words and full files,
// an unwritable file that stays as it was, names of folders with blanks,
// files that are no parameter files, and simultaneous updates.
#include <gtest/gtest.h>

#include <string>
#include <thread>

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
      {"#Beam_X", "1"},               // would read back as a comment line
      {"Beam_X", long_word},          // longer than a record holds
      {"Image_Dir", "/data/run #2"},  // "#2" would read back as a comment
      {"Image_Dir", "/data/x\n"},
  };
  for (const auto& [tag, value] : refused) {
    const auto r = run_util("pfile_poke", {"p.param", tag, value}, dir);
    EXPECT_EQ(r.status, 1) << tag << "|" << value;
    EXPECT_EQ(r.out.find("OK"), std::string::npos);
    EXPECT_NE(r.err.find("pfile_poke:"), std::string::npos);
    EXPECT_EQ(read_file(dir / "p.param"), kParams);
  }
}

TEST(PfilePoke, FolderNamesWithBlanksAreSetAndKeptWhole) {
  TempDir dir("poke_blanks");
  const std::string stored = "Image_Dir  /data/my  images # the run\nDistance 150.0\n";
  write_file(dir / "p.param", stored);
  // An update of another tag keeps the stored name as it stands.
  auto r = run_util("pfile_poke", {"p.param", "Distance", "200.0"}, dir);
  EXPECT_EQ(r.out, "OK");
  r = run_util("pfile_peek", {"p.param", "Image_Dir"}, dir);
  EXPECT_EQ(r.out, "/data/my  images");
  r = run_util("pfile_poke", {"p.param", "Working_Dir", "/data/new comer's Düsseldorf"}, dir);
  EXPECT_EQ(r.out, "OK") << r.err;
  r = run_util("pfile_peek", {"p.param", "Working_Dir"}, dir);
  EXPECT_EQ(r.out, "/data/new comer's Düsseldorf");
  // Among several values a blank could not be told from the separator.
  r = run_util("pfile_peek", {"p.param", "Distance", "Image_Dir"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "200.0");
  EXPECT_NE(r.err.find("the value of Image_Dir holds a blank: ask for it alone"), std::string::npos)
      << r.err;
}

TEST(PfilePoke, AFileThatIsNotAParameterFileIsLeftAlone) {
  TempDir dir("poke_binary");
  std::vector<unsigned char> image(4096);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7);
  write_bytes(dir / "frame.img", image);
  const auto r = run_util("pfile_poke", {"frame.img", "Beam_X", "1"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error - not a parameter file frame.img");
  EXPECT_NE(r.err.find("is not a parameter file"), std::string::npos) << r.err;
  EXPECT_EQ(suite_test::read_bytes(dir / "frame.img"), image);
}

TEST(PfilePoke, SimultaneousUpdatesOfDifferentTagsAllTakeEffect) {
  TempDir dir("poke_many");
  Tags tags;
  for (int i = 0; i < 20; ++i) tags.push_back({"Old" + std::to_string(i), "0"});
  write_file(dir / "p.param", param_text(tags));
  // 20 new tags and 20 changed ones, all at once.
  constexpr int kRuns = 40;
  std::vector<suite_test::RunResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      const std::string tag = (i < 20 ? "New" : "Old") + std::to_string(i % 20);
      results[static_cast<std::size_t>(i)] =
          run_util("pfile_poke", {"p.param", tag, std::to_string(i + 1)}, dir);
    });
  for (auto& t : runs) t.join();
  for (const auto& r : results) EXPECT_EQ(r.out, "OK") << r.err;
  for (int i = 0; i < kRuns; ++i) {
    const std::string tag = (i < 20 ? "New" : "Old") + std::to_string(i % 20);
    const auto r = run_util("pfile_peek", {"p.param", tag}, dir);
    EXPECT_EQ(r.out, std::to_string(i + 1)) << tag;
  }
  // Only the file itself is left: no temporary, no lock file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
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
