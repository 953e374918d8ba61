// The per-image loop of a run set up by CONTROL: for each image of the image
// list it reads the image, predicts its reflections into the generate file,
// measures the boxes, integrates them and writes the image's MTZ batch and
// summary line; the MTZ file is completed at the end of the run.
#pragma once

#include <string>

#include "keywords.hpp"

namespace rav::control {

// The outcome of the runs so far (p.block<RunOutcome>()): `failed` when a
// run wrote no reflection, which makes the program's exit status a failure.
struct RunOutcome {
  bool failed = false;
  // The current run was told not to measure (the matching's divergence scan
  // only reports, AUTOMATCH NOMEASURE or NOMEASURE): its empty MTZ output is
  // no failure.
  bool measurement_off = false;
  // The display's Abort (code 99) ended the current run.
  bool display_abort = false;
};

// The display answered Abort (code 99) during the run: says so and marks
// the run for display_after_run, which abandons it.
void note_display_abort(core::Program& p);

// How process_run left the run: no packs to process, one segment of a
// multi-segment post-refinement done (the next follows from the keyword
// input), the run complete, or the run abandoned (by the display's Abort,
// an image that cannot be read with the display active, an unusable box,
// too many repeats).
enum class RunFinish { none, segment, complete, abandoned };

// Processes the images of the current run. Fatal conditions end in the
// fatal stop (ProgramStop with a failure status).
RunFinish process_run(core::Program& p, ControlArgs& a);

// The MTZ file name of block `block` under HKLOUT MULTIPLE: "_NNN" (at
// least three digits) before the extension, replacing the first block's.
std::string block_file_name(const std::string& name, int block);

// An image of the run that could not be read (`number` IMAGE_MISSING, or a
// read error) named `name`: the reason goes to the log and the terminal. In
// batch that is the fatal stop; with the display active its text window
// says so and waits for Return, and the run ends (false: back to the
// display).
// RMAXR's verdict on the run's measurement box (status 0, 1 reduced, 2
// unusable). A reduced box is shown in a pop-up when the display is active;
// an unusable one stops a batch run and, with the display, abandons the run
// (false) so that the display is entered again.
bool measurement_box_usable(core::Program& p, int status);
bool image_unavailable(core::Program& p, int number, const std::string& name);

// Points the run set-up's output hooks at the generate-file and MTZ writers.
void connect_run_outputs(core::Program& p);

}  // namespace rav::control
