// Display start-up, image drawing, keyword input and shutdown: DSPINI sets
// the display state up once and lays the window out, DSPIMG (with DSPRNG for
// the contrast range) makes the image object of the image in memory, DSPPIK
// lists the pixels round a pick, DSPKEY reads keyword lines through the
// keyword interpreter without leaving the display, DSPDEL closes every
// display object. DSPMOD sets the image-state flag.
#pragma once

#include <string>

#include "ravelt/core/program.hpp"

namespace rav::display {

// `mode` is the display mode (the session passes 1); nrec and len the size
// of the image in memory.
void DSPINI(core::Program& p, int mode, int nrec, int len);
void DSPMOD(core::Program& p, int mode);

// Draws the current image unless it is the one last drawn. Returns 0 when
// the view was made, 1 when the range was set and the image not drawn, -1
// when nothing was done.
int DSPIMG(core::Program& p);

// The contrast range of the current image: from its smallest non-zero value
// to that plus four times (mean - smallest) over the non-zero pixels, at
// least one count wide.
void DSPRNG(core::Program& p);

// The pixel values round pixel (X, Y) in text window 2.
void DSPPIK(core::Program& p, int X, int Y);

// Keyword input at the terminal while the display is up: `open_window`
// opens text window 1 for it, `show_text` writes the instructions; the
// backstop circle is drawn again afterwards. `first_pack` is handed to the
// keyword interpreter.
void DSPKEY(core::Program& p, bool open_window, bool show_text, int first_pack);

// Closes the display.
void DSPDEL(core::Program& p);

}  // namespace rav::display
