// The image window's icon: when the window is iconified under the Motif
// window manager, a thumbnail of the image becomes its icon pixmap.
#include <Xm/VendorS.h>
#include <Xm/Xm.h>

#include <vector>

#include "display/icon.hpp"
#include "windows/x_viewer.hpp"

namespace viewer {

namespace {

Pixmap g_icon_pixmap = 0;

void make_icon_pixmap(XState& x) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up || !XmIsMotifWMRunning(x.topLevelShell)) return;
  std::vector<std::uint8_t> picture;
  if (!icon_picture(c, picture)) return;
  Display* d = x.display;
  if (g_icon_pixmap) XFreePixmap(d, g_icon_pixmap);
  const Window root = RootWindowOfScreen(XtScreen(x.topLevelShell));
  g_icon_pixmap = XCreatePixmap(d, root, ICON_WIDTH, ICON_HEIGHT, static_cast<unsigned>(x.mydepth));
  XImage* im = XCreateImage(d, x.myvisual, 8, ZPixmap, 0, reinterpret_cast<char*>(picture.data()),
                            ICON_WIDTH, ICON_HEIGHT, 8, ICON_WIDTH);
  if (im) {
    im->byte_order = MSBFirst;
    im->bitmap_bit_order = MSBFirst;
    XPutImage(d, g_icon_pixmap, x.image_dA_gc, im, 0, 0, 0, 0, ICON_WIDTH, ICON_HEIGHT);
    im->data = nullptr;  // the picture is ours
    XDestroyImage(im);
  }
  XSetForeground(d, x.image_dA_gc, c.col.blackpixel);
  XtVaSetValues(x.topLevelShell, XmNiconPixmap, g_icon_pixmap, nullptr);
}

void i_ss_notify(Widget, XtPointer client, XEvent* e, Boolean*) {
  if (e->type == UnmapNotify) make_icon_pixmap(*static_cast<XState*>(client));
}

}  // namespace

void register_icon_handler(XState& x) {
  XtAddEventHandler(x.topLevelShell, StructureNotifyMask, False, i_ss_notify, &x);
}

}  // namespace viewer
