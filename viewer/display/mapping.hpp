// Intensities to colour pixels, the two reductions, rectangle cuts and the
// coordinate frames (image window, image pixel, magnifier, millimetres).
#pragma once

#include <cstdint>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

// What the mapping needs besides the limits.
struct MapParams {
  int minimum = 0, maximum = 0;  // display limits (hist_begin, hist_end)
  const unsigned long* pixels = nullptr;
  int ncolors = 0;
  bool mark_overflow = false;  // show_ovf and ovf_value <= image maximum
  int ovf_value = 0;
  unsigned long ovf_pixel = 0;
  int image_imin = 0, image_imax = 0;  // picks the table strategy
};

// The 65536-entry table reused by every mapping (no allocation per call).
struct MapTable {
  std::vector<std::uint8_t> lut = std::vector<std::uint8_t>(65536);
};

// The ramp cell of one value.
std::uint8_t map_value(const MapParams& p, float s, std::int64_t v);

// Maps every pixel of `data` into `out` (n = width x height).
void data_to_pixel(const std::int32_t* data, std::uint8_t* out, int width, int height,
                   const MapParams& p, MapTable& table);

// The mapping parameters of the context's current state.
MapParams map_params(const ViewerContext& ctx);

// Work arrays of the reductions, kept between drawings.
struct ReduceScratch {
  std::vector<std::int32_t> reduced;   // the box reduction's values
  std::vector<int> columns;            // column tables
  std::vector<std::int64_t> col_sum;   // per image column: sum over the box rows
  std::vector<std::int32_t> col_zero;  // per image column: zeros among them
};

// Box reduction by factor f into `out` (irint(w f) x irint(h f) bytes),
// mapped with `p`.
void z_filter2(const std::int32_t* data, int width, int height, std::uint8_t* out, float f,
               const MapParams& p, MapTable& table, ReduceScratch& work);

// Sampling reduction; 0 on success, -1 when refused (factor or size).
int czoom(const std::uint8_t* in, int width, int height, std::uint8_t* out, float f,
          std::vector<int>& column_table);

// Copies the rectangle (x, y, cw x ch) of the image into `out`; pixels
// outside the image become 0 (icut) or `outside` (ccut).
void icut(const std::int32_t* data, int width, int height, std::int32_t* out, int cw, int ch, int x,
          int y);
void ccut(const std::uint8_t* data, int width, int height, std::uint8_t* out, int cw, int ch, int x,
          int y, std::uint8_t outside);

// Image window <-> image pixel.
void xy_to_xy(const ViewerContext& ctx, int wx, int wy, int* px, int* py);
void i_xy_to_xy(const ViewerContext& ctx, int px, int py, int* wx, int* wy);
// Magnifier window <-> image pixel; image pixel -> value display.
void m_xy_to_xy(const ViewerContext& ctx, double wx, double wy, double* px, double* py);
void mm_xy_to_xy(const ViewerContext& ctx, double px, double py, double* wx, double* wy);
void mmv_xy_to_xy(const ViewerContext& ctx, double px, double py, double* wx, double* wy);

// Detector millimetres of the viewer (through the suite's shared
// conversion); outputs may be null.
void pixel_to_mm(const ViewerContext& ctx, double px, double py, double* mm_x, double* mm_y);
void mm_to_pixel(const ViewerContext& ctx, double mm_x, double mm_y, double* px, double* py);

}  // namespace viewer
