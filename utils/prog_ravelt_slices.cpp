// ravelt_slices npartitions slow_pix_size fast_pix_size slow_npix fast_npix
//
// Prints the integration program's PROFILE keyword line that cuts the
// detector into n x n profile regions: n + 1 boundaries (mm) along each
// axis, the last one a millimetre beyond the edge. No line end.
#include <cstdio>
#include <string>

#include "util_common.hpp"

namespace {

using namespace kyp::utils;

const char* const USAGE =
    "Usage: ravelt_slices npartitions slow_pix_size fast_pix_size slow_npix fast_npix\n";

void print_lines(int n, double size) {
  for (int i = 0; i <= n; ++i) {
    int v = truncate_to_int(static_cast<double>(i) * size / n + 0.2, "profile boundary");
    if (i == n) ++v;
    std::printf(" %d", v);
  }
}

int ravelt_slices_main(int argc, char** argv) {
  std::optional<int> n, ns, nf;
  std::optional<double> ps, pf;
  if (argc >= 6) {
    n = parse_int(argv[1]);
    ps = parse_double(argv[2]);
    pf = parse_double(argv[3]);
    ns = parse_int(argv[4]);
    nf = parse_int(argv[5]);
  }
  if (!n || !ps || !pf || !ns || !nf || *n < 1) {
    std::fprintf(stderr, "%s", USAGE);
    return 1;
  }
  const double xsize = *ps * *ns, ysize = *pf * *nf;
  // Both lines are checked before anything is printed.
  truncate_to_int(xsize + 1.2, "slow extent");
  truncate_to_int(ysize + 1.2, "fast extent");
  std::printf("PROFILE XLINES");
  print_lines(*n, xsize);
  std::printf(" YLINES");
  print_lines(*n, ysize);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("ravelt_slices", argc, argv, ravelt_slices_main);
}
