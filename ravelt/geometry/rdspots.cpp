/*
 * Asks for a file name until a file opens or the user gives up, then hands the open stream to
 * read_spot_file, whose status becomes ISTAT.
 */
#include "rdspots.hpp"

#include <cmath>
#include <fstream>

#include "blocks.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/program.hpp"
#include "spot_search_settings.hpp"
#include "spotcom.hpp"
#include "spotfile.hpp"

namespace rav::geometry {

void RDSPOTS(rav::core::Program& p, int& ISTAT) {
  auto& sl = p.block<SpotCom>();
  auto& d = p.block<DetPar>();
  auto& dlg = p.block<rav::core::Dialogs>();
  // step 1
  if (d.YSCALE == 0.0f) d.YSCALE = 1.0f;
  ISTAT = 0;
  sl.NSPT = 0;
  sl.ISIGMIN = 0;
  // step 2: the file name, until a file opens or the user gives up
  std::ifstream in;
  for (;;) {
    std::string name;
    // A dialog that returns false keeps the name already in the spot list, which is then tried.
    if (p.display().VQZDLG(dlg, "Filename:", 400, 400, name)) sl.NAME = name;
    in.open(sl.NAME);
    if (in) break;
    const int b = p.display().qmvf_popup_query(
        dlg, {core::qmvf_string_slot("File not found")},
        {core::qmvf_string_slot("Abort"), core::qmvf_string_slot("Try again")}, 400, 400);
    // Any answer but the second button, "Try again", ends the loop with ISTAT 1 and an empty list.
    if (b != 2) {
      ISTAT = 1;
      return;
    }
  }
  // steps 3-5
  const float w = static_cast<float>(p.block<FilmCon>().OMEGAF * 180.0 / 3.14159265358979323846);
  ISTAT = read_spot_file(in, sl, p.block<SpotSearchSettings>().SPTNEW, w, d.YSCALE, p.units);
}

}  // namespace rav::geometry
