// The MTZ file names of the blocks of a run under HKLOUT MULTIPLE.
#include "ravelt/control/image_loop.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ImageLoop, BlockFileNames) {
  struct Case {
    const char* name;
    int block;
    const char* want;
  } cases[] = {
      {"example_001.mtz", 2, "example_002.mtz"},  // the first block's name, as the set-up makes it
      {"example_002.mtz", 3, "example_003.mtz"},
      {"out_001", 2, "out_002"},                  // a name without "."
      {"data/run.v2/x_009.mtz", 10, "data/run.v2/x_010.mtz"},
      {"data/run.v2/x_001", 2, "data/run.v2/x_002"},  // a "." only in the directory
      {"x_999.mtz", 1000, "x_1000.mtz"},          // no block overwrites another
      {"plain.mtz", 2, "plain_002.mtz"},
  };
  for (const auto& c : cases) EXPECT_EQ(rav::control::block_file_name(c.name, c.block), c.want) << c.name;
}

}  // namespace
