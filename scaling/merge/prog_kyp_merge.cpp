#include "kyp_merge.hpp"

int main(int argc, char** argv) { return kyp::scaling::kyp_merge_main(argc, argv); }
