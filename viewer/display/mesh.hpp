// The magnifier's mesh display: the region as a surface of nodes whose
// height is the intensity, seen through the arcball's view rotation
// (Shoemake, "ARCBALL: a user interface for specifying three-dimensional
// orientation using a mouse", Graphics Interface 1992), projected
// orthographically into row and column polylines.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

inline constexpr int MAX_MESH_NODES = 83488;

struct Quat {
  double x = 0, y = 0, z = 0, w = 1;
};

// A point of the arcball (w 0).
struct BallPoint {
  double x = 0, y = 0, z = 0, w = 0;
};

// View state of the mesh.
struct MeshState {
  std::array<double, 9> viewmat{};  // row by row
  int mesh_delta_x = 0, mesh_delta_y = 0, mesh_delta_scale = 0, mesh_delta_zscale = 0;
  int last_height = 0;
  std::vector<std::int16_t> spos;        // projected nodes, (x, y) pairs row by row
  std::vector<std::int16_t> mesh_lines;  // rows of nx nodes, then columns of ny nodes
  Quat q_now, q_down;
  BallPoint v_now, v_down;  // the pointer on the ball now and where the drag began
  bool dragging = false;
};

// Both scales follow a change of the window height H (rescaled by the new
// height over the last one) and stay at least -H.
void follow_height(MeshState& mesh, int H);

Quat Qt_Conj(const Quat& q);
Quat Qt_Mul(const Quat& l, const Quat& r);
// Row-major 4 x 4; y is negated first unless `use_gl`.
void Qt_ToMatrix(Quat q, bool use_gl, double m[16]);

// The start orientation and viewmat.
void init_arcball(MeshState& mesh, bool use_gl);

// Projects the region (nx x ny values) for a window of W x H; false (with a
// message) when it holds more than MAX_MESH_NODES nodes.
bool make_mesh(MeshState& mesh, const std::int32_t* data, int nx, int ny, int W, int H,
               int magnification);
void convert_to_xdrawlines(MeshState& mesh, int nx, int ny);

// The context's mesh state, made (with init_arcball) on first use.
MeshState& mesh_state(ViewerContext& ctx);

}  // namespace viewer
