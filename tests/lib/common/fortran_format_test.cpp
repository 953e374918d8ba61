// Fortran edit-descriptor output: field layouts, overflow, repeats,
// reversion and the end of output when values run out.
#include "fortran_format.hpp"

#include <gtest/gtest.h>

namespace {

using kyp::fortran_fmt;

TEST(FortranFormat, FieldsTable) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {fortran_fmt("(I5)", 42), "   42\n"},
      {fortran_fmt("(I3)", -99), "-99\n"},
      {fortran_fmt("(I3)", 1000), "***\n"},
      {fortran_fmt("(I2)", -10), "**\n"},
      {fortran_fmt("(F7.2)", 3.14159), "   3.14\n"},
      {fortran_fmt("(F7.2)", -0.005), "  -0.01\n"},
      {fortran_fmt("(F7.2)", 0.25), "   0.25\n"},
      {fortran_fmt("(F4.3)", 0.25), ".250\n"},  // the leading zero gives way
      {fortran_fmt("(F5.3)", -0.25), "-.250\n"},
      {fortran_fmt("(F6.2)", 12345.0), "******\n"},
      {fortran_fmt("(F3.0)", 2.0), " 2.\n"},
      {fortran_fmt("(F8.3)", 1.0 / 0.0), "     Inf\n"},
      {fortran_fmt("(A)", std::string("abc")), "abc\n"},
      {fortran_fmt("(A5)", std::string("abc")), "  abc\n"},
      {fortran_fmt("(A2)", std::string("abc")), "ab\n"},
      {fortran_fmt("(1X,'it''s',2X,\"q\")"), " it's  q\n"},
      {fortran_fmt("(3I5,3F7.2)", -99, 1, 2, 0.5, 10.0, 1.0),
       "  -99    1    2   0.50  10.00   1.00\n"},
      {fortran_fmt("(1x,i3,'-',i3)", 1, 2), "   1-  2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FortranFormat, RecordsRepeatsAndGroups) {
  EXPECT_EQ(fortran_fmt("(/,10X,'A',/)"), "\n          A\n\n");
  EXPECT_EQ(fortran_fmt("(3(/,5X,F4.1))", 1.0, 2.0, 3.0), "\n      1.0\n      2.0\n      3.0\n");
  EXPECT_EQ(fortran_fmt("(2(I2,1X),I1)", 1, 2, 3), " 1  2 3\n");
}

TEST(FortranFormat, OutputStopsAtTheFirstDescriptorWithoutAValue) {
  // the literal before the unfilled I5 is written, the one after it is not
  EXPECT_EQ(fortran_fmt("(' n =',I5,' end')"), " n =\n");
  EXPECT_EQ(fortran_fmt("(' a',I2,' b',I2,' c')", 1), " a 1 b\n");
}

TEST(FortranFormat, RevertsToTheLastGroupWhenValuesRemain) {
  // the SUMMARY data layout: the bins repeat in records of five
  EXPECT_EQ(fortran_fmt("(F4.1,(2I3,1X))", 1.0, 1, 2, 3, 4, 5), " 1.0  1  2 \n  3  4 \n  5\n");
  // no group: back to the start
  EXPECT_EQ(fortran_fmt("(I2)", 1, 2), " 1\n 2\n");
}

TEST(FortranFormat, BadFormatsAndWrongKindsThrow) {
  for (const char* f : {"I5", "(I5", "(Q5)", "(F7)", "('open)", "(I5))", "(0I5)"})
    EXPECT_THROW(fortran_fmt(f, 1), std::invalid_argument) << f;
  EXPECT_THROW(fortran_fmt("(I5)", 1.5), std::invalid_argument);
  EXPECT_THROW(fortran_fmt("(F5.1)", 1), std::invalid_argument);
  EXPECT_THROW(fortran_fmt("(A)", 1), std::invalid_argument);
  EXPECT_THROW(fortran_fmt("('x')", 1), std::invalid_argument);
}

}  // namespace
