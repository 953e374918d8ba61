// The fixed columns (0-based, inclusive) of the scaling dialog's two
// tables: the run table (five fields) and the reindex table (seven).
#pragma once

namespace kyg {

struct FieldCols {
  int first, last;
};
inline constexpr FieldCols RUN_COLS[5] = {{0, 31}, {33, 48}, {50, 56}, {58, 64}, {66, 72}};
inline constexpr FieldCols REINDEX_COLS[7] = {{0, 31},  {33, 38}, {40, 45}, {47, 53},
                                              {55, 61}, {63, 69}, {71, 72}};

}  // namespace kyg
