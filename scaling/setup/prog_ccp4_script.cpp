// ccp4_script <parameter file> [script file]
#include "ccp4_script.hpp"

int main(int argc, char** argv) { return kyp::scaling::setup::ccp4_script_main(argc, argv); }
