// ccp4_script: the csh fragment running sortmtz and scala on the runs.
#pragma once

#include <string>

#include "setup.hpp"

namespace kyp::scaling::setup {

struct ScriptResult {
  std::string text;
  bool single_run = false;  // no run list: the four-line script
};

// The script for the parameter records (the start scale factors are
// prepared on the way; `p` may get Scale_Start "default" written back).
// Throws SetupStop with the message to print.
ScriptResult ccp4_script_text(Params& p);

int ccp4_script_main(int argc, char** argv);

}  // namespace kyp::scaling::setup
