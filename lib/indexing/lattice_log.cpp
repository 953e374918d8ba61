// Reading and condensing the lattice log of the Bravais-lattice search.
#include "lattice_log.hpp"

#include <cmath>
#include <cstring>

#include "lattice_error.hpp"

namespace kyp {

// Condenses the log of a lattice search in stages that share one LatticeLog. Reading fills the
// records in file order, choosing points each type row at its record of lowest penalty,
// constraining fills a second cell in the chosen records, and the choice table prints both cells.
// The last three stages must run in that order after reading, because constraining and printing
// reach a record through the character held in its type row. That character is used as a 1-based
// position in the record array, so a block's place in the file matters, not just the number
// printed in it.
std::vector<BravaisType> bravais_type_table() {
  return {
      {3, 70, "cP", "Primitive Cubic        "},  {5, 70, "cI", "I Centered Cubic       "},
      {1, 70, "cF", "F Centered Cubic       "},  {2, -1, "rP", "Primitive Rhombohedral "},
      {2, 60, "hR", "R Centered Hexagonal   "},  {22, 60, "hP", "Prim Trigonal/Hexagonal"},
      {21, 40, "tP", "Primitive Tetragonal   "}, {15, 40, "tI", "I Centered Tetragonal  "},
      {32, 22, "oP", "Primitive Orthorhombic "}, {38, 22, "oC", "C Centered Orthorhombic"},
      {42, 22, "oI", "I Centered Orthorhombic"}, {26, 22, "oF", "F Centered Orthorhombic"},
      {33, 20, "mP", "Primitive Monoclinic   "}, {39, 20, "mC", "C Centered Monoclinic  "},
      {44, 10, "aP", "Primitive Triclinic    "},
  };
}

namespace {

// Reads the next line into `line`; at the end of the file the last line
// read stays in place, so a cut-short block repeats it.
bool next_line(std::FILE* f, std::string& line) {
  char buf[256];
  if (!std::fgets(buf, sizeof buf, f)) return false;
  line = buf;
  // A longer line is consumed whole; only its start matters here.
  for (size_t n = line.size(); n > 0 && buf[n - 1] != '\n'; n = std::strlen(buf))
    if (!std::fgets(buf, sizeof buf, f)) break;
  return true;
}

// The character must lie in 1..LATTICE_RECORDS, as nothing checks it here. 45 selects the extra
// slot that holds the derived rP cell.
LatticeRecord& chosen_record(LatticeLog& lattice, const BravaisType& type) {
  return lattice.records[static_cast<size_t>(type.character - 1)];
}
const LatticeRecord& chosen_record(const LatticeLog& lattice, const BravaisType& type) {
  return lattice.records[static_cast<size_t>(type.character - 1)];
}

// "%6.2f " below 1000, "%6.1f " below 10000, else "%6.0f ".
void append_length(std::string& out, float v, const char* tail) {
  char buf[64];
  // Dropping decimals as the value grows keeps the field six wide: 123.456 gives "123.46", 1234.56
  // gives "1234.6" and 12345.6 gives " 12346".
  const int decimals = v < 1000.0f ? 2 : (v < 10000.0f ? 1 : 0);
  std::snprintf(buf, sizeof buf, "%6.*f%s", decimals, static_cast<double>(v), tail);
  out += buf;
}

void append_cell_line(std::string& out, const float* cell, const char* end) {
  char buf[128];
  append_length(out, cell[0], " ");
  append_length(out, cell[1], " ");
  // No tail here, because the angle format that follows opens with its own three blanks.
  append_length(out, cell[2], "");
  std::snprintf(buf, sizeof buf, "   %6.2f %6.2f %6.2f%s", static_cast<double>(cell[3]),
                static_cast<double>(cell[4]), static_cast<double>(cell[5]), end);
  out += buf;
}

}  // namespace

void read_bravais_file(std::FILE* log, LatticeLog& lattice, const std::string& path) {
  std::string line;
  while (next_line(log, line)) {
    char item1[256], item3[256], item4[256], item5[256];
    int character = 0;
    float penalty = 0.0f;
    // A word cannot be longer than its line, so this limit keeps each %s below within its 256-byte
    // buffer, terminator included.
    if (line.size() >= sizeof item1) continue;
    // All six fields must convert for a line to open a block. The fourth word is the symbol and
    // the sixth the penalty; the third and fifth are read only to step over them.
    if (std::sscanf(line.c_str(), "%s %d %s %s %s %f", item1, &character, item3, item4, item5,
                    &penalty) != 6 ||
        std::strcmp(item1, "Lattice:") != 0)
      continue;
    // Tested before the record is stored, so a 45th block throws and the extra slot stays free for
    // the derived rP cell.
    if (lattice.count >= MAX_LATTICE_BLOCKS)
      throw LatticeInputError(path, "more than " + std::to_string(MAX_LATTICE_BLOCKS) +
                                        " \"Lattice:\" blocks (limit MAX_LATTICE_BLOCKS exceeded)");
    LatticeRecord rec;
    rec.character = character;
    // At most three characters are copied, which with the terminator fills symbol[4].
    std::snprintf(rec.symbol, sizeof rec.symbol, "%.3s", item4);
    rec.penalty = penalty;
    for (int r = 0; r < 3; ++r) {
      next_line(log, line);
      // Numbers that do not convert leave the zeros of the fresh record in place.
      std::sscanf(line.c_str(), "%f%f%f", &rec.matrix[3 * r], &rec.matrix[3 * r + 1],
                  &rec.matrix[3 * r + 2]);
    }
    next_line(log, line);
    // The label "unit cell ", as print_cell writes it, is ten characters long. The size test keeps
    // the skip inside the line, and a shorter line leaves the cell zero.
    if (line.size() > 10)
      std::sscanf(line.c_str() + 10, "%f%f%f%f%f%f", &rec.cell[0], &rec.cell[1], &rec.cell[2],
                  &rec.cell[3], &rec.cell[4], &rec.cell[5]);
    next_line(log, line);
    std::sscanf(line.c_str(), "crystal rotx %f roty %f rotz %f", &rec.angles[0], &rec.angles[1],
                &rec.angles[2]);
    rec.constrained = 0;
    lattice.records[static_cast<size_t>(lattice.count++)] = rec;
  }
}

void rhombohedral_from_hexagonal(const float* hex, float* rh) {
  // Degrees to radians with the constant the log has always been read with.
  const double k = 0.017453;
  const double a = hex[0], b = hex[1], c = hex[2];
  const double al = hex[3] * k, be = hex[4] * k, ga = hex[5] * k;
  // The rows of H are the hexagonal axes in Cartesian form: a along x, b in the xy plane, and c
  // completed below from its angles to both.
  double H[3][3] = {{a, 0.0, 0.0}, {b * std::cos(ga), b * std::sin(ga), 0.0}, {0.0, 0.0, 0.0}};
  H[2][0] = c * std::cos(be);
  H[2][1] = c * (std::cos(al) - std::cos(be) * std::cos(ga)) / std::sin(ga);
  const double rad = c * c - H[2][0] * H[2][0] - H[2][1] * H[2][1];
  // Rounding can make the squared height slightly negative for a flat cell; zero then avoids a
  // NaN.
  H[2][2] = rad > 0.0 ? std::sqrt(rad) : 0.0;
  // Each row gives one rhombohedral axis as fractions of a, b and c. For a = b = 3, c = 9 and
  // angles 90, 90, 120, each axis has squared length 3 + 9 = 12, so about 3.46, and each pair has
  // cosine 7.5 / 12 = 0.625, about 51.3 degrees.
  const double w[3][3] = {
      {2.0 / 3, 1.0 / 3, 1.0 / 3}, {-1.0 / 3, 1.0 / 3, 1.0 / 3}, {-1.0 / 3, -2.0 / 3, 1.0 / 3}};
  double R[3][3], len[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R[i][j] = w[i][0] * H[0][j] + w[i][1] * H[1][j] + w[i][2] * H[2][j];
    len[i] = std::sqrt(R[i][0] * R[i][0] + R[i][1] * R[i][1] + R[i][2] * R[i][2]);
  }
  // Angle between rows i and j, each normalised by its own two lengths.
  auto angle = [&](int i, int j) {
    const double x =
        (R[i][0] * R[j][0] + R[i][1] * R[j][1] + R[i][2] * R[j][2]) / (len[i] * len[j]);
    return std::atan2(std::sqrt(1.0 - x * x), x) / k;
  };
  rh[0] = static_cast<float>(len[0]);
  rh[1] = static_cast<float>(len[1]);
  rh[2] = static_cast<float>(len[2]);
  rh[3] = static_cast<float>(angle(1, 2));
  rh[4] = static_cast<float>(angle(0, 2));
  rh[5] = static_cast<float>(angle(0, 1));
}

void find_lowest_bravais_goof(LatticeLog& lattice, bool derive_rhombohedral) {
  for (BravaisType& type : lattice.types) {
    // Unread slots carry a penalty of 1.0e11, above this start, so they cannot win. A type without
    // a match below it keeps the character it had.
    float best = 1.0e9f;
    for (int i = 0; i < MAX_LATTICE_BLOCKS; ++i) {
      const LatticeRecord& rec = lattice.records[static_cast<size_t>(i)];
      if (std::strncmp(rec.symbol, type.symbol, 2) == 0 && rec.penalty < best) {
        best = rec.penalty;
        type.character = i + 1;
      }
    }
  }
  if (!derive_rhombohedral) return;
  // Looked up after the loop so that the hR row already names its best record. The scan stops
  // before the extra slot, so hex and rp are different records.
  const int hr = get_brav_latt_no(lattice, "hR");
  const LatticeRecord& hex = lattice.records[static_cast<size_t>(hr - 1)];
  LatticeRecord& rp = lattice.records[MAX_LATTICE_BLOCKS];
  // Clears what an earlier call may have left, including the constrained flag. The matrix and the
  // angles of this record stay zero, since only the cell is derived.
  rp = LatticeRecord{};
  rp.character = hex.character;
  rp.penalty = hex.penalty;
  std::snprintf(rp.symbol, sizeof rp.symbol, "rP");
  // A log without an hR solution (cut short) has no cell to derive from.
  if (hex.penalty <= NO_SOLUTION_PENALTY) rhombohedral_from_hexagonal(hex.cell, rp.cell);
  for (BravaisType& type : lattice.types)
    if (std::strcmp(type.symbol, "rP") == 0) type.character = LATTICE_RECORDS;
}

void write_bravais_summary(std::FILE* out, const LatticeLog& lattice) {
  // Bounded by the blocks read, so the derived rP record is not printed.
  for (int i = 0; i < lattice.count; ++i) {
    const LatticeRecord& r = lattice.records[static_cast<size_t>(i)];
    std::fprintf(out, "%3d: %8.1f : %8.2f %8.2f %8.2f   %6.2f %6.2f %6.2f   %7.2f %7.2f %7.2f\n",
                 r.character, static_cast<double>(r.penalty), static_cast<double>(r.cell[0]),
                 static_cast<double>(r.cell[1]), static_cast<double>(r.cell[2]),
                 static_cast<double>(r.cell[3]), static_cast<double>(r.cell[4]),
                 static_cast<double>(r.cell[5]), static_cast<double>(r.angles[0]),
                 static_cast<double>(r.angles[1]), static_cast<double>(r.angles[2]));
  }
}

// Works in place: angles fixed by the system are overwritten, and lengths that must be equal take
// their mean, so 't' turns 10.0, 10.2, 15.0 into 10.1, 10.1, 15.0. 'm' keeps cell[4], its free
// angle, and 'r' averages the angles because they are equal but not fixed. The 'a' of the
// triclinic type falls to the default and changes nothing.
void normalize_cell(char letter, float* cell) {
  switch (letter) {
    case 'c':
      cell[3] = cell[4] = cell[5] = 90.0f;
      cell[0] = cell[1] = cell[2] = (cell[0] + cell[1] + cell[2]) / 3.0f;
      break;
    case 'h':
      cell[3] = cell[4] = 90.0f;
      cell[5] = 120.0f;
      cell[0] = cell[1] = (cell[0] + cell[1]) * 0.5f;
      break;
    case 't':
      cell[3] = cell[4] = cell[5] = 90.0f;
      cell[0] = cell[1] = (cell[0] + cell[1]) * 0.5f;
      break;
    case 'o':
      cell[3] = cell[4] = cell[5] = 90.0f;
      break;
    case 'm':
      cell[3] = cell[5] = 90.0f;
      break;
    case 'r':
      cell[3] = cell[4] = cell[5] = (cell[3] + cell[4] + cell[5]) / 3.0f;
      cell[0] = cell[1] = cell[2] = (cell[0] + cell[1] + cell[2]) / 3.0f;
      break;
    default:
      break;
  }
}

void constrain_bravais_cell(LatticeLog& lattice) {
  for (const BravaisType& type : lattice.types) {
    LatticeRecord& rec = chosen_record(lattice, type);
    // Working on a copy keeps the cell as read, so both can be printed and a repeated call starts
    // from the same values.
    std::memcpy(rec.constrained_cell, rec.cell, sizeof rec.cell);
    rec.constrained = 1;
    normalize_cell(type.symbol[0], rec.constrained_cell);
  }
}

std::string write_shorter_sum(const LatticeLog& lattice) {
  std::string out;
  char buf[128];
  for (const BravaisType& type : lattice.types) {
    const LatticeRecord& rec = chosen_record(lattice, type);
    if (rec.penalty > NO_SOLUTION_PENALTY) {
      out += type.description;
      out += ":         : NO Solution for this system.\n\n\n";
    } else {
      std::snprintf(buf, sizeof buf, "%s:%8.2f : ", type.description,
                    static_cast<double>(rec.penalty));
      out += buf;
      append_cell_line(out, rec.cell, "\n");
    }
    if (rec.constrained) {
      out.append(31, ' ');
      append_cell_line(out, rec.constrained_cell, "\n\n");
    }
  }
  return out;
}

// Before find_lowest_bravais_goof has run, this returns the default character of the row.
int get_brav_latt_no(const LatticeLog& lattice, const char* symbol) {
  for (const BravaisType& type : lattice.types)
    if (std::strncmp(type.symbol, symbol, 2) == 0) return type.character;
  return -1;
}

// The rP row carries -1 as its own code, so that result alone does not tell an unknown symbol from
// rP.
int get_brav_analyse_no(const LatticeLog& lattice, const char* symbol) {
  for (const BravaisType& type : lattice.types)
    if (std::strncmp(type.symbol, symbol, 2) == 0) return type.code;
  return -1;
}

}  // namespace kyp
