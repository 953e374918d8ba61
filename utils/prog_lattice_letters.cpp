// lattice_letters centring crystal-system
//
// Prints the two-letter lattice symbol of the integration program: the
// crystal system's letter (a, m, o, t, h, r, c; TRIGONAL gives r for an R
// centring, else h) followed by the centring letter, without a line end.
// An unknown system name prints nothing (status 1).
#include <cstdio>
#include <cstring>
#include <string>

#include "util_common.hpp"

namespace {

using kyp::utils::UtilError;

int lattice_letters_main(int argc, char** argv) {
  if (argc != 3) throw UtilError("usage: lattice_letters centring crystal-system");
  const char* centring = argv[1];
  const char* system = argv[2];
  if (centring[0] == '\0') throw UtilError("the centring letter is empty");
  static constexpr const char* systems[] = {"TRICLINIC",  "MONOCLINIC", "ORTHORHOMBIC",
                                            "TETRAGONAL", "HEXAGONAL",  "RHOMBOHEDRAL",
                                            "CUBIC"};
  static constexpr char letters[] = "amothrc";
  char letter = '\0';
  for (int i = 0; i < 7; ++i)
    if (std::strcmp(system, systems[i]) == 0) letter = letters[i];
  if (letter == '\0' && std::strcmp(system, "TRIGONAL") == 0)
    letter = (std::strcmp(centring, "R") == 0 || std::strcmp(centring, "r") == 0) ? 'r' : 'h';
  if (letter == '\0') throw UtilError(std::string("unknown crystal system \"") + system + "\"");
  std::printf("%c%c", letter, centring[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kyp::utils::run_utility("lattice_letters", argc, argv, lattice_letters_main);
}
