// The processing-parameter panel "Processing params" (handle 3): the cell,
// missetting angles, beam and detector parameters, pick area, display
// thresholds, resolution, spot-search parameters and four switches, in one
// column of 50 rows. VQZPAR creates it once and refreshes its values; VQZPIN
// reads one edit, checks it, stores it in the program's blocks and reports
// what the session has to redo.
//
//   PanelValues v{...};                  // the session's missets, distance ...
//   VQZPAR(p, v);
//   ... the library reports input from object 3 ...
//   PanelChanges ch;
//   VQZPIN(p, v, mode, image_display, ch);
//   if (ch.refresh) VQZPAR(p, v);
#pragma once

#include <array>
#include <string>

#include "dispcom.hpp"
#include "ravelt/core/program.hpp"

namespace rav::display {

// Values the session keeps itself and shows in the panel.
struct PanelValues {
  std::array<float, 3> missets{};  // missetting angles in the frame of the image's phi (degrees)
  float distance = 0.0f;           // crystal-to-detector distance (mm)
  float swing = 0.0f;              // detector swing angle (degrees)
  float wavelength = 0.0f;         // Angstrom
};

// Rows of the panel.
inline constexpr int PANEL_ROWS = 50;

// Fortran-style fixed fields: F w.d and I w (asterisks when the value does
// not fit).
std::string fortran_f(double v, int w, int d);
std::string fortran_i(long v, int w);

// The text a row shows now (its formatted value; blank for headers and
// switches).
std::string panel_value(core::Program& p, const PanelValues& v, int item);

void VQZPAR(core::Program& p, const PanelValues& v);

// `mode` is the session mode (4 after an image's refinement, 5 after
// integration with bad spots); `image_display` is set when the display runs
// without a processing run.
void VQZPIN(core::Program& p, PanelValues& v, int mode, bool image_display, PanelChanges& ch);

// The item and the text of one edit, as VQZPIN reads them from the panel.
struct PanelEdit {
  int item = 0;
  std::string text;
};
// Applies one edit as VQZPIN does after reading it from the panel.
void apply_panel_edit(core::Program& p, PanelValues& v, int mode, bool image_display,
                      const PanelEdit& e, PanelChanges& ch);

}  // namespace rav::display
