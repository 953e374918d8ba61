// Space-group table: operator counts checked against known group orders,
// and the lookups by name, number and point group.
#include "sg_equiv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Row i describes group i, so the group number serves as the index. Row 0 stands for an unknown
// group, and row 231 closes the table with number -1 and a null name.
TEST(SpaceGroupTable, RowsAreConsistent) {
  EXPECT_EQ(kyp::sg_eq_list[0].number, 0);
  EXPECT_STREQ(kyp::sg_eq_list[0].name, "unknown");
  EXPECT_EQ(kyp::sg_eq_list[231].number, -1);
  EXPECT_EQ(kyp::sg_eq_list[231].name, nullptr);
  for (int i = 1; i <= 230; ++i) {
    const auto& r = kyp::sg_eq_list[i];
    EXPECT_EQ(r.number, i);
    // Centring multiplies the primitive operators by 1, 2, 3 (R) or 4 (F).
    const char lat = r.name[0];
    // Names are in lower case. Group 225 (f) gives 4 * 48 = 192, group 146 (r) gives 3 * 3 = 9 and
    // group 197 (i) gives 2 * 12 = 24.
    const int centring = lat == 'p' ? 1 : lat == 'f' ? 4 : lat == 'r' ? 3 : 2;
    EXPECT_EQ(r.operators, centring * r.prim_operators) << r.name;
  }
  // Absolute counts are needed too: the ratio above would still hold if both columns of a row were
  // wrong by the same factor.
  struct Known {
    int number, operators, prim;
  };
  for (const Known& k : std::vector<Known>{{1, 1, 1},
                                           {4, 2, 2},
                                           {19, 4, 4},
                                           {96, 8, 8},
                                           {146, 9, 3},
                                           {155, 18, 6},
                                           {177, 12, 12},
                                           {197, 24, 12},
                                           {225, 192, 48},
                                           {230, 96, 48}}) {
    EXPECT_EQ(kyp::sg_eq_list[k.number].operators, k.operators) << k.number;
    EXPECT_EQ(kyp::sg_eq_list[k.number].prim_operators, k.prim) << k.number;
  }
}

TEST(SpaceGroupTable, Lookups) {
  // Case is ignored, but the spelling must otherwise match the table: brackets, blanks or a minus
  // sign give 0, the result for an unknown name.
  EXPECT_EQ(kyp::get_space_group_number("P212121"), 19);
  EXPECT_EQ(kyp::get_space_group_number("p212121"), 19);
  EXPECT_EQ(kyp::get_space_group_number("P2(1)2(1)2(1)"), 0);
  EXPECT_EQ(kyp::get_space_group_number("P 21 21 21"), 0);
  EXPECT_EQ(kyp::get_space_group_number("I-43m"), 0);  // the table holds "i43m"
  EXPECT_EQ(kyp::get_space_group_number("I43M"), 217);
  EXPECT_EQ(kyp::get_space_group_number("unknown"), 0);
  EXPECT_EQ(kyp::get_space_group_number(std::string(40, 'p').c_str()), 0);
  EXPECT_STREQ(kyp::get_space_group_name(96), "p43212");
  EXPECT_EQ(kyp::get_space_group_name(231), nullptr);
  EXPECT_EQ(kyp::get_space_group_name(-5), nullptr);

  struct SystemCase {
    int number, system;
  };
  // Most numbers lie at the edge of a system. Numbers above 230 give 6 and not an error value, so
  // a caller must check the range itself.
  for (const SystemCase& c : std::vector<SystemCase>{
           {2, 1}, {3, 2}, {74, 3}, {75, 4}, {146, 5}, {168, 6}, {230, 7}, {231, 6}, {1000, 6}})
    EXPECT_EQ(kyp::get_sp_system_number(c.number), c.system) << c.number;

  EXPECT_STREQ(kyp::get_pg_by_number(25), "2m2");
  EXPECT_STREQ(kyp::get_pg_by_number(217), "4bar3m");
  EXPECT_EQ(kyp::get_pg_by_number(231), nullptr);
  EXPECT_STREQ(kyp::get_point_group_name("4BAR3M"), "4bar3m");
  // This compares addresses, not text: the result must point at the string of row 16, not at a
  // copy.
  EXPECT_EQ(kyp::get_point_group_name("222"), kyp::sg_eq_list[16].point_group);
  EXPECT_EQ(kyp::get_point_group_name("m-3m"), nullptr);

  EXPECT_STREQ(kyp::get_lattice_type("C2"), "C");
  EXPECT_STREQ(kyp::get_lattice_type("i4122"), "I");
  EXPECT_STREQ(kyp::get_lattice_type("R32"), "R");
  EXPECT_STREQ(kyp::get_lattice_type("p212121"), "P");
  // A name not found gives an empty string, not null.
  EXPECT_STREQ(kyp::get_lattice_type("x99"), "");
  EXPECT_STREQ(kyp::get_lattice_type("unknown"), "");
}

}  // namespace
