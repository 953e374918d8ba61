// kyp_merge_setup: from the parameter file, the run list and the runs' MTZ
// files it writes what kyp_merge scales: "INFO.lst", the start file,
// "SORTED_REF" and the control text. The pieces are separate so that tests
// can drive each one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange_files.hpp"
#include "kyp_merge_struct.hpp"
#include "param_file.hpp"

namespace kyp::scaling::setup {

inline constexpr int MAX_RUNS = 100;
inline constexpr int MAX_FRAMES = 1000;
inline constexpr int MAX_BATCHES = 1000;  // batch numbers taken from one file
inline constexpr int NOT_GIVEN = -999;
// Longest start file copied (two lines a frame; a device that never ends is
// refused, naming the file).
inline constexpr std::size_t MAX_START_FILE_BYTES = 16u << 20;

// A stop of the set-up: `text` is printed as it stands on standard output.
struct SetupStop : std::runtime_error {
  explicit SetupStop(const std::string& text) : std::runtime_error(text) {}
};

// The parameter records with the lookups of the set-up programs.
struct Params {
  std::vector<parameter_record> rec;
  std::string path;
  Params();
  // Reads `path`; a file that cannot be read counts as one without records.
  void read(const std::string& path);
  bool present(const char* tag) const;
  std::string value(const char* tag) const;  // "" when missing
  // "on": present, non-empty and not exactly "0".
  bool on(const char* tag) const;
  // The value; missing: SetupStop "***Bad parameter file %s\n".
  std::string required(const char* tag) const;
  void set(const char* tag, const char* value);  // for tests
};

struct Run {
  std::string mtz;
  int first = NOT_GIVEN, last = NOT_GIVEN;
};

// Image_Prefix, "_" and Run_Number when that is non-empty.
std::string make_prefix(const Params& p);
// The runs of "<prefix>.runs"; without that file the single run named from
// the prefix and the image numbers. `have_list` tells which.
std::vector<Run> read_run_list(const Params& p, const std::string& prefix, bool& have_list);

struct Range {
  int first, last;
};
// Sorted batch numbers cut into ranges of consecutive numbers.
std::vector<Range> batch_ranges(std::vector<int> batches);
// The choice of batches by the requested first and last image.
void choose_batches(std::vector<Range>& ranges, int first, int last);
int range_frames(const std::vector<Range>& ranges);

// Crystal-system text as written to the control text, and its code.
std::string ulcase(const std::string& s);
std::string uppcase(const std::string& s);
struct GroupNames {
  std::string point_group = "1", crystal_system = "Triclinic", space_group = "P1";
  int crystal_system_code = 0;
};
GroupNames group_names(const Params& p);

// Per-frame data from one batch header.
struct FrameData {
  float lambda = 1, delta = 0, phi1 = 0, phi2 = 0;
  matrix_3x3 amat{};
};
// The header fields that the frame data are made of.
struct BatchHeader {
  int num = 0;
  float cell[6] = {};
  float umat[9] = {};  // U column by column
  float phixyz[2][3] = {};
  int misflg = 0;
  float etad = 0, phistt = 0, phiend = 0, alambd = 1, divhd = 0, divvd = 0;
};
FrameData frame_data(const BatchHeader& b, int spindle_dir);

// Why a batch header cannot give a frame's geometry ("" when it can): a
// value that is not a finite number or beyond MAX_ABS_VALUE, a cell that is
// no cell (edges not above 0, angles not between 0 and 180 degrees or not
// forming a cell) or a wavelength not above 0 (usable_value: exchange_files.hpp).
std::string batch_header_fault(const BatchHeader& b);

// Points the CCP4 library at its symmetry data unless SYMINFO or CLIBD is set.
void ensure_symmetry_data();

// Operator blocks of the control text.
std::string point_group_symops(const std::string& name);
std::string space_group_symops(const std::string& name);

// Everything the control-text writer needs from the run.
struct ControlInput {
  const Params* params = nullptr;
  std::string prefix;
  std::vector<int> frames_per_run;
  int frames = 0;
  GroupNames names;
};
// The data-dependent control text; a frame item outside 1..frames stops
// naming its key. The first frame's scale is fixed unless the parameter
// file has Fix_Frame_Scale_Group.
std::string control_text(const ControlInput& in);

// The rest of the control text, this system's defaults: the file
// "kyp_merge.defaults" of the suite's command folder (kyp::suite_command_dir())
// when it is there, else the same text built in. The parameter file's
// choices are applied to it: Scale_Mode or Bfac_Mode "0" refines no scale
// or no B factors, a positive Max_Ref_Cycles sets the iterations of every
// cycle, Scale_Read_Rej "1" with Rej_File_In names that (converted)
// rejection list. `source` (when given) receives the path read or "built
// in".
std::string companion_text(const Params& p, std::string* source = nullptr);
// The built-in copy of the command folder's "kyp_merge.defaults".
extern const char* const KYP_MERGE_DEFAULTS;
// The whole control file: control_text, then companion_text.
std::string control_file_text(const ControlInput& in);

// The whole program; returns the exit status.
int kyp_merge_setup_main(int argc, char** argv);

}  // namespace kyp::scaling::setup
