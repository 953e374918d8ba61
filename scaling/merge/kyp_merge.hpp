// The scaling program's driver: `kyp_merge control-file log-file` (log "S":
// standard output). Returns the exit status.
#pragma once

namespace kyp::scaling {

int kyp_merge_main(int argc, char** argv);

}  // namespace kyp::scaling
