#include "formats/data_state.hpp"

namespace viewer {

DataState& data_state(ViewerContext& ctx) {
  if (!ctx.data) ctx.data = std::make_shared<DataState>();
  return *ctx.data;
}

}  // namespace viewer
