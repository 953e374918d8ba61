// The lattice log written by the Bravais-lattice search in print mode and
// its condensed forms: the summary "bravais.sum" (one line per lattice
// character) and the choice table (the best character of each of the 15
// Bravais types, with the cell constrained to its crystal system).
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace kyp {

// The record table holds one record per "Lattice:" block of a log (44 in a
// complete log) and one more for the derived primitive rhombohedral cell.
inline constexpr int MAX_LATTICE_BLOCKS = 44;
inline constexpr int LATTICE_RECORDS = MAX_LATTICE_BLOCKS + 1;
// Penalty above which a Bravais type counts as having no solution.
inline constexpr float NO_SOLUTION_PENALTY = 999999979.0f;

// One "Lattice:" block of the log.
struct LatticeRecord {
  int character = 0;              // lattice character 1..44
  char symbol[4] = {0, 0, 0, 0};  // two-letter Bravais symbol
  float penalty = 1.0e11f;        // "crit" value; unread records count as no solution
  float matrix[9] = {};           // row i = the i-th matrix line of the block
  float cell[6] = {};             // a, b, c (Angstrom), alpha, beta, gamma (degrees)
  float angles[3] = {};           // rotx, roty, rotz (degrees)
  int constrained = 0;            // 1 once constrained_cell is filled
  float constrained_cell[6] = {};
};

// One row of the Bravais-type table.
struct BravaisType {
  int character;            // chosen lattice character (default until chosen)
  int code;                 // constraint code handed to the matrix-constraint program
  const char* symbol;       // two letters
  const char* description;  // 23 characters, blank-padded
};

// The 15 Bravais types in table order, with their default characters.
std::vector<BravaisType> bravais_type_table();

// A lattice log read into memory, with the choices made from it.
struct LatticeLog {
  std::array<LatticeRecord, LATTICE_RECORDS> records{};
  int count = 0;  // number of blocks read
  std::vector<BravaisType> types = bravais_type_table();
};

// Longest lattice log read (kyp_bravais writes some 20 KB; a device that
// never ends is refused, naming the file).
inline constexpr std::size_t MAX_LATTICE_LOG_BYTES = 16u << 20;

// Reads every "Lattice:" block of an open log. A log with more blocks than
// the table holds throws (naming `path`); a block cut short by the end of
// the file takes the last line read for its missing lines.
void read_bravais_file(std::FILE* log, LatticeLog& lattice, const std::string& path);

// Chooses the character of lowest penalty for each Bravais type (ties keep
// the earlier record). With `derive_rhombohedral` the primitive rhombohedral
// cell is derived from the best hR record into the last record and the rP
// row points at it.
void find_lowest_bravais_goof(LatticeLog& lattice, bool derive_rhombohedral = true);

// Primitive rhombohedral cell (degrees) of an R-centred hexagonal cell.
void rhombohedral_from_hexagonal(const float* hex_cell, float* rh_cell);

// Writes one summary line per block read, in file order.
void write_bravais_summary(std::FILE* out, const LatticeLog& lattice);

// Imposes the crystal system given by `letter` on a cell (degrees).
void normalize_cell(char letter, float* cell);

// Fills the constrained cell of the record chosen by each Bravais type.
void constrain_bravais_cell(LatticeLog& lattice);

// The choice table, one entry per Bravais type, in table order.
std::string write_shorter_sum(const LatticeLog& lattice);

// Chosen character / constraint code of the row whose symbol starts with
// the same two letters, or -1 when no row matches.
int get_brav_latt_no(const LatticeLog& lattice, const char* symbol);
int get_brav_analyse_no(const LatticeLog& lattice, const char* symbol);

}  // namespace kyp
