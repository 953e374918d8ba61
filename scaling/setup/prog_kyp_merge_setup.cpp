// kyp_merge_setup <parameter file> [control file]
#include "setup.hpp"
#include "lib/common/output_file.hpp"

int main(int argc, char** argv) {
  kyp::check_output_at_exit("kyp_merge_setup");
  return kyp::scaling::setup::kyp_merge_setup_main(argc, argv);
}
