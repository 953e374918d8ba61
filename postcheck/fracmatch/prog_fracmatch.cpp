/*
 * Switches on the exit-time output check, then hands over to fracmatch_main.
 */
#include "fracmatch.hpp"
#include "lib/common/output_file.hpp"

int main(int argc, char** argv) {
  kyp::check_output_at_exit("fracmatch");
  return kyp::fracmatch::fracmatch_main(argc, argv);
}
