/*
 * Puts the shared spot list into a file by one of two routes, chosen by the incoming ISTAT: a
 * stream the caller owns, or a file the user names in a dialog, asked again after a failed open
 * unless the user aborts. Both end in write_spot_file, whose false return sets ISTAT to 1.
 */
#include "wrspots.hpp"

#include <fstream>
#include <ostream>

#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/spotfile.hpp"

namespace rav::autoindex {

void WRSPOTS(rav::core::Program& p, int& ISTAT, std::ostream* open_file) {
  auto& sl = p.block<rav::geometry::SpotCom>();
  const bool formatted = p.block<rav::geometry::SpotSearchSettings>().SPTNEW;
  if (ISTAT != 0) {
    // step 2: the header from the current geometry
    if (open_file == nullptr) {
      ISTAT = 1;
      return;
    }
    rav::geometry::spot_file_header(p, sl);
    if (!rav::geometry::write_spot_file(*open_file, sl, formatted, true, p.units)) ISTAT = 1;
    return;
  }
  // step 1: the file-name dialog
  auto& dlg = p.block<rav::core::Dialogs>();
  std::ofstream out;
  for (;;) {
    std::string name = sl.NAME;
    std::string typed;
    if (p.display().VQZDLG(dlg, "Filename [" + sl.NAME + "] ", 400, 400, typed)) name = typed;
    if (!name.empty()) out.open(name);
    // A failed open leaves the stream false and a later successful one clears that state, so one
    // object serves each retry.
    if (out) break;
    const int b = p.display().qmvf_popup_query(
        dlg, {core::qmvf_string_slot("Cannot open output file"), core::qmvf_string_slot(" ")},
        {core::qmvf_string_slot("Try again"), core::qmvf_string_slot("Abort")}, 400, 400);
    if (b != 1) {
      ISTAT = 1;
      return;
    }
  }
  if (!rav::geometry::write_spot_file(out, sl, formatted, false, p.units)) ISTAT = 1;
}

}  // namespace rav::autoindex
