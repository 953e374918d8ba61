/*
 * Calls check_output_at_exit before the driver, whose result becomes the exit status.
 */
#include "kyp_merge.hpp"
#include "lib/common/output_file.hpp"

int main(int argc, char** argv) {
  kyp::check_output_at_exit("kyp_merge");
  return kyp::scaling::kyp_merge_main(argc, argv);
}
