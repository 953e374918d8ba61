// kyp_merge_setup <parameter file> [control file]
#include "setup.hpp"

int main(int argc, char** argv) { return kyp::scaling::setup::kyp_merge_setup_main(argc, argv); }
