// The integration program's keyword input through CONTROL in batch: every
// keyword handler behind the line reader, command files ("@name") and the
// SAVE file read back as input. The input up to the first NUL byte is the
// keyword input; what follows it is the command file "cmd" (so "@cmd" reads
// it). RUN takes a stand-in for the run set-up (the set-up is tested on
// complete inputs). The target works in its scratch folder with an empty
// environment, and skips inputs naming a path ("/"): the handlers that write
// (SAVE, HKLOUT, GENFILE ...) must only ever write scratch files.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/control/control.hpp"
#include "ravelt/control/keywords.hpp"
#include "ravelt/core/errors.hpp"
#include "tests/ravelt/control/keyword_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    const std::string dir = kyp_fuzz::scratch_dir() + "/keywords";
    std::filesystem::create_directories(dir);
    if (chdir(dir.c_str()) != 0) std::abort();
    clearenv();
    return true;
  }();
  (void)ready;
  const std::string_view all = kyp_fuzz::as_text(data, size);
  if (all.find('/') != std::string_view::npos || kyp_fuzz::names_special_file(all)) return 0;
  const std::size_t cut = all.find('\0');
  {
    std::ofstream cmd("cmd", std::ios::binary | std::ios::trunc);
    if (cut != std::string_view::npos) cmd << all.substr(cut + 1);
  }
  std::istringstream in{std::string(all.substr(0, cut))};
  std::ostringstream log, term, out;
  rav::core::Program p;
  rav::control::ControlArgs a;
  p.block<rav::control::RunHooks>().run_setup = keyword_test::frame_only_setup;
  p.units.in = &in;
  p.units.log = &log;
  p.units.term = &term;
  p.units.stdout_ = &out;
  p.units.ONLINE = false;
  try {
    rav::control::CONTROL(p, a);
  } catch (const rav::core::ProgramStop&) {
  } catch (const rav::core::InputError&) {
  }
  return 0;
}
