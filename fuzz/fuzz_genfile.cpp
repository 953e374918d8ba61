// The generate-file readers of the integration program on a file made from
// the bytes: FINDPACK (packs of a rotation run, then OVERLAP2 marking the
// pack just read) when the first byte is even, PSTART, PFINDPACK and the
// read of the previous film's intensities (a precession file, with a small
// film constants file) when it is odd. A
// damaged file ends in ProgramStop, never in exit(); pack counts are checked
// against the list's limit and the file's length.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/genfile.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/reflist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::string constants = [] {
    const std::string path = kyp_fuzz::scratch_dir() + "/PRAVELTDAT";
    std::ofstream(path) << "film constants\n 1.0 0.2 3.5 0.01 7.0\n 2000 1500\n";
    setenv("PRAVELTDAT", path.c_str(), 1);
    return path;
  }();
  const std::string& path = kyp_fuzz::write_input(data + 1, size - 1, ".gen");
  rav::core::Program p;
  std::ostringstream log;
  std::istringstream no_input;
  p.units.log = &log;
  p.units.in = &no_input;
  try {
    if ((data[0] & 1) == 0) {
      if (!p.block<rav::geometry::GenFile>().open(path, false)) return 0;
      for (int image : {1, 2, 1}) {
        int found = image, nfilm = 0, jpack = 0;
        const int head = p.block<rav::geometry::GenPar>().IPACKHEAD;
        rav::geometry::FINDPACK(p, found, 0, nfilm, jpack, 1, 0, 0, 3);
        if (found < 0) break;
        auto& ov = p.block<rav::geometry::OverlapList>();
        ov.HKLPOVL = {rav::geometry::pack_hkl(1, 2, 3), rav::geometry::pack_hkl(0, 0, 1)};
        ov.NPOVL = 2;
        rav::geometry::OVERLAP2(p, head);
      }
    } else {
      std::string title, ident;
      rav::geometry::PSTART(p, path, title, ident);
      for (int n = 0; n < 3; ++n) {
        int wanted = n + 1, nfgen = 0, counter = n;
        rav::geometry::PFINDPACK(p, wanted, 0, nfgen, counter, 1, 0);
        if (wanted == -1) break;
        // the pack's intensities of the film before, as a later film of a
        // block accumulating its profiles takes them
        auto& g = p.block<rav::geometry::GenPar>();
        g.FILM = 2 + n % 2;
        (void)rav::geometry::read_previous_film(p);
        g.FILM = 1;
      }
    }
  } catch (const rav::core::ProgramStop&) {
  } catch (const rav::core::InputError&) {
  }
  return 0;
}
