// Detector calibration files (a keyword header alone, TYPE
// "calibration_file") and colour tables (TYPE "colortable", then red, green
// and blue bytes per entry).
//
//   wrcal(name, record)  -> 0 or the header writer's status
//   rdcal(name, &record) -> 0, the header reader's status, or -1 when the
//                           file is not a calibration file; absent keys leave
//                           their fields as the caller set them
//   wrctbl(name, red, green, blue, n, points, m, mode) -> 0 or a status
#pragma once

#include <cstdint>

namespace kyp {

struct CalibrationRecord {
  float x_center = 0, y_center = 0;        // optional (written when nonzero)
  float x_pt_center = 0, y_pt_center = 0;  // optional
  float x_scale = 0, y_scale = 0;
  float ratio = 0, ver_slope = 0, horz_slope = 0;                 // optional
  float radial_a1 = 0, radial_a = 0, radial_b = 0, radial_c = 0;  // optional
  float spacing = 0;
  float x_beam = 0, y_beam = 0;
  std::int32_t x_size = 0, y_size = 0;
  std::int32_t xint_start = 0, yint_start = 0, xint_step = 0, yint_step = 0;
  std::int32_t xinv_start = 0, yinv_start = 0, xinv_step = 0, yinv_step = 0;
  float pscale = 0;
  float pixel_size = 0;
  std::int32_t bad_flag = 0;
};

int wrcal(const char* filename, const CalibrationRecord& record);
int rdcal(const char* filename, CalibrationRecord* record);

// `points` holds 3 integers per control point, `mode` 3 integers.
int wrctbl(const char* filename, const std::uint8_t* red, const std::uint8_t* green,
           const std::uint8_t* blue, int n, const int* points, int m, const int* mode);

}  // namespace kyp
