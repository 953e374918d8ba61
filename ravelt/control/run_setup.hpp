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
#include "ravelt/core/limits.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/core/temporaries.hpp"

namespace rav::control {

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

// The beam position of every pack (XCENPACK, YCENPACK, mm on the scanner:
// the swing correction, the Y scale and a reversed X axis applied) and the
// unswung beam XBEAMH, YBEAMH (0.01 mm) from the BEAM values; with a
// reversed X axis CENTRE X, RCENTRE X and CCX are mirrored once.
void pack_beam_positions(core::Program& p);

// The run set-up of an image display (IMAGE at a terminal): the first
// image's header and the detector geometry the display needs; the image is
// then shown by the main cycle. next_line when the input goes on instead.
KeyResult image_display_setup(KeywordCall& c);

// The main cycle's display entry: with an image display requested at a
// terminal, reads the display's current image and runs the display
// session. True when the cycle goes back to the keyword input; false when
// processing starts (the run the display set up, or none). The display's
// Abort (code 99) abandons the run and enters the display again.
bool show_requested_image(core::Program& p, ControlArgs& a);

// The run is abandoned from the display: no packs, segments or repeat of
// the run left, the keyword lines stored since the display was entered
// dropped, the MTZ output and the generate file completed (what was
// written stays), SPOTOD and COORDS closed.
void abandon_display_run(core::Program& p, ControlArgs& a);

// After a run with the window display active (one the display's Abort
// ended is abandoned first: abandon_display_run): the run's outputs are
// closed and the run state reset for the image display, which is requested
// again on the image the display showed (for a run its session set up,
// that image with its identifier and phi). False, changing nothing but the
// Abort mark, without the window display.
bool display_after_run(core::Program& p, ControlArgs& a);

// A run the image display's session set up is over: the session's image
// display is requested again (the image it showed, its identifier and phi;
// no packs, segments or PROCESS part left over), so that the window answers
// again instead of the keyword input. False when no such run is pending or
// the window display is no longer there.
bool resume_image_display(core::Program& p);

// Hooks of the generate file and MTZ output the set-up starts; unset, the
// set-up writes one log line saying that the file is not yet written.
struct RunOutputs {
  void (*start)(core::Program& p, const std::string& genfile,
                int mode) = nullptr;                   // START / PSTART
  void (*mtzhead)(core::Program& p) = nullptr;         // MTZHEAD
  void (*close_generate)(core::Program& p) = nullptr;  // QCLOSE
};

// The summary file: named at the program's start, opened (through its
// temporary, core/temporaries.hpp) when a run opens its output files, so
// that input refused before any run leaves an earlier file of that name as
// it was; completed when the program ends (main_cycle.cpp), which makes an
// empty one when no run opened it and there is none.
struct SummaryOutput {
  std::string name = "SUMMARY";  // the file (logical name SUMMARY, else "SUMMARY")
  core::OutputName out;          // its temporary once opened
  bool opened = false;
};
// Opens the summary file on its first call; a file that cannot be opened
// is a fatal stop naming it (the try_ form returns false instead).
void open_summary_output(core::Program& p);
bool try_open_summary_output(core::Program& p);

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
void detector_limits(core::Program& p, ControlArgs& a);

// 5.145's MTZ and generate-file names for the first image `first`: the
// HKLOUT name (the environment's HKLOUT when no name was given), and the
// generate file from it when none was given. Writes the information blocks.
void output_names(core::Program& p, ControlArgs& a, int first);

// The error block of an input without IDENT or TEMPLATE.
void no_ident_block(core::Units& u);
// A batch autoindexing of the images AUTOINDEX IMAGES lists, with no image
// list (PROCESS) to integrate: the set-up runs the autoindexing alone and
// the keyword input is read again.
bool autoindex_only(core::Program& p);

// The maximum partial width in images for MAXWIDTH `deg` degrees and images
// of `osc` degrees (2 to 100); `wide` is set above 10 images.
int max_partial_width(float deg, float osc, bool& wide);

}  // namespace rav::control
