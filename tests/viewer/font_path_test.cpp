// The fonts directory the viewer puts on the X font path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.hpp"

// Xlib after GoogleTest (its macros clash with gtest's names).
#include "startup/font_path.hpp"

namespace {

// Each case pairs a value of the variable with the directory expected back, where an empty string
// means none is usable. A result needs an absolute path whose `fonts` entry is a directory holding
// fonts.dir. A trailing slash must not be doubled in the result.
TEST(ViewerFontPath, DirectoryFromTheEnvironment) {
  suite_test::TempDir dir("viewer_font_path");
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir / "good" / "fonts");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // cases run.
  std::ofstream(dir / "good" / "fonts" / "fonts.dir") << "0\n";
  std::filesystem::create_directories(dir / "bare" / "fonts");  // no fonts.dir
  std::ofstream(dir / "file") << "x";
  std::filesystem::create_directories(dir / "plain");
  std::ofstream(dir / "plain" / "fonts") << "not a directory";
  struct Case {
    const char* what;
    std::string value;
    bool null;
    std::string want;
  } cases[] = {
      {"unset", "", true, ""},
      {"empty", "", false, ""},
      {"relative", "good", false, ""},
      {"usable", root + "/good", false, root + "/good/fonts"},
      {"with a slash", root + "/good/", false, root + "/good/fonts"},
      {"without fonts.dir", root + "/bare", false, ""},
      {"fonts is a file", root + "/plain", false, ""},
      {"missing", root + "/nowhere", false, ""},
  };
  // The `null` flag keeps an unset variable, passed as a null pointer, apart from an empty one.
  for (const Case& c : cases)
    EXPECT_EQ(viewer::font_path_dir(c.null ? nullptr : c.value.c_str()), c.want) << c.what;
}

}  // namespace
