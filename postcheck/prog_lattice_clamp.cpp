// lattice_clamp: constrains the orientation matrix of "mxcn.in" to the
// crystal system of its lattice code and writes it to "mxcn.out", both in
// the working directory. The refinement log goes to standard output.
//
// Exit status 0 when "mxcn.out" was written; 1 for unreadable input or an
// unsupported crystal system; 2 when the refinement did not converge (no
// "mxcn.out" is then written, so the caller cannot take the unconstrained
// matrix for a constrained one).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "analyse.hpp"
#include "mxcn_files.hpp"

namespace {

int lattice_clamp_main() {
  std::ifstream in("mxcn.in");
  if (!in) {
    std::printf(" lattice_clamp: Cannot open mxcn.in\n");
    std::fprintf(stderr, " lattice_clamp: Cannot open mxcn.in\n");
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const kyp::postcheck::MxcnInput input = kyp::postcheck::parse_mxcn_in(text.str(), "mxcn.in");

  float out[9], cell[6];
  if (!kyp::postcheck::ANALYSE_SUB(input.matrix.data(), out, cell, input.code)) {
    std::printf(" lattice_clamp: the refinement did not converge; mxcn.out not written\n");
    std::fprintf(stderr, "lattice_clamp: the refinement did not converge; mxcn.out not written\n");
    return 2;
  }
  // Written under a temporary name and renamed, so "mxcn.out" is whole or absent.
  const std::string tmp = "mxcn.out.tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    std::printf(" lattice_clamp: Cannot create mxcn.out\n");
    std::fprintf(stderr, " lattice_clamp: Cannot create mxcn.out\n");
    return 1;
  }
  for (int r = 0; r < 3; ++r) std::fputs(kyp::postcheck::format_mxcn_row(out + 3 * r).c_str(), f);
  std::error_code ec;
  if (std::fclose(f) != 0 || (std::filesystem::rename(tmp, "mxcn.out", ec), ec)) {
    std::filesystem::remove(tmp, ec);
    std::printf(" lattice_clamp: Cannot create mxcn.out\n");
    std::fprintf(stderr, " lattice_clamp: Cannot create mxcn.out\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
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
