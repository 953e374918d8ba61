// The integration program's matrix file of a simulated run's truth: A
// (lambda P U B in ravelt's frame), no missets, U with its rows relabelled
// into ravelt's frame (X, Y, Z) = (z, x, y), the cell. `scale` lengthens
// the cell (and shortens A) by that factor, for runs started off the truth.
#pragma once

#include <string>

#include "lib/common/matrix_file.hpp"
#include "tools/simulate.hpp"

namespace suite_test {

inline bool write_truth_matrix(const std::string& path, const kyp::sim::Truth& t, double scale = 1.0) {
  const kyp::sim::Mat3 a = kyp::sim::integration_amat(t);
  kyp::MatrixFile m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const auto k = static_cast<std::size_t>(3 * i + j);
      m.a[k] = static_cast<float>(a[i][j] / scale);
      m.u[k] = static_cast<float>(t.u[(i + 2) % 3][j]);
    }
  for (int i = 0; i < 6; ++i)
    m.cell[static_cast<std::size_t>(i)] =
        static_cast<float>(t.params.cell[static_cast<std::size_t>(i)] * (i < 3 ? scale : 1.0));
  return kyp::write_matrix_file(path, m);
}

}  // namespace suite_test
