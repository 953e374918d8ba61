// The run set-up after RUN or GO: the image-display and autoindexing entry
// (its steps done for every run), the first half of the checks and defaults
// (required input reported all at once, information blocks, file names,
// partial width, synchrotron defaults, the first image header) and the
// start of the second half, where a set-up error is acted on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "keywords.hpp"
#include "limits.hpp"

namespace rav::control {

// Values the set-up derives and later stages read.
struct RunDerived {
  int NPK = 0;                // packs of this run
  bool WIDEPARTIALS = false;  // MAXWIDTH above 10 images
  bool SYNCWARNED = false;    // the synchrotron-defaults note was given (program run)
  bool HEADERREAD = false;    // the first image header of the run was read
  // Detector limits (0.01 mm): the translations from the direct beam to the
  // image centre, the image centre, the swing-corrected beam (mm), the box
  // margin (mm) and the effective backstop radius.
  float XOFF = 0.0f, YOFF = 0.0f;
  float XCENTRE0 = 0.0f, YCENTRE0 = 0.0f;
  float XCENMM = 0.0f, YCENMM = 0.0f;
  float BOXHALF = 0.0f;
  float RMINEFF = 0.0f;
  // Output files and detector angles.
  int GENREC = 1;         // generate-file record counter handed to START
  float XTOFDINV = 0.0f;  // 1 / (XTOFD x 5729.58)
  float TILTRAD = 0.0f, TWISTRAD = 0.0f;
  int NIMGRUN = 0;         // images to process in this run
  bool FIRSTPASS = false;  // first pass of a profile-accumulating block
  // Scanner defaults and size limits.
  int NWORD = 0;  // record length in 16-bit words
  int FIDBEAMTHRESH = 0;
  int FIDHALF = 0, FIDBEAMHALF = 0;  // 0.01 mm
  std::array<int, 6> FIDPOS{};       // fiducial positions, 0.01 mm
  // residual limits of the positional refinement: rms (0.01 mm) and weighted;
  // of the central stage of pattern matching: rms (0.01 mm) and weighted
  float RESID = 50.0f, RESIDW = 5.0f, RESIDMM = 25.0f, RESIDFINAL = 6.0f;
  // The echo's derived values.
  float RESLOW = 0.0f;      // low-resolution cutoff, Angstrom
  float YSCALE0 = 0.0f;     // the starting Y scale of the run
  bool AXISALONGY = false;  // the rotation axis along the fast image axis
  // The refinement and post-refinement values the echo completes.
  std::string FIXLIST;  // names of the fixed detector parameters
  std::array<bool, 6> CELLFIX{}, CELLFREE{};
  bool CELLREFINE = false;
  float RESIDLIMIT = 0.0f;  // post-refinement residual limit (degrees)
  float DIVSTART = 0.0f;    // start value of both divergences (degrees)
  float CELLSCAL = 1.0f;    // the strategy's cell scale (SPEEDUP to the power 1/3)
  // Per-pack marks of the B and C films used for the profiles (1-based).
  std::vector<std::uint8_t> BMARK = std::vector<std::uint8_t>(MAXPAX + 1, 0);
  std::vector<std::uint8_t> CMARK = std::vector<std::uint8_t>(MAXPAX + 1, 0);
  bool INTPASS = false;  // the main program's integration pass of stored measurements
};

// The echo's profile-fitting, integration, other-option and pattern-matching
// sections; false when the run is refused (online, input is read again) or,
// with MULTISEG, the echo ends after the profile switches.
bool profile_sections(KeywordCall& c, bool& stop_echo);

// The refinement and post-refinement values (FIXLIST, NADD, the refined
// cell parameters in args.cellref, the residual limit, the divergences'
// start values); a post-refinement over more than NIMAX images stops.
void postref_values(KeywordCall& c);
// The processing banner at the end of the echo.
void processing_banner(KeywordCall& c);

// The values the parameter echo completes for the per-image loop (beam
// positions of all packs, rotation axis, low-resolution cutoff, LIMIT);
// false when a pack of the run has no beam position (each reported).
bool echo_values(KeywordCall& c);

// Hooks of the generate file and MTZ output the set-up starts; unset, the
// set-up writes one log line saying that the file is not yet written.
struct RunOutputs {
  void (*start)(Program& p, const std::string& genfile, int mode) = nullptr;  // START / PSTART
  void (*mtzhead)(Program& p) = nullptr;                                      // MTZHEAD
  void (*close_generate)(Program& p) = nullptr;                               // QCLOSE
};

// The output files, detector angles, summary title and image-list and
// profile-layout checks; false when the run is refused (keyword input is
// read again online, the program stops in batch).
bool start_outputs(KeywordCall& c);
// The scanner and site defaults, fiducial boxes and the size limits.
void scanner_run_defaults(KeywordCall& c);
// The end of the set-up: the separations along the image axes and the flags.
void end_of_setup(KeywordCall& c);
// "_001" before the extension of a name (at the end of a name without one).
std::string first_block_name(const std::string& name);

// Where the extension of a file name starts: its last "." after the last "/"
// (a "." in a directory's name is no extension), npos when there is none.
std::size_t extension_dot(const std::string& name);

// The detector limits and resolution limits of the run (the second half of
// the set-up, after the set-up error was acted on).
void detector_limits(Program& p, ControlArgs& a);

// 5.145's MTZ and generate-file names for the first image `first`: the
// HKLOUT name (the environment's HKLOUT when no name was given), and the
// generate file from it when none was given. Writes the information blocks.
void output_names(Program& p, ControlArgs& a, int first);

// The maximum partial width in images for MAXWIDTH `deg` degrees and images
// of `osc` degrees (2 to 100); `wide` is set above 10 images.
int max_partial_width(float deg, float osc, bool& wide);

}  // namespace rav::control
