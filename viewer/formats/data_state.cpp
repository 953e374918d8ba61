/*
 * Creates the data state on first request and records the working directory, or "." on failure.
 */
#include "formats/data_state.hpp"

#include <unistd.h>

namespace viewer {

DataState::DataState() {
  char cwd[4096];
  run_dir = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
}

DataState& data_state(ViewerContext& ctx) {
  if (!ctx.data) ctx.data = std::make_shared<DataState>();
  return *ctx.data;
}

}  // namespace viewer
