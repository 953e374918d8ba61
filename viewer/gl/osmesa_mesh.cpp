#include "gl/osmesa_mesh.hpp"

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <cmath>

namespace viewer {

namespace {

// The one context of the process and its colour buffer.
struct Offscreen {
  OSMesaContext ctx = nullptr;
  std::vector<std::uint8_t> rgba;
  bool failed = false;
};
Offscreen& offscreen() {
  static Offscreen o;
  return o;
}

// A display pixel as a colour the renderer can shade and give back: its
// place on the ramp in red (so that smooth shading runs along the ramp),
// or, for a pixel off the ramp (the overflow colour), the pixel itself in
// red with green set.
struct Encoder {
  std::array<int, 256> ramp_index{};
  explicit Encoder(const GlMeshInput& in) {
    ramp_index.fill(-1);
    for (int i = in.ncolors - 1; i >= 0; --i)
      if (in.ramp && in.ramp[i] < 256) ramp_index[in.ramp[i]] = i;
  }
  void colour(std::uint8_t pixel) const {
    const int i = ramp_index[pixel];
    if (i >= 0)
      glColor3ub(static_cast<GLubyte>(i), 0, 0);
    else
      glColor3ub(pixel, 255, 0);
  }
};

}  // namespace

bool osmesa_render_mesh(const GlMeshInput& in, std::vector<std::uint8_t>& picture,
                        std::string& error) {
  Offscreen& o = offscreen();
  if (in.W < 1 || in.H < 1 || in.nx < 2 || in.ny < 2 || !in.data || !in.colours) {
    error = "no region to draw";
    return false;
  }
  if (!o.ctx && !o.failed) {
    o.ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    o.failed = o.ctx == nullptr;
  }
  if (!o.ctx) {
    error = "no off-screen OpenGL context (OSMesa)";
    return false;
  }
  o.rgba.assign(static_cast<std::size_t>(in.W) * in.H * 4, 0);
  if (!OSMesaMakeCurrent(o.ctx, o.rgba.data(), GL_UNSIGNED_BYTE, in.W, in.H)) {
    error = "the off-screen OpenGL context cannot be made current";
    return false;
  }
  const Encoder enc(in);
  glViewport(0, 0, in.W, in.H);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glDisable(GL_DITHER);
  glDisable(GL_BLEND);
  glShadeModel(in.lines ? GL_SMOOTH : GL_FLAT);
  glEnable(GL_DEPTH_TEST);
  glLineWidth(1.5f);
  glClearColor(0, 0, 0, 1);  // the first ramp cell
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // the arcball's matrix with the view's shift, the scales, the height box
  const std::array<double, 9>& v = in.view;
  GLdouble m[16] = {v[0], v[1], v[2], 0, v[3], v[4], v[5], 0, v[6], v[7], v[8], 0, 0, 0, 0, 1};
  m[12] += -static_cast<double>(in.delta_x) / (4.0 * in.nx - 4);
  m[13] += static_cast<double>(in.delta_y) / (4.0 * in.ny - 4);
  glMultMatrixd(m);
  const double O = static_cast<double>(in.delta_scale) / in.H + 1;
  glScaled(O, -O, std::pow(10.0, 2.0 * in.delta_zscale / in.H));
  const double zmax = std::max(in.imax, 1);
  glOrtho(0, in.nx - 1, 0, in.ny - 1, -zmax, zmax);
  const auto node = [&](int i, int j) {
    const std::size_t k = static_cast<std::size_t>(j) * in.nx + i;
    enc.colour(in.colours[k]);
    glVertex3i(i, j, in.data[k]);
  };
  if (in.lines) {
    glBegin(GL_LINES);
    for (int j = 1; j < in.ny; ++j)
      for (int i = 0; i < in.nx; ++i) {
        node(i, j);
        node(i, j - 1);
      }
    for (int i = 1; i < in.nx; ++i)
      for (int j = 0; j < in.ny; ++j) {
        node(i, j);
        node(i - 1, j);
      }
    glEnd();
  } else {
    for (int j = 1; j < in.ny; ++j) {
      glBegin(GL_QUAD_STRIP);
      for (int i = 0; i < in.nx; ++i) {
        node(i, j);
        node(i, j - 1);
      }
      glEnd();
    }
  }
  glFinish();
  // back to display pixels, top row first (the buffer's first row is the bottom)
  picture.resize(static_cast<std::size_t>(in.W) * in.H);
  const unsigned long first = in.ramp && in.ncolors > 0 ? in.ramp[0] : 0;
  for (int y = 0; y < in.H; ++y) {
    const std::uint8_t* row = o.rgba.data() + static_cast<std::size_t>(in.H - 1 - y) * in.W * 4;
    std::uint8_t* out = picture.data() + static_cast<std::size_t>(y) * in.W;
    for (int x = 0; x < in.W; ++x) {
      const std::uint8_t r = row[4 * x], g = row[4 * x + 1];
      if (g >= 128)
        out[x] = r;
      else if (in.ramp && in.ncolors > 0)
        out[x] = static_cast<std::uint8_t>(in.ramp[std::min<int>(r, in.ncolors - 1)]);
      else
        out[x] = static_cast<std::uint8_t>(first);
    }
  }
  return true;
}

}  // namespace viewer
