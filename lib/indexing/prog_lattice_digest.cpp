// lattice_digest bravais.log bravais.sum
//
// Condenses the lattice log of the Bravais-lattice search: writes every
// lattice character to the summary file and prints the best solution of
// each Bravais type, with its cell constrained to the crystal system.
#include <cstdio>
#include <exception>
#include <string>

#include "lattice_error.hpp"
#include "lattice_log.hpp"
#include "lib/common/output_file.hpp"

namespace {

int lattice_digest_main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lattice_digest bravais.log bravais.sum\n");
    return 1;
  }
  kyp::InputText log;
  if (std::string why; !log.open(argv[1], kyp::MAX_LATTICE_LOG_BYTES, why, "bravais.log file",
                                 "MAX_LATTICE_LOG_BYTES")) {
    if (why.compare(0, 12, "cannot open ") == 0)
      std::fprintf(stderr, "lattice_digest: cannot open %s as bravais.log file\n", argv[1]);
    else
      std::fprintf(stderr, "lattice_digest: %s\n", why.c_str());
    return 1;
  }
  kyp::LatticeLog lattice;
  kyp::read_bravais_file(log.get(), lattice, argv[1]);
  if (lattice.count == 0)
    throw kyp::LatticeInputError(argv[1], "no \"Lattice:\" blocks in the lattice log");
  kyp::find_lowest_bravais_goof(lattice);
  // Everything is read and checked before the summary is created.
  kyp::OutputStream sum;
  std::string why;
  if (!sum.open(argv[2], why)) {
    std::fprintf(stderr, "lattice_digest: cannot create %s as bravais.sum file (%s)\n", argv[2],
                 why.c_str());
    return 1;
  }
  kyp::write_bravais_summary(sum.get(), lattice);
  if (!sum.close(why)) {
    std::fprintf(stderr, "lattice_digest: %s as bravais.sum file\n", why.c_str());
    return 1;
  }
  kyp::constrain_bravais_cell(lattice);
  std::printf("%s", kyp::write_shorter_sum(lattice).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("lattice_digest");
  try {
    return lattice_digest_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lattice_digest: %s\n", e.what());
    return 1;
  }
}
