// The standard-profile file reader RDPROF on arbitrary bytes: a file that is
// not a profile file of this layout must end in the fatal report, never in a
// crash or a read outside the records.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "input_helpers.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/integrate/prffile.hpp"
#include "ravelt/integrate/profstore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string base = kyp_fuzz::scratch_dir() + "/fz";
  {
    std::ofstream out(kyp_fuzz::scratch_dir() + "/FZ_001.PRF", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  setenv("PROFILE", base.c_str(), 1);
  rav::core::Program prog;
  std::ostringstream log;
  prog.units.log = &log;
  auto& lay = prog.block<rav::integrate::ProfileLayout>();
  lay.NXLINES = lay.NYLINES = 3;
  lay.NPBOX = 4;
  for (int k = 1; k <= 4; ++k) {
    lay.genuine[static_cast<std::size_t>(k)] = true;
    lay.NX[static_cast<std::size_t>(k)] = lay.NY[static_cast<std::size_t>(k)] = 9;
  }
  try {
    rav::integrate::RDPROF(prog);
  } catch (const rav::core::ProgramStop&) {
  }
  return 0;
}
