// Predictions over the shown image from a parameter file: the keys the
// prediction needs read into DenzoParams (with the GUI's keys of the same
// meaning standing in for absent ones), the completeness check, the header
// filled for one image and the predicted positions turned into image
// pixels. No X: the caller draws the list.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "predict/engine.hpp"
#include "spots/spot_list.hpp"

namespace viewer {

struct DenzoParams {
  std::string workdir, prefix;
  int runno = -1, first = -1, last = -1;
  std::array<float, 3> abc{-1, -1, -1}, abg{-1, -1, -1};
  int sgno = -1;
  std::string sgname;
  float resol = -1;
  std::array<float, 3> rot{-1, -1, -1};
  float dist = -1, wave = -1;
  std::array<float, 2> beam{-1, -1};
  float startphi = -1, deltaphi = -1, detsize = 0;
  std::array<float, 2> spot{}, boxpr{};
  int reduction_type = 0;
  float param_distance = 0;
  float omega0 = 0, chi0 = 0, phi0 = 0;
  std::string astar_along = "    ", bstar_along = "    ";
  float ix0 = 0, iy0 = 0;
  float r = -1, s = -1;     // Kyp_r, Kyp_s: pixel row and column of the mm origin
  float pixel_size = -1;    // mm
  std::array<int, 2> npixel{};
  int film_rotation = 0, yscale = 0, spindle_vert = 0, spindle_dir = 0;
  // Values of the driver that no key fills.
  int spindle = 0;                // 0: horizontal spindle
  int rotation_direction = 1;     // -1 reverses the start phi
  int autoindex_image = 0;        // printed only
  float autoindex_start_phi = 0;  // degrees
  int matrix_file_check = 0;      // 1: the run's matrix file must open
  // The integration program's matrix of the run, as the GUI names it:
  // <Working_Dir>/<prefix>_<run>.mat, or <prefix>.mat for a run without a
  // number (Working_Dir: the parameter file's folder when absent).
  std::string param_dir;
  bool run_number_blank = false;  // Run_Number given with no value
  bool rot_keys = false;          // Rot_X, Rot_Y, Rot_Z given
  std::string matrix_path() const;
};

// What the prediction takes from the shown image.
struct ImageFacts {
  double distance = 0, wavelength = 0, osc_start = 0, osc_width = 0, pixelsize = 0;
  int image_width = 0;
};

// Reads the keys of a parameter file into `p`; absent keys keep their
// values. False when the file cannot be read.
bool denzo_load_param(const std::string& path, DenzoParams& p);
// 1 when everything needed is set, else -1 after the two messages on `err`.
int check_denzo_params(const DenzoParams& p, std::FILE* err);

// Predicts the image into `list` (20 x 20 boxes, the spot ellipse of the
// file); `empty_engine` (lorp_gl) predicts nothing. Returns the number of
// spots, or -1 after a message (check, cell, matrix, resolution, memory):
// the list is then empty. `trace` receives the engine's report (may be null).
int dz_pred(DenzoParams& p, const ImageFacts& image, bool empty_engine, bool debug,
            SpotList& list, std::vector<predict::PredRefl>& work, std::FILE* trace);

// Predictions of one image from the integration program's matrix file
// (A = lambda P U B in its frame: X along the beam, Y along the image
// columns, Z along the spindle and the rows; missetting angles PHIX, PHIY,
// PHIZ): every reflection to p.resol whose crossing of the Ewald sphere
// lies in the image's rotation range, placed on the flat detector at the
// image's distance from the parameter file's beam (Beam_X along the rows,
// Beam_Y along the columns, mm from the outer corner of the first pixel).
// Entries hold pixel-index coordinates (a pixel's centre is its index).
// The number of spots, or -1 after a message on standard error.
int matrix_pred(const DenzoParams& p, const ImageFacts& image, SpotList& list);

// One predicted position in image pixels (column, row) as the reduction
// type and film rotation of `p` give it.
std::array<float, 2> prediction_pixel(const DenzoParams& p, float x_mm, float y_mm);

}  // namespace viewer
