// Failure exit: the "POST_ERROR" file it leaves and the exit status, and
// the string helpers of the control-input readers.
#include "exit_cleanly.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using suite_test::read_file;
using suite_test::ScopedCwd;
using suite_test::TempDir;

// One table row: status is both passed to exit_cleanly and expected back as the process's exit
// code.
struct ExitCase {
  const char* name;
  int status;
  const char* message;
  const char* detail;
  const char* post_error;  // null: file must keep its old content
};

TEST(ExitCleanly, WritesPostErrorAndEndsWithTheStatus) {
  const std::vector<ExitCase> cases = {
      {"one-letter message", 2, "x", nullptr, "x\n"},
      {"message and detail", 2, "Internal error in kyp_bravais.", "Invalid lattice type.",
       "Internal error in kyp_bravais.\nInvalid lattice type.\n"},
      {"empty detail adds no line", 3, "Failed", "", "Failed\n"},
      {"no message leaves an empty file", 1, nullptr, "ignored", ""},
      {"status 0 leaves the old file", 0, "not written", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("exit");
    // Seeding old text tells an untouched file from a rewritten one: the status 0 row must still
    // read "old", the null message row must read empty.
    suite_test::write_file(dir / "POST_ERROR", "old\n");
    ScopedCwd cwd(dir.path());
    // The call ends its process, so the death test runs it in a child; the file it leaves in the
    // shared folder is then read here by the parent. The empty pattern accepts whatever goes to
    // stderr.
    EXPECT_EXIT(kyp::exit_cleanly(c.status, c.message, c.detail), testing::ExitedWithCode(c.status),
                "");
    EXPECT_EQ(read_file(dir / "POST_ERROR"), c.post_error ? c.post_error : "old\n");
  }
}

TEST(ExitCleanly, UnwritableDirectoryStillGivesTheStatus) {
  TempDir dir("exit");
  std::filesystem::create_directory(dir / "POST_ERROR");  // cannot be opened as a file
  ScopedCwd cwd(dir.path());
  EXPECT_EXIT(kyp::exit_cleanly(4, "m", nullptr), testing::ExitedWithCode(4), "");
}

TEST(StringHelpers, UpperAndMakestring) {
  // An array, not a pointer to a literal, because upper changes the text in place.
  char word[] = "target_cell 12.5, (a)";
  kyp::upper(word);
  EXPECT_STREQ(word, "TARGET_CELL 12.5, (A)");
  char empty[] = "";
  kyp::upper(empty);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(kyp::makestring(nullptr), nullptr);
  char* copy = kyp::makestring("OMFILE");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "OMFILE");
  // The copy is on the malloc heap and belongs to the caller.
  std::free(copy);

  testing::internal::CaptureStdout();
  // The trailing integers are the lengths of the three strings in order, as Fortran passes them:
  // "kyp_index" has 9 characters. The call must return, or the captured text could not be
  // compared.
  error_exit__("kyp_index", "read_control", "bad keyword", 9, 12, 11);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n >>> ERROR in program kyp_index\n"
            "           subprogram read_control\n"
            "    bad keyword\n");
}

}  // namespace
