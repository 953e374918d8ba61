// The numbered image files of a run: the per-image keyword file of
// plate_batches, its ".beam" list, the existence check of run_files_probe
// and the three-digit image numbers of the file names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyp::utils {

// Image numbers in file names have three digits.
inline constexpr int MAX_IMAGE_NUMBER = 999;

// A UtilError unless 0 <= first <= last <= MAX_IMAGE_NUMBER (`what` names
// the numbers in the message).
void check_image_range(int first, int last, const char* what);

// One record of a ".beam" list: an image file name and the beam position
// that the integration program takes for it (no BEAM line when x <= 0).
struct BeamListEntry {
  std::string name;
  float x = 0, y = 0;
};
// The records "name x y" of a beam list (white space between the words);
// a UtilError naming `source` when a record is incomplete or a number is not
// one.
std::vector<BeamListEntry> parse_beam_list(std::string_view text, const std::string& source);

// What plate_batches needs of the parameter file.
struct PlateRun {
  std::string run;     // Run_Number, empty when not used
  std::string prefix;  // Image_Prefix
  std::string suffix;  // File_Suffix
  int first = 0, last = 0;
  float start_angle = 0, delta_phi = 0;
  int batch_add = 0;
};
// The keyword file: "PROCESS n TO n ADD b START phi ANGLE d" for every
// image first..last, phi growing by d from image to image (single
// precision, accumulated), each preceded by "BEAM x y" when the beam list
// holds the image's file name with a positive x (the first image takes the
// beam given elsewhere).
std::string plate_batches_text(const PlateRun& run, const std::vector<BeamListEntry>* beams);

// run_files_probe: which images of a run exist and can be read. The open
// step returns 0 when the file opens for reading, else the errno value; it
// is a parameter so that tests can give EACCES, which root cannot provoke.
using OpenStep = std::function<int(const std::string& path)>;
int open_for_reading(const std::string& path);  // the real step

struct ProbeResult {
  std::string text;  // the report (empty when every image is fine)
  bool problem = false;
};
// Checks "dir/prefix" NNN "suffix" (or the same name with ".Z") for every
// n = first..last; brief: stop at the first problem with "Error\n".
ProbeResult probe_run_files(const std::string& dir, const std::string& prefix,
                            const std::string& suffix, int first, int last, bool brief,
                            const OpenStep& open_step);

// The image number at the start of `text` (its leading digits; a text that
// starts otherwise gives 0) as at least three digits: "12abc" -> "012",
// "7.9" -> "007", "img_012" -> "000", "1234" -> "1234". Any length.
std::string pad_number_text(std::string_view text);

}  // namespace kyp::utils
