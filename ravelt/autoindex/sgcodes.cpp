/*
 * Maps a space-group number and a cell to small codes for centring and crystal system, and formats
 * the lattice-character report. Both lookups compare cell values exactly, so an angle of 90.01
 * does not count as 90 and a cell must be cleaned before it is classified. The report pieces are
 * tied together only by their layout: the heading's titles are spaced for the field widths that
 * lattice_row writes, so the two must change together.
 */
#include "sgcodes.hpp"

#include <cstdio>
#include <ostream>

namespace rav::autoindex {

namespace {

// The list only refers to its numbers. They live as long as the table because the entries are
// initialised in place at namespace scope.
struct CentKeys {
  int code;
  std::initializer_list<int> keys;
};

// Centring by space-group number (+512: the alternative settings of SGCENT).
const CentKeys kCentring[] = {
    {1, {517, 520, 521, 524, 527, 20, 21, 35, 36, 37, 63, 64, 65, 66, 67, 68}},
    {2, {5, 8, 9, 12, 15}},
    {3, {38, 39, 40, 41}},
    {4, {23,  24,  44,  45,  46,  71,  72,  73,  74,  79,  80,  82,  87,  88,  97,  98,  107, 108, 109,
         110, 119, 120, 121, 122, 139, 140, 141, 142, 197, 199, 204, 206, 211, 214, 217, 220, 229, 230}},
    {5, {146, 148, 155, 160, 161, 166, 167}},
    {6, {22, 42, 43, 69, 70, 196, 202, 203, 209, 210, 216, 219, 225, 226, 227, 228}},
};

}  // namespace

// Groups whose centring depends on the choice of axes get 512 added before the lookup. Group 5
// with beta other than 90 becomes 517 and gives 1; with beta exactly 90 it stays 5 and gives 2.
// Group 146 with equal axes and equal angles becomes 658, which no list holds, so it counts as
// primitive. Any unlisted number gives 0.
int SGCENT(int nsg, const std::array<float, 6>& c) {
  int key = nsg;
  if (nsg >= 5 && nsg <= 15 && c[4] != 90.0f) key = nsg + 512;
  if (nsg >= 146 && nsg <= 167 && c[0] == c[1] && c[1] == c[2] && c[3] == c[4] && c[4] == c[5])
    key = nsg + 512;
  int code = 0;
  // No number stands in two lists, so running on after a match cannot change the code. With a
  // duplicate, the later entry would win.
  for (const auto& e : kCentring)
    for (int k : e.keys)
      if (k == key) code = e.code;
  return code;
}

int SGSYST(int nsg, const std::array<float, 6>& c) {
  // Written so that NaN is refused along with zero and negative values.
  for (float v : c)
    if (!(v > 0)) return 0;
  const bool a90 = c[3] == 90.0f, b90 = c[4] == 90.0f, g90 = c[5] == 90.0f;
  const bool all90 = a90 && b90 && g90;
  int code = 0;
  if (nsg == 1) code = 1;
  // Code 2 leaves gamma free, code 3 leaves beta free. With all three angles at 90 both tests pass
  // and the later one wins, giving 3.
  if (nsg >= 3 && nsg <= 5) {
    if (a90 && b90) code = 2;
    if (a90 && g90) code = 3;
  }
  if (nsg >= 16 && nsg <= 24 && all90) code = 4;
  if (nsg >= 75 && nsg <= 98 && c[0] == c[1] && all90) code = 5;
  // Code 6 stands for rhombohedral axes and 7 for hexagonal ones. They exclude each other, since
  // equal angles cannot be 90 and 120 at once.
  if (nsg >= 143 && nsg <= 155 && c[0] == c[1]) {
    if (c[1] == c[2] && c[3] == c[4] && c[4] == c[5]) code = 6;
    if (a90 && b90 && c[5] == 120.0f) code = 7;
  }
  if (nsg >= 168 && nsg <= 182 && c[0] == c[1] && a90 && b90 && c[5] == 120.0f) code = 7;
  if (nsg >= 195 && nsg <= 214 && c[0] == c[1] && c[1] == c[2] && all90) code = 8;
  return code;
}

void write_lattice_heading(std::ostream& os, bool repeat) {
  os << "\n ***** Determination of Lattice character and Bravais Lattice *****\n";
  if (repeat) {
    os << " This is a repeat of the previous list now based on the Refined cell constants.\n\n";
  } else {
    os << " Reference: International Tables for Crystallography Volume A,\n"
          "            Kluwer Academic Publishers, Dordrecht/Boston/London\n"
          "            Second, revised edition  1989, p. 746.\n"
          " Comments:  Low values for the \"Quality of Fit\", Typically \n"
          "  Below 20 Indicate that the corresponding Lattices with the\n"
          "  listed Cell constants are compatible with the observed \n"
          "  diffraction spots.\n\n";
  }
  os << "  Lattice-  Bravais-   Quality  Unit Cell constants (Angstroem & Degrees)  Reindexing card "
     << (repeat ? "(correct & gloref)" : "(Correct & GLOREF)") << "\n"
     << " Character  Lattice     of Fit      a      b      c   alpha  beta gamma\n\n";
}

std::string lattice_row(const LatticeRow& r) {
  // Measured first, then written: a value far out of range widens its
  // field and the row is still whole.
  auto put = [](std::string& s, const char* f, auto... v) {
    // This call only measures. The string then grows by one character more, for the terminating
    // zero that snprintf writes, and the last resize cuts it off: 5 printed as %3d measures 3,
    // grows the string by 4 and leaves 3.
    const int n = std::snprintf(nullptr, 0, f, v...);
    if (n <= 0) return;
    const size_t at = s.size();
    s.resize(at + static_cast<size_t>(n) + 1);
    std::snprintf(s.data() + at, static_cast<size_t>(n) + 1, f, v...);
    s.resize(at + static_cast<size_t>(n));
  };
  std::string s;
  put(s, "%6d        %-2.2s%13.1f%10.1f%7.1f%7.1f%6.1f%6.1f%6.1f  ", r.ichar, r.letters.c_str(),
      static_cast<double>(r.qual), static_cast<double>(r.cell[0]), static_cast<double>(r.cell[1]),
      static_cast<double>(r.cell[2]), static_cast<double>(r.cell[3]), static_cast<double>(r.cell[4]),
      static_cast<double>(r.cell[5]));
  for (std::int16_t v : r.card) put(s, "%3d", int(v));
  return s;
}

void write_lattice_advice(std::ostream& os) {
  // Brings continuation lines to the column of the first bracket. Each group number listed below
  // lies in a range that SGSYST accepts, so a group added here needs a look there too.
  const std::string b10(10, ' ');
  os << "\n\n"
        "Inspect the above table of Fit-values for each\n"
        " possible Lattice and pick the one with highest lattice\n"
        " Symmetry which has an acceptable Quality-of-Fit value.\n"
        " Do not forget to clean the Cell constants if the Lattice Symmetry\n"
        " requires exact 90 or 120 degrees or a=b, etc.!!!\n"
        "\n\n"
        " The possible space Group numbers corresponding to each Bravais-type are \n"
        " given below for your convenience. For example the Bravais\n"
        " type hP includes all Primitive Trigonal and Hexagonal \n"
        " space groups.\n"
        "\n"
        "Bravais-            Possible Space-groups for protein crystals\n"
        "  Type                     [Space group number,Symbol]\n"
        "  aP      [1,P1]\n"
        "  mP      [3,P2] [4,P2(1)]\n"
        " mC,mI    [5,C2]\n"
        "  oP      [16,P222] [17,P222(1)] [18,P2(1)2(1)2] [19,P2(1)2(1)2(1)]\n"
        "  oC      [21,C222] [20,C222(1)]\n"
        "  oF      [22,F222]\n"
        "  oI      [23,I222] [24,I2(1)2(1)2(1)]\n"
        "  tP      [75,P4] [76,P4(1)] [77,P4(2)] [78,P4(3)] [89,P422] [90,P42(1)2]\n"
     << b10 << "[91,P4(1)22] [92,P4(1)2(1)2] [93,P4(2)22] [94,P4(2)2(1)2]\n"
     << b10 << "[95,P4(3)22] [96,P4(3)2(1)2]\n"
     << "  tI      [79,I4] [80,I4(1)] [97,I422] [98,I4(1)22]\n"
        "  hP      [143,P3] [144,P3(1)] [145,P3(2)] [149,P312] [150,P321] [151,P3(1)12]\n"
     << b10 << "[152,P3(1)21] [153,P3(2)12] [154,P3(2)21] [168,P6] [169,P6(1)]\n"
     << b10 << "[170,P6(5)] [171,P6(2)] [172,P6(4)] [173,P6(3)] [177,P622]\n"
     << b10 << "[178,P6(1)22] [179,P6(5)22] [180,P6(2)22] [181,P6(4)22] [182,P6(3)22]\n"
     << "  hR      [146,R3] [155,R32]\n"
        "  cP      [195,P23] [198,P2(1)3] [207,P432] [208,P4(2)32] [212,P4(3)32]\n"
     << b10 << "[213,P4(1)32]\n"
     << "  cF      [196,F23] [209,F432] [210,F4(1)32]\n"
        "  cI      [197,I23] [199,I2(1)3] [211,I432] [214,I4(1)32]\n"
        "\n";
}

}  // namespace rav::autoindex
