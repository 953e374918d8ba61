// Keyword control input of the stand-alone indexing program and the
// gathering of the spots of its peaks files.
//
// Keywords (case-insensitive, at the start of a line; '#' starts a comment
// line except for "##parameter_file"): ##PARAMETER_FILE, CELL, OMFILE,
// RESOLUTION, MODE, PEAKS, WAVELENGTH, RASTERSIZE, DISTANCE, BEAMSTOP,
// FILM_ROTATION, ROTATION_OFFSETS, TWOTHETA, SSCALE, GEOMETRY, TARGET_CELL,
// TARGET_SYM. OMFILE and ##PARAMETER_FILE take the rest of their line as
// the file name (blanks included). Errors are printed with their line
// number on standard output and reading goes on; the result 0 says the
// input is unusable. A value that is not a finite number or lies outside
// the ranges below is such an error, naming its keyword.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "index_types.hpp"

namespace kyp::index_control {

inline constexpr int MAX_PEAKS_FILES = 2000;
inline constexpr int PEAKS_NAME_SIZE = 100;  // with the terminating zero
inline constexpr int MAX_TARGETS = 6;
inline constexpr int CONTROL_LINE_SIZE = 256;

// The values the control input takes; anything outside (and any value that
// is not a finite number) is reported with its line and keyword.
inline constexpr double MIN_WAVELENGTH = 0.01;       // X-rays and electrons, Angstrom
inline constexpr double MAX_WAVELENGTH = 10.0;
inline constexpr double MIN_PIXEL_SIZE = 0.001;      // RASTERSIZE, mm
inline constexpr double MAX_PIXEL_SIZE = 10.0;
inline constexpr double MIN_DISTANCE = 1.0;          // crystal to detector, mm
inline constexpr double MAX_DISTANCE = 10000.0;
inline constexpr double MAX_BEAM_PIXELS = 1.0e6;     // BEAMSTOP, pixels either way
inline constexpr double MAX_TURN = 360.0;            // FILM_ROTATION, twist, degrees
inline constexpr double MAX_TILT = 90.0;             // detector tilts (exclusive), degrees
inline constexpr double MAX_TWO_THETA = 180.0;       // degrees
inline constexpr double MIN_Y_SCALE = 0.1;           // SSCALE
inline constexpr double MAX_Y_SCALE = 10.0;
inline constexpr double MAX_ROTATION_ANGLE = 36000.0;  // PEAKS angles, degrees
inline constexpr double MAX_TARGET_EDGE = 10000.0;     // TARGET_CELL, Angstrom
// The largest cell edge is measured in high-resolution limits d_min: the
// vector search looks for lattice vectors from about d_min up to CELL, with
// the period of the spots' projections read in harmonics up to 2 CELL /
// d_min; below 5 d_min fewer than ten harmonics remain, above 819 d_min the
// projection histogram (5 bins per harmonic) outgrows the transform's 8192.
inline constexpr double MIN_CELL_IN_DMIN = 5.0;
inline constexpr double MAX_CELL_IN_DMIN = 819.0;

struct peaks_file_entry {
  std::string name;     // at most PEAKS_NAME_SIZE - 1 characters
  float phi_start = 0;  // radians
  float phi_end = 0;    // radians
};

struct index_control {
  short mode = -1;      // -1 not given, 0 automatic, 1 target cell
  std::string omfile;   // empty when not given
  float max_cell = -1;  // Angstrom
  float d_max = -1;     // low-resolution limit, Angstrom
  float d_min = -1;     // high-resolution limit, Angstrom
  std::vector<peaks_file_entry> files;
  // JOIN_PEAKS: the refinement fits reflections, each from its peaks on
  // consecutive images weighted by their counts (join_spots)
  bool join_peaks = false;
};

// Resets the geometry block to the reader's starting values.
void reset_geometry(index_geometry* geometry);

// Reads the control file; 1 when complete and valid, 0 otherwise
// ("Can't open %s!! Exit\n" when it cannot be opened).
int read_control(const char* path, index_control* control, index_geometry* geometry);
// Reads an open control input; targets_out needs room for MAX_TARGETS.
int read_control_do_read(std::FILE* file, index_control* control, index_geometry* geometry,
                         int* target_count_out, target_vector* targets_out);

// Spots of one peaks file: x and y in pixels (x the column, y the row of a
// "KYP-PF A1.0" line); the third and fourth values are the rotation angle
// of a "KYP-PF A2.0" line, or 1000 when the file gives none. Replaces the
// contents of records; returns the number of spots. A file that cannot be
// read or is no peaks file, and a line that does not begin with its numbers
// or holds nan or infinity, throw IndexInputError naming the file (and the
// line). weights, when given, get each spot's counts: a positive third
// number of a "KYP-PF A1.0" line, else 1.
int read_rs(const peaks_file_entry& entry, std::vector<index_spot>& records,
            std::vector<float>* weights = nullptr);
// Appends the spots of every peaks file (spots without angles get the
// file's range) and returns their total.
int read_multiple_rs(const index_control& control, std::vector<index_spot>& spots,
                     std::vector<float>* weights = nullptr);

// "Usage: index < control_input \n" on standard output.
void print_help();

// The suite's exit message handed to exit_cleanly by the reader.
void set_exit_msg(const char* text);
const std::string& exit_message();

}  // namespace kyp::index_control
