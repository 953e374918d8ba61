// The table of the 230 space groups with their operator counts, point
// groups and crystal systems, and its lookups by name and by number.
// Names are lower case with a bar written as "-" (but the cubic groups
// 200-206 and 221-230 and group 217 "i43m" carry no bar).
#pragma once

namespace kyp {

struct sg_eq_entry {
  int number;          // 1..230; 0 in the first row, -1 in the last
  int operators;       // general positions of the conventional cell
  int prim_operators;  // without centring (point-group order)
  const char* name;    // null in the last row
  const char* point_group;
  int system;  // 1 triclinic .. 7 cubic; 0 first row, -1 last
};

inline constexpr int SG_EQ_ROWS = 232;
extern const sg_eq_entry sg_eq_list[SG_EQ_ROWS];
// "P", "C", "I", "F", "R", "A", "B", then an empty entry.
extern const char* const sg_lat_names[8];

// Number of the group named (case-insensitive); 0 when none matches.
int get_space_group_number(const char* name);
// Name of the row (0..230), null outside the table.
const char* get_space_group_name(int number);
// System of the row; 6 above 230, 0 below 0.
int get_sp_system_number(int number);
// Point-group text of the row (0..230), null outside.
const char* get_pg_by_number(int number);
// The table's own text of the first row with that point group, or null.
const char* get_point_group_name(const char* pg);
// Lattice letter of the named group ("P" for "p212121"), "" when none.
const char* get_lattice_type(const char* name);

}  // namespace kyp
