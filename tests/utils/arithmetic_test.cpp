// times_real, over_real, int_plus and lattice_letters: exact outputs, the
// single-precision product with a digit count, and the "1.0" fallback.
#include <gtest/gtest.h>

#include <string>

#include "utils_fixture.hpp"

namespace {

using namespace utils_test;

// The args leave out the program name, and out is compared with the whole of standard output, so a
// trailing newline counts: lattice_letters rows end without one, the numeric rows with one.
struct Case {
  const char* program;
  std::vector<std::string> args;
  std::string out;
  int status;
};

TEST(SmallUtilities, OutputsByteForByte) {
  TempDir dir("arith");
  const Case cases[] = {
      {"times_real", {"2", "3"}, "6.000000\n", 0},
      {"times_real", {"2", "3", "1"}, "6.0\n", 0},
      {"times_real", {"0.1", "0.2", "3"}, "0.020\n", 0},
      // single precision: 0.1f x 0.2f = 0.0200000014 (0.0200000000 in double)
      {"times_real", {"0.1", "0.2", "10"}, "0.0200000014\n", 0},
      {"times_real", {"2", "3", "0", "ignored"}, "6\n", 0},
      {"times_real", {"2", "3", "31"}, "", 1},
      {"times_real", {"2", "3", "-1"}, "", 1},
      {"times_real", {"2", "3", "%s%s"}, "", 1},
      {"times_real", {"2"}, "1.0\n", 1},
      {"over_real", {"1", "4"}, "0.250000\n", 0},
      {"over_real", {"1", "0"}, "inf\n", 0},
      {"over_real", {"1"}, "1.0\n", 1},
      {"int_plus", {"2", "3"}, "5\n", 0},
      {"int_plus", {"2", "x"}, "2\n", 0},
      {"int_plus", {"-7", " 3"}, "-4\n", 0},
      {"int_plus", {"2147483647", "1"}, "2147483648\n", 0},
      {"int_plus", {}, "1.0\n", 1},
      {"lattice_letters", {"P", "MONOCLINIC"}, "mP", 0},
      {"lattice_letters", {"P", "TRICLINIC"}, "aP", 0},
      {"lattice_letters", {"C", "ORTHORHOMBIC"}, "oC", 0},
      {"lattice_letters", {"I", "TETRAGONAL"}, "tI", 0},
      {"lattice_letters", {"P", "HEXAGONAL"}, "hP", 0},
      {"lattice_letters", {"R", "RHOMBOHEDRAL"}, "rR", 0},
      {"lattice_letters", {"F", "CUBIC"}, "cF", 0},
      {"lattice_letters", {"R", "TRIGONAL"}, "rR", 0},
      {"lattice_letters", {"r", "TRIGONAL"}, "rr", 0},
      {"lattice_letters", {"P", "TRIGONAL"}, "hP", 0},
      {"lattice_letters", {"Pxyz", "CUBIC"}, "cP", 0},
      {"lattice_letters", {"P", "monoclinic"}, "", 1},
      {"lattice_letters", {"", "CUBIC"}, "", 1},
      {"lattice_letters", {"P"}, "", 1},
      {"lattice_letters", {"P", "CUBIC", "x"}, "", 1},
  };
  for (const Case& c : cases) {
    // The label carries at most the first two arguments, so rows that differ only in a third one,
    // such as the digit counts 1, 3 and 10 of times_real, are told apart by the expected text in
    // the failure message.
    const std::string what = std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]) +
                             (c.args.size() > 1 ? " " + c.args[1] : "");
    const auto r = run_util(c.program, c.args, dir);
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.status, c.status) << what;
    // A failing row with empty output must explain itself on standard error, beginning with the
    // program name; rfind with position 0 matches at the start alone. The rows that print "1.0"
    // with status 1 skip this check, because the fallback text is their answer: times_real with
    // only "2" passes on output and status.
    if (c.status != 0 && c.out.empty()) {
      EXPECT_EQ(r.err.rfind(std::string(c.program) + ": ", 0), 0u) << what << r.err;
    }
  }
}

}  // namespace
