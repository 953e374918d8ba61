// A small tree for the written-never-read check: each field is used in one
// of the ways the check tells apart.
#pragma once

#include <vector>

struct Answers {
  int USED = 0;       // read in a condition
  int COMPARED = 0;   // read in a comparison
  int PASSED = 0;     // read as an argument
  int INMETHOD = 0;   // read bare inside a member function
  int ANSWER = 0;     // only assigned
  int SELFONLY = 0;   // only assigned from itself
  int COUNTED = 0;    // only incremented
  std::vector<int> PUSHED;  // only appended to
  int INDEXED[4]{};   // only element-assigned
  static constexpr int LIMIT = 3;  // a constant, not a field
  int twice() const { return 2 * INMETHOD; }
};
