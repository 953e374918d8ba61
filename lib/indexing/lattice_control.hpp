// Control input of the lattice-search program: one keyword a line,
// keyword in the first column, case-insensitive; empty lines and lines
// whose first word starts with "#" are ignored.
//
//   OMFILE <file>     orientation-matrix file to search (case kept)
//   MODE [COMPARE]    COMPARE selects mode 0, any other value (or none) 1
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kyp::lattice_control {

struct LatticeControl {
  std::int16_t mode = 1;  // 0 compare mode, 1 otherwise
  std::string omfile;     // OM file name, empty when not given
};

// Reads the control input at `path`; 1 when read without errors, else 0
// (also for a file that cannot be opened). Messages go to standard output.
int read_control(const char* path, LatticeControl& control);

// Reads the lines of an open control input; same result.
int read_control_do_read(std::FILE* in, LatticeControl& control);

}  // namespace kyp::lattice_control
