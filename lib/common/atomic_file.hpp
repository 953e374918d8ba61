// Whole-file output (write_file_replacing, write_output_file): declared with
// the suite's other output routines.
#pragma once

#include "output_file.hpp"
