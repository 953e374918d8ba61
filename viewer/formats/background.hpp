// Background subtraction: a local estimate (a robust level per 19 x 19
// block, smoothed by cubic splines through the block centres), a radial one
// (a robust level per integer radius around the beam) and a background
// image. Pixels below 1 are masked. All work arrays have fixed sizes and
// live in a BackgroundWork the caller keeps; nothing is allocated per call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

inline constexpr int BG_BLOCK = 19;
inline constexpr int BG_MAX_SIDE = 2560;                                 // local method
inline constexpr int BG_MAX_CELLS = (BG_MAX_SIDE + BG_BLOCK - 1) / BG_BLOCK;  // 135
inline constexpr int BG_TILE = 32;  // image columns evaluated together
inline constexpr int MAX_RAD = 4096;                                     // radial bins 0..MAX_RAD
inline constexpr int BG_LEVEL_BINS = 4096;  // value range of a block counted by histogram

struct BackgroundWork {
  std::vector<double> grid = std::vector<double>(BG_MAX_CELLS * BG_MAX_CELLS);
  std::vector<double> coef = std::vector<double>(3 * BG_MAX_CELLS * BG_MAX_CELLS);
  std::array<double, BG_MAX_CELLS> nodes{};
  std::vector<double> tile = std::vector<double>(4 * BG_TILE * BG_MAX_CELLS);  // column splines
  std::array<std::int32_t, BG_BLOCK * BG_BLOCK> block{};
  std::array<int, BG_MAX_SIDE> row_interval{};
  std::array<double, BG_MAX_SIDE> row_offset{};
  std::vector<std::uint16_t> level_hist = std::vector<std::uint16_t>(BG_LEVEL_BINS);  // kept zero
  std::vector<double> column_coef;    // local method: column splines, 4 x rows x width
  std::vector<std::uint16_t> radius;  // radial method: the radius of every pixel, reused
  std::array<long, 4> radius_key{-1, -1, -1, -1};  // width, height, beam column and row of `radius`
  // Radial method: per radius, the count of pixels taken (from bit 47 up)
  // and the sum of their values; even and odd pixels apart.
  std::vector<std::uint64_t> ring_sum = std::vector<std::uint64_t>(MAX_RAD + 1);
  std::vector<std::uint64_t> ring_sum2 = std::vector<std::uint64_t>(MAX_RAD + 1);
  std::vector<int> level = std::vector<int>(MAX_RAD + 1);
  std::vector<int> level2 = std::vector<int>(MAX_RAD + 1);
  std::vector<int> level_quarter = std::vector<int>(MAX_RAD + 1);       // level2 / 4
  std::vector<double> level_scaled = std::vector<double>(MAX_RAD + 1);  // level x fraction
};

// 1, or -1 with `error` set (image under 2 blocks or over BG_MAX_SIDE).
int bgsub_local(BackgroundWork& w, const std::int32_t* src, int width, int height,
                std::int32_t* dst, double fraction, int subtract, std::string& error);
// 1, or -1 with `error` set (a corner beyond MAX_RAD).
int bgsub_global(BackgroundWork& w, const std::int32_t* src, int width, int height,
                 std::int32_t* dst, double fraction, int subtract, double beam_x, double beam_y,
                 std::vector<std::string>& messages);
// dst = image - fraction x background, results of 0 or less become 1.
void subtract(std::int32_t* dst, const std::int32_t* image, const std::int32_t* background,
              int width, int height, double fraction);
// Fills the missing (-1) cells of an nx x ny grid.
void fix_edge(double* grid, int nx, int ny);

}  // namespace viewer

namespace viewer {

struct MarImage;

// The background window's computation on the loaded record: the
// intensities before the first subtraction are kept in `saved`, and an
// application to the original starts from them, so applying a fraction
// twice equals applying it once and 0 % restores the image; one to the
// displayed intensities (from_displayed) starts from what is shown. method 0 local, 1 radial,
// 2 the background image `file_bg`. False (record unchanged) with
// `messages` when the estimate refuses the image.
bool apply_background(MarImage& m, BackgroundWork& w, int method, double fraction, int subtract,
                      double beam_x, double beam_y, const std::vector<std::int32_t>* file_bg,
                      std::vector<std::string>& messages, bool from_displayed = false);

}  // namespace viewer
