// kyp_merge_setup's companion defaults: the command folder's
// "kyp_merge.defaults" (here the input, the folder given by KYPCOMDIR) with
// the parameter file's choices applied to its refinement cycles.
#include <cstdlib>
#include <fstream>

#include "input_helpers.hpp"
#include "scaling/setup/setup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool env = [] {
    setenv("KYPCOMDIR", kyp_fuzz::scratch_dir().c_str(), 1);
    return true;
  }();
  (void)env;
  {
    std::ofstream out(kyp_fuzz::scratch_dir() + "/kyp_merge.defaults", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static kyp::scaling::setup::Params plain, chosen = [] {
    kyp::scaling::setup::Params p;
    p.set("Scale_Mode", "0");
    p.set("Bfac_Mode", "0");
    p.set("Max_Ref_Cycles", "7");
    return p;
  }();
  (void)kyp::scaling::setup::companion_text(plain);
  (void)kyp::scaling::setup::companion_text(chosen);
  return 0;
}
