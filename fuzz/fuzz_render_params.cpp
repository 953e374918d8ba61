// The physical renderer's parameter-file parser (parse_render_params), and
// the written-back parameters read again.
#include "input_helpers.hpp"
#include "tools/render/render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const kyp::render::RenderParams p =
        kyp::render::parse_render_params(std::string(kyp_fuzz::as_text(data, size)), "fuzz input");
    (void)kyp::render::parse_render_params(kyp::render::format_render_params(p), "written back");
  } catch (const kyp::sim::SimulationError&) {
  }
  return 0;
}
