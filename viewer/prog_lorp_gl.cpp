// lorp_gl: the image viewer with the OpenGL mesh view.
#include <GL/glx.h>

#include "startup/lorp_main.hpp"
#ifdef SUITE_HAVE_OSMESA
#include "gl/osmesa_mesh.hpp"
#endif
#include "lib/common/output_file.hpp"

namespace {

// A colour-index GLX visual on the viewer's 8-bit visual.
bool colour_index_glx(Display* d, int screen, unsigned long visual_id) {
  int error_base, event_base;
  if (!glXQueryExtension(d, &error_base, &event_base)) return false;
  XVisualInfo tmpl{};
  tmpl.screen = screen;
  tmpl.visualid = visual_id;
  int n = 0;
  // n stays 0 when nothing matches, so the loop is skipped and a null list is not read.
  XVisualInfo* vi = XGetVisualInfo(d, VisualScreenMask | VisualIDMask, &tmpl, &n);
  bool ok = false;
  for (int i = 0; i < n && !ok; ++i) {
    // The starting values count as unsuitable, and glXGetConfig returns 0 on success, so a failed
    // query cannot accept the visual.
    int use_gl = 0, rgba = 1;
    if (glXGetConfig(d, &vi[i], GLX_USE_GL, &use_gl) == 0 &&
        glXGetConfig(d, &vi[i], GLX_RGBA, &rgba) == 0)
      ok = use_gl && !rgba;
  }
  if (vi) XFree(vi);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("lorp_gl");
#ifdef SUITE_HAVE_OSMESA
  // The visual test and the mesh renderer are handed over as functions; without OSMesa the
  // renderer argument is left to its default.
  return viewer::lorp_main(argc, argv, true, colour_index_glx, viewer::osmesa_render_mesh);
#else
  return viewer::lorp_main(argc, argv, true, colour_index_glx);
#endif
}
