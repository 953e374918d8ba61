/*
 * Carries the display from opening to closing, with DisplayState keeping the contrast range, the
 * drawing state and the last image name between calls. DSPINI has to come first: it leaves LOW
 * equal to HIGH, which DSPIMG takes as the request to have DSPRNG work out a range. DispCom's open
 * flags record which display objects exist; DSPIMG consults one before skipping a redraw, and
 * DSPDEL clears them as it deletes.
 */
#include "startup.hpp"

#include <algorithm>
#include <climits>

#include "dispcom.hpp"
#include "dspgeom.hpp"
#include "layer.hpp"
#include "notice.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/control/control.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::display {

namespace {

// ISTART counts records of IYLEN words: ISTART 2 with IYLEN 1000 points 2000 words into IJBA. The
// pointer is borrowed and is lost if IJBA is reallocated.
const std::int16_t* current_image(core::Program& p) {
  auto& pel = p.block<images::ImageState>().pel;
  return pel.IJBA.data() + static_cast<long>(pel.ISTART) * pel.IYLEN;
}

}  // namespace

// The magnitude of IMSTATE is the mode and a minus sign means no image has been drawn yet.
// Changing the mode keeps the sign, so -1 becomes -2, until DSPIMG makes it positive.
void DSPMOD(core::Program& p, int mode) {
  auto& ds = p.block<DisplayState>();
  const int m = mode != 0 ? 1 : 2;
  ds.IMSTATE = ds.IMSTATE < 0 ? -m : m;
}

void DSPINI(core::Program& p, int mode, int nrec, int len) {
  auto& ds = p.block<DisplayState>();
  // The range is reset on the first call only, so it survives DSPDEL and a later reopening.
  if (!ds.initialised) {
    ds.LOW = ds.HIGH = 0;
    ds.IMSTATE = -1;
    ds.TOPVAL = 65535;
    ds.initialised = true;
  }
  DSPMOD(p, mode);
  VQZINI(p, nrec, len);
}

void DSPRNG(core::Program& p) {
  auto& ds = p.block<DisplayState>();
  const auto& pel = p.block<images::ImageState>().pel;
  const std::int16_t* w = current_image(p);
  const long n = static_cast<long>(pel.NREC) * pel.IYLEN;
  long long sum = 0;
  long count = 0;
  int lowest = INT_MAX;
  for (long i = 0; i < n; ++i) {
    // A negative word is a packed value that UNPKPIX must expand before it can enter the sum.
    const int v = w[i] >= 0 ? w[i] : images::UNPKPIX(pel, w[i]);
    if (v == 0) continue;
    sum += v;
    ++count;
    lowest = std::min(lowest, v);
  }
  double mean = 1000.0;
  if (count == 0) {
    p.units.msg(" *** No points in average ***");
  } else {
    mean = static_cast<double>(sum) / static_cast<double>(count);
  }
  ds.LOW = count == 0 ? 1000000 : lowest;
  // With a smallest value of 10 and a mean of 60, HIGH becomes 10 + 4 * 50 = 210.
  ds.HIGH = static_cast<int>(ds.LOW + 4.0 * (mean - ds.LOW));
  // a flat image (all non-zero pixels equal, one of them, or none) still
  // gets a range to be drawn with
  if (ds.HIGH <= ds.LOW) ds.HIGH = ds.LOW + 1;
}

int DSPIMG(core::Program& p) {
  auto& ds = p.block<DisplayState>();
  const auto& img = p.block<images::ImageState>();
  if (img.IMAGENAME == ds.DISPNAME && p.block<DispCom>().IMAGEOPEN) return -1;
  int flag = -1;
  if (ds.LOW == ds.HIGH) {
    DSPRNG(p);
    flag = 1;
    if (ds.LOW == ds.HIGH) return flag;
  }
  VQZBOX(p, 0, "Making image");
  VQZBOX(p, -1, "");
  int done = 0;
  VQZIMG(p, done, current_image(p), ds.TOPVAL, ds.LOW, ds.HIGH, img.IMAGENAME);
  ds.IMSTATE = std::abs(ds.IMSTATE);
  ds.DISPNAME = img.IMAGENAME;
  return 0;
}

void DSPPIK(core::Program& p, int X, int Y) {
  const auto& pel = p.block<images::ImageState>().pel;
  const auto& pick = p.block<PanelSettings>().PICKAREA;
  PIXWIN(p, current_image(p), pel.NREC, pel.IYLEN, {Y, X, pick[0], pick[1]}, X, Y);
}

void DSPKEY(core::Program& p, bool open_window, bool show_text, int first_pack) {
  if (open_window) VQZCIO(p, 0, 79, 10, 200, 200);
  if (show_text) {
    VQZTXT(p, "Give keyworded input at the RAVELT prompt.", 1);
    VQZTXT(p, "Terminate input by typing END or GO.", 3);
  }
  flush_events();
  control::ControlArgs a;
  a.FIRSTTIME = false;
  a.IFIRSTPACK = first_pack;
  a.CALLMODE = 3;
  control::CONTROL(p, a);
  // the backstop shadow, from the values the input may have changed
  VQZDVC(p, B_BACKSTOP);
  const auto& s = p.block<geometry::ScanPar>();
  const auto& d = p.block<geometry::DetPar>();
  // Both coordinates must be non-zero for RCENTRE to count as set; otherwise the detector centre
  // supplies both.
  const bool centre = s.RCENTRE[0] != 0.0f && s.RCENTRE[1] != 0.0f;
  const float cx = 0.01f * (centre ? s.RCENTRE[0] : d.XCEN);
  const float cy = 0.01f * (centre ? s.RCENTRE[1] : d.YCEN);
  DSPCIR(p, cx, cy, 0.01f * s.RMIN, C_RED);
  if (open_window) VQZCIO(p, 1, 0, 0, 0, 0);
}

void DSPDEL(core::Program& p) {
  auto& dc = p.block<DispCom>();
  p.run.DISPACTIVE = false;
  // Deletes an object only if its flag says it is open, then clears the flag, so a repeated DSPDEL
  // does not delete a handle twice.
  auto del = [](bool& flag, int handle) {
    if (!flag) return;
    qmv::qmv_delete_view_object(handle);
    flag = false;
  };
  del(dc.MENUOPEN, H_MENU);
  del(dc.PANELOPEN, H_PANEL);
  del(dc.NOTICEOPEN, H_NOTICE);
  del(dc.IMAGEOPEN, H_IMAGE);
  del(dc.TEXT1OPEN, H_TEXT1);
  del(dc.TEXT2OPEN, H_TEXT2);
  del(dc.TEXT3OPEN, H_TEXT3);
  // the filler and the status boxes go with the window, and so do their flags
  del(dc.FILLEROPEN, H_FILLER);
  del(dc.BOX1SHOWN, H_BOX1);
  del(dc.BOX2SHOWN, H_BOX2);
  if (dc.WINDOWOPEN) {
    const int st = qmv::qmv_delete_view_object(H_WINDOW);
    dc.WINDOWOPEN = false;
    if (st != 0) VQZERR(p, "DSPDEL: FAILED TO QUIT", 1, st);
  }
  flush_events();
  flush_events();
  p.block<DisplayState>().DISPNAME.clear();
}

}  // namespace rav::display
