// ccp4_script <parameter file> [script file]
#include "ccp4_script.hpp"
#include "lib/common/output_file.hpp"

int main(int argc, char** argv) {
  kyp::check_output_at_exit("ccp4_script");
  return kyp::scaling::setup::ccp4_script_main(argc, argv);
}
