// lattice_digest bravais.log bravais.sum
//
// Condenses the lattice log of the Bravais-lattice search: writes every
// lattice character to the summary file and prints the best solution of
// each Bravais type, with its cell constrained to the crystal system.
#include <cstdio>
#include <exception>

#include "lattice_error.hpp"
#include "lattice_log.hpp"

namespace {

int lattice_digest_main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lattice_digest bravais.log bravais.sum\n");
    return 1;
  }
  std::FILE* log = std::fopen(argv[1], "r");
  if (!log) {
    std::fprintf(stderr, "lattice_digest: cannot open %s as bravais.log file\n", argv[1]);
    return 1;
  }
  kyp::LatticeLog lattice;
  try {
    kyp::read_bravais_file(log, lattice, argv[1]);
  } catch (...) {
    std::fclose(log);
    throw;
  }
  std::fclose(log);
  if (lattice.count == 0)
    throw kyp::LatticeInputError(argv[1], "no \"Lattice:\" blocks in the lattice log");
  kyp::find_lowest_bravais_goof(lattice);
  // Everything is read and checked before the summary is created.
  std::FILE* sum = std::fopen(argv[2], "w");
  if (!sum) {
    std::fprintf(stderr, "lattice_digest: cannot create %s as bravais.sum file\n", argv[2]);
    return 1;
  }
  kyp::write_bravais_summary(sum, lattice);
  if (std::fclose(sum) != 0) {
    std::fprintf(stderr, "lattice_digest: cannot write %s as bravais.sum file\n", argv[2]);
    return 1;
  }
  kyp::constrain_bravais_cell(lattice);
  std::printf("%s", kyp::write_shorter_sum(lattice).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return lattice_digest_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lattice_digest: %s\n", e.what());
    return 1;
  }
}
