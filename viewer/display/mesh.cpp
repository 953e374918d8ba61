/*
 * Turns a block of intensities into window coordinates of a rotated surface. init_arcball sets the
 * start rotation, make_mesh projects each value through the first two rows of viewmat into spos,
 * and convert_to_xdrawlines then copies spos into row and column order, so it must run after
 * make_mesh with the same nx and ny. All of it works on one MeshState, which mesh_state creates on
 * first use.
 */
#include "display/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace viewer {

Quat Qt_Conj(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

// The product is not commutative: swapping l and r gives a different rotation.
Quat Qt_Mul(const Quat& l, const Quat& r) {
  Quat q;
  q.w = l.w * r.w - l.x * r.x - l.y * r.y - l.z * r.z;
  q.x = l.w * r.x + l.x * r.w + l.y * r.z - l.z * r.y;
  q.y = l.w * r.y + l.y * r.w + l.z * r.x - l.x * r.z;
  q.z = l.w * r.z + l.z * r.w + l.x * r.y - l.y * r.x;
  return q;
}

// The quaternion is taken by value, so negating y leaves the caller's copy alone. Scaling by 2 / n
// makes a quaternion of other than unit length still give a pure rotation, and an all-zero one
// gives the identity.
void Qt_ToMatrix(Quat q, bool use_gl, double m[16]) {
  if (!use_gl) q.y = -q.y;
  const double n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  const double s = n > 0 ? 2 / n : 0;
  const double xs = q.x * s, ys = q.y * s, zs = q.z * s;
  const double wx = q.w * xs, wy = q.w * ys, wz = q.w * zs;
  const double xx = q.x * xs, xy = q.x * ys, xz = q.x * zs;
  const double yy = q.y * ys, yz = q.y * zs, zz = q.z * zs;
  const double r[16] = {1 - (yy + zz),
                        xy - wz,
                        xz + wy,
                        0,
                        xy + wz,
                        1 - (xx + zz),
                        yz - wx,
                        0,
                        xz - wy,
                        yz + wx,
                        1 - (xx + yy),
                        0,
                        0,
                        0,
                        0,
                        1};
  std::copy(r, r + 16, m);
}

void init_arcball(MeshState& mesh, bool use_gl) {
  const Quat q0 = use_gl ? Quat{0, 0, 0, 1} : Quat{-0.4, -0.13, -0.22, 0.88};
  double m[16];
  // viewmat holds the inverse rotation (the conjugate), while q_now and q_down keep q0 itself.
  Qt_ToMatrix(Qt_Conj(q0), use_gl, m);
  mesh.q_now = mesh.q_down = q0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) mesh.viewmat[3 * r + c] = m[4 * r + c];
}

void follow_height(MeshState& mesh, int H) {
  // A last_height of 0 means no height has been seen, so the first call only records H. Going from
  // 400 to 600 turns an offset of 100 into 150.
  if (H != mesh.last_height && mesh.last_height != 0) {
    const float f = static_cast<float>(H) / mesh.last_height;
    mesh.mesh_delta_scale = static_cast<int>(mesh.mesh_delta_scale * f + 0.5f);
    mesh.mesh_delta_zscale = static_cast<int>(mesh.mesh_delta_zscale * f + 0.5f);
  }
  mesh.last_height = H;
  // With the offset held at -H or above, the zoom O in make_mesh cannot drop below 0 and mirror
  // the mesh.
  mesh.mesh_delta_scale = std::max(mesh.mesh_delta_scale, -H);
  mesh.mesh_delta_zscale = std::max(mesh.mesh_delta_zscale, -H);
}

// Both refusals come before any change to the state, so a rejected region leaves the earlier nodes
// in place. H is a divisor and must not be 0.
bool make_mesh(MeshState& mesh, const std::int32_t* data, int nx, int ny, int W, int H,
               int magnification) {
  const long n = static_cast<long>(nx) * ny;
  if (n > MAX_MESH_NODES) {
    std::fprintf(stderr, "Too many points: %ld (Max=%d). nx=%d ny=%d\n", n, MAX_MESH_NODES, nx, ny);
    return false;
  }
  if (n < 1) return false;
  // The mean of a 32-bit sum (wrapping, as it always has, for huge regions).
  std::uint32_t sum = 0;
  for (long i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(data[i]);
  // The sum goes back to signed first, so a negative total gives a negative mean; the division
  // drops the fraction.
  const int mean = static_cast<std::int32_t>(sum) / static_cast<std::int32_t>(n);
  follow_height(mesh, H);
  const float O = static_cast<float>(mesh.mesh_delta_scale) / H + 1;
  const float L = static_cast<float>(mesh.mesh_delta_zscale) / H - 0.15f;
  float hz;
  // The three height curves meet at L = 0 (factor 1) and L = 1 (factor 2), so the height does not
  // jump as the offset changes. An offset of 0 gives L = -0.15 and a factor of about 0.27.
  if (L < 0)
    hz = std::pow(1 - std::fabs(L), 8.0f) * O;
  else if (L < 1)
    hz = (1 + L) * O;
  else
    hz = (L * L + 1) * O;
  const float g = O * magnification;
  float m[6];
  for (int k = 0; k < 6; ++k) m[k] = static_cast<float>(mesh.viewmat[k]);
  const float cx = W * 0.5f - mesh.mesh_delta_x, cy = H * 0.5f - mesh.mesh_delta_y;
  mesh.spos.resize(static_cast<std::size_t>(2 * n));
  // The node that stays at the centre under rotation; for nx = 4 it is column 1.
  const int hx = static_cast<int>((nx - 1) * 0.5), hy = static_cast<int>((ny - 1) * 0.5);
  for (int j = 0; j < ny; ++j) {
    const float Y = (j - hy) * g;
    for (int i = 0; i < nx; ++i) {
      const float X = (i - hx) * g;
      const float Z = (data[static_cast<std::size_t>(j) * nx + i] - mean) * hz;
      // The Y part and the X and Z part are truncated separately, which can differ by a pixel from
      // truncating their sum.
      const int sx = static_cast<int>(m[1] * Y + cx) + static_cast<int>(m[0] * X + m[2] * Z);
      const int sy = static_cast<int>(m[4] * Y + cy) + static_cast<int>(m[3] * X + m[5] * Z);
      const std::size_t k = 2 * (static_cast<std::size_t>(j) * nx + i);
      mesh.spos[k] = static_cast<std::int16_t>(sx);
      mesh.spos[k + 1] = static_cast<std::int16_t>(sy);
    }
  }
  return true;
}

void convert_to_xdrawlines(MeshState& mesh, int nx, int ny) {
  const std::size_t n = static_cast<std::size_t>(nx) * ny;
  // Every node is stored twice, once in its row and once in its column: a 3 x 2 grid fills 24
  // values, and the columns start at index 12.
  mesh.mesh_lines.resize(4 * n);
  std::copy(mesh.spos.begin(), mesh.spos.begin() + 2 * n, mesh.mesh_lines.begin());
  std::size_t k = 2 * n;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const std::size_t s = 2 * (static_cast<std::size_t>(j) * nx + i);
      mesh.mesh_lines[k++] = mesh.spos[s];
      mesh.mesh_lines[k++] = mesh.spos[s + 1];
    }
}

MeshState& mesh_state(ViewerContext& ctx) {
  if (!ctx.mesh) {
    ctx.mesh = std::make_shared<MeshState>();
    init_arcball(*ctx.mesh, ctx.opt.use_gl != 0);
  }
  return *ctx.mesh;
}

}  // namespace viewer
