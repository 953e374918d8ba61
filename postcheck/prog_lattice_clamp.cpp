// lattice_clamp: constrains the orientation matrix of "mxcn.in" to the
// crystal system of its lattice code and writes it to "mxcn.out", both in
// the working directory. The refinement log goes to standard output.
//
// Exit status 0 when "mxcn.out" was written; 1 for unreadable input, an
// unknown lattice code or an unsupported crystal system; 2 when the refinement did not converge (no
// "mxcn.out" is then written, so the caller cannot take the unconstrained
// matrix for a constrained one).
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "analyse.hpp"
#include "output_file.hpp"
#include "mxcn_files.hpp"
#include "lib/common/output_file.hpp"

namespace {

// The program's own failure texts go to its log (standard output, which
// the caller sends to "analyse.out") and to standard error.
int fail(const char* message, int status = 1) {
  std::printf("%s\n", message);
  std::fprintf(stderr, "%s\n", message);
  return status;
}

int lattice_clamp_main() {
  std::ifstream in("mxcn.in");
  if (!in) return fail(" lattice_clamp: Cannot open mxcn.in");
  std::ostringstream text;
  text << in.rdbuf();
  const kyp::postcheck::MxcnInput input = kyp::postcheck::parse_mxcn_in(text.str(), "mxcn.in");
  // An unknown code would pass the matrix through unconstrained.
  if (!kyp::postcheck::known_lattice_code(input.code)) {
    const std::string msg = " lattice_clamp: lattice code " + std::to_string(input.code) +
                            " of mxcn.in names no crystal system (-1 or 10 to 79); mxcn.out "
                            "not written";
    return fail(msg.c_str());
  }

  float out[9], cell[6];
  if (!kyp::postcheck::ANALYSE_SUB(input.matrix.data(), out, cell, input.code))
    return fail(" lattice_clamp: the refinement did not converge; mxcn.out not written", 2);
  // Written under a temporary name and renamed, so "mxcn.out" is whole or absent.
  std::string rows;
  for (int r = 0; r < 3; ++r) rows += kyp::postcheck::format_mxcn_row(out + 3 * r);
  if (!kyp::write_file_replacing("mxcn.out", rows))
    return fail(" lattice_clamp: Cannot create mxcn.out");
  return 0;
}

}  // namespace

int main() {
  kyp::check_output_at_exit("lattice_clamp");
  try {
    return lattice_clamp_main();
  } catch (const kyp::postcheck::ClampStop& stop) {
    std::fflush(stdout);
    std::fprintf(stderr, "STOP %s statement executed\n", stop.what());
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lattice_clamp: %s\n", e.what());
    return 1;
  }
}
